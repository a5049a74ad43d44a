// goal_sender as a process, against a stand-in "invkin" service and a recorder of
// "joint_cmd" that live in this test, or against the real reach_solver.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "test_end_to_end_support.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"
#include "veltra_ros2/kinematics.hpp"

namespace
{

using Invkin = veltra_interfaces::srv::Invkin;
using Joints = veltra_interfaces::msg::Joints;
using veltra_test::ChildProcess;
using test_support::format;
using namespace std::chrono_literals;

const char * const kUsage = "INFO: usage: rosrun veltra_ros2 goal_sender x y z";
const char * const kExample = "INFO: ex.: rosrun veltra_ros2 goal_sender 6 9 0";
const char * const kWaiting = "[WARNING] service not available, waiting again...";

uint32_t bits(float f)
{
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

std::unique_ptr<ChildProcess> startGoalSender(const std::vector<std::string> & args)
{
  std::vector<std::string> argv = {GOAL_SENDER_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(argv);
}

std::vector<std::string> logOf(const ChildProcess & p)
{
  return test_support::withoutSignalNotice(
    test_support::messagesOf(test_support::parseLog(p.err())));
}

// The log from the first line after the waiting lines. Discovery of a service that was
// just created may take more than the first one-second wait, so those lines may or may not
// come first.
std::vector<std::string> afterWaiting(std::vector<std::string> log)
{
  while (!log.empty() && log.front() == std::string("INFO: ") + kWaiting) {
    log.erase(log.begin());
  }
  return log;
}

// The other side of the graph for goal_sender: optionally an "invkin" service that records
// each request and answers with a set response, and a recorder of "joint_cmd". Spun on a
// thread of its own for the lifetime of the object.
class Peer
{
  static constexpr float kMarker = -999.0F;

public:
  enum class Service { none, answer, hold };

  explicit Peer(Service service, bool record = true)
  : node_(rclcpp::Node::make_shared("goal_sender_test_peer"))
  {
    if (record) {
      createRecorder();
    }
    if (service != Service::none) {
      service_ = node_->create_service<Invkin>(
        "invkin", [this, service](
          const std::shared_ptr<Invkin::Request> request,
          std::shared_ptr<Invkin::Response> response) {
          onRequest(*request, *response, service == Service::hold);
        });
    }
    executor_.add_node(node_);
    spinner_ = std::thread(
      [this]() {
        executor_.spin();
        spun_out_.set_value();
      });
  }

  ~Peer()
  {
    release();
    // A cancel that comes before spin() has started is lost, so repeat it until it lands.
    auto spun_out = spun_out_.get_future();
    do {
      executor_.cancel();
    } while (spun_out.wait_for(10ms) != std::future_status::ready);
    spinner_.join();
  }

  void setResponse(const Invkin::Response & response)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    response_ = response;
  }

  bool waitForRequests(size_t n)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [&]() {return requests_.size() >= n;});
  }

  std::vector<Invkin::Request> requests()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  std::vector<Joints> commands()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

  // Lets a held request be answered.
  void release()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // The commands received from others, once everything already sent to the recorder has
  // been taken: a marker published here last and seen by the recorder comes after them.
  std::vector<Joints> drainedCommands()
  {
    auto marker_pub = node_->create_publisher<Joints>("joint_cmd", 10);
    for (int i = 0; i < 6000 && marker_pub->get_subscription_count() == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    Joints marker;
    marker.q1 = marker.q2 = marker.q3 = kMarker;
    marker_pub->publish(marker);
    std::unique_lock<std::mutex> lock(mutex_);
    const bool seen = changed_.wait_for(lock, 60s, [&]() {
          return !commands_.empty() && commands_.back().q1 == kMarker;
        });
    EXPECT_TRUE(seen) << "the recorder never saw its own marker";
    std::vector<Joints> others;
    for (const Joints & c : commands_) {
      if (c.q1 != kMarker) {others.push_back(c);}
    }
    return others;
  }

private:
  void createRecorder()
  {
    commands_sub_ = node_->create_subscription<Joints>(
      "joint_cmd", 10, [this](Joints::SharedPtr msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(*msg);
        changed_.notify_all();
      });
  }

  void onRequest(const Invkin::Request & request, Invkin::Response & response, bool hold)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
    if (hold) {
      changed_.wait(lock, [&]() {return released_;});
    }
    response = response_;
  }

