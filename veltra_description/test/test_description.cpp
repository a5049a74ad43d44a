// The installed robot description against the driver and the kinematics library: the same
// joints, axes, zero pose and travel, and the same tool point for every pose within travel.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "urdf_model/model.h"
#include "urdf_parser/urdf_parser.h"
#include "veltra_ros2/kinematics.hpp"

namespace
{

constexpr double kPi = 3.14159265358979323846;
// The arm's dimensions in the kinematics library's unit (centimetres), and metres per unit.
constexpr double kBaseHeight = 4.0;
constexpr double kUpperArm = 7.0;
constexpr double kForearm = 12.0;
constexpr double kMetresPerUnit = 0.01;

urdf::ModelInterfaceSharedPtr load()
{
  std::ifstream file(VELTRA_ARM_URDF);
  std::stringstream text;
  text << file.rdbuf();
  return urdf::parseURDF(text.str());
}

// A rigid transform: rotation as a unit quaternion, then translation.
struct Frame
{
  urdf::Rotation rotation;
  urdf::Vector3 position;

  Frame operator*(const Frame & child) const
  {
    Frame result;
    result.rotation = rotation * child.rotation;
    const urdf::Vector3 moved = rotation * child.position;
    result.position = urdf::Vector3(
      position.x + moved.x, position.y + moved.y, position.z + moved.z);
    return result;
  }
};

Frame from_pose(const urdf::Pose & pose)
{
  return Frame{pose.rotation, pose.position};
}

Frame about_axis(const urdf::Vector3 & axis, double angle)
{
  const double norm = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  const double s = std::sin(angle / 2.0) / norm;
  Frame frame;
  frame.rotation = urdf::Rotation(axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0));
  return frame;
}

// Where `link`'s origin lies in the root frame with the joints at `angles` (by joint name;
// a joint not given stays at 0), from the description's own transforms.
urdf::Vector3 position_of(
  const urdf::ModelInterface & model, const std::string & link,
  const std::map<std::string, double> & angles)
{
  Frame in_root;
  urdf::LinkConstSharedPtr current = model.getLink(link);
  while (current && current->parent_joint) {
    const auto & joint = *current->parent_joint;
    Frame step = from_pose(joint.parent_to_joint_origin_transform);
    if (joint.type == urdf::Joint::REVOLUTE || joint.type == urdf::Joint::CONTINUOUS) {
      const auto angle = angles.find(joint.name);
      step = step * about_axis(joint.axis, angle == angles.end() ? 0.0 : angle->second);
    } else {
      EXPECT_EQ(joint.type, urdf::Joint::FIXED) << joint.name;
    }
    in_root = step * in_root;
    current = model.getLink(joint.parent_link_name);
  }
  return in_root.position;
}

TEST(Description, HasTheDriversJointsWithTheirAxesAndTravel)
{
  const auto model = load();
  ASSERT_TRUE(model) << "the description at " << VELTRA_ARM_URDF << " does not parse";
  EXPECT_EQ(model->getName(), "veltra_arm");
  ASSERT_TRUE(model->getRoot());
  EXPECT_EQ(model->getRoot()->name, "base_link");

  struct Case
  {
    const char * joint;
    urdf::Vector3 axis;
  };
  const Case cases[] = {
    {"joint1", urdf::Vector3(0, 0, 1)}, {"joint2", urdf::Vector3(0, 1, 0)},
    {"joint3", urdf::Vector3(0, 1, 0)}, {"gripper", urdf::Vector3(1, 0, 0)},
  };
  const double travel = 150.0 * kPi / 180.0;
  for (const Case & c : cases) {
    SCOPED_TRACE(c.joint);
    const auto joint = model->getJoint(c.joint);
    ASSERT_TRUE(joint);
    EXPECT_EQ(joint->type, urdf::Joint::REVOLUTE);
    EXPECT_DOUBLE_EQ(joint->axis.x, c.axis.x);
    EXPECT_DOUBLE_EQ(joint->axis.y, c.axis.y);
    EXPECT_DOUBLE_EQ(joint->axis.z, c.axis.z);
    ASSERT_TRUE(joint->limits);
    EXPECT_NEAR(joint->limits->lower, -travel, 1e-15);
    EXPECT_NEAR(joint->limits->upper, travel, 1e-15);
    // Whatever the inverse kinematics returns lies within the described travel.
    EXPECT_LE(static_cast<double>(kJointLimitRad), joint->limits->upper);
  }
  // Every moving link has something to show and to collide with.
  for (const char * link : {"base_link", "turret_link", "upper_arm_link", "forearm_link",
      "gripper_link"})
  {
    SCOPED_TRACE(link);
    ASSERT_TRUE(model->getLink(link));
    EXPECT_TRUE(model->getLink(link)->visual);
    EXPECT_TRUE(model->getLink(link)->collision);
  }
  EXPECT_TRUE(model->getLink("tool_link"));
}

