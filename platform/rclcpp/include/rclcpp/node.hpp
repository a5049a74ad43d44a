#ifndef RCLCPP__NODE_HPP_
#define RCLCPP__NODE_HPP_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/client.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/node_core.hpp"
#include "rclcpp/generic_publisher.hpp"
#include "rclcpp/generic_subscription.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_graph_interface.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/parameter_value.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/subscription_options.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"
#include "rclcpp/typesupport_helpers.hpp"

#include "rcl_interfaces/msg/list_parameters_result.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rmw/qos_profiles.h"

namespace rclcpp
{

namespace detail
{
class NodeParameters;
class RosoutRegistration;
}  // namespace detail

class ParameterService;

/// A ROS node: a name in the graph that owns publishers, subscriptions, timers, services
/// and clients. The node keeps only weak references to them; whoever holds the returned
/// shared pointer keeps an entity alive, and an entity that is let go stops at once.
class Node : public std::enable_shared_from_this<Node>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Node)

  /// Throws InvalidNodeNameError / InvalidNamespaceError for bad names (after remapping),
  /// UnknownROSArgsError for unknown ROS arguments in the options, and RCLError when the
  /// context is not initialised.
  explicit Node(const std::string & node_name, const NodeOptions & options = NodeOptions());
  Node(
    const std::string & node_name, const std::string & namespace_,
    const NodeOptions & options = NodeOptions());
  virtual ~Node();

  Node(const Node &) = delete;
  Node & operator=(const Node &) = delete;

  const char * get_name() const;
  const char * get_namespace() const;
  const char * get_fully_qualified_name() const;
  rclcpp::Logger get_logger() const;
  const NodeOptions & get_node_options() const;

  CallbackGroup::SharedPtr create_callback_group(
    CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true);

  template<
    typename MessageT, typename AllocatorT = std::allocator<void>,
    typename PublisherT = rclcpp::Publisher<MessageT, AllocatorT>>
  std::shared_ptr<PublisherT> create_publisher(
    const std::string & topic_name, const rclcpp::QoS & qos,
    const PublisherOptionsWithAllocator<AllocatorT> & options =
    PublisherOptionsWithAllocator<AllocatorT>())
  {
    (void)options;
    return std::make_shared<PublisherT>(core_, topic_name, qos);
  }

  template<
    typename MessageT, typename CallbackT, typename AllocatorT = std::allocator<void>,
    typename SubscriptionT = rclcpp::Subscription<MessageT, AllocatorT>>
  std::shared_ptr<SubscriptionT> create_subscription(
    const std::string & topic_name, const rclcpp::QoS & qos, CallbackT && callback,
    const SubscriptionOptionsWithAllocator<AllocatorT> & options =
    SubscriptionOptionsWithAllocator<AllocatorT>())
  {
    (void)options;
    auto subscription = std::make_shared<SubscriptionT>(
      core_, topic_name, qos,
      detail::make_message_callback<MessageT>(std::forward<CallbackT>(callback)));
    core_->add_entity(detail::EntityKind::subscription, subscription);
    return subscription;
  }

  /// A publisher of a type given by name ("veltra_interfaces/msg/Joints"), found through the
  /// ament index, that publishes rclcpp::SerializedMessage. Throws std::runtime_error when
  /// the type or its package is not installed.
  template<typename AllocatorT = std::allocator<void>>
  std::shared_ptr<rclcpp::GenericPublisher> create_generic_publisher(
    const std::string & topic_name, const std::string & topic_type, const rclcpp::QoS & qos,
    const PublisherOptionsWithAllocator<AllocatorT> & options =
    PublisherOptionsWithAllocator<AllocatorT>())
  {
    (void)options;
    return std::make_shared<rclcpp::GenericPublisher>(
      core_, rclcpp::get_typesupport_library(topic_type, "rosidl_typesupport_cpp"), topic_name,
      topic_type, qos);
  }

  /// A subscription to a type given by name whose callback gets each message serialized,
  /// as it arrived. Throws std::runtime_error when the type or its package is not installed.
  template<typename AllocatorT = std::allocator<void>>
  std::shared_ptr<rclcpp::GenericSubscription> create_generic_subscription(
    const std::string & topic_name, const std::string & topic_type, const rclcpp::QoS & qos,
    std::function<void(std::shared_ptr<rclcpp::SerializedMessage>)> callback,
    const SubscriptionOptionsWithAllocator<AllocatorT> & options =
    SubscriptionOptionsWithAllocator<AllocatorT>())
  {
    (void)options;
    auto subscription = std::make_shared<rclcpp::GenericSubscription>(
      core_, rclcpp::get_typesupport_library(topic_type, "rosidl_typesupport_cpp"), topic_name,
      topic_type, qos, std::move(callback));
    core_->add_entity(detail::EntityKind::subscription, subscription);
    return subscription;
  }

  /// A timer on the steady clock. Throws std::invalid_argument for a negative period or
  /// one that does not fit in nanoseconds.
  template<typename DurationRepT = int64_t, typename DurationT = std::milli, typename CallbackT>
  typename rclcpp::WallTimer<CallbackT>::SharedPtr create_wall_timer(
    std::chrono::duration<DurationRepT, DurationT> period, CallbackT callback,
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  {
    (void)group;
    if (period < std::chrono::duration<DurationRepT, DurationT>::zero()) {
      throw std::invalid_argument("timer period cannot be negative");
    }
    constexpr auto max_period = std::chrono::duration_cast<
      std::chrono::duration<long double, DurationT>>(std::chrono::nanoseconds::max());
    if (std::chrono::duration<long double, DurationT>(period) >= max_period) {
      throw std::invalid_argument(
              "timer period must be less than std::chrono::nanoseconds::max()");
    }
    auto timer = std::make_shared<rclcpp::WallTimer<CallbackT>>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(period), std::move(callback),
      core_->events());
    core_->add_entity(detail::EntityKind::timer, timer);
    return timer;
  }

  template<typename ServiceT, typename CallbackT>
  typename rclcpp::Service<ServiceT>::SharedPtr create_service(
    const std::string & service_name, CallbackT && callback,
    const rmw_qos_profile_t & qos_profile = rmw_qos_profile_services_default,
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  {
    (void)group;
    auto service = std::make_shared<rclcpp::Service<ServiceT>>(
      core_, service_name,
      detail::make_service_callback<ServiceT>(std::forward<CallbackT>(callback)), qos_profile);
    core_->add_entity(detail::EntityKind::service, service);
    return service;
  }

  template<typename ServiceT>
  typename rclcpp::Client<ServiceT>::SharedPtr create_client(
    const std::string & service_name,
    const rmw_qos_profile_t & qos_profile = rmw_qos_profile_services_default,
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  {
    (void)group;
    auto client = std::make_shared<rclcpp::Client<ServiceT>>(core_, service_name, qos_profile);
    core_->add_entity(detail::EntityKind::client, client);
    return client;
  }

  /// Publishers / subscriptions on the topic in the whole graph (this process included).
  /// The name is expanded against this node but not remapped.
  size_t count_publishers(const std::string & topic_name) const;
  size_t count_subscribers(const std::string & topic_name) const;

  // Graph queries. They answer from what this process has discovered so far: right after
  // start-up a remote node may be missing until discovery has run (a short wait, or the
  // graph event, covers that). Each throws std::runtime_error once the context is shut down.

  /// Fully qualified names of every node in the graph, this one included ("/zarez_adiv",
  /// "/arm/reach_solver"); a name taken by two nodes appears twice.
  std::vector<std::string> get_node_names() const;
  /// (name, namespace) of every node in the graph, this one included.
  std::vector<std::pair<std::string, std::string>> get_node_names_and_namespaces() const;

  /// Every ROS topic with the types in use on it ("/joint_position" ->
  /// {"veltra_interfaces/msg/Joints"}); service and non-ROS DDS topics are left out.
  std::map<std::string, std::vector<std::string>> get_topic_names_and_types() const;
  /// Every service a server or client exists for, with its types ("/invkin" ->
  /// {"veltra_interfaces/srv/Invkin"}).
  std::map<std::string, std::vector<std::string>> get_service_names_and_types() const;

  /// What one node (name "zarez_adiv", namespace "/") publishes, subscribes to, serves
  /// and calls. Throws std::runtime_error ("failed to get ... by node: ...") when no such
  /// node is in the graph. With no_demangle the DDS names are reported as they are.
  std::map<std::string, std::vector<std::string>> get_publisher_names_and_types_by_node(
    const std::string & node_name, const std::string & namespace_,
    bool no_demangle = false) const;
  std::map<std::string, std::vector<std::string>> get_subscriber_names_and_types_by_node(
    const std::string & node_name, const std::string & namespace_,
    bool no_demangle = false) const;
  std::map<std::string, std::vector<std::string>> get_service_names_and_types_by_node(
    const std::string & node_name, const std::string & namespace_) const;
  std::map<std::string, std::vector<std::string>> get_client_names_and_types_by_node(
    const std::string & node_name, const std::string & namespace_) const;

  /// The publishers / subscriptions on a topic, with their nodes, GIDs and QoS. The name
  /// is expanded against this node; with no_mangle it is taken as the DDS topic name.
  std::vector<rclcpp::TopicEndpointInfo> get_publishers_info_by_topic(
    const std::string & topic_name, bool no_mangle = false) const;
  std::vector<rclcpp::TopicEndpointInfo> get_subscriptions_info_by_topic(
    const std::string & topic_name, bool no_mangle = false) const;

  /// The node's clock: ROS time, which reads the system clock while no simulated time
  /// drives it.
  rclcpp::Clock::SharedPtr get_clock() {return clock_;}
  rclcpp::Clock::ConstSharedPtr get_clock() const {return clock_;}
  /// The current time of the node's clock, for stamping what the node publishes.
  rclcpp::Time now() const {return clock_->now();}

  /// The node's inner state, for executors.
  const std::shared_ptr<detail::NodeCore> & get_node_core() const {return core_;}

  // Parameters. Overrides from the command line (-p, --params-file) and from the options
  // give declarations their initial values; every declaration, change and deletion is
  // published on /parameter_events.

  using OnSetParametersCallbackHandle = node_interfaces::OnSetParametersCallbackHandle;
  using OnParametersSetCallbackType =
    OnSetParametersCallbackHandle::OnParametersSetCallbackType;

  /// Throws ParameterAlreadyDeclaredException, InvalidParametersException (empty name),
  /// InvalidParameterTypeException (an override of another type, or no type at all) and
  /// InvalidParameterValueException (out of range, or refused by a callback).
  const rclcpp::ParameterValue & declare_parameter(
    const std::string & name, const rclcpp::ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false);

  /// A statically typed parameter without a default value.
  const rclcpp::ParameterValue & declare_parameter(
    const std::string & name, rclcpp::ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false);

  template<typename ParameterT>
  auto declare_parameter(
    const std::string & name, const ParameterT & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false)
  {
    try {
      return declare_parameter(
        name, rclcpp::ParameterValue(default_value), parameter_descriptor, ignore_override)
             .template get<ParameterT>();
    } catch (const ParameterTypeException & error) {
      throw exceptions::InvalidParameterTypeException(name, error.what());
    }
  }

  /// Throws UninitializedStaticallyTypedParameterException when no override gives it a
  /// value (the parameter stays declared, without one).
  template<typename ParameterT>
  auto declare_parameter(
    const std::string & name,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false)
  {
    const rclcpp::ParameterValue type_of{ParameterT{}};
    try {
      return declare_parameter(name, type_of.get_type(), parameter_descriptor, ignore_override)
             .template get<ParameterT>();
    } catch (const ParameterTypeException &) {
      throw exceptions::UninitializedStaticallyTypedParameterException(name);
    }
  }

  /// Declares "<namespace_>.<key>" (or "<key>" for an empty namespace) for every entry.
  template<typename ParameterT>
  std::vector<ParameterT> declare_parameters(
    const std::string & namespace_, const std::map<std::string, ParameterT> & parameters,
    bool ignore_overrides = false)
  {
    std::vector<ParameterT> result;
    const std::string prefix = namespace_.empty() ? "" : namespace_ + ".";
    for (const auto & entry : parameters) {
      result.push_back(
        declare_parameter(
          prefix + entry.first, entry.second, rcl_interfaces::msg::ParameterDescriptor(),
          ignore_overrides));
    }
    return result;
  }

  /// Throws ParameterNotDeclaredException, ParameterImmutableException (read-only) and
  /// InvalidParameterTypeException (statically typed).
  void undeclare_parameter(const std::string & name);
  bool has_parameter(const std::string & name) const;

  /// Refusals come back in the result. Throws ParameterNotDeclaredException for an
  /// undeclared parameter unless undeclared parameters are allowed.
  rcl_interfaces::msg::SetParametersResult set_parameter(const rclcpp::Parameter & parameter);
  std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(
    const std::vector<rclcpp::Parameter> & parameters);
  rcl_interfaces::msg::SetParametersResult set_parameters_atomically(
    const std::vector<rclcpp::Parameter> & parameters);

  /// Throws ParameterNotDeclaredException, or ParameterUninitializedException for a
  /// statically typed parameter that has no value yet.
  rclcpp::Parameter get_parameter(const std::string & name) const;
  /// False, leaving `parameter` alone, when not declared or without a value.
  bool get_parameter(const std::string & name, rclcpp::Parameter & parameter) const;

  template<typename ParameterT>
  bool get_parameter(const std::string & name, ParameterT & parameter) const
  {
    rclcpp::Parameter found;
    if (!get_parameter(name, found)) {
      return false;
    }
    parameter = static_cast<ParameterT>(found.get_value<ParameterT>());
    return true;
  }

  template<typename ParameterT>
  bool get_parameter_or(
    const std::string & name, ParameterT & parameter, const ParameterT & alternative_value) const
  {
    const bool found = get_parameter(name, parameter);
    if (!found) {
      parameter = alternative_value;
    }
    return found;
  }

  template<typename ParameterT>
  ParameterT get_parameter_or(const std::string & name, const ParameterT & alternative_value) const
  {
    ParameterT parameter;
    get_parameter_or(name, parameter, alternative_value);
    return parameter;
  }

  std::vector<rclcpp::Parameter> get_parameters(const std::vector<std::string> & names) const;

  /// The parameters named "<prefix>.<key>", keyed by <key>. False when there is none.
  template<typename ParameterT>
  bool get_parameters(
    const std::string & prefix, std::map<std::string, ParameterT> & values) const
  {
    std::map<std::string, rclcpp::Parameter> found;
    if (!get_parameters_by_prefix(prefix, found)) {
      return false;
    }
    for (const auto & entry : found) {
      values[entry.first] = static_cast<ParameterT>(entry.second.get_value<ParameterT>());
    }
    return true;
  }

  rcl_interfaces::msg::ParameterDescriptor describe_parameter(const std::string & name) const;
  std::vector<rcl_interfaces::msg::ParameterDescriptor> describe_parameters(
    const std::vector<std::string> & names) const;
  std::vector<uint8_t> get_parameter_types(const std::vector<std::string> & names) const;
  /// Depth 0 lists every level.
  rcl_interfaces::msg::ListParametersResult list_parameters(
    const std::vector<std::string> & prefixes, uint64_t depth) const;

  /// Called before a change is made, most recent first; any refusal refuses the change.
  /// The callback stays registered while the returned handle is held.
  [[nodiscard]] OnSetParametersCallbackHandle::SharedPtr add_on_set_parameters_callback(
    OnParametersSetCallbackType callback);
  /// Throws std::runtime_error for a handle that is not registered.
  void remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler);

private:
  bool get_parameters_by_prefix(
    const std::string & prefix, std::map<std::string, rclcpp::Parameter> & parameters) const;
  void set_up_parameters();
  void set_up_rosout();

  NodeOptions options_;
  std::shared_ptr<detail::NodeCore> core_;
  rclcpp::Clock::SharedPtr clock_ = std::make_shared<rclcpp::Clock>(RCL_ROS_TIME);
  std::shared_ptr<detail::NodeParameters> parameters_;
  std::shared_ptr<ParameterService> parameter_service_;
  OnSetParametersCallbackHandle::SharedPtr use_sim_time_check_;
  std::shared_ptr<detail::RosoutRegistration> rosout_;
};

}  // namespace rclcpp

#endif  // RCLCPP__NODE_HPP_
