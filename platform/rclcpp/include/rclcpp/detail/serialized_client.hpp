#ifndef RCLCPP__DETAIL__SERIALIZED_CLIENT_HPP_
#define RCLCPP__DETAIL__SERIALIZED_CLIENT_HPP_

// A service client for a type known only by name, which sends requests and receives
// replies in their wire form. ROS 2 Humble's rclcpp has no such client; this one exists
// for the command line (`ros2 service call`) and is not part of the public API.

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rcpputils/shared_library.hpp"

#include "rclcpp/client.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/generic_publisher.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/serialized_message.hpp"
#include "rmw/qos_profiles.h"

namespace rclcpp
{

class Node;

namespace detail
{

/// Talks to servers of any implementation exactly like Client<ServiceT> of that type does;
/// only the request and the response stay serialized (CDR with the encapsulation header,
/// as rclcpp::Serialization of ServiceT::Request / ServiceT::Response writes them).
class SerializedClient : private TypesupportLibraryHolder, public ClientBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(SerializedClient)

  using SharedResponse = std::shared_ptr<rclcpp::SerializedMessage>;
  using Future = std::future<SharedResponse>;

  struct FutureAndRequestId : detail::FutureAndRequestId<Future>
  {
    using detail::FutureAndRequestId<Future>::FutureAndRequestId;
  };

  /// Throws std::runtime_error when the service type is not in the library.
  SerializedClient(
    std::shared_ptr<NodeCore> node, std::shared_ptr<rcpputils::SharedLibrary> ts_lib,
    const std::string & service_name, const std::string & service_type,
    const rmw_qos_profile_t & qos_profile);

  /// Sends the request; the future is fulfilled while the client's node is spun, when the
  /// reply is taken. Throws std::runtime_error for bytes without a CDR header (nothing is
  /// sent then).
  FutureAndRequestId async_send_request(const rclcpp::SerializedMessage & request);

  /// Forgets a pending request (e.g. after a timeout); its future never completes.
  bool remove_pending_request(int64_t request_id);

  const std::string & get_service_type() const {return service_type_;}

  bool execute_if_ready() override;

protected:
  void * response_buffer() override {return nullptr;}
  void handle_response(int64_t) override {}

private:
  std::string service_type_;
  std::mutex pending_mutex_;
  std::map<int64_t, std::promise<SharedResponse>> pending_;
  std::vector<uint8_t> payload_;
};

/// A SerializedClient on `node` for a service type given by name
/// ("veltra_interfaces/srv/Invkin"), found through the ament index. Throws
/// std::runtime_error when the type or its package is not installed.
std::shared_ptr<SerializedClient> create_serialized_client(
  rclcpp::Node & node, const std::string & service_name, const std::string & service_type,
  const rmw_qos_profile_t & qos_profile = rmw_qos_profile_services_default);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__SERIALIZED_CLIENT_HPP_
