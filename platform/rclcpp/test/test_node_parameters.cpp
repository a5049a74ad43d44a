#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "test_support.hpp"

using rcl_interfaces::msg::ParameterDescriptor;
using rcl_interfaces::msg::SetParametersResult;
using rclcpp::Parameter;
using rclcpp::ParameterValue;

namespace
{

class NodeParametersTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    context_ = std::make_shared<rclcpp::Context>();
    const char * argv[] = {"test_node_parameters"};
    context_->init(1, argv);
    options_.context(context_);
  }

  void TearDown() override {context_->shutdown("test done");}

  std::shared_ptr<rclcpp::Node> make_node(const rclcpp::NodeOptions & options)
  {
    return std::make_shared<rclcpp::Node>("params", options);
  }

  std::shared_ptr<rclcpp::Node> make_node() {return make_node(options_);}

  std::shared_ptr<rclcpp::Context> context_;
  rclcpp::NodeOptions options_;
};

template<typename ExceptionT, typename FunctionT>
std::string thrown_text(FunctionT && function)
{
  try {
    function();
  } catch (const ExceptionT & error) {
    return error.what();
  }
  return "<nothing thrown>";
}

ParameterDescriptor read_only()
{
  ParameterDescriptor descriptor;
  descriptor.read_only = true;
  return descriptor;
}

ParameterDescriptor integer_range(int64_t from, int64_t to, uint64_t step)
{
  ParameterDescriptor descriptor;
  descriptor.integer_range.resize(1);
  descriptor.integer_range[0].from_value = from;
  descriptor.integer_range[0].to_value = to;
  descriptor.integer_range[0].step = step;
  return descriptor;
}

ParameterDescriptor float_range(double from, double to, double step)
{
  ParameterDescriptor descriptor;
  descriptor.floating_point_range.resize(1);
  descriptor.floating_point_range[0].from_value = from;
  descriptor.floating_point_range[0].to_value = to;
  descriptor.floating_point_range[0].step = step;
  return descriptor;
}

ParameterDescriptor dynamic()
{
  ParameterDescriptor descriptor;
  descriptor.dynamic_typing = true;
  return descriptor;
}

struct SetCase
{
  const char * what;
  ParameterDescriptor descriptor;
  ParameterValue initial;
  ParameterValue next;
  bool accepted;
  std::string reason;
};

}  // namespace

TEST_F(NodeParametersTest, SetIsCheckedAgainstTheDescriptor)
{
  const std::vector<SetCase> cases = {
    {"plain change", ParameterDescriptor(), ParameterValue(1), ParameterValue(2), true, ""},
    {"read-only", read_only(), ParameterValue("/dev/ttyUSB0"), ParameterValue("/dev/ttyACM0"),
      false, "parameter 'p' cannot be set because it is read-only"},
    {"static type", ParameterDescriptor(), ParameterValue(1000000), ParameterValue("fast"), false,
      "Wrong parameter type, parameter {p} is of type {integer}, setting it to {string} is not "
      "allowed."},
    {"int for double", ParameterDescriptor(), ParameterValue(1.0), ParameterValue(2), false,
      "Wrong parameter type, parameter {p} is of type {double}, setting it to {integer} is not "
      "allowed."},
    {"dynamic type", dynamic(), ParameterValue(1), ParameterValue("x"), true, ""},
    {"integer upper end", integer_range(0, 10, 5), ParameterValue(0), ParameterValue(10), true,
      ""},
    {"integer on step", integer_range(0, 10, 5), ParameterValue(0), ParameterValue(5), true, ""},
    {"integer off step", integer_range(0, 10, 5), ParameterValue(0), ParameterValue(3), false,
      "Parameter {p} doesn't comply with integer range."},
    {"integer above", integer_range(0, 10, 0), ParameterValue(0), ParameterValue(11), false,
      "Parameter {p} doesn't comply with integer range."},
    {"integer full span on step", integer_range(INT64_MIN, INT64_MAX, 5),
      ParameterValue(INT64_MIN), ParameterValue(INT64_MAX - 5), true, ""},
    {"integer full span off step", integer_range(INT64_MIN, INT64_MAX, 5),
      ParameterValue(INT64_MIN), ParameterValue(INT64_MAX - 1), false,
      "Parameter {p} doesn't comply with integer range."},
    {"float on step", float_range(0.0, 1.0, 0.1), ParameterValue(0.0), ParameterValue(0.3), true,
      ""},
    {"float off step", float_range(0.0, 1.0, 0.1), ParameterValue(0.0), ParameterValue(0.35),
      false, "Parameter {p} doesn't comply with floating point range."},
    {"float below", float_range(0.0, 1.0, 0.0), ParameterValue(0.0), ParameterValue(-0.5), false,
      "Parameter {p} doesn't comply with floating point range."},
    {"float nan", float_range(0.0, 1.0, 0.0), ParameterValue(0.0), ParameterValue(std::nan("")), false,
      "Parameter {p} doesn't comply with floating point range."},
  };
  for (const SetCase & c : cases) {
    SCOPED_TRACE(c.what);
    auto node = make_node();
    node->declare_parameter("p", c.initial, c.descriptor);
    const SetParametersResult result = node->set_parameter(Parameter("p", c.next));
    EXPECT_EQ(result.successful, c.accepted);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(node->get_parameter("p").get_parameter_value(), c.accepted ? c.next : c.initial);
  }
}

