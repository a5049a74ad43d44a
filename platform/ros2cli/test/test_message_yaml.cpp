// The message text forms over real generated types, loaded by name through the ament index.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "introspection_filler.hpp"
#include "message_compare.hpp"
#include "ros2cli/interface_types.hpp"
#include "ros2cli/message_yaml.hpp"
#include "ros2cli/scalar_format.hpp"

namespace
{

using ros2cli::DynamicMessage;
using ros2cli::MessageIntrospection;

MessageIntrospection load(const std::string & name)
{
  auto parsed = ros2cli::parse_interface_name(name, "msg");
  EXPECT_TRUE(parsed.has_value()) << name;
  return MessageIntrospection::load(*parsed);
}

TEST(ScalarFormat, FloatsAsPythonAndPyYamlPrintThem)
{
  const std::vector<std::tuple<double, std::string, std::string>> cases{
    {0.0, "0.0", "0.0"},
    {-0.0, "-0.0", "-0.0"},
    {20.0, "20.0", "20.0"},
    {1.5, "1.5", "1.5"},
    {static_cast<double>(0.1f), "0.10000000149011612", "0.10000000149011612"},
    {0.0001, "0.0001", "0.0001"},
    {0.00001, "1e-05", "1.0e-05"},
    {1.5e-7, "1.5e-07", "1.5e-07"},
    {123456789012345.0, "123456789012345.0", "123456789012345.0"},
    {1e16, "1e+16", "1.0e+16"},
    {-2.5e300, "-2.5e+300", "-2.5e+300"},
    {1.0 / 0.0, "inf", ".inf"},
    {-1.0 / 0.0, "-inf", "-.inf"},
  };
  for (const auto & [value, repr, yaml] : cases) {
    EXPECT_EQ(ros2cli::python_float_repr(value), repr) << yaml;
    EXPECT_EQ(ros2cli::yaml_float(value), yaml) << repr;
  }
}

TEST(ScalarFormat, StringsQuotedOnlyWhereYamlWouldReadThemOtherwise)
{
  const std::vector<std::pair<std::string, std::string>> cases{
    {"hello", "hello"},
    {"Hello world!", "Hello world!"},
    {"", "''"},
    {"true", "'true'"},
    {"No", "'No'"},
    {"12", "'12'"},
    {"1.5", "'1.5'"},
    {"null", "'null'"},
    {"a: b", "'a: b'"},
    {"it's", "it's"},
    {"'quoted'", "'''quoted'''"},
    {"- item", "'- item'"},
    {"#x", "'#x'"},
    {"{x}", "'{x}'"},
    {" lead", "' lead'"},
    {"...", "'...'"},
    {"line\nbreak", "\"line\\nbreak\""},
  };
  for (const auto & [text, expected] : cases) {
    EXPECT_EQ(ros2cli::yaml_string(text), expected) << text;
  }
  EXPECT_EQ(ros2cli::python_string_repr("it's"), "\"it's\"");
  EXPECT_EQ(ros2cli::python_string_repr("a'\""), "'a\\'\"'");
}

TEST(MessageYaml, EchoFormOfNestedSequencesAndDefaults)
{
  auto type = load("rosidl_typesupport_tests/msg/Outer");
  DynamicMessage message(type.members());
  ros2cli::fill_message_from_yaml(
    "{point: {x: 1.0}, tagged_bounded: [{tag: t1, data: [1, 2]}, {tag: ''}], trailing: 7}",
    *type.members(), message.data());
  EXPECT_EQ(
    ros2cli::message_to_yaml(*type.members(), message.data()),
    "point:\n"
    "  x: 1.0\n"
    "  y: 0.0\n"
    "  z: 0.0\n"
    "tagged:\n"
    "  tag: ''\n"
    "  data: []\n"
    "  origin:\n"
    "    x: 0.0\n"
    "    y: 0.0\n"
    "    z: 0.0\n"
    "point_array:\n"
    "- x: 0.0\n"
    "  y: 0.0\n"
    "  z: 0.0\n"
    "- x: 0.0\n"
    "  y: 0.0\n"
    "  z: 0.0\n"
    "tagged_bounded:\n"
    "- tag: t1\n"
    "  data:\n"
    "  - 1\n"
    "  - 2\n"
    "  origin:\n"
    "    x: 0.0\n"
    "    y: 0.0\n"
    "    z: 0.0\n"
    "- tag: ''\n"
    "  data: []\n"
    "  origin:\n"
    "    x: 0.0\n"
    "    y: 0.0\n"
    "    z: 0.0\n"
    "tagged_unbounded: []\n"
    "trailing: 7\n");
  EXPECT_EQ(ros2cli::message_to_csv(*type.members(), message.data()),
    "1.0,0.0,0.0,,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,t1,1,2,0.0,0.0,0.0,,0.0,0.0,0.0,7");

  auto invkin = load("veltra_interfaces/srv/Invkin_Request");
  DynamicMessage request(invkin.members());
  ros2cli::fill_message_from_yaml("x: 6.0\ny: 9\n", *invkin.members(), request.data());
  EXPECT_EQ(ros2cli::message_to_repr(*invkin.members(), request.data()),
    "veltra_interfaces.srv.Invkin_Request(x=6.0, y=9.0, z=0.0)");
}

TEST(MessageYaml, DefaultsOfTheDefinitionStayForFieldsLeftOut)
{
  auto type = load("rosidl_typesupport_tests/msg/Defaults");
  auto untouched = DynamicMessage(type.members());
  DynamicMessage message(type.members());
  ros2cli::fill_message_from_yaml("{int8_value: 5}", *type.members(), message.data());
  const std::string text = ros2cli::message_to_yaml(*type.members(), message.data());
  EXPECT_NE(text.find("int8_value: 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bool_value: true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("uint64_value: 50000000\n"), std::string::npos) << text;
  EXPECT_EQ(message_compare::first_difference(*type.members(), message.data(), untouched.data()),
    "int8_value");
}

// Every type of the standard test interfaces: values written as YAML read back equal.
TEST(MessageYaml, EveryTestTypeReadsBackWhatItPrints)
{
  const std::vector<std::string> types{
    "Arrays", "BasicTypes", "BoundedPlainSequences", "BoundedSequences", "Constants",
    "Defaults", "Empty", "MultiNested", "Nested", "Strings", "UnboundedSequences", "Outer",
    "srv/Arrays_Request", "srv/Arrays_Response", "srv/BasicTypes_Request",
    "srv/BasicTypes_Response", "srv/Empty_Request"};
  for (const auto & name : types) {
    const std::string full = "rosidl_typesupport_tests/" +
      (name.find('/') == std::string::npos ? "msg/" + name : name);
    auto type = load(full);
    for (auto fill : {introspection_filler::Fill::empty, introspection_filler::Fill::some,
        introspection_filler::Fill::full})
    {
      DynamicMessage original(type.members());
      introspection_filler::Filler(fill).message(type.members(), original.data());
      const std::string text = ros2cli::message_to_yaml(*type.members(), original.data(), {0});
      DynamicMessage copy(type.members());
      ASSERT_NO_THROW(ros2cli::fill_message_from_yaml(text, *type.members(), copy.data()))
        << full << "\n" << text;
      EXPECT_EQ(message_compare::first_difference(*type.members(), original.data(), copy.data()),
        "") << full << "\n" << text;
      EXPECT_EQ(ros2cli::message_to_yaml(*type.members(), copy.data(), {0}), text) << full;
    }
  }
}

TEST(MessageYaml, LongStringsAndSequencesAreCutForEcho)
{
  auto type = load("rosidl_typesupport_tests/msg/UnboundedSequences");
  DynamicMessage message(type.members());
  std::string values = "[";
  for (int i = 0; i < 130; ++i) {
    values += (i ? "," : "") + std::to_string(i);
  }
  ros2cli::fill_message_from_yaml(
    "{int32_values: " + values + "], string_values: [" + std::string(130, 'x') + "]}",
    *type.members(), message.data());
  const std::string text = ros2cli::message_to_yaml(*type.members(), message.data(), {128});
  EXPECT_NE(text.find("- 127\n- '...'\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("- 128\n"), std::string::npos);
  EXPECT_NE(text.find("- " + std::string(128, 'x') + "...\n"), std::string::npos);
  const std::string full = ros2cli::message_to_yaml(*type.members(), message.data(), {0});
  EXPECT_NE(full.find("- 129\n"), std::string::npos);
}

TEST(MessageYaml, BadValuesAreRefusedWithAReason)
{
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
    {"veltra_interfaces/srv/Invkin_Response", "{sol: 300}",
      "The 'sol' field must be an integer in [-128, 127]"},
    {"veltra_interfaces/srv/Invkin_Response", "{sol: -129}",
      "The 'sol' field must be an integer in [-128, 127]"},
    {"veltra_interfaces/srv/Invkin_Response", "{sol: 1.5}",
      "invalid literal for int() with base 10: '1.5'"},
    {"veltra_interfaces/msg/Gripper", "{grip: 1.0}",
      "'Gripper' object has no attribute 'grip'"},
    {"veltra_interfaces/msg/Gripper", "{gripper: abc}",
      "could not convert string to float: 'abc'"},
    {"veltra_interfaces/msg/Gripper", "{gripper: [1.0]}",
      "float() argument must be a string or a real number, not 'list'"},
    {"veltra_interfaces/msg/Gripper", "{gripper: 1e39}",
      "The 'gripper' field must be a float in [-3.402823466e+38, 3.402823466e+38]"},
    {"veltra_interfaces/msg/Gripper", "[1, 2]",
      "The passed value needs to be a dictionary in YAML format"},
    {"rosidl_typesupport_tests/msg/BasicTypes", "{uint8_value: -1}",
      "The 'uint8_value' field must be an unsigned integer in [0, 255]"},
    {"rosidl_typesupport_tests/msg/BasicTypes", "{uint64_value: 18446744073709551616}",
      "The 'uint64_value' field must be an unsigned integer in [0, 18446744073709551615]"},
    {"rosidl_typesupport_tests/msg/BasicTypes", "{bool_value: maybe}",
      "The 'bool_value' field must be of type 'bool'"},
    {"rosidl_typesupport_tests/msg/Arrays", "{int32_values: [1, 2]}",
      "The 'int32_values' field must be a set or sequence with length 3"},
    {"rosidl_typesupport_tests/msg/BoundedSequences", "{int32_values: [1, 2, 3, 4]}",
      "The 'int32_values' field must be a set or sequence with length <= 3"},
    {"rosidl_typesupport_tests/msg/Strings", "{bounded_string_value: '12345678901234567890123'}",
      "The 'bounded_string_value' field must be a string with length <= 22"},
    {"rosidl_typesupport_tests/msg/Nested", "{basic_types_value: 3}",
      "The 'basic_types_value' field must be a mapping of the fields of "
      "'rosidl_typesupport_tests/msg/BasicTypes'"},
    {"rosidl_typesupport_tests/msg/Nested", "{basic_types_value: {nope: 1}}",
      "'BasicTypes' object has no attribute 'nope'"},
  };
  for (const auto & [type_name, yaml, reason] : cases) {
    auto type = load(type_name);
    DynamicMessage message(type.members());
    try {
      ros2cli::fill_message_from_yaml(yaml, *type.members(), message.data());
      ADD_FAILURE() << yaml << " was taken";
    } catch (const ros2cli::FieldError & error) {
      EXPECT_EQ(error.what(), reason) << yaml;
    }
  }
  auto gripper = load("veltra_interfaces/msg/Gripper");
  DynamicMessage message(gripper.members());
  EXPECT_THROW(
    ros2cli::fill_message_from_yaml("{gripper: [1.0", *gripper.members(), message.data()),
    ros2cli::YamlSyntaxError);
}

TEST(InterfaceTypes, NamesAndLookupFailures)
{
  EXPECT_EQ(ros2cli::parse_interface_name("veltra_interfaces/Joints", "msg")->full(),
    "veltra_interfaces/msg/Joints");
  for (const std::string bad : {"", "Joints", "a/b/c/d", "../x/msg/Y", "pkg/foo/Type",
      "pkg/msg/", "pkg/msg/Ty-pe"})
  {
    EXPECT_FALSE(ros2cli::parse_interface_name(bad, "msg").has_value()) << bad;
  }
  for (const std::string missing : {"no_such_package/msg/X", "veltra_interfaces/msg/Nope",
      "veltra_interfaces/srv/Joints"})
  {
    EXPECT_THROW(load(missing), ros2cli::UnknownTypeError) << missing;
  }
  EXPECT_NO_THROW(ros2cli::ServiceIntrospection::load(
      *ros2cli::parse_interface_name("veltra_interfaces/srv/Invkin", "srv")));
}

}  // namespace
