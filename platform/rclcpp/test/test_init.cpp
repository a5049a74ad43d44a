#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "test_support.hpp"

// These tests never create a node, so no DDS participant is made.

namespace
{

std::shared_ptr<rclcpp::Context> make_context(std::vector<const char *> argv)
{
  auto context = std::make_shared<rclcpp::Context>();
  context->init(static_cast<int>(argv.size()), argv.data());
  return context;
}

}  // namespace

TEST(Init, RefusesUnknownRosArgumentsAndStaysInvalid)
{
  auto context = std::make_shared<rclcpp::Context>();
  const char * argv[] = {"prog", "--ros-args", "--unknown", "-r", "a:=b", "stray"};
  try {
    context->init(6, argv);
    FAIL() << "init accepted unknown ROS arguments";
  } catch (const rclcpp::exceptions::UnknownROSArgsError & error) {
    EXPECT_STREQ(error.what(), "found unknown ROS arguments: '--unknown', 'stray'");
  }
  EXPECT_FALSE(context->is_valid());

  const char * malformed[] = {"prog", "--ros-args", "-r"};
  EXPECT_THROW(context->init(3, malformed), rclcpp::exceptions::RCLInvalidROSArgsError);
  EXPECT_FALSE(context->is_valid());
}

TEST(Init, RunsOnceUntilShutDown)
{
  auto context = make_context({"prog"});
  EXPECT_TRUE(rclcpp::ok(context));
  EXPECT_THROW(make_context({"prog"})->init(1, std::vector<const char *>{"prog"}.data()),
    rclcpp::ContextAlreadyInitialized);
  int callbacks = 0;
  context->on_shutdown([&callbacks] {++callbacks;});
  auto removed = context->add_on_shutdown_callback([&callbacks] {callbacks += 100;});
  EXPECT_TRUE(context->remove_on_shutdown_callback(removed));

  EXPECT_TRUE(rclcpp::shutdown(context, "because"));
  EXPECT_FALSE(rclcpp::ok(context));
  EXPECT_EQ(context->shutdown_reason(), "because");
  EXPECT_FALSE(rclcpp::shutdown(context));
  EXPECT_EQ(callbacks, 1);

  // A context that was shut down can be initialised again.
  const char * argv[] = {"prog"};
  context->init(1, argv);
  EXPECT_TRUE(context->is_valid());
}

TEST(Init, AppliesLogLevelsFromTheCommandLine)
{
  auto context = make_context(
    {"prog", "--ros-args", "--log-level", "test_logger:=error", "--log-level", "warn"});
  EXPECT_EQ(rcutils_logging_get_logger_level("test_logger"), RCUTILS_LOG_SEVERITY_ERROR);
  EXPECT_EQ(rcutils_logging_get_default_logger_level(), RCUTILS_LOG_SEVERITY_WARN);
  EXPECT_FALSE(rcutils_logging_logger_is_enabled_for("test_logger", RCUTILS_LOG_SEVERITY_WARN));
  EXPECT_TRUE(rcutils_logging_logger_is_enabled_for("other", RCUTILS_LOG_SEVERITY_WARN));
  EXPECT_FALSE(rcutils_logging_logger_is_enabled_for("other", RCUTILS_LOG_SEVERITY_INFO));
  rcutils_logging_set_default_logger_level(RCUTILS_LOG_SEVERITY_INFO);
}

TEST(Init, ResolvesTheDomain)
{
  struct Case
  {
    const char * env;
    size_t expected;
  };
  for (const Case & c : std::vector<Case>{{"", 0}, {"42", 42}, {"0x10", 16}}) {
    setenv("ROS_DOMAIN_ID", c.env, 1);
    EXPECT_EQ(make_context({"prog"})->get_domain_id(), c.expected) << c.env;
  }
  unsetenv("ROS_DOMAIN_ID");
  EXPECT_EQ(make_context({"prog"})->get_domain_id(), 0u);

  rclcpp::InitOptions options;
  options.set_domain_id(7);
  setenv("ROS_DOMAIN_ID", "42", 1);
  auto context = std::make_shared<rclcpp::Context>();
  const char * argv[] = {"prog"};
  context->init(1, argv, options);
  EXPECT_EQ(context->get_domain_id(), 7u);

  setenv("ROS_DOMAIN_ID", "junk", 1);
  try {
    make_context({"prog"});
    FAIL() << "a junk domain id was accepted";
  } catch (const rclcpp::exceptions::RCLError & error) {
    EXPECT_NE(std::string(error.what()).find("ROS_DOMAIN_ID is not an integral number"),
      std::string::npos) << error.what();
  }
  rclcpp_test::use_private_domain();
}

