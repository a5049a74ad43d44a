#include "port_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dynamixel
{
namespace port_claim
{
namespace
{

// Unix98 pseudo-terminal slaves.
bool isPseudoTerminal(const struct stat & info)
{
  const unsigned int device_major = major(info.st_rdev);
  return S_ISCHR(info.st_mode) && device_major >= 136 && device_major <= 143;
}

std::string commandName(pid_t pid)
{
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

pid_t lockHolder(int fd)
{
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    return 0;
  }
  char wanted[64];
  std::snprintf(
    wanted, sizeof(wanted), "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
    static_cast<unsigned long long>(info.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line); ) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:19:7 0 EOF"; a waiting lock is marked "->".
    std::istringstream fields(line);
    std::string ordinal, kind, mode, access, pid, file;
    fields >> ordinal >> kind;
    if (kind == "->") {
      continue;
    }
    fields >> mode >> access >> pid >> file;
    if (kind == "FLOCK" && file == wanted) {
      return static_cast<pid_t>(std::atol(pid.c_str()));
    }
  }
  return 0;
}

int openClaimed(const std::string & path, Failure & failure)
{
  failure = Failure{};
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure.error = errno;
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    failure.error = errno == EINTR ? EWOULDBLOCK : errno;
    failure.holder = lockHolder(fd);
    if (failure.holder > 0) {
      failure.holder_name = commandName(failure.holder);
    }
    close(fd);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && !isPseudoTerminal(info) &&
    ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL)
  {
    failure.error = errno;
    close(fd);
    return -1;
  }
  return fd;
}

void release(int fd)
{
  if (fd < 0) {
    return;
  }
  // The exclusive mode belongs to the line, not to the descriptor: hand the line back
  // without it, so that the next opener is not refused.
  ioctl(fd, TIOCNXCL);
  close(fd);
}

std::string describe(const std::string & path, const Failure & failure)
{
  std::string line = "[PortHandlerLinux::openPort] " + path + ": ";
  if (failure.not_serial) {
    return line + "the serial settings were refused (not a serial device?)";
  }
  switch (failure.error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return line + "no such device; check the USB adapter and its cable, then run "
             "'servo_setup scan'";
    case EACCES:
    case EPERM:
      return line + "permission denied; add the user to the dialout group "
             "(sudo usermod -aG dialout $USER) and log in again";
    case EWOULDBLOCK:
    case EBUSY:
      if (failure.holder > 0) {
        line += "busy, held by process " + std::to_string(failure.holder);
        if (!failure.holder_name.empty()) {
          line += " (" + failure.holder_name + ")";
        }
        return line + "; stop it first";
      }
      return line + "busy, held by another process; stop it first";
    default:
      return line + std::strerror(failure.error);
  }
}

}  // namespace port_claim
}  // namespace dynamixel
