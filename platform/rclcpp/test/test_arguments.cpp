#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/utilities.hpp"
#include "rcutils/logging.h"

using rclcpp::detail::ParsedArguments;
using rclcpp::detail::RemapKind;
using rclcpp::detail::parse_arguments;

TEST(Arguments, SplitsRosAndNonRosArguments)
{
  const auto parsed = parse_arguments(
    {"prog", "a", "--ros-args", "-r", "foo:=bar", "--", "b", "--ros-args", "--log-level",
      "debug", "--ros-args", "-p", "x:=1"});
  EXPECT_EQ(parsed.non_ros_arguments, (std::vector<std::string>{"prog", "a", "b"}));
  ASSERT_EQ(parsed.remap_rules.size(), 1u);
  ASSERT_EQ(parsed.log_levels.size(), 1u);
  EXPECT_EQ(parsed.log_levels[0].severity, RCUTILS_LOG_SEVERITY_DEBUG);
  ASSERT_EQ(parsed.parameter_overrides.size(), 1u);
  EXPECT_TRUE(parsed.unparsed_ros_arguments.empty());

  const char * argv[] = {"prog", "--ros-args", "-r", "a:=b", "--", "x", "y"};
  EXPECT_EQ(
    rclcpp::remove_ros_arguments(7, argv), (std::vector<std::string>{"prog", "x", "y"}));
}

struct RemapCase
{
  std::string text;
  std::string node_name;
  RemapKind kind;
  std::string match;
  std::string replacement;
};

TEST(Arguments, ParsesEveryRemapForm)
{
  const std::vector<RemapCase> cases = {
    {"foo:=bar", "", RemapKind::topic_or_service, "foo", "bar"},
    {"/abs/foo:=~/bar", "", RemapKind::topic_or_service, "/abs/foo", "~/bar"},
    {"talker:foo:=/x", "talker", RemapKind::topic_or_service, "foo", "/x"},
    {"rostopic://chatter:=c2", "", RemapKind::topic, "chatter", "c2"},
    {"n:rosservice://invkin:=ik", "n", RemapKind::service, "invkin", "ik"},
    {"__node:=renamed", "", RemapKind::node_name, "__node", "renamed"},
    {"__name:=renamed", "", RemapKind::node_name, "__name", "renamed"},
    {"old:__node:=renamed", "old", RemapKind::node_name, "__node", "renamed"},
    {"__ns:=/arm/left", "", RemapKind::node_namespace, "__ns", "/arm/left"},
    {"{node}/x:=y", "", RemapKind::topic_or_service, "{node}/x", "y"},
  };
  for (const auto & c : cases) {
    for (const char * flag : {"-r", "--remap"}) {
      SCOPED_TRACE(std::string(flag) + " " + c.text);
      const auto parsed = parse_arguments({"prog", "--ros-args", flag, c.text});
      ASSERT_EQ(parsed.remap_rules.size(), 1u);
      const auto & rule = parsed.remap_rules[0];
      EXPECT_EQ(rule.node_name, c.node_name);
      EXPECT_EQ(rule.kind, c.kind);
      EXPECT_EQ(rule.match, c.match);
      EXPECT_EQ(rule.replacement, c.replacement);
    }
  }
}

