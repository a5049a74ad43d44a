#include "arrival_queue.hpp"

#include <utility>

#include "rcutils/logging_macros.h"

namespace rclcpp
{
namespace middleware
{
namespace
{

// Enough recycled buffers to absorb a burst without keeping a burst's worth of memory.
constexpr size_t kMaxSpares = 64;

}  // namespace

ArrivalQueue::ArrivalQueue(std::string what, size_t capacity, size_t warn_at)
: what_(std::move(what)), capacity_(capacity), warn_at_(warn_at == 0 ? 1 : warn_at)
{
}

std::vector<uint8_t> ArrivalQueue::spare()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (spares_.empty()) {
    return {};
  }
  std::vector<uint8_t> buffer = std::move(spares_.back());
  spares_.pop_back();
  return buffer;
}

void ArrivalQueue::recycle(std::vector<uint8_t> && buffer)
{
  std::lock_guard<std::mutex> lock(mutex_);
  recycle_locked(std::move(buffer));
}

void ArrivalQueue::recycle_locked(std::vector<uint8_t> && buffer)
{
  if (buffer.capacity() > 0 && spares_.size() < kMaxSpares) {
    buffer.clear();
    spares_.push_back(std::move(buffer));
  }
}

size_t ArrivalQueue::push(std::vector<uint8_t> && payload, const RequestId & id)
{
  size_t size = 0;
  size_t displaced = 0;
  bool warn = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (capacity_ > 0 && entries_.size() >= capacity_) {
      recycle_locked(std::move(entries_.front().payload));
      entries_.pop_front();
      displaced = 1;
    }
    entries_.push_back(Entry{std::move(payload), id});
    size = entries_.size();
    if (capacity_ == 0 && !warned_ && size > warn_at_) {
      warned_ = true;
      warn = true;
    }
  }
  if (warn) {
    RCUTILS_LOG_WARN_NAMED(
      "rclcpp", "%s: %zu samples are waiting to be taken; the consumer is falling behind",
      what_.c_str(), size);
  }
  return displaced;
}

bool ArrivalQueue::pop(std::vector<uint8_t> & payload, RequestId & id)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.empty()) {
    return false;
  }
  Entry & front = entries_.front();
  std::swap(payload, front.payload);
  id = front.id;
  recycle_locked(std::move(front.payload));
  entries_.pop_front();
  if (warned_ && entries_.size() < warn_at_ / 2) {
    warned_ = false;
  }
  return true;
}

size_t ArrivalQueue::size() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace middleware
}  // namespace rclcpp
