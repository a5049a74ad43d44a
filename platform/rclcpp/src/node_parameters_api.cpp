// The parameter part of rclcpp::Node.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rcl_interfaces/msg/parameter_event.hpp"
#include "rclcpp/detail/node_parameters.hpp"
#include "rclcpp/detail/parameter_overrides.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/parameter_service.hpp"

namespace rclcpp
{

namespace
{

// Command-line overrides first (the context's, then the node's own arguments), then the
// options' list: each later source wins.
std::map<std::string, ParameterValue> resolve_overrides(
  const detail::NodeCore & core, const NodeOptions & options)
{
  std::map<std::string, ParameterValue> overrides;
  for (const detail::ParsedArguments * arguments :
    {core.global_arguments(), core.local_arguments()})
  {
    if (arguments) {
      detail::collect_parameter_overrides(
        arguments->parameter_blocks, core.fully_qualified_name(), overrides);
    }
  }
  for (const Parameter & parameter : options.parameter_overrides()) {
    overrides[parameter.get_name()] = parameter.get_parameter_value();
  }
  return overrides;
}

}  // namespace

void Node::set_up_parameters()
{
  parameters_ = std::make_shared<detail::NodeParameters>(
    core_->fully_qualified_name(), resolve_overrides(*core_, options_),
    options_.allow_undeclared_parameters());

  if (options_.start_parameter_services()) {
    parameter_service_ = std::make_shared<ParameterService>(*this, parameters_);
  }
  if (options_.start_parameter_event_publisher()) {
    auto publisher = create_publisher<rcl_interfaces::msg::ParameterEvent>(
      "/parameter_events", options_.parameter_event_qos());
    parameters_->set_event_sink(
      [publisher](const rcl_interfaces::msg::ParameterEvent & event) {
        publisher->publish(event);
      });
  }

  if (options_.automatically_declare_parameters_from_overrides()) {
    rcl_interfaces::msg::ParameterDescriptor descriptor;
    descriptor.dynamic_typing = true;
    for (const auto & entry : parameters_->get_parameter_overrides()) {
      if (!parameters_->has_parameter(entry.first)) {
        parameters_->declare_parameter(entry.first, entry.second, descriptor, true);
      }
    }
  }

  // Every node has it; with no simulated clock here, true is accepted but changes nothing.
  const std::string use_sim_time = "use_sim_time";
  const ParameterValue value = parameters_->has_parameter(use_sim_time) ?
    parameters_->get_parameter(use_sim_time).get_parameter_value() :
    parameters_->declare_parameter(
    use_sim_time, ParameterValue(false), rcl_interfaces::msg::ParameterDescriptor(), false);
  if (value.get_type() != PARAMETER_BOOL) {
    RCLCPP_ERROR(
      get_logger(), "Invalid type '%s' for parameter 'use_sim_time', should be 'bool'",
      to_string(value.get_type()).c_str());
    throw std::invalid_argument("Invalid type for parameter 'use_sim_time', should be 'bool'");
  }
  use_sim_time_check_ = parameters_->add_on_set_parameters_callback(
    [use_sim_time](const std::vector<Parameter> & parameters) {
      rcl_interfaces::msg::SetParametersResult result;
      result.successful = true;
      for (const Parameter & parameter : parameters) {
        if (parameter.get_name() == use_sim_time && parameter.get_type() != PARAMETER_BOOL) {
          result.successful = false;
          result.reason = "'" + use_sim_time + "' must be a bool";
          break;
        }
      }
      return result;
    });
}

const ParameterValue & Node::declare_parameter(
  const std::string & name, const ParameterValue & default_value,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  return parameters_->declare_parameter(name, default_value, parameter_descriptor, ignore_override);
}

const ParameterValue & Node::declare_parameter(
  const std::string & name, ParameterType type,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  return parameters_->declare_parameter(name, type, parameter_descriptor, ignore_override);
}

void Node::undeclare_parameter(const std::string & name)
{
  parameters_->undeclare_parameter(name);
}

bool Node::has_parameter(const std::string & name) const
{
  return parameters_->has_parameter(name);
}

rcl_interfaces::msg::SetParametersResult Node::set_parameter(const Parameter & parameter)
{
  return parameters_->set_parameters_atomically({parameter});
}

std::vector<rcl_interfaces::msg::SetParametersResult> Node::set_parameters(
  const std::vector<Parameter> & parameters)
{
  return parameters_->set_parameters(parameters);
}

rcl_interfaces::msg::SetParametersResult Node::set_parameters_atomically(
  const std::vector<Parameter> & parameters)
{
  return parameters_->set_parameters_atomically(parameters);
}

Parameter Node::get_parameter(const std::string & name) const
{
  return parameters_->get_parameter(name);
}

bool Node::get_parameter(const std::string & name, Parameter & parameter) const
{
  return parameters_->get_parameter(name, parameter);
}

std::vector<Parameter> Node::get_parameters(const std::vector<std::string> & names) const
{
  return parameters_->get_parameters(names);
}

bool Node::get_parameters_by_prefix(
  const std::string & prefix, std::map<std::string, Parameter> & parameters) const
{
  return parameters_->get_parameters_by_prefix(prefix, parameters);
}

rcl_interfaces::msg::ParameterDescriptor Node::describe_parameter(const std::string & name) const
{
  auto descriptors = parameters_->describe_parameters({name});
  if (descriptors.size() != 1) {
    throw std::runtime_error("number of described parameters unexpectedly not one");
  }
  return descriptors.front();
}

std::vector<rcl_interfaces::msg::ParameterDescriptor> Node::describe_parameters(
  const std::vector<std::string> & names) const
{
  return parameters_->describe_parameters(names);
}

std::vector<uint8_t> Node::get_parameter_types(const std::vector<std::string> & names) const
{
  return parameters_->get_parameter_types(names);
}

rcl_interfaces::msg::ListParametersResult Node::list_parameters(
  const std::vector<std::string> & prefixes, uint64_t depth) const
{
  return parameters_->list_parameters(prefixes, depth);
}

Node::OnSetParametersCallbackHandle::SharedPtr Node::add_on_set_parameters_callback(
  OnParametersSetCallbackType callback)
{
  return parameters_->add_on_set_parameters_callback(std::move(callback));
}

void Node::remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler)
{
  parameters_->remove_on_set_parameters_callback(handler);
}

}  // namespace rclcpp
