#ifndef TEST_END_TO_END_SUPPORT_HPP_
#define TEST_END_TO_END_SUPPORT_HPP_

// Helpers for tests that run the real executables as child processes: start one, watch
// what it writes, signal it, collect its exit status; and parse the console log format.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_domain.hpp"

namespace test_support
{

// Keeps DDS on loopback and away from other tests running at the same time: a domain of
// this test process's own (children inherit it). Call before the client library starts.
inline void useIsolatedDomain()
{
  setenv("ROS_LOCALHOST_ONLY", "1", 1);
  const std::string domain = std::to_string(veltra_test::claim_test_domain());
  setenv("ROS_DOMAIN_ID", domain.c_str(), 1);
  setenv("RCUTILS_COLORIZED_OUTPUT", "0", 1);
  unsetenv("RCUTILS_CONSOLE_OUTPUT_FORMAT");
  unsetenv("RCUTILS_LOGGING_USE_STDOUT");
}

// A child process with its standard output and standard error captured. A background
// thread drains both pipes, so the child never blocks on a full pipe.
class ChildProcess
{
public:
  explicit ChildProcess(const std::vector<std::string> & argv)
  {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    std::vector<char *> args;
    for (const std::string & a : argv) {
      args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
      throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(err_pipe[1], STDERR_FILENO);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    reader_ = std::thread([this, out = out_pipe[0], err = err_pipe[0]]() {drain(out, err);});
  }

  ChildProcess(const ChildProcess &) = delete;
  ChildProcess & operator=(const ChildProcess &) = delete;

  ~ChildProcess()
  {
    if (!exit_status_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    reader_.join();
  }

  pid_t pid() const {return pid_;}

  void sendSignal(int signal_number) {kill(pid_, signal_number);}

  // Waits until the child's standard error holds `count` lines containing `text`, or the
  // child's output ended. Returns whether the lines were seen; the bound only keeps a
  // broken child from hanging the test.
  bool waitForStderr(
    const std::string & text, size_t count = 1,
    std::chrono::seconds bound = std::chrono::seconds(60))
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&]() {
               return countOccurrences(stderr_, text) >= count || closed_;
             }) && countOccurrences(stderr_, text) >= count;
  }

  // Waits for the child to end. Returns its exit code, or 128 + the signal that ended it.
  int waitForExit()
  {
    if (!exit_status_) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&]() {return closed_;});
    return *exit_status_;
  }

  std::string stderrText() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return stderr_;
  }

  std::string stdoutText() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return stdout_;
  }

private:
  static size_t countOccurrences(const std::string & haystack, const std::string & needle)
  {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
      at = haystack.find(needle, at + needle.size()))
    {
      ++n;
    }
    return n;
  }

  void drain(int out, int err)
  {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {continue;}
        break;
      }
      for (pollfd & fd : fds) {
        if (fd.fd < 0 || fd.revents == 0) {continue;}
        const ssize_t n = read(fd.fd, buffer, sizeof(buffer));
        if (n > 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          (fd.fd == out ? stdout_ : stderr_).append(buffer, static_cast<size_t>(n));
          changed_.notify_all();
        } else if (n == 0 || errno != EINTR) {
          close(fd.fd);
          fd.fd = -1;
          --open_count;
        }
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_;
  bool closed_ = false;
  std::thread reader_;
};

// One line of the console log: "[LEVEL] [seconds.nanoseconds] [logger]: message".
struct LogLine
{
  std::string level;
  std::string logger;
  std::string message;
  double seconds = 0.0;  // the line's time stamp
};

// The log lines of a process's output, in order; other lines are left out.
inline std::vector<LogLine> parseLog(const std::string & text)
{
  static const std::regex format(R"(^\[([A-Z]+)\] \[([0-9]+\.[0-9]{9})\] \[([^\]]*)\]: (.*)$)");
  std::vector<LogLine> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) {end = text.size();}
    const std::string line = text.substr(begin, end - begin);
    std::smatch m;
    if (std::regex_match(line, m, format)) {
      lines.push_back({m[1], m[3], m[4], std::stod(m[2])});
    }
    begin = end + 1;
  }
  return lines;
}

// The messages of the lines logged on `logger`, each prefixed by its level as "LEVEL: ".
inline std::vector<std::string> messagesOf(
  const std::vector<LogLine> & lines, const std::string & logger = "rclcpp")
{
  std::vector<std::string> out;
  for (const LogLine & l : lines) {
    if (l.logger == logger) {
      out.push_back(l.level + ": " + l.message);
    }
  }
  return out;
}

// The client library announces a received signal on the same logger; that line belongs to
// it, not to the program under test.
inline std::vector<std::string> withoutSignalNotice(const std::vector<std::string> & messages)
{
  std::vector<std::string> out;
  for (const std::string & m : messages) {
    if (m.rfind("INFO: signal_handler(", 0) != 0) {
      out.push_back(m);
    }
  }
  return out;
}

// printf into a std::string.
template<typename ... Args>
std::string format(const char * fmt, Args... args)
{
  const int n = std::snprintf(nullptr, 0, fmt, args ...);
  std::string s(static_cast<size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, args ...);
  return s;
}

}  // namespace test_support

#endif  // TEST_END_TO_END_SUPPORT_HPP_
