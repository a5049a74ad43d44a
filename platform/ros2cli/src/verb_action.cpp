// `ros2 action`: the actions of the graph, who serves and calls them, and sending a goal
// by hand. An action is found the way ROS 2 finds one: by its feedback topic and its
// send_goal service, whose names end in "/_action/feedback" and "/_action/send_goal".

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ros2cli/cli_node.hpp"
#include "ros2cli/commands.hpp"
#include "ros2cli/message_codec.hpp"
#include "ros2cli/message_yaml.hpp"
#include "rclcpp/detail/serialized_client.hpp"

namespace ros2cli
{

namespace
{

const std::string kFeedbackSuffix = "/_action/feedback";
const std::string kFeedbackTypeSuffix = "_FeedbackMessage";
const std::string kSendGoalSuffix = "/_action/send_goal";
const std::string kSendGoalTypeSuffix = "_SendGoal";

bool ends_with(const std::string & text, const std::string & suffix)
{
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string without_suffix(const std::string & text, const std::string & suffix)
{
  return text.substr(0, text.size() - suffix.size());
}

// Action names and types from names and types of feedback topics or send_goal services.
std::map<std::string, std::vector<std::string>> actions_of(
  const std::map<std::string, std::vector<std::string>> & names_and_types,
  const std::string & name_suffix, const std::string & type_suffix)
{
  std::map<std::string, std::vector<std::string>> actions;
  for (const auto & [name, types] : names_and_types) {
    if (!ends_with(name, name_suffix)) {
      continue;
    }
    std::vector<std::string> action_types;
    for (const auto & type : types) {
      if (ends_with(type, type_suffix)) {
        action_types.push_back(without_suffix(type, type_suffix));
      }
    }
    if (!action_types.empty()) {
      actions[without_suffix(name, name_suffix)] = action_types;
    }
  }
  return actions;
}

int action_list(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Output a list of action names");
  add_spin_time_option(parser);
  parser.add_flag({"-t", "--show-types"}, "Additionally show the action type");
  parser.add_flag({"-c", "--count-actions"}, "Only display the number of actions discovered");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
    return status;
  }
  CliNode cli(spin_time);
  cli.wait_for_discovery();
  const auto actions = actions_of(
    cli.node().get_topic_names_and_types(), kFeedbackSuffix, kFeedbackTypeSuffix);
  // Actions live below hidden "_action" names, but are listed as what they are.
  print_names_and_types(actions, true, parser.flag("count_actions"), parser.flag("show_types"));
  return 0;
}

std::string fully_qualified(const std::string & name, const std::string & space)
{
  return space == "/" ? "/" + name : space + "/" + name;
}

int action_info(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Print information about an action");
  add_spin_time_option(parser);
  parser.add_positional("action_name", "Name of the ROS action to get info (e.g. '/fibonacci')");
  parser.add_flag({"-t", "--show-types"}, "Additionally show the action type");
  parser.add_flag({"-c", "--count"},
    "Only display the number of action clients and action servers");
  int status = 0;
  std::chrono::nanoseconds spin_time;
  if (!parser.parse(arguments, status) || !spin_time_of(parser, spin_time, status)) {
    return status;
  }
  const std::string action = *parser.value("action_name");
  CliNode cli(spin_time);
  cli.wait_for_discovery();
  using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;
  Entries clients;
  Entries servers;
  rclcpp::Node & node = cli.node();
  for (const auto & [name, space] : node.get_node_names_and_namespaces()) {
    if (name == node.get_name() && space == node.get_namespace()) {
      continue;  // this command's own node
    }
    try {
      const auto served = actions_of(
        node.get_service_names_and_types_by_node(name, space), kSendGoalSuffix,
        kSendGoalTypeSuffix);
      const auto called = actions_of(
        node.get_client_names_and_types_by_node(name, space), kSendGoalSuffix,
        kSendGoalTypeSuffix);
      if (const auto found = served.find(action); found != served.end()) {
        servers.emplace_back(fully_qualified(name, space), found->second);
      }
      if (const auto found = called.find(action); found != called.end()) {
        clients.emplace_back(fully_qualified(name, space), found->second);
      }
    } catch (const std::runtime_error &) {
      // The node left while we asked: it serves nothing now.
    }
  }
  const bool show_types = parser.flag("show_types");
  const bool count_only = parser.flag("count");
  auto print = [&](const char * title, const Entries & entries) {
      std::cout << title << ": " << entries.size() << "\n";
      if (count_only) {
        return;
      }
      for (const auto & [name, types] : entries) {
        std::cout << "    " << name;
        if (show_types) {
          std::cout << " [" << joined(types) << "]";
        }
        std::cout << "\n";
      }
    };
  std::cout << "Action: " << action << "\n";
  print("Action clients", clients);
  print("Action servers", servers);
  std::cout.flush();
  return 0;
}

// ---- send_goal ---------------------------------------------------------------------------

std::atomic<int> g_interrupts{0};

void on_interrupt(int)
{
  g_interrupts.fetch_add(1);
}

const Member * member_named(const Members & members, const std::string & name)
{
  for (uint32_t i = 0; i < members.member_count_; ++i) {
    if (name == members.members_[i].name_) {
      return &members.members_[i];
    }
  }
  return nullptr;
}

const Members & nested(const Member & member)
{
  return *static_cast<const Members *>(member.members_->data);
}

using GoalId = std::array<uint8_t, 16>;

// The 16 bytes of a unique_identifier_msgs/UUID field.
void write_goal_id(const Member & goal_id, void * message, const GoalId & id)
{
  const Member * uuid = member_named(nested(goal_id), "uuid");
  std::memcpy(static_cast<uint8_t *>(message) + goal_id.offset_ + uuid->offset_, id.data(), 16);
}

GoalId read_goal_id(const Member & goal_id, const void * message)
{
  const Member * uuid = member_named(nested(goal_id), "uuid");
  GoalId id;
  std::memcpy(id.data(), static_cast<const uint8_t *>(message) + goal_id.offset_ + uuid->offset_, 16);
  return id;
}

std::string hex(const GoalId & id)
{
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : id) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

GoalId random_goal_id()
{
  std::random_device device;
  std::mt19937 random(device());
  std::uniform_int_distribution<int> byte(0, 255);
  GoalId id;
  for (auto & element : id) {
    element = static_cast<uint8_t>(byte(random));
  }
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

const char * status_name(int8_t status)
{
  switch (status) {
    case 1: return "ACCEPTED";
    case 2: return "EXECUTING";
    case 3: return "CANCELING";
    case 4: return "SUCCEEDED";
    case 5: return "CANCELED";
    case 6: return "ABORTED";
    default: return "UNKNOWN";
  }
}

template<typename T>
T read_field(const void * message, const Member & member)
{
  T value;
  std::memcpy(&value, static_cast<const uint8_t *>(message) + member.offset_, sizeof(T));
  return value;
}

// The five types of an action, as the command line needs them.
struct ActionCodecs
{
  explicit ActionCodecs(const InterfaceName & action)
  : send_goal_request(part(action, "_SendGoal_Request")),
    send_goal_response(part(action, "_SendGoal_Response")),
    get_result_request(part(action, "_GetResult_Request")),
    get_result_response(part(action, "_GetResult_Response")),
    feedback_message(part(action, "_FeedbackMessage")),
    cancel_request(InterfaceName{"action_msgs", "srv", "CancelGoal_Request"}),
    cancel_response(InterfaceName{"action_msgs", "srv", "CancelGoal_Response"})
  {}

  static InterfaceName part(const InterfaceName & action, const std::string & suffix)
  {
    return InterfaceName{action.package, action.kind, action.name + suffix};
  }

  MessageCodec send_goal_request;
  MessageCodec send_goal_response;
  MessageCodec get_result_request;
  MessageCodec get_result_response;
  MessageCodec feedback_message;
  MessageCodec cancel_request;
  MessageCodec cancel_response;
};

// Sends a request and waits for its reply while the node spins (feedback keeps arriving);
// nothing once interrupted or shut down.
std::optional<rclcpp::SerializedMessage> call(
  CliNode & cli, rclcpp::detail::SerializedClient & client,
  const rclcpp::SerializedMessage & request, int interrupts_allowed)
{
  auto pending = client.async_send_request(request);
  const bool answered = cli.wait_until([&]() {
        return g_interrupts.load() > interrupts_allowed ||
        pending.future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      }, std::chrono::nanoseconds(-1));
  if (!answered || pending.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    client.remove_pending_request(pending.request_id);
    return std::nullopt;
  }
  return *pending.future.get();
}

// Asks the server to cancel the goal, as Humble's command line does when it is stopped
// while the goal runs. Returns the exit status.
int cancel_goal(
  CliNode & cli, ActionCodecs & codecs, const std::string & action, const GoalId & id)
{
  std::cout << "Canceling goal..." << std::endl;
  auto client = rclcpp::detail::create_serialized_client(
    cli.node(), action + "/_action/cancel_goal", "action_msgs/srv/CancelGoal");
  DynamicMessage request(&codecs.cancel_request.members());
  const Member * goal_info = member_named(codecs.cancel_request.members(), "goal_info");
  const Member * goal_id = member_named(nested(*goal_info), "goal_id");
  write_goal_id(*goal_id, static_cast<uint8_t *>(request.data()) + goal_info->offset_, id);
  if (!cli.wait_until([&]() {return client->service_is_ready() || g_interrupts.load() > 1;},
    std::chrono::seconds(5)) || !client->service_is_ready())
  {
    std::cerr << "Failed to cancel goal: the action server is gone" << std::endl;
    return 1;
  }
  const auto reply = call(cli, *client, codecs.cancel_request.serialize(request), 1);
  DynamicMessage response(&codecs.cancel_response.members());
  if (!reply || !codecs.cancel_response.deserialize(*reply, response)) {
    std::cerr << "Failed to cancel goal" << std::endl;
    return 1;
  }
  const Members & members = codecs.cancel_response.members();
  const Member * canceling = member_named(members, "goals_canceling");
  const size_t count = canceling->size_function(
    static_cast<const uint8_t *>(response.data()) + canceling->offset_);
  if (count == 0) {
    std::cout << "Failed to cancel goal" << std::endl;
    return 1;
  }
  if (count > 1) {
    std::cout << "More than one goal canceled" << std::endl;
  }
  const void * first = canceling->get_const_function(
    static_cast<const uint8_t *>(response.data()) + canceling->offset_, 0);
  const Member * first_id = member_named(nested(*canceling), "goal_id");
  if (read_goal_id(*first_id, first) != id) {
    std::cout << "Canceled goal with incorrect goal ID" << std::endl;
  }
  std::cout << "Goal canceled." << std::endl;
  return 0;
}

int action_send_goal(const std::string & prog, const Arguments & arguments)
{
  ArgumentParser parser(prog, "Send an action goal");
  parser.add_positional("action_name", "Name of the ROS action (e.g. '/fibonacci')");
  parser.add_positional("action_type",
    "Type of the ROS action (e.g. 'example_interfaces/action/Fibonacci')");
  parser.add_positional("goal", "Goal request values in YAML format (e.g. '{order: 10}')");
  parser.add_flag({"-f", "--feedback"}, "Echo feedback messages for the goal");
  int status = 0;
  if (!parser.parse(arguments, status)) {
    return status;
  }
  std::string action;
  try {
    action = absolute_name(*parser.value("action_name"));
  } catch (const std::exception & error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
  const auto type = parse_interface_name(*parser.value("action_type"), "action");
  std::unique_ptr<ActionCodecs> codecs;
  try {
    if (!type || type->kind != "action") {
      throw UnknownTypeError("not an action type");
    }
    codecs = std::make_unique<ActionCodecs>(*type);
  } catch (const UnknownTypeError &) {
    std::cerr << "The passed action type is invalid" << std::endl;
    return 1;
  }

  // The whole goal is checked before anything goes out.
  DynamicMessage request(&codecs->send_goal_request.members());
  const Members & request_members = codecs->send_goal_request.members();
  const Member * goal_member = member_named(request_members, "goal");
  const Member * goal_id_member = member_named(request_members, "goal_id");
  void * goal = static_cast<uint8_t *>(request.data()) + goal_member->offset_;
  try {
    fill_message_from_yaml(*parser.value("goal"), nested(*goal_member), goal);
  } catch (const YamlSyntaxError & error) {
    std::cerr << "The passed value is not valid YAML: " << error.what() << std::endl;
    return 1;
  } catch (const FieldError & error) {
    std::cerr << "Failed to populate message fields: " << error.what() << std::endl;
    return 1;
  }
  const GoalId id = random_goal_id();
  write_goal_id(*goal_id_member, request.data(), id);
  rclcpp::SerializedMessage serialized_goal;
  try {
    serialized_goal = codecs->send_goal_request.serialize(request);
  } catch (const std::exception & error) {
    std::cerr << "Failed to populate message fields: " << error.what() << std::endl;
    return 1;
  }

  // Ctrl-C while the goal runs cancels it, and only then ends the command.
  const char * argv[] = {"ros2"};
  rclcpp::init(1, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  struct sigaction action_on_signal {};
  action_on_signal.sa_handler = on_interrupt;
  sigemptyset(&action_on_signal.sa_mask);
  sigaction(SIGINT, &action_on_signal, nullptr);
  sigaction(SIGTERM, &action_on_signal, nullptr);

  CliNode cli(std::chrono::nanoseconds(0));
  const std::string full_type = type->full();
  auto goal_client = rclcpp::detail::create_serialized_client(
    cli.node(), action + "/_action/send_goal", full_type + "_SendGoal");
  auto result_client = rclcpp::detail::create_serialized_client(
    cli.node(), action + "/_action/get_result", full_type + "_GetResult");
  std::shared_ptr<rclcpp::GenericSubscription> feedback;
  if (parser.flag("feedback")) {
    const Member * feedback_id = member_named(codecs->feedback_message.members(), "goal_id");
    const Member * feedback_part = member_named(codecs->feedback_message.members(), "feedback");
    feedback = cli.node().create_generic_subscription(
      action + "/_action/feedback", full_type + "_FeedbackMessage", rclcpp::QoS(10),
      [&, feedback_id, feedback_part](std::shared_ptr<rclcpp::SerializedMessage> message) {
        DynamicMessage decoded(&codecs->feedback_message.members());
        if (!codecs->feedback_message.deserialize(*message, decoded) ||
        read_goal_id(*feedback_id, decoded.data()) != id)
        {
          return;  // another goal's, or not a feedback message at all
        }
        std::cout << "Feedback:\n    " << message_to_yaml(
          nested(*feedback_part),
          static_cast<const uint8_t *>(decoded.data()) + feedback_part->offset_, {0}) <<
          std::endl;
      });
  }

  std::cout << "Waiting for an action server to become available..." << std::endl;
  if (!cli.wait_until([&]() {
      return g_interrupts.load() > 0 ||
      (goal_client->service_is_ready() && result_client->service_is_ready());
    }, std::chrono::nanoseconds(-1)) || g_interrupts.load() > 0)
  {
    return 0;
  }
  std::cout << "Sending goal:\n     " <<
    message_to_yaml(nested(*goal_member), goal, {0}) << std::endl;
  const auto accepted_reply = call(cli, *goal_client, serialized_goal, 0);
  if (!accepted_reply) {
    // Interrupted before the answer: the goal may have been accepted meanwhile.
    return g_interrupts.load() > 0 ? cancel_goal(cli, *codecs, action, id) : 1;
  }
  DynamicMessage accepted(&codecs->send_goal_response.members());
  if (!codecs->send_goal_response.deserialize(*accepted_reply, accepted)) {
    std::cerr << "The response is not a " << full_type << " goal response" << std::endl;
    return 1;
  }
  const Member * accepted_member = member_named(codecs->send_goal_response.members(), "accepted");
  if (!read_field<bool>(accepted.data(), *accepted_member)) {
    std::cout << "Goal was rejected." << std::endl;
    return 0;
  }
  std::cout << "Goal accepted with ID: " << hex(id) << "\n" << std::endl;

  DynamicMessage result_request(&codecs->get_result_request.members());
  write_goal_id(
    *member_named(codecs->get_result_request.members(), "goal_id"), result_request.data(), id);
  const auto result_reply = call(
    cli, *result_client, codecs->get_result_request.serialize(result_request), 0);
  if (!result_reply) {
    return g_interrupts.load() > 0 ? cancel_goal(cli, *codecs, action, id) : 1;
  }
  DynamicMessage result(&codecs->get_result_response.members());
  if (!codecs->get_result_response.deserialize(*result_reply, result)) {
    std::cerr << "The response is not a " << full_type << " result" << std::endl;
    return 1;
  }
  const Members & result_members = codecs->get_result_response.members();
  const Member * result_part = member_named(result_members, "result");
  const Member * status_member = member_named(result_members, "status");
  std::cout << "Result:\n    " << message_to_yaml(
    nested(*result_part), static_cast<const uint8_t *>(result.data()) + result_part->offset_,
    {0}) << std::endl;
  std::cout << "Goal finished with status: " <<
    status_name(read_field<int8_t>(result.data(), *status_member)) << std::endl;
  return 0;
}

}  // namespace

int action_command(const std::string & prog, const Arguments & arguments)
{
  static const std::vector<Verb> verbs{
    {"info", "Print information about an action", action_info},
    {"list", "Output a list of action names", action_list},
    {"send_goal", "Send an action goal", action_send_goal},
  };
  return run_verb(prog, "Various action related sub-commands", verbs, arguments);
}

}  // namespace ros2cli
