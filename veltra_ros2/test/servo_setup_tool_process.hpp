#ifndef SERVO_SETUP_TOOL_PROCESS_HPP_
#define SERVO_SETUP_TOOL_PROCESS_HPP_

// A command-line program run as a child with its standard input fed by the test and its
// standard output and error collected, for tools that ask questions.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace servo_setup_test
{

class ToolProcess
{
public:
  explicit ToolProcess(const std::vector<std::string> & argv)
  {
    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<char *> args;
    for (const auto & arg : argv) {
      args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
      throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execvp(args[0], args.data());
      std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    reader_ = std::thread([this, o = out[0], e = err[0]] {readOutput(o, e);});
  }

  ToolProcess(const ToolProcess &) = delete;
  ToolProcess & operator=(const ToolProcess &) = delete;

  ~ToolProcess()
  {
    closeInput();
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    reader_.join();
  }

  void send(const std::string & text)
  {
    if (input_ >= 0 && write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      closeInput();
    }
  }

  void closeInput()
  {
    if (input_ >= 0) {
      close(input_);
      input_ = -1;
    }
  }

  // Waits until standard output holds `needle` at least `count` times (or the output ends).
  bool waitForOutput(
    const std::string & needle, size_t count = 1,
    std::chrono::seconds bound = std::chrono::seconds(120))
  {
    std::unique_lock<std::mutex> lock(mutex_);
    auto seen = [&] {
        size_t n = 0;
        for (size_t at = out_.find(needle); at != std::string::npos;
          at = out_.find(needle, at + needle.size()))
        {
          ++n;
        }
        return n >= count;
      };
    changed_.wait_for(lock, bound, [&] {return seen() || closed_;});
    return seen();
  }

  // The exit status, or -1 when it did not exit normally within the bound (it is then killed).
  int wait(std::chrono::seconds bound = std::chrono::seconds(120))
  {
    closeInput();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exited_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {return closed_;});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }

  std::string err() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
  }

private:
  void readOutput(int out_fd, int err_fd)
  {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
          continue;
        }
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool closed_ = false;
};

struct ToolResult
{
  int status;
  std::string out;
  std::string err;
};

// Runs the program to its end with `input` as its whole standard input.
inline ToolResult runTool(const std::vector<std::string> & argv, const std::string & input = "")
{
  ToolProcess tool(argv);
  tool.send(input);
  const int status = tool.wait();
  return {status, tool.out(), tool.err()};
}

}  // namespace servo_setup_test

#endif  // SERVO_SETUP_TOOL_PROCESS_HPP_
