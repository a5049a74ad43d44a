#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "process.hpp"
#include "test_support.hpp"

using rclcpp_test::Process;
using rclcpp_test::exited_with;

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
  Process echo(ECHO_NODE, {});
  Process server(IK_SERVER, {});
  ASSERT_TRUE(echo.wait_for_stdout("ready node=/test_echo_node sub=/joint_cmd pub=/joint_position"))
    << echo.err();
  ASSERT_TRUE(server.wait_for_stdout("ready node=/test_ik_server service=/invkin")) << server.err();

  Process client(IK_CLIENT, {"1.5", "-2", "0.25", "--echo"});
  const int client_status = client.wait_exit();
  EXPECT_TRUE(exited_with(client_status, 0)) << client.out() << client.err();
  EXPECT_NE(client.out().find("response id=1 sol=1 q=3.000,-4.000,0.500"), std::string::npos)
    << client.out();
  EXPECT_NE(client.out().find("round trip ok"), std::string::npos) << client.out();
  EXPECT_TRUE(echo.wait_for_stdout("received 3.000 -4.000 0.500"));
  EXPECT_TRUE(server.wait_for_stderr("served (1.500000, -2.000000, 0.250000)"));

  // Interrupt ends spin; the node is destroyed before main shuts down and returns 0.
  echo.send_signal(SIGINT);
  EXPECT_TRUE(exited_with(echo.wait_exit(), 0)) << echo.err();
  EXPECT_NE(echo.out().find("destroyed\nexit\n"), std::string::npos) << echo.out();
  EXPECT_TRUE(std::regex_search(echo.err(), signal_line(SIGINT))) << echo.err();

  server.send_signal(SIGTERM);
  EXPECT_TRUE(exited_with(server.wait_exit(), 0)) << server.err();
  EXPECT_TRUE(std::regex_search(server.err(), signal_line(SIGTERM))) << server.err();
  // The signal had shut the context down already.
  EXPECT_NE(server.out().find("stopped shutdown=0"), std::string::npos) << server.out();
}

TEST(Processes, ConcurrentClientsEachGetTheReplyToEveryCallTheyMade)
{
  Process server(IK_SERVER, {});
  ASSERT_TRUE(server.wait_for_stdout("ready node=/test_ik_server service=/invkin")) << server.err();

  // Each client has its own x range, so a reply that reached the wrong client or answered
  // another request shows as a wrong value; a lost one as a call that never completes.
  constexpr int kClients = 16;
  constexpr int kCalls = 25;
  std::vector<std::unique_ptr<Process>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(
      std::make_unique<Process>(
        IK_CLIENT,
        std::vector<std::string>{std::to_string(1000 * i), "1", "1", "--calls",
          std::to_string(kCalls)}));
  }
  for (auto & client : clients) {
    EXPECT_TRUE(exited_with(client->wait_exit(), 0)) << client->out() << client->err();
    EXPECT_NE(client->out().find("calls ok " + std::to_string(kCalls)), std::string::npos)
      << client->out();
  }
  server.send_signal(SIGINT);
  EXPECT_TRUE(exited_with(server.wait_exit(), 0)) << server.err();
}

TEST(Processes, AClientThatNeverTakesItsRepliesDelaysNeitherOtherCallsNorShutdown)
{
  Process server(IK_SERVER, {});
  ASSERT_TRUE(server.wait_for_stdout("ready node=/test_ik_server service=/invkin")) << server.err();
  // Its replies can never be delivered: a server that waited for that client's reader on
  // every reply used to stall each caller behind it, and its own shutdown, for seconds.
  constexpr int kForged = 20;
  Process forger(FORGED_CLIENT, {std::to_string(kForged)});
  ASSERT_TRUE(forger.wait_for_stdout("forged " + std::to_string(kForged))) << forger.err();
  ASSERT_TRUE(server.wait_for_stderr("served (519.000000")) << server.err();

  // Generous bounds that still lie far below what the old stall cost (seconds per forged
  // reply, in sequence).
  constexpr auto kPrompt = std::chrono::seconds(10);
  const auto call_start = std::chrono::steady_clock::now();
  Process client(IK_CLIENT, {"1", "2", "3"});
  EXPECT_TRUE(exited_with(client.wait_exit(), 0)) << client.out() << client.err();
  EXPECT_LT(std::chrono::steady_clock::now() - call_start, kPrompt);
  EXPECT_NE(client.out().find("response id=1 sol=1 q=2.000,4.000,6.000"), std::string::npos)
    << client.out();

  const auto stop_start = std::chrono::steady_clock::now();
  server.send_signal(SIGINT);
  EXPECT_TRUE(exited_with(server.wait_exit(), 0)) << server.err();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_start, kPrompt);
  forger.send_signal(SIGINT);
  EXPECT_TRUE(exited_with(forger.wait_exit(), 0)) << forger.err();
}

