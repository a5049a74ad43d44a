// Round trips of Joints (topic) and Invkin (service) between two processes through rclcpp.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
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
      auto sent_at = start;
      bool resent = false;
      while (!answered && rclcpp::ok()) {
        executor.spin_once(std::chrono::milliseconds(100));
        // A first message can go out before the peer's subscription has matched us, and is
        // then never delivered: send it again rather than wait for ever (not timed).
        if (!answered && std::chrono::steady_clock::now() - sent_at > std::chrono::seconds(1)) {
          publisher->publish(msg);
          sent_at = std::chrono::steady_clock::now();
          resent = true;
        }
      }
      if (resent) {
        --i;
        continue;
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

// Sequential calls, each given up after 5 s (counted as lost). Prints
// CALLS rclcpp <answered> <lost> <seconds>.
int calls(size_t count)
{
  auto node = std::make_shared<rclcpp::Node>("bench_calls");
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  auto client = node->create_client<Invkin>("bench_invkin");
  while (rclcpp::ok() && !client->wait_for_service(std::chrono::seconds(1))) {
  }
  size_t answered = 0;
  size_t lost = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; rclcpp::ok() && i < count; ++i) {
    auto request = std::make_shared<Invkin::Request>();
    request->x = static_cast<float>(i);
    auto future = client->async_send_request(request);
    const bool done = executor.spin_until_future_complete(future, std::chrono::seconds(5)) ==
      rclcpp::FutureReturnCode::SUCCESS;
    if (!done) {
      client->remove_pending_request(future.request_id);
    }
    (done ? answered : lost) += 1;
  }
  std::printf("CALLS rclcpp %zu %zu %.3f\n", answered, lost, bench::micros_since(start) / 1e6);
  std::fflush(stdout);
  rclcpp::shutdown();
  return 0;
}

// Counts Joints messages through a keep-last subscription until SIGINT/SIGTERM. Prints
// RECEIVED <n>.
int flood_subscriber(size_t depth)
{
  auto node = std::make_shared<rclcpp::Node>("bench_flood_sub");
  uint64_t received = 0;
  auto subscription = node->create_subscription<Joints>(
    "bench_flood", rclcpp::QoS(depth), [&received](const Joints::SharedPtr) {++received;});
  std::printf("READY\n");
  std::fflush(stdout);
  rclcpp::spin(node);
  std::printf("RECEIVED %llu\n", static_cast<unsigned long long>(received));
  std::fflush(stdout);
  rclcpp::shutdown();
  return 0;
}

}  // namespace

int main(int argc, char ** argv)
{
  const std::string role = argc > 1 ? argv[1] : "";
  if ((role == "calls" || role == "flood-sub") && argc > 2) {
    rclcpp::init(argc, argv);
    const size_t value = std::strtoul(argv[2], nullptr, 10);
    return role == "calls" ? calls(value) : flood_subscriber(value);
  }
  const bench::Args args = bench::parse_args(argc, argv);
  rclcpp::init(argc, argv);
  return args.role == "pong" ? pong(args) : ping(args);
}
