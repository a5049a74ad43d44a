#ifndef PROCESS_HPP_
#define PROCESS_HPP_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char ** environ;

namespace rclcpp_test
{

/// A child process with its standard output and error captured. Output is read only while
/// the test waits for something, with a generous guard so that a broken child fails the
/// test instead of hanging it.
class Process
{
public:
  Process(
    const std::string & program, const std::vector<std::string> & arguments,
    const std::map<std::string, std::string> & extra_environment = {})
  {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);

    std::vector<std::string> argv_storage = {program};
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto & argument : argv_storage) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    for (char ** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string key = text.substr(0, text.find('='));
      if (extra_environment.count(key) == 0) {
        env_storage.push_back(text);
      }
    }
    for (const auto & [key, value] : extra_environment) {
      env_storage.push_back(key + "=" + value);
    }
    std::vector<char *> envp;
    for (auto & entry : env_storage) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const int spawned =
      posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (spawned != 0) {
      throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
  }

  ~Process()
  {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_fd_);
    close(err_fd_);
  }

  Process(const Process &) = delete;
  Process & operator=(const Process &) = delete;

  /// Reads until `text` appears on stdout (or stderr). False if the child ended or the
  /// guard expired first.
  bool wait_for_stdout(const std::string & text) {return wait_for(text, out_);}
  bool wait_for_stderr(const std::string & text) {return wait_for(text, err_);}

  void send_signal(int signum) {kill(pid_, signum);}

  /// Waits for the child to end and reads the rest of its output. Returns the raw status.
  int wait_exit()
  {
    while (read_some(guard_)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return status;
  }

  const std::string & out() const {return out_;}
  const std::string & err() const {return err_;}

  static constexpr std::chrono::seconds guard_{60};

private:
  bool wait_for(const std::string & text, const std::string & stream)
  {
    const auto deadline = std::chrono::steady_clock::now() + guard_;
    while (stream.find(text) == std::string::npos) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::seconds(0) ||
        !read_some(std::chrono::duration_cast<std::chrono::milliseconds>(left)))
      {
        return stream.find(text) != std::string::npos;
      }
    }
    return true;
  }

  // Reads what is available on either pipe. False when both pipes are closed or nothing
  // came within the time given.
  bool read_some(std::chrono::milliseconds timeout)
  {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    const nfds_t count = 2;
    if (out_closed_ && err_closed_) {
      return false;
    }
    if (out_closed_) {
      fds[0].fd = -1;
    }
    if (err_closed_) {
      fds[1].fd = -1;
    }
    const int ready = poll(fds, count, static_cast<int>(timeout.count()));
    if (ready <= 0) {
      return false;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
        const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
        if (n > 0) {
          (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
        } else {
          (i == 0 ? out_closed_ : err_closed_) = true;
        }
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool out_closed_ = false;
  bool err_closed_ = false;
  bool exited_ = false;
  std::string out_;
  std::string err_;
};

inline bool exited_with(int status, int code)
{
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

}  // namespace rclcpp_test

#endif  // PROCESS_HPP_
