// The installed description handed to a node as a command-line parameter value, the way
// `robot_state_publisher --ros-args -p robot_description:="$(cat veltra_arm.urdf)"` takes it.
// ROS reads such a value as YAML: a colon before a space or a line end anywhere in the text
// would make it a mapping, a " #" would cut it short, and the node would refuse to start.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "rclcpp/rclcpp.hpp"
#include "urdf_model/model.h"
#include "urdf_parser/urdf_parser.h"

namespace
{

std::string readDescription()
{
  std::ifstream file(VELTRA_ARM_URDF);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(DescriptionParameter, ComesThroughAsTheSameRobot)
{
  const std::string text = readDescription();
  ASSERT_FALSE(text.empty());
  for (const char * marker : {": ", ":\n", ":\t", " #", "\t#"}) {
    EXPECT_EQ(text.find(marker), std::string::npos) << "YAML would read '" << marker << "'";
  }

  rclcpp::NodeOptions options;
  options.use_global_arguments(false)
  .arguments({"--ros-args", "-p", "robot_description:=" + text});
  std::shared_ptr<rclcpp::Node> node;
  ASSERT_NO_THROW(node = std::make_shared<rclcpp::Node>("description_probe", options));
  const std::string value = node->declare_parameter<std::string>("robot_description", "");

  // YAML folds the line breaks of a plain value into spaces; the XML must not mind.
  const auto from_file = urdf::parseURDF(text);
  const auto from_parameter = urdf::parseURDF(value);
  ASSERT_TRUE(from_file);
  ASSERT_TRUE(from_parameter) << value.substr(0, 200);
  EXPECT_EQ(from_parameter->getName(), from_file->getName());
  ASSERT_EQ(from_parameter->joints_.size(), from_file->joints_.size());
  for (const auto & [name, joint] : from_file->joints_) {
    SCOPED_TRACE(name);
    const auto other = from_parameter->getJoint(name);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->type, joint->type);
    EXPECT_EQ(other->parent_link_name, joint->parent_link_name);
    EXPECT_EQ(other->child_link_name, joint->child_link_name);
    if (joint->limits) {
      ASSERT_TRUE(other->limits);
      EXPECT_EQ(other->limits->lower, joint->limits->lower);
      EXPECT_EQ(other->limits->upper, joint->limits->upper);
    }
  }
  std::vector<urdf::LinkSharedPtr> links_from_file;
  std::vector<urdf::LinkSharedPtr> links_from_parameter;
  from_file->getLinks(links_from_file);
  from_parameter->getLinks(links_from_parameter);
  EXPECT_EQ(links_from_parameter.size(), links_from_file.size());
}

}  // namespace

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  rclcpp::init(argc, argv);
  const int result = RUN_ALL_TESTS();
  rclcpp::shutdown();
  return result;
}
