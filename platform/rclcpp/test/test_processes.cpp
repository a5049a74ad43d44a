#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "veltra_test_support/child_process.hpp"
#include "test_support.hpp"

using veltra_test::ChildProcess;

namespace
{

// The line rclcpp's signal handler logs, in the console format of rcutils.
std::regex signal_line(int signum)
{
  return std::regex(
    "\\[INFO\\] \\[[0-9]+\\.[0-9]{9}\\] \\[rclcpp\\]: signal_handler\\(signum=" +
    std::to_string(signum) + "\\)");
}

}  // namespace

TEST(Processes, ExchangeJointsAndCompleteInvkinCalls)
{
  ChildProcess echo({ECHO_NODE});
  ChildProcess server({IK_SERVER});
  ASSERT_TRUE(echo.waitForOutput("ready node=/test_echo_node sub=/joint_cmd pub=/joint_position"))
    << echo.err();
  ASSERT_TRUE(server.waitForOutput("ready node=/test_ik_server service=/invkin")) << server.err();

  ChildProcess client({IK_CLIENT, "1.5", "-2", "0.25", "--echo"});
  const int client_status = client.wait();
  EXPECT_EQ(client_status, 0) << client.out() << client.err();
  EXPECT_NE(client.out().find("response id=1 sol=1 q=3.000,-4.000,0.500"), std::string::npos)
    << client.out();
  EXPECT_NE(client.out().find("round trip ok"), std::string::npos) << client.out();
  EXPECT_TRUE(echo.waitForOutput("received 3.000 -4.000 0.500"));
  EXPECT_TRUE(server.waitForStderr("served (1.500000, -2.000000, 0.250000)"));

  // Interrupt ends spin; the node is destroyed before main shuts down and returns 0.
  echo.signal(SIGINT);
  EXPECT_EQ(echo.wait(), 0) << echo.err();
  EXPECT_NE(echo.out().find("destroyed\nexit\n"), std::string::npos) << echo.out();
  EXPECT_TRUE(std::regex_search(echo.err(), signal_line(SIGINT))) << echo.err();

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0) << server.err();
  EXPECT_TRUE(std::regex_search(server.err(), signal_line(SIGTERM))) << server.err();
  // The signal had shut the context down already.
  EXPECT_NE(server.out().find("stopped shutdown=0"), std::string::npos) << server.out();
}

TEST(Processes, ConcurrentClientsEachGetTheReplyToEveryCallTheyMade)
{
  ChildProcess server({IK_SERVER});
  ASSERT_TRUE(server.waitForOutput("ready node=/test_ik_server service=/invkin")) << server.err();

  // Each client has its own x range, so a reply that reached the wrong client or answered
  // another request shows as a wrong value; a lost one as a call that never completes.
  constexpr int kClients = 16;
  constexpr int kCalls = 25;
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(
      std::make_unique<ChildProcess>(
        std::vector<std::string>{IK_CLIENT, std::to_string(1000 * i), "1", "1", "--calls",
          std::to_string(kCalls)}));
  }
  for (auto & client : clients) {
    EXPECT_EQ(client->wait(), 0) << client->out() << client->err();
    EXPECT_NE(client->out().find("calls ok " + std::to_string(kCalls)), std::string::npos)
      << client->out();
  }
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(), 0) << server.err();
  // The server says why a reply it could not deliver was dropped.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "server's output:\n%s%s", server.out().c_str(), server.err().c_str());
  }
}

TEST(Processes, AClientThatNeverTakesItsRepliesDelaysNeitherOtherCallsNorShutdown)
{
  ChildProcess server({IK_SERVER});
  ASSERT_TRUE(server.waitForOutput("ready node=/test_ik_server service=/invkin")) << server.err();
  // Its replies can never be delivered: a server that waited for that client's reader on
  // every reply used to stall each caller behind it, and its own shutdown, for seconds.
  constexpr int kForged = 20;
  ChildProcess forger({FORGED_CLIENT, std::to_string(kForged)});
  ASSERT_TRUE(forger.waitForOutput("forged " + std::to_string(kForged))) << forger.err();
  ASSERT_TRUE(server.waitForStderr("served (519.000000")) << server.err();

  // Generous bounds that still lie far below what the old stall cost (seconds per forged
  // reply, in sequence).
  constexpr auto kPrompt = std::chrono::seconds(10);
  const auto call_start = std::chrono::steady_clock::now();
  ChildProcess client({IK_CLIENT, "1", "2", "3"});
  EXPECT_EQ(client.wait(), 0) << client.out() << client.err();
  EXPECT_LT(std::chrono::steady_clock::now() - call_start, kPrompt);
  EXPECT_NE(client.out().find("response id=1 sol=1 q=2.000,4.000,6.000"), std::string::npos)
    << client.out();

  const auto stop_start = std::chrono::steady_clock::now();
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(), 0) << server.err();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_start, kPrompt);
  forger.signal(SIGINT);
  EXPECT_EQ(forger.wait(), 0) << forger.err();
}

