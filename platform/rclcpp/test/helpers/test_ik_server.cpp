// A service node shaped like reach_solver: a free-function callback, the "rclcpp" logger,
// spin until shutdown. The answer doubles the point so that callers can check it.
#include <cstdio>
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

using veltra_interfaces::srv::Invkin;

void ik(
  const std::shared_ptr<Invkin::Request> request, std::shared_ptr<Invkin::Response> response)
{
  response->sol = 1;
  response->q1 = request->x * 2.0f;
  response->q2 = request->y * 2.0f;
  response->q3 = request->z * 2.0f;
  RCLCPP_INFO(
    rclcpp::get_logger("rclcpp"), "served (%f, %f, %f)", request->x, request->y, request->z);
}

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  auto node = rclcpp::Node::make_shared("test_ik_server");
  auto service = node->create_service<Invkin>("invkin", &ik);
  std::printf(
    "ready node=%s service=%s\n", node->get_fully_qualified_name(), service->get_service_name());
  std::fflush(stdout);
  rclcpp::spin(node);
  service.reset();
  node.reset();
  const bool was_running = rclcpp::shutdown();
  std::printf("stopped shutdown=%d\n", was_running ? 1 : 0);
  return 0;
}
