// The action, trajectory and controller interfaces against an independent encoder, and
// their definitions against ROS 2 Humble's.
//
// An action is carried by five types of its own (send_goal and get_result requests and
// responses, the feedback message) and two of action_msgs (cancel, status); each has to
// put on the wire exactly what a Humble node puts there, under the same DDS type name.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"

#include "action_msgs/msg/detail/goal_info__rosidl_typesupport_fastrtps_cpp.hpp"
#include "action_msgs/msg/detail/goal_status__rosidl_typesupport_fastrtps_cpp.hpp"
#include "action_msgs/msg/detail/goal_status_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "action_msgs/msg/goal_info.hpp"
#include "action_msgs/msg/goal_status.hpp"
#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "action_msgs/srv/detail/cancel_goal__rosidl_typesupport_fastrtps_cpp.hpp"
#include "control_msgs/action/detail/follow_joint_trajectory__rosidl_typesupport_fastrtps_cpp.hpp"
#include "control_msgs/action/detail/gripper_command__rosidl_typesupport_fastrtps_cpp.hpp"
#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "control_msgs/action/gripper_command.hpp"
#include "control_msgs/msg/detail/gripper_command__rosidl_typesupport_fastrtps_cpp.hpp"
#include "control_msgs/msg/detail/joint_component_tolerance__rosidl_typesupport_fastrtps_cpp.hpp"
#include "control_msgs/msg/detail/joint_tolerance__rosidl_typesupport_fastrtps_cpp.hpp"
#include "control_msgs/msg/gripper_command.hpp"
#include "control_msgs/msg/joint_component_tolerance.hpp"
#include "control_msgs/msg/joint_tolerance.hpp"
#include "geometry_msgs/msg/detail/quaternion__rosidl_typesupport_fastrtps_cpp.hpp"
#include "geometry_msgs/msg/detail/transform__rosidl_typesupport_fastrtps_cpp.hpp"
#include "geometry_msgs/msg/detail/twist__rosidl_typesupport_fastrtps_cpp.hpp"
#include "geometry_msgs/msg/detail/vector3__rosidl_typesupport_fastrtps_cpp.hpp"
#include "geometry_msgs/msg/quaternion.hpp"
#include "geometry_msgs/msg/transform.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "geometry_msgs/msg/vector3.hpp"
#include "trajectory_msgs/msg/detail/joint_trajectory__rosidl_typesupport_fastrtps_cpp.hpp"
#include "trajectory_msgs/msg/detail/joint_trajectory_point__rosidl_typesupport_fastrtps_cpp.hpp"
#include "trajectory_msgs/msg/detail/multi_dof_joint_trajectory__rosidl_typesupport_fastrtps_cpp.hpp"
#include "trajectory_msgs/msg/detail/multi_dof_joint_trajectory_point__rosidl_typesupport_fastrtps_cpp.hpp"
#include "trajectory_msgs/msg/joint_trajectory.hpp"
#include "trajectory_msgs/msg/joint_trajectory_point.hpp"
#include "trajectory_msgs/msg/multi_dof_joint_trajectory.hpp"
#include "trajectory_msgs/msg/multi_dof_joint_trajectory_point.hpp"
#include "unique_identifier_msgs/msg/detail/uuid__rosidl_typesupport_fastrtps_cpp.hpp"
#include "unique_identifier_msgs/msg/uuid.hpp"

#include "independent_cdr.hpp"
#include "introspection_filler.hpp"

