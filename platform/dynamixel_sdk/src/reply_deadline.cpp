#include "dynamixel_sdk_stand_in/reply_deadline.h"

#include <algorithm>
#include <cmath>

namespace dynamixel
{
namespace stand_in
{
namespace
{

// Relearning sorts the window; between new highs, doing it now and then is enough.
constexpr size_t kRelearnEvery = 128;

}  // namespace

double ReplyDeadline::deadlineMs(double wire_ms, double formula_ms) const
{
  const double ceiling = std::max(formula_ms, wire_ms + kCeilingBeyondWireMs);
  if (learned_excess_ms_ <= 0.0) {
    return formula_ms;
  }
  return std::min(std::max(formula_ms, wire_ms + learned_excess_ms_), ceiling);
}

void ReplyDeadline::observeReply(double elapsed_ms, double wire_ms)
{
  if (!std::isfinite(elapsed_ms) || !std::isfinite(wire_ms)) {
    return;
  }
  remember(std::max(0.0, elapsed_ms - wire_ms));
}

void ReplyDeadline::observeLateReply(double excess_ms)
{
  if (!std::isfinite(excess_ms)) {
    return;
  }
  late_floor_ms_ = std::max(late_floor_ms_,
      std::min(2.0 * std::max(excess_ms, kMarginMs), kCeilingBeyondWireMs));
  late_floor_left_ = kLateFloorReplies;
  relearn();
}

void ReplyDeadline::remember(double excess_ms)
{
  if (excesses_.size() < kWindow) {
    excesses_.push_back(excess_ms);
  } else {
    excesses_[next_] = excess_ms;
    next_ = (next_ + 1) % kWindow;
  }
  bool floor_expired = false;
  if (late_floor_left_ > 0 && --late_floor_left_ == 0) {
    late_floor_ms_ = 0.0;
    floor_expired = true;
  }
  // A new high is learnt at once; anything else only shifts the percentile a little.
  if (excess_ms > percentile_ms_ || floor_expired || ++since_relearn_ >= kRelearnEvery) {
    relearn();
  }
}

void ReplyDeadline::relearn()
{
  since_relearn_ = 0;
  if (excesses_.empty()) {
    learned_excess_ms_ = late_floor_ms_;
    return;
  }
  std::vector<double> sorted(excesses_);
  const size_t rank = std::min(
    sorted.size() - 1,
    static_cast<size_t>(std::floor(kPercentile * static_cast<double>(sorted.size()))));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank), sorted.end());
  percentile_ms_ = sorted[rank];
  learned_excess_ms_ = std::max(percentile_ms_ * kMarginFactor + kMarginMs, late_floor_ms_);
}

}  // namespace stand_in
}  // namespace dynamixel
