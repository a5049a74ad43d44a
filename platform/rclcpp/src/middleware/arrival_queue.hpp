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

// Encoded samples taken from a reader on a DDS thread, waiting for their consumer. With a
// capacity (a keep-last subscription's depth) the oldest entry makes room for a new one, as
// the reader's own history would have done. Without one nothing is ever dropped here: this
// queue holds the backlog, bounded only by memory, and crossing `warn_at` entries logs one
// warning, repeated only after the queue has drained below half of it.
//
// push() and pop() may run on different threads; the lock is a leaf lock, never held while
// calling out.
class ArrivalQueue
{
public:
  explicit ArrivalQueue(std::string what, size_t capacity = 0, size_t warn_at = 10000);

  // A buffer to take the next sample into; recycled from popped entries when possible.
  std::vector<uint8_t> spare();
  // Gives back a buffer from spare() that was not pushed.
  void recycle(std::vector<uint8_t> && buffer);
  // Returns how many entries the push displaced (0 or 1).
  size_t push(std::vector<uint8_t> && payload, const RequestId & id);
  // Moves the oldest entry out; `payload`'s previous storage is kept for reuse.
  bool pop(std::vector<uint8_t> & payload, RequestId & id);
  size_t size() const;

private:
  struct Entry
  {
    std::vector<uint8_t> payload;
    RequestId id;
  };

  void recycle_locked(std::vector<uint8_t> && buffer);

  std::string what_;
  size_t capacity_;
  size_t warn_at_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::vector<std::vector<uint8_t>> spares_;
  bool warned_ = false;
};

}  // namespace middleware
}  // namespace rclcpp

#endif  // RCLCPP__MIDDLEWARE__ARRIVAL_QUEUE_HPP_