namespace
{

namespace introspection = rosidl_typesupport_introspection_cpp;
using independent_cdr::Bytes;
using independent_cdr::callbacks;
using independent_cdr::filled;
using independent_cdr::generated_deserialize;
using independent_cdr::generated_serialize;
using independent_cdr::independently_encoded;
using independent_cdr::members_of;
using introspection_filler::Fill;

using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
using GripperCommandAction = control_msgs::action::GripperCommand;

template<typename T>
class ActionInterfaceCdr : public ::testing::Test {};

using ActionTypes = ::testing::Types<
  unique_identifier_msgs::msg::UUID,
  action_msgs::msg::GoalInfo,
  action_msgs::msg::GoalStatus,
  action_msgs::msg::GoalStatusArray,
  action_msgs::srv::CancelGoal::Request,
  action_msgs::srv::CancelGoal::Response,
  geometry_msgs::msg::Quaternion,
  geometry_msgs::msg::Transform,
  geometry_msgs::msg::Twist,
  geometry_msgs::msg::Vector3,
  trajectory_msgs::msg::JointTrajectory,
  trajectory_msgs::msg::JointTrajectoryPoint,
  trajectory_msgs::msg::MultiDOFJointTrajectory,
  trajectory_msgs::msg::MultiDOFJointTrajectoryPoint,
  control_msgs::msg::GripperCommand,
  control_msgs::msg::JointComponentTolerance,
  control_msgs::msg::JointTolerance,
  FollowJointTrajectory::Goal,
  FollowJointTrajectory::Result,
  FollowJointTrajectory::Feedback,
  FollowJointTrajectory::Impl::SendGoalService::Request,
  FollowJointTrajectory::Impl::SendGoalService::Response,
  FollowJointTrajectory::Impl::GetResultService::Request,
  FollowJointTrajectory::Impl::GetResultService::Response,
  FollowJointTrajectory::Impl::FeedbackMessage,
  GripperCommandAction::Goal,
  GripperCommandAction::Result,
  GripperCommandAction::Feedback,
  GripperCommandAction::Impl::SendGoalService::Request,
  GripperCommandAction::Impl::SendGoalService::Response,
  GripperCommandAction::Impl::GetResultService::Request,
  GripperCommandAction::Impl::GetResultService::Response,
  GripperCommandAction::Impl::FeedbackMessage>;
TYPED_TEST_SUITE(ActionInterfaceCdr, ActionTypes);

std::string full_name(const introspection::MessageMembers * members)
{
  std::string space = members->message_namespace_;
  const auto separator = space.find("::");
  if (separator != std::string::npos) {
    space.replace(separator, 2, "/");
  }
  return space + "/" + members->message_name_;
}

TYPED_TEST(ActionInterfaceCdr, WritesWhatAnIndependentEncoderWritesAndReadsItBack)
{
  for (Fill fill : {Fill::empty, Fill::some, Fill::full}) {
    SCOPED_TRACE(static_cast<int>(fill));
    const TypeParam original = filled<TypeParam>(fill);
    Bytes written;
    ASSERT_TRUE(generated_serialize(original, written));
    EXPECT_EQ(written, independently_encoded(original));
    EXPECT_EQ(callbacks<TypeParam>()->get_serialized_size(&original), written.size());

    TypeParam decoded(rosidl_runtime_cpp::MessageInitialization::ZERO);
    size_t consumed = 0;
    ASSERT_TRUE(generated_deserialize(written, decoded, &consumed));
    EXPECT_EQ(consumed, written.size());
    EXPECT_TRUE(decoded == original);
  }
}

TYPED_TEST(ActionInterfaceCdr, EveryTruncationIsRefused)
{
  for (Fill fill : {Fill::empty, Fill::full}) {
    const Bytes full = independently_encoded(filled<TypeParam>(fill));
    for (size_t length = 0; length < full.size(); ++length) {
      TypeParam decoded;
      EXPECT_FALSE(generated_deserialize(Bytes(full.begin(), full.begin() + length), decoded))
        << "accepted " << length << " of " << full.size() << " bytes";
    }
  }
}

// The DDS type name is built from these two strings ("<namespace>::dds_::<name>_"); a
// Humble peer matches on it.
TYPED_TEST(ActionInterfaceCdr, NamesItsTypeAsHumbleDoes)
{
  const auto * members = members_of<TypeParam>();
  EXPECT_EQ(
    std::string(callbacks<TypeParam>()->message_namespace_) + "::" +
    callbacks<TypeParam>()->message_name_,
    std::string(members->message_namespace_) + "::" + members->message_name_);
}

TEST(ActionInterfaceCdr, DerivedTypesHaveHumblesNames)
{
  using Impl = FollowJointTrajectory::Impl;
  const std::map<std::string, const message_type_support_callbacks_t *> names = {
    {"control_msgs::action::FollowJointTrajectory_SendGoal_Request",
      callbacks<Impl::SendGoalService::Request>()},
    {"control_msgs::action::FollowJointTrajectory_SendGoal_Response",
      callbacks<Impl::SendGoalService::Response>()},
    {"control_msgs::action::FollowJointTrajectory_GetResult_Request",
      callbacks<Impl::GetResultService::Request>()},
    {"control_msgs::action::FollowJointTrajectory_GetResult_Response",
      callbacks<Impl::GetResultService::Response>()},
    {"control_msgs::action::FollowJointTrajectory_FeedbackMessage",
      callbacks<Impl::FeedbackMessage>()},
    {"action_msgs::srv::CancelGoal_Request", callbacks<Impl::CancelGoalService::Request>()},
    {"action_msgs::msg::GoalStatusArray", callbacks<Impl::GoalStatusMessage>()},
  };
  for (const auto & [expected, found] : names) {
    EXPECT_EQ(std::string(found->message_namespace_) + "::" + found->message_name_, expected);
  }
}

// A fixed goal id and stamp, byte for byte: what a Humble client's get_result request and
// a server's status array look like.
TEST(ActionInterfaceCdr, GoalIdentityBytes)
{
  FollowJointTrajectory::Impl::GetResultService::Request request;
  for (uint8_t i = 0; i < 16; ++i) {
    request.goal_id.uuid[i] = static_cast<uint8_t>(0xA0 + i);
  }
  Bytes written;
  ASSERT_TRUE(generated_serialize(request, written));
  Bytes expected;
  for (uint8_t i = 0; i < 16; ++i) {
    expected.push_back(static_cast<uint8_t>(0xA0 + i));
  }
  EXPECT_EQ(written, expected);

  action_msgs::msg::GoalStatusArray statuses;
  statuses.status_list.resize(1);
  statuses.status_list[0].goal_info.goal_id = request.goal_id;
  statuses.status_list[0].goal_info.stamp.sec = 2;
  statuses.status_list[0].goal_info.stamp.nanosec = 3;
  statuses.status_list[0].status = action_msgs::msg::GoalStatus::STATUS_SUCCEEDED;
  ASSERT_TRUE(generated_serialize(statuses, written));
  Bytes status_bytes = {1, 0, 0, 0};
  status_bytes.insert(status_bytes.end(), expected.begin(), expected.end());
  for (uint8_t byte : {2, 0, 0, 0, 3, 0, 0, 0, 4}) {
    status_bytes.push_back(byte);
  }
  EXPECT_EQ(written, status_bytes);
}

// ---- the definitions, field for field -----------------------------------------------------

std::string type_name(const introspection::MessageMember & member)
{
  switch (member.type_id_) {
    case introspection::ROS_TYPE_BOOLEAN: return "bool";
    case introspection::ROS_TYPE_UINT8: return "uint8";
    case introspection::ROS_TYPE_INT8: return "int8";
    case introspection::ROS_TYPE_UINT16: return "uint16";
    case introspection::ROS_TYPE_INT32: return "int32";
    case introspection::ROS_TYPE_UINT32: return "uint32";
    case introspection::ROS_TYPE_DOUBLE: return "float64";
    case introspection::ROS_TYPE_STRING: return "string";
    case introspection::ROS_TYPE_MESSAGE:
      return full_name(introspection_filler::members_of(member.members_));
    default: return "type " + std::to_string(member.type_id_);
  }
}

std::string definition(const introspection::MessageMembers * members)
{
  std::string text;
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const auto & member = members->members_[i];
    text += type_name(member);
    if (member.is_array_) {
      text += member.is_upper_bound_ ? "[<=" + std::to_string(member.array_size_) + "]" :
        member.array_size_ == 0 ? "[]" : "[" + std::to_string(member.array_size_) + "]";
    }
    text += std::string(" ") + member.name_ + "\n";
  }
  return text;
}

