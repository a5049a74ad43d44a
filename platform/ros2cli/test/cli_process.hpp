#ifndef CLI_PROCESS_HPP_
#define CLI_PROCESS_HPP_

// Runs `ros2` as a child process with its output in files, for tests that check what the
// command line prints and how it exits.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace cli_process
{

inline std::string read_file(const std::string & path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Child
{
public:
  /// Starts argv with stdout and stderr in files under dir (named after tag).
  Child(const std::vector<std::string> & argv, const std::string & dir, const std::string & tag)
  : out_path_(dir + "/" + tag + ".out"), err_path_(dir + "/" + tag + ".err")
  {
    std::vector<char *> args;
    for (const auto & a : argv) {
      args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
      throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
      const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      dup2(in, STDIN_FILENO);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  Child(const Child &) = delete;
  Child & operator=(const Child &) = delete;
  ~Child()
  {
    if (!status_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  void signal(int number) {kill(pid_, number);}

  /// The exit code (128 + signal for a killed child), or nothing if it is still running
  /// after bound; the bound only keeps a broken child from hanging the test.
  std::optional<int> wait(std::chrono::seconds bound = std::chrono::seconds(60))
  {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!status_) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  /// Waits until stdout holds text (or the child ended); whether it does.
  bool wait_for_output(const std::string & text, std::chrono::seconds bound = std::chrono::seconds(60))
  {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (out().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || wait(std::chrono::seconds(0))) {
        return out().find(text) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string out() const {return read_file(out_path_);}
  std::string err() const {return read_file(err_path_);}

private:
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Result
{
  std::optional<int> status;
  std::string out;
  std::string err;
};

/// Runs argv to its end.
inline Result run(const std::vector<std::string> & argv, const std::string & dir,
  const std::string & tag = "run")
{
  Child child(argv, dir, tag);
  Result result;
  result.status = child.wait();
  result.out = child.out();
  result.err = child.err();
  return result;
}

/// A fresh temporary directory.
inline std::string temporary_directory()
{
  char name[] = "/tmp/ros2cli_test_XXXXXX";
  if (mkdtemp(name) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return name;
}

}  // namespace cli_process

#endif  // CLI_PROCESS_HPP_
