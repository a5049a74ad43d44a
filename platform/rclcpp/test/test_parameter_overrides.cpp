#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/detail/parameter_overrides.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/parameter_value.hpp"

using rclcpp::ParameterValue;
using rclcpp::detail::parse_parameter_value;
using rclcpp::detail::parse_parameter_yaml;

struct ValueCase
{
  std::string text;
  ParameterValue expected;
};

TEST(ParameterOverrides, TypesCommandLineValuesAsYaml)
{
  const std::vector<ValueCase> cases = {
    {"10", ParameterValue(int64_t{10})},
    {"-7", ParameterValue(int64_t{-7})},
    {"+3", ParameterValue(int64_t{3})},
    {"10.0", ParameterValue(10.0)},
    {"1e3", ParameterValue(1000.0)},
    {"-.5", ParameterValue(-0.5)},
    {"-.inf", ParameterValue(-INFINITY)},
    {"true", ParameterValue(true)},
    {"False", ParameterValue(false)},
    {"on", ParameterValue(true)},
    {"n", ParameterValue(false)},
    {"/dev/ttyACM0", ParameterValue("/dev/ttyACM0")},
    {"'10'", ParameterValue("10")},
    {"\"true\"", ParameterValue("true")},
    {"!!str 5", ParameterValue("5")},
    {"0x10", ParameterValue("0x10")},
    {"inf", ParameterValue("inf")},
    {"hello world", ParameterValue("hello world")},
    {"''", ParameterValue("")},
    {"99999999999999999999", ParameterValue(1e20)},
    {"[1, 2, 3]", ParameterValue(std::vector<int64_t>{1, 2, 3})},
    {"[1.5, 2.0]", ParameterValue(std::vector<double>{1.5, 2.0})},
    {"[true, off]", ParameterValue(std::vector<bool>{true, false})},
    {"[a, 'b c']", ParameterValue(std::vector<std::string>{"a", "b c"})},
    {"['1', '2']", ParameterValue(std::vector<std::string>{"1", "2"})},
  };
  for (const ValueCase & c : cases) {
    SCOPED_TRACE(c.text);
    const ParameterValue value = parse_parameter_value(c.text);
    EXPECT_EQ(value.get_type(), c.expected.get_type());
    EXPECT_EQ(value, c.expected) << rclcpp::to_string(value);
  }
  EXPECT_TRUE(std::isnan(parse_parameter_value(".nan").get<double>()));
}

TEST(ParameterOverrides, RefusesWhatIsNoParameterValue)
{
  for (const char * text : {"", "~", "[]", "[1, 2.5]", "[1, a]", "{a: 1}", "[[1]]", "[1, 2"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_parameter_value(text), std::invalid_argument);
  }
}

TEST(ParameterOverrides, CommandLineRuleCarriesTypedValueAndOrder)
{
  const auto parsed = rclcpp::detail::parse_arguments(
    {"prog", "--ros-args", "-p", "rate:=5", "-p", "talker:port:=/dev/ttyACM0"});
  ASSERT_EQ(parsed.parameter_blocks.size(), 2u);
  EXPECT_EQ(parsed.parameter_blocks[0].node_pattern, "/**");
  EXPECT_EQ(parsed.parameter_blocks[0].parameters[0].first, "rate");
  EXPECT_EQ(parsed.parameter_blocks[0].parameters[0].second, ParameterValue(int64_t{5}));
  EXPECT_EQ(parsed.parameter_blocks[1].node_pattern, "/talker");
  EXPECT_EQ(parsed.parameter_overrides[1].parsed_value, ParameterValue("/dev/ttyACM0"));

  try {
    rclcpp::detail::parse_arguments({"prog", "--ros-args", "-p", "x:=[1, a]"});
    FAIL() << "a mixed sequence was accepted";
  } catch (const rclcpp::exceptions::RCLInvalidROSArgsError & error) {
    EXPECT_NE(std::string(error.what()).find("'-p x:=[1, a]'"), std::string::npos)
      << error.what();
  }
}

TEST(ParameterOverrides, ReadsHumbleFileLayout)
{
  const auto blocks = parse_parameter_yaml(
    "/**:\n"
    "  ros__parameters:\n"
    "    use_sim_time: false\n"
    "zarez_adiv:\n"
    "  ros__parameters:\n"
    "    port: /dev/ttyACM0\n"
    "    baud_rate: 57600\n"
    "    limits:\n"
    "      lower: [-150.0, -150.0]\n"
    "      names: [a, b]\n"
    "arm:\n"
    "  '*':\n"
    "    ros__parameters: {x: 1}\n",
    "test");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].node_pattern, "/**");
  EXPECT_EQ(blocks[1].node_pattern, "/zarez_adiv");
  ASSERT_EQ(blocks[1].parameters.size(), 4u);
  EXPECT_EQ(blocks[1].parameters[0].first, "port");
  EXPECT_EQ(blocks[1].parameters[1].second, ParameterValue(int64_t{57600}));
  EXPECT_EQ(blocks[1].parameters[2].first, "limits.lower");
  EXPECT_EQ(blocks[1].parameters[2].second, ParameterValue(std::vector<double>{-150.0, -150.0}));
  EXPECT_EQ(blocks[1].parameters[3].first, "limits.names");
  EXPECT_EQ(blocks[2].node_pattern, "/arm/*");
}