TEST(ActionInterfaceDefinitions, FieldsAreHumbles)
{
  using FJT = FollowJointTrajectory;
  using GC = GripperCommandAction;
  const std::string uuid = "unique_identifier_msgs/msg/UUID";
  const std::string point = "trajectory_msgs/msg/JointTrajectoryPoint";
  const std::string dof_point = "trajectory_msgs/msg/MultiDOFJointTrajectoryPoint";
  const std::string gripper_state =
    "float64 position\nfloat64 effort\nbool stalled\nbool reached_goal\n";
  struct Case
  {
    const introspection::MessageMembers * members;
    std::string humble;
  };
  const Case cases[] = {
    {members_of<unique_identifier_msgs::msg::UUID>(), "uint8[16] uuid\n"},
    {members_of<action_msgs::msg::GoalInfo>(),
      uuid + " goal_id\nbuiltin_interfaces/msg/Time stamp\n"},
    {members_of<action_msgs::msg::GoalStatus>(),
      "action_msgs/msg/GoalInfo goal_info\nint8 status\n"},
    {members_of<action_msgs::msg::GoalStatusArray>(), "action_msgs/msg/GoalStatus[] status_list\n"},
    {members_of<action_msgs::srv::CancelGoal::Request>(), "action_msgs/msg/GoalInfo goal_info\n"},
    {members_of<action_msgs::srv::CancelGoal::Response>(),
      "int8 return_code\naction_msgs/msg/GoalInfo[] goals_canceling\n"},
    {members_of<geometry_msgs::msg::Vector3>(), "float64 x\nfloat64 y\nfloat64 z\n"},
    {members_of<geometry_msgs::msg::Quaternion>(), "float64 x\nfloat64 y\nfloat64 z\nfloat64 w\n"},
    {members_of<geometry_msgs::msg::Transform>(),
      "geometry_msgs/msg/Vector3 translation\ngeometry_msgs/msg/Quaternion rotation\n"},
    {members_of<geometry_msgs::msg::Twist>(),
      "geometry_msgs/msg/Vector3 linear\ngeometry_msgs/msg/Vector3 angular\n"},
    {members_of<trajectory_msgs::msg::JointTrajectory>(),
      "std_msgs/msg/Header header\nstring[] joint_names\n" + point + "[] points\n"},
    {members_of<trajectory_msgs::msg::JointTrajectoryPoint>(),
      "float64[] positions\nfloat64[] velocities\nfloat64[] accelerations\nfloat64[] effort\n"
      "builtin_interfaces/msg/Duration time_from_start\n"},
    {members_of<trajectory_msgs::msg::MultiDOFJointTrajectory>(),
      "std_msgs/msg/Header header\nstring[] joint_names\n" + dof_point + "[] points\n"},
    {members_of<trajectory_msgs::msg::MultiDOFJointTrajectoryPoint>(),
      "geometry_msgs/msg/Transform[] transforms\ngeometry_msgs/msg/Twist[] velocities\n"
      "geometry_msgs/msg/Twist[] accelerations\n"
      "builtin_interfaces/msg/Duration time_from_start\n"},
    {members_of<control_msgs::msg::GripperCommand>(), "float64 position\nfloat64 max_effort\n"},
    {members_of<control_msgs::msg::JointTolerance>(),
      "string name\nfloat64 position\nfloat64 velocity\nfloat64 acceleration\n"},
    {members_of<control_msgs::msg::JointComponentTolerance>(),
      "string joint_name\nuint16 component\nfloat64 position\nfloat64 velocity\n"
      "float64 acceleration\n"},
    {members_of<FJT::Goal>(),
      "trajectory_msgs/msg/JointTrajectory trajectory\n"
      "trajectory_msgs/msg/MultiDOFJointTrajectory multi_dof_trajectory\n"
      "control_msgs/msg/JointTolerance[] path_tolerance\n"
      "control_msgs/msg/JointComponentTolerance[] component_path_tolerance\n"
      "control_msgs/msg/JointTolerance[] goal_tolerance\n"
      "control_msgs/msg/JointComponentTolerance[] component_goal_tolerance\n"
      "builtin_interfaces/msg/Duration goal_time_tolerance\n"},
    {members_of<FJT::Result>(), "int32 error_code\nstring error_string\n"},
    {members_of<FJT::Feedback>(),
      "std_msgs/msg/Header header\nstring[] joint_names\n" + point + " desired\n" + point +
      " actual\n" + point + " error\nstring[] multi_dof_joint_names\n" + dof_point +
      " multi_dof_desired\n" + dof_point + " multi_dof_actual\n" + dof_point +
      " multi_dof_error\n"},
    {members_of<FJT::Impl::SendGoalService::Request>(),
      uuid + " goal_id\ncontrol_msgs/action/FollowJointTrajectory_Goal goal\n"},
    {members_of<FJT::Impl::SendGoalService::Response>(),
      "bool accepted\nbuiltin_interfaces/msg/Time stamp\n"},
    {members_of<FJT::Impl::GetResultService::Request>(), uuid + " goal_id\n"},
    {members_of<FJT::Impl::GetResultService::Response>(),
      "int8 status\ncontrol_msgs/action/FollowJointTrajectory_Result result\n"},
    {members_of<FJT::Impl::FeedbackMessage>(),
      uuid + " goal_id\ncontrol_msgs/action/FollowJointTrajectory_Feedback feedback\n"},
    {members_of<GC::Goal>(), "control_msgs/msg/GripperCommand command\n"},
    {members_of<GC::Result>(), gripper_state},
    {members_of<GC::Feedback>(), gripper_state},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(definition(c.members), c.humble) << full_name(c.members);
  }
}

