// servo_bus_sim: a bus of XL-320 servos behind a pseudo-terminal. See --help.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "servo_bus_sim/bus.hpp"
#include "servo_bus_sim/terminal_rate.hpp"
#include "servo_bus_sim/wire.hpp"

namespace
{

using servo_bus_sim::Bus;
using servo_bus_sim::Bytes;
using servo_bus_sim::Fault;
using servo_bus_sim::Instruction;

// The text is kept by hand beside the code that obeys it: main() holds the option names, ranges
// and defaults it checks, Simulator::command() the control verbs and servo_bus_sim::parseFault()
// the FAULT syntax. A change to one of those needs the matching change here, since nothing ties
// them together at build time.
const char kUsage[] =
  "usage: servo_bus_sim [options]\n"
  "       servo_bus_sim --ctl SOCKET COMMAND...\n"
  "\n"
  "Simulates XL-320 servos (protocol 2.0) on a pseudo-terminal. The terminal's path is\n"
  "printed on standard output as 'pty PATH' once the simulator is ready.\n"
  "\n"
  "Options:\n"
  "  --link PATH          symlink PATH to the terminal (replaced if it exists)\n"
  "  --ready-file PATH    write the terminal's path into PATH once ready\n"
  "  --control PATH       accept commands on a Unix stream socket at PATH\n"
  "  --log PATH           append one JSON line per instruction received:\n"
  "                       {\"time\":MONOTONIC_S,\"id\":N,\"instruction\":\"read\",\"code\":2,\n"
  "                        \"address\":37,\"length\":2,\"data\":[...],\"crc_ok\":true}\n"
  "                       (address null for instructions without one, length for reads)\n"
  "  --ids LIST           servo IDs, comma-separated (default 1,2,3,4); servos given the\n"
  "                       same ID share it, and their answers collide\n"
  "  --fresh N            N factory-fresh servos instead: all at ID 1, 1 Mbps, return\n"
  "                       delay 250 (0 for a bus without servos)\n"
  "  --unplugged          every servo starts disconnected (see 'connect')\n"
  "  --position N         initial present and goal position of every servo (default 512)\n"
  "  --return-delay N     Return Delay Time of every servo in 2 us units (default 250)\n"
  "  --set ID:ADDR=VALUE  preset a control-table item, ignoring access rules (repeatable)\n"
  "  --fault ID:FAULT     inject a fault at start (repeatable; FAULT as below)\n"
  "  --wire-time          pace answers at the wire time of the servo's baud rate: the\n"
  "                       request's own bytes, the return delay, then one byte per 10 bits\n"
  "  --answer-crc-errors  answer a damaged instruction with error 0x03 (default: ignore it)\n"
  "  --goal-range-error N error number for a goal position above 1023 (default 0x04)\n"
  "  --seed N             seed of the noise bytes and of drop faults (default 1)\n"
  "  --drain MS           on the first SIGINT or SIGTERM, go on answering until the bus has\n"
  "                       been quiet for MS milliseconds, so that a client stopped at the\n"
  "                       same moment still gets its last writes through (a second signal\n"
  "                       stops it at once)\n"
  "\n"
  "FAULT is KIND[=ARG][/COUNT]; COUNT limits it to that many instructions to the servo:\n"
  "  silent        the servo neither executes nor answers\n"
  "  error=BYTE    answers with BYTE OR-ed into the error field (e.g. error=0x80)\n"
  "  crc           answers with a damaged CRC\n"
  "  partial[=N]   sends only the first N bytes of its answer (default half)\n"
  "  noise[=N]     sends N noise bytes before a good answer (default 12)\n"
  "  garbage[=N]   sends N noise bytes instead of an answer (default 12)\n"
  "  wrong-id      answers under another ID\n"
  "  wrong-length  answers a read without data, a write or ping with two extra bytes\n"
  "  alarm[=BITS]  alarm shutdown: Hardware Error Status BITS (default 0x01 overload;\n"
  "                0x02 overheating, 0x04 input voltage), torque limit 0, alert bit 0x80\n"
  "                in every answer until cleared, rebooted or power-cycled\n"
  "  drop=P        loses P percent (1-100) of its exchanges, drawn from --seed: half of\n"
  "                them the instruction (not executed), half the answer\n"
  "\n"
  "Servos are numbered #1, #2, ... in the order they were added; the number stays when the\n"
  "ID changes. A servo hears only what is sent at its own baud rate (the one the client sets\n"
  "on the terminal); answers that overlap on the wire arrive as garbage.\n"
  "\n"
  "Control commands (one per line; each is answered 'ok [VALUE]' or 'error: REASON'):\n"
  "  fault ID FAULT      set a servo's fault (replaces the previous one)\n"
  "  clear [ID]          clear faults and alarms of one servo or all\n"
  "  set ID ADDR VALUE   set an item, ignoring access rules\n"
  "  get ID ADDR         read an item: 'ok VALUE'\n"
  "                      (set and get also take #N, the servo's number, in place of ID)\n"
  "  servos              list every servo: 'ok #N:id=ID,baud=RATE,connected|unplugged ...'\n"
  "  add [ID]            connect one more factory-fresh servo (ID 1 unless given): 'ok #N'\n"
  "  connect #N          connect servo N, as if powered up: RAM items back to defaults\n"
  "  disconnect #N       disconnect servo N; it keeps its EEPROM items\n"
  "  unplug              close the terminal (and remove the --link), as if the adapter\n"
  "                      was pulled out; the servos keep their state\n"
  "  plug                a new terminal after 'unplug', at the --link path again:\n"
  "                      'ok PATH' (the terminal's own path may differ)\n"
  "  ping                'ok'\n"
  "  quit                stop the simulator\n"
  "\n"
  "SIGINT and SIGTERM stop it (see --drain); the link, ready file and socket are removed.\n";

// Waits shorter than this are spun rather than slept.
constexpr double kSpinBelowSeconds = 200e-6;

// Uses the same clock as sleepUntil(), so a value from here plus an offset can be passed there as
// a deadline. CLOCK_MONOTONIC does not jump when the system time is set, which would otherwise
// stretch or cut the reply delays.
double monotonicSeconds()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Sleeps to an absolute deadline rather than for a duration, so time already spent since the
// deadline was computed is not added on top. A deadline in the past returns at once.
void sleepUntil(double when_s)
{
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(when_s);
  // Splits the deadline into whole seconds and the remaining nanoseconds: 12.25 becomes 12 s and
  // 250000000 ns.
  ts.tv_nsec = static_cast<long>((when_s - static_cast<double>(ts.tv_sec)) * 1e9);
  // clock_nanosleep returns the error number itself instead of setting errno. Because the deadline
  // is absolute, an interrupted sleep can be restarted with the same ts and still ends at the same
  // moment.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Accepts text only if the whole of it is a number within min..max, both ends included. On failure
// `out` keeps its old value, which callers can rely on for their defaults.
bool parseNumber(const std::string & text, long min, long max, long & out)
{
  // strtol turns an empty string into 0 with `end` at the terminator, so without this test an
  // empty argument would pass as a valid zero.
  if (text.empty()) {
    return false;
  }
  char * end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is octal 8 and "10" is ten.
  // Trailing text such as "12x" leaves `end` on the 'x' and is refused below; a value too large
  // for long shows up in errno, hence the reset before the call.
  const long v = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < min || v > max) {
    return false;
  }
  out = v;
  return true;
}

// These names go into the log's "instruction" field. A code without a name still gets logged as
// "unknown", with its number in "code".
const char * instructionName(uint8_t code)
{
  switch (code) {
    case 0x01: return "ping";
    case 0x02: return "read";
    case 0x03: return "write";
    case 0x04: return "reg_write";
    case 0x05: return "action";
    case 0x06: return "factory_reset";
    case 0x08: return "reboot";
    case 0x10: return "clear";
    case 0x55: return "status";
    case 0x82: return "sync_read";
    case 0x83: return "sync_write";
    case 0x92: return "bulk_read";
    case 0x93: return "bulk_write";
    default: return "unknown";
  }
}

// Builds one log object without a trailing newline. Only read and write have their leading
// parameters decoded, low byte first; other instructions keep all their parameters in "data" and
// get a null address. A read with parameters 37,0,2,0 gives address 37, length 2 and empty data; a
// write with 30,0,0,2 gives address 30 and data [0,2].
std::string jsonLine(const Instruction & in, double time_s)
{
  std::ostringstream out;
  char t[32];
  std::snprintf(t, sizeof(t), "%.6f", time_s);
  out << "{\"time\":" << t << ",\"id\":" << static_cast<int>(in.id) << ",\"instruction\":\"" <<
    instructionName(in.instruction) << "\",\"code\":" << static_cast<int>(in.instruction);
  // Index of the first parameter not yet shown as a named field. It moves past the address and
  // then the length, so a packet too short for either keeps its bytes in "data" instead of being
  // read out of bounds.
  size_t data_from = 0;
  if ((in.instruction == 0x02 || in.instruction == 0x03) && in.params.size() >= 2) {
    out << ",\"address\":" << (in.params[0] | (in.params[1] << 8));
    data_from = 2;
    if (in.instruction == 0x02 && in.params.size() >= 4) {
      out << ",\"length\":" << (in.params[2] | (in.params[3] << 8));
      data_from = 4;
    }
  } else {
    out << ",\"address\":null";
  }
  out << ",\"data\":[";
  for (size_t i = data_from; i < in.params.size(); ++i) {
    out << (i > data_from ? "," : "") << static_cast<int>(in.params[i]);
  }
  out << "],\"crc_ok\":" << (in.crc_ok ? "true" : "false") << "}";
  return out.str();
}

// Repeats write() until everything is out, because a terminal or socket may take only part of a
// buffer. An interrupted call is retried; any other error, or a write of zero bytes, ends it with
// false, and part of the data may have gone out by then.
bool writeAll(int fd, const uint8_t * data, size_t size)
{
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Runs the --ctl side: one command, one reply line, then exit. main() strips the program name and
// --ctl, so argv[0] is the socket path and the command starts at argv[1]. The result is the
// process exit status: 0 for an "ok" reply, 1 for any other reply, 2 when the request could not be
// made.
int runControlClient(int argc, char ** argv)
{
  if (argc < 2) {
    std::cerr << "servo_bus_sim --ctl: need SOCKET and COMMAND\n";
    return 2;
  }
  std::string command;
  // Joins the words with single spaces and ends them with a newline, the form
  // Simulator::serveClient() cuts its input into. The arguments "get", "1" and "37" go out as "get
  // 1 37".
  for (int i = 1; i < argc; ++i) {
    command += (i > 1 ? " " : "") + std::string(argv[i]);
  }
  command += "\n";
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // sun_path is a fixed array and strcpy needs room for the terminating zero, so a path exactly as
  // long as the array is refused too.
  if (std::strlen(argv[0]) >= sizeof(addr.sun_path)) {
    std::cerr << "servo_bus_sim --ctl: socket path too long\n";
    return 2;
  }
  std::strcpy(addr.sun_path, argv[0]);
  if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) {
    std::cerr << "servo_bus_sim --ctl: cannot connect to " << argv[0] << ": " <<
      std::strerror(errno) << "\n";
    return 2;
  }
  writeAll(fd, reinterpret_cast<const uint8_t *>(command.data()), command.size());
  std::string reply;
  char c;
  // Stops at the newline that ends the reply, since the simulator leaves the connection open for
  // further commands and waiting for end of file would hang. If the connection ends first, what
  // has arrived counts as the reply, and an empty one gives exit status 1.
  while (read(fd, &c, 1) == 1 && c != '\n') {
    reply += c;
  }
  close(fd);
  std::cout << reply << std::endl;
  // rfind with start position 0 can match only at the front, so this is a prefix test that does
  // not scan the rest of the reply.
  return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

// Connects a Bus to the outside: a pseudo-terminal for the protocol client, an optional Unix
// socket for commands, and an optional log. Call start() once and, if it succeeds, run(), which
// serves everything from a single thread. No locking is needed for that reason, but a reply being
// paced or delayed also holds up commands and signals until it is sent. The destructor removes
// what start() put in the file system, also when start() stopped halfway.
class Simulator
{
public:
  // Filled from the command line by main(). An empty path turns the feature it belongs to off, and
  // a drain_ms of 0 makes the first signal stop the simulator.
  struct Settings
  {
    std::string link;
    std::string ready_file;
    std::string control;
    std::string log;
    bool wire_time = false;
    int drain_ms = 0;
  };

  // Settings are copied, but the bus is only referenced: it belongs to the caller and has to
  // outlive this object.
  Simulator(const Settings & settings, Bus & bus)
  : settings_(settings), bus_(bus) {}

  // Works from whatever state start() reached: descriptors still at -1 are skipped, and unplug()
  // does the same for the terminal and its link.
  ~Simulator()
  {
    unplug();
    for (int fd : clients_) {
      close(fd);
    }
    if (listen_fd_ >= 0) {
      close(listen_fd_);
      unlink(settings_.control.c_str());
    }
    if (!settings_.ready_file.empty()) {
      unlink(settings_.ready_file.c_str());
    }
    if (signal_fd_ >= 0) {
      close(signal_fd_);
    }
  }

  // Sets things up in the order a waiting client depends on: terminal, log, control socket and
  // link come first, the ready file and the "pty" line last. Whoever sees either of those two can
  // already use the rest. On false the message has been printed, and the destructor releases what
  // was opened.
  bool start()
  {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    // The signals must be blocked for signalfd to receive them. Left unblocked, their default
    // action would end the process without running the destructor, leaving the link, ready file
    // and socket behind.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    // A control client may hang up before its answer is written. With SIGPIPE ignored, that write
    // fails with an error inside writeAll() instead of killing the simulator.
    signal(SIGPIPE, SIG_IGN);
    signal_fd_ = signalfd(-1, &mask, SFD_CLOEXEC);

    if (!openTerminal()) {
      return false;
    }
    if (!settings_.log.empty()) {
      log_.open(settings_.log, std::ios::app);
      if (!log_) {
        std::cerr << "servo_bus_sim: cannot open log " << settings_.log << "\n";
        return false;
      }
    }
    if (!settings_.control.empty() && !listenControl()) {
      return false;
    }
    if (!linkTerminal()) {
      return false;
    }
    if (!settings_.ready_file.empty()) {
      // The path is written to a temporary name and then renamed, which replaces the target in one
      // step. A script polling for the ready file therefore cannot find it present but still
      // empty.
      const std::string tmp = settings_.ready_file + ".tmp";
      {
        // The surrounding block exists to close the stream, and so flush it, before the rename
        // makes the file visible under its final name.
        std::ofstream ready(tmp, std::ios::trunc);
        ready << pty_path_ << "\n";
        if (!ready) {
          std::cerr << "servo_bus_sim: cannot write " << tmp << "\n";
          return false;
        }
      }
      if (rename(tmp.c_str(), settings_.ready_file.c_str()) != 0) {
        std::cerr << "servo_bus_sim: cannot write " << settings_.ready_file << "\n";
        return false;
      }
    }
    // The flush of std::endl matters here: when output goes to a pipe it is buffered, and a parent
    // process waiting for this line would not get it while run() is blocked.
    std::cout << "pty " << pty_path_ << std::endl;
    return true;
  }

  // The event loop. It returns 0 after "quit", a signal or an elapsed drain, and 1 if poll()
  // fails. Within a pass, signals come first, then the bus, new connections and existing clients;
  // closed clients are removed at the end.
  int run()
  {
    while (!stop_) {
      // Rebuilt on every pass because commands can change the descriptors. The first three slots
      // are fixed and are addressed by number below; client k sits at fds[k + 3], so a new fixed
      // entry means changing that offset as well.
      std::vector<struct pollfd> fds;
      fds.push_back({signal_fd_, POLLIN, 0});
      fds.push_back({master_fd_, POLLIN, 0});  // -1 after an unplug: ignored by poll
      fds.push_back({listen_fd_, POLLIN, 0});
      for (int fd : clients_) {
        fds.push_back({fd, POLLIN, 0});
      }
      // Without a drain in progress the timeout is -1, which waits forever, so a result of 0 can
      // only mean that a drain ran out. Each pass starts the full timeout again.
      const int ready = poll(fds.data(), fds.size(), draining_ ? settings_.drain_ms : -1);
      if (ready == 0) {
        break;  // quiet for the whole drain time after SIGINT
      }
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        std::cerr << "servo_bus_sim: poll: " << std::strerror(errno) << "\n";
        return 1;
      }
      if (fds[0].revents & POLLIN) {
        struct signalfd_siginfo info{};
        // Reading takes the signal off the descriptor. If it stayed there, the next poll would
        // report it again and the drain would end at once, as though a second signal had come.
        const bool got = read(signal_fd_, &info, sizeof(info)) == sizeof(info);
        if (got && settings_.drain_ms > 0 && !draining_) {
          // From here on the loop runs as before but with the drain timeout. Other events that
          // were ready in this pass are not lost, since poll reports them again next time.
          draining_ = true;
          continue;
        }
        break;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        serveBus();
      }
      if (fds[2].revents & POLLIN) {
        // The new client is appended to clients_ after fds was built, so the loop below does not
        // reach it and the positions of the older clients still match. It is polled from the next
        // pass on.
        const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          clients_.push_back(client);
          pending_.emplace_back();
        }
      }
      for (size_t i = 3; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          serveClient(i - 3);
        }
      }
      // serveClient() only marks a closed client with -1, because erasing it there would shift the
      // ones still to be served in this pass. Going from back to front keeps the indices still to
      // be visited valid, and both vectors lose the same entry so that they stay parallel.
      for (size_t i = clients_.size(); i-- > 0; ) {
        if (clients_[i] < 0) {
          clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
          pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    return 0;
  }

private:
  // A new pseudo-terminal, raw at 1 Mbps; its path may differ from the previous one's.
  bool openTerminal()
  {
    // O_NOCTTY keeps the terminal from becoming the simulator's own controlling terminal. On
    // failure the descriptors opened so far stay in the members; unplug() closes them, called from
    // plug() or from the destructor.
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0) {
      std::cerr << "servo_bus_sim: cannot create a pseudo-terminal: " << std::strerror(errno) << "\n";
      return false;
    }
    // ptsname returns a pointer to a static buffer, so the path is copied into the member right
    // away.
    pty_path_ = ptsname(master_fd_);
    // Holding the slave open keeps the master readable and the line settings alive while a
    // client closes and reopens the port.
    slave_fd_ = open(pty_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd_ < 0) {
      std::cerr << "servo_bus_sim: cannot open " << pty_path_ << ": " << std::strerror(errno) << "\n";
      return false;
    }
    struct termios tio;
    if (tcgetattr(slave_fd_, &tio) == 0) {
      // A new terminal starts in line mode with echo, which would hold bytes back until a newline,
      // send them back to the writer and translate some control characters. Raw mode passes binary
      // packets through unchanged.
      cfmakeraw(&tio);
      cfsetispeed(&tio, B1000000);
      cfsetospeed(&tio, B1000000);
      tcsetattr(slave_fd_, TCSANOW, &tio);
    }
    return true;
  }

  bool linkTerminal()
  {
    // Without --link this does nothing and succeeds. The old entry is removed first because
    // symlink() refuses a path that exists, for instance a link left by a killed run.
    if (!settings_.link.empty()) {
      unlink(settings_.link.c_str());
      if (symlink(pty_path_.c_str(), settings_.link.c_str()) != 0) {
        std::cerr << "servo_bus_sim: cannot link " << settings_.link << ": " <<
          std::strerror(errno) << "\n";
        return false;
      }
      // Set only after the link was made, so that unplug() removes nothing at that path unless
      // this object created the link there.
      linked_ = true;
    }
    return true;
  }

  // A plugged-in adapter: the terminal comes back (the --link path leads to it again) with
  // the servos as they were.
  std::string plug()
  {
    if (master_fd_ >= 0) {
      return "error: the terminal is plugged in";
    }
    // A packet cut off by the unplug must not be joined to the first bytes from the new terminal,
    // so parsing starts from a fresh state.
    parser_ = servo_bus_sim::InstructionParser();
    if (!openTerminal() || !linkTerminal()) {
      // Closes whatever was opened before the failure. master_fd_ is then -1 again, and a later
      // "plug" can try anew instead of being told that the terminal is plugged in.
      unplug();
      return "error: cannot create a terminal";
    }
    return "ok " + pty_path_;
  }

  bool listenControl()
  {
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (settings_.control.size() >= sizeof(addr.sun_path)) {
      std::cerr << "servo_bus_sim: control socket path too long\n";
      return false;
    }
    std::strcpy(addr.sun_path, settings_.control.c_str());
    // A socket file left by an earlier run would make bind() fail with "address in use", even with
    // no process listening on it.
    unlink(settings_.control.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 8) != 0)
    {
      std::cerr << "servo_bus_sim: cannot listen on " << settings_.control << ": " <<
        std::strerror(errno) << "\n";
      return false;
    }
    return true;
  }

