#include "ros2cli/service_caller.hpp"

#include <chrono>
#include <future>
#include <string>

namespace ros2cli
{

ServiceCaller::ServiceCaller(CliNode & cli, const std::string & service, const std::string & type)
: cli_(cli), client_(rclcpp::detail::create_serialized_client(cli.node(), service, type))
{
}

bool ServiceCaller::is_ready() const
{
  return client_->service_is_ready();
}

std::optional<rclcpp::SerializedMessage> ServiceCaller::call(
  const rclcpp::SerializedMessage & request)
{
  auto pending = client_->async_send_request(request);
  auto & future = pending.future;
  const bool answered = cli_.wait_until([&]() {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      }, std::chrono::nanoseconds(-1));
  if (!answered) {
    client_->remove_pending_request(pending.request_id);
    return std::nullopt;
  }
  return *future.get();
}

}  // namespace ros2cli
