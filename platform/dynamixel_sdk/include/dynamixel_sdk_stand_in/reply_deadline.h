// The deadline of one exchange on a port of this SDK, learnt from how long healthy replies really take.
#ifndef DYNAMIXEL_SDK_STAND_IN__REPLY_DEADLINE_H_
#define DYNAMIXEL_SDK_STAND_IN__REPLY_DEADLINE_H_

#include <cstddef>
#include <vector>

namespace dynamixel
{
namespace stand_in
{

// A reply's time beyond the wire time of its exchange (adapter, kernel, the servo's return
// delay, the scheduler) is what varies from port to port and with the load of the machine;
// the wire time is known. The deadline is the wire time plus a high percentile of that
// excess over recent healthy replies, plus a margin, and lies between two bounds: never
// below the port's own estimate (the formula), never above what the maker's SDK allows
// (2 x 16 ms + 2 ms beyond the wire time). Until replies have been seen, it is the formula.
// A reply that still misses the deadline and comes in late raises it for a while.
class ReplyDeadline
{
public:
  // Replies remembered; at 400 transfers a second, the last twenty seconds.
  static constexpr size_t kWindow = 8192;
  // Of the excesses remembered, the one this share of them does not exceed. Under load the
  // slowest replies are rare and far out (on a simulated bus with every core busy: median
  // 0.8 ms, 99.9th percentile 12 ms, slowest 24 ms): learnt from the slowest alone, one
  // hiccup would stretch every silent servo's cost for the whole window. The few replies
  // beyond this share that then come late teach the late-reply allowance instead.
  static constexpr double kPercentile = 0.999;
  static constexpr double kMarginFactor = 1.25;
  static constexpr double kMarginMs = 1.0;
  // How many replies the allowance learnt from a late one lasts: a load that made one reply
  // late tends to come back.
  static constexpr size_t kLateFloorReplies = 4 * kWindow;
  static constexpr double kCeilingBeyondWireMs = 2 * 16.0 + 2.0;

  // Deadline of an exchange whose bytes take `wire_ms` on the wire and for which the port
  // estimates `formula_ms`.
  double deadlineMs(double wire_ms, double formula_ms) const;

  // A healthy reply was complete `elapsed_ms` after its request went out.
  void observeReply(double elapsed_ms, double wire_ms);
  // A reply arrived after its deadline had passed, `excess_ms` beyond the wire time: the
  // next kLateFloorReplies replies get at least twice as long.
  void observeLateReply(double excess_ms);

  // The learnt allowance beyond the wire time, margin included; 0 before any reply.
  double learnedExcessMs() const {return learned_excess_ms_;}

private:
  void remember(double excess_ms);
  void relearn();

  std::vector<double> excesses_;
  size_t next_ = 0;
  size_t since_relearn_ = 0;
  double percentile_ms_ = 0.0;
  double late_floor_ms_ = 0.0;
  size_t late_floor_left_ = 0;
  double learned_excess_ms_ = 0.0;
};

}  // namespace stand_in
}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK_STAND_IN__REPLY_DEADLINE_H_