TEST(ActionInterfaceDefinitions, ConstantsAndDefaultsAreHumbles)
{
  using action_msgs::msg::GoalStatus;
  using action_msgs::srv::CancelGoal;
  using control_msgs::msg::JointComponentTolerance;
  using Result = FollowJointTrajectory::Result;
  const std::map<std::string, int> constants = {
    {"STATUS_UNKNOWN", GoalStatus::STATUS_UNKNOWN},
    {"STATUS_ACCEPTED", GoalStatus::STATUS_ACCEPTED},
    {"STATUS_EXECUTING", GoalStatus::STATUS_EXECUTING},
    {"STATUS_CANCELING", GoalStatus::STATUS_CANCELING},
    {"STATUS_SUCCEEDED", GoalStatus::STATUS_SUCCEEDED},
    {"STATUS_CANCELED", GoalStatus::STATUS_CANCELED},
    {"STATUS_ABORTED", GoalStatus::STATUS_ABORTED},
    {"ERROR_NONE", CancelGoal::Response::ERROR_NONE},
    {"ERROR_REJECTED", CancelGoal::Response::ERROR_REJECTED},
    {"ERROR_UNKNOWN_GOAL_ID", CancelGoal::Response::ERROR_UNKNOWN_GOAL_ID},
    {"ERROR_GOAL_TERMINATED", CancelGoal::Response::ERROR_GOAL_TERMINATED},
    {"SUCCESSFUL", Result::SUCCESSFUL}, {"INVALID_GOAL", Result::INVALID_GOAL},
    {"INVALID_JOINTS", Result::INVALID_JOINTS},
    {"OLD_HEADER_TIMESTAMP", Result::OLD_HEADER_TIMESTAMP},
    {"PATH_TOLERANCE_VIOLATED", Result::PATH_TOLERANCE_VIOLATED},
    {"GOAL_TOLERANCE_VIOLATED", Result::GOAL_TOLERANCE_VIOLATED},
    {"X_AXIS", JointComponentTolerance::X_AXIS}, {"Y_AXIS", JointComponentTolerance::Y_AXIS},
    {"Z_AXIS", JointComponentTolerance::Z_AXIS},
    {"TRANSLATION", JointComponentTolerance::TRANSLATION},
    {"ROTATION", JointComponentTolerance::ROTATION},
  };
  const std::map<std::string, int> humble = {
    {"STATUS_UNKNOWN", 0}, {"STATUS_ACCEPTED", 1}, {"STATUS_EXECUTING", 2},
    {"STATUS_CANCELING", 3}, {"STATUS_SUCCEEDED", 4}, {"STATUS_CANCELED", 5},
    {"STATUS_ABORTED", 6}, {"ERROR_NONE", 0}, {"ERROR_REJECTED", 1},
    {"ERROR_UNKNOWN_GOAL_ID", 2}, {"ERROR_GOAL_TERMINATED", 3}, {"SUCCESSFUL", 0},
    {"INVALID_GOAL", -1}, {"INVALID_JOINTS", -2}, {"OLD_HEADER_TIMESTAMP", -3},
    {"PATH_TOLERANCE_VIOLATED", -4}, {"GOAL_TOLERANCE_VIOLATED", -5}, {"X_AXIS", 1},
    {"Y_AXIS", 2}, {"Z_AXIS", 3}, {"TRANSLATION", 4}, {"ROTATION", 5},
  };
  EXPECT_EQ(constants, humble);

  // The identity rotation unless set, as in Humble.
  const geometry_msgs::msg::Quaternion identity;
  EXPECT_EQ(identity.x, 0.0);
  EXPECT_EQ(identity.w, 1.0);
}

}  // namespace