TEST_F(NodeParametersTest, DeclarationTakesOverridesAndRefusesMisfits)
{
  rclcpp::NodeOptions options = options_;
  options.arguments({"--ros-args", "-p", "baud_rate:=57600", "-p", "port:=/dev/ttyACM0"});
  options.append_parameter_override("port", std::string("/dev/ttyS1"));
  auto node = make_node(options);

  EXPECT_EQ(node->declare_parameter("baud_rate", 1000000), 57600);
  EXPECT_EQ(node->declare_parameter<std::string>("port", "/dev/ttyUSB0"), "/dev/ttyS1");
  EXPECT_EQ(node->declare_parameter("rate", 1000000, ParameterDescriptor(), true), 1000000);
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::ParameterAlreadyDeclaredException>(
      [&] {node->declare_parameter("port", "x");}),
    "parameter 'port' has already been declared");
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::InvalidParametersException>(
      [&] {node->declare_parameter("", 1);}),
    "parameter name must not be empty");
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::InvalidParameterTypeException>(
      [&] {node->declare_parameter("nothing", ParameterValue());}),
    "parameter 'nothing' has invalid type: cannot declare a statically typed parameter with an "
    "uninitialized value");

  rclcpp::NodeOptions wrong = options_;
  wrong.arguments({"--ros-args", "-p", "baud_rate:=fast"});
  auto other = make_node(wrong);
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::InvalidParameterTypeException>(
      [&] {other->declare_parameter("baud_rate", 1000000);}),
    "parameter 'baud_rate' has invalid type: Wrong parameter type, parameter {baud_rate} is of "
    "type {integer}, setting it to {string} is not allowed.");
  EXPECT_FALSE(other->has_parameter("baud_rate"));
  EXPECT_THROW(
    other->declare_parameter("ranged", 20, integer_range(0, 10, 0)),
    rclcpp::exceptions::InvalidParameterValueException);

  // Typed without a default: declared, but without a value until one is set.
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::UninitializedStaticallyTypedParameterException>(
      [&] {other->declare_parameter<int64_t>("later");}),
    "Statically typed parameter 'later' must be initialized.");
  EXPECT_TRUE(other->has_parameter("later"));
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::ParameterUninitializedException>(
      [&] {other->get_parameter("later");}),
    "parameter 'later' is not initialized");
  EXPECT_FALSE(other->set_parameter(Parameter("later", "text")).successful);
  EXPECT_TRUE(other->set_parameter(Parameter("later", 4)).successful);
  EXPECT_EQ(other->get_parameter("later").as_int(), 4);
}

