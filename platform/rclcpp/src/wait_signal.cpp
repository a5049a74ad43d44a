#include "rclcpp/detail/wait_signal.hpp"

namespace rclcpp
{
namespace detail
{

void WaitSignal::notify()
{
  // Sequentially consistent on both sides: either a waiter registered before this load and
  // is woken below, or it registered after the increment and sees it before it sleeps.
  generation_.fetch_add(1);
  if (waiters_.load() != 0) {
    {
      // A waiter between its check and its sleep holds the lock; this waits it out.
      std::lock_guard<std::mutex> lock(mutex_);
    }
    condition_.notify_all();
  }
}

uint64_t WaitSignal::generation() const
{
  return generation_.load();
}

bool WaitSignal::wait_until(uint64_t seen, std::chrono::steady_clock::time_point deadline)
{
  waiters_.fetch_add(1);
  bool moved = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    moved = condition_.wait_until(lock, deadline, [this, seen] {return generation_.load() != seen;});
  }
  waiters_.fetch_sub(1);
  return moved;
}

void WaitSignal::wait(uint64_t seen)
{
  waiters_.fetch_add(1);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this, seen] {return generation_.load() != seen;});
  }
  waiters_.fetch_sub(1);
}

NodeEvents::NodeEvents()
: own_shared_(std::make_shared<WaitSignal>()), own_(*own_shared_)
{
}

void NodeEvents::notify()
{
  own_.notify();
  std::shared_ptr<WaitSignal> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = executor_signal_.lock();
  }
  if (target) {
    target->notify();
  }
}

bool NodeEvents::attach(const std::shared_ptr<WaitSignal> & executor_signal)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (attached_ && !executor_signal_.expired()) {
    return false;
  }
  executor_signal_ = executor_signal;
  attached_ = true;
  return true;
}

void NodeEvents::detach(const std::shared_ptr<WaitSignal> & executor_signal)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (executor_signal_.lock() == executor_signal) {
    executor_signal_.reset();
    attached_ = false;
  }
}

}  // namespace detail
}  // namespace rclcpp
