// reach_solver: the "invkin" service. Each request is answered with one call of the
// kinematics library; the point goes in as it came and the result goes out unchanged, so
// callers see exactly what the library decided, including for points it cannot reach.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "veltra_interfaces/srv/invkin.hpp"
#include "veltra_ros2/help_request.hpp"
#include "veltra_ros2/kinematics.hpp"

namespace
{

// Base height, upper arm and forearm, in the unit of the requested points.
constexpr float kBaseHeight = 4.0F;
constexpr float kUpperArm = 7.0F;
constexpr float kForearm = 12.0F;

const char * const kReachSolverHelp =
  "usage: reach_solver [--ros-args ...]\n"
  "\n"
  "Serves \"invkin\" (veltra_interfaces/srv/Invkin): the joint angles, in radians, that put\n"
  "the arm's tool point at (x, y, z). sol is 1 when the point is reachable within the\n"
  "joints' travel, -1 when it is not (the arm is then stretched towards the point).\n"
  "Runs until interrupted (Ctrl-C).\n";

}  // namespace

void ik(
  const std::shared_ptr<veltra_interfaces::srv::Invkin::Request> request,
  std::shared_ptr<veltra_interfaces::srv::Invkin::Response> response)
{
  const rclcpp::Logger logger = rclcpp::get_logger("rclcpp");
  RCLCPP_INFO(logger, "================================================");
  RCLCPP_INFO(
    logger, "IK for (%f, %f, %f) in progress...",
    static_cast<double>(request->x), static_cast<double>(request->y),
    static_cast<double>(request->z));

  const std::vector<float> result = computeInverseKinematics(
    request->x, request->y, request->z, kBaseHeight, kUpperArm, kForearm);
  response->sol = truncateSolutionFlag(result[0]);
  response->q1 = result[1];
  response->q2 = result[2];
  response->q3 = result[3];

  RCLCPP_INFO(logger, "IK: (x,y,z) --> (J1, J2, J3)");
  RCLCPP_INFO(
    logger, "(%f, %f, %f) --> (%f, %f, %f)",
    static_cast<double>(request->x), static_cast<double>(request->y),
    static_cast<double>(request->z),
    static_cast<double>(rad2deg(response->q1)), static_cast<double>(rad2deg(response->q2)),
    static_cast<double>(rad2deg(response->q3)));
  RCLCPP_INFO(
    logger,
    "-----------------------------------------------------------------------------------------------------------");
}

int main(int argc, char ** argv)
{
  if (veltra_ros2::helpRequested(argc, argv)) {
    std::cout << kReachSolverHelp;
    return 0;
  }
  rclcpp::init(argc, argv);
  std::shared_ptr<rclcpp::Node> node = rclcpp::Node::make_shared("reach_solver");
  rclcpp::Service<veltra_interfaces::srv::Invkin>::SharedPtr service =
    node->create_service<veltra_interfaces::srv::Invkin>("invkin", &ik);
  RCLCPP_INFO(rclcpp::get_logger("rclcpp"), "IK server launched...");
  rclcpp::spin(node);
  rclcpp::shutdown();
  return 0;
}
