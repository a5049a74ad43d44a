// servo_bus_ns: runs a command with /dev/ttyUSB0 leading to the simulator's terminal, in a
// private mount namespace, without touching the host's /dev.
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace
{

const char kUsage[] =
  "usage: servo_bus_ns (--pty PATH | --ready-file FILE [--wait SECONDS] | --no-device)\n"
  "                    [--device NAME] [--shm DIR] -- COMMAND [ARG...]\n"
  "\n"
  "Runs COMMAND in a private mount namespace whose /dev is a fresh tmpfs holding the host's\n"
  "null, zero, full, random, urandom, tty, ptmx, pts, shm and mqueue, the standard fd links,\n"
  "and /dev/NAME (default ttyUSB0) bound to the given terminal. Nothing is created in or\n"
  "changed on the host's /dev. As root it only unshares the mount namespace; otherwise it\n"
  "enters a user namespace first (where the kernel allows it).\n"
  "\n"
  "  --pty PATH         the terminal to expose (symlinks are followed)\n"
  "  --ready-file FILE  read the terminal's path from FILE (as written by servo_bus_sim)\n"
  "  --wait SECONDS     wait up to SECONDS for FILE to appear, for a simulator started at\n"
  "                     the same time (default 0: FILE must be there)\n"
  "  --link PATH        make /dev/NAME a symbolic link to the absolute PATH (servo_bus_sim's\n"
  "                     --link), so that the device goes away and comes back with it\n"
  "  --no-device        expose no /dev/NAME at all, as if no adapter were plugged in\n"
  "  --device NAME      the name under /dev (default ttyUSB0)\n"
  "  --shm DIR          bind the directory DIR as /dev/shm in place of the host's, so that\n"
  "                     the shared-memory files COMMAND leaves behind can be told apart\n"
  "\n"
  "Exits with COMMAND's exit status, or 125 when the namespace cannot be set up.\n";

int fail(const std::string & what)
{
  std::cerr << "servo_bus_ns: " << what;
  if (errno != 0) {
    std::cerr << ": " << std::strerror(errno);
  }
  std::cerr << "\n";
  return 125;
}

bool writeFile(const char * path, const std::string & text)
{
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool enterNamespaces()
{
  if (geteuid() == 0) {
    return unshare(CLONE_NEWNS) == 0;
  }
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return false;
  }
  // Map ourselves to root inside, so that mounting is allowed.
  writeFile("/proc/self/setgroups", "deny");
  return writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
         writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

// Binds the host's /dev entry `name` (reached through `host_dev`) onto the same name in the
// new /dev. Missing entries are skipped.
bool bindFromHost(int host_dev, const std::string & name, const std::string & target)
{
  struct stat st;
  if (fstatat(host_dev, name.c_str(), &st, 0) != 0) {
    return true;
  }
  const std::string source = "/proc/self/fd/" + std::to_string(host_dev) + "/" + name;
  if (S_ISDIR(st.st_mode)) {
    if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
  } else {
    const int fd = open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
      return false;
    }
    close(fd);
  }
  return mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

}  // namespace

int main(int argc, char ** argv)
{
  std::string pty;
  std::string ready_file;
  std::string device = "ttyUSB0";
  std::string shm_dir;
  std::string link;
  bool no_device = false;
  long wait_seconds = 0;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    } else if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--no-device") {
      no_device = true;
    } else if ((arg == "--pty" || arg == "--ready-file" || arg == "--device") && i + 1 < argc) {
      (arg == "--pty" ? pty : arg == "--device" ? device : ready_file) = argv[++i];
    } else if (arg == "--wait" && i + 1 < argc) {
      char * end = nullptr;
      const std::string text = argv[++i];
      wait_seconds = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || wait_seconds < 0 || wait_seconds > 3600) {
        std::cerr << "servo_bus_ns: bad --wait '" << text << "', expected seconds from 0 to 3600\n";
        return 125;
      }
    } else if (arg == "--link" && i + 1 < argc) {
      link = argv[++i];
      if (link.empty() || link[0] != '/') {
        std::cerr << "servo_bus_ns: --link needs an absolute path\n";
        return 125;
      }
    } else if (arg == "--shm" && i + 1 < argc) {
      shm_dir = argv[++i];
    } else {
      std::cerr << "servo_bus_ns: unexpected argument '" << arg << "'\n" << kUsage;
      return 125;
    }
  }
  if (i >= argc) {
    std::cerr << "servo_bus_ns: no command given\n" << kUsage;
    return 125;
  }
  if (device.empty() || device.find('/') != std::string::npos || device == "." || device == "..") {
    std::cerr << "servo_bus_ns: --device must be a plain name\n";
    return 125;
  }
  if (!ready_file.empty()) {
    // The simulator writes the file in one rename, so once it exists it is complete.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    while (access(ready_file.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(ready_file);
    if (!std::getline(in, pty) || pty.empty()) {
      errno = 0;
      return fail("no terminal path in " + ready_file);
    }
  }
  if (static_cast<int>(no_device) + static_cast<int>(!pty.empty()) +
    static_cast<int>(!link.empty()) != 1)
  {
    std::cerr << "servo_bus_ns: give exactly one of --pty, --ready-file, --link, --no-device\n";
    return 125;
  }
  std::string pty_in_dev;
  if (!pty.empty()) {
    char resolved[PATH_MAX];
    if (realpath(pty.c_str(), resolved) == nullptr) {
      return fail("cannot resolve " + pty);
    }
    struct stat st;
    if (stat(resolved, &st) != 0 || !S_ISCHR(st.st_mode)) {
      errno = 0;
      return fail(std::string(resolved) + " is not a terminal device");
    }
    pty = resolved;
  }
  if (!shm_dir.empty()) {
    struct stat st;
    if (stat(shm_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      errno = 0;
      return fail("--shm " + shm_dir + " is not a directory");
    }
  }

  errno = 0;
  if (!enterNamespaces()) {
    return fail("cannot create a private mount namespace");
  }
  // Nothing done from here on may propagate back to the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail("cannot make mounts private");
  }
  const int host_dev = open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (host_dev < 0) {
    return fail("cannot open /dev");
  }
  // Opened before /dev is covered, as a path below /dev would be hidden then.
  int shm_fd = -1;
  if (!shm_dir.empty()) {
    shm_fd = open(shm_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (shm_fd < 0) {
      return fail("cannot open " + shm_dir);
    }
  }
  // The terminal is opened by path through the host's /dev before it is covered.
  int pty_fd = -1;
  if (!pty.empty()) {
    pty_fd = open(pty.c_str(), O_PATH | O_CLOEXEC);
    if (pty_fd < 0) {
      return fail("cannot open " + pty);
    }
  }
  if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755,size=64k") != 0) {
    return fail("cannot mount a tmpfs on /dev");
  }
  for (const char * name : {"null", "zero", "full", "random", "urandom", "tty", "ptmx", "pts",
      "shm", "mqueue"})
  {
    if (shm_fd >= 0 && std::strcmp(name, "shm") == 0) {
      continue;
    }
    if (!bindFromHost(host_dev, name, std::string("/dev/") + name)) {
      return fail(std::string("cannot bind /dev/") + name);
    }
  }
  if (shm_fd >= 0) {
    const std::string source = "/proc/self/fd/" + std::to_string(shm_fd);
    if (mkdir("/dev/shm", 01777) != 0 ||
      mount(source.c_str(), "/dev/shm", nullptr, MS_BIND, nullptr) != 0)
    {
      return fail("cannot bind " + shm_dir + " to /dev/shm");
    }
    close(shm_fd);
  }
  for (const auto & link : {std::pair<const char *, const char *>{"/proc/self/fd", "/dev/fd"},
      {"/proc/self/fd/0", "/dev/stdin"}, {"/proc/self/fd/1", "/dev/stdout"},
      {"/proc/self/fd/2", "/dev/stderr"}})
  {
    if (symlink(link.first, link.second) != 0) {
      return fail(std::string("cannot link ") + link.second);
    }
  }
  if (!link.empty() && symlink(link.c_str(), ("/dev/" + device).c_str()) != 0) {
    return fail("cannot link /dev/" + device + " to " + link);
  }
  if (!pty.empty()) {
    const std::string target = "/dev/" + device;
    const int fd = open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
      return fail("cannot create " + target);
    }
    close(fd);
    const std::string source = "/proc/self/fd/" + std::to_string(pty_fd);
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return fail("cannot bind " + pty + " to " + target);
    }
    close(pty_fd);
  }
  close(host_dev);

  execvp(argv[i], argv + i);
  return fail(std::string("cannot run ") + argv[i]);
}
