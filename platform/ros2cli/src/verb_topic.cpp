// `ros2 topic`: the topics of the graph, what flows on them, and publishing by hand.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "ros2cli/commands.hpp"
#include "topic_verbs.hpp"

namespace ros2cli
{

std::optional<std::string> checked_topic_name(const std::string & name)
{
  try {
    return absolute_name(name);
  } catch (const std::exception & error) {
    std::cerr << error.what() << std::endl;
    return std::nullopt;
  }
}

std::vector<std::string> discover_topic_types(CliNode & cli, const std::string & topic)
{
  std::vector<std::string> types;
  cli.wait_until([&]() {
      types = topic_types(cli.node(), topic);
      return !types.empty();
    }, cli.spin_time());
  return types;
}


namespace
{

int topic_list(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output a list of available topics");
  add_spin_time_option(parser);
  parser.add_flag({"-t", "--show-types"}, "Additionally show the topic type");
  parser.add_flag({"-c", "--count-topics"}, "Only display the number of topics discovered");
  parser.add_flag({"--include-hidden-topics"}, "Consider hidden topics as well");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
    return status;
  }
  CliNode cli(spin_time);
  cli.wait_for_discovery();
  print_names_and_types(
    cli.node().get_topic_names_and_types(), parser.flag("include_hidden_topics"),
    parser.flag("count_topics"), parser.flag("show_types"));
  return 0;
}

int topic_type(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Print a topic's type");
  add_spin_time_option(parser);
  parser.add_positional("topic_name", "Name of the ROS topic to get type (e.g. '/chatter')");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
    return status;
  }
  const auto topic = checked_topic_name(*parser.value("topic_name"));
  if (!topic) {
    return 1;
  }
  CliNode cli(spin_time);
  const auto types = discover_topic_types(cli, *topic);
  if (types.empty()) {
    std::cerr << "Unknown topic '" << *topic << "'" << std::endl;
    return 1;
  }
  for (const auto & type : types) {
    std::cout << type << "\n";
  }
  std::cout.flush();
  return 0;
}

std::string duration_text(const rmw_time_t & time)
{
  const bool infinite = (time.sec == 0 && time.nsec == 0) ||
    (time.sec == 9223372036ull && time.nsec == 854775807ull) ||
    time.sec >= 0x7FFFFFFFull;
  if (infinite) {
    return "Infinite";
  }
  return std::to_string(time.sec * 1000000000ull + time.nsec) + " nanoseconds";
}

void print_endpoint(const rclcpp::TopicEndpointInfo & info)
{
  const auto & qos = info.qos_profile().get_rmw_qos_profile();
  std::string gid;
  char byte[4];
  for (size_t i = 0; i < info.endpoint_gid().size(); ++i) {
    std::snprintf(byte, sizeof(byte), "%02x", info.endpoint_gid()[i]);
    gid += (i == 0 ? "" : ".") + std::string(byte);
  }
  const char * reliability = qos.reliability == RMW_QOS_POLICY_RELIABILITY_RELIABLE ? "RELIABLE" :
    qos.reliability == RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT ? "BEST_EFFORT" : "UNKNOWN";
  const char * durability = qos.durability == RMW_QOS_POLICY_DURABILITY_VOLATILE ? "VOLATILE" :
    qos.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL ? "TRANSIENT_LOCAL" : "UNKNOWN";
  std::string history = "UNKNOWN";
  if (qos.history == RMW_QOS_POLICY_HISTORY_KEEP_LAST) {
    history = "KEEP_LAST (" + std::to_string(qos.depth) + ")";
  } else if (qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL) {
    history = "KEEP_ALL";
  }
  const char * liveliness =
    qos.liveliness == RMW_QOS_POLICY_LIVELINESS_AUTOMATIC ? "AUTOMATIC" :
    qos.liveliness == RMW_QOS_POLICY_LIVELINESS_MANUAL_BY_TOPIC ? "MANUAL_BY_TOPIC" :
    "AUTOMATIC";
  std::cout << "Node name: " << info.node_name() << "\n"
            << "Node namespace: " << info.node_namespace() << "\n"
            << "Topic type: " << info.topic_type() << "\n"
            << "Endpoint type: "
            << (info.endpoint_type() == rclcpp::EndpointType::Publisher ? "PUBLISHER" :
  "SUBSCRIPTION") << "\n"
            << "GID: " << gid << "\n"
            << "QoS profile:\n"
            << "  Reliability: " << reliability << "\n"
            << "  History (Depth): " << history << "\n"
            << "  Durability: " << durability << "\n"
            << "  Lifespan: " << duration_text(qos.lifespan) << "\n"
            << "  Deadline: " << duration_text(qos.deadline) << "\n"
            << "  Liveliness: " << liveliness << "\n"
            << "  Liveliness lease duration: " << duration_text(qos.liveliness_lease_duration)
            << "\n\n";
}

int topic_info(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Print information about a topic");
  add_spin_time_option(parser);
  parser.add_positional("topic_name", "Name of the ROS topic to get info (e.g. '/chatter')");
  parser.add_flag({"-v", "--verbose"},
    "Prints detailed information like the node name, node namespace, topic type, GUID and QoS "
    "Profile of the publishers and subscribers to this topic");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
    return status;
  }
  const auto topic = checked_topic_name(*parser.value("topic_name"));
  if (!topic) {
    return 1;
  }
  CliNode cli(spin_time);
  cli.wait_for_discovery();
  const auto types = topic_types(cli.node(), *topic);
  if (types.empty()) {
    std::cerr << "Unknown topic '" << *topic << "'" << std::endl;
    return 1;
  }
  std::cout << "Type: " << joined(types) << "\n";
  if (!parser.flag("verbose")) {
    std::cout << "Publisher count: " << cli.node().count_publishers(*topic) << "\n"
              << "Subscription count: " << cli.node().count_subscribers(*topic) << std::endl;
    return 0;
  }
  const auto publishers = cli.node().get_publishers_info_by_topic(*topic);
  const auto subscriptions = cli.node().get_subscriptions_info_by_topic(*topic);
  std::cout << "\nPublisher count: " << publishers.size() << "\n\n";
  for (const auto & info : publishers) {
    print_endpoint(info);
  }
  std::cout << "Subscription count: " << subscriptions.size() << "\n\n";
  for (const auto & info : subscriptions) {
    print_endpoint(info);
  }
  std::cout.flush();
  return 0;
}

}  // namespace

int topic_command(const std::string & prog, const Arguments & arguments)
{
  static const std::vector<Verb> verbs{
    {"bw", "Display bandwidth used by topic", topic_bw},
    {"echo", "Output messages from a topic", topic_echo},
    {"hz", "Print the average publishing rate to screen", topic_hz},
    {"info", "Print information about a topic", topic_info},
    {"list", "Output a list of available topics", topic_list},
    {"pub", "Publish a message to a topic", topic_pub},
    {"type", "Print a topic's type", topic_type},
  };
  return run_verb(prog, "Various topic related sub-commands", verbs, arguments);
}

}  // namespace ros2cli
