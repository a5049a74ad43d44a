// Publisher and subscriber processes started together on one topic: every one must match
// every one of the other kind. RCLCPP_TEST_CROWD sets how many of each (default 30).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "veltra_test_support/child_process.hpp"
#include "test_support.hpp"

using veltra_test::ChildProcess;

TEST(CrowdTopic, EverySubscriberMatchesEveryPublisherStartedWithIt)
{
  int each = 30;
  if (const char * count = std::getenv("RCLCPP_TEST_CROWD")) {
    each = std::max(1, std::atoi(count));
  }
  std::vector<std::unique_ptr<ChildProcess>> crowd;
  for (int i = 0; i < each; ++i) {
    crowd.push_back(
      std::make_unique<ChildProcess>(
        std::vector<std::string>{CROWD_NODE, "sub", std::to_string(each)}));
    crowd.push_back(
      std::make_unique<ChildProcess>(
        std::vector<std::string>{CROWD_NODE, "pub", std::to_string(each)}));
  }
  // Each waits within the helper's default bound, generous for a loaded machine; the times
  // are printed as figures.
  static const std::regex after(R"(matched \d+ after ([0-9.]+) s)");
  int matched = 0;
  double slowest = 0.0;
  for (size_t i = 0; i < crowd.size(); ++i) {
    ChildProcess & member = *crowd[i];
    const bool ok = member.waitForOutput("matched");
    EXPECT_TRUE(ok) << (i % 2 == 0 ? "subscriber " : "publisher ") << i / 2 << ": " <<
      member.err();
    std::smatch m;
    const std::string out = member.out();
    if (ok && std::regex_search(out, m, after)) {
      slowest = std::max(slowest, std::stod(m[1]));
    }
    matched += ok ? 1 : 0;
  }
  std::printf("CROWD_TOPIC each=%d matched=%d slowest=%.3f s\n", each, matched, slowest);
  EXPECT_EQ(matched, 2 * each);
  for (auto & member : crowd) {
    member->signal(SIGINT);
  }
  for (auto & member : crowd) {
    EXPECT_EQ(member->wait(), 0) << member->err();
  }
}

int main(int argc, char ** argv)
{
  rclcpp_test::use_private_domain();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
