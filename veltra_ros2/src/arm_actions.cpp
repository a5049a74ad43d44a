/*
 * Serves two ROS 2 actions, a three-joint trajectory and a gripper move, on top of a shared motion
 * path. A goal is accepted first and checked when it starts; a bad one is aborted and leaves a
 * running goal alone. One goal of each kind is kept at a time, and a newer goal or a direct
 * command ends the one before it. The owner has to call update in its read cycle, after sending
 * the path sample: that serves cancels, publishes feedback and ends goals. Action messages are in
 * radians, internal angles in degrees.
 */
#include "veltra_ros2/arm_actions.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>
#include <vector>

namespace veltra_ros2
{

namespace
{

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
// Bounds trajectory waypoints and gripper targets on both sides of zero: 150 degrees is about
// 2.618 rad.
constexpr double kTravelDegrees = 150.0;
// The index is the servo's place in ServoAngles; a client may list the joints in another order.
const char * const kJointNames[3] = {"joint1", "joint2", "joint3"};
// The gripper counts as there within a degree (about three raw steps), and as stalled when
// it has moved less than that for half a second.
constexpr double kGripperReachedDegrees = 1.0;
constexpr double kGripperStallSeconds = 0.5;
// Seconds a trajectory may run past its end to come within its goal tolerances, used when the goal
// gives no positive time of its own.
constexpr double kDefaultGoalTimeTolerance = 1.0;

double toRadians(double degrees) {return degrees / kDegreesPerRadian;}
double toDegrees(double radians) {return radians * kDegreesPerRadian;}

// A tolerance in radians as the goal gives it, in degrees: 0 is the default (none here),
// negative is none.
double toleranceDegrees(double radians)
{
  // The value -1 marks no limit, since updateTrajectory tests tolerances from 0 upwards. 0.1 rad
  // becomes about 5.73 degrees, and NaN, which compares false, also ends as no limit.
  return radians > 0.0 ? toDegrees(radians) : -1.0;
}

// Both actions end their goals the same way; only the result type differs.
template<typename Handle, typename Result, typename Ending>
void finish(Handle & handle, Ending ending, const std::shared_ptr<Result> & result)
{
  // A goal handle takes one final state, so the callers clear their stored goal before coming here
  // and cannot finish it twice.
  switch (ending) {
    case Ending::kSucceeded: handle.succeed(result); break;
    case Ending::kAborted: handle.abort(result); break;
    case Ending::kCanceled: handle.canceled(result); break;
  }
}

}  // namespace

// The servers accept goals and cancels without looking at them. The checks run in startTrajectory
// and startGripper, where an aborted goal can still carry a result; a cancel marks the handle, and
// update acts on it.
ArmActions::ArmActions(
  rclcpp::Node & node, ArmMotion & motion, Hold hold, Commanded commanded,
  MoveGripper move_gripper)
: node_(node), motion_(motion), hold_(std::move(hold)), commanded_(std::move(commanded)),
  move_gripper_(std::move(move_gripper))
{
  trajectory_server_ = rclcpp_action::create_server<FollowJointTrajectory>(
    &node_, "/arm_controller/follow_joint_trajectory",
    [](const rclcpp_action::GoalUUID &, std::shared_ptr<const FollowJointTrajectory::Goal>) {
      return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
    },
    [](const std::shared_ptr<TrajectoryHandle>) {return rclcpp_action::CancelResponse::ACCEPT;},
    [this](const std::shared_ptr<TrajectoryHandle> handle) {
      // This is the clock ArmCore also uses for update, so start and end times can be compared
      // with its now_s.
      startTrajectory(handle, steadySeconds());
    });
  gripper_server_ = rclcpp_action::create_server<GripperCommand>(
    &node_, "/gripper_controller/gripper_cmd",
    [](const rclcpp_action::GoalUUID &, std::shared_ptr<const GripperCommand::Goal>) {
      return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
    },
    [](const std::shared_ptr<GripperHandle>) {return rclcpp_action::CancelResponse::ACCEPT;},
    [this](const std::shared_ptr<GripperHandle> handle) {
      startGripper(handle, steadySeconds());
    });
}

// Until there has been a complete reading there is no present position, and the commanded angles
// stand in for it.
ServoAngles ArmActions::lastSeen() const
{
  return motion_.present().value_or(commanded_());
}

// Stops the path first, because its next sample would overwrite the hold. The joints are held
// where they were last seen, which may lag behind the commanded angles; the gripper entry stays as
// commanded.
void ArmActions::holdJoints()
{
  motion_.stopJoints();
  ServoAngles goals = commanded_();
  const ServoAngles seen = lastSeen();
  for (size_t j = 0; j < 3; ++j) {
    goals[j] = seen[j];
  }
  hold_(goals);
}

// Checks the goal, converts it to degrees in servo order and then replaces the running trajectory,
// which is not touched until the last check has passed.
void ArmActions::startTrajectory(const std::shared_ptr<TrajectoryHandle> & handle, double now_s)
{
  using Result = FollowJointTrajectory::Result;
  const auto goal = handle->get_goal();
  const auto & trajectory = goal->trajectory;

  // A call has to be followed by a return, since the handle is finished by then.
  auto refuse = [&](int32_t code, const std::string & text) {
      auto result = std::make_shared<Result>();
      result->error_code = code;
      result->error_string = text;
      handle->abort(result);
      RCLCPP_WARN(node_.get_logger(), "Trajectory goal refused: %s", text.c_str());
    };

  TrajectoryGoal next;
  next.handle = handle;
  std::array<bool, 3> named{false, false, false};
  for (const std::string & name : trajectory.joint_names) {
    // The value 3 means not found. The names joint3, joint1, joint2 give next.servo = {2, 0, 1}.
    size_t servo = 3;
    for (size_t j = 0; j < 3; ++j) {
      if (name == kJointNames[j]) {
        servo = j;
      }
    }
    if (servo == 3) {
      refuse(Result::INVALID_JOINTS, "unknown joint '" + name + "': the arm has joint1, joint2 "
        "and joint3");
      return;
    }
    if (named[servo]) {
      refuse(Result::INVALID_JOINTS, "joint '" + name + "' is named twice");
      return;
    }
    named[servo] = true;
    next.names.push_back(name);
    next.servo.push_back(servo);
  }
  // With the two checks above, this leaves exactly three names in some order, which the reordering
  // and the feedback rely on.
  for (size_t j = 0; j < 3; ++j) {
    if (!named[j]) {
      refuse(Result::INVALID_JOINTS, std::string("joint '") + kJointNames[j] +
        "' is missing: a trajectory moves joint1, joint2 and joint3 together");
      return;
    }
  }

  // Waypoints in degrees and servo order.
  std::vector<TrajectoryPoint> points;
  for (const auto & in : trajectory.points) {
    TrajectoryPoint point;
    point.time = rclcpp::Duration(in.time_from_start).seconds();
    // Moves value k of the message to its servo's place: with next.servo = {2, 0, 1} the first
    // value lands in out[2].
    auto reorder = [&](const std::vector<double> & values, std::vector<double> & out) {
        if (values.size() != next.servo.size()) {
          out = values;  // a wrong count, reported by the check below
          return;
        }
        out.assign(3, 0.0);
        for (size_t k = 0; k < values.size(); ++k) {
          out[next.servo[k]] = toDegrees(values[k]);
        }
      };
    reorder(in.positions, point.positions);
    // Velocities and accelerations are optional; an absent list stays empty instead of becoming
    // zeros, which would mean standing still at the waypoint.
    if (!in.velocities.empty()) {
      reorder(in.velocities, point.velocities);
    }
    if (!in.accelerations.empty()) {
      reorder(in.accelerations, point.accelerations);
    }
    points.push_back(std::move(point));
  }
  // Has to stay ahead of the uses of points.back() below, which need at least one waypoint.
  const std::string problem = checkTrajectoryPoints(points, 3, -kTravelDegrees, kTravelDegrees);
  if (!problem.empty()) {
    refuse(Result::INVALID_GOAL, problem);
    return;
  }

  // Matched by name, so tolerances may come in any order and cover just some joints; names outside
  // the trajectory are ignored.
  auto readTolerances = [&](
    const std::vector<control_msgs::msg::JointTolerance> & given, std::array<double, 3> & out) {
      for (const auto & tolerance : given) {
        for (size_t k = 0; k < next.names.size(); ++k) {
          if (tolerance.name == next.names[k]) {
            out[next.servo[k]] = toleranceDegrees(tolerance.position);
          }
        }
      }
    };
  readTolerances(goal->path_tolerance, next.path_tolerance);
  readTolerances(goal->goal_tolerance, next.goal_tolerance);
  const double goal_time = rclcpp::Duration(goal->goal_time_tolerance).seconds();
  next.goal_time_tolerance = goal_time > 0.0 ? goal_time : kDefaultGoalTimeTolerance;

  // A stamped trajectory starts at its stamp; one that would already be over is refused.
  // The stamp is counted by hand: rclcpp::Time throws on one before 1970, and that would end
  // the driver over a goal.
  double start_s = now_s;
  const int64_t stamp_ns = static_cast<int64_t>(trajectory.header.stamp.sec) * 1000000000 +
    static_cast<int64_t>(trajectory.header.stamp.nanosec);
  if (stamp_ns != 0) {
    // The stamp is in node time and the path in steady time, so only the difference is carried
    // over. With now_s = 100, a stamp 3 s old gives a start at 97: a last waypoint at 5 s ends at
    // 102 and the goal runs, one at 2 s ends at 99 and is refused.
    start_s = now_s + static_cast<double>(stamp_ns - node_.now().nanoseconds()) * 1e-9;
    if (start_s + points.back().time < now_s) {
      refuse(Result::OLD_HEADER_TIMESTAMP, "the trajectory ended before it arrived");
      return;
    }
  }

  // A goal can end canceled only when its client asked: a preempted one is aborted.
  if (trajectory_) {
    // Must come before followJoints, because an abort holds the joints and stops their path.
    endTrajectory(Ending::kAborted, Result::INVALID_GOAL, "preempted by a newer trajectory goal");
  }
  const ServoAngles seen = lastSeen();
  TrajectoryPoint start;
  start.positions = {seen[0], seen[1], seen[2]};
  next.start_s = start_s;
  // Read here because the next statement moves the waypoints away.
  next.end_s = start_s + points.back().time;
  motion_.followJoints(JointTrajectory(start, std::move(points)), start_s);
  trajectory_ = std::move(next);
}

// Clears trajectory_ before holding and reporting, and keeps its own copy of the handle for that.
// References into trajectory_ dangle afterwards, so updateTrajectory must not use its goal after
// calling this. A success sends no hold.
void ArmActions::endTrajectory(Ending ending, int32_t code, const std::string & text)
{
  if (!trajectory_) {
    return;
  }
  auto result = std::make_shared<FollowJointTrajectory::Result>();
  result->error_code = code;
  result->error_string = text;
  auto handle = trajectory_->handle;
  trajectory_.reset();
  if (ending != Ending::kSucceeded) {
    holdJoints();
  }
  finish(*handle, ending, result);
}

void ArmActions::updateTrajectory(double now_s, const std::optional<ServoAngles> & reading)
{
  using Result = FollowJointTrajectory::Result;
  if (!trajectory_) {
    return;
  }
  TrajectoryGoal & goal = *trajectory_;
  // Tested before the reading, so a cancel works even while the bus gives no positions.
  if (goal.handle->is_canceling()) {
    endTrajectory(Ending::kCanceled, Result::SUCCESSFUL, "canceled");
    return;
  }
  const bool after_end = now_s >= goal.end_s;
  // Where the path is now: the sample just sent, or its end once it has been dropped.
  const auto at = motion_.jointsAt(now_s);
  const ServoAngles commanded = commanded_();
  std::array<double, 3> desired{commanded[0], commanded[1], commanded[2]};
  if (at) {
    desired = {at->positions[0], at->positions[1], at->positions[2]};
  }
  if (!reading) {
    return;
  }

  auto feedback = std::make_shared<FollowJointTrajectory::Feedback>();
  feedback->header.stamp = node_.now();
  feedback->joint_names = goal.names;
  // Feedback follows the goal's joint order while desired and reading are in servo order;
  // goal.servo translates between them.
  for (size_t k = 0; k < goal.names.size(); ++k) {
    const size_t j = goal.servo[k];
    feedback->desired.positions.push_back(toRadians(desired[j]));
    feedback->actual.positions.push_back(toRadians((*reading)[j]));
    feedback->error.positions.push_back(toRadians(desired[j] - (*reading)[j]));
    if (at) {
      feedback->desired.velocities.push_back(toRadians(at->velocities[j]));
    }
  }
  feedback->desired.time_from_start =
    rclcpp::Duration::from_seconds(std::max(0.0, now_s - goal.start_s));
  goal.handle->publish_feedback(feedback);

  // Compared in degrees: with a path tolerance of 0.1 rad, about 5.73 degrees, a joint 6 degrees
  // off aborts the goal. From end_s on, the goal tolerances apply instead.
  for (size_t j = 0; j < 3; ++j) {
    const double error = std::fabs(desired[j] - (*reading)[j]);
    if (!after_end && goal.path_tolerance[j] >= 0.0 && error > goal.path_tolerance[j]) {
      std::ostringstream text;
      text << kJointNames[j] << " is " << toRadians(error) << " rad off its path, beyond its "
           "path tolerance of " << toRadians(goal.path_tolerance[j]) << " rad";
      endTrajectory(Ending::kAborted, Result::PATH_TOLERANCE_VIOLATED, text.str());
      return;
    }
  }
  if (!after_end) {
    return;
  }
  // Without goal tolerances this stays true, and the first complete reading from end_s on
  // succeeds. Otherwise readings are tried until the time runs out: with an end at 102 and 1 s
  // allowed, the abort comes at the first reading after 103.
  bool within = true;
  std::ostringstream off;
  for (size_t j = 0; j < 3; ++j) {
    const double error = std::fabs(desired[j] - (*reading)[j]);
    if (goal.goal_tolerance[j] >= 0.0 && error > goal.goal_tolerance[j]) {
      within = false;
      off << kJointNames[j] << " is " << toRadians(error) << " rad from its goal, beyond its "
        "goal tolerance of " << toRadians(goal.goal_tolerance[j]) << " rad";
      break;
    }
  }
  if (within) {
    endTrajectory(Ending::kSucceeded, Result::SUCCESSFUL, "");
  } else if (now_s > goal.end_s + goal.goal_time_tolerance) {
    endTrajectory(Ending::kAborted, Result::GOAL_TOLERANCE_VIOLATED, off.str());
  }
}

void ArmActions::startGripper(const std::shared_ptr<GripperHandle> & handle, double now_s)
{
  const double target = toDegrees(handle->get_goal()->command.position);
  // The finite test is needed because NaN compares false with the limit and would pass. 1 rad is
  // about 57.3 degrees and runs; 3 rad is about 171.9 and is refused.
  if (!std::isfinite(target) || std::fabs(target) > kTravelDegrees) {
    auto result = std::make_shared<GripperCommand::Result>();
    result->position = toRadians(lastSeen()[3]);
    handle->abort(result);
    RCLCPP_WARN(
      node_.get_logger(), "Gripper goal refused: %f rad lies outside the travel of +/-%.3f rad",
      handle->get_goal()->command.position, toRadians(kTravelDegrees));
    return;
  }
  if (gripper_) {
    endGripper(Ending::kAborted, toRadians(lastSeen()[3]), false, false);
  }
  // The way gripper_cmd moves it, so that the joints never commanded stay where they are
  // under a speed limit instead of heading for 0 degrees at full speed.
  move_gripper_(target);
  // The stall clock starts at now_s, which gives the gripper half a second to show its first
  // movement.
  GripperGoal next;
  next.handle = handle;
  next.target_degrees = target;
  next.last_moved_s = now_s;
  next.last_position = lastSeen()[3];
  gripper_ = next;
}

// Reports and clears the goal but sends nothing to the servo: after a stall the gripper keeps its
// commanded goal, and a cancel sends its hold before calling this. The position is in radians.
void ArmActions::endGripper(Ending ending, double position, bool stalled, bool reached)
{
  if (!gripper_) {
    return;
  }
  auto result = std::make_shared<GripperCommand::Result>();
  result->position = position;
  result->stalled = stalled;
  result->reached_goal = reached;
  auto handle = gripper_->handle;
  gripper_.reset();
  finish(*handle, ending, result);
}

void ArmActions::updateGripper(double now_s, const std::optional<ServoAngles> & reading)
{
  if (!gripper_) {
    return;
  }
  GripperGoal & goal = *gripper_;
  if (goal.handle->is_canceling()) {
    // The gripper stays where it was last seen.
    motion_.stopGripper();
    ServoAngles goals = commanded_();
    goals[3] = lastSeen()[3];
    hold_(goals);
    endGripper(Ending::kCanceled, toRadians(goals[3]), false, false);
    return;
  }
  if (!reading) {
    return;
  }
  const double position = (*reading)[3];
  auto feedback = std::make_shared<GripperCommand::Feedback>();
  feedback->position = toRadians(position);
  const bool reached = std::fabs(position - goal.target_degrees) <= kGripperReachedDegrees;
  feedback->reached_goal = reached;
  // The reference moves on after more than a degree of travel, so slow motion adds up: at 0.4
  // degrees per reading, the third one counts as movement.
  if (std::fabs(position - goal.last_position) > kGripperReachedDegrees) {
    goal.last_position = position;
    goal.last_moved_s = now_s;
  }
  // A speed-limited path still under way does not count as a stall. With the last movement at 10.0
  // s, a stall is reported at the first reading after 10.5 s.
  const bool stalled = !reached && !motion_.gripperMoving() &&
    now_s - goal.last_moved_s > kGripperStallSeconds;
  feedback->stalled = stalled;
  goal.handle->publish_feedback(feedback);
  if (reached) {
    endGripper(Ending::kSucceeded, toRadians(position), false, true);
  } else if (stalled) {
    endGripper(Ending::kAborted, toRadians(position), true, false);
  }
}

void ArmActions::update(double now_s, const std::optional<ServoAngles> & reading)
{
  updateTrajectory(now_s, reading);
  updateGripper(now_s, reading);
}

// Leaves the motion alone, because jointCmdCallback replaces or stops the joint path right after
// this call; endTrajectory would first send a hold at the last seen angles.
void ArmActions::jointCommandTookOver()
{
  if (trajectory_) {
    // The command's goals are already the commanded ones: no hold here.
    auto result = std::make_shared<FollowJointTrajectory::Result>();
    result->error_code = FollowJointTrajectory::Result::INVALID_GOAL;
    result->error_string = "preempted by a command on joint_cmd";
    auto handle = trajectory_->handle;
    trajectory_.reset();
    handle->abort(result);
  }
}

// Ends the goal without moving the servo; commandGripper, which the callback runs next, sets the
// new target.
void ArmActions::gripperCommandTookOver()
{
  if (gripper_) {
    endGripper(Ending::kAborted, toRadians(lastSeen()[3]), false, false);
  }
}

}  // namespace veltra_ros2
