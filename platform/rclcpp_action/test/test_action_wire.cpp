// A client written on plain Fast-DDS, knowing only Humble's DDS names and types for an
// action, drives a FollowJointTrajectory goal on our server: send_goal, feedback,
// get_result and the transient-local status. Payloads are encoded with the generated
// Fast-CDR type support, whose bytes the interface tests check against an independent
// encoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rclcpp/executors.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

#include "veltra_test_support/raw_fastdds.hpp"
#include "veltra_test_support/test_domain.hpp"

namespace
{

using namespace std::chrono_literals;
using FJT = control_msgs::action::FollowJointTrajectory;
using veltra_test::RawParticipant;
using veltra_test::eventually;
using veltra_test::matched;
using veltra_test::take_until;

TEST(ActionWire, ARawFastDdsClientDrivesAGoalWithHumblesNamesAndTypes)
{
  const int domain = veltra_test::claim_test_domain();
  setenv("ROS_DOMAIN_ID", std::to_string(domain).c_str(), 1);
  rclcpp::init(0, nullptr);
  {
    auto node = std::make_shared<rclcpp::Node>("arm_controller_server");
    std::atomic<bool> finish{false};
    std::thread worker;
    std::vector<std::string> goal_joints;
    auto server = rclcpp_action::create_server<FJT>(
      node, "/arm_controller/follow_joint_trajectory",
      [&](const rclcpp_action::GoalUUID &, std::shared_ptr<const FJT::Goal> goal) {
        goal_joints = goal->trajectory.joint_names;
        return goal->trajectory.points.size() == 3 ?
        rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE : rclcpp_action::GoalResponse::REJECT;
      },
      [](std::shared_ptr<rclcpp_action::ServerGoalHandle<FJT>>) {
        return rclcpp_action::CancelResponse::ACCEPT;
      },
      [&](std::shared_ptr<rclcpp_action::ServerGoalHandle<FJT>> handle) {
        // Feedback until told to finish, from a thread of its own as servers do.
        worker = std::thread([handle, &finish] {
            auto feedback = std::make_shared<FJT::Feedback>();
            feedback->joint_names = {"joint1", "joint2", "joint3"};
            feedback->desired.positions = {0.1, 0.2, 0.3};
            while (!finish.load()) {
              handle->publish_feedback(feedback);
              std::this_thread::sleep_for(5ms);
            }
            auto result = std::make_shared<FJT::Result>();
            result->error_code = FJT::Result::SUCCESSFUL;
            result->error_string = "reached";
            handle->succeed(result);
          });
      });
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    std::thread spinner([&] {executor.spin();});
    // Stops the executor and the goal's thread on every way out, failed assertions included.
    struct Stopper
    {
      rclcpp::executors::SingleThreadedExecutor & executor;
      std::thread & spinner;
      std::atomic<bool> & finish;
      std::thread & worker;
      ~Stopper()
      {
        finish = true;
        executor.cancel();
        spinner.join();
        if (worker.joinable()) {
          worker.join();
        }
      }
    } stopper{executor, spinner, finish, worker};
    ASSERT_TRUE(eventually([&] {return executor.is_spinning();}));

    RawParticipant raw(domain);
    const std::string base = "/arm_controller/follow_joint_trajectory/_action/";
    const std::string types = "control_msgs::action::dds_::FollowJointTrajectory_";
    using SendGoal = FJT::Impl::SendGoalService;
    using GetResult = FJT::Impl::GetResultService;
    auto goal_writer = raw.writer<SendGoal::Request>(
      "rq" + base + "send_goalRequest", types + "SendGoal_Request_");
    auto goal_reader = raw.reader<SendGoal::Response>(
      "rr" + base + "send_goalReply", types + "SendGoal_Response_");
    auto result_writer = raw.writer<GetResult::Request>(
      "rq" + base + "get_resultRequest", types + "GetResult_Request_");
    auto result_reader = raw.reader<GetResult::Response>(
      "rr" + base + "get_resultReply", types + "GetResult_Response_");
    auto feedback_reader = raw.reader<FJT::Impl::FeedbackMessage>(
      "rt" + base + "feedback", types + "FeedbackMessage_");
    auto status_reader = raw.reader<action_msgs::msg::GoalStatusArray>(
      "rt" + base + "status", "action_msgs::msg::dds_::GoalStatusArray_", true);
    ASSERT_TRUE(goal_writer && goal_reader && result_writer && result_reader &&
      feedback_reader && status_reader);
    ASSERT_TRUE(eventually([&] {
        return matched(goal_writer) && matched(goal_reader) && matched(result_writer) &&
        matched(result_reader) && matched(feedback_reader) && matched(status_reader);
      }));

    SendGoal::Request goal;
    for (uint8_t i = 0; i < 16; ++i) {
      goal.goal_id.uuid[i] = static_cast<uint8_t>(0x30 + i);
    }
    goal.goal.trajectory.joint_names = {"joint1", "joint2", "joint3"};
    goal.goal.trajectory.points.resize(3);
    for (int i = 0; i < 3; ++i) {
      goal.goal.trajectory.points[i].positions = {0.1 * i, -0.1 * i, 0.05 * i};
      goal.goal.trajectory.points[i].time_from_start.sec = i + 1;
    }
    ASSERT_TRUE(veltra_test::request(goal_writer, goal_reader, goal));
    SendGoal::Response accepted;
    ASSERT_TRUE(take_until<SendGoal::Response>(goal_reader, accepted, [](auto &) {return true;}));
    EXPECT_TRUE(accepted.accepted);
    EXPECT_GT(accepted.stamp.sec, 0);
    EXPECT_EQ(goal_joints, goal.goal.trajectory.joint_names);

    FJT::Impl::FeedbackMessage feedback;
    ASSERT_TRUE(take_until<FJT::Impl::FeedbackMessage>(
        feedback_reader, feedback, [&](const auto & f) {return f.goal_id == goal.goal_id;}));
    EXPECT_EQ(feedback.feedback.desired.positions, (std::vector<double>{0.1, 0.2, 0.3}));

    GetResult::Request result_request;
    result_request.goal_id = goal.goal_id;
    ASSERT_TRUE(veltra_test::request(result_writer, result_reader, result_request));
    finish = true;
    GetResult::Response result;
    ASSERT_TRUE(take_until<GetResult::Response>(result_reader, result, [](auto &) {return true;}));
    EXPECT_EQ(result.status, action_msgs::msg::GoalStatus::STATUS_SUCCEEDED);
    EXPECT_EQ(result.result.error_code, FJT::Result::SUCCESSFUL);
    EXPECT_EQ(result.result.error_string, "reached");

    action_msgs::msg::GoalStatusArray status;
    ASSERT_TRUE(take_until<action_msgs::msg::GoalStatusArray>(
        status_reader, status, [&](const auto & s) {
          return s.status_list.size() == 1 &&
          s.status_list[0].status == action_msgs::msg::GoalStatus::STATUS_SUCCEEDED;
        }));
    EXPECT_EQ(status.status_list[0].goal_info.goal_id, goal.goal_id);
    EXPECT_EQ(status.status_list[0].goal_info.stamp, accepted.stamp);

    // A late reader still gets the last status: the topic is transient local.
    auto late_reader = raw.reader<action_msgs::msg::GoalStatusArray>(
      "rt" + base + "status", "action_msgs::msg::dds_::GoalStatusArray_", true);
    ASSERT_TRUE(late_reader);
    action_msgs::msg::GoalStatusArray late;
    ASSERT_TRUE(take_until<action_msgs::msg::GoalStatusArray>(
        late_reader, late, [](const auto & s) {return s.status_list.size() == 1;}));

    // A two-point trajectory is refused by this server's goal callback.
    goal.goal.trajectory.points.resize(2);
    goal.goal_id.uuid[0] = 0x99;
    ASSERT_TRUE(veltra_test::request(goal_writer, goal_reader, goal));
    SendGoal::Response refused;
    ASSERT_TRUE(take_until<SendGoal::Response>(goal_reader, refused, [](auto &) {return true;}));
    EXPECT_FALSE(refused.accepted);

  }
  rclcpp::shutdown();
}

}  // namespace
