#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "rclcpp/generic_publisher.hpp"
#include "rclcpp/generic_subscription.hpp"
#include "rclcpp/typesupport_helpers.hpp"

namespace rclcpp
{

namespace
{

constexpr const char * kTypesupport = "rosidl_typesupport_cpp";

const rosidl_message_type_support_t * handle_in(
  const std::shared_ptr<rcpputils::SharedLibrary> & library, const std::string & type)
{
  if (!library) {
    throw std::invalid_argument("type support library is null");
  }
  return get_typesupport_handle(type, kTypesupport, *library);
}

}  // namespace

GenericPublisher::GenericPublisher(
  std::shared_ptr<detail::NodeCore> node, std::shared_ptr<rcpputils::SharedLibrary> ts_lib,
  const std::string & topic_name, const std::string & topic_type, const rclcpp::QoS & qos)
: TypesupportLibraryHolder(ts_lib),
  PublisherBase(std::move(node), handle_in(ts_lib, topic_type), topic_name, qos),
  topic_type_(topic_type)
{
}

void GenericPublisher::publish(const rclcpp::SerializedMessage & message)
{
  const rcl_serialized_message_t & raw = message.get_rcl_serialized_message();
  publish_serialized_type_erased(raw.buffer, raw.buffer_length);
}

GenericSubscription::GenericSubscription(
  std::shared_ptr<detail::NodeCore> node, std::shared_ptr<rcpputils::SharedLibrary> ts_lib,
  const std::string & topic_name, const std::string & topic_type, const rclcpp::QoS & qos,
  Callback callback)
: TypesupportLibraryHolder(ts_lib),
  SubscriptionBase(std::move(node), handle_in(ts_lib, topic_type), topic_name, qos),
  topic_type_(topic_type),
  callback_(std::move(callback))
{
}

bool GenericSubscription::execute_if_ready()
{
  if (!take_serialized_type_erased(payload_)) {
    return false;
  }
  auto message = std::make_shared<rclcpp::SerializedMessage>(payload_.size());
  rcl_serialized_message_t & raw = message->get_rcl_serialized_message();
  if (!payload_.empty()) {
    std::memcpy(raw.buffer, payload_.data(), payload_.size());
  }
  raw.buffer_length = payload_.size();
  // Outside any lock: the callback may publish.
  if (callback_) {
    callback_(std::move(message));
  }
  return true;
}

}  // namespace rclcpp
