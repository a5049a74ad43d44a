// bench_invkin [CALLS]: round trip of "invkin" calls to a running reach_solver, one call at
// a time. Prints the median and the 99th percentile; not a test.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

// Times invkin service calls one after another and prints the median, 99th percentile and maximum
// in microseconds. The same thread sends a request and spins the node until the answer is in, so
// calls never overlap. A missing service or an unfinished call ends the run with exit code 1 and
// no figures.
int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (calls <= 0) {
    std::fprintf(stderr, "usage: bench_invkin [CALLS]\n");
    rclcpp::shutdown();
    return 1;
  }
  using Invkin = veltra_interfaces::srv::Invkin;
  auto node = rclcpp::Node::make_shared("bench_invkin");
  auto client = node->create_client<Invkin>("invkin");
  if (!client->wait_for_service(std::chrono::seconds(30))) {
    std::fprintf(stderr, "bench_invkin: no invkin service\n");
    rclcpp::shutdown();
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  std::vector<double> us;
  us.reserve(static_cast<size_t>(calls));
  // Warm-up calls run at negative indices and are not recorded; with fewer than 50 CALLS there are
  // as many of them as measured calls.
  const int warmup = std::min(50, calls);
  for (int i = -warmup; i < calls; ++i) {
    auto request = std::make_shared<Invkin::Request>();
    request->x = 6.0F + 0.001F * static_cast<float>(i % 100);
    request->y = 9.0F;
    request->z = 0.0F;
    const auto start = Clock::now();
    auto future = client->async_send_request(request);
    if (rclcpp::spin_until_future_complete(node, future, std::chrono::seconds(10)) !=
      rclcpp::FutureReturnCode::SUCCESS)
    {
      std::fprintf(stderr, "bench_invkin: call %d did not complete\n", i);
      rclcpp::shutdown();
      return 1;
    }
    const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
    if (i >= 0) {
      us.push_back(elapsed.count());
    }
  }
  std::sort(us.begin(), us.end());
  // Needs us sorted. The index is cut down, not interpolated: with 1000 calls at(0.99) reads
  // us[990], and the min keeps a q near 1 inside the vector.
  const auto at = [&](double q) {
      return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))];
    };
  std::printf(
    "invkin round trip through reach_solver: %d calls: median %.0f us, p99 %.0f us, "
    "max %.0f us\n", calls, at(0.5), at(0.99), us.back());
  rclcpp::shutdown();
  return 0;
}