TEST_F(NodeParametersTest, UndeclaredAndReadOnlyAreRefusedAsHumbleDoes)
{
  auto node = make_node();
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::ParameterNotDeclaredException>(
      [&] {node->set_parameter(Parameter("port", "x"));}),
    "parameter 'port' cannot be set because it was not declared");
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::ParameterNotDeclaredException>(
      [&] {node->get_parameter("port");}),
    "port");
  EXPECT_THROW(node->describe_parameter("port"), rclcpp::exceptions::ParameterNotDeclaredException);

  node->declare_parameter("port", "/dev/ttyUSB0", read_only());
  node->declare_parameter("fixed", 1);
  node->declare_parameter("free", 1, dynamic());
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::ParameterImmutableException>(
      [&] {node->undeclare_parameter("port");}),
    "cannot undeclare parameter 'port' because it is read-only");
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::InvalidParameterTypeException>(
      [&] {node->undeclare_parameter("fixed");}),
    "parameter 'fixed' has invalid type: cannot undeclare an statically typed parameter");
  EXPECT_EQ(
    thrown_text<rclcpp::exceptions::ParameterNotDeclaredException>(
      [&] {node->undeclare_parameter("gone");}),
    "cannot undeclare parameter 'gone' which has not yet been declared");
  node->undeclare_parameter("free");
  EXPECT_FALSE(node->has_parameter("free"));

  // Setting "nothing" deletes a dynamically typed parameter, not a static one.
  node->declare_parameter("free", 1, dynamic());
  EXPECT_TRUE(node->set_parameter(Parameter("free")).successful);
  EXPECT_FALSE(node->has_parameter("free"));
  const auto result = node->set_parameter(Parameter("fixed"));
  EXPECT_FALSE(result.successful);
  EXPECT_EQ(result.reason, "cannot undeclare a statically typed parameter");
}

TEST_F(NodeParametersTest, AtomicSetChangesAllOrNothingAndCallbacksDecide)
{
  auto node = make_node();
  node->declare_parameter("a", 1);
  node->declare_parameter("b", 2);

  std::vector<std::string> calls;
  auto first = node->add_on_set_parameters_callback(
    [&calls](const std::vector<Parameter> & parameters) {
      calls.push_back("first:" + std::to_string(parameters.size()));
      SetParametersResult result;
      result.successful = true;
      return result;
    });
  auto second = node->add_on_set_parameters_callback(
    [&calls](const std::vector<Parameter> & parameters) {
      calls.push_back("second");
      SetParametersResult result;
      result.successful = parameters[0].get_name() != "b" || parameters[0].as_int() >= 0;
      result.reason = result.successful ? "" : "b must not be negative";
      return result;
    });

  auto result = node->set_parameters_atomically({Parameter("a", 10), Parameter("b", "text")});
  EXPECT_FALSE(result.successful);
  EXPECT_TRUE(calls.empty()) << "callbacks asked about a change the checks refused";
  EXPECT_EQ(node->get_parameter("a").as_int(), 1);

  result = node->set_parameters_atomically({Parameter("b", -1), Parameter("a", 10)});
  EXPECT_FALSE(result.successful);
  EXPECT_EQ(result.reason, "b must not be negative");
  EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
  EXPECT_EQ(node->get_parameter("a").as_int(), 1);

  const auto results = node->set_parameters({Parameter("a", 10), Parameter("b", -1)});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].successful);
  EXPECT_FALSE(results[1].successful);
  EXPECT_EQ(node->get_parameter("a").as_int(), 10);

  // Changing parameters from inside a callback is refused.
  auto meddler = node->add_on_set_parameters_callback(
    [&node](const std::vector<Parameter> &) {
      node->set_parameter(Parameter("a", 0));
      return SetParametersResult();
    });
  EXPECT_THROW(
    node->set_parameter(Parameter("b", 3)),
    rclcpp::exceptions::ParameterModifiedInCallbackException);
  node->remove_on_set_parameters_callback(meddler.get());

  calls.clear();
  node->remove_on_set_parameters_callback(second.get());
  EXPECT_THROW(node->remove_on_set_parameters_callback(second.get()), std::runtime_error);
  first.reset();
  EXPECT_TRUE(node->set_parameter(Parameter("b", -1)).successful);
  EXPECT_TRUE(calls.empty()) << "a released callback was still called";
}