  rclcpp::Node::SharedPtr node_;
  rclcpp::Subscription<Joints>::SharedPtr commands_sub_;
  rclcpp::Service<Invkin>::SharedPtr service_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::promise<void> spun_out_;
  std::thread spinner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Invkin::Response response_;
  std::vector<Invkin::Request> requests_;
  std::vector<Joints> commands_;
  bool released_ = false;
};

TEST(GoalSender, wrong_argument_count_prints_usage_and_exits_1)
{
  Peer peer(Peer::Service::answer);
  const std::vector<std::vector<std::string>> cases = {
    {},
    {"6", "9"},
    {"6", "9", "0", "1"},
    {"6", "9", "--ros-args", "-r", "__node:=other_name"},
  };
  for (const auto & args : cases) {
    auto sender = startGoalSender(args);
    EXPECT_EQ(sender->wait(), 1) << args.size() << " arguments";
    EXPECT_EQ(logOf(*sender), (std::vector<std::string>{kUsage, kExample}));
  }
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(peer.drainedCommands().empty());
}

// A coordinate that is not a number, or one that no float holds, would send the arm
// somewhere nobody asked for; it is refused as a wrong count is.
TEST(GoalSender, refuses_a_coordinate_that_is_not_a_finite_number_and_sends_nothing)
{
  Peer peer(Peer::Service::answer);
  const std::vector<std::vector<std::string>> cases = {
    {"a", "b", "c"},
    {"5cm", "9", "0"},
    {"6", "9", "0x"},
    {"nan", "9", "0"},
    {"6", "inf", "0"},
    {"6", "9", "-infinity"},
    {"1e400", "9", "0"},
    {"6", "1e39", "0"},
    {"6", "", "0"},
    {"6", "9", "1,5"},
  };
  for (const auto & args : cases) {
    auto sender = startGoalSender(args);
    EXPECT_EQ(sender->wait(), 1) << args[0] << " " << args[1] << " " << args[2];
    EXPECT_EQ(logOf(*sender), (std::vector<std::string>{kUsage, kExample}));
  }
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(peer.drainedCommands().empty());
}

TEST(GoalSender, help_describes_the_program_and_exits_0_without_calling_or_publishing)
{
  Peer peer(Peer::Service::answer);
  for (const char * flag : {"--help", "-h"}) {
    auto sender = startGoalSender({flag});
    EXPECT_EQ(sender->wait(), 0) << flag;
    EXPECT_EQ(sender->out().rfind("usage: goal_sender x y z", 0), 0U) << flag;
    EXPECT_TRUE(logOf(*sender).empty()) << flag;
  }
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_TRUE(peer.drainedCommands().empty());
}

