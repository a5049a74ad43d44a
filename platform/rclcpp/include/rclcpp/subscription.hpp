#ifndef RCLCPP__SUBSCRIPTION_HPP_
#define RCLCPP__SUBSCRIPTION_HPP_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/qos.hpp"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_typesupport_cpp/message_type_support.hpp"

namespace rclcpp
{

/// The type-independent part of a subscription: it takes one message per execution and
/// hands it to the typed part.
class SubscriptionBase : public detail::ExecutableEntity
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(SubscriptionBase)

  SubscriptionBase(
    std::shared_ptr<detail::NodeCore> node, const rosidl_message_type_support_t * type_support,
    const std::string & topic_name, const rclcpp::QoS & qos);
  ~SubscriptionBase() override;

  SubscriptionBase(const SubscriptionBase &) = delete;
  SubscriptionBase & operator=(const SubscriptionBase &) = delete;

  /// The fully qualified topic, after remapping.
  const char * get_topic_name() const;

  /// Publishers currently matched with this subscription.
  size_t get_publisher_count() const;

  rclcpp::QoS get_actual_qos() const;

  bool execute_if_ready() override;

protected:
  /// Takes the next message in its wire form, as it arrived, for subscriptions that
  /// deliver bytes (they override execute_if_ready). False when nothing is left or the
  /// context is shut down.
  bool take_serialized_type_erased(std::vector<uint8_t> & payload);

  /// Storage for the next message; it stays owned by the subclass until deliver().
  virtual void * message_buffer() = 0;
  /// Passes the message now in the buffer to the user callback.
  virtual void deliver() = 0;

private:
  std::shared_ptr<detail::NodeCore> node_;
  std::string topic_name_;
  rclcpp::QoS qos_;
  std::unique_ptr<middleware::Subscription> handle_;
};

namespace detail
{

/// Turns any supported subscription callback into one taking an owned message. Accepted:
/// callables taking std::unique_ptr<T>, std::shared_ptr<T>, std::shared_ptr<const T>
/// (by value or const reference) or const T &; std::bind expressions of those included.
template<typename MessageT, typename CallbackT>
std::function<void (std::unique_ptr<MessageT>)> make_message_callback(CallbackT && callback)
{
  using Stored = std::decay_t<CallbackT>;
  if constexpr (std::is_invocable_v<Stored &, std::unique_ptr<MessageT>>) {
    return [cb = Stored(std::forward<CallbackT>(callback))](
      std::unique_ptr<MessageT> message) mutable {cb(std::move(message));};
  } else if constexpr (std::is_invocable_v<Stored &, const MessageT &>) {
    return [cb = Stored(std::forward<CallbackT>(callback))](
      std::unique_ptr<MessageT> message) mutable {cb(*message);};
  } else {
    static_assert(
      dependent_false<CallbackT>::value,
      "subscription callback must take the message as std::shared_ptr<T>, "
      "std::shared_ptr<const T>, std::unique_ptr<T> or const T &");
    return {};
  }
}

}  // namespace detail

template<typename MessageT, typename AllocatorT = std::allocator<void>>
class Subscription : public SubscriptionBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Subscription<MessageT, AllocatorT>)

  using MessageUniquePtr = std::unique_ptr<MessageT>;
  using CallbackType = std::function<void (std::unique_ptr<MessageT>)>;

  Subscription(
    std::shared_ptr<detail::NodeCore> node, const std::string & topic_name,
    const rclcpp::QoS & qos, CallbackType callback)
  : SubscriptionBase(
      std::move(node), rosidl_typesupport_cpp::get_message_type_support_handle<MessageT>(),
      topic_name, qos),
    callback_(std::move(callback))
  {}

protected:
  void * message_buffer() override
  {
    if (!next_message_) {
      next_message_ = std::make_unique<MessageT>();
    }
    return next_message_.get();
  }

  void deliver() override
  {
    callback_(std::move(next_message_));
  }

private:
  CallbackType callback_;
  std::unique_ptr<MessageT> next_message_;
};

}  // namespace rclcpp

#endif  // RCLCPP__SUBSCRIPTION_HPP_
