// Time of one computeInverseKinematics call, over points spread through and around the
// workspace (solved and unsolvable alike). Prints figures; not a test.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "veltra_ros2/kinematics.hpp"

int main()
{
  struct Point
  {
    float x, y, z;
  };
  // The points are built before any timing starts. Steps of 2.5 are exact in float, so each loop
  // includes its upper bound: 17 values per axis, 4913 points.
  std::vector<Point> points;
  for (float x = -20.0F; x <= 20.0F; x += 2.5F) {
    for (float y = -20.0F; y <= 20.0F; y += 2.5F) {
      for (float z = -16.0F; z <= 24.0F; z += 2.5F) {
        points.push_back({x, y, z});
      }
    }
  }

  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 50;
  std::vector<double> per_call_ns;
  // Summing a result of each call and printing the sum keeps the optimizer from dropping the
  // calls.
  float sink = 0.0F;
  size_t solved = 0;
  for (int round = 0; round < kRounds; ++round) {
    // One reading spans a whole round, so the clock's own cost is spread over all points.
    const auto start = Clock::now();
    for (const Point & p : points) {
      const std::vector<float> r = computeInverseKinematics(p.x, p.y, p.z, 4.0F, 7.0F, 12.0F);
      sink += r[1];
      // This adds up over all rounds, hence the division by points times rounds below.
      solved += r[0] == kIkSolved ? 1 : 0;
    }
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    per_call_ns.push_back(elapsed.count() / static_cast<double>(points.size()));
  }
  // Sorted, the front is the best round and the back the worst.
  std::sort(per_call_ns.begin(), per_call_ns.end());
  std::printf(
    "computeInverseKinematics: %zu points x %d rounds (%.0f%% solved): "
    "median %.1f ns/call, best %.1f ns/call, worst round %.1f ns/call (checksum %g)\n",
    points.size(), kRounds, 100.0 * static_cast<double>(solved) /
    static_cast<double>(points.size() * kRounds), per_call_ns[per_call_ns.size() / 2],
    per_call_ns.front(), per_call_ns.back(), static_cast<double>(sink));
  return 0;
}
