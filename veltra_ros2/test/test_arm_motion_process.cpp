// Moves that take time, on the real arm_core and the simulated bus: the speed limit of
// commands and the trajectory and gripper actions, seen in the goal positions the servos
// receive and in what the action clients (ours, and one on plain Fast-DDS) get back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "test_arm_core_graph.hpp"
#include "test_arm_actions_probe.hpp"
#include "veltra_ros2/joint_trajectory.hpp"
#include "veltra_ros2/servo_conversions.hpp"
#include "veltra_test_support/child_process.hpp"
#ifdef ARM_MOTION_RAW_FASTDDS
#include "veltra_test_support/raw_fastdds.hpp"
#endif

using arm_core_test::BusRecord;
using veltra_test::ChildProcess;
using arm_core_test::Probe;
using arm_core_test::isWrite;
using arm_core_test::parseBusLog;
using arm_core_test::pollUntil;
using arm_core_test::writtenWord;

namespace
{

constexpr int kGoalPosition = 30;
// One raw step is 300 / 1023, about 0.293 degrees. The speed check below uses it both to turn raw
// steps into degrees and as its allowance for rounding.
constexpr double kDegreesPerRaw = 300.0 / 1023.0;

// Expected goals go through the library's own conversion, with raw 0 to 1023 spanning -150 to 150
// degrees, so they round as it does and can be compared with the bus log as whole numbers. 90
// degrees lands near raw 818 and -45 near 358.
int toRaw(float angle)
{
  return veltra_ros2::angleToRawPosition(angle, 0.0f, 1023.0f, -150.0f, 150.0f);
}

// Gives the angle for a whole raw step. Tests wait for exactly these floats in the readings, so
// expected angles have to come from a raw value and not from the commanded degrees.
float toAngle(int raw)
{
  return veltra_ros2::rawPositionToAngle(static_cast<float>(raw), 0.0f, 1023.0f, -150.0f, 150.0f);
}

struct GoalWrite
{
  // Seconds on the log's clock. The tests use only differences between these times.
  double time;
  int id;
  int value;
};

// Here from is an index into the whole parsed log, counting records of every kind and not just
// goal writes. Callers take it as the log's size before they send something, so that what comes
// back was written afterwards. The log is parsed anew on each call, and an index at or past its
// end gives an empty list.
std::vector<GoalWrite> goalWritesFrom(const servo_bus_sim::SimProcess & sim, size_t from)
{
  const auto log = parseBusLog(sim.logLines());
  std::vector<GoalWrite> writes;
  for (size_t i = from; i < log.size(); ++i) {
    if (isWrite(log[i], kGoalPosition)) {
      writes.push_back({log[i].time, log[i].id, writtenWord(log[i])});
    }
  }
  return writes;
}

// Builds the command line that starts arm_core through the helper program, which gets the
// simulator's ready file. The simulator therefore has to be ready before the result is used.
std::vector<std::string> armCore(const servo_bus_sim::SimProcess & sim, std::vector<std::string> ros)
{
  // The "--" ends the helper's own options. What follows is the program to start and that
  // program's arguments, so the ROS arguments have to go at the end.
  std::vector<std::string> argv{
    SERVO_BUS_NS_EXECUTABLE, "--ready-file", sim.readyFile(), "--", ARM_CORE_EXECUTABLE};
  if (!ros.empty()) {
    argv.push_back("--ros-args");
    argv.insert(argv.end(), ros.begin(), ros.end());
  }
  return argv;
}

// Waits for the newest joint reading to show all three angles at once. Having no reading yet
// counts as not there yet, which is why the tests also use this to wait for the arm to come up.
bool readingShows(Probe & probe, float q1, float q2, float q3)
{
  return probe.waitFor(
    [&](const auto & joints, const auto &) {
      // Exact float comparison works because callers pass angles made from whole raw steps with
      // toAngle. A commanded angle such as 90.0 falls between two steps and would not match.
      return !joints.empty() && joints.back().msg.q1 == q1 && joints.back().msg.q2 == q2 &&
      joints.back().msg.q3 == q3;
    });
}

// Asks for an orderly end and requires exit status 0, so an arm that crashes while shutting down
// fails the test too. The expectation is not fatal, which lets the callers' own cleanup go on.
void stop(ChildProcess & arm)
{
  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
}

// Judges the move by the bus log alone. With ways of about 90, 45 and 30 degrees and one common
// arrival, joint 1 sets the duration at the 30 degree limit, while the others have to run at about
// 15 and 10 degrees per second.
TEST(ArmMotionProcess, SpeedLimitedCommandMovesTheJointsTogetherAtTheLimit)
{
  // Raw 512 is about 0.15 degrees and not exactly zero, so the way to 90 degrees is slightly under
  // 90 degrees long.
  servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {"--position", "512"});
  ASSERT_TRUE(sim.ready());
  Probe probe;
  ChildProcess arm(armCore(sim, {"-p", "max_velocity:=30.0"}), veltra_test::kStderrInLog);
  ASSERT_TRUE(readingShows(probe, toAngle(512), toAngle(512), toAngle(512)));
  // A command published before discovery has matched the two ends could be lost, and the wait for
  // goals below would then run out.
  ASSERT_TRUE(pollUntil([&] {return probe.commandersMatched();}));