TEST_F(NodeParametersTest, ReadsListsAndDescribes)
{
  auto node = make_node();
  ParameterDescriptor described = read_only();
  described.description = "serial device";
  node->declare_parameter("port", "/dev/ttyUSB0", described);
  node->declare_parameter("limits.lower", -150.0);
  node->declare_parameter("limits.upper", 150.0);
  node->declare_parameter("limits.deep.x", 1, dynamic());

  EXPECT_FALSE(node->get_parameter("use_sim_time").as_bool());
  EXPECT_EQ(node->get_parameter_or("missing", 7), 7);
  std::string port;
  EXPECT_TRUE(node->get_parameter("port", port));
  EXPECT_EQ(port, "/dev/ttyUSB0");
  int64_t untouched = 3;
  EXPECT_FALSE(node->get_parameter("missing", untouched));
  EXPECT_EQ(untouched, 3);
  std::map<std::string, double> limits;
  EXPECT_THROW(
    node->get_parameters("limits", limits), rclcpp::exceptions::InvalidParameterTypeException);
  limits.clear();
  node->undeclare_parameter("limits.deep.x");
  EXPECT_TRUE(node->get_parameters("limits", limits));
  EXPECT_EQ(limits, (std::map<std::string, double>{{"lower", -150.0}, {"upper", 150.0}}));
  node->declare_parameter("limits.deep.x", 1, dynamic());

  const auto descriptor = node->describe_parameter("port");
  EXPECT_EQ(descriptor.name, "port");
  EXPECT_EQ(descriptor.type, rclcpp::PARAMETER_STRING);
  EXPECT_TRUE(descriptor.read_only);
  EXPECT_EQ(descriptor.description, "serial device");
  EXPECT_EQ(
    node->get_parameter_types({"port", "limits.lower", "use_sim_time"}),
    (std::vector<uint8_t>{rclcpp::PARAMETER_STRING, rclcpp::PARAMETER_DOUBLE,
      rclcpp::PARAMETER_BOOL}));

  struct ListCase
  {
    std::vector<std::string> prefixes;
    uint64_t depth;
    std::vector<std::string> names;
    std::vector<std::string> groups;
  };
  const std::vector<ListCase> cases = {
    {{}, 0, {"limits.deep.x", "limits.lower", "limits.upper", "port", "use_sim_time"},
      {"limits.deep", "limits"}},
    {{}, 1, {"port", "use_sim_time"}, {}},
    {{}, 2, {"limits.lower", "limits.upper", "port", "use_sim_time"}, {"limits"}},
    {{"limits"}, 0, {"limits.deep.x", "limits.lower", "limits.upper"}, {"limits.deep", "limits"}},
    // Below a prefix, the separator after it counts towards the depth.
    {{"limits"}, 1, {}, {}},
    {{"limits"}, 2, {"limits.lower", "limits.upper"}, {"limits"}},
    {{"port", "limits.deep"}, 0, {"limits.deep.x", "port"}, {"limits.deep"}},
    {{"lim"}, 0, {}, {}},
  };
  for (const ListCase & c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.prefixes) + " depth " + std::to_string(c.depth));
    const auto listed = node->list_parameters(c.prefixes, c.depth);
    EXPECT_EQ(listed.names, c.names);
    EXPECT_EQ(listed.prefixes, c.groups);
  }
}

TEST_F(NodeParametersTest, OptionsAllowUndeclaredAndAutomaticDeclaration)
{
  rclcpp::NodeOptions options = options_;
  options.allow_undeclared_parameters(true);
  options.arguments({"--ros-args", "-p", "from_line:=[1, 2]", "-p", "use_sim_time:=false"});
  options.automatically_declare_parameters_from_overrides(true);
  auto node = make_node(options);

  EXPECT_EQ(node->get_parameter("from_line").as_integer_array(), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(node->describe_parameter("from_line").dynamic_typing);
  EXPECT_EQ(node->get_parameter("unknown").get_type(), rclcpp::PARAMETER_NOT_SET);
  EXPECT_TRUE(node->set_parameter(Parameter("unknown", 5)).successful);
  EXPECT_EQ(node->get_parameter("unknown").as_int(), 5);
  EXPECT_FALSE(node->set_parameter(Parameter("use_sim_time", 1)).successful);

  rclcpp::NodeOptions bad = options_;
  bad.arguments({"--ros-args", "-p", "use_sim_time:=7"});
  EXPECT_THROW(make_node(bad), rclcpp::exceptions::InvalidParameterTypeException);
}

int main(int argc, char ** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  rclcpp_test::use_private_domain();
  return RUN_ALL_TESTS();
}