  // Handles one read's worth of bytes, which may hold no complete instruction or several. For each
  // one the bus works out the replies, sendReply() puts them on the terminal in the order given,
  // and the log line follows.
  void serveBus()
  {
    uint8_t buf[512];
    const ssize_t n = read(master_fd_, buf, sizeof(buf));
    if (n <= 0) {
      return;
    }
    // Taken before any parsing, so that the simulator's own processing time counts towards the
    // reply delays instead of adding to them. All instructions from this read share the time.
    const double received_s = monotonicSeconds();
    // The client can change the rate at any moment without the simulator being told, so it is read
    // again for each batch, before the bus decides which servos hear it.
    bus_.setLineRate(lineRate());
    std::vector<Instruction> packets;
    parser_.feed(buf, static_cast<size_t>(n), packets);
    for (const Instruction & in : packets) {
      const std::vector<servo_bus_sim::Reply> replies = bus_.handle(in, received_s);
      // Carries the end of one reply to the start of the next, so that several answers to the same
      // instruction follow one another on the line.
      double ready_s = received_s;
      for (const servo_bus_sim::Reply & reply : replies) {
        sendReply(reply, in, received_s, ready_s);
      }
      // Logged after answering: a real servo does not wait for our bookkeeping, and a slow
      // file write must not push the reply past the client's deadline.
      if (log_.is_open() && in.instruction != servo_bus_sim::kInstStatus) {
        log_ << jsonLine(in, received_s) << std::endl;
      }
    }
  }

