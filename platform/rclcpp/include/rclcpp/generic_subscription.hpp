#ifndef RCLCPP__GENERIC_SUBSCRIPTION_HPP_
#define RCLCPP__GENERIC_SUBSCRIPTION_HPP_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rcpputils/shared_library.hpp"

#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/generic_publisher.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/serialized_message.hpp"
#include "rclcpp/subscription.hpp"

namespace rclcpp
{

/// A subscription to a type known only by name that hands each message over as it arrived
/// on the wire (CDR with its encapsulation header). It matches typed publishers of that
/// type like a typed subscription would.
class GenericSubscription : private detail::TypesupportLibraryHolder, public SubscriptionBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericSubscription)

  using Callback = std::function<void (std::shared_ptr<rclcpp::SerializedMessage>)>;

  /// Throws std::runtime_error when the type is not in the library.
  GenericSubscription(
    std::shared_ptr<detail::NodeCore> node, std::shared_ptr<rcpputils::SharedLibrary> ts_lib,
    const std::string & topic_name, const std::string & topic_type, const rclcpp::QoS & qos,
    Callback callback);

  ~GenericSubscription() override = default;

  /// Takes one message and runs the callback with it.
  bool execute_if_ready() override;

  /// The type as given at creation.
  const std::string & get_topic_type() const {return topic_type_;}

protected:
  void * message_buffer() override {return nullptr;}
  void deliver() override {}

private:
  std::string topic_type_;
  Callback callback_;
  std::vector<uint8_t> payload_;
};

}  // namespace rclcpp

#endif  // RCLCPP__GENERIC_SUBSCRIPTION_HPP_