  // Taken once the arm is up and before the command goes out, so that nothing written during start
  // is counted as part of the move.
  const size_t mark = parseBusLog(sim.logLines()).size();
  probe.publishJoints(90.0f, -45.0f, 30.0f);
  // Raw goals in the order of the servo IDs, so servo id is at index id - 1. The fourth is for the
  // gripper, which gets no command here: its expected goal is the raw value of 0 degrees, computed
  // and not copied from the 512 it stands at.
  const std::vector<int> target{toRaw(90.0f), toRaw(-45.0f), toRaw(30.0f), toRaw(0.0f)};
  ASSERT_TRUE(pollUntil([&] {
      const auto writes = goalWritesFrom(sim, mark);
      return std::count_if(writes.begin(), writes.end(), [&](const GoalWrite & w) {
        return w.id == 1 && w.value == target[0];
      }) > 0;
    }, std::chrono::seconds(60)));
  ASSERT_TRUE(readingShows(probe, toAngle(target[0]), toAngle(target[1]), toAngle(target[2])));
  // The servos get to their last raw step a little before the path's end: the goals stop
  // only after it.
  std::vector<GoalWrite> writes;
  ASSERT_TRUE(pollUntil([&] {
      const size_t seen = goalWritesFrom(sim, mark).size();
      // Two counts 100 ms apart have to agree. During a move every cycle writes goals, so a pause
      // this long means that the path is over. The list is fetched again after the pause, so the
      // checks below work on the same writes that were counted.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      writes = goalWritesFrom(sim, mark);
      return writes.size() == seen;
    }));

  // Every cycle writes all four, in ID order; the gripper keeps its goal.
  ASSERT_EQ(writes.size() % 4, 0u);
  // Splits the log by servo while checking the order. Write 5, counting from 0, has to be for
  // servo 5 % 4 + 1 = 2. The later checks rely on each list being in time order, which appending
  // in log order gives.
  std::map<int, std::vector<GoalWrite>> by_id;
  for (size_t i = 0; i < writes.size(); ++i) {
    ASSERT_EQ(writes[i].id, static_cast<int>(i % 4) + 1) << "write " << i;
    by_id[writes[i].id].push_back(writes[i]);
  }
  for (const GoalWrite & w : by_id[4]) {
    EXPECT_EQ(w.value, target[3]);
  }

  // For each joint, the time of the first write that carries its final goal, with joint id at
  // index id - 1. The cycles after that may repeat the same goal, so the last write would tell
  // nothing about the arrival.
  std::vector<double> arrivals;
  for (int id = 1; id <= 3; ++id) {
    const auto & joint = by_id[id];
    const auto first_at_target = std::find_if(
      joint.begin(), joint.end(), [&](const GoalWrite & w) {return w.value == target[id - 1];});
    ASSERT_NE(first_at_target, joint.end()) << "servo " << id;
    arrivals.push_back(first_at_target->time);
    // Goals never go back nor beyond the target: a straight way there.
    for (size_t i = 1; i < joint.size(); ++i) {
      // The allowed direction follows from the target's side of the start at 512. Joint 2 goes
      // down to about 358, so its steps have to be zero or negative. As the last goals are the
      // target, going one way only also rules out overshoot.
      const int step = joint[i].value - joint[i - 1].value;
      EXPECT_TRUE(target[id - 1] > 512 ? step >= 0 : step <= 0) << "servo " << id << " write " << i;
    }
    // No faster than the limit over any second of the way, with a raw unit of rounding and
    // room for writes that a loaded machine delays.
    for (size_t i = 0; i < joint.size(); ++i) {
      // For each starting write, looks for the first later write at least a second away, checks
      // that one span and stops. Starts in the last second of the log find no partner and are not
      // judged. Shorter spans are skipped because one delayed write or one rounded step would
      // weigh too much in them.
      for (size_t k = i + 1; k < joint.size(); ++k) {
        const double span = joint[k].time - joint[i].time;
        if (span < 1.0) {
          continue;
        }
        // For example, 102 raw steps in 1.0 s are 102 * 0.293 / 1.0, about 29.9 degrees per
        // second. The bound below is 30 * 1.1 + 0.293, about 33.3.
        const double speed = std::abs(joint[k].value - joint[i].value) * kDegreesPerRaw / span;
        EXPECT_LT(speed, 30.0 * 1.1 + kDegreesPerRaw) << "servo " << id << " from write " << i;
        break;
      }
    }
  }
  // Joint 1 has 90 degrees to go at 30 degrees per second: three seconds, whatever the load.
  const double started = writes.front().time;
  // The exact way is about 89.8 degrees from raw 512, which takes 2.99 s at the limit. The bound
  // of 2.9 leaves room for that and for the first write not falling exactly on the start of the
  // path.
  EXPECT_GT(arrivals[0] - started, 2.9);
  // All three arrive in the same cycle.
  const auto [earliest, latest] = std::minmax_element(arrivals.begin(), arrivals.end());
  // The writes of one cycle go out one after another, so even a common arrival shows slightly
  // different times. The bound covers that spread.
  EXPECT_LT(*latest - *earliest, 0.05);
  stop(arm);
}