TEST(Arguments, AcceptsTheOtherRosArguments)
{
  const auto parsed = parse_arguments(
    {"prog", "--ros-args", "-p", "rate:=10", "--param", "node:a.b:=[1, 2]",
      "--log-level", "rclcpp:=WARN", "--log-level", "Error", "-e", "/secure",
      "--enable-rosout-logs", "--disable-stdout-logs", "--disable-external-lib-logs",
      "--log-config-file", "log.cfg", "--params-file", "/dev/null"});
  EXPECT_TRUE(parsed.unparsed_ros_arguments.empty());
  ASSERT_EQ(parsed.parameter_overrides.size(), 2u);
  EXPECT_EQ(parsed.parameter_overrides[1].node_name, "node");
  EXPECT_EQ(parsed.parameter_overrides[1].name, "a.b");
  EXPECT_EQ(parsed.parameter_overrides[1].value, "[1, 2]");
  ASSERT_EQ(parsed.log_levels.size(), 2u);
  EXPECT_EQ(parsed.log_levels[0].logger, "rclcpp");
  EXPECT_EQ(parsed.log_levels[0].severity, RCUTILS_LOG_SEVERITY_WARN);
  EXPECT_EQ(parsed.log_levels[1].logger, "");
  EXPECT_EQ(parsed.log_levels[1].severity, RCUTILS_LOG_SEVERITY_ERROR);
  EXPECT_EQ(parsed.enclave, std::optional<std::string>("/secure"));
  EXPECT_EQ(parsed.rosout_logs, std::optional<bool>(true));
  EXPECT_EQ(parsed.stdout_logs, std::optional<bool>(false));
  EXPECT_EQ(parsed.external_lib_logs, std::optional<bool>(false));
  EXPECT_EQ(parsed.parameter_files, (std::vector<std::string>{"/dev/null"}));
}

TEST(Arguments, CollectsUnknownRosArgumentsAndRefusesThem)
{
  const auto parsed = parse_arguments({"prog", "--bogus", "--ros-args", "--bogus", "-x", "--"});
  EXPECT_EQ(parsed.unparsed_ros_arguments, (std::vector<std::string>{"--bogus", "-x"}));
  EXPECT_EQ(parsed.non_ros_arguments, (std::vector<std::string>{"prog", "--bogus"}));
  try {
    rclcpp::detail::refuse_unknown_ros_arguments(parsed);
    FAIL() << "unknown ROS arguments were accepted";
  } catch (const rclcpp::exceptions::UnknownROSArgsError & error) {
    EXPECT_STREQ(error.what(), "found unknown ROS arguments: '--bogus', '-x'");
    EXPECT_EQ(error.unknown_ros_args, parsed.unparsed_ros_arguments);
  }
}

TEST(Arguments, RefusesMalformedRosArguments)
{
  const std::vector<std::vector<std::string>> cases = {
    {"-r"}, {"--remap"}, {"-p"}, {"--log-level"}, {"-e"}, {"--params-file"},
    {"-r", "foo"}, {"-r", ":=bar"}, {"-r", "foo:="}, {"-r", "bad name:=x"},
    {"-r", "foo:=1bar"}, {"-r", "__ns:=relative"}, {"-r", "__ns:=/trailing/"},
    {"-r", "__node:=bad-name"}, {"-r", "bad-node:foo:=bar"}, {"-r", "rostopic://__node:=x"},
    {"-p", "no_separator"}, {"-p", "bad name:=1"}, {"-p", "a..b:=1"},
    {"--log-level", "loud"}, {"--log-level", ":=info"}, {"--log-level", "x:=loud"},
    {"--params-file", "/nonexistent/params.yaml"}, {"-e", "no//enclave"},
  };
  for (const auto & c : cases) {
    std::vector<std::string> arguments = {"prog", "--ros-args"};
    arguments.insert(arguments.end(), c.begin(), c.end());
    std::string text;
    for (const auto & token : c) {
      text += token + " ";
    }
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_arguments(arguments), rclcpp::exceptions::RCLInvalidROSArgsError);
  }
  // The same tokens outside --ros-args belong to the program.
  EXPECT_NO_THROW(parse_arguments({"prog", "-r", "foo", "--log-level", "loud"}));
}

struct ApplyCase
{
  std::vector<std::string> global_rules;
  std::vector<std::string> local_rules;
  std::string name;
  bool is_service;
  std::string node_namespace;
  std::string expected;
};

