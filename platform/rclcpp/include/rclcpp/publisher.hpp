#ifndef RCLCPP__PUBLISHER_HPP_
#define RCLCPP__PUBLISHER_HPP_

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "rclcpp/detail/duration.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_typesupport_cpp/message_type_support.hpp"

namespace rclcpp
{

/// The type-independent part of a publisher.
class PublisherBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(PublisherBase)

  PublisherBase(
    std::shared_ptr<detail::NodeCore> node, const rosidl_message_type_support_t * type_support,
    const std::string & topic_name, const rclcpp::QoS & qos);
  virtual ~PublisherBase();

  PublisherBase(const PublisherBase &) = delete;
  PublisherBase & operator=(const PublisherBase &) = delete;

  /// The fully qualified topic, after remapping.
  const char * get_topic_name() const;

  size_t get_queue_size() const;

  /// Subscriptions currently matched with this publisher.
  size_t get_subscription_count() const;
  size_t get_intra_process_subscription_count() const {return 0;}

  rclcpp::QoS get_actual_qos() const;

  /// Waits until every matched subscription acknowledged what was published, or the timeout
  /// (negative: no limit) passed. Returns false on timeout.
  template<typename DurationRepT = int64_t, typename DurationT = std::milli>
  bool wait_for_all_acked(
    std::chrono::duration<DurationRepT, DurationT> timeout =
    std::chrono::duration<DurationRepT, DurationT>(-1)) const
  {
    return wait_for_all_acked_nanoseconds(detail::saturated_nanoseconds(timeout));
  }

protected:
  /// Publishes a message of the type given at creation; a no-op once the context is shut
  /// down, as the session's entities are gone then.
  void publish_type_erased(const void * message);

  /// Publishes bytes already in wire form (encapsulation header, then CDR); the same no-op
  /// after shutdown. Throws std::runtime_error for bytes without a CDR header or that the
  /// type cannot hold.
  void publish_serialized_type_erased(const uint8_t * data, size_t length);

private:
  bool wait_for_all_acked_nanoseconds(std::chrono::nanoseconds timeout) const;

  std::shared_ptr<detail::NodeCore> node_;
  std::string topic_name_;
  rclcpp::QoS qos_;
  std::unique_ptr<middleware::Publisher> handle_;
};

template<typename MessageT, typename AllocatorT = std::allocator<void>>
class Publisher : public PublisherBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Publisher<MessageT, AllocatorT>)

  using MessageUniquePtr = std::unique_ptr<MessageT>;
  using MessageSharedPtr = std::shared_ptr<const MessageT>;

  Publisher(
    std::shared_ptr<detail::NodeCore> node, const std::string & topic_name,
    const rclcpp::QoS & qos)
  : PublisherBase(
      std::move(node), rosidl_typesupport_cpp::get_message_type_support_handle<MessageT>(),
      topic_name, qos)
  {}

  void publish(const MessageT & msg)
  {
    publish_type_erased(&msg);
  }

  template<typename DeleterT>
  void publish(std::unique_ptr<MessageT, DeleterT> msg)
  {
    if (!msg) {
      throw std::invalid_argument("cannot publish a null message");
    }
    publish_type_erased(msg.get());
  }
};

}  // namespace rclcpp

#endif  // RCLCPP__PUBLISHER_HPP_
