// goal_sender x y z: asks "invkin" for the joint angles of a point and sends them, in
// degrees, once to the arm driver on "joint_cmd".

#include <chrono>
#include <cstdlib>
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"
#include "veltra_ros2/kinematics.hpp"

using namespace std::chrono_literals;

namespace
{

// Longest wait for the subscribers on "joint_cmd" before the one command is published,
// and how long their number must stay unchanged to count as complete. Subscribers found
// in the same discovery round are matched within milliseconds of each other; those that
// answer a later announcement of this participant come some 100 ms apart.
constexpr std::chrono::milliseconds kSubscriberWait{1000};
constexpr std::chrono::milliseconds kSubscribersSettled{250};

void waitForSubscribers(const rclcpp::Publisher<veltra_interfaces::msg::Joints> & publisher)
{
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kSubscriberWait;
  size_t count = publisher.get_subscription_count();
  Clock::time_point changed = Clock::now();
  while (Clock::now() < deadline) {
    if (count > 0 && Clock::now() - changed >= kSubscribersSettled) {
      return;
    }
    if (!rclcpp::sleep_for(10ms)) {
      return;  // shut down: nothing left to wait for
    }
    const size_t now_matched = publisher.get_subscription_count();
    if (now_matched != count) {
      count = now_matched;
      changed = Clock::now();
    }
  }
}

}  // namespace

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  const rclcpp::Logger logger = rclcpp::get_logger("rclcpp");

  // Counted on the raw command line: ROS arguments make the count wrong too.
  if (argc != 4) {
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
  request->x = static_cast<float>(std::atof(argv[1]));
  request->y = static_cast<float>(std::atof(argv[2]));
  request->z = static_cast<float>(std::atof(argv[3]));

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
      std::atof(argv[1]), std::atof(argv[2]), std::atof(argv[3]),
      static_cast<double>(rad2deg(response->q1)), static_cast<double>(rad2deg(response->q2)),
      static_cast<double>(rad2deg(response->q3)));

    veltra_interfaces::msg::Joints joint_cmd;
    joint_cmd.q1 = rad2deg(response->q1);
    joint_cmd.q2 = rad2deg(response->q2);
    joint_cmd.q3 = rad2deg(response->q3);
    // Discovery of each subscriber runs on its own clock: when the service was up already,
    // the reply can come back before the driver's subscription has been matched, and a
    // volatile command written then is lost for it while the tool still says "Done!".
    // So the command waits until some subscriber is matched and no further one has
    // appeared for a moment (other listeners, such as a recorder, may match first). With
    // no subscriber at all it goes out regardless once the bound has passed.
    waitForSubscribers(*publisher);
    RCLCPP_INFO(logger, "Publish to joint_cmd topic...");
    publisher->publish(joint_cmd);

    // Keeps the process, and so the reliable writer, alive while the command is delivered.
    rclcpp::Rate rate(1);
    rate.sleep();
    RCLCPP_INFO(logger, "Done!");
  } else {
    RCLCPP_ERROR(logger, "[ERROR] Failed to call service invkin");
  }

  rclcpp::shutdown();
  return 0;
}
