#ifndef TEST_ARM_CORE_CHILD_PROCESS_HPP_
#define TEST_ARM_CORE_CHILD_PROCESS_HPP_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace arm_core_test
{

// A program started with its standard output captured line by line; standard error is
// passed through so that its diagnostics show up in the test log.
class ChildProcess
{
public:
  explicit ChildProcess(const std::vector<std::string> & argv)
  {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    std::vector<char *> args;
    for (const auto & arg : argv) {
      args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
      throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      // Its own process group, so that a signal from a terminal does not reach it twice.
      setpgid(0, 0);
      execvp(args[0], args.data());
      std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
      _exit(127);
    }
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {readOutput(fd);});
  }

  ChildProcess(const ChildProcess &) = delete;
  ChildProcess & operator=(const ChildProcess &) = delete;

  ~ChildProcess()
  {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    reader_.join();
  }

  pid_t pid() const {return pid_;}

  void signal(int signum) {kill(pid_, signum);}

  // Waits for the process to end; returns its wait status, or -1 if it still runs after
  // the bound (it is then killed).
  int wait(std::chrono::seconds bound = std::chrono::seconds(30))
  {
    int status = 0;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      const int waited = poll(&ready, 1, static_cast<int>(bound.count() * 1000));
      close(pidfd);
      if (waited <= 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
    }
    waitpid(pid_, &status, 0);
    exited_ = true;
    return status;
  }

  std::vector<std::string> lines() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Waits until the captured lines satisfy done (or the output ends); true if they do.
  bool waitForOutput(
    const std::function<bool(const std::vector<std::string> &)> & done,
    std::chrono::seconds bound = std::chrono::seconds(30))
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(
      lock, bound, [&] {return done(lines_) || output_closed_;}) && done(lines_);
  }

  bool waitForLine(const std::string & line, std::chrono::seconds bound = std::chrono::seconds(30))
  {
    return waitForOutput(
      [&](const std::vector<std::string> & all) {
        for (const auto & l : all) {
          if (l == line) {
            return true;
          }
        }
        return false;
      }, bound);
  }

private:
  void readOutput(int fd)
  {
    std::string partial;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      partial.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = partial.find('\n')) != std::string::npos) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
        changed_.notify_all();
      }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!partial.empty()) {
      lines_.push_back(partial);
    }
    output_closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool output_closed_ = false;
};

}  // namespace arm_core_test

#endif  // TEST_ARM_CORE_CHILD_PROCESS_HPP_