  // Sends one reply and advances `ready_s` to when the bus is free again.
  void sendReply(
    const servo_bus_sim::Reply & reply, const Instruction & in, double received_s,
    double & ready_s)
  {
    // There is nowhere to write once the terminal has been closed.
    if (master_fd_ < 0) {
      return;
    }
    // Only servos at the line's rate answer, so the answer comes at that rate.
    const double byte_s = 10.0 / bus_.lineRate();
    // Delays count from the end of the request; answers come sorted and apart.
    double start_s = std::max(ready_s, received_s + reply.delay_us * 1e-6);
    if (settings_.wire_time) {
      // The request only now finished arriving at the servo on a real wire.
      const size_t request_bytes = in.params.size() + 10;
      start_s = std::max(ready_s, start_s + static_cast<double>(request_bytes) * byte_s);
      size_t sent = 0;
      while (sent < reply.bytes.size() && master_fd_ >= 0) {
        // Bytes whose time on the wire has come; bounded while still a double, because
        // converting a negative or too large double to an unsigned type is undefined.
        const double elapsed_bytes = (monotonicSeconds() - start_s) / byte_s;
        // Rounds down to whole bytes: 3.7 byte times after the start, three bytes are due. Before
        // the start nothing is, and past the end the count stops at the reply's size.
        size_t due = 0;
        if (elapsed_bytes >= static_cast<double>(reply.bytes.size())) {
          due = reply.bytes.size();
        } else if (elapsed_bytes > 0.0) {
          due = static_cast<size_t>(elapsed_bytes);
        }
        if (due > sent) {
          // If the process was woken late, all overdue bytes go out in one write, which brings the
          // reply back onto its schedule instead of shifting the rest of it.
          writeAll(master_fd_, reply.bytes.data() + sent, due - sent);
          sent = due;
        } else {
          // Each sleep is a chance for the scheduler to wake us milliseconds late; the gaps
          // inside a reply are tens of microseconds, so those are spun through instead.
          const double next_s = start_s + static_cast<double>(sent + 1) * byte_s;
          // At 1 Mbps the next byte is 10 us away and the loop just spins. At 9600 baud a byte
          // takes about 1042 us, so it sleeps until 200 us before the byte is due and spins
          // through the remainder, hiding a slightly late wake-up.
          if (next_s - monotonicSeconds() > kSpinBelowSeconds) {
            sleepUntil(next_s - kSpinBelowSeconds);
          }
        }
      }
      // Computed from the schedule rather than measured, so a late write here does not push back
      // the replies after it.
      ready_s = start_s + static_cast<double>(reply.bytes.size()) * byte_s;
    } else {
      sleepUntil(start_s);
      writeAll(master_fd_, reply.bytes.data(), reply.bytes.size());
      ready_s = monotonicSeconds();
    }
  }

