// `ros2 topic echo`, `hz` and `bw`: subscribers to a topic of a type known only by name.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ros2cli/message_codec.hpp"
#include "ros2cli/qos_options.hpp"
#include "topic_verbs.hpp"

namespace ros2cli
{

namespace
{

void write_out(const std::string & text)
{
  // Flushed per message so that a pipe sees each one as it arrives.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// What a reader of the topic should ask for when the user gave no QoS: what every known
// publisher offers, so that a best-effort or transient-local publisher is still heard.
rclcpp::QoS adapted_qos(
  rclcpp::Node & node, const std::string & topic, const QosChoice & choice, size_t depth = 10)
{
  rclcpp::QoS qos(depth);
  const auto publishers = node.get_publishers_info_by_topic(topic);
  if (!publishers.empty()) {
    bool all_reliable = true;
    bool all_transient_local = true;
    for (const auto & info : publishers) {
      const auto & profile = info.qos_profile().get_rmw_qos_profile();
      all_reliable = all_reliable && profile.reliability == RMW_QOS_POLICY_RELIABILITY_RELIABLE;
      all_transient_local = all_transient_local &&
        profile.durability == RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
    }
    if (!all_reliable) {
      qos.best_effort();
    }
    if (all_transient_local) {
      qos.transient_local();
    }
  }
  return apply_qos_choice(qos, choice);
}

// The type to subscribe with: the one given, checked against the graph, or the graph's.
std::optional<InterfaceName> subscription_type(
  CliNode & cli, const std::string & topic, const std::optional<std::string> & given)
{
  const auto types = discover_topic_types(cli, topic);
  if (!given) {
    if (types.empty()) {
      std::cerr << "WARNING: topic [" << topic << "] does not appear to be published yet\n"
                << "Could not determine the type for the passed topic" << std::endl;
      return std::nullopt;
    }
    if (types.size() > 1) {
      std::cerr << "The passed topic has more than one type: " << joined(types) << std::endl;
      return std::nullopt;
    }
  }
  const std::string text = given ? *given : types.front();
  const auto name = parse_interface_name(text, "msg");
  bool loads = name && name->kind == "msg";
  try {
    loads = loads && MessageIntrospection::load(*name).members() != nullptr;
  } catch (const UnknownTypeError &) {
    loads = false;
  }
  if (!loads) {
    std::cerr << "The passed message type is invalid" << std::endl;
    return std::nullopt;
  }
  if (!types.empty() && std::find(types.begin(), types.end(), name->full()) == types.end()) {
    std::cerr << "The topic '" << topic << "' has the type '" << joined(types) << "', not '" <<
      name->full() << "'" << std::endl;
    return std::nullopt;
  }
  return name;
}

}  // namespace

int topic_echo(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output messages from a topic");
  add_spin_time_option(parser);
  add_qos_options(parser);
  parser.add_flag({"--csv"}, "Output all recursive fields separated by commas (e.g. for plotting)");
  parser.add_option({"--field"}, "FIELD",
    "Echo a selected field of a message. Use '.' to select sub-fields. For example, to echo the "
    "position field of a nav_msgs/msg/Odometry message: 'ros2 topic echo /odom --field "
    "pose.pose.position'");
  parser.add_flag({"-f", "--full-length"},
    "Output all elements for arrays, bytes, and string with a length > '--truncate-length', by "
    "default they are truncated after '--truncate-length' elements with '...''");
  parser.add_option({"-l", "--truncate-length"}, "TRUNCATE_LENGTH",
    "The length to truncate arrays, bytes, and string to", "128");
  parser.add_flag({"--once"}, "Print the first message received and then exit");
  parser.add_positional("topic_name", "Name of the ROS topic to listen to (e.g. '/chatter')");
  parser.add_positional("message_type",
    "Type of the ROS message (e.g. 'std_msgs/msg/String')", false);
  int status = 0;
  std::chrono::nanoseconds spin_time;
  QosChoice qos_choice;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status) ||
    !qos_choice_of(parser, qos_choice, status))
  {
    return status;
  }
  OutputOptions output;
  const auto truncate = parse_long(*parser.value("truncate_length"));
  if (!truncate || *truncate < 0) {
    return parser.error("argument -l/--truncate-length: invalid int value: '" +
             *parser.value("truncate_length") + "'");
  }
  output.truncate_length = parser.flag("full_length") ? 0 : static_cast<size_t>(*truncate);
  const auto topic = checked_topic_name(*parser.value("topic_name"));
  if (!topic) {
    return 1;
  }

