#include "servo_bus_sim/terminal_rate.hpp"

// The kernel's termios2 carries the rate as a number; it cannot be mixed with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace servo_bus_sim
{

int terminalRate(int fd)
{
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) {
    return 0;
  }
  return static_cast<int>(tio.c_ospeed);
}

}  // namespace servo_bus_sim
