#ifndef RCLCPP__DETAIL__NODE_PARAMETERS_HPP_
#define RCLCPP__DETAIL__NODE_PARAMETERS_HPP_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/list_parameters_result.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/parameter_event.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/parameter_value.hpp"

namespace rclcpp
{
namespace detail
{

/// A node's parameters: declaration, checks against their descriptors, set-parameters
/// callbacks and the events that report every change. It knows nothing of DDS: events go
/// to a sink the node gives it. Thread-safe; the callbacks run under its lock.
class NodeParameters
{
public:
  using EventSink = std::function<void (const rcl_interfaces::msg::ParameterEvent &)>;
  using CallbackHandle = node_interfaces::OnSetParametersCallbackHandle;

  /// `overrides` are the initial values that declarations take in place of their defaults.
  NodeParameters(
    std::string node_fqn, std::map<std::string, ParameterValue> overrides,
    bool allow_undeclared);

  /// Where events go from now on (an empty sink drops them).
  void set_event_sink(EventSink sink);

  const ParameterValue & declare_parameter(
    const std::string & name, const ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & descriptor, bool ignore_override);

  /// A statically typed parameter without a default: it takes its value from an override
  /// or stays uninitialized until set.
  const ParameterValue & declare_parameter(
    const std::string & name, ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor & descriptor, bool ignore_override);

  void undeclare_parameter(const std::string & name);
  bool has_parameter(const std::string & name) const;

  /// Each parameter on its own; a refused one does not stop the others.
  std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(
    const std::vector<Parameter> & parameters);

  /// All or none.
  rcl_interfaces::msg::SetParametersResult set_parameters_atomically(
    const std::vector<Parameter> & parameters);

  std::vector<Parameter> get_parameters(const std::vector<std::string> & names) const;
  Parameter get_parameter(const std::string & name) const;
  /// False when the parameter is not declared or holds no value.
  bool get_parameter(const std::string & name, Parameter & parameter) const;
  /// The parameters named "<prefix>.<rest>" (every parameter for an empty prefix), keyed
  /// by <rest>. False when there is none.
  bool get_parameters_by_prefix(
    const std::string & prefix, std::map<std::string, Parameter> & parameters) const;

  std::vector<rcl_interfaces::msg::ParameterDescriptor> describe_parameters(
    const std::vector<std::string> & names) const;
  std::vector<uint8_t> get_parameter_types(const std::vector<std::string> & names) const;
  rcl_interfaces::msg::ListParametersResult list_parameters(
    const std::vector<std::string> & prefixes, uint64_t depth) const;

  /// The most recently added callback runs first; a callback that refuses stops the rest.
  CallbackHandle::SharedPtr add_on_set_parameters_callback(
    CallbackHandle::OnParametersSetCallbackType callback);
  /// Throws std::runtime_error for a handle that is not registered.
  void remove_on_set_parameters_callback(const CallbackHandle * handle);

  const std::map<std::string, ParameterValue> & get_parameter_overrides() const
  {
    return overrides_;
  }

  NodeParameters(const NodeParameters &) = delete;
  NodeParameters & operator=(const NodeParameters &) = delete;

private:
  struct Info
  {
    ParameterValue value;
    rcl_interfaces::msg::ParameterDescriptor descriptor;
  };
  using InfoMap = std::map<std::string, Info>;

  class MutationGuard;

  const ParameterValue & declare(
    const std::string & name, ParameterType type, const ParameterValue & default_value,
    rcl_interfaces::msg::ParameterDescriptor descriptor, bool ignore_override);

  /// Checks the values against the descriptors in `infos` (missing ones count as
  /// dynamically typed), asks the callbacks (when `ask_callbacks`) and, if all agree,
  /// writes them into `infos`.
  rcl_interfaces::msg::SetParametersResult check_and_store(
    const std::vector<Parameter> & parameters, InfoMap & infos, bool ask_callbacks);

  rcl_interfaces::msg::SetParametersResult call_callbacks(
    const std::vector<Parameter> & parameters);

  void publish(rcl_interfaces::msg::ParameterEvent & event) const;

  const std::string node_fqn_;
  const std::map<std::string, ParameterValue> overrides_;
  const bool allow_undeclared_;

  mutable std::recursive_mutex mutex_;
  bool in_callback_ = false;
  InfoMap parameters_;
  std::list<CallbackHandle::WeakPtr> callbacks_;
  EventSink sink_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__NODE_PARAMETERS_HPP_