// The servos stand at raw 600, about 26 degrees, well away from the raw value of 0 degrees. If the
// first command also sent a default goal to the joints, it would show as a value other than 600.
TEST(ArmMotionProcess, WithALimitAFirstGripperCommandLeavesTheJointsWhereTheyAre)
{
  // Alike whether the gripper is commanded on gripper_cmd or through its action.
  for (const bool by_action : {false, true}) {
    SCOPED_TRACE(by_action ? "gripper action" : "gripper_cmd");
    // Simulator, probes and arm are made anew in each pass. Otherwise the action would be the
    // second gripper command the arm gets, and the case under test is the first one.
    servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {"--position", "600"});
    ASSERT_TRUE(sim.ready());
    Probe probe;
    arm_core_test::ActionProbe actions;
    ChildProcess arm(armCore(sim, {"-p", "max_velocity:=200.0"}), veltra_test::kStderrInLog);
    ASSERT_TRUE(readingShows(probe, toAngle(600), toAngle(600), toAngle(600)));
    ASSERT_TRUE(pollUntil([&] {return probe.commandersMatched();}));
    ASSERT_TRUE(actions.serversReady());

    const size_t mark = parseBusLog(sim.logLines()).size();
    if (by_action) {
      arm_core_test::GripperCommand::Goal goal;
      // The action takes radians where gripper_cmd takes degrees. Both passes ask for the same -20
      // degrees, here about -0.349 rad.
      goal.command.position = -20.0 * arm_core_test::kRadiansPerDegree;
      // Only the handle is checked and the result is not awaited. The bus log shows the end of the
      // move in both passes alike.
      ASSERT_TRUE(actions.send<arm_core_test::GripperCommand>(actions.gripper_, goal));
    } else {
      probe.publishGripper(-20.0f);
    }
    const int gripper_target = toRaw(-20.0f);
    ASSERT_TRUE(pollUntil([&] {
        const auto writes = goalWritesFrom(sim, mark);
        // Servo 4 is the last one written in a cycle, so finding it at the end of the log also
        // means that the cycle is complete.
        return !writes.empty() && writes.back().id == 4 && writes.back().value == gripper_target;
      }));
    // With four writes in a cycle, the count of more than 8 asked for below means more than two
    // cycles. The way of about 46 degrees at 200 degrees per second takes roughly 0.23 s, which is
    // many cycles.
    const auto writes = goalWritesFrom(sim, mark);
    for (const GoalWrite & w : writes) {
      if (w.id != 4) {
        EXPECT_EQ(w.value, 600) << "servo " << w.id << " sent away from where it stood";
      }
    }
    // The gripper went there in steps, not in one write.
    EXPECT_GT(writes.size(), 8u);
    stop(arm);
  }
}

using arm_core_test::ActionProbe;
using arm_core_test::FollowJointTrajectory;
using arm_core_test::GripperCommand;
using arm_core_test::kRadiansPerDegree;
using arm_core_test::stamped;
using arm_core_test::trajectoryGoal;
using arm_core_test::waypoint;
using FjtResult = rclcpp_action::ClientGoalHandle<FollowJointTrajectory>::WrappedResult;

// The path a trajectory goal should make from where the arm stands, in degrees.
veltra_ros2::JointTrajectory referencePath(
  const std::vector<double> & start,
  const std::vector<trajectory_msgs::msg::JointTrajectoryPoint> & points)
{
  // The start is already in degrees, as the readings are, while the message's points are in
  // radians and are converted below. Passing a start in radians would bend the whole first
  // segment.
  veltra_ros2::TrajectoryPoint from;
  from.positions = start;
  std::vector<veltra_ros2::TrajectoryPoint> reference_points;
  for (const auto & p : points) {
    veltra_ros2::TrajectoryPoint r;
    // Joins whole seconds and nanoseconds, so 1.2 s arrives as 1 and 200000000.
    r.time = p.time_from_start.sec + p.time_from_start.nanosec * 1e-9;
    for (double v : p.positions) {r.positions.push_back(v / kRadiansPerDegree);}
    // A point without velocities or accelerations keeps those lists empty here as well. This
    // matters because their presence decides whether a segment is straight, cubic or quintic.
    for (double v : p.velocities) {r.velocities.push_back(v / kRadiansPerDegree);}
    for (double v : p.accelerations) {r.accelerations.push_back(v / kRadiansPerDegree);}
    reference_points.push_back(r);
  }
  return veltra_ros2::JointTrajectory(from, reference_points);
}