  // Reads what a client sent and answers each complete line in order. Text after the last newline
  // waits in pending_ for the next read, so a command may arrive in pieces and several may arrive
  // at once.
  void serveClient(size_t index)
  {
    char buf[512];
    const ssize_t n = read(clients_[index], buf, sizeof(buf));
    // End of file and errors are treated alike: the client is closed and marked for run() to
    // remove. A command without its final newline is dropped with it.
    if (n <= 0) {
      close(clients_[index]);
      clients_[index] = -1;
      return;
    }
    pending_[index].append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = pending_[index].find('\n')) != std::string::npos) {
      const std::string line = pending_[index].substr(0, eol);
      pending_[index].erase(0, eol + 1);
      const std::string answer = command(line) + "\n";
      writeAll(clients_[index], reinterpret_cast<const uint8_t *>(answer.data()), answer.size());
    }
  }

  // Runs one command line and returns the answer without its newline, which serveClient() adds.
  // Each verb is matched together with its number of words, so "ping 1" falls through to "unknown
  // command" at the end. Answers must begin with "ok" on success, because runControlClient()
  // derives its exit status from that.
  std::string command(const std::string & line)
  {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w; ) {
      words.push_back(w);
    }
    if (words.empty()) {
      return "error: empty command";
    }
    const std::string & verb = words[0];
    long id = 0;
    const double now = monotonicSeconds();
    if (verb == "ping" && words.size() == 1) {
      return "ok";
    }
    if (verb == "quit" && words.size() == 1) {
      // The loop checks the flag at the top of its next pass, so the "ok" is still written before
      // the simulator stops.
      stop_ = true;
      return "ok";
    }
    if (verb == "unplug" && words.size() == 1) {
      unplug();
      return "ok";
    }
    if (verb == "plug" && words.size() == 1) {
      return plug();
    }
    if (verb == "clear" && words.size() <= 2) {
      if (words.size() == 1) {
        bus_.clearFaults(std::nullopt);
        return "ok";
      }
      // The range check has to come first: it makes the cast to uint8_t exact. Without it, 257
      // would turn into 1 and address another servo.
      if (!parseNumber(words[1], 0, 252, id) || bus_.servo(static_cast<uint8_t>(id)) == nullptr) {
        return "error: no servo " + words[1];
      }
      bus_.clearFaults(static_cast<uint8_t>(id));
      return "ok";
    }
    if (verb == "fault" && words.size() == 3) {
      std::string why;
      const std::optional<Fault> fault = servo_bus_sim::parseFault(words[2], why);
      if (!fault) {
        return "error: " + why;
      }
      // The fault text has been parsed by now, so a bad FAULT is reported as such even when the ID
      // is wrong too, and no fault is set in either case.
      if (!parseNumber(words[1], 0, 252, id) || !bus_.setFault(static_cast<uint8_t>(id), *fault)) {
        return "error: no servo " + words[1];
      }
      return "ok";
    }
    if (verb == "servos" && words.size() == 1) {
      std::string list = "ok";
      for (const servo_bus_sim::SlotInfo & slot : bus_.slots()) {
        list += " #" + std::to_string(slot.handle) + ":id=" + std::to_string(slot.id) +
          ",baud=" + std::to_string(slot.baud) + (slot.connected ? ",connected" : ",unplugged");
      }
      return list;
    }
    if (verb == "add" && words.size() <= 2) {
      if (words.size() == 2 && !parseNumber(words[1], 0, 252, id)) {
        return "error: bad servo ID " + words[1];
      }
      return "ok #" + std::to_string(bus_.addServo(static_cast<uint8_t>(words.size() == 2 ? id : 1), now));
    }
    if ((verb == "connect" || verb == "disconnect") && words.size() == 2) {
      long handle = 0;
      // Takes only the "#N" form, because several servos may share an ID while the number names a
      // single one. The size test keeps a bare "#" from being taken further.
      if (words[1].size() < 2 || words[1][0] != '#' ||
        !parseNumber(words[1].substr(1), 1, 100000, handle) ||
        !bus_.setConnected(static_cast<size_t>(handle), verb == "connect", now))
      {
        return "error: no servo " + words[1];
      }
      return "ok";
    }
    if ((verb == "set" && words.size() == 4) || (verb == "get" && words.size() == 3)) {
      long addr = 0;
      servo_bus_sim::Servo * servo = nullptr;
      long handle = 0;
      // A leading '#' selects by servo number, anything else by ID. If the text does not parse or
      // no such servo exists, the pointer stays null and the check below covers both.
      if (words[1].size() >= 2 && words[1][0] == '#') {
        if (parseNumber(words[1].substr(1), 1, 100000, handle)) {
          servo = bus_.servoByHandle(static_cast<size_t>(handle));
        }
      } else if (parseNumber(words[1], 0, 252, id)) {
        servo = bus_.servo(static_cast<uint8_t>(id));
      }
      if (servo == nullptr) {
        return "error: no servo " + words[1];
      }
      if (!parseNumber(words[2], 0, 255, addr) ||
        servo_bus_sim::findItem(static_cast<uint16_t>(addr)) == nullptr)
      {
        return "error: no item at address " + words[2];
      }
      if (verb == "get") {
        // The result of peek() is dereferenced without a test, which is why an address with no
        // item has to be turned away above.
        return "ok " + std::to_string(*servo->peek(static_cast<uint16_t>(addr), now));
      }
      long value = 0;
      if (!parseNumber(words[3], 0, 65535, value)) {
        return "error: bad value " + words[3];
      }
      servo->poke(static_cast<uint16_t>(addr), static_cast<int>(value), now);
      return "ok";
    }
    return "error: unknown command '" + line + "'";
  }

  // Closes the terminal and removes the link. Each part is guarded and then reset, so calling it
  // twice does nothing the second time; the "unplug" command, a failed plug() and the destructor
  // all depend on that.
  void unplug()
  {
    if (master_fd_ >= 0) {
      close(master_fd_);
      master_fd_ = -1;
    }
    if (slave_fd_ >= 0) {
      close(slave_fd_);
      slave_fd_ = -1;
    }
    if (linked_) {
      unlink(settings_.link.c_str());
      linked_ = false;
    }
  }

  // The rate the client set on its side of the terminal: a pty keeps the settings of
  // either end, and both ends share one set. 0 when it cannot be read.
  int lineRate() const
  {
    return slave_fd_ < 0 ? 0 : servo_bus_sim::terminalRate(slave_fd_);
  }

  Settings settings_;
  Bus & bus_;
  servo_bus_sim::InstructionParser parser_;
  std::string pty_path_;
  std::ofstream log_;
  // For all four descriptors -1 means not open. poll() ignores negative entries, so run() can list
  // them without checking.
  int master_fd_ = -1;
  int slave_fd_ = -1;
  int listen_fd_ = -1;
  int signal_fd_ = -1;
  bool linked_ = false;
  bool stop_ = false;
  bool draining_ = false;
  // One entry per control connection, in step with pending_, which holds that client's input not
  // yet ended by a newline. Anything added to or erased from one must be done to the other at the
  // same index.
  std::vector<int> clients_;
  std::vector<std::string> pending_;
};