ParsedArguments rules(const std::vector<std::string> & texts)
{
  std::vector<std::string> arguments = {"--ros-args"};
  for (const auto & text : texts) {
    arguments.push_back("-r");
    arguments.push_back(text);
  }
  return parse_arguments(arguments);
}

TEST(Arguments, AppliesTheFirstMatchingTopicOrServiceRule)
{
  // Node "talker"; `name` is already expanded against its namespace.
  const std::vector<ApplyCase> cases = {
    {{"foo:=bar"}, {}, "/foo", false, "/", "/bar"},
    {{"foo:=bar"}, {}, "/arm/foo", false, "/arm", "/arm/bar"},
    {{"foo:=/bar"}, {}, "/arm/foo", true, "/arm", "/bar"},
    {{"/foo:=/baz"}, {}, "/arm/foo", false, "/arm", "/arm/foo"},
    {{"/arm/foo:=baz"}, {}, "/arm/foo", false, "/arm", "/arm/baz"},
    {{"foo:=first", "foo:=second"}, {}, "/foo", false, "/", "/first"},
    {{"foo:=global"}, {"foo:=local"}, "/foo", false, "/", "/local"},
    {{"listener:foo:=x"}, {}, "/foo", false, "/", "/foo"},
    {{"talker:foo:=x"}, {}, "/foo", false, "/", "/x"},
    {{"~/priv:=/p"}, {}, "/arm/talker/priv", false, "/arm", "/p"},
    {{"rostopic://foo:=x"}, {}, "/foo", true, "/", "/foo"},
    {{"rostopic://foo:=x"}, {}, "/foo", false, "/", "/x"},
    {{"rosservice://foo:=x"}, {}, "/foo", false, "/", "/foo"},
    {{"rosservice://foo:=x"}, {}, "/foo", true, "/", "/x"},
    {{"foo:={node}_foo"}, {}, "/foo", false, "/", "/talker_foo"},
    {{"__node:=other", "__ns:=/x"}, {}, "/foo", false, "/", "/foo"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.global_rules[0] + " on " + c.name);
    const ParsedArguments global = rules(c.global_rules);
    const ParsedArguments local = rules(c.local_rules);
    EXPECT_EQ(
      rclcpp::detail::remap_name(
        &local, &global, c.name, c.is_service, "talker", c.node_namespace), c.expected);
  }
}

TEST(Arguments, FindsNodeNameAndNamespaceRules)
{
  const ParsedArguments global =
    rules({"other:__node:=wrong", "__node:=first", "__name:=second", "__ns:=/one", "__ns:=/two"});
  const ParsedArguments local = rules({"talker:__ns:=/local"});
  EXPECT_EQ(rclcpp::detail::remapped_node_name(nullptr, &global, "talker"), "first");
  EXPECT_EQ(rclcpp::detail::remapped_node_name(nullptr, &global, "other"), "wrong");
  EXPECT_EQ(rclcpp::detail::remapped_namespace(nullptr, &global, "talker"), "/one");
  EXPECT_EQ(rclcpp::detail::remapped_namespace(&local, &global, "talker"), "/local");
  EXPECT_EQ(rclcpp::detail::remapped_namespace(&local, nullptr, "listener"), std::nullopt);
}

TEST(Arguments, ReadsDomainIdsAsTheRosLayerDoes)
{
  struct Case
  {
    const char * text;
    std::optional<size_t> expected;
  };
  const std::vector<Case> accepted = {
    {nullptr, std::nullopt}, {"", std::nullopt}, {"0", 0u}, {"5", 5u}, {" 7", 7u},
    {"0x10", 16u}, {"010", 8u}, {"5x", 5u}, {"232", 232u},
  };
  for (const auto & c : accepted) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    EXPECT_EQ(rclcpp::detail::parse_domain_id(c.text), c.expected);
  }
  for (const char * text : {"abc", "0abc", " ", "-1", "-0", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(rclcpp::detail::parse_domain_id(text), std::invalid_argument);
  }
}