// Each cycle's goals must lie on the reference path at one moment, within one raw unit for
// all three joints at once, and the moments must go forwards: the path walked in time. The
// moment taken is the earliest that fits from a little before the last one on, as where the
// path slows down many moments fit a cycle's goals.
void expectCyclesOnPath(
  const std::vector<GoalWrite> & writes, const veltra_ros2::JointTrajectory & reference)
{
  // Asks for at least 60 whole cycles, so that a short log can't pass by having little to check. A
  // fatal failure in this helper leaves only the helper, and the calling test goes on.
  ASSERT_GE(writes.size(), 4u * 60);
  // The error of the cycle whose first write is at i, against the path at time t: the worst of the
  // three joints in raw units. Taking the worst forces one moment to fit all joints together. The
  // gripper's write at i + 3 is left out.
  auto error_at = [&](size_t i, double t) {
      const auto at = reference.sample(t);
      int error = 0;
      for (size_t j = 0; j < 3; ++j) {
        error = std::max(
          error, std::abs(writes[i + j].value - toRaw(static_cast<float>(at.positions[j]))));
      }
      return error;
    };
  size_t cycles = 0;
  double previous_time = 0.0;
  // The log may begin inside the last cycle of the path before.
  size_t first = 0;
  while (first < writes.size() && writes[first].id != 1) {
    ++first;
  }
  // Steps one cycle at a time. A cycle that is still incomplete at the end of the log is left out,
  // since i + 3 has to be inside the list.
  for (size_t i = first; i + 3 < writes.size(); i += 4) {
    for (size_t j = 0; j < 4; ++j) {
      ASSERT_EQ(writes[i + j].id, static_cast<int>(j) + 1) << "write " << i + j;
    }
    std::optional<double> moment;
    // A joint at 50 degrees per second moves 0.025 degrees in a step of 0.5 ms, under a tenth of a
    // raw unit, so the search doesn't jump over a moment that fits. The start 20 ms back is needed
    // because the tolerance lets a cycle match slightly early or late. The 1e-9 keeps the path's
    // end in the search despite rounding in the sum.
    for (double t = std::max(0.0, previous_time - 0.02); t <= reference.duration() + 1e-9;
      t += 0.0005)
    {
      if (error_at(i, t) <= 1) {
        moment = t;
        break;
      }
    }
    EXPECT_TRUE(moment) << "cycle at write " << i << " lies on the path at no moment from " <<
      previous_time - 0.02 << " s on";
    // When no moment fits, the last good one stays, so one bad cycle is reported by itself and
    // does not shift the search for those after it.
    if (moment) {
      previous_time = *moment;
    }
    ++cycles;
  }
  // A path of 1.2 s needs at least 60 cycles here, half of the 120 that cycles of 10 ms would
  // give, which leaves room for a loaded machine.
  EXPECT_GE(cycles, static_cast<size_t>(reference.duration() * 50)) << "cycles of 10 ms";
}

// Where a goal in radians lands, as the servo reports it.
std::vector<double> reachedAngles(const std::vector<double> & radians)
{
  // Goes to raw and back to take on the servo's rounding. A goal of 40 degrees falls between raw
  // 647 and 648, so the servo reports about 39.7 or 40.0 and not 40 itself.
  std::vector<double> angles;
  for (double r : radians) {
    angles.push_back(toAngle(toRaw(static_cast<float>(r / kRadiansPerDegree))));
  }
  return angles;
}

// The arm on the simulated bus with action clients, readings at rest at raw 512.
class ArmActionsProcess : public testing::Test
{
protected:
  void SetUp() override
  {
    // The simulator comes first because the arm's command line names its ready file. The arm is up
    // once its readings arrive, and only then are the action servers awaited.
    sim_ = std::make_unique<servo_bus_sim::SimProcess>(
      SERVO_BUS_SIM_EXECUTABLE, std::vector<std::string>{"--position", "512"});
    ASSERT_TRUE(sim_->ready());
    arm_ = std::make_unique<ChildProcess>(armCore(*sim_, {}));
    ASSERT_TRUE(readingShows(probe_, toAngle(512), toAngle(512), toAngle(512)));
    ASSERT_TRUE(actions_.serversReady());
  }

  void TearDown() override
  {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, and then the arm may never
    // have been started.
    if (arm_) {
      stop(*arm_);
    }
  }

  size_t mark() const {return parseBusLog(sim_->logLines()).size();}