TEST(Processes, RemapsTopicsServicesNodeNamesAndNamespaces)
{
  ChildProcess server(
    {IK_SERVER, "--ros-args", "-r", "invkin:=ik_remapped", "-r", "__node:=renamed_server",
      "-r", "__ns:=/arm"});
  ChildProcess echo(
    {ECHO_NODE, "--ros-args", "-r", "__ns:=/arm", "--remap", "test_echo_node:joint_cmd:=cmd"});
  ASSERT_TRUE(server.waitForOutput("ready node=/arm/renamed_server service=/arm/ik_remapped"))
    << server.out() << server.err();
  ASSERT_TRUE(echo.waitForOutput("ready node=/arm/test_echo_node sub=/arm/cmd pub=/arm/joint_position"))
    << echo.out() << echo.err();

  // Only a client that follows the same renames reaches both.
  ChildProcess client(
    {IK_CLIENT, "2", "3", "4", "--echo", "--ros-args", "-r", "__ns:=/arm", "-r",
      "invkin:=/arm/ik_remapped", "-r", "joint_cmd:=cmd"});
  EXPECT_EQ(client.wait(), 0) << client.out() << client.err();
  EXPECT_NE(client.out().find("round trip ok"), std::string::npos) << client.out();
  EXPECT_TRUE(echo.waitForOutput("received 4.000 6.000 8.000"));

  server.signal(SIGINT);
  echo.signal(SIGINT);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(echo.wait(), 0);
}

TEST(Processes, DomainsDoNotSeeEachOther)
{
  // Claimed like the first, so that no test process elsewhere is using it meanwhile.
  const std::string other_domain = std::to_string(veltra_test::claim_test_domain());
  ChildProcess server({IK_SERVER}, veltra_test::with_environment({{"ROS_DOMAIN_ID", other_domain}}));
  ASSERT_TRUE(server.waitForOutput("ready"));

  ChildProcess stranger({IK_CLIENT, "1", "1", "1", "--max-waits", "2"});
  EXPECT_EQ(stranger.wait(), 2) << stranger.out() << stranger.err();
  EXPECT_NE(stranger.out().find("gave up"), std::string::npos);

  ChildProcess neighbour({IK_CLIENT, "1", "1", "1"}, veltra_test::with_environment({{"ROS_DOMAIN_ID", other_domain}}));
  EXPECT_EQ(neighbour.wait(), 0) << neighbour.out() << neighbour.err();
  EXPECT_NE(neighbour.out().find("sol=1 q=2.000,2.000,2.000"), std::string::npos);

  server.signal(SIGINT);
  EXPECT_EQ(server.wait(), 0);
}

TEST(Processes, InterruptEndsTheWaitForAService)
{
  ChildProcess client({IK_CLIENT, "1", "2", "3"});
  ASSERT_TRUE(client.waitForStderr("service not available, waiting again...")) << client.err();
  client.signal(SIGINT);
  EXPECT_EQ(client.wait(), 0) << client.err();
  EXPECT_TRUE(std::regex_search(client.err(), signal_line(SIGINT))) << client.err();
  EXPECT_NE(
    client.err().find("[ERROR] ") , std::string::npos);
  EXPECT_NE(
    client.err().find("Interrupted while waiting for the service. Exiting."), std::string::npos);
}

TEST(Processes, UnknownRosArgumentsEndTheProcess)
{
  ChildProcess server({IK_SERVER, "--ros-args", "--no-such-flag"});
  const int status = server.wait();
  EXPECT_NE(status, 0);
  EXPECT_NE(server.err().find("found unknown ROS arguments: '--no-such-flag'"), std::string::npos)
    << server.err();
  EXPECT_EQ(server.out().find("ready"), std::string::npos);
}

int main(int argc, char ** argv)
{
  rclcpp_test::use_private_domain();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