TEST(Init, RefusesADomainWhosePortsDoNotFitInsteadOfEndingTheProcess)
{
  rclcpp::InitOptions options;
  options.set_domain_id(233);
  auto context = std::make_shared<rclcpp::Context>();
  const char * argv[] = {"prog"};
  context->init(1, argv, options);
  rclcpp::NodeOptions node_options;
  node_options.context(context);
  try {
    rclcpp::Node node("beyond", node_options);
    FAIL() << "a node was made on domain 233";
  } catch (const rclcpp::exceptions::RCLError & error) {
    EXPECT_NE(std::string(error.what()).find("ROS_DOMAIN_ID 233 is out of range"),
      std::string::npos) << error.what();
  }
  context->shutdown("done");
}

TEST(Init, RefusesInvalidNodeNamesWithTheClientLibraryMessage)
{
  auto context = make_context({"prog"});
  rclcpp::NodeOptions options;
  options.context(context);
  try {
    rclcpp::Node node("my-node", options);
    FAIL() << "an invalid node name was accepted";
  } catch (const rclcpp::exceptions::InvalidNodeNameError & error) {
    EXPECT_STREQ(
      error.what(),
      "Invalid node name: node name must not contain characters other than alphanumerics or "
      "'_':\n  'my-node'\n     ^\n");
  }
  EXPECT_THROW(rclcpp::Node("1node", options), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(rclcpp::Node("", options), rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(rclcpp::Node("ok", "/bad/", options), rclcpp::exceptions::InvalidNamespaceError);
  EXPECT_THROW(
    rclcpp::Node("ok", options.arguments({"--ros-args", "--what"})),
    rclcpp::exceptions::UnknownROSArgsError);

  // Without init there is no session to join.
  rclcpp::NodeOptions uninitialised;
  uninitialised.context(std::make_shared<rclcpp::Context>());
  EXPECT_THROW(rclcpp::Node("fine", uninitialised), rclcpp::exceptions::RCLError);
}

TEST(Init, ShutdownCutsSleepsShort)
{
  auto context = make_context({"prog"});
  bool slept_fully = true;
  std::thread sleeper([&] {slept_fully = rclcpp::sleep_for(std::chrono::hours(1), context);});
  context->shutdown("test");
  sleeper.join();
  EXPECT_FALSE(slept_fully);
  EXPECT_FALSE(rclcpp::sleep_for(std::chrono::hours(1), context));
  EXPECT_TRUE(rclcpp::sleep_for(std::chrono::nanoseconds(1), make_context({"prog"})));
}

namespace
{

std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;

void capture_log(
  const rcutils_log_location_t *, int severity, const char * name, rcutils_time_point_value_t,
  const char * format, va_list * args)
{
  char text[256];
  vsnprintf(text, sizeof(text), format, *args);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log_lines.push_back(
    std::to_string(severity) + " [" + (name ? name : "") + "] " + text);
}

volatile sig_atomic_t g_previous_handler_calls = 0;
void previous_handler(int) {g_previous_handler_calls = g_previous_handler_calls + 1;}

}  // namespace

TEST(Init, SignalsShutTheDefaultContextDownAndChainToEarlierHandlers)
{
  struct sigaction earlier {};
  earlier.sa_handler = previous_handler;
  sigemptyset(&earlier.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &earlier, nullptr), 0);

  const char * argv[] = {"prog"};
  rclcpp::init(1, argv);
  ASSERT_TRUE(rclcpp::signal_handlers_installed());
  EXPECT_EQ(rclcpp::get_current_signal_handler_options(), rclcpp::SignalHandlerOptions::All);
  rcutils_logging_set_output_handler(capture_log);

  std::mutex mutex;
  std::condition_variable done;
  bool shut_down = false;
  rclcpp::on_shutdown(
    [&] {
      std::lock_guard<std::mutex> lock(mutex);
      shut_down = true;
      done.notify_all();
    });
  raise(SIGTERM);
  {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] {return shut_down;});
  }
  EXPECT_FALSE(rclcpp::ok());
  EXPECT_EQ(g_previous_handler_calls, 1);
  EXPECT_EQ(rclcpp::contexts::get_global_default_context()->shutdown_reason(), "signal handler");

  // Shutting down again reports that nothing was running, and gives the signals back.
  EXPECT_FALSE(rclcpp::shutdown());
  EXPECT_FALSE(rclcpp::signal_handlers_installed());
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &previous_handler);
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    EXPECT_NE(
      std::find(g_log_lines.begin(), g_log_lines.end(), "20 [rclcpp] signal_handler(signum=15)"),
      g_log_lines.end());
  }
}

int main(int argc, char ** argv)
{
  rclcpp_test::use_private_domain();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