  // Sends a goal and waits for its end. It returns nothing when there is no goal handle, so
  // callers can tell a goal that never started from one that ended with an error.
  std::optional<FjtResult> run(const FollowJointTrajectory::Goal & goal)
  {
    auto handle = actions_.send<FollowJointTrajectory>(actions_.trajectory_, goal);
    if (!handle) {
      return std::nullopt;
    }
    return actions_.result<FollowJointTrajectory>(actions_.trajectory_, handle);
  }

  // Members are destroyed in reverse order, so the arm goes before the probes and the simulator it
  // talks to. Moving arm_ up would take the bus away from under it.
  std::unique_ptr<servo_bus_sim::SimProcess> sim_;
  Probe probe_;
  ActionProbe actions_;
  std::unique_ptr<ChildProcess> arm_;
};

TEST_F(ArmActionsProcess, ThreePointTrajectoriesFollowTheInterpolatedPathAtTheReadCycle)
{
  // Positions only (straight segments), with velocities (cubic) and with accelerations
  // (quintic); joint 1 always climbs so that its goal tells where on the path a cycle was.
  struct Case
  {
    const char * name;
    std::vector<trajectory_msgs::msg::JointTrajectoryPoint> points;
  };
  // The cases run one after another on the same arm, so each begins where the one before ended.
  // Joint 1 goes 10 to 40, then 50 to 70, then 80 to 100 degrees. A new case has to go on from
  // there to keep joint 1 climbing.
  const std::vector<Case> cases = {
    {"linear", {waypoint(0.4, {10, -5, 20}), waypoint(0.8, {30, -20, 0}),
        waypoint(1.2, {40, 10, 5})}},
    {"cubic", {waypoint(0.4, {50, 10, 0}, {30, -20, 0}), waypoint(0.8, {60, -10, 10}, {20, 0, 5}),
        waypoint(1.2, {70, 0, 0}, {0, 0, 0})}},
    {"quintic", {waypoint(0.4, {80, 10, 0}, {30, 0, 0}, {0, 0, 0}),
        waypoint(0.8, {90, -10, 10}, {20, 0, 5}, {-10, 0, 0}),
        waypoint(1.2, {100, 0, 0}, {0, 0, 0}, {0, 0, 0})}},
  };
  // Where the arm stands, as it reports it. The reference path has to start from this angle and
  // not from 0, or the first cycles would be compared with a slightly different line.
  std::vector<double> start{toAngle(512), toAngle(512), toAngle(512)};
  for (const Case & c : cases) {
    SCOPED_TRACE(c.name);
    const auto reference = referencePath(start, c.points);

    // Taken anew for each case, just before its goal is sent, so the writes of the earlier cases
    // stay out of the comparison.
    const size_t before = mark();
    size_t feedbacks = 0;
    std::mutex feedback_mutex;
    auto handle = actions_.send<FollowJointTrajectory>(
      actions_.trajectory_, trajectoryGoal(c.points),
      [&](std::shared_ptr<const FollowJointTrajectory::Feedback> feedback) {
        std::lock_guard<std::mutex> lock(feedback_mutex);
        EXPECT_EQ(feedback->joint_names, (std::vector<std::string>{"joint1", "joint2", "joint3"}));
        EXPECT_EQ(feedback->actual.positions.size(), 3u);
        EXPECT_EQ(feedback->error.positions.size(), 3u);
        ++feedbacks;
      });
    ASSERT_TRUE(handle);
    const auto result = actions_.result<FollowJointTrajectory>(actions_.trajectory_, handle);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, rclcpp_action::ResultCode::SUCCEEDED);
    EXPECT_EQ(result->result->error_code, FollowJointTrajectory::Result::SUCCESSFUL);
    {
      // The lock is needed because feedback callbacks may still be adding to the count. More than
      // 20 in 1.2 s shows a steady stream without demanding one for every cycle.
      std::lock_guard<std::mutex> lock(feedback_mutex);
      EXPECT_GT(feedbacks, 20u);
    }

    expectCyclesOnPath(goalWritesFrom(*sim_, before), reference);
    // The arm ends at the last point, and the next case starts there.
    start = reachedAngles(c.points.back().positions);
    // Waits for the servos to settle at the angles the next reference path starts from. The goal's
    // result alone does not promise that the newest reading shows them.
    ASSERT_TRUE(readingShows(probe_, start[0], start[1], start[2]));
  }
}

