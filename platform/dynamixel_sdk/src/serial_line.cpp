#include "serial_line.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace dynamixel
{
namespace serial_line
{
namespace
{

struct RateCode
{
  int rate;
  unsigned code;
};

constexpr RateCode kKernelRates[] = {
  {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
  {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
  {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
  {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
  {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
  {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

bool configureRaw(int fd, int baudrate)
{
  if (baudrate <= 0) {
    return false;
  }
  struct termios2 tio {};
  unsigned speed = BOTHER;
  for (const RateCode & known : kKernelRates) {
    if (known.rate == baudrate) {
      speed = known.code;
      break;
    }
  }
  tio.c_cflag = speed | CS8 | CLOCAL | CREAD;
  tio.c_iflag = IGNPAR;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  tio.c_ispeed = static_cast<speed_t>(baudrate);
  tio.c_ospeed = static_cast<speed_t>(baudrate);
  if (ioctl(fd, TCFLSH, TCIFLUSH) != 0 && errno != ENOTTY) {
    return false;
  }
  if (ioctl(fd, TCSETS2, &tio) != 0) {
    return false;
  }
  // Drivers may round an arbitrary rate; refuse one that lands more than 2 % off.
  struct termios2 actual {};
  if (ioctl(fd, TCGETS2, &actual) != 0) {
    return false;
  }
  if ((actual.c_cflag & CBAUD) == BOTHER) {
    const double ratio = static_cast<double>(actual.c_ospeed) / baudrate;
    return ratio > 0.98 && ratio < 1.02;
  }
  return (actual.c_cflag & CBAUD) == speed;
}

void flushInput(int fd)
{
  ioctl(fd, TCFLSH, TCIFLUSH);
}

LowLatency requestLowLatency(int fd)
{
  struct serial_struct serial {};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) {
    return (errno == ENOTTY || errno == EINVAL) ? LowLatency::kNotApplicable : LowLatency::kRefused;
  }
  if (serial.flags & ASYNC_LOW_LATENCY) {
    return LowLatency::kOn;
  }
  serial.flags |= ASYNC_LOW_LATENCY;
  if (ioctl(fd, TIOCSSERIAL, &serial) != 0) {
    return (errno == ENOTTY || errno == EINVAL) ? LowLatency::kNotApplicable : LowLatency::kRefused;
  }
  return LowLatency::kOn;
}

}  // namespace serial_line
}  // namespace dynamixel