TEST(GoalSender, sends_the_parsed_point_and_publishes_the_answer_once_in_degrees)
{
  struct Case
  {
    std::vector<std::string> args;
    float x, y, z;            // the request, as floats
    double shown_x;           // the point's x in the result line, parsed again as a double
  };
  const Case cases[] = {
    {{"6", "9", "0"}, 6.0F, 9.0F, 0.0F, 6.0},
    {{"1e1", "0x10", "-3"}, 10.0F, 16.0F, -3.0F, 10.0},
    {{"16777217", "0", "0"}, 16777216.0F, 0.0F, 0.0F, 16777217.0},
    {{" 0.1", "-2.5", "+7 "}, 0.1F, -2.5F, 7.0F, 0.1},
    {{"0x1.8p1", "1e-400", ".5"}, 3.0F, 0.0F, 0.5F, 3.0},
    // The ROS arguments are taken out before the three numbers are counted.
    {{"6", "9", "0", "--ros-args", "-r", "__node:=other_name"}, 6.0F, 9.0F, 0.0F, 6.0},
  };
  // A response that says "unsolvable": goal_sender forwards it all the same.
  Invkin::Response response;
  response.sol = -1;
  response.q1 = 0.25F;
  response.q2 = -1.5F;
  response.q3 = 2.6F;

  for (const Case & c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    Peer peer(Peer::Service::answer);
    peer.setResponse(response);
    auto sender = startGoalSender(c.args);
    ASSERT_TRUE(peer.waitForRequests(1)) << sender->err();
    EXPECT_EQ(sender->wait(), 0) << sender->err();

    // About one second passes between publishing and "Done!", so that the command is
    // delivered before the process goes. The bounds only tell a pause from none or from
    // waiting out the 30 s delivery bound; a busy machine stretches the pause itself.
    const auto lines = test_support::parseLog(sender->err());
    double published = -1.0, done = -1.0;
    for (const auto & line : lines) {
      if (line.message == "Publish to joint_cmd topic...") {
        published = line.seconds;
      } else if (line.message == "Done!") {
        done = line.seconds;
      }
    }
    EXPECT_GE(published, 0.0);
    EXPECT_GE(done, 0.0);
    EXPECT_GT(done - published, 0.8);
    EXPECT_LT(done - published, 20.0);

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(bits(requests[0].x), bits(c.x)) << requests[0].x;
    EXPECT_EQ(bits(requests[0].y), bits(c.y)) << requests[0].y;
    EXPECT_EQ(bits(requests[0].z), bits(c.z)) << requests[0].z;

    const auto commands = peer.drainedCommands();
    ASSERT_EQ(commands.size(), 1U);
    EXPECT_EQ(bits(commands[0].q1), bits(rad2deg(response.q1)));
    EXPECT_EQ(bits(commands[0].q2), bits(rad2deg(response.q2)));
    EXPECT_EQ(bits(commands[0].q3), bits(rad2deg(response.q3)));

    const std::string result_line = format(
      "INFO: (%f, %f, %f) --> (%f, %f, %f)", c.shown_x, static_cast<double>(c.y),
      static_cast<double>(c.z), static_cast<double>(rad2deg(response.q1)),
      static_cast<double>(rad2deg(response.q2)), static_cast<double>(rad2deg(response.q3)));
    EXPECT_EQ(
      afterWaiting(logOf(*sender)), (std::vector<std::string>{
      "INFO: IK: (x,y,z) --> (J1, J2, j3)", result_line, "INFO: Publish to joint_cmd topic...",
      "INFO: Done!"}));
  }
}

// A command that no subscriber received is not reported as done.
TEST(GoalSender, with_no_subscriber_reports_that_the_command_reached_nobody)
{
  Peer peer(Peer::Service::answer, false);
  auto sender = startGoalSender({"6", "9", "0"});
  ASSERT_TRUE(peer.waitForRequests(1)) << sender->err();
  EXPECT_EQ(sender->wait(), 2) << sender->err();
  const auto log = afterWaiting(logOf(*sender));
  ASSERT_EQ(log.size(), 4U) << sender->err();
  EXPECT_EQ(log[2], "INFO: Publish to joint_cmd topic...");
  EXPECT_EQ(log[3], "ERROR: [ERROR] No subscriber on joint_cmd: the command reached nobody.");
}

// A subscriber that the graph announces but that never matches (here one asking for a
// durability that the command's publisher does not offer) did not get the command.
TEST(GoalSender, a_subscriber_announced_but_never_matched_did_not_receive_the_command)
{
  for (const bool matched_one_too : {false, true}) {
    SCOPED_TRACE(matched_one_too ? "beside a matched subscriber" : "alone");
    Peer peer(Peer::Service::answer, matched_one_too);
    auto node = rclcpp::Node::make_shared("goal_sender_test_incompatible");
    auto incompatible = node->create_subscription<Joints>(
      "joint_cmd", rclcpp::QoS(10).transient_local(), [](Joints::SharedPtr) {});
    auto sender = startGoalSender({"6", "9", "0"});
    ASSERT_TRUE(peer.waitForRequests(1)) << sender->err();
    EXPECT_EQ(sender->wait(), 2) << sender->err();
    const auto log = afterWaiting(logOf(*sender));
    ASSERT_EQ(log.size(), 4U) << sender->err();
    EXPECT_EQ(log[2], "INFO: Publish to joint_cmd topic...");
    EXPECT_EQ(log[3], matched_one_too ?
      "ERROR: [ERROR] A subscriber on joint_cmd was announced but never matched: the "
      "command did not reach it." :
      "ERROR: [ERROR] No subscriber on joint_cmd: the command reached nobody.");
    if (matched_one_too) {
      EXPECT_EQ(peer.drainedCommands().size(), 1U);
    }
  }
}