#ifdef ARM_MOTION_RAW_FASTDDS
TEST_F(ArmActionsProcess, ARawFastDdsClientDrivesATrajectoryWithHumblesNamesAndTypes)
{
  using SendGoal = FollowJointTrajectory::Impl::SendGoalService;
  using GetResult = FollowJointTrajectory::Impl::GetResultService;
  using Feedback = FollowJointTrajectory::Impl::FeedbackMessage;
  // The participant has to join the domain that the arm is on, or none of the endpoints below
  // would ever match. The variable has to be set by then, as atoi needs a string.
  veltra_test::RawParticipant raw(std::atoi(std::getenv("ROS_DOMAIN_ID")));
  // An action is three services and two topics under "_action". On DDS, ROS 2 puts "rq" before
  // request topics, "rr" before reply topics and "rt" before plain ones, and its type names have
  // "dds_::" before the name and an underscore after it.
  const std::string base = "/arm_controller/follow_joint_trajectory/_action/";
  const std::string types = "control_msgs::action::dds_::FollowJointTrajectory_";
  auto goal_writer = raw.writer<SendGoal::Request>(
    "rq" + base + "send_goalRequest", types + "SendGoal_Request_");
  auto goal_reader = raw.reader<SendGoal::Response>(
    "rr" + base + "send_goalReply", types + "SendGoal_Response_");
  auto result_writer = raw.writer<GetResult::Request>(
    "rq" + base + "get_resultRequest", types + "GetResult_Request_");
  auto result_reader = raw.reader<GetResult::Response>(
    "rr" + base + "get_resultReply", types + "GetResult_Response_");
  auto feedback_reader = raw.reader<Feedback>("rt" + base + "feedback", types + "FeedbackMessage_");
  ASSERT_TRUE(goal_writer && goal_reader && result_writer && result_reader && feedback_reader);
  // All five endpoints have to be matched before the first request. With only the writer matched,
  // the goal could be accepted and its reply still be lost.
  ASSERT_TRUE(veltra_test::eventually([&] {
      return veltra_test::matched(goal_writer) && veltra_test::matched(goal_reader) &&
      veltra_test::matched(result_writer) && veltra_test::matched(result_reader) &&
      veltra_test::matched(feedback_reader);
    }));

  const std::vector<trajectory_msgs::msg::JointTrajectoryPoint> points{
    waypoint(0.4, {-10, 5, -20}), waypoint(0.8, {-30, 20, 0}), waypoint(1.2, {-40, -10, -5})};
  SendGoal::Request goal;
  for (uint8_t i = 0; i < 16; ++i) {
    // The client chooses the goal's ID. Here it is the bytes 0xA0 to 0xAF, which the feedback
    // filter and the result request below use to name this goal.
    goal.goal_id.uuid[i] = static_cast<uint8_t>(0xA0 + i);
  }
  goal.goal = trajectoryGoal(points);
  const size_t before = mark();
  ASSERT_TRUE(veltra_test::request(goal_writer, goal_reader, goal));
  SendGoal::Response accepted;
  ASSERT_TRUE(veltra_test::take_until<SendGoal::Response>(
      goal_reader, accepted, [](const SendGoal::Response &) {return true;}));
  EXPECT_TRUE(accepted.accepted);

  Feedback feedback;
  ASSERT_TRUE(veltra_test::take_until<Feedback>(
      feedback_reader, feedback, [&](const Feedback & f) {return f.goal_id == goal.goal_id;}));
  EXPECT_EQ(feedback.feedback.joint_names, (std::vector<std::string>{"joint1", "joint2", "joint3"}));
  EXPECT_EQ(feedback.feedback.actual.positions.size(), 3u);

  // The result is asked for while the goal may still be running. The server answers once it has
  // ended, hence the longer wait for this reply.
  GetResult::Request result_request;
  result_request.goal_id = goal.goal_id;
  ASSERT_TRUE(veltra_test::request(result_writer, result_reader, result_request));
  GetResult::Response result;
  ASSERT_TRUE(veltra_test::take_until<GetResult::Response>(
      result_reader, result, [](const GetResult::Response &) {return true;},
      std::chrono::seconds(60)));
  EXPECT_EQ(result.status, action_msgs::msg::GoalStatus::STATUS_SUCCEEDED);
  EXPECT_EQ(result.result.error_code, FollowJointTrajectory::Result::SUCCESSFUL);
  expectCyclesOnPath(
    goalWritesFrom(*sim_, before),
    referencePath({toAngle(512), toAngle(512), toAngle(512)}, points));
}
#endif

