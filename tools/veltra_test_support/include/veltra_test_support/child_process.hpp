#ifndef VELTRA_TEST_SUPPORT__CHILD_PROCESS_HPP_
#define VELTRA_TEST_SUPPORT__CHILD_PROCESS_HPP_

// A program run by a test as a child process: its standard output and error collected by a
// background thread (so the child never blocks on a full pipe), optionally its standard
// input fed by the test, and waits on what it prints or on its end.
//
// The child starts with every signal at its default disposition and an empty signal mask,
// whatever the test process inherited: a test started as a background job of a
// non-interactive shell has SIGINT and SIGQUIT ignored, and an ignored disposition would
// otherwise survive exec and hide exactly the interrupts that tests send.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char ** environ;

namespace veltra_test
{

struct ChildOptions
{
  /// Variables set in the child's environment on top of (or in place of) the test's own.
  std::map<std::string, std::string> environment;
  /// Standard input is a pipe that send() writes to; otherwise the child reads /dev/null.
  bool feed_stdin = false;
  /// Standard error goes to the test's own, so that it shows in the test log, instead of
  /// being collected.
  bool pass_stderr_through = false;
  /// A process group of its own, so that a signal from a terminal does not reach it twice;
  /// a kill on destruction then reaches what it started too.
  bool own_process_group = false;
  /// The folder it starts in; empty for the test's.
  std::string working_directory;
};

/// For programs whose own diagnostics belong in the test log: standard error passed
/// through, and a process group of their own.
inline const ChildOptions kStderrInLog = [] {
    ChildOptions options;
    options.pass_stderr_through = true;
    options.own_process_group = true;
    return options;
  }();

inline ChildOptions with_environment(std::map<std::string, std::string> environment)
{
  ChildOptions options;
  options.environment = std::move(environment);
  return options;
}

/// Starts argv (argv[0] searched in PATH when it holds no slash) with the given descriptors
/// as its standard streams (-1 keeps the test's), default signal dispositions and an empty
/// signal mask. Throws when the program cannot be started.
inline pid_t spawn_child(
  const std::vector<std::string> & argv, int stdin_fd, int stdout_fd, int stderr_fd,
  const ChildOptions & options = {})
{
  if (argv.empty()) {
    throw std::invalid_argument("spawn_child: no program given");
  }
  std::vector<char *> args;
  for (const auto & arg : argv) {
    args.push_back(const_cast<char *>(arg.c_str()));
  }
  args.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char ** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (options.environment.count(text.substr(0, text.find('='))) == 0) {
      env_storage.push_back(text);
    }
  }
  for (const auto & [key, value] : options.environment) {
    env_storage.push_back(key + "=" + value);
  }
  std::vector<char *> envp;
  for (auto & entry : env_storage) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  // The program is looked up before the fork: between fork and exec only calls that are
  // safe in a copy of a threaded process are made.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    const char * path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size(); ) {
      const size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
      if (access((dir + "/" + program).c_str(), X_OK) == 0) {
        program = dir + "/" + program;
        break;
      }
      start = end + 1;
    }
  }

  // Reports a failed exec to the parent through a pipe that a successful one closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(error));
  }
  if (pid == 0) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signum = 1; signum < NSIG; ++signum) {
      sigaction(signum, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.own_process_group) {
      setpgid(0, 0);
    }
    const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[3] = {stdin_fd, stdout_fd, stderr_fd};
    int error = 0;
    for (int i = 0; i < 3 && error == 0; ++i) {
      if (sources[i] >= 0 && dup2(sources[i], targets[i]) < 0) {
        error = errno;
      }
    }
    if (error == 0 && !options.working_directory.empty() &&
      chdir(options.working_directory.c_str()) != 0)
    {
      error = errno;
    }
    if (error == 0) {
      execve(program.c_str(), args.data(), envp.data());
      error = errno;
    }
    while (write(report[1], &error, sizeof(error)) < 0 && errno == EINTR) {
    }
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(error));
  }
  return pid;
}

