// Log lines of a node on /rosout, and the console output left as rcutils prints it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rcl_interfaces/msg/log.hpp"
#include "rclcpp/rclcpp.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;
using rcl_interfaces::msg::Log;

namespace
{

class RosoutTest : public ::testing::Test
{
protected:
  void init(std::vector<const char *> argv)
  {
    argv.insert(argv.begin(), "test_rosout");
    context_ = std::make_shared<rclcpp::Context>();
    context_->init(static_cast<int>(argv.size()), argv.data());
    options_.context(context_);
    rclcpp::ExecutorOptions executor_options;
    executor_options.context = context_;
    executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>(executor_options);
    listener_ = std::make_shared<rclcpp::Node>("rosout_listener", options_);
    subscription_ = listener_->create_subscription<Log>(
      "/rosout", rclcpp::RosoutQoS(), [this](const Log & line) {lines_.push_back(line);});
    executor_->add_node(listener_);
  }

  void TearDown() override {context_->shutdown("test done");}

  bool spin_until(const std::function<bool()> & done)
  {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      executor_->spin_some(50ms);
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::vector<Log> lines_of(const std::string & name) const
  {
    std::vector<Log> found;
    for (const Log & line : lines_) {
      if (line.name == name) {
        found.push_back(line);
      }
    }
    return found;
  }

  std::shared_ptr<rclcpp::Context> context_;
  rclcpp::NodeOptions options_;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::shared_ptr<rclcpp::Node> listener_;
  rclcpp::Subscription<Log>::SharedPtr subscription_;
  std::vector<Log> lines_;
};

// Runs `log` with standard error going to a file; returns what was written.
std::string captured_stderr(const std::function<void()> & log)
{
  const std::string path = ::testing::TempDir() + "rosout_stderr.txt";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  std::FILE * file = std::fopen(path.c_str(), "w");
  dup2(fileno(file), STDERR_FILENO);
  log();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(file);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  std::remove(path.c_str());
  return text.str();
}

}  // namespace

TEST_F(RosoutTest, EveryLineOfANodeIsPublishedWithItsFields)
{
  init({});
  auto talker = std::make_shared<rclcpp::Node>("talker", "/arm", options_);
  int line_of_info = 0;
  const std::string console = captured_stderr(
    [&] {
      RCLCPP_DEBUG(talker->get_logger(), "below the level");
      line_of_info = __LINE__ + 1;
      RCLCPP_INFO(talker->get_logger(), "hello %d", 42);
      RCLCPP_WARN(talker->get_logger(), "careful");
      RCLCPP_ERROR_STREAM(talker->get_logger(), "broken " << 7);
      RCLCPP_FATAL(talker->get_logger(), "gone");
      RCLCPP_INFO(rclcpp::get_logger("rclcpp"), "no node of its own");
    });
  // The console sees exactly what rcutils prints (the format is fixed in main).
  EXPECT_EQ(
    console,
    "[INFO] [arm.talker]: hello 42\n"
    "[WARN] [arm.talker]: careful\n"
    "[ERROR] [arm.talker]: broken 7\n"
    "[FATAL] [arm.talker]: gone\n"
    "[INFO] [rclcpp]: no node of its own\n");

  ASSERT_TRUE(spin_until([&] {return lines_of("arm.talker").size() >= 4;}));
  const auto lines = lines_of("arm.talker");
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::pair<uint8_t, std::string>> expected = {
    {Log::INFO, "hello 42"}, {Log::WARN, "careful"}, {Log::ERROR, "broken 7"},
    {Log::FATAL, "gone"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i].level, expected[i].first);
    EXPECT_EQ(lines[i].msg, expected[i].second);
  }
  EXPECT_NE(lines[0].file.find("test_rosout.cpp"), std::string::npos) << lines[0].file;
  EXPECT_FALSE(lines[0].function.empty());
  EXPECT_EQ(lines[0].line, static_cast<uint32_t>(line_of_info));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(lines[0].stamp.sec - now), 60);

  // A logger no node owns goes out through the process's oldest node, under its own name.
  ASSERT_TRUE(spin_until([&] {return !lines_of("rclcpp").empty();}));
  EXPECT_EQ(lines_of("rclcpp").back().msg, "no node of its own");

  // The publisher is the one Humble's nodes have (discovery does not tell the depth).
  auto publishers = listener_->get_publishers_info_by_topic("/rosout");
  ASSERT_FALSE(publishers.empty());
  const rclcpp::QoS qos = publishers.front().qos_profile();
  EXPECT_EQ(qos.reliability(), rclcpp::ReliabilityPolicy::Reliable);
  EXPECT_EQ(qos.durability(), rclcpp::DurabilityPolicy::TransientLocal);
  EXPECT_EQ(qos.get_rmw_qos_profile().lifespan.sec, 10u);
}

TEST_F(RosoutTest, DisabledByTheCommandLineOrTheOptions)
{
  init({"--ros-args", "--disable-rosout-logs"});
  auto quiet = std::make_shared<rclcpp::Node>("quiet", options_);
  auto publishes = [&](const std::string & topic, const std::string & node) {
      for (const auto & info : listener_->get_publishers_info_by_topic(topic)) {
        if (info.node_name() == node) {
          return true;
        }
      }
      return false;
    };
  // Once the graph shows the node's other publishers, it would show this one too.
  ASSERT_TRUE(spin_until([&] {return publishes("/parameter_events", "quiet");}));
  EXPECT_FALSE(publishes("/rosout", "quiet"));
  EXPECT_FALSE(publishes("/rosout", "rosout_listener"));
  TearDown();

  init({"--ros-args", "--enable-rosout-logs"});
  rclcpp::NodeOptions no_rosout = options_;
  no_rosout.enable_rosout(false);
  auto silent = std::make_shared<rclcpp::Node>("silent", no_rosout);
  auto loud = std::make_shared<rclcpp::Node>("loud", options_);
  RCLCPP_INFO(silent->get_logger(), "not on /rosout");
  RCLCPP_INFO(loud->get_logger(), "on /rosout");
  ASSERT_TRUE(spin_until([&] {return !lines_of("loud").empty();}));
  // The listener's own publisher carries lines of loggers without a node, but "silent"
  // has a node that asked for none.
  EXPECT_TRUE(lines_of("silent").empty());
}

int main(int argc, char ** argv)
{
  setenv("RCUTILS_CONSOLE_OUTPUT_FORMAT", "[{severity}] [{name}]: {message}", 1);
  ::testing::InitGoogleTest(&argc, argv);
  rclcpp_test::use_private_domain();
  return RUN_ALL_TESTS();
}
