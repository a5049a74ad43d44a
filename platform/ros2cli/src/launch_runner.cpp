/*
 * Starts the planned processes, relays their output line by line and shuts them down, all on one
 * thread around a poll loop. Supervisor receives signals as data through a signalfd, so exits,
 * Ctrl-C, output and timeouts are handled in turn, with no handler cutting in. Each process has a
 * Running entry that goes from start to reap and, if respawn is set, back to start after a delay.
 * On SIGINT or SIGTERM the entries move through stages of ever stronger signals. Lines and events
 * pass through LaunchLog to the screen, launch.log or files per process.
 */
#include "ros2cli/launch_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ros2cli
{
namespace launch
{

namespace
{

// Uses the steady clock, so setting the system time neither shortens nor stretches a respawn delay
// or a shutdown timeout.
double now_seconds()
{
  return std::chrono::duration<double>(
    std::chrono::steady_clock::now().time_since_epoch()).count();
}

// An empty variable counts as unset. ROS_LOG_DIR is taken as it is, while ROS_HOME=/data gives
// /data/log; without either the logs go below ~/.ros/log.
std::string log_root()
{
  const char * log_dir = std::getenv("ROS_LOG_DIR");
  if (log_dir != nullptr && *log_dir != '\0') {
    return log_dir;
  }
  const char * ros_home = std::getenv("ROS_HOME");
  if (ros_home != nullptr && *ros_home != '\0') {
    return std::string(ros_home) + "/log";
  }
  const char * home = std::getenv("HOME");
  return std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.ros/log";
}

// A stream prints 5.0 as '5', where std::to_string would give '5.000000'.
std::string seconds_text(double seconds)
{
  std::ostringstream text;
  text << seconds;
  return text.str();
}

}  // namespace

// Creates a directory for this run and opens launch.log in it. Time, microseconds, host name and
// pid together keep runs started in the same second apart. If this fails the launch goes on with
// screen output alone.
LaunchLog::LaunchLog()
{
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
    now.time_since_epoch()).count() % 1000000;
  struct tm local{};
  localtime_r(&t, &local);
  char stamp[64];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d-%H-%M-%S", &local);
  char host[256] = "";
  // The size is one short so that the zeroed last byte ends the string even if a long host name is
  // cut off.
  gethostname(host, sizeof(host) - 1);
  char micro_text[16];
  std::snprintf(micro_text, sizeof(micro_text), "%06lld", static_cast<long long>(micros));
  const std::string directory = log_root() + "/" + stamp + "-" + micro_text + "-" + host + "-" +
    std::to_string(getpid());
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (!error) {
    // Close-on-exec keeps the descriptor out of the launched processes, and O_NOFOLLOW refuses a
    // symbolic link in place of the file.
    file_ = ::open((directory + "/launch.log").c_str(),
        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  }
  if (file_ >= 0) {
    // Set only once launch.log is open; to_own_file takes an empty directory_ to mean that no log
    // files are written. The message comes after the open, so it lands in the file too.
    directory_ = directory;
    info("launch", "All log files can be found below " + directory);
  } else {
    warning("launch", "cannot write the log files below " + directory);
  }
  info("launch", "Default logging verbosity is set to INFO");
}

void LaunchLog::to_file(const std::string & line)
{
  if (file_ < 0) {
    return;
  }
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%.7f ", std::chrono::duration<double>(
      std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string text = stamp + line + "\n";
  if (::write(file_, text.data(), text.size()) < 0) {
    // A full disk loses the file's copy only; the screen still shows everything.
  }
}

LaunchLog::~LaunchLog()
{
  for (const auto & entry : own_files_) {
    close(entry.second);
  }
  if (file_ >= 0) {
    close(file_);
  }
}

// Opens each file on first use and keeps its descriptor until the destructor runs. A failed open
// is remembered as a negative descriptor, so it is not tried again for each line.
void LaunchLog::to_own_file(const std::string & name, const std::string & line)
{
  if (directory_.empty()) {
    return;
  }
  auto found = own_files_.find(name);
  if (found == own_files_.end()) {
    const int fd = ::open((directory_ + "/" + name).c_str(),
        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    found = own_files_.emplace(name, fd).first;
  }
  const std::string text = line + "\n";
  if (found->second < 0 || ::write(found->second, text.data(), text.size()) < 0) {
    // As for launch.log: the screen still has the line.
  }
}

void LaunchLog::write(const std::string & level, const std::string & who,
  const std::string & message)
{
  const std::string line = "[" + level + "] [" + who + "]: " + message;
  std::cout << line << std::endl;
  to_file(line);
}

void LaunchLog::info(const std::string & who, const std::string & message)
{
  write("INFO", who, message);
}

void LaunchLog::warning(const std::string & who, const std::string & message)
{
  write("WARNING", who, message);
}

void LaunchLog::error(const std::string & who, const std::string & message)
{
  write("ERROR", who, message);
}

// Routes a line by the output setting. 'screen' shows it, 'log' writes it to launch.log and shows
// just stderr, 'both' does the two for either stream, 'own_log' writes per-process files alone,
// and 'full' does everything.
void LaunchLog::process_line(const std::string & label, const std::string & output,
  const std::string & line, bool standard_error)
{
  const std::string text = "[" + label + "] " + line;
  const bool full = output == "full";
  if (output == "screen" || output == "both" || full || (output == "log" && standard_error)) {
    std::cout << text << std::endl;
  }
  if (output == "log" || output == "both" || full) {
    to_file(text);
  }
  if (output == "own_log" || full) {
    // For the label talker-1, a stdout line goes to talker-1-stdout.log and also to talker-1.log,
    // which collects both streams in the order they were read.
    to_own_file(label + (standard_error ? "-stderr.log" : "-stdout.log"), text);
    to_own_file(label + ".log", text);
  }
}

namespace
{

// State of one planned process across all its starts. fds can stay open while alive is false or
// the reverse, so busy() looks at both.
struct Running
{
  // Points into the vector given to run_processes, which must stay alive and unchanged while the
  // Supervisor runs.
  const ProcessDescription * description = nullptr;
  std::string label;
  pid_t pid = -1;
  int fds[2] = {-1, -1};  // stdout, stderr
  // Bytes read since the last newline, one buffer per stream.
  std::string partial[2];
  bool alive = false;
  int stage = 0;  // 0 running, 1 SIGINT sent, 2 SIGTERM sent, 3 SIGKILL sent
  double stage_since = 0.0;
  // Set while a restart is due; start() and a shutdown clear it.
  std::optional<double> respawn_at;
};

class Supervisor
{
public:
  Supervisor(const std::vector<ProcessDescription> & processes, LaunchLog & log)
  : log_(log)
  {
    int counter = 0;
    for (const auto & description : processes) {
      Running running;
      running.description = &description;
      // The counter runs over all processes, so a talker and a listener become talker-1 and
      // listener-2, and two talkers stay apart. A respawn keeps the label.
      running.label = description.label + "-" + std::to_string(++counter);
      running_.push_back(std::move(running));
    }
  }

  // Returns 0 even if processes died with errors; 1 is returned if the signals cannot be watched.
  int run()
  {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGCHLD);
    // Blocked before the first fork, so that no exit or Ctrl-C is missed between starting a
    // process and polling; the signals wait in the signalfd. The old mask is kept to be restored
    // at the end.
    sigprocmask(SIG_BLOCK, &mask, &original_mask_);
    // A launch started in the background of a script inherits SIGINT ignored, which would
    // keep the signal from ever reaching the signalfd; blocked, the default does no harm.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // If the reader of the launcher's own output goes away, writes then fail with an error instead
    // of killing the launcher and leaving its processes unattended.
    signal(SIGPIPE, SIG_IGN);
    signal_fd_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) {
      log_.error("launch", std::string("cannot watch signals: ") + std::strerror(errno));
      return 1;
    }
    for (auto & running : running_) {
      start(running);
    }
    while (busy()) {
      // The signalfd takes slot 0 and owners has no entry for it, so fds[f] belongs to owners[f -
      // 1]. The list is rebuilt on each pass because pipes close and restarts bring new ones.
      std::vector<struct pollfd> fds{{signal_fd_, POLLIN, 0}};
      std::vector<std::pair<size_t, int>> owners;
      for (size_t i = 0; i < running_.size(); ++i) {
        for (int stream = 0; stream < 2; ++stream) {
          if (running_[i].fds[stream] >= 0) {
            fds.push_back({running_[i].fds[stream], POLLIN, 0});
            owners.emplace_back(i, stream);
          }
        }
      }
      const int ready = poll(fds.data(), fds.size(), timeout_ms());
      if (ready < 0 && errno != EINTR) {
        log_.error("launch", std::string("poll: ") + std::strerror(errno));
        break;
      }
      for (size_t f = 1; ready > 0 && f < fds.size(); ++f) {
        // POLLHUP alone must lead to a read as well: it reaches the end of the stream, which
        // closes the descriptor. Left open, it would make poll return at once again and again.
        if (fds[f].revents & (POLLIN | POLLHUP | POLLERR)) {
          read_output(running_[owners[f - 1].first], owners[f - 1].second);
        }
      }
      // Signals come after the output, so lines already waiting are printed before the message
      // that their process has ended.
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        handle_signals();
      }
      handle_timers();
    }
    close(signal_fd_);
    sigprocmask(SIG_SETMASK, &original_mask_, nullptr);
    return 0;
  }

private:
  // A process that has ended still counts while a pipe is open or a restart is due. Shutdown
  // cancels the restarts, which lets the loop finish.
  bool busy() const
  {
    for (const auto & running : running_) {
      if (running.alive || running.fds[0] >= 0 || running.fds[1] >= 0 ||
        (running.respawn_at && !shutting_down_))
      {
        return true;
      }
    }
    return false;
  }

  // Finds the nearest deadline among restarts and stage timeouts. Without one, -1 makes poll wait
  // until output or a signal arrives.
  int timeout_ms() const
  {
    std::optional<double> next;
    auto consider = [&](double at) {next = next ? std::min(*next, at) : at;};
    for (const auto & running : running_) {
      if (running.respawn_at && !shutting_down_) {
        consider(*running.respawn_at);
      }
      if (running.alive && running.stage == 1) {
        consider(running.stage_since + running.description->sigterm_timeout);
      } else if (running.alive && running.stage == 2) {
        consider(running.stage_since + running.description->sigkill_timeout);
      }
    }
    if (!next) {
      return -1;
    }
    // Rounded up so that poll does not wake just before the deadline and spin with a timeout of 0.
    // A deadline already past gives 0, not a negative value, which poll would take as no limit.
    return static_cast<int>(std::ceil(std::max(0.0, *next - now_seconds()) * 1000.0));
  }

  void start(Running & running)
  {
    const ProcessDescription & description = *running.description;
    running.respawn_at.reset();
    running.stage = 0;
    int pipes[2][2];
    for (auto & p : pipes) {
      if (pipe2(p, O_CLOEXEC) != 0) {
        log_.error(running.label, std::string("cannot start: ") + std::strerror(errno));
        return;
      }
    }
    std::vector<std::string> environment;
    for (const auto & entry : description.environment) {
      environment.push_back(entry.first + "=" + entry.second);
    }
    // Pointers are taken once the string vector is complete, because growing it could move the
    // strings. This is done before fork, so the child has no memory to allocate for it.
    std::vector<char *> envp;
    for (auto & entry : environment) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> command = description.command;
    std::vector<char *> argv;
    for (auto & word : command) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // Ignored signals and the blocked mask survive exec. Without these resets the program would
      // start with SIGPIPE ignored and SIGINT and SIGTERM blocked, and the shutdown could not
      // reach it before SIGKILL.
      signal(SIGPIPE, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // dup2 clears close-on-exec on the copies, so stdout and stderr stay open across exec while
      // the original pipe ends close. From here on, error messages of the child travel through the
      // pipe into the log.
      dup2(pipes[0][1], STDOUT_FILENO);
      dup2(pipes[1][1], STDERR_FILENO);
      if (!description.working_directory.empty() &&
        chdir(description.working_directory.c_str()) != 0)
      {
        std::fprintf(stderr, "cannot change to the directory '%s': %s\n",
          description.working_directory.c_str(), std::strerror(errno));
        _exit(127);
      }
      // Returns only on failure. _exit then ends the child without flushing stdio buffers copied
      // from the parent, and the launcher reports exit code 127.
      execvpe(argv[0], argv.data(), envp.data());
      std::fprintf(stderr, "cannot run '%s': %s\n", argv[0], std::strerror(errno));
      _exit(127);
    }
    // The parent must drop its write ends, or the pipes would never report end of stream.
    close(pipes[0][1]);
    close(pipes[1][1]);
    if (pid < 0) {
      close(pipes[0][0]);
      close(pipes[1][0]);
      log_.error(running.label, std::string("cannot start: ") + std::strerror(errno));
      return;
    }
    for (int stream = 0; stream < 2; ++stream) {
      running.fds[stream] = pipes[stream][0];
      // read_output reads until nothing is left, which on a blocking pipe would hang the whole
      // loop.
      fcntl(running.fds[stream], F_SETFL, O_NONBLOCK);
    }
    running.pid = pid;
    running.alive = true;
    log_.info(running.label, "process started with pid [" + std::to_string(pid) + "]");
    if (shutting_down_) {
      send(running, SIGINT);
    }
  }

  void emit(Running & running, int stream, const std::string & line)
  {
    log_.process_line(running.label, running.description->output, line, stream == 1);
  }

  // Drains one stream and emits the complete lines. 'ab' newline 'cd' emits 'ab' and keeps 'cd' in
  // partial until its newline or the end of the stream arrives. A read error other than EINTR or
  // EAGAIN closes the stream just as its end does.
  void read_output(Running & running, int stream)
  {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(running.fds[stream], buffer, sizeof(buffer));
      if (n > 0) {
        std::string & partial = running.partial[stream];
        partial.append(buffer, static_cast<size_t>(n));
        size_t begin = 0;
        for (size_t end; (end = partial.find('\n', begin)) != std::string::npos; begin = end + 1) {
          emit(running, stream, partial.substr(begin, end - begin));
        }
        // Erased once after the loop, not per line, so a large block with many lines is not
        // shifted again for each of them.
        partial.erase(0, begin);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        return;
      }
      // End of the stream: what is left is a last line without its newline.
      if (!running.partial[stream].empty()) {
        emit(running, stream, running.partial[stream]);
        running.partial[stream].clear();
      }
      close(running.fds[stream]);
      running.fds[stream] = -1;
      return;
    }
  }

  void send(Running & running, int signal_number)
  {
    // Indexed by the Linux signal number: 2, 9 and 15 are the entries filled in, so a new signal
    // sent from here needs its name added.
    static const char * names[] = {"", "", "SIGINT", "", "", "", "", "", "", "SIGKILL", "", "",
      "", "", "", "SIGTERM"};
    log_.info(running.label, std::string("sending signal '") + names[signal_number] +
      "' to process[" + running.label + "]");
    kill(running.pid, signal_number);
    // stage and stage_since start the next timeout; handle_timers and timeout_ms both work from
    // them.
    running.stage = signal_number == SIGINT ? 1 : signal_number == SIGTERM ? 2 : 3;
    running.stage_since = now_seconds();
  }

  void handle_signals()
  {
    struct signalfd_siginfo info{};
    // The signalfd does not block, so the loop empties it and ends when read finds nothing more.
    while (read(signal_fd_, &info, sizeof(info)) == sizeof(info)) {
      if (info.ssi_signo == SIGCHLD) {
        // Several exits may merge into a single SIGCHLD, so reap() collects every child that has
        // ended and does not rely on one signal per process.
        reap();
        continue;
      }
      const bool interrupt = info.ssi_signo == SIGINT;
      if (shutting_down_) {
        log_.warning("launch", interrupt ?
          "user interrupted with ctrl-c (SIGINT) again, ignoring..." :
          "signal SIGTERM received again, ignoring...");
        continue;
      }
      shutting_down_ = true;
      log_.warning("launch", interrupt ? "user interrupted with ctrl-c (SIGINT)" :
        "signal SIGTERM received, shutting down");
      // Ctrl-C at a terminal has already reached every process of the foreground group, the
      // launched ones included; a second SIGINT is sent only when the signal came from kill.
      const bool from_terminal = info.ssi_code == SI_KERNEL;
      for (auto & running : running_) {
        running.respawn_at.reset();
        if (!running.alive) {
          continue;
        }
        if (interrupt && from_terminal) {
          // Nothing is sent, but the stage is set as if it were, so a process that ignores Ctrl-C
          // is still escalated to SIGTERM and SIGKILL.
          running.stage = 1;
          running.stage_since = now_seconds();
        } else {
          send(running, SIGINT);
        }
      }
    }
  }

  void reap()
  {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      for (auto & running : running_) {
        // Finished entries keep their old pid, which the system may reuse; checking alive stops a
        // new process from matching an old entry.
        if (running.pid != pid || !running.alive) {
          continue;
        }
        running.alive = false;
        for (int stream = 0; stream < 2; ++stream) {
          if (running.fds[stream] >= 0) {
            // Takes what the process wrote before it ended, so its last lines appear ahead of the
            // exit message.
            read_output(running, stream);
          }
          // A child the process left behind may hold the pipe open; its output is not
          // worth waiting for after the process itself has ended.
          if (running.fds[stream] >= 0) {
            if (!running.partial[stream].empty()) {
              emit(running, stream, running.partial[stream]);
              running.partial[stream].clear();
            }
            close(running.fds[stream]);
            running.fds[stream] = -1;
          }
        }
        // Death by a signal becomes a negative code: SIGTERM gives -15, while exit(1) gives 1.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        if (code == 0) {
          log_.info(running.label, "process has finished cleanly [pid " + std::to_string(pid) +
            "]");
        } else {
          std::string command;
          for (const auto & word : running.description->command) {
            command += (command.empty() ? "" : " ") + word;
          }
          log_.error(running.label, "process has died [pid " + std::to_string(pid) +
            ", exit code " + std::to_string(code) + ", cmd '" + command + "'].");
        }
        // A restart follows a clean exit as well as a failure, but not once a shutdown has begun.
        if (running.description->respawn && !shutting_down_) {
          running.respawn_at = now_seconds() + running.description->respawn_delay;
        }
      }
    }
  }

  // Restarts what is due and escalates what ignores its signal. With both timeouts at 5 seconds,
  // SIGINT at 0 leads to SIGTERM at 5 and SIGKILL at 10; after that the process is simply waited
  // for.
  void handle_timers()
  {
    const double now = now_seconds();
    for (auto & running : running_) {
      // start() overwrites both descriptors, so they must be closed first.
      if (running.respawn_at && !shutting_down_ && now >= *running.respawn_at &&
        running.fds[0] < 0 && running.fds[1] < 0)
      {
        start(running);
      }
      if (!running.alive) {
        continue;
      }
      const auto & d = *running.description;
      if (running.stage == 1 && now >= running.stage_since + d.sigterm_timeout) {
        log_.error(running.label, "process[" + running.label + "] failed to terminate '" +
          seconds_text(d.sigterm_timeout) +
          "' seconds after receiving 'SIGINT', escalating to 'SIGTERM'");
        // send() moves the stage on and resets stage_since, so the next timeout counts from this
        // signal, not from the first one.
        send(running, SIGTERM);
      } else if (running.stage == 2 && now >= running.stage_since + d.sigkill_timeout) {
        log_.error(running.label, "process[" + running.label + "] failed to terminate '" +
          seconds_text(d.sigkill_timeout) +
          "' seconds after receiving 'SIGTERM', escalating to 'SIGKILL'");
        send(running, SIGKILL);
      }
    }
  }

  LaunchLog & log_;
  // Filled in the constructor and not resized afterwards, so the references passed between the
  // methods stay valid.
  std::vector<Running> running_;
  int signal_fd_ = -1;
  sigset_t original_mask_{};
  bool shutting_down_ = false;
};

}  // namespace

// Blocks until all processes have ended and no restart is due. The Supervisor lives for this one
// call, while processes and log belong to the caller.
int run_processes(const std::vector<ProcessDescription> & processes, LaunchLog & log)
{
  return Supervisor(processes, log).run();
}

}  // namespace launch
}  // namespace ros2cli
