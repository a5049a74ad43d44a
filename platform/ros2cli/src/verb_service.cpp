// `ros2 service`: the services of the graph, and calling one by hand with a request given
// as YAML. The request is checked completely before anything is sent.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ros2cli/cli_node.hpp"
#include "ros2cli/commands.hpp"
#include "ros2cli/message_codec.hpp"
#include "ros2cli/service_caller.hpp"

namespace ros2cli
{

namespace
{

std::vector<std::string> service_types(rclcpp::Node & node, const std::string & service)
{
  const auto all = node.get_service_names_and_types();
  const auto found = all.find(service);
  return found == all.end() ? std::vector<std::string>{} : found->second;
}

int service_list(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output a list of available services");
  add_spin_time_option(parser);
  parser.add_flag({"-t", "--show-types"}, "Additionally show the service type");
  parser.add_flag({"-c", "--count-services"}, "Only display the number of services discovered");
  parser.add_flag({"--include-hidden-services"}, "Consider hidden services as well");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
    return status;
  }
  CliNode cli(spin_time);
  cli.wait_for_discovery();
  print_names_and_types(
    cli.node().get_service_names_and_types(), parser.flag("include_hidden_services"),
    parser.flag("count_services"), parser.flag("show_types"));
  return 0;
}

std::optional<std::string> checked_service_name(const std::string & name)
{
  try {
    return absolute_name(name, true);
  } catch (const std::exception & error) {
    std::cerr << error.what() << std::endl;
    return std::nullopt;
  }
}

int service_type(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output a service's type");
  add_spin_time_option(parser);
  parser.add_positional("service_name", "Name of the ROS service to get type (e.g. '/talker/list_parameters')");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
    return status;
  }
  const auto service = checked_service_name(*parser.value("service_name"));
  if (!service) {
    return 1;
  }
  CliNode cli(spin_time);
  std::vector<std::string> types;
  cli.wait_until([&]() {
      types = service_types(cli.node(), *service);
      return !types.empty();
    }, spin_time);
  if (types.empty()) {
    std::cerr << "Unknown service '" << *service << "'" << std::endl;
    return 1;
  }
  for (const auto & type : types) {
    std::cout << type << "\n";
  }
  std::cout.flush();
  return 0;
}

int service_call(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Call a service");
  add_spin_time_option(parser);
  parser.add_positional("service_name", "Name of the ROS service to call to (e.g. '/add_two_ints')");
  parser.add_positional("service_type", "Type of the ROS service (e.g. 'std_srvs/srv/Empty')");
  parser.add_positional("values",
    "Values to fill the service request with in YAML format (e.g. '{a: 1, b: 2}'), otherwise "
    "the service request will be published with default values", false);
  parser.add_option({"-r", "--rate"}, "RATE",
    "Repeat the call at a specific rate in Hz");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
    return status;
  }
  std::optional<double> rate;
  if (const auto text = parser.value("rate")) {
    rate = parse_double(*text);
    if (!rate || !(*rate > 0) || *rate > 1e6) {
      return parser.error("argument -r/--rate: invalid positive float value: '" + *text + "'");
    }
  }
  const auto service = checked_service_name(*parser.value("service_name"));
  if (!service) {
    return 1;
  }
  const auto type = parse_interface_name(*parser.value("service_type"), "srv");
  std::unique_ptr<MessageCodec> request_codec;
  std::unique_ptr<MessageCodec> response_codec;
  try {
    if (type && type->kind == "msg") {
      bool message_type = false;
      try {
        MessageCodec{*type};
        message_type = true;
      } catch (const UnknownTypeError &) {
      }
      if (message_type) {
        std::cerr << "The passed type is not a service" << std::endl;
        return 1;
      }
    }
    if (!type || type->kind != "srv") {
      throw UnknownTypeError("not a service type");
    }
    ServiceIntrospection::load(*type);
    request_codec = std::make_unique<MessageCodec>(
      InterfaceName{type->package, "srv", type->name + "_Request"});
    response_codec = std::make_unique<MessageCodec>(
      InterfaceName{type->package, "srv", type->name + "_Response"});
  } catch (const UnknownTypeError &) {
    std::cerr << "The passed service type is invalid" << std::endl;
    return 1;
  }
  DynamicMessage request(&request_codec->members());
  try {
    fill_message_from_yaml(parser.value("values").value_or(""), request_codec->members(),
      request.data());
  } catch (const YamlSyntaxError & error) {
    std::cerr << "The passed value is not valid YAML: " << error.what() << std::endl;
    return 1;
  } catch (const FieldError & error) {
    std::cerr << "Failed to populate field: " << error.what() << std::endl;
    return 1;
  }
  rclcpp::SerializedMessage serialized_request;
  try {
    serialized_request = request_codec->serialize(request);
  } catch (const std::exception & error) {
    std::cerr << "Failed to populate field: " << error.what() << std::endl;
    return 1;
  }

  CliNode cli(spin_time);
  std::vector<std::string> known_types;
  cli.wait_until([&]() {
      known_types = service_types(cli.node(), *service);
      return !known_types.empty();
    }, spin_time);
  if (!known_types.empty() &&
    std::find(known_types.begin(), known_types.end(), type->full()) == known_types.end())
  {
    std::cerr << "The service '" << *service << "' has the type '" << joined(known_types) <<
      "', not '" << type->full() << "'" << std::endl;
    return 1;
  }
  ServiceCaller caller(cli, *service, type->full());
  if (!caller.is_ready()) {
    std::cout << "waiting for service to become available..." << std::endl;
    if (!cli.wait_until([&]() {return caller.is_ready();}, std::chrono::nanoseconds(-1))) {
      return 0;
    }
  }
  const std::string shown = message_to_repr(request_codec->members(), request.data(),
      parser.value("values").value_or(""));
  DynamicMessage response(&response_codec->members());
  auto next = std::chrono::steady_clock::now();
  while (rclcpp::ok()) {
    std::cout << "requester: making request: " << shown << "\n" << std::endl;
    const auto reply = caller.call(serialized_request);
    if (!reply) {
      return rclcpp::ok() ? 1 : 0;
    }
    if (!response_codec->deserialize(*reply, response)) {
      std::cerr << "The response is not a " << type->full() << " response" << std::endl;
      return 1;
    }
    std::cout << "response:\n" << message_to_repr(response_codec->members(), response.data()) <<
      "\n" << std::endl;
    if (!rate) {
      break;
    }
    next += std::chrono::nanoseconds(static_cast<int64_t>(1e9 / *rate));
    const auto now = std::chrono::steady_clock::now();
    if (next > now) {
      cli.spin_for(next - now);
    } else {
      next = now;
    }
  }
  return 0;
}

}  // namespace

int service_command(const std::string & prog, const Arguments & arguments)
{
  static const std::vector<Verb> verbs{
    {"call", "Call a service", service_call},
    {"list", "Output a list of available services", service_list},
    {"type", "Output a service's type", service_type},
  };
  return run_verb(prog, "Various service related sub-commands", verbs, arguments);
}

}  // namespace ros2cli
