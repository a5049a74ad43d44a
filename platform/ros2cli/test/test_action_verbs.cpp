// `ros2 action` against a running action server: list and info as Humble prints them,
// send_goal through acceptance, feedback and result, a rejected goal, Ctrl-C cancelling a
// running goal, and the errors for bad input.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <cstdlib>
#include <string>
#include <vector>

#include "veltra_test_support/child_process.hpp"
#include "veltra_test_support/test_domain.hpp"

namespace
{

using Child = veltra_test::ChildProcess;
veltra_test::ChildResult run(const std::vector<std::string> & argv)
{
  return veltra_test::run_child(argv);
}
using namespace std::chrono_literals;

const std::string kType = "control_msgs/action/GripperCommand";

class ActionVerbs : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    setenv("ROS_LOCALHOST_ONLY", "1", 1);
    setenv("ROS_DOMAIN_ID", std::to_string(veltra_test::claim_test_domain()).c_str(), 1);
    setenv("RCUTILS_COLORIZED_OUTPUT", "0", 1);
    server_ = new Child({GRIPPER_SERVER_EXE});
    ASSERT_TRUE(server_->waitForOutput("ready\n")) << server_->err();
  }

  static void TearDownTestSuite()
  {
    server_->signal(SIGINT);
    EXPECT_EQ(server_->wait(), 0) << server_->err();
    delete server_;
  }

  static Child * server_;
};

Child * ActionVerbs::server_ = nullptr;

TEST_F(ActionVerbs, ListAndInfoShowTheServer)
{
  struct Case
  {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
    {{"list"}, "/gripper_cmd\n"},
    {{"list", "-t"}, "/gripper_cmd [" + kType + "]\n"},
    {{"list", "-c"}, "1\n"},
    {{"info", "/gripper_cmd"},
      "Action: /gripper_cmd\nAction clients: 0\nAction servers: 1\n    /test_gripper_server\n"},
    {{"info", "/gripper_cmd", "-t"},
      "Action: /gripper_cmd\nAction clients: 0\nAction servers: 1\n"
      "    /test_gripper_server [" + kType + "]\n"},
    {{"info", "/gripper_cmd", "-c"}, "Action: /gripper_cmd\nAction clients: 0\nAction servers: 1\n"},
    {{"info", "/nothing_here"}, "Action: /nothing_here\nAction clients: 0\nAction servers: 0\n"},
  };
  for (const Case & c : cases) {
    std::vector<std::string> argv{ROS2_EXE, "action"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--spin-time", "2"});
    // Each run is a new participant that discovers the graph within its spin time; on a
    // loaded machine a run may see the server's node before its services, so a short
    // answer is asked again (a wrong one stays wrong).
    veltra_test::ChildResult result;
    for (int attempt = 0; attempt < 3; ++attempt) {
      result = run(argv);
      if (result.out == c.out) {
        break;
      }
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out) << c.args[0];
  }
}

TEST_F(ActionVerbs, SendGoalPrintsTheGoalFeedbackAndResult)
{
  const auto result = run(
    {ROS2_EXE, "action", "send_goal", "/gripper_cmd", kType,
      "{command: {position: 0.5, max_effort: 2.0}}", "--feedback"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Feedback is printed as it arrives, keyed by the goal's id from the moment it is sent,
  // as Humble's does: the first can come in before the answer to the request.
  const std::string feedback =
    "Feedback:\n    position: 0\\.25\neffort: 0\\.0\nstalled: false\nreached_goal: false\n\n";
  const std::regex humble(
    "Waiting for an action server to become available\\.\\.\\.\n"
    "Sending goal:\n     command:\n  position: 0\\.5\n  max_effort: 2\\.0\n\n"
    "(" + feedback + ")*"
    "Goal accepted with ID: [0-9a-f]{32}\n\n"
    "(" + feedback + ")*"
    "Result:\n    position: 0\\.5\neffort: 0\\.0\nstalled: false\nreached_goal: true\n\n"
    "Goal finished with status: SUCCEEDED\n");
  EXPECT_TRUE(std::regex_match(result.out, humble)) << result.out;
  EXPECT_NE(result.out.find("Feedback:"), std::string::npos) << result.out;
  // The id printed is the one the server accepted.
  const auto at = result.out.find("ID: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(server_->out().find("accepted " + result.out.substr(at + 4, 32)), std::string::npos);
}

TEST_F(ActionVerbs, ARejectedGoalIsReported)
{
  const auto result = run(
    {ROS2_EXE, "action", "send_goal", "gripper_cmd", kType, "{command: {position: -1.0}}"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\nGoal was rejected.\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Goal accepted"), std::string::npos) << result.out;
}

TEST_F(ActionVerbs, InterruptingARunningGoalCancelsIt)
{
  Child send({ROS2_EXE, "action", "send_goal", "/gripper_cmd", kType,
      "{command: {position: 9.0}}"});
  ASSERT_TRUE(send.waitForOutput("Goal accepted with ID: ")) << send.err();
  send.signal(SIGINT);
  EXPECT_EQ(send.wait(), 0) << send.err();
  EXPECT_NE(send.out().find("Canceling goal...\nGoal canceled.\n"), std::string::npos)
    << send.out();
  EXPECT_TRUE(server_->waitForOutput("canceled\n")) << server_->out();
}

TEST_F(ActionVerbs, BadInputIsRefusedBeforeAnythingIsSent)
{
  struct Case
  {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
    {{"send_goal", "/gripper_cmd", "control_msgs/action/NoSuchAction", "{}"}, 1,
      "The passed action type is invalid\n"},
    {{"send_goal", "/gripper_cmd", "control_msgs/msg/GripperCommand", "{}"}, 1,
      "The passed action type is invalid\n"},
    {{"send_goal", "/gripper_cmd", kType, "{command: {position: high}}"}, 1,
      "Failed to populate message fields: "},
    {{"send_goal", "/gripper_cmd", kType, "{nonsense: 1}"}, 1,
      "Failed to populate message fields: "},
    {{"send_goal", "/gripper_cmd", kType, "{command: ["}, 1,
      "The passed value is not valid YAML: "},
    {{"send_goal", "/gripper_cmd"}, 2, "error: the following arguments are required"},
    {{"frobnicate"}, 2, "invalid choice: 'frobnicate'"},
  };
  const size_t accepted_before = server_->out().size();
  for (const Case & c : cases) {
    std::vector<std::string> argv{ROS2_EXE, "action"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = run(argv);
    EXPECT_EQ(result.status, c.status) << c.args.back() << "\n" << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Sending goal"), std::string::npos) << result.out;
  }
  EXPECT_EQ(server_->out().size(), accepted_before) << server_->out();
}

TEST_F(ActionVerbs, HelpNamesTheVerbs)
{
  const auto result = run({ROS2_EXE, "action", "--help"});
  EXPECT_EQ(result.status, 0);
  for (const char * verb : {"info", "list", "send_goal"}) {
    EXPECT_NE(result.out.find(verb), std::string::npos) << result.out;
  }
  const auto send_help = run({ROS2_EXE, "action", "send_goal", "-h"});
  EXPECT_EQ(send_help.status, 0);
  EXPECT_NE(send_help.out.find("-f, --feedback"), std::string::npos) << send_help.out;
}

}  // namespace
