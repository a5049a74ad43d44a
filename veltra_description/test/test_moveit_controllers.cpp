// MoveIt's controller configuration must name the actions arm_core serves and joints the
// description moves, or MoveIt plans on the model and then finds nobody to execute.

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "urdf_model/model.h"
#include "urdf_parser/urdf_parser.h"

TEST(MoveItControllers, NameTheDriversActionsAndTheDescriptionsJoints)
{
  std::ifstream file(VELTRA_ARM_URDF);
  std::stringstream text;
  text << file.rdbuf();
  const auto model = urdf::parseURDF(text.str());
  ASSERT_TRUE(model);

  const YAML::Node config = YAML::LoadFile(MOVEIT_CONTROLLERS);
  EXPECT_EQ(
    config["moveit_controller_manager"].as<std::string>(),
    "moveit_simple_controller_manager/MoveItSimpleControllerManager");
  const YAML::Node manager = config["moveit_simple_controller_manager"];
  ASSERT_TRUE(manager);

  struct Expected {const char * type; const char * action; std::vector<std::string> joints;};
  const std::map<std::string, Expected> expected = {
    {"arm_controller",
      {"FollowJointTrajectory", "follow_joint_trajectory", {"joint1", "joint2", "joint3"}}},
    {"gripper_controller", {"GripperCommand", "gripper_cmd", {"gripper"}}},
  };
  std::set<std::string> listed;
  for (const auto & name : manager["controller_names"]) {
    listed.insert(name.as<std::string>());
  }
  EXPECT_EQ(listed.size(), expected.size());
  for (const auto & [name, want] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(listed.count(name), 1u);
    const YAML::Node controller = manager[name];
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller["type"].as<std::string>(), want.type);
    // Together they make the action's name: /arm_controller/follow_joint_trajectory.
    EXPECT_EQ(controller["action_ns"].as<std::string>(), want.action);
    EXPECT_EQ(controller["joints"].as<std::vector<std::string>>(), want.joints);
    for (const auto & joint : want.joints) {
      const auto urdf_joint = model->getJoint(joint);
      ASSERT_TRUE(urdf_joint) << joint;
      EXPECT_EQ(urdf_joint->type, urdf::Joint::REVOLUTE) << joint;
    }
  }
}