// Every case goes through run, which needs a goal handle. These goals are thus accepted first and
// then aborted with a code, not refused when they are sent.
TEST_F(ArmActionsProcess, GoalsThatCannotRunEndWithTheirErrorCodeAndMoveNothing)
{
  using Result = FollowJointTrajectory::Result;
  struct Case {const char * name; FollowJointTrajectory::Goal goal; int32_t code;};
  // Sixty seconds ago on the system clock. A path of 1 s stamped then ended 59 s ago, so none of
  // it is left to run.
  const auto minute_ago = static_cast<int32_t>(
    std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch()).count() - 60);
  const std::vector<Case> cases = {
    {"unknown joint", trajectoryGoal({waypoint(1, {0, 0, 0})}, {"joint1", "joint2", "elbow"}),
      Result::INVALID_JOINTS},
    {"missing joint", trajectoryGoal({waypoint(1, {0, 0})}, {"joint1", "joint2"}),
      Result::INVALID_JOINTS},
    {"no points", trajectoryGoal({}), Result::INVALID_GOAL},
    {"times not increasing", trajectoryGoal({waypoint(1, {0, 0, 0}), waypoint(1, {5, 5, 5})}),
      Result::INVALID_GOAL},
    {"beyond the travel", trajectoryGoal({waypoint(1, {0, 151, 0})}), Result::INVALID_GOAL},
    {"over before it came", stamped(trajectoryGoal({waypoint(1, {5, 5, 5})}), minute_ago),
      Result::OLD_HEADER_TIMESTAMP},
    {"stamped before 1970", stamped(trajectoryGoal({waypoint(1, {5, 5, 5})}), -1),
      Result::OLD_HEADER_TIMESTAMP},
  };
  // One mark for all the cases: the check after the loop covers every goal in the list, at the
  // cost of not telling which one wrote something.
  const size_t before = mark();
  for (const Case & c : cases) {
    const auto result = run(c.goal);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->code, rclcpp_action::ResultCode::ABORTED) << c.name;
    EXPECT_EQ(result->result->error_code, c.code) << c.name;
    EXPECT_FALSE(result->result->error_string.empty()) << c.name;
  }
  EXPECT_TRUE(goalWritesFrom(*sim_, before).empty());
}

TEST_F(ArmActionsProcess, ToleranceViolationsAbortAndHold)
{
  using Result = FollowJointTrajectory::Result;
  // Joint 2 gets no torque (torque limit 0): it stays where it is, off its path and its goal.
  ASSERT_EQ(sim_->command("set 2 35 0").rfind("ok", 0), 0u);

  // Joint 2 should go about 20 degrees in 0.5 s, some 40 degrees per second. Standing still, it is
  // more than 2 degrees off its path after about 0.05 s, long before the end.
  auto goal = trajectoryGoal({waypoint(0.5, {10, 20, 10})});
  control_msgs::msg::JointTolerance tolerance;
  tolerance.name = "joint2";
  tolerance.position = 2.0 * kRadiansPerDegree;
  goal.path_tolerance.push_back(tolerance);
  auto result = run(goal);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, rclcpp_action::ResultCode::ABORTED);
  EXPECT_EQ(result->result->error_code, Result::PATH_TOLERANCE_VIOLATED);
  EXPECT_NE(result->result->error_string.find("joint2"), std::string::npos);

  goal = trajectoryGoal({waypoint(0.3, {-10, 20, -10})});
  goal.goal_tolerance.push_back(tolerance);
  // Only a goal tolerance is set this time, so being off the path does not end the goal. It ends
  // when joint 2 is still some 20 degrees away after the 0.3 s of the path and these 0.2 s more.
  goal.goal_time_tolerance.nanosec = 200000000;
  result = run(goal);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, rclcpp_action::ResultCode::ABORTED);
  EXPECT_EQ(result->result->error_code, Result::GOAL_TOLERANCE_VIOLATED);

  // Held where they were seen: the last goals are the present positions.
  const size_t before = mark();
  // Compares servo 1's present position at address 37 with its goal at address 30. They agree only
  // once the joint has come to rest at the goal it was given to hold.
  ASSERT_TRUE(pollUntil([&] {return sim_->command("get 1 37") == sim_->command("get 1 30");}));
  EXPECT_TRUE(goalWritesFrom(*sim_, before).empty()) << "goals still sent after the end";
}

