// goal_sender x y z: asks "invkin" for the joint angles of a point and sends them, in
// degrees, once to the arm driver on "joint_cmd".

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <locale.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"
#include "veltra_ros2/help_request.hpp"
#include "veltra_ros2/kinematics.hpp"

using namespace std::chrono_literals;

namespace
{

// How long the graph must stay unchanged, with the subscribers it shows not all matched,
// before the command goes to those that are (or to nobody): at least this, and at least as
// long as the discovery of the service took. Discovery of a peer arrives in steps (its
// participant, its nodes, each endpoint); a driver that was running all along is found at
// about the pace the service was, which on a busy machine is seconds, and every change of
// the graph meanwhile restarts the pause, up to the bound below. A service that came up
// late says nothing of the pace, hence the ceiling.
constexpr std::chrono::milliseconds kGraphSettle{1000};
constexpr std::chrono::seconds kGraphSettleCeiling{10};
constexpr std::chrono::seconds kDiscoveryBound{30};
constexpr std::chrono::milliseconds kSubscriberPoll{1};
// How long the graph's count of subscribers and the publisher's matches may disagree while
// one announcement is being taken in.
constexpr std::chrono::milliseconds kCountsMeet{200};
constexpr int kGraphPollEvery = 10;  // polls; the graph is dearer to read than a count
// Longest wait for the matched subscribers to acknowledge the command.
constexpr std::chrono::seconds kDeliveryBound{30};

// Exit status when the command was published with no subscriber matched: it reached
// nobody (no driver running, or one that this host cannot see).
constexpr int kReachedNobody = 2;

enum class Audience
{
  complete,     // every subscriber that discovery has announced is matched
  partial,      // some are matched, the bound passed before the others were
  nobody,       // the bound passed with none matched
  interrupted,  // ROS 2 was shut down meanwhile
};

// What of the graph tells that discovery is still under way near the command's topic.
struct GraphView
{
  size_t subscribers = 0;
  size_t publishers = 0;
  size_t nodes = 0;

