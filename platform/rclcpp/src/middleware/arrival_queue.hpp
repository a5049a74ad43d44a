#ifndef RCLCPP__MIDDLEWARE__ARRIVAL_QUEUE_HPP_
#define RCLCPP__MIDDLEWARE__ARRIVAL_QUEUE_HPP_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/detail/middleware.hpp"

namespace rclcpp
{
namespace middleware
{

// Encoded samples taken from a reader on a DDS thread, waiting for their consumer. Nothing
// is ever dropped here: a reliable reader's history is kept short and drained at once, and
// this queue is what holds the backlog, bounded only by memory. Crossing `warn_at` entries
// logs one warning, repeated only after the queue has drained below half of it.
//
// push() and pop() may run on different threads; the lock is a leaf lock, never held while
// calling out.
class ArrivalQueue
{
public:
  explicit ArrivalQueue(std::string what, size_t warn_at = 10000);

  // A buffer to take the next sample into; recycled from popped entries when possible.
  std::vector<uint8_t> spare();
  void push(std::vector<uint8_t> && payload, const RequestId & id);
  // Moves the oldest entry out; `payload`'s previous storage is kept for reuse.
  bool pop(std::vector<uint8_t> & payload, RequestId & id);
  size_t size() const;

private:
  struct Entry
  {
    std::vector<uint8_t> payload;
    RequestId id;
  };

  std::string what_;
  size_t warn_at_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::vector<std::vector<uint8_t>> spares_;
  bool warned_ = false;
};

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__ARRIVAL_QUEUE_HPP_