TEST(Description, ToolPointIsTheKinematicsLibrarysOverTheWholeTravel)
{
  const auto model = load();
  ASSERT_TRUE(model);
  // Every 15 degrees from end to end of each joint, the ends included; the gripper moves
  // too, and must not move the tool point.
  std::vector<double> grid;
  for (int degrees = -150; degrees <= 150; degrees += 15) {
    grid.push_back(degrees * kPi / 180.0);
  }
  grid.push_back(static_cast<double>(kJointLimitRad));
  size_t checked = 0;
  for (double q1 : grid) {
    for (double q2 : grid) {
      for (double q3 : grid) {
        const auto expected =
          computeForwardKinematics(q1, q2, q3, kBaseHeight, kUpperArm, kForearm);
        const urdf::Vector3 tool = position_of(
          *model, "tool_link", {{"joint1", q1}, {"joint2", q2}, {"joint3", q3}, {"gripper", q2}});
        const double tolerance = 1e-12;
        ASSERT_NEAR(tool.x, expected[0] * kMetresPerUnit, tolerance) << q1 << " " << q2 << " " << q3;
        ASSERT_NEAR(tool.y, expected[1] * kMetresPerUnit, tolerance) << q1 << " " << q2 << " " << q3;
        ASSERT_NEAR(tool.z, expected[2] * kMetresPerUnit, tolerance) << q1 << " " << q2 << " " << q3;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, grid.size() * grid.size() * grid.size());

  // The shoulder and the elbow, too, lie where the library draws them.
  const double q1 = 0.7;
  const double q2 = -0.4;
  const auto pose = computeArmPose(q1, q2, 1.1, kBaseHeight, kUpperArm, kForearm);
  const std::map<std::string, double> angles = {{"joint1", q1}, {"joint2", q2}, {"joint3", 1.1}};
  const urdf::Vector3 shoulder = position_of(*model, "upper_arm_link", angles);
  const urdf::Vector3 elbow = position_of(*model, "forearm_link", angles);
  EXPECT_NEAR(shoulder.z, pose[1][2] * kMetresPerUnit, 1e-12);
  EXPECT_NEAR(elbow.x, pose[2][0] * kMetresPerUnit, 1e-12);
  EXPECT_NEAR(elbow.y, pose[2][1] * kMetresPerUnit, 1e-12);
  EXPECT_NEAR(elbow.z, pose[2][2] * kMetresPerUnit, 1e-12);
}

TEST(Description, IkSolutionsReachTheirPointInTheDescription)
{
  const auto model = load();
  ASSERT_TRUE(model);
  // Points on the table and in the air, in front of, beside and behind the base.
  const float points[][3] = {
    {6.0f, 9.0f, 0.0f}, {10.0f, 0.0f, 4.0f}, {0.0f, -8.0f, 12.0f}, {-5.0f, 3.0f, 15.0f},
    {3.0f, 3.0f, 20.0f},
  };
  for (const auto & p : points) {
    SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
    const auto solution = computeInverseKinematics(
      p[0], p[1], p[2], static_cast<float>(kBaseHeight), static_cast<float>(kUpperArm),
      static_cast<float>(kForearm));
    ASSERT_EQ(solution[0], kIkSolved);
    const urdf::Vector3 tool = position_of(
      *model, "tool_link", {{"joint1", solution[1]}, {"joint2", solution[2]},
        {"joint3", solution[3]}});
    // The angles travel as floats: a few micrometres at most.
    EXPECT_NEAR(tool.x, p[0] * kMetresPerUnit, 1e-5);
    EXPECT_NEAR(tool.y, p[1] * kMetresPerUnit, 1e-5);
    EXPECT_NEAR(tool.z, p[2] * kMetresPerUnit, 1e-5);
  }
}

}  // namespace
