// One member of a crowd on one topic: "pub N" or "sub N" creates a publisher or a
// subscription on "crowd" and prints "matched" once it has matched N of the other kind,
// then stays until interrupted.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "rclcpp/rclcpp.hpp"
#include "veltra_interfaces/msg/joints.hpp"

using veltra_interfaces::msg::Joints;
using namespace std::chrono_literals;

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  const std::string kind = argc > 1 ? argv[1] : "";
  const size_t wanted = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  if ((kind != "pub" && kind != "sub") || wanted == 0) {
    std::fprintf(stderr, "usage: test_crowd_node pub|sub COUNT\n");
    return 2;
  }
  auto node = rclcpp::Node::make_shared("crowd_" + kind);
  rclcpp::Publisher<Joints>::SharedPtr publisher;
  rclcpp::Subscription<Joints>::SharedPtr subscription;
  if (kind == "pub") {
    publisher = node->create_publisher<Joints>("crowd", 10);
  } else {
    subscription = node->create_subscription<Joints>("crowd", 10, [](Joints::SharedPtr) {});
  }
  const auto start = std::chrono::steady_clock::now();
  bool reported = false;
  while (rclcpp::ok()) {
    const size_t matched =
      publisher ? publisher->get_subscription_count() : subscription->get_publisher_count();
    if (!reported && matched >= wanted) {
      std::printf(
        "matched %zu after %.3f s\n", matched,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      std::fflush(stdout);
      reported = true;
    }
    rclcpp::sleep_for(reported ? 50ms : 5ms);
  }
  rclcpp::shutdown();
  return 0;
}
