// What this SDK's own Linux port handler tells and does beyond the port handler interface:
// the deadline it assumes for a transfer, and waiting for input without spinning. Programs
// that use this header build against this SDK only.
#ifndef DYNAMIXEL_SDK_STAND_IN__PORT_TIMING_H_
#define DYNAMIXEL_SDK_STAND_IN__PORT_TIMING_H_

#include "dynamixel_sdk/port_handler.h"

namespace dynamixel
{
namespace stand_in
{

// A servo answers at most this long after a request (XL-320 Return Delay Time 254 x 2 us).
constexpr double kMaxReturnDelayMs = 0.508;
// Allowance for the scheduler waking the caller once the answer is there.
constexpr double kSchedulingMarginMs = 0.5;

class PortAccess
{
public:
  // Time the adapter may hold received bytes before passing them on, as assumed for the
  // deadlines: 1 ms once the low-latency mode is on (or where no such buffering exists),
  // otherwise the adapter's configured latency timer; 3 ms on a pseudo-terminal. The
  // environment variable DYNAMIXEL_LATENCY_MS (milliseconds), read when the port is opened
  // or its rate set, overrides the estimate, and the deadlines then follow it alone, with
  // nothing learnt from the replies: e.g. for a bus simulator that competes with other
  // processes for the processor. Negative for a port that is not this SDK's Linux handler.
  static double latencyMs(PortHandler * port);
  // Length of the deadline started last, in milliseconds; negative as above. Beyond the
  // estimate above, the deadline of an exchange follows how long healthy replies on the
  // port have really taken (see reply_deadline.h).
  static double packetTimeoutMs(PortHandler * port);
  // Tells the port that the reply of the exchange whose deadline runs now is complete, so
  // that the port learns how long its replies take; nothing on other ports.
  static void noteReply(PortHandler * port);
  // Tells the port that a reply to an earlier exchange came in after its deadline.
  static void noteLateReply(PortHandler * port);
  // Blocks until input may be available or the deadline has passed, whichever comes first;
  // on other ports it only yields the processor.
  static void waitForInput(PortHandler * port);
};

}  // namespace stand_in
}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK_STAND_IN__PORT_TIMING_H_