/// The exit code of a wait status, or 128 + the signal that ended the process, as a shell
/// reports it.
inline int exit_code_of(int status)
{
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ChildProcess
{
public:
  static constexpr std::chrono::seconds kDefaultBound{240};

  explicit ChildProcess(const std::vector<std::string> & argv, const ChildOptions & options = {})
  : kill_target_(0)
  {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    const bool piped = options.feed_stdin ? pipe2(in, O_CLOEXEC) == 0 :
      (in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;
    if (!piped || pipe2(out, O_CLOEXEC) != 0 ||
      (!options.pass_stderr_through && pipe2(err, O_CLOEXEC) != 0) ||
      pipe2(wake_, O_CLOEXEC) != 0)
    {
      const std::string reason = std::strerror(errno);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], wake_[0], wake_[1]}) {
        if (fd >= 0) {
          close(fd);
        }
      }
      throw std::runtime_error("cannot make the pipes of a child process: " + reason);
    }
    try {
      pid_ = spawn_child(argv, in[0], out[1], err[1], options);
    } catch (...) {
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], wake_[0], wake_[1]}) {
        if (fd >= 0) {
          close(fd);
        }
      }
      throw;
    }
    kill_target_ = options.own_process_group ? -pid_ : pid_;
    close(in[0]);
    close(out[1]);
    if (err[1] >= 0) {
      close(err[1]);
    }
    input_ = in[1];
    if (err[0] < 0) {
      err_closed_ = true;
    }
    reader_ = std::thread([this, o = out[0], e = err[0]] {readOutput(o, e);});
  }

  ChildProcess(const ChildProcess &) = delete;
  ChildProcess & operator=(const ChildProcess &) = delete;

  ~ChildProcess()
  {
    closeInput();
    if (!exited_) {
      kill(kill_target_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // Something the child started may hold its pipes open: stop reading regardless.
    const char stop = 1;
    while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
    close(wake_[0]);
    close(wake_[1]);
  }

  pid_t pid() const {return pid_;}

  void signal(int signum) {kill(pid_, signum);}

  /// Writes to the child's standard input (with feed_stdin); a child that stopped reading
  /// gets its input closed.
  void send(const std::string & text)
  {
    if (input_ < 0 || text.empty()) {
      return;
    }
    // A child gone early must not end the test with SIGPIPE: the signal is held for this
    // thread and a pending one taken away.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = write(input_, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      written += static_cast<size_t>(n);
    }
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (written < text.size()) {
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

  /// Waits until standard output holds `needle` at least `count` times; false if the
  /// output ended or the bound passed first. The bound only keeps a broken child from
  /// hanging the test.
  bool waitForOutput(
    const std::string & needle, size_t count = 1, std::chrono::seconds bound = kDefaultBound)
  {
    return waitUntil([&] {return occurrences(out_, needle) >= count;}, out_closed_, bound);
  }

  /// The same on standard error.
  bool waitForStderr(
    const std::string & needle, size_t count = 1, std::chrono::seconds bound = kDefaultBound)
  {
    return waitUntil([&] {return occurrences(err_, needle) >= count;}, err_closed_, bound);
  }

  /// Waits until the lines of standard output satisfy `done`.
  bool waitForLines(
    const std::function<bool(const std::vector<std::string> &)> & done,
    std::chrono::seconds bound = kDefaultBound)
  {
    return waitUntil([&] {return done(splitLines());}, out_closed_, bound);
  }

  /// Waits until standard output holds exactly this line.
  bool waitForLine(const std::string & line, std::chrono::seconds bound = kDefaultBound)
  {
    return waitForLines(
      [&](const std::vector<std::string> & lines) {
        for (const auto & l : lines) {
          if (l == line) {
            return true;
          }
        }
        return false;
      }, bound);
  }

  /// Closes its input and waits for it to end, then for the rest of its output. Returns
  /// its exit code (128 + signal when a signal ended it), or -1 when it still ran after the
  /// bound: it is then killed.
  int wait(std::chrono::seconds bound = kDefaultBound)
  {
    closeInput();
    if (!exited_) {
      if (!waitForEnd(bound)) {
        kill(kill_target_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        status_ = -1;
        return -1;
      }
      exited_ = true;
    }
    if (status_ == -1) {
      return -1;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {return out_closed_ && err_closed_;});
    return exit_code_of(status_);
  }

  /// Whether the last wait() saw it ended by this signal.
  bool killedBy(int signum) const
  {
    return exited_ && status_ != -1 && WIFSIGNALED(status_) && WTERMSIG(status_) == signum;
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

  /// The complete lines of standard output so far (and the unfinished last one once the
  /// output ended).
  std::vector<std::string> lines() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return splitLines();
  }

private:
  static size_t occurrences(const std::string & haystack, const std::string & needle)
  {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
      at = haystack.find(needle, at + std::max<size_t>(needle.size(), 1)))
    {
      ++n;
    }
    return n;
  }

  std::vector<std::string> splitLines() const
  {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = out_.find('\n'); end != std::string::npos; end = out_.find('\n', start)) {
      lines.push_back(out_.substr(start, end - start));
      start = end + 1;
    }
    if (out_closed_ && start < out_.size()) {
      lines.push_back(out_.substr(start));
    }
    return lines;
  }

  bool waitUntil(const std::function<bool()> & seen, const bool & closed, std::chrono::seconds bound)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, bound, [&] {return seen() || closed;});
    return seen();
  }

  bool waitForEnd(std::chrono::seconds bound)
  {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      int waited;
      do {
        waited = poll(&ready, 1, static_cast<int>(bound.count() * 1000));
      } while (waited < 0 && errno == EINTR);
      close(pidfd);
      if (waited == 0) {
        return false;
      }
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (waitpid(pid_, &status_, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void readOutput(int out_fd, int err_fd)
  {
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int open_count = err_fd >= 0 ? 2 : 1;
    while (open_count > 0) {
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      if (fds[2].revents != 0) {
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
          continue;
        }
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
          (i == 0 ? out_closed_ : err_closed_) = true;
        } else {
          (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
        }
        changed_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0) {
        close(fds[i].fd);
      }
    }
    out_closed_ = true;
    err_closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  pid_t kill_target_;
  int input_ = -1;
  int wake_[2] = {-1, -1};
  bool exited_ = false;
  int status_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool out_closed_ = false;
  bool err_closed_ = false;
};

struct ChildResult
{
  int status = -1;  ///< exit code, 128 + signal, or -1 when it did not end within the bound
  std::string out;
  std::string err;
};

/// Runs the program to its end with `input` as its whole standard input.
inline ChildResult run_child(
  const std::vector<std::string> & argv, const std::string & input = "",
  ChildOptions options = {}, std::chrono::seconds bound = ChildProcess::kDefaultBound)
{
  options.feed_stdin = options.feed_stdin || !input.empty();
  ChildProcess child(argv, options);
  child.send(input);
  const int status = child.wait(bound);
  return {status, child.out(), child.err()};
}

}  // namespace veltra_test

#endif  // VELTRA_TEST_SUPPORT__CHILD_PROCESS_HPP_
