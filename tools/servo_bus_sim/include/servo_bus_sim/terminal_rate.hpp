// The baud rate a terminal is set to, as a number of bits per second.
#ifndef SERVO_BUS_SIM__TERMINAL_RATE_HPP_
#define SERVO_BUS_SIM__TERMINAL_RATE_HPP_

namespace servo_bus_sim
{

// The output rate of the terminal open on `fd`, whether it was set by a standard rate code
// or as an arbitrary rate; 0 when it cannot be read. On a pseudo-terminal both ends share
// one set of line settings, so the simulator sees here what its client chose.
int terminalRate(int fd);

}  // namespace servo_bus_sim

#endif  // SERVO_BUS_SIM__TERMINAL_RATE_HPP_