TEST(GoalSender, interrupted_while_waiting_for_a_subscriber_claims_nothing)
{
  Peer peer(Peer::Service::answer, false);
  auto sender = startGoalSender({"6", "9", "0"});
  // With nobody to match, the wait for a subscriber lasts a second after the answer.
  ASSERT_TRUE(sender->waitForStderr("IK: (x,y,z) --> (J1, J2, j3)")) << sender->err();
  sender->signal(SIGINT);
  EXPECT_EQ(sender->wait(), 0);
  const auto log = afterWaiting(logOf(*sender));
  ASSERT_EQ(log.size(), 3U) << sender->err();
  EXPECT_EQ(
    log[2], "ERROR: [ERROR] Interrupted while waiting for a subscriber on joint_cmd. "
    "Nothing was sent.");
}

TEST(GoalSender, waits_once_a_second_until_the_service_appears)
{
  Peer peer(Peer::Service::none);
  auto sender = startGoalSender({"6", "9", "0"});
  ASSERT_TRUE(sender->waitForStderr(kWaiting, 2)) << sender->err();
  EXPECT_TRUE(peer.requests().empty());

  // The real service arrives late; the tool then goes on as usual.
  ChildProcess solver({REACH_SOLVER_EXE});
  EXPECT_EQ(sender->wait(), 0) << sender->err();

  const std::vector<float> r = computeInverseKinematics(6.0F, 9.0F, 0.0F, 4.0F, 7.0F, 12.0F);
  ASSERT_EQ(r[0], kIkSolved);
  const auto commands = peer.drainedCommands();
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_EQ(bits(commands[0].q1), bits(rad2deg(r[1])));
  EXPECT_EQ(bits(commands[0].q2), bits(rad2deg(r[2])));
  EXPECT_EQ(bits(commands[0].q3), bits(rad2deg(r[3])));

  const auto log = logOf(*sender);
  ASSERT_GE(log.size(), 6U);
  const size_t waits = log.size() - 4;
  for (size_t i = 0; i < waits; ++i) {
    EXPECT_EQ(log[i], std::string("INFO: ") + kWaiting) << i;
  }
  EXPECT_EQ(log[waits], "INFO: IK: (x,y,z) --> (J1, J2, j3)");
  EXPECT_EQ(
    log[waits + 1], format(
      "INFO: (6.000000, 9.000000, 0.000000) --> (%f, %f, %f)",
      static_cast<double>(rad2deg(r[1])), static_cast<double>(rad2deg(r[2])),
      static_cast<double>(rad2deg(r[3]))));
  EXPECT_EQ(log[waits + 2], "INFO: Publish to joint_cmd topic...");
  EXPECT_EQ(log[waits + 3], "INFO: Done!");
  solver.signal(SIGINT);
  EXPECT_EQ(solver.wait(), 0);
}

TEST(GoalSender, interrupted_while_waiting_for_the_service_exits_0)
{
  Peer peer(Peer::Service::none);
  auto sender = startGoalSender({"6", "9", "0"});
  ASSERT_TRUE(sender->waitForStderr(kWaiting, 2)) << sender->err();
  sender->signal(SIGINT);
  EXPECT_EQ(sender->wait(), 0);

  const auto log = logOf(*sender);
  ASSERT_GE(log.size(), 3U);
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    EXPECT_EQ(log[i], std::string("INFO: ") + kWaiting) << i;
  }
  EXPECT_EQ(log.back(), "ERROR: [ERROR] Interrupted while waiting for the service. Exiting.");
  EXPECT_TRUE(peer.drainedCommands().empty());
}

TEST(GoalSender, interrupted_during_the_call_reports_failure_and_publishes_nothing)
{
  Peer peer(Peer::Service::hold);
  auto sender = startGoalSender({"6", "9", "0"});
  ASSERT_TRUE(peer.waitForRequests(1)) << sender->err();
  sender->signal(SIGINT);
  EXPECT_EQ(sender->wait(), 0);
  EXPECT_EQ(
    afterWaiting(logOf(*sender)),
    (std::vector<std::string>{"ERROR: [ERROR] Failed to call service invkin"}));
  peer.release();
  EXPECT_TRUE(peer.drainedCommands().empty());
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
