// Opening a serial device for one process only, and saying why that failed.
#ifndef DYNAMIXEL_SDK__PORT_CLAIM_H_
#define DYNAMIXEL_SDK__PORT_CLAIM_H_

#include <sys/types.h>

#include <string>

namespace dynamixel
{
namespace port_claim
{

struct Failure
{
  // errno of the failed step; EWOULDBLOCK when another opener holds the device's lock.
  int error = 0;
  // Set when the serial settings were refused rather than the device itself.
  bool not_serial = false;
  // The process that holds the device, when known (0 otherwise), and its command name.
  pid_t holder = 0;
  std::string holder_name;
};

// Opens `path` read-write and non-blocking, and claims it: an advisory lock that every other
// opener through this library sees (flock, so it ends with the descriptor), plus the
// kernel's exclusive mode on a real serial line (not on a pseudo-terminal, whose other end a
// simulator may reopen). Returns the descriptor, or -1 with `failure` filled in; a device
// held by someone else is closed again untouched, with no byte written and no setting
// changed.
int openClaimed(const std::string & path, Failure & failure);

// Gives the device up again; safe on -1.
void release(int fd);

// The process holding a lock on the file open at `fd`, from /proc/locks; 0 when none is
// found.
pid_t lockHolder(int fd);

// One line for standard error: the path, the reason, and what to do about it.
std::string describe(const std::string & path, const Failure & failure);

}  // namespace port_claim
}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK__PORT_CLAIM_H_
