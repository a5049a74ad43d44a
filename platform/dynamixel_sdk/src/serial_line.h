// Kernel-level serial line set-up, kept apart because the arbitrary-rate termios interface
// cannot share a translation unit with <termios.h>.
#ifndef DYNAMIXEL_SDK__SERIAL_LINE_H_
#define DYNAMIXEL_SDK__SERIAL_LINE_H_

namespace dynamixel
{
namespace serial_line
{

// Raw 8N1, receiver on, no modem control, no flow control, no translation, reads return at
// once (VMIN 0, VTIME 0); the rate through its B constant when the kernel has one, else as
// an arbitrary rate. Discards pending input. False when the driver refuses.
bool configureRaw(int fd, int baudrate);

// Discards received bytes not read yet.
void flushInput(int fd);

enum class LowLatency { kOn, kNotApplicable, kRefused };
// Asks the driver to pass received bytes on at once (ASYNC_LOW_LATENCY). kNotApplicable for
// devices without serial settings (pseudo-terminals), kRefused when they exist but cannot
// be changed (e.g. missing permission).
LowLatency requestLowLatency(int fd);

}  // namespace serial_line
}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK__SERIAL_LINE_H_
