// Runs servo_bus_sim as a child process for tests and benchmarks: waits until it is ready,
// sends control commands, reads its instruction log, and stops it on destruction.
#ifndef SERVO_BUS_SIM__SIM_PROCESS_HPP_
#define SERVO_BUS_SIM__SIM_PROCESS_HPP_

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace servo_bus_sim
{

class SimProcess
{
public:
  SimProcess(const std::string & executable, const std::vector<std::string> & extra_args)
  {
    char dir_template[] = "/tmp/servo_bus_sim_XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
      return;
    }
    dir_ = dir_template;
    std::vector<std::string> args = {executable, "--control", dir_ + "/control", "--log",
      dir_ + "/log", "--ready-file", dir_ + "/ready"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    int out[2];
    if (pipe(out) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // Whatever the caller ignores or blocks, the simulator handles its own signals.
      struct sigaction default_action {};
      default_action.sa_handler = SIG_DFL;
      for (int signum = 1; signum < NSIG; ++signum) {
        sigaction(signum, &default_action, nullptr);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char *> argv;
      for (std::string & a : args) {
        argv.push_back(&a[0]);
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // The simulator prints "pty PATH" once everything is set up; EOF means it failed.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
      line += c;
    }
    close(out[0]);
    if (line.rfind("pty ", 0) == 0) {
      pty_ = line.substr(4);
    }
  }

  ~SimProcess()
  {
    stop();
    if (!dir_.empty()) {
      std::remove(logPath().c_str());
      rmdir(dir_.c_str());
    }
  }

  SimProcess(const SimProcess &) = delete;
  SimProcess & operator=(const SimProcess &) = delete;

  bool ready() const {return !pty_.empty();}
  const std::string & pty() const {return pty_;}
  std::string logPath() const {return dir_ + "/log";}
  std::string readyFile() const {return dir_ + "/ready";}

  // Sends one control command and returns the simulator's answer line ("ok ..." or
  // "error: ..."); the command has taken effect when this returns.
  std::string command(const std::string & text) const
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string path = dir_ + "/control";
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) {
      if (fd >= 0) {
        close(fd);
      }
      return "error: cannot connect";
    }
    const std::string line = text + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      close(fd);
      return "error: cannot send";
    }
    std::string reply;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') {
      reply += c;
    }
    close(fd);
    return reply;
  }

  // The log lines of every instruction answered so far. The simulator writes an
  // instruction's line just after sending its reply, and serves control commands only
  // between instructions, so once a ping is answered the log holds every answered one.
  // (A stopped simulator answers no ping; its log is complete anyway.)
  std::vector<std::string> logLines() const
  {
    command("ping");
    std::vector<std::string> lines;
    std::ifstream in(logPath());
    for (std::string line; std::getline(in, line); ) {
      lines.push_back(line);
    }
    return lines;
  }

  // Stops the simulator with SIGTERM; returns its exit status (or -1).
  int stop()
  {
    if (pid_ <= 0) {
      return -1;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  std::string dir_;
  std::string pty_;
  pid_t pid_ = -1;
};

}  // namespace servo_bus_sim

#endif  // SERVO_BUS_SIM__SIM_PROCESS_HPP_