TEST_F(ArmActionsProcess, CancelAndPreemptionHoldOrHandOver)
{
  using Result = FollowJointTrajectory::Result;
  // 120 degrees in 5 s is about 24 degrees per second, slow enough for each interruption below to
  // come while the goal is still under way.
  auto long_goal = trajectoryGoal({waypoint(5.0, {120, -90, 60})});

  // Cancel: the goal ends canceled and the joints stay where they were last seen.
  auto handle = actions_.send<FollowJointTrajectory>(actions_.trajectory_, long_goal);
  ASSERT_TRUE(handle);
  // Waits until servo 1 has left its start, so the cancel hits a moving arm. Cancelled any
  // earlier, holding and never having moved would look the same.
  ASSERT_TRUE(pollUntil([&] {return sim_->command("get 1 37") != "ok 512";}));
  auto cancel = actions_.trajectory_->async_cancel_goal(handle);
  ASSERT_EQ(cancel.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = actions_.result<FollowJointTrajectory>(actions_.trajectory_, handle);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, rclcpp_action::ResultCode::CANCELED);
  {
    const size_t after_cancel = mark();
    ASSERT_TRUE(pollUntil([&] {return mark() > after_cancel + 40;}));  // ten more cycles
    const auto writes = goalWritesFrom(*sim_, after_cancel);
    EXPECT_TRUE(writes.empty()) << "goals still sent after the cancel";
    // Answers look like "ok 530", so the number begins at the fourth character.
    const int held = std::stoi(sim_->command("get 1 30").substr(3));
    const int present = std::stoi(sim_->command("get 1 37").substr(3));
    EXPECT_LE(std::abs(held - present), 1);
    EXPECT_LT(held, toRaw(120.0f)) << "the cancel did not stop the way there";
  }

  // A second goal ends the first (aborted as preempted) and runs.
  auto first = actions_.send<FollowJointTrajectory>(actions_.trajectory_, long_goal);
  ASSERT_TRUE(first);
  // Sent while the first goal is running, with nothing to cancel it: accepting this one is what
  // has to end the other. The first result is read only after that.
  auto second = actions_.send<FollowJointTrajectory>(
    actions_.trajectory_, trajectoryGoal({waypoint(0.3, {5, 5, 5})}));
  ASSERT_TRUE(second);
  result = actions_.result<FollowJointTrajectory>(actions_.trajectory_, first);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, rclcpp_action::ResultCode::ABORTED);
  EXPECT_EQ(result->result->error_code, Result::INVALID_GOAL);
  // The error code is the same one that malformed goals get, so the text is what tells a preempted
  // goal from a bad one.
  EXPECT_NE(result->result->error_string.find("preempted"), std::string::npos);
  result = actions_.result<FollowJointTrajectory>(actions_.trajectory_, second);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_EQ(result->result->error_code, Result::SUCCESSFUL);

  // A joint_cmd ends a goal under way, and its goals are the ones that stay.
  ASSERT_TRUE(pollUntil([&] {return probe_.commandersMatched();}));
  handle = actions_.send<FollowJointTrajectory>(actions_.trajectory_, long_goal);
  ASSERT_TRUE(handle);
  // The goal before this one left servo 1 at 5 degrees. Once its goal has moved off that value,
  // the long trajectory is writing, and the command below interrupts a goal that is really under
  // way.
  ASSERT_TRUE(pollUntil([&] {return sim_->command("get 1 30") != "ok " + std::to_string(toRaw(5.0f));}));
  probe_.publishJoints(-30.0f, 0.0f, 0.0f);
  result = actions_.result<FollowJointTrajectory>(actions_.trajectory_, handle);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, rclcpp_action::ResultCode::ABORTED);
  EXPECT_NE(result->result->error_string.find("joint_cmd"), std::string::npos);
  // Had the trajectory written even one more goal after the command, the joints would not come to
  // rest at these angles.
  ASSERT_TRUE(readingShows(probe_, toAngle(toRaw(-30.0f)), toAngle(toRaw(0.0f)), toAngle(toRaw(0.0f))));
}

TEST_F(ArmActionsProcess, GripperGoalEndsWhenReachedOrStalled)
{
  GripperCommand::Goal goal;
  goal.command.position = 30.0 * kRadiansPerDegree;
  auto handle = actions_.send<GripperCommand>(actions_.gripper_, goal);
  ASSERT_TRUE(handle);
  auto result = actions_.result<GripperCommand>(actions_.gripper_, handle);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_TRUE(result->result->reached_goal);
  EXPECT_FALSE(result->result->stalled);
  // The position comes back in radians. It is allowed one degree of error, about three raw steps,
  // for the servo's rounding.
  EXPECT_NEAR(result->result->position, 30.0 * kRadiansPerDegree, kRadiansPerDegree);

  // No torque on the gripper: it does not move, and the goal ends stalled.
  ASSERT_EQ(sim_->command("set 4 35 0").rfind("ok", 0), 0u);
  // The gripper is still near 30 degrees, so without torque it stays about 60 degrees short. That
  // is far too much to be taken for having arrived.
  goal.command.position = -30.0 * kRadiansPerDegree;
  handle = actions_.send<GripperCommand>(actions_.gripper_, goal);
  ASSERT_TRUE(handle);
  result = actions_.result<GripperCommand>(actions_.gripper_, handle);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, rclcpp_action::ResultCode::ABORTED);
  EXPECT_TRUE(result->result->stalled);
  EXPECT_FALSE(result->result->reached_goal);
}

}  // namespace

int main(int argc, char ** argv)
{
  // Takes GoogleTest's own flags out of argv before rclcpp gets to see the rest.
  testing::InitGoogleTest(&argc, argv);
  // Has to come before rclcpp::init and before any arm is started, since DDS settings are taken up
  // when a context or process starts.
  arm_core_test::isolateDds();
  // rclcpp installs no signal handlers here, so an interrupt ends the test program in the default
  // way.
  rclcpp::init(argc, argv, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  const int result = RUN_ALL_TESTS();
  rclcpp::shutdown();
  return result;
}
