// `ros2 topic pub`: one message, given as YAML, published once, a number of times, or at a
// rate until interrupted. Every check happens before the publisher exists, so bad input
// never reaches the graph.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "ros2cli/message_codec.hpp"
#include "ros2cli/qos_options.hpp"
#include "topic_verbs.hpp"

namespace ros2cli
{

namespace
{

constexpr std::chrono::seconds acknowledgement_bound(10);

}  // namespace

int topic_pub(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Publish a message to a topic");
  add_spin_time_option(parser);
  add_qos_options(parser);
  parser.add_option({"-r", "--rate"}, "N", "Publishing rate in Hz", "1");
  parser.add_option({"-p", "--print"}, "N",
    "Only print every N-th published message (negative values disable printing)", "1");
  parser.add_flag({"-1", "--once"}, "Publish one message and exit");
  parser.add_option({"-t", "--times"}, "TIMES", "Publish this number of times and then exit");
  parser.add_option({"-w", "--wait-matching-subscriptions"}, "WAIT_MATCHING_SUBSCRIPTIONS",
    "Wait until finding the specified number of matching subscriptions. Defaults to 1 when "
    "using \"-1\"/\"--once\"/\"--times\", otherwise defaults to 0.");
  parser.add_option({"--keep-alive"}, "KEEP_ALIVE",
    "Keep publishing node alive for N seconds after the last msg", "0.1");
  parser.add_positional("topic_name", "Name of the ROS topic to publish to (e.g. '/chatter')");
  parser.add_positional("message_type", "Type of the ROS message (e.g. 'std_msgs/String')");
  parser.add_positional("values",
    "Values to fill the message with in YAML format (e.g. 'data: Hello World'), otherwise the "
    "message will be published with default values", false);
  int status = 0;
  std::chrono::nanoseconds spin_time;
  QosChoice qos_choice;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status) ||
    !qos_choice_of(parser, qos_choice, status))
  {
    return status;
  }
  const auto rate = parse_double(*parser.value("rate"));
  if (!rate || !(*rate > 0) || *rate > 1e6) {
    return parser.error("argument -r/--rate: invalid positive float value: '" +
             *parser.value("rate") + "'");
  }
  const auto print_every = parse_long(*parser.value("print"));
  if (!print_every) {
    return parser.error("argument -p/--print: invalid int value: '" + *parser.value("print") +
             "'");
  }
  long long times = -1;
  if (parser.flag("once")) {
    times = 1;
  }
  if (const auto text = parser.value("times")) {
    const auto number = parse_long(*text);
    if (!number || *number < 1) {
      return parser.error("argument -t/--times: invalid positive int value: '" + *text + "'");
    }
    if (parser.flag("once")) {
      return parser.error("argument -t/--times: not allowed with argument -1/--once");
    }
    times = *number;
  }
  long long wait_matching = times > 0 ? 1 : 0;
  if (const auto text = parser.value("wait_matching_subscriptions")) {
    const auto number = parse_long(*text);
    if (!number || *number < 0) {
      return parser.error("argument -w/--wait-matching-subscriptions: invalid non-negative int "
               "value: '" + *text + "'");
    }
    wait_matching = *number;
  }
  const auto keep_alive = parse_double(*parser.value("keep_alive"));
  if (!keep_alive || *keep_alive < 0 || *keep_alive > 1e6) {
    return parser.error("argument --keep-alive: invalid non-negative float value: '" +
             *parser.value("keep_alive") + "'");
  }
  const auto topic = checked_topic_name(*parser.value("topic_name"));
  if (!topic) {
    return 1;
  }
  const auto type = parse_interface_name(*parser.value("message_type"), "msg");
  std::unique_ptr<MessageCodec> codec;
  try {
    if (!type || type->kind != "msg") {
      throw UnknownTypeError("not a message type");
    }
    codec = std::make_unique<MessageCodec>(*type);
  } catch (const UnknownTypeError &) {
    std::cerr << "The passed message type is invalid" << std::endl;
    return 1;
  }
  DynamicMessage message(&codec->members());
  try {
    fill_message_from_yaml(parser.value("values").value_or(""), codec->members(), message.data());
  } catch (const YamlSyntaxError & error) {
    std::cerr << "The passed value is not valid YAML: " << error.what() << std::endl;
    return 1;
  } catch (const NotAMappingError & error) {
    // Humble's pub says this one before it populates any field, so without the prefix.
    std::cerr << error.what() << std::endl;
    return 1;
  } catch (const FieldError & error) {
    std::cerr << "Failed to populate field: " << error.what() << std::endl;
    return 1;
  }
  rclcpp::SerializedMessage serialized;
  try {
    serialized = codec->serialize(message);
  } catch (const std::exception & error) {
    std::cerr << "Failed to populate field: " << error.what() << std::endl;
    return 1;
  }
  const std::string shown =
    message_to_repr(codec->members(), message.data(), parser.value("values").value_or(""));

  CliNode cli(spin_time);
  const auto known_types = discover_topic_types(cli, *topic);
  if (!known_types.empty() &&
    std::find(known_types.begin(), known_types.end(), type->full()) == known_types.end())
  {
    std::cerr << "The topic '" << *topic << "' has the type '" << joined(known_types) <<
      "', not '" << type->full() << "'" << std::endl;
    return 1;
  }
  // Humble publishes reliable and transient local with a depth of 1: a subscription whose
  // side of the match completes only after the sample went out still gets it.
  auto publisher = cli.node().create_generic_publisher(
    *topic, type->full(), apply_qos_choice(rclcpp::QoS(1).reliable().transient_local(),
    qos_choice));

  if (wait_matching > 0 &&
    publisher->get_subscription_count() < static_cast<size_t>(wait_matching))
  {
    std::cout << "Waiting for at least " << wait_matching << " matching subscription(s)..." <<
      std::endl;
    if (!cli.wait_until([&]() {
        return publisher->get_subscription_count() >= static_cast<size_t>(wait_matching);
      }, std::chrono::nanoseconds(-1)))
    {
      return 0;
    }
  }
  std::cout << "publisher: beginning loop" << std::endl;
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / *rate));
  auto next = std::chrono::steady_clock::now();
  for (long long count = 1; rclcpp::ok(); ++count) {
    publisher->publish(serialized);
    if (*print_every > 0 && count % *print_every == 0) {
      std::cout << "publishing #" << count << ": " << shown << "\n" << std::endl;
    }
    if (times > 0 && count >= times) {
      // Exiting straight away could take the last message with it before a reliable
      // subscription has it (a lost sample is only sent again later); wait for the
      // acknowledgements, and do not report success without them.
      if (!publisher->wait_for_all_acked(acknowledgement_bound)) {
        std::cerr << "Not every matched subscription acknowledged the last message within " <<
          std::chrono::duration_cast<std::chrono::seconds>(acknowledgement_bound).count() <<
          " s" << std::endl;
        return 1;
      }
      cli.spin_for(std::chrono::nanoseconds(static_cast<int64_t>(*keep_alive * 1e9)));
      break;
    }
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) {
      next = now;  // fell behind: go on at the rate from here rather than bursting
    }
    cli.spin_for(next - now);
  }
  return 0;
}

}  // namespace ros2cli