  CliNode cli(spin_time);
  const auto type = subscription_type(cli, *topic, parser.value("message_type"));
  if (!type) {
    return 1;
  }
  std::unique_ptr<MessageCodec> codec;
  try {
    codec = std::make_unique<MessageCodec>(*type);
  } catch (const UnknownTypeError &) {
    std::cerr << "The passed message type is invalid" << std::endl;
    return 1;
  }
  std::optional<FieldPath> field;
  if (const auto path = parser.value("field")) {
    try {
      field = resolve_field_path(codec->members(), *path);
    } catch (const FieldError & error) {
      std::cerr << "Invalid field value '" << *path << "': " << error.what() << std::endl;
      return 1;
    }
  }

  const bool csv = parser.flag("csv");
  const bool once = parser.flag("once");
  bool done = false;
  DynamicMessage message(&codec->members());
  auto print = [&](std::shared_ptr<rclcpp::SerializedMessage> serialized) {
      if (done) {
        return;
      }
      if (!codec->deserialize(*serialized, message)) {
        std::cerr << "A message on " << *topic << " is not a " << type->full() << "; skipped" <<
          std::endl;
        return;
      }
      if (csv) {
        write_out((field ? field_to_csv(*field, message.data(), output) :
        message_to_csv(codec->members(), message.data(), output)) + "\n");
      } else {
        write_out((field ? field_to_yaml(*field, message.data(), output) :
        message_to_yaml(codec->members(), message.data(), output)) + "---\n");
      }
      done = once;
    };
  auto subscription = cli.node().create_generic_subscription(
    *topic, type->full(), adapted_qos(cli.node(), *topic, qos_choice), print);
  cli.wait_until([&]() {return done;}, std::chrono::nanoseconds(-1));
  return 0;
}

namespace
{

// Waits, without limit, for the topic to appear and subscribes to it with its own type.
// The queue is deep: a terminal process that is not scheduled for a while on a busy machine
// must take the messages late rather than lose them, or the rate it reports drops.
std::shared_ptr<rclcpp::GenericSubscription> subscribe_when_published(
  CliNode & cli, const std::string & topic, rclcpp::GenericSubscription::Callback callback)
{
  auto types = discover_topic_types(cli, topic);
  if (types.empty()) {
    std::cerr << "WARNING: topic [" << topic << "] does not appear to be published yet" <<
      std::endl;
    cli.wait_until([&]() {
        types = topic_types(cli.node(), topic);
        return !types.empty();
      }, std::chrono::nanoseconds(-1));
  }
  if (types.empty()) {
    return nullptr;
  }
  return cli.node().create_generic_subscription(
    topic, types.front(), adapted_qos(cli.node(), topic, QosChoice{}, 1000), std::move(callback));
}

bool window_of(const ArgumentParser & parser, size_t & window, int & status)
{
  const auto text = *parser.value("window");
  const auto number = parse_long(text);
  if (!number || *number < 2) {
    status = parser.error("argument -w/--window: invalid value: '" + text +
        "' (at least 2 messages)");
    return false;
  }
  window = static_cast<size_t>(*number);
  return true;
}

std::string amount(double value, const char * unit)
{
  char text[64];
  if (value < 1000) {
    std::snprintf(text, sizeof(text), "%.2f B%s", value, unit);
  } else if (value < 1000000) {
    std::snprintf(text, sizeof(text), "%.2f KB%s", value / 1000, unit);
  } else {
    std::snprintf(text, sizeof(text), "%.2f MB%s", value / 1000000, unit);
  }
  return text;
}

}  // namespace