  bool operator!=(const GraphView & other) const
  {
    return subscribers != other.subscribers || publishers != other.publishers ||
           nodes != other.nodes;
  }
};

GraphView viewGraph(const rclcpp::Node & node, const std::string & topic)
{
  return GraphView{node.count_subscribers(topic), node.count_publishers(topic),
    node.get_node_names().size()};
}

// Waits until the subscribers that the graph knows on the publisher's topic are all
// matched by it. Discovery reports a subscriber to the graph and matches it with the
// publisher from the same announcement, so the two counts meet within moments of each
// other; the command is published then and not lost for any of them, as it would be for
// a volatile reader that matched only after the write. Without that, it gives up only once
// the graph has settled: a driver that is running is still being discovered while the
// graph keeps changing.
Audience waitForSubscribers(
  const rclcpp::Node & node, const rclcpp::Publisher<veltra_interfaces::msg::Joints> & publisher,
  std::chrono::steady_clock::duration discovery_pace)
{
  const std::string topic = publisher.get_topic_name();
  const auto start = std::chrono::steady_clock::now();
  const std::chrono::steady_clock::duration settle =
    std::clamp<std::chrono::steady_clock::duration>(
    discovery_pace, kGraphSettle, kGraphSettleCeiling);
  auto settled_at = start + settle;
  // An interrupt shuts the context down between any two of these calls, and every graph
  // query on a shut-down context throws.
  try {
    GraphView last = viewGraph(node, topic);
    for (int poll = 1;; ++poll) {
      if (!rclcpp::ok()) {
        return Audience::interrupted;
      }
      const size_t matched = publisher.get_subscription_count();
      if (matched > 0 && matched >= node.count_subscribers(topic)) {
        return Audience::complete;
      }
      const auto now = std::chrono::steady_clock::now();
      if (poll % kGraphPollEvery == 0) {
        const GraphView view = viewGraph(node, topic);
        if (view != last) {
          last = view;
          settled_at = now + settle;
        }
      }
      if (now >= settled_at || now - start >= kDiscoveryBound) {
        return matched > 0 ? Audience::partial : Audience::nobody;
      }
      rclcpp::sleep_for(kSubscriberPoll);
    }
  } catch (const rclcpp::exceptions::RCLError &) {
    if (!rclcpp::ok()) {
      return Audience::interrupted;
    }
    throw;
  }
}

// Whether a subscriber that discovery announced on the topic is still not matched by the
// publisher once the two counts had time to meet. One announced after the command was
// published (discovery of each endpoint runs on its own clock) is seen here too.
bool announcedButUnmatched(
  const rclcpp::Node & node, const rclcpp::Publisher<veltra_interfaces::msg::Joints> & publisher)
{
  const std::string topic = publisher.get_topic_name();
  const auto until = std::chrono::steady_clock::now() + kCountsMeet;
  try {
    while (node.count_subscribers(topic) > publisher.get_subscription_count()) {
      if (std::chrono::steady_clock::now() >= until) {
        return true;
      }
      rclcpp::sleep_for(kSubscriberPoll);
    }
  } catch (const rclcpp::exceptions::RCLError &) {
    if (rclcpp::ok()) {
      throw;
    }
  }
  return false;
}

// A coordinate as strtod reads it in the C locale (decimal, exponent and hexadecimal forms,
// leading and trailing white space), but only when the whole text is that number and it is
// finite as the float the request carries: a typo such as "a" or "5cm" would otherwise move
// the arm to 0 or to the number's first digits.
std::optional<double> parseCoordinate(const std::string & text)
{
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char * begin = text.c_str();
  char * end = nullptr;
  const double value = strtod_l(begin, &end, c_locale);
  if (end == begin) {
    return std::nullopt;
  }
  while (*end == ' ' || (*end >= '\t' && *end <= '\r')) {
    ++end;
  }
  if (*end != '\0' || !std::isfinite(value) ||
    std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
  {
    return std::nullopt;
  }
  return value;
}

const char * const kGoalSenderHelp =
  "usage: goal_sender x y z [--ros-args ...]\n"
  "\n"
  "Moves the arm to the point (x, y, z): asks the \"invkin\" service (reach_solver) for the\n"
  "joint angles, then publishes them once, in degrees, on joint_cmd for the driver\n"
  "(arm_core). The point is in the unit of the arm's dimensions (base height 4, upper arm 7,\n"
  "forearm 12); (6, 9, 0) lies on the table in front of the base and to its left.\n"
  "\n"
  "Exit status: 0 when the command was published to the driver, 1 for a wrong argument\n"
  "count or a coordinate that is not a number, 2 when no driver was there to receive it or\n"
  "it did not acknowledge it.\n";

}  // namespace

int main(int argc, char ** argv)
{
  if (veltra_ros2::helpRequested(argc, argv)) {
    std::cout << kGoalSenderHelp;
    return 0;
  }
  rclcpp::init(argc, argv);
  const rclcpp::Logger logger = rclcpp::get_logger("rclcpp");

  // The ROS arguments (--ros-args ...) are the client library's; the point is what remains.
  const std::vector<std::string> args = rclcpp::remove_ros_arguments(argc, argv);
  std::optional<double> point[3];
  bool usable = args.size() == 4;
  for (size_t i = 0; usable && i < 3; ++i) {
    point[i] = parseCoordinate(args[i + 1]);
    usable = point[i].has_value();
  }
  if (!usable) {
    RCLCPP_INFO(logger, "usage: rosrun veltra_ros2 goal_sender x y z");
    RCLCPP_INFO(logger, "ex.: rosrun veltra_ros2 goal_sender 6 9 0");
    return 1;
  }

  std::shared_ptr<rclcpp::Node> node = rclcpp::Node::make_shared("goal_sender");
  rclcpp::Client<veltra_interfaces::srv::Invkin>::SharedPtr client =
    node->create_client<veltra_interfaces::srv::Invkin>("invkin");
  // Created before the wait below, so that discovery with the driver runs meanwhile.
  rclcpp::Publisher<veltra_interfaces::msg::Joints>::SharedPtr publisher =
    node->create_publisher<veltra_interfaces::msg::Joints>("joint_cmd", 10);

  auto request = std::make_shared<veltra_interfaces::srv::Invkin::Request>();
  request->x = static_cast<float>(*point[0]);
  request->y = static_cast<float>(*point[1]);
  request->z = static_cast<float>(*point[2]);

  const auto discovery_start = std::chrono::steady_clock::now();
  while (!client->wait_for_service(1s)) {
    if (!rclcpp::ok()) {
      RCLCPP_ERROR(logger, "[ERROR] Interrupted while waiting for the service. Exiting.");
      return 0;
    }
    RCLCPP_INFO(logger, "[WARNING] service not available, waiting again...");
  }

  auto result = client->async_send_request(request);
  if (rclcpp::spin_until_future_complete(node, result) == rclcpp::FutureReturnCode::SUCCESS) {
    const std::shared_ptr<veltra_interfaces::srv::Invkin::Response> response = result.get();
    RCLCPP_INFO(logger, "IK: (x,y,z) --> (J1, J2, j3)");
    // The point as typed, parsed again at double precision, not the float request.
    RCLCPP_INFO(
      logger, "(%f, %f, %f) --> (%f, %f, %f)",
      *point[0], *point[1], *point[2],
      static_cast<double>(rad2deg(response->q1)), static_cast<double>(rad2deg(response->q2)),
      static_cast<double>(rad2deg(response->q3)));

    veltra_interfaces::msg::Joints joint_cmd;
    joint_cmd.q1 = rad2deg(response->q1);
    joint_cmd.q2 = rad2deg(response->q2);
    joint_cmd.q3 = rad2deg(response->q3);
    // Discovery of each subscriber runs on its own clock: when the service was up already,
    // the reply can come back before the driver's subscription has been matched, and a
    // volatile command written then would be lost for it.
    const Audience audience = waitForSubscribers(
      *node, *publisher, std::chrono::steady_clock::now() - discovery_start);
    if (audience == Audience::interrupted) {
      // Publishing on a shut-down context sends nothing.
      RCLCPP_ERROR(
        logger, "[ERROR] Interrupted while waiting for a subscriber on joint_cmd. "
        "Nothing was sent.");
      rclcpp::shutdown();
      return 0;
    }
    RCLCPP_INFO(logger, "Publish to joint_cmd topic...");
    publisher->publish(joint_cmd);
    if (audience == Audience::nobody) {
      RCLCPP_ERROR(
        logger, "[ERROR] No subscriber on joint_cmd: the command reached nobody.");
      rclcpp::shutdown();
      return kReachedNobody;
    }

    // Keeps the process, and so the reliable writer, alive while the command is delivered.
    // A driver that had matched the publisher before the write, but whose own side of the
    // match came later (discovery runs on each participant's clock, seconds apart when
    // many start together), gets the command only when it first acknowledges: the process
    // must still be there then.
    rclcpp::Rate rate(1);
    const bool acknowledged = publisher->wait_for_all_acked(kDeliveryBound);
    rate.sleep();
    if (!acknowledged) {
      RCLCPP_ERROR(
        logger, "[ERROR] The subscribers on joint_cmd did not acknowledge the command.");
      rclcpp::shutdown();
      return kReachedNobody;
    }
    // A subscriber that the graph announced but that never matched (another type or an
    // incompatible QoS on the topic, as a driver of another build might have) did not get
    // the command: that is no success, whoever else did.
    if (audience == Audience::partial || announcedButUnmatched(*node, *publisher)) {
      RCLCPP_ERROR(
        logger, "[ERROR] A subscriber on joint_cmd was announced but never matched: "
        "the command did not reach it.");
      rclcpp::shutdown();
      return kReachedNobody;
    }
    RCLCPP_INFO(logger, "Done!");
  } else {
    RCLCPP_ERROR(logger, "[ERROR] Failed to call service invkin");
  }

  rclcpp::shutdown();
  return 0;
}