TEST(Processes, RemapsTopicsServicesNodeNamesAndNamespaces)
{
  Process server(
    IK_SERVER, {"--ros-args", "-r", "invkin:=ik_remapped", "-r", "__node:=renamed_server",
      "-r", "__ns:=/arm"});
  Process echo(
    ECHO_NODE, {"--ros-args", "-r", "__ns:=/arm", "--remap", "test_echo_node:joint_cmd:=cmd"});
  ASSERT_TRUE(server.wait_for_stdout("ready node=/arm/renamed_server service=/arm/ik_remapped"))
    << server.out() << server.err();
  ASSERT_TRUE(echo.wait_for_stdout("ready node=/arm/test_echo_node sub=/arm/cmd pub=/arm/joint_position"))
    << echo.out() << echo.err();

  // Only a client that follows the same renames reaches both.
  Process client(
    IK_CLIENT, {"2", "3", "4", "--echo", "--ros-args", "-r", "__ns:=/arm", "-r",
      "invkin:=/arm/ik_remapped", "-r", "joint_cmd:=cmd"});
  EXPECT_TRUE(exited_with(client.wait_exit(), 0)) << client.out() << client.err();
  EXPECT_NE(client.out().find("round trip ok"), std::string::npos) << client.out();
  EXPECT_TRUE(echo.wait_for_stdout("received 4.000 6.000 8.000"));

  server.send_signal(SIGINT);
  echo.send_signal(SIGINT);
  EXPECT_TRUE(exited_with(server.wait_exit(), 0));
  EXPECT_TRUE(exited_with(echo.wait_exit(), 0));
}

TEST(Processes, DomainsDoNotSeeEachOther)
{
  // Claimed like the first, so that no test process elsewhere is using it meanwhile.
  const std::string other_domain = std::to_string(veltra_test::claim_test_domain());
  Process server(IK_SERVER, {}, {{"ROS_DOMAIN_ID", other_domain}});
  ASSERT_TRUE(server.wait_for_stdout("ready"));

  Process stranger(IK_CLIENT, {"1", "1", "1", "--max-waits", "2"});
  EXPECT_TRUE(exited_with(stranger.wait_exit(), 2)) << stranger.out() << stranger.err();
  EXPECT_NE(stranger.out().find("gave up"), std::string::npos);

  Process neighbour(IK_CLIENT, {"1", "1", "1"}, {{"ROS_DOMAIN_ID", other_domain}});
  EXPECT_TRUE(exited_with(neighbour.wait_exit(), 0)) << neighbour.out() << neighbour.err();
  EXPECT_NE(neighbour.out().find("sol=1 q=2.000,2.000,2.000"), std::string::npos);

  server.send_signal(SIGINT);
  EXPECT_TRUE(exited_with(server.wait_exit(), 0));
}

TEST(Processes, InterruptEndsTheWaitForAService)
{
  Process client(IK_CLIENT, {"1", "2", "3"});
  ASSERT_TRUE(client.wait_for_stderr("service not available, waiting again...")) << client.err();
  client.send_signal(SIGINT);
  EXPECT_TRUE(exited_with(client.wait_exit(), 0)) << client.err();
  EXPECT_TRUE(std::regex_search(client.err(), signal_line(SIGINT))) << client.err();
  EXPECT_NE(
    client.err().find("[ERROR] ") , std::string::npos);
  EXPECT_NE(
    client.err().find("Interrupted while waiting for the service. Exiting."), std::string::npos);
}

TEST(Processes, UnknownRosArgumentsEndTheProcess)
{
  Process server(IK_SERVER, {"--ros-args", "--no-such-flag"});
  const int status = server.wait_exit();
  EXPECT_FALSE(exited_with(status, 0));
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