int topic_hz(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Print the average publishing rate to screen");
  add_spin_time_option(parser);
  parser.add_option({"-w", "--window"}, "WINDOW",
    "window size, in # of messages, for calculating rate", "10000");
  parser.add_positional("topic_name",
    "Name of the ROS topic to listen to (e.g. '/chatter')");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  size_t window = 0;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status) ||
    !window_of(parser, window, status))
  {
    return status;
  }
  const auto topic = checked_topic_name(*parser.value("topic_name"));
  if (!topic) {
    return 1;
  }
  CliNode cli(spin_time);
  std::deque<std::chrono::steady_clock::time_point> arrivals;
  size_t unreported = 0;
  auto subscription = subscribe_when_published(cli, *topic,
      [&](std::shared_ptr<rclcpp::SerializedMessage>) {
        arrivals.push_back(std::chrono::steady_clock::now());
        if (arrivals.size() > window) {
          arrivals.pop_front();
        }
        ++unreported;
      });
  while (subscription && cli.spin_for(std::chrono::seconds(1))) {
    if (unreported == 0) {
      write_out("no new messages\n");
      continue;
    }
    unreported = 0;
    if (arrivals.size() < 2) {
      continue;
    }
    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.size(); ++i) {
      gaps.push_back(std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count());
    }
    double mean = 0;
    for (double gap : gaps) {
      mean += gap;
    }
    mean /= static_cast<double>(gaps.size());
    double variance = 0;
    for (double gap : gaps) {
      variance += (gap - mean) * (gap - mean);
    }
    const double deviation = std::sqrt(variance / static_cast<double>(gaps.size()));
    char text[256];
    std::snprintf(text, sizeof(text),
      "average rate: %.3f\n\tmin: %.3fs max: %.3fs std dev: %.5fs window: %zu\n",
      mean > 0 ? 1.0 / mean : 0.0, *std::min_element(gaps.begin(), gaps.end()),
      *std::max_element(gaps.begin(), gaps.end()), deviation, arrivals.size());
    write_out(text);
  }
  return 0;
}

int topic_bw(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Display bandwidth used by topic");
  add_spin_time_option(parser);
  parser.add_option({"-w", "--window"}, "WINDOW",
    "maximum window size, in # of messages, for calculating rate", "100");
  parser.add_positional("topic_name", "Topic name to monitor for bandwidth utilization");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  size_t window = 0;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status) ||
    !window_of(parser, window, status))
  {
    return status;
  }
  const auto topic = checked_topic_name(*parser.value("topic_name"));
  if (!topic) {
    return 1;
  }
  CliNode cli(spin_time);
  std::deque<std::pair<std::chrono::steady_clock::time_point, size_t>> arrivals;
  auto subscription = subscribe_when_published(cli, *topic,
      [&](std::shared_ptr<rclcpp::SerializedMessage> message) {
        arrivals.emplace_back(std::chrono::steady_clock::now(), message->size());
        if (arrivals.size() > window) {
          arrivals.pop_front();
        }
      });
  if (subscription) {
    write_out("Subscribed to [" + *topic + "]\n");
  }
  while (subscription && cli.spin_for(std::chrono::seconds(1))) {
    if (arrivals.size() < 2) {
      continue;
    }
    size_t total = 0;
    size_t smallest = arrivals.front().second;
    size_t largest = 0;
    for (const auto & [time, size] : arrivals) {
      (void)time;
      total += size;
      smallest = std::min(smallest, size);
      largest = std::max(largest, size);
    }
    const double seconds = std::chrono::duration<double>(
      std::chrono::steady_clock::now() - arrivals.front().first).count();
    const double mean = static_cast<double>(total) / static_cast<double>(arrivals.size());
    write_out(amount(seconds > 0 ? static_cast<double>(total) / seconds : 0.0, "/s") + " from " +
      std::to_string(arrivals.size()) + " messages\n\tMessage size mean: " + amount(mean, "") +
      " min: " + amount(static_cast<double>(smallest), "") + " max: " +
      amount(static_cast<double>(largest), "") + "\n");
  }
  return 0;
}

}  // namespace ros2cli
