// A client shaped like goal_sender: wait for "invkin" in one-second waits, call it, spin
// until the reply. With --echo it then commands the echo node on "joint_cmd" until the
// same angles come back on "joint_position".
//
// With --calls N it instead sends N requests at once (x, x + 1, ...) and checks that each
// is answered with the reply to that very request.
//
// Usage: test_ik_client x y z [--echo] [--calls N] [--max-waits N] [--ros-args ...]
// Exit codes: 0 done (or interrupted while waiting), 2 gave up waiting, 3 call failed,
// 4 a reply did not belong to its request.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

using veltra_interfaces::msg::Joints;
using veltra_interfaces::srv::Invkin;
using namespace std::chrono_literals;

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  const std::vector<std::string> args = rclcpp::remove_ros_arguments(argc, argv);
  if (args.size() < 4) {
    RCLCPP_ERROR(rclcpp::get_logger("rclcpp"), "usage: test_ik_client x y z [--echo]");
    return 1;
  }
  bool echo = false;
  int max_waits = 0;
  int calls = 0;
  for (size_t i = 4; i < args.size(); ++i) {
    if (args[i] == "--echo") {
      echo = true;
    } else if (args[i] == "--max-waits" && i + 1 < args.size()) {
      max_waits = std::atoi(args[++i].c_str());
    } else if (args[i] == "--calls" && i + 1 < args.size()) {
      calls = std::atoi(args[++i].c_str());
    }
  }

  std::shared_ptr<rclcpp::Node> node = rclcpp::Node::make_shared("test_ik_client");
  rclcpp::Client<Invkin>::SharedPtr client = node->create_client<Invkin>("invkin");
  auto request = std::make_shared<Invkin::Request>();
  request->x = static_cast<float>(std::atof(args[1].c_str()));
  request->y = static_cast<float>(std::atof(args[2].c_str()));
  request->z = static_cast<float>(std::atof(args[3].c_str()));

  int waits = 0;
  while (!client->wait_for_service(1s)) {
    if (!rclcpp::ok()) {
      RCLCPP_ERROR(
        rclcpp::get_logger("rclcpp"), "Interrupted while waiting for the service. Exiting.");
      return 0;
    }
    RCLCPP_INFO(rclcpp::get_logger("rclcpp"), "service not available, waiting again...");
    if (max_waits > 0 && ++waits >= max_waits) {
      std::printf("gave up\n");
      rclcpp::shutdown();
      return 2;
    }
  }

  if (calls > 0) {
    std::vector<std::pair<float, rclcpp::Client<Invkin>::SharedFuture>> pending;
    for (int i = 0; i < calls; ++i) {
      auto one = std::make_shared<Invkin::Request>(*request);
      one->x = request->x + static_cast<float>(i);
      pending.emplace_back(one->x, client->async_send_request(one).future.share());
    }
    for (const auto & [x, future] : pending) {
      if (rclcpp::spin_until_future_complete(node, future, 60s) !=
        rclcpp::FutureReturnCode::SUCCESS)
      {
        std::printf("call failed x=%.1f\n", x);
        rclcpp::shutdown();
        return 3;
      }
      if (future.get()->q1 != 2.0f * x) {
        std::printf("wrong reply x=%.1f q1=%.1f\n", x, future.get()->q1);
        rclcpp::shutdown();
        return 4;
      }
    }
    std::printf("calls ok %d\n", calls);
    std::fflush(stdout);
    rclcpp::shutdown();
    return 0;
  }

  auto result = client->async_send_request(request);
  if (rclcpp::spin_until_future_complete(node, result) != rclcpp::FutureReturnCode::SUCCESS) {
    std::printf("call failed\n");
    rclcpp::shutdown();
    return 3;
  }
  const std::shared_ptr<Invkin::Response> response = result.get();
  std::printf(
    "response id=%lld sol=%d q=%.3f,%.3f,%.3f\n", static_cast<long long>(result.request_id),
    response->sol, response->q1, response->q2, response->q3);
  std::fflush(stdout);

  if (echo) {
    Joints command;
    command.q1 = response->q1;
    command.q2 = response->q2;
    command.q3 = response->q3;
    std::promise<void> echoed;
    std::shared_future<void> echoed_future = echoed.get_future().share();
    bool done = false;
    auto subscription = node->create_subscription<Joints>(
      "joint_position", 10,
      [&](std::shared_ptr<const Joints> position) {
        if (!done && *position == command) {
          done = true;
          echoed.set_value();
        }
      });
    auto publisher = node->create_publisher<Joints>("joint_cmd", 10);
    // Published until answered: a single message could go out before the echo node's
    // subscription is matched.
    auto timer = node->create_wall_timer(50ms, [&] {publisher->publish(command);});
    if (rclcpp::spin_until_future_complete(node, echoed_future) !=
      rclcpp::FutureReturnCode::SUCCESS)
    {
      std::printf("round trip failed\n");
      rclcpp::shutdown();
      return 3;
    }
    std::printf("round trip ok\n");
    std::fflush(stdout);
  }
  rclcpp::shutdown();
  return 0;
}
