// A hundred client processes started together against one server, all on this host.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "veltra_test_support/child_process.hpp"
#include "test_support.hpp"

using veltra_test::ChildProcess;

TEST(ManyClients, AHundredClientsStartedTogetherAllFindTheServiceAndGetTheirReply)
{
  ChildProcess server({IK_SERVER});
  ASSERT_TRUE(server.waitForOutput("ready node=/test_ik_server service=/invkin")) << server.err();

  // Past about 50 participants started at once, some never discovered the service (or,
  // later, never received their reply) and would wait for ever; the bound on the waits
  // turns that into a failure. It is generous for a slow machine: discovery among a
  // hundred fresh participants on two cores takes a while.
  // RCLCPP_TEST_MANY_CLIENTS lowers the count for instrumented builds, whose participants
  // start several times slower: there the same path is checked for memory errors, not for
  // scale.
  int clients_started = 100;
  if (const char * count = std::getenv("RCLCPP_TEST_MANY_CLIENTS")) {
    clients_started = std::max(1, std::atoi(count));
  }
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < clients_started; ++i) {
    clients.push_back(
      std::make_unique<ChildProcess>(
        std::vector<std::string>{IK_CLIENT, std::to_string(i), "1", "1", "--max-waits", "150"}));
  }
  int completed = 0;
  for (int i = 0; i < clients_started; ++i) {
    ChildProcess & client = *clients[static_cast<size_t>(i)];
    const int status = client.wait();
    const std::string expected =
      "sol=1 q=" + std::to_string(2 * i) + ".000,2.000,2.000";
    const bool ok = status == 0 && client.out().find(expected) != std::string::npos;
    EXPECT_TRUE(ok) << "client " << i << ": " << client.out() << client.err();
    completed += ok ? 1 : 0;
  }
  EXPECT_EQ(completed, clients_started);
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(), 0) << server.err();
}

int main(int argc, char ** argv)
{
  rclcpp_test::use_private_domain();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
