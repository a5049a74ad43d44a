#include "rclcpp/detail/serialized_client.hpp"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "rclcpp/node.hpp"
#include "rclcpp/typesupport_helpers.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{

const rosidl_service_type_support_t * service_handle_in(
  const std::shared_ptr<rcpputils::SharedLibrary> & library, const std::string & type)
{
  if (!library) {
    throw std::invalid_argument("type support library is null");
  }
  return get_service_typesupport_handle(type, "rosidl_typesupport_cpp", *library);
}

}  // namespace

SerializedClient::SerializedClient(
  std::shared_ptr<NodeCore> node, std::shared_ptr<rcpputils::SharedLibrary> ts_lib,
  const std::string & service_name, const std::string & service_type,
  const rmw_qos_profile_t & qos_profile)
: TypesupportLibraryHolder(ts_lib),
  ClientBase(std::move(node), service_handle_in(ts_lib, service_type), service_name, qos_profile),
  service_type_(service_type)
{
}

SerializedClient::FutureAndRequestId SerializedClient::async_send_request(
  const rclcpp::SerializedMessage & request)
{
  std::promise<SharedResponse> promise;
  Future future = promise.get_future();
  const rcl_serialized_message_t & raw = request.get_rcl_serialized_message();
  // Registered under the lock that reply handling takes, so that a quick reply always
  // finds its request.
  std::lock_guard<std::mutex> lock(pending_mutex_);
  const int64_t id = send_serialized_request_type_erased(raw.buffer, raw.buffer_length);
  pending_.emplace(id, std::move(promise));
  return FutureAndRequestId(std::move(future), id);
}

bool SerializedClient::remove_pending_request(int64_t request_id)
{
  std::lock_guard<std::mutex> lock(pending_mutex_);
  return pending_.erase(request_id) != 0;
}

bool SerializedClient::execute_if_ready()
{
  int64_t sequence_number = 0;
  if (!take_serialized_response_type_erased(payload_, sequence_number)) {
    return false;
  }
  std::promise<SharedResponse> promise;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    auto it = pending_.find(sequence_number);
    if (it == pending_.end()) {
      return true;  // answered already or forgotten: dropped
    }
    promise = std::move(it->second);
    pending_.erase(it);
  }
  auto response = std::make_shared<rclcpp::SerializedMessage>(payload_.size());
  rcl_serialized_message_t & raw = response->get_rcl_serialized_message();
  if (!payload_.empty()) {
    std::memcpy(raw.buffer, payload_.data(), payload_.size());
  }
  raw.buffer_length = payload_.size();
  promise.set_value(std::move(response));
  return true;
}

std::shared_ptr<SerializedClient> create_serialized_client(
  rclcpp::Node & node, const std::string & service_name, const std::string & service_type,
  const rmw_qos_profile_t & qos_profile)
{
  auto client = std::make_shared<SerializedClient>(
    node.get_node_core(), get_typesupport_library(service_type, "rosidl_typesupport_cpp"),
    service_name, service_type, qos_profile);
  node.get_node_core()->add_entity(EntityKind::client, client);
  return client;
}

}  // namespace detail
}  // namespace rclcpp
