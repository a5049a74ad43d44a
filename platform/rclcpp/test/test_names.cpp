#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rclcpp/detail/names.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/expand_topic_or_service_name.hpp"

using rclcpp::detail::validate_namespace;
using rclcpp::detail::validate_node_name;

struct BadName
{
  std::string name;
  std::string reason;
  size_t index;
};

TEST(Names, ValidatesNodeNames)
{
  for (const std::string & good :
    std::vector<std::string>{"zarez_adiv", "reach_solver", "a1", "_x", std::string(255, 'n')})
  {
    EXPECT_FALSE(validate_node_name(good)) << good;
  }
  const std::vector<BadName> bad = {
    {"", "node name must not be empty", 0},
    {"1abc", "node name must not start with a number", 0},
    {"my-node", "node name must not contain characters other than alphanumerics or '_'", 2},
    {"a b", "node name must not contain characters other than alphanumerics or '_'", 1},
    {"/ns/node", "node name must not contain characters other than alphanumerics or '_'", 0},
    {std::string(256, 'n'), "node name length should not exceed '255'", 254},
  };
  for (const auto & c : bad) {
    SCOPED_TRACE(c.name);
    const auto problem = validate_node_name(c.name);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->reason, c.reason);
    EXPECT_EQ(problem->invalid_index, c.index);
  }
}

TEST(Names, ValidatesNamespaces)
{
  for (const std::string good : {"/", "/arm", "/arm/left_1"}) {
    EXPECT_FALSE(validate_namespace(good)) << good;
  }
  const std::vector<BadName> bad = {
    {"", "namespace must not be empty", 0},
    {"arm", "namespace must be absolute, it must lead with a '/'", 0},
    {"/arm/", "namespace must not end with a '/', unless only a '/'", 4},
    {"/a//b", "namespace must not contain repeated '/'", 3},
    {"/a-b", "namespace must not contain characters other than alphanumerics, '_', or '/'", 2},
    {"/arm/1st", "namespace must not have a token that starts with a number", 5},
  };
  for (const auto & c : bad) {
    SCOPED_TRACE(c.name);
    const auto problem = validate_namespace(c.name);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->reason, c.reason);
    EXPECT_EQ(problem->invalid_index, c.index);
  }
}

TEST(Names, FormatsNameErrorsWithACaretUnderTheFault)
{
  const rclcpp::exceptions::InvalidNodeNameError error(
    "my-node", "node name must not contain characters other than alphanumerics or '_'", 2);
  EXPECT_STREQ(
    error.what(),
    "Invalid node name: node name must not contain characters other than alphanumerics or "
    "'_':\n  'my-node'\n     ^\n");
  const rclcpp::exceptions::InvalidNamespaceError ns_error(
    "", "namespace must not be empty", 0);
  EXPECT_STREQ(ns_error.what(), "Invalid namespace: namespace must not be empty:\n  ''\n   ^\n");
}

TEST(Names, ExpandsTopicAndServiceNames)
{
  struct Case
  {
    std::string name;
    std::string node_namespace;
    std::string expected;
  };
  // Node "n" throughout.
  const std::vector<Case> cases = {
    {"joint_cmd", "/", "/joint_cmd"},
    {"joint_cmd", "/arm", "/arm/joint_cmd"},
    {"a/b", "/arm", "/arm/a/b"},
    {"/abs", "/arm", "/abs"},
    {"~", "/arm", "/arm/n"},
    {"~/x", "/", "/n/x"},
    {"~/x", "/arm", "/arm/n/x"},
    {"{node}/x", "/arm", "/arm/n/x"},
    {"{ns}/x", "/arm", "/arm/x"},
    {"{ns}/x", "/", "/x"},
    {"{namespace}/x", "/a/b", "/a/b/x"},
    {"/a/{node}", "/", "/a/n"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name + " in " + c.node_namespace);
    EXPECT_EQ(rclcpp::expand_topic_or_service_name(c.name, "n", c.node_namespace), c.expected);
    EXPECT_EQ(
      rclcpp::expand_topic_or_service_name(c.name, "n", c.node_namespace, true), c.expected);
  }
}

TEST(Names, RefusesBadTopicAndServiceNames)
{
  for (const std::string bad :
    {"", "a//b", "bad name", "1abc", "a/1b", "a/", "~x", "a~", "{unknown}/x", "{node", "x}",
      "{}/x", "/"})
  {
    SCOPED_TRACE(bad);
    EXPECT_THROW(
      rclcpp::expand_topic_or_service_name(bad, "n", "/"),
      rclcpp::exceptions::InvalidTopicNameError);
    try {
      rclcpp::expand_topic_or_service_name(bad, "n", "/", true);
      ADD_FAILURE() << "accepted as a service name";
    } catch (const rclcpp::exceptions::InvalidServiceNameError & error) {
      EXPECT_EQ(std::string(error.what()).rfind("Invalid service name: ", 0), 0u) << error.what();
    }
  }
  EXPECT_THROW(
    rclcpp::expand_topic_or_service_name("x", "bad-node", "/"),
    rclcpp::exceptions::InvalidNodeNameError);
  EXPECT_THROW(
    rclcpp::expand_topic_or_service_name("x", "n", "/bad/"),
    rclcpp::exceptions::InvalidNamespaceError);
}

TEST(Names, DerivesNodeNamesForGraphAndLogger)
{
  using rclcpp::detail::fully_qualified_node_name;
  using rclcpp::detail::node_logger_name;
  using rclcpp::detail::normalize_namespace;
  EXPECT_EQ(normalize_namespace(""), "/");
  EXPECT_EQ(normalize_namespace("arm"), "/arm");
  EXPECT_EQ(normalize_namespace("/arm"), "/arm");
  EXPECT_EQ(fully_qualified_node_name("ik", "/"), "/ik");
  EXPECT_EQ(fully_qualified_node_name("ik", "/arm"), "/arm/ik");
  EXPECT_EQ(node_logger_name("ik", "/"), "ik");
  EXPECT_EQ(node_logger_name("ik", "/arm"), "arm.ik");
  EXPECT_EQ(node_logger_name("n", "/a/b"), "a.b.n");
}
