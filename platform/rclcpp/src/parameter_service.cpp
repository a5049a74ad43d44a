#include "rclcpp/parameter_service.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/detail/node_parameters.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp
{

namespace
{

void log_refusal(const char * what, const std::exception & error)
{
  RCLCPP_DEBUG(rclcpp::get_logger("rclcpp"), "%s: %s", what, error.what());
}

std::vector<Parameter> from_messages(const std::vector<rcl_interfaces::msg::Parameter> & messages)
{
  std::vector<Parameter> parameters;
  parameters.reserve(messages.size());
  for (const auto & message : messages) {
    parameters.push_back(Parameter::from_parameter_msg(message));
  }
  return parameters;
}

rcl_interfaces::msg::SetParametersResult refusal(const std::exception & error)
{
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = false;
  result.reason = error.what();
  return result;
}

}  // namespace

ParameterService::ParameterService(
  Node & node, std::shared_ptr<detail::NodeParameters> parameters,
  const rmw_qos_profile_t & qos_profile)
{
  const std::string prefix = std::string(node.get_name()) + "/";
  // The callbacks share the parameters: a request being served keeps them alive even if
  // the node is destroyed meanwhile.
  get_parameters_service_ = node.create_service<rcl_interfaces::srv::GetParameters>(
    prefix + "get_parameters",
    [parameters](
      const std::shared_ptr<rcl_interfaces::srv::GetParameters::Request> request,
      std::shared_ptr<rcl_interfaces::srv::GetParameters::Response> response) {
      try {
        for (const Parameter & parameter : parameters->get_parameters(request->names)) {
          response->values.push_back(parameter.get_value_message());
        }
      } catch (const std::exception & error) {
        response->values.clear();
        log_refusal("Failed to get parameters", error);
      }
    },
    qos_profile);

  get_parameter_types_service_ = node.create_service<rcl_interfaces::srv::GetParameterTypes>(
    prefix + "get_parameter_types",
    [parameters](
      const std::shared_ptr<rcl_interfaces::srv::GetParameterTypes::Request> request,
      std::shared_ptr<rcl_interfaces::srv::GetParameterTypes::Response> response) {
      try {
        response->types = parameters->get_parameter_types(request->names);
      } catch (const std::exception & error) {
        response->types.clear();
        log_refusal("Failed to get parameter types", error);
      }
    },
    qos_profile);

  set_parameters_service_ = node.create_service<rcl_interfaces::srv::SetParameters>(
    prefix + "set_parameters",
    [parameters](
      const std::shared_ptr<rcl_interfaces::srv::SetParameters::Request> request,
      std::shared_ptr<rcl_interfaces::srv::SetParameters::Response> response) {
      // One result per parameter, in request order, whatever happens to the others.
      for (const auto & message : request->parameters) {
        try {
          response->results.push_back(
            parameters->set_parameters_atomically({Parameter::from_parameter_msg(message)}));
        } catch (const std::exception & error) {
          log_refusal("Failed to set parameter", error);
          response->results.push_back(refusal(error));
        }
      }
    },
    qos_profile);

  set_parameters_atomically_service_ =
    node.create_service<rcl_interfaces::srv::SetParametersAtomically>(
    prefix + "set_parameters_atomically",
    [parameters](
      const std::shared_ptr<rcl_interfaces::srv::SetParametersAtomically::Request> request,
      std::shared_ptr<rcl_interfaces::srv::SetParametersAtomically::Response> response) {
      try {
        response->result = parameters->set_parameters_atomically(
          from_messages(request->parameters));
      } catch (const std::exception & error) {
        log_refusal("Failed to set parameters atomically", error);
        response->result = refusal(error);
      }
    },
    qos_profile);

  describe_parameters_service_ = node.create_service<rcl_interfaces::srv::DescribeParameters>(
    prefix + "describe_parameters",
    [parameters](
      const std::shared_ptr<rcl_interfaces::srv::DescribeParameters::Request> request,
      std::shared_ptr<rcl_interfaces::srv::DescribeParameters::Response> response) {
      try {
        response->descriptors = parameters->describe_parameters(request->names);
      } catch (const std::exception & error) {
        response->descriptors.clear();
        log_refusal("Failed to describe parameters", error);
      }
    },
    qos_profile);

  list_parameters_service_ = node.create_service<rcl_interfaces::srv::ListParameters>(
    prefix + "list_parameters",
    [parameters](
      const std::shared_ptr<rcl_interfaces::srv::ListParameters::Request> request,
      std::shared_ptr<rcl_interfaces::srv::ListParameters::Response> response) {
      response->result = parameters->list_parameters(request->prefixes, request->depth);
    },
    qos_profile);
}

}  // namespace rclcpp
