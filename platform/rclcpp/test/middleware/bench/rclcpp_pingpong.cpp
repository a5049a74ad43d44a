// Round trips of Joints (topic) and Invkin (service) between two processes through rclcpp.
#include <chrono>
#include <memory>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

#include "bench_stats.hpp"

using veltra_interfaces::msg::Joints;
using veltra_interfaces::srv::Invkin;

namespace
{

int pong(const bench::Args & args)
{
  auto node = std::make_shared<rclcpp::Node>("bench_pong");
  rclcpp::Publisher<Joints>::SharedPtr publisher;
  rclcpp::Subscription<Joints>::SharedPtr subscription;
  rclcpp::Service<Invkin>::SharedPtr service;
  if (args.kind == "topic") {
    publisher = node->create_publisher<Joints>("bench_pong", 10);
    subscription = node->create_subscription<Joints>(
      "bench_ping", 10, [&publisher](const Joints::SharedPtr msg) {publisher->publish(*msg);});
  } else {
    service = node->create_service<Invkin>(
      "bench_invkin",
      [](const std::shared_ptr<Invkin::Request> request, std::shared_ptr<Invkin::Response> response) {
        response->sol = 1;
        response->q1 = request->x;
        response->q2 = request->y;
        response->q3 = request->z;
      });
  }
  rclcpp::spin(node);
  rclcpp::shutdown();
  return 0;
}

int ping(const bench::Args & args)
{
  auto node = std::make_shared<rclcpp::Node>("bench_ping");
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  std::vector<double> samples;
  samples.reserve(args.count);

  if (args.kind == "topic") {
    bool answered = false;
    auto publisher = node->create_publisher<Joints>("bench_ping", 10);
    auto subscription = node->create_subscription<Joints>(
      "bench_pong", 10, [&answered](const Joints::SharedPtr) {answered = true;});
    while (rclcpp::ok() &&
      (publisher->get_subscription_count() == 0 || subscription->get_publisher_count() == 0))
    {
      executor.spin_once(std::chrono::milliseconds(10));
    }
    Joints msg;
    for (size_t i = 0; rclcpp::ok() && i < args.count + bench::kWarmup; ++i) {
      msg.q1 = static_cast<float>(i);
      answered = false;
      const auto start = std::chrono::steady_clock::now();
      publisher->publish(msg);
      while (!answered && rclcpp::ok()) {
        executor.spin_once(std::chrono::seconds(1));
      }
      if (i >= bench::kWarmup) {
        samples.push_back(bench::micros_since(start));
      }
    }
  } else {
    auto client = node->create_client<Invkin>("bench_invkin");
    while (rclcpp::ok() && !client->wait_for_service(std::chrono::seconds(1))) {
    }
    for (size_t i = 0; rclcpp::ok() && i < args.count + bench::kWarmup; ++i) {
      auto request = std::make_shared<Invkin::Request>();
      request->x = static_cast<float>(i);
      const auto start = std::chrono::steady_clock::now();
      auto future = client->async_send_request(request);
      executor.spin_until_future_complete(future);
      if (i >= bench::kWarmup) {
        samples.push_back(bench::micros_since(start));
      }
    }
  }
  bench::report("rclcpp", args.kind, samples);
  rclcpp::shutdown();
  return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
  const bench::Args args = bench::parse_args(argc, argv);
  rclcpp::init(argc, argv);
  return args.role == "pong" ? pong(args) : ping(args);
}