// A parsed --set, kept until the Bus exists. Parsing has limited the ID to 0..252, the address to
// 0..255 and the value to 0..65535, so the later casts to narrower types lose nothing.
struct Preset
{
  long id;
  long address;
  long value;
};

}  // namespace

// Parses all options first, then builds the bus, applies the start values, and hands over to the
// Simulator. Exit status 2 stands for a bad command line, 1 for a failed start or poll.
int main(int argc, char ** argv)
{
  // Client mode is recognised only as the first argument and bypasses getopt, so words of the
  // command that look like options are passed on untouched.
  if (argc >= 2 && std::strcmp(argv[1], "--ctl") == 0) {
    return runControlClient(argc - 2, argv + 2);
  }

  Simulator::Settings settings;
  Bus::Options options;
  std::vector<std::pair<long, Fault>> faults;
  std::vector<Preset> presets;
  // -1 means the option was not given, in which case the bus keeps its own defaults.
  long return_delay = -1;
  bool ids_given = false;
  bool unplugged = false;

  // Starts at 1 and stays small, so that no value meets the -1 that ends getopt_long or the '?'
  // (63) it returns for an unknown option or a missing argument.
  enum : int { kLink = 1, kReady, kControl, kLog, kIds, kPosition, kReturnDelay, kSet, kFault,
    kWire, kCrcReply, kGoalError, kSeed, kHelp, kFresh, kUnplugged, kDrain };
  const struct option long_options[] = {
    {"link", required_argument, nullptr, kLink},
    {"ready-file", required_argument, nullptr, kReady},
    {"control", required_argument, nullptr, kControl},
    {"log", required_argument, nullptr, kLog},
    {"ids", required_argument, nullptr, kIds},
    {"position", required_argument, nullptr, kPosition},
    {"return-delay", required_argument, nullptr, kReturnDelay},
    {"set", required_argument, nullptr, kSet},
    {"fault", required_argument, nullptr, kFault},
    {"wire-time", no_argument, nullptr, kWire},
    {"answer-crc-errors", no_argument, nullptr, kCrcReply},
    {"goal-range-error", required_argument, nullptr, kGoalError},
    {"seed", required_argument, nullptr, kSeed},
    {"help", no_argument, nullptr, kHelp},
    {"fresh", required_argument, nullptr, kFresh},
    {"unplugged", no_argument, nullptr, kUnplugged},
    {"drain", required_argument, nullptr, kDrain},
    {nullptr, 0, nullptr, 0},
  };
  auto fail = [](const std::string & why) {
      std::cerr << "servo_bus_sim: " << why << "\n(see --help)\n";
      return 2;
    };
  int opt;
  while ((opt = getopt_long(argc, argv, "", long_options, nullptr)) != -1) {
    const std::string arg = optarg != nullptr ? optarg : "";
    long v = 0;
    switch (opt) {
      case kLink: settings.link = arg; break;
      case kReady: settings.ready_file = arg; break;
      case kControl: settings.control = arg; break;
      case kLog: settings.log = arg; break;
      case kWire: settings.wire_time = true; break;
      case kCrcReply: options.answer_crc_errors = true; break;
      case kFresh:
        if (ids_given || !parseNumber(arg, 0, 253, v)) {
          return fail(ids_given ? "give either --ids or --fresh" : "bad servo count '" + arg + "'");
        }
        // --ids and --fresh share this flag, so giving both, or either one twice, is refused. A
        // count of 3 gives the ID list 1,1,1, and 0 leaves it empty.
        ids_given = true;
        options.ids.assign(static_cast<size_t>(v), 1);
        break;
      case kUnplugged: unplugged = true; break;
      case kDrain:
        if (!parseNumber(arg, 1, 60000, v)) {
          return fail("bad drain time '" + arg + "'");
        }
        settings.drain_ms = static_cast<int>(v);
        break;
      case kIds: {
          if (ids_given) {
            return fail("give either --ids or --fresh");
          }
          ids_given = true;
          options.ids.clear();
          std::istringstream list(arg);
          for (std::string item; std::getline(list, item, ','); ) {
            // An empty item, as in "1,,2", fails here because parseNumber() refuses empty text.
            if (!parseNumber(item, 0, 252, v)) {
              return fail("bad servo ID '" + item + "'");
            }
            options.ids.push_back(static_cast<uint8_t>(v));
          }
          break;
        }
      case kPosition:
        if (!parseNumber(arg, 0, 1023, v)) {
          return fail("bad position '" + arg + "'");
        }
        options.initial_position = static_cast<uint16_t>(v);
        break;
      case kReturnDelay:
        if (!parseNumber(arg, 0, 254, return_delay)) {
          return fail("bad return delay '" + arg + "'");
        }
        break;
      case kGoalError:
        if (!parseNumber(arg, 1, 0x7F, v)) {
          return fail("bad error number '" + arg + "'");
        }
        options.goal_range_error = static_cast<uint8_t>(v);
        break;
      case kSeed:
        if (!parseNumber(arg, 0, 0x7FFFFFFF, v)) {
          return fail("bad seed '" + arg + "'");
        }
        options.seed = static_cast<unsigned>(v);
        break;
      case kSet: {
          Preset p{};
          const size_t colon = arg.find(':');
          const size_t eq = arg.find('=');
          // Tests that both separators exist, in the right order, before any substr uses their
          // positions. In "1:37=512" the colon is at 1 and the equals sign at 4, so the address is
          // the 4 - 1 - 1 = 2 characters from position 2, "37".
          if (colon == std::string::npos || eq == std::string::npos || eq < colon ||
            !parseNumber(arg.substr(0, colon), 0, 252, p.id) ||
            !parseNumber(arg.substr(colon + 1, eq - colon - 1), 0, 255, p.address) ||
            !parseNumber(arg.substr(eq + 1), 0, 65535, p.value))
          {
            return fail("bad --set '" + arg + "', expected ID:ADDR=VALUE");
          }
          presets.push_back(p);
          break;
        }
      case kFault: {
          const size_t colon = arg.find(':');
          // This reason stands if the colon is missing or the ID is bad; otherwise parseFault() is
          // given the string for its own reason. Only the first colon splits, so "2:error=0x80"
          // gives servo 2 and the text "error=0x80".
          std::string why = "expected ID:FAULT";
          std::optional<Fault> fault;
          if (colon != std::string::npos && parseNumber(arg.substr(0, colon), 0, 252, v)) {
            fault = servo_bus_sim::parseFault(arg.substr(colon + 1), why);
          }
          if (!fault) {
            return fail("bad --fault '" + arg + "': " + why);
          }
          faults.emplace_back(v, *fault);
          break;
        }
      case kHelp:
        std::cout << kUsage;
        return 0;
      default:
        return fail("unknown option");
    }
  }
  if (optind != argc) {
    return fail(std::string("unexpected argument '") + argv[optind] + "'");
  }

  Bus bus(options);
  const double now = monotonicSeconds();
  for (const servo_bus_sim::SlotInfo & slot : bus.slots()) {
    // Applied before the presets, so a --set for the same item on one servo overrides the value
    // meant for all of them.
    if (return_delay >= 0) {
      bus.servoByHandle(slot.handle)->poke(servo_bus_sim::address::kReturnDelayTime,
        static_cast<int>(return_delay), now);
    }
  }
  for (const Preset & p : presets) {
    // Every servo of that ID gets it, so servos sharing an ID stay alike.
    std::vector<servo_bus_sim::Servo *> targets;
    for (const servo_bus_sim::SlotInfo & slot : bus.slots()) {
      if (slot.id == p.id) {
        targets.push_back(bus.servoByHandle(slot.handle));
      }
    }
    // An ID that no servo has leaves the list empty, and that counts as an error rather than as a
    // preset with nothing to do.
    bool ok = !targets.empty();
    for (servo_bus_sim::Servo * servo : targets) {
      ok = ok && servo->poke(static_cast<uint16_t>(p.address), static_cast<int>(p.value), now);
    }
    if (!ok) {
      return fail("--set: no servo " + std::to_string(p.id) + " or no item at " +
               std::to_string(p.address));
    }
  }
  for (const auto & f : faults) {
    if (!bus.setFault(static_cast<uint8_t>(f.first), f.second)) {
      return fail("--fault: no servo " + std::to_string(f.first));
    }
  }
  if (unplugged) {
    for (const servo_bus_sim::SlotInfo & slot : bus.slots()) {
      bus.setConnected(slot.handle, false, now);
    }
  }

  // Declared after the bus it refers to, and therefore destroyed before it.
  Simulator simulator(settings, bus);
  if (!simulator.start()) {
    return 1;
  }
  // Wire-time pacing sleeps in steps of 10 us; the default 50 us timer slack would
  // stretch every one of them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  return simulator.run();
}
