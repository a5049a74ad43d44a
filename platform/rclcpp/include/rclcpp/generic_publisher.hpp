#ifndef RCLCPP__GENERIC_PUBLISHER_HPP_
#define RCLCPP__GENERIC_PUBLISHER_HPP_

#include <memory>
#include <string>
#include <utility>

#include "rcpputils/shared_library.hpp"

#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/serialized_message.hpp"

namespace rclcpp
{

namespace detail
{

/// Keeps a type support library loaded for as long as the entity built on it lives: as a
/// base listed first, it is destroyed after the entity's middleware handle.
class TypesupportLibraryHolder
{
protected:
  explicit TypesupportLibraryHolder(std::shared_ptr<rcpputils::SharedLibrary> library)
  : typesupport_library_(std::move(library)) {}

  std::shared_ptr<rcpputils::SharedLibrary> typesupport_library_;
};

}  // namespace detail

/// A publisher of a type known only by name ("veltra_interfaces/msg/Joints") that publishes
/// messages already serialized. Its endpoint is the same as a typed publisher's of that
/// type: typed subscriptions of any ROS 2 implementation receive what it publishes.
class GenericPublisher : private detail::TypesupportLibraryHolder, public PublisherBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericPublisher)

  /// Throws std::runtime_error when the type is not in the library.
  GenericPublisher(
    std::shared_ptr<detail::NodeCore> node, std::shared_ptr<rcpputils::SharedLibrary> ts_lib,
    const std::string & topic_name, const std::string & topic_type, const rclcpp::QoS & qos);

  ~GenericPublisher() override = default;

  /// Publishes the bytes as they are: CDR with its encapsulation header, the form
  /// rclcpp::Serialization produces. Throws std::runtime_error for bytes without a CDR
  /// header and for more bytes than a bounded type can hold; they are not sent then.
  void publish(const rclcpp::SerializedMessage & message);

  /// The type as given at creation.
  const std::string & get_topic_type() const {return topic_type_;}

private:
  std::string topic_type_;
};

}  // namespace rclcpp

#endif  // RCLCPP__GENERIC_PUBLISHER_HPP_