TEST(ParameterOverrides, RefusesMalformedFiles)
{
  const char * const files[] = {
    "- a\n- b\n",
    "ros__parameters: {x: 1}\n",
    "node:\n  ros__parameters: 5\n",
    "node: 3\n",
    "node:\n  ros__parameters:\n    x: []\n",
    "node:\n  ros__parameters:\n    x: [1,\n",
  };
  for (const char * text : files) {
    SCOPED_TRACE(text);
    try {
      parse_parameter_yaml(text, "parameters file 'p.yaml'");
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument & error) {
      EXPECT_EQ(std::string(error.what()).rfind("parameters file 'p.yaml': ", 0), 0u)
        << error.what();
    }
  }
}

struct PatternCase
{
  std::string pattern;
  std::string node;
  bool matches;
};

TEST(ParameterOverrides, MatchesNodePatterns)
{
  const std::vector<PatternCase> cases = {
    {"/**", "/zarez_adiv", true},
    {"/**", "/arm/left/zarez_adiv", true},
    {"zarez_adiv", "/zarez_adiv", true},
    {"/zarez_adiv", "/zarez_adiv", true},
    {"/zarez_adiv", "/arm/zarez_adiv", false},
    {"/arm/zarez_adiv", "/arm/zarez_adiv", true},
    {"/arm/*", "/arm/zarez_adiv", true},
    {"/arm/*", "/arm/left/zarez_adiv", false},
    {"/*", "/zarez_adiv", true},
    {"/**/zarez_adiv", "/zarez_adiv", true},
    {"/**/zarez_adiv", "/a/b/zarez_adiv", true},
    {"/**/zarez_adiv", "/a/b/other", false},
    {"/arm/**", "/arm/x/y", true},
    {"/arm/**", "/other/x", false},
  };
  for (const PatternCase & c : cases) {
    SCOPED_TRACE(c.pattern + " vs " + c.node);
    EXPECT_EQ(rclcpp::detail::node_pattern_matches(c.pattern, c.node), c.matches);
  }
}

TEST(ParameterOverrides, LaterSourcesWinInCommandLineOrder)
{
  const std::string path = ::testing::TempDir() + "params_order.yaml";
  {
    std::ofstream file(path);
    file << "/**:\n  ros__parameters:\n    a: 1\n    b: 1\n"
         << "node:\n  ros__parameters:\n    b: 2\n    c: 2\n";
  }
  const auto parsed = rclcpp::detail::parse_arguments(
    {"prog", "--ros-args", "-p", "c:=0", "--params-file", path, "-p", "a:=3"});
  std::map<std::string, ParameterValue> overrides;
  rclcpp::detail::collect_parameter_overrides(parsed.parameter_blocks, "/node", overrides);
  EXPECT_EQ(overrides.at("a"), ParameterValue(int64_t{3}));
  EXPECT_EQ(overrides.at("b"), ParameterValue(int64_t{2}));
  EXPECT_EQ(overrides.at("c"), ParameterValue(int64_t{2}));

  std::map<std::string, ParameterValue> other;
  rclcpp::detail::collect_parameter_overrides(parsed.parameter_blocks, "/ns/other", other);
  EXPECT_EQ(other.count("b"), 1u);
  EXPECT_EQ(other.at("b"), ParameterValue(int64_t{1}));
  EXPECT_EQ(other.at("c"), ParameterValue(int64_t{0}));

  std::ofstream(path) << "node:\n  ros__parameters:\n    x: {a: [1, b]}\n";
  EXPECT_THROW(
    rclcpp::detail::parse_arguments({"prog", "--ros-args", "--params-file", path}),
    rclcpp::exceptions::RCLInvalidROSArgsError);
  std::remove(path.c_str());
}

TEST(ParameterValue, ReadsBackAndPrintsEachType)
{
  EXPECT_EQ(ParameterValue().get_type(), rclcpp::PARAMETER_NOT_SET);
  EXPECT_EQ(ParameterValue(5).get<int>(), 5);
  EXPECT_EQ(ParameterValue(2.5f).get<double>(), 2.5);
  EXPECT_EQ(ParameterValue(std::vector<int>{1, 2}).get<std::vector<int64_t>>().size(), 2u);
  try {
    ParameterValue("text").get<int64_t>();
    FAIL();
  } catch (const rclcpp::ParameterTypeException & error) {
    EXPECT_STREQ(error.what(), "expected [integer] got [string]");
  }
  const rclcpp::Parameter baud("baud_rate", 1000000);
  try {
    baud.as_string();
    FAIL();
  } catch (const rclcpp::exceptions::InvalidParameterTypeException & error) {
    EXPECT_STREQ(
      error.what(), "parameter 'baud_rate' has invalid type: expected [string] got [integer]");
  }

  const std::vector<std::pair<ParameterValue, std::string>> printed = {
    {ParameterValue(), "not set"},
    {ParameterValue(true), "true"},
    {ParameterValue(42), "42"},
    {ParameterValue(1.5), "1.500000"},
    {ParameterValue("x"), "x"},
    {ParameterValue(std::vector<uint8_t>{1, 255}), "[0x1, 0xff]"},
    {ParameterValue(std::vector<bool>{true, false}), "[true, false]"},
    {ParameterValue(std::vector<int64_t>{1, -2}), "[1, -2]"},
    {ParameterValue(std::vector<double>{1.5, 2.0}), "[1.5, 2]"},
    {ParameterValue(std::vector<std::string>{"a", "b"}), "[a, b]"},
  };
  for (const auto & entry : printed) {
    EXPECT_EQ(rclcpp::to_string(entry.first), entry.second);
  }
}
