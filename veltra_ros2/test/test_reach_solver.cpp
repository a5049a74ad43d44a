// reach_solver as a process: started from the build tree, called over DDS by a client in
// this test, its log read from its standard error.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rcl_interfaces/msg/log.hpp"
#include "rclcpp/rclcpp.hpp"
#include "test_end_to_end_support.hpp"
#include "veltra_interfaces/srv/invkin.hpp"
#include "veltra_ros2/kinematics.hpp"

namespace
{

using Invkin = veltra_interfaces::srv::Invkin;
using test_support::format;
using namespace std::chrono_literals;

const char * const kEquals = "================================================";
const char * const kHyphens =
  "-----------------------------------------------------------------------------------------------------------";

uint32_t bits(float f)
{
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

// The five lines one request must produce, with the point as the service received it and
// the angles the library gives for it.
std::vector<std::string> expectedLines(float x, float y, float z, const std::vector<float> & r)
{
  return {
    format("INFO: %s", kEquals),
    format(
      "INFO: IK for (%f, %f, %f) in progress...", static_cast<double>(x),
      static_cast<double>(y), static_cast<double>(z)),
    "INFO: IK: (x,y,z) --> (J1, J2, J3)",
    format(
      "INFO: (%f, %f, %f) --> (%f, %f, %f)", static_cast<double>(x), static_cast<double>(y),
      static_cast<double>(z), static_cast<double>(rad2deg(r[1])),
      static_cast<double>(rad2deg(r[2])), static_cast<double>(rad2deg(r[3]))),
    format("INFO: %s", kHyphens),
  };
}

TEST(ReachSolver, help_describes_the_service_and_exits_0_without_serving)
{
  for (const char * flag : {"--help", "-h"}) {
    veltra_test::ChildProcess solver({REACH_SOLVER_EXE, flag});
    EXPECT_EQ(solver.wait(), 0) << flag;
    EXPECT_EQ(solver.out().rfind("usage: reach_solver", 0), 0U) << flag;
    EXPECT_EQ(solver.err().find("IK server launched..."), std::string::npos) << flag;
  }
}

TEST(ReachSolver, answers_with_the_library_result_and_logs_every_request)
{
  veltra_test::ChildProcess solver({REACH_SOLVER_EXE});
  ASSERT_TRUE(solver.waitForStderr("IK server launched...")) << solver.err();

  auto node = rclcpp::Node::make_shared("reach_solver_test_client");
  auto client = node->create_client<Invkin>("invkin");
  ASSERT_TRUE(client->wait_for_service(60s));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Point
  {
    float x, y, z;
  };
  const Point points[] = {
    {6.0F, 9.0F, 0.0F},      // the demo point: solved
    {0.1F, -2.5F, 12.0F},    // six-decimal printing of values that are not exact in binary
    {-10.0F, 0.5F, 6.0F},    // behind the arm
    {100.0F, 0.0F, 0.0F},    // out of reach: still answered, with the library's angles
    {nan, 1.0F, 2.0F},       // not a number: passed on as it is
  };

  std::vector<std::string> expected = {"INFO: IK server launched..."};
  for (const Point & p : points) {
    auto request = std::make_shared<Invkin::Request>();
    request->x = p.x;
    request->y = p.y;
    request->z = p.z;
    auto future = client->async_send_request(request);
    ASSERT_EQ(
      rclcpp::spin_until_future_complete(node, future, 60s), rclcpp::FutureReturnCode::SUCCESS);
    const auto response = future.get();

    const std::vector<float> r = computeInverseKinematics(p.x, p.y, p.z, 4.0F, 7.0F, 12.0F);
    EXPECT_EQ(response->sol, truncateSolutionFlag(r[0])) << p.x << " " << p.y << " " << p.z;
    EXPECT_EQ(bits(response->q1), bits(r[1]));
    EXPECT_EQ(bits(response->q2), bits(r[2]));
    EXPECT_EQ(bits(response->q3), bits(r[3]));
    const auto lines = expectedLines(p.x, p.y, p.z, r);
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  // Spot checks of the formatting itself, independent of how the expectation is built.
  EXPECT_EQ(expected[2], "INFO: IK for (6.000000, 9.000000, 0.000000) in progress...");
  EXPECT_EQ(expected[7], "INFO: IK for (0.100000, -2.500000, 12.000000) in progress...");

  // Each response goes out only after its five lines were written, but the lines may
  // still sit in the pipe; wait for the last one.
  ASSERT_TRUE(solver.waitForStderr(kHyphens, std::size(points))) << solver.err();
  solver.signal(SIGINT);
  EXPECT_EQ(solver.wait(), 0);

  const std::vector<std::string> logged = test_support::messagesOf(
    test_support::parseLog(solver.err()));
  EXPECT_EQ(test_support::withoutSignalNotice(logged), expected);
  EXPECT_EQ(solver.out(), "");
}

TEST(ReachSolver, publishes_the_lines_of_every_request_on_rosout)
{
  using rcl_interfaces::msg::Log;
  auto node = rclcpp::Node::make_shared("reach_solver_rosout_reader");
  // Only the solver's lines: this process logs on "rclcpp" too.
  std::vector<Log> lines;
  auto subscription = node->create_subscription<Log>(
    "/rosout", rclcpp::RosoutQoS(), [&lines](const Log & line) {
      if (line.file.find("reach_solver.cpp") != std::string::npos) {
        lines.push_back(line);
      }
    });

  veltra_test::ChildProcess solver({REACH_SOLVER_EXE});
  auto client = node->create_client<Invkin>("invkin");
  ASSERT_TRUE(client->wait_for_service(60s));

  std::vector<std::string> expected = {"IK server launched..."};
  const float points[][3] = {{6.0F, 9.0F, 0.0F}, {100.0F, 0.0F, 0.0F}};
  for (const auto & p : points) {
    auto request = std::make_shared<Invkin::Request>();
    request->x = p[0];
    request->y = p[1];
    request->z = p[2];
    auto future = client->async_send_request(request);
    ASSERT_EQ(
      rclcpp::spin_until_future_complete(node, future, 60s), rclcpp::FutureReturnCode::SUCCESS);
    for (const std::string & line : expectedLines(
        p[0], p[1], p[2], computeInverseKinematics(p[0], p[1], p[2], 4.0F, 7.0F, 12.0F)))
    {
      expected.push_back(line.substr(std::strlen("INFO: ")));
    }
  }
  // The launch line was published before this reader matched; the topic keeps it.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (lines.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    rclcpp::spin_some(node);
    std::this_thread::sleep_for(10ms);
  }
  std::vector<std::string> messages;
  for (const Log & line : lines) {
    messages.push_back(line.msg);
    EXPECT_EQ(line.level, Log::INFO) << line.msg;
    EXPECT_EQ(line.name, "rclcpp") << line.msg;
    EXPECT_EQ(line.function, line.msg == expected[0] ? "main" : "ik") << line.msg;
  }
  EXPECT_EQ(messages, expected);

  solver.signal(SIGINT);
  EXPECT_EQ(solver.wait(), 0);
}

}  // namespace

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  test_support::useIsolatedDomain();
  rclcpp::init(argc, argv);
  const int result = RUN_ALL_TESTS();
  rclcpp::shutdown();
  return result;
}
