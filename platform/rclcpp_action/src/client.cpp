#include "rclcpp_action/client.hpp"

namespace rclcpp_action
{

ClientBase::ClientBase(std::shared_ptr<rclcpp::detail::NodeCore> node)
: node_(std::move(node))
{}

ClientBase::~ClientBase() = default;

bool ClientBase::wait_for_action_server_nanoseconds(std::chrono::nanoseconds timeout)
{
  // Discovery and shutdown move the node's signal.
  return node_->wait_until_ready(
    [this] {return action_server_is_ready();}, timeout, std::chrono::milliseconds(50));
}

}  // namespace rclcpp_action
