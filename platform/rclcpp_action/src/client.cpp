#include "rclcpp_action/client.hpp"

#include <algorithm>

namespace rclcpp_action
{

ClientBase::ClientBase(std::shared_ptr<rclcpp::detail::NodeCore> node)
: node_(std::move(node))
{}

ClientBase::~ClientBase() = default;

bool ClientBase::wait_for_action_server_nanoseconds(std::chrono::nanoseconds timeout)
{
  const auto start = std::chrono::steady_clock::now();
  if (action_server_is_ready()) {
    return true;
  }
  if (timeout == std::chrono::nanoseconds::zero()) {
    return false;
  }
  // Discovery and shutdown move the node's signal; the slice bounds the delay of an event
  // that slipped past between the check and the wait.
  constexpr std::chrono::nanoseconds slice = std::chrono::milliseconds(50);
  rclcpp::detail::WaitSignal & signal = node_->events()->own();
  while (true) {
    const uint64_t seen = signal.generation();
    if (!node_->context()->is_valid()) {
      return false;
    }
    if (action_server_is_ready()) {
      return true;
    }
    auto wait = slice;
    if (timeout > std::chrono::nanoseconds::zero()) {
      const auto left = timeout - (std::chrono::steady_clock::now() - start);
      if (left <= std::chrono::nanoseconds::zero()) {
        return false;
      }
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    }
    signal.wait_until(seen, std::chrono::steady_clock::now() + wait);
  }
}

}  // namespace rclcpp_action
