// The ros2 executable as a user runs it: values of every test type through `topic pub` and
// back through `topic echo`, and each kind of bad input refused without reaching the graph.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "introspection_filler.hpp"
#include "ros2cli/interface_types.hpp"
#include "ros2cli/message_yaml.hpp"
#include "veltra_test_support/child_process.hpp"
#include "veltra_test_support/test_domain.hpp"

namespace
{

using Child = veltra_test::ChildProcess;

veltra_test::ChildResult run(const std::vector<std::string> & argv)
{
  return veltra_test::run_child(argv);
}

class CliCommands : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    setenv("ROS_LOCALHOST_ONLY", "1", 1);
    setenv("ROS_DOMAIN_ID", std::to_string(veltra_test::claim_test_domain()).c_str(), 1);
    setenv("RCUTILS_COLORIZED_OUTPUT", "0", 1);
  }
};

// What `topic pub` takes is what `topic echo` prints: the echo of every type, filled with
// distinct values, must be exactly the YAML that was published.
TEST_F(CliCommands, EveryTestTypeComesBackFromEchoAsPublished)
{
  const std::vector<std::string> types{
    "Arrays", "BasicTypes", "BoundedPlainSequences", "BoundedSequences", "Constants",
    "Defaults", "Empty", "MultiNested", "Nested", "Strings", "UnboundedSequences", "Outer"};
  struct Case
  {
    std::string type;
    std::string topic;
    std::string yaml;
    std::unique_ptr<Child> echo;
  };
  std::vector<Case> cases;
  for (size_t i = 0; i < types.size(); ++i) {
    const std::string type = "rosidl_typesupport_tests/msg/" + types[i];
    auto introspection = ros2cli::MessageIntrospection::load(
      *ros2cli::parse_interface_name(type, "msg"));
    ros2cli::DynamicMessage message(introspection.members());
    introspection_filler::Filler(introspection_filler::Fill::some).message(
      introspection.members(), message.data());
    Case c{type, "/round_trip_" + std::to_string(i),
      ros2cli::message_to_yaml(*introspection.members(), message.data(), {0}), nullptr};
    c.echo = std::make_unique<Child>(
      std::vector<std::string>{ROS2_EXE, "topic", "echo", "--once", "--full-length", c.topic,
        type});
    cases.push_back(std::move(c));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    // Both spellings of "once"; "-1" must not be taken for a negative number.
    const auto pub = run({ROS2_EXE, "topic", "pub", i % 2 == 0 ? "--once" : "-1", cases[i].topic,
        cases[i].type, cases[i].yaml});
    EXPECT_EQ(pub.status, 0) << cases[i].type << "\n" << pub.err;
  }
  for (auto & c : cases) {
    EXPECT_EQ(c.echo->wait(), 0) << c.type << "\n" << c.echo->err();
    EXPECT_EQ(c.echo->out(), c.yaml + "---\n") << c.type;
  }
}

// Each bad input gets one clear line and a non-zero exit, and nothing reaches the topic:
// a listener started first hears only the good message published after all of them.
TEST_F(CliCommands, BadInputIsRefusedAndNothingIsPublished)
{
  const std::string gripper = "veltra_interfaces/msg/Gripper";
  Child listener({ROS2_EXE, "topic", "echo", "/bad_input", gripper});
  // The checks against the graph below wait (up to --spin-time) until they see the listener.

  struct Case
  {
    std::vector<std::string> arguments;
    std::string error;
    int status;
  };
  const std::vector<Case> cases{
    {{"topic", "pub", "--once", "/bad_input", "no_such_pkg/msg/Gripper", "{}"},
      "The passed message type is invalid", 1},
    {{"topic", "pub", "--once", "/bad_input", "veltra_interfaces/msg/Nope", "{}"},
      "The passed message type is invalid", 1},
    {{"topic", "pub", "--once", "/bad_input", gripper, "{gripper: [1.0"},
      "The passed value is not valid YAML", 1},
    {{"topic", "pub", "--once", "/bad_input", gripper, "{grip: 1.0}"},
      "Failed to populate field: 'Gripper' object has no attribute 'grip'", 1},
    {{"topic", "pub", "--once", "/bad_input", gripper, "{gripper: abc}"},
      "Failed to populate field: could not convert string to float: 'abc'", 1},
    {{"topic", "pub", "--once", "/bad_input", gripper, "[1.0]"},
      "The passed value needs to be a dictionary in YAML format", 1},
    {{"topic", "pub", "--once", "--spin-time", "10", "/bad_input", "veltra_interfaces/msg/Joints",
      "{q1: 1.0}"},
      "The topic '/bad_input' has the type 'veltra_interfaces/msg/Gripper', not "
      "'veltra_interfaces/msg/Joints'", 1},
    {{"topic", "pub", "--once", "/bad_input", gripper, "{}", "--rate", "0"},
      "ros2 topic pub: error: argument -r/--rate", 2},
    {{"topic", "pub", "/bad_input"},
      "ros2 topic pub: error: the following arguments are required: message_type", 2},
    {{"topic", "pub", "--once", "/bad input", gripper, "{}"}, "Invalid topic name", 1},
    {{"topic", "echo", "--spin-time", "10", "/bad_input", "veltra_interfaces/msg/Joints"},
      "The topic '/bad_input' has the type 'veltra_interfaces/msg/Gripper'", 1},
    {{"topic", "echo", "/nobody_publishes_this"},
      "Could not determine the type for the passed topic", 1},
    {{"topic", "echo", "/bad_input", "veltra_interfaces/Nope"},
      "The passed message type is invalid", 1},
    {{"topic", "echo", "--spin-time", "10", "--field", "nope", "/bad_input"},
      "Invalid field value 'nope'", 1},
    {{"topic", "info", "/nobody_publishes_this"}, "Unknown topic '/nobody_publishes_this'", 1},
    {{"topic", "type", "/nobody_publishes_this"}, "Unknown topic '/nobody_publishes_this'", 1},
    {{"topic", "hz", "--window", "x", "/bad_input"}, "argument -w/--window", 2},
    {{"topic", "frobnicate"}, "invalid choice: 'frobnicate'", 2},
    {{"service", "call", "/invkin", "veltra_interfaces/srv/Nope", "{}"},
      "The passed service type is invalid", 1},
    {{"service", "call", "/invkin", "veltra_interfaces/msg/Joints", "{}"},
      "The passed type is not a service", 1},
    {{"service", "call", "/invkin", "veltra_interfaces/srv/Invkin", "{x: 1, w: 2}"},
      "Failed to populate field: 'Invkin_Request' object has no attribute 'w'", 1},
    {{"service", "type", "/nobody_serves_this"}, "Unknown service '/nobody_serves_this'", 1},
    {{"node", "info", "/nobody"}, "Unable to find node '/nobody'", 1},
    {{"interface", "show", "veltra_interfaces/msg/Nope"}, "Could not find the interface '", 1},
    {{"interface", "show", "no_such_pkg/msg/Nope"}, "Unknown package 'no_such_pkg'", 1},
    {{"interface", "show", "Nope"},
      "Invalid name 'Nope'. Expected at least two parts separated by '/'", 1},
    {{"interface", "package", "no_such_pkg"}, "Unknown package 'no_such_pkg'", 1},
    {{"pkg", "prefix", "no_such_pkg"}, "Package not found", 1},
    {{"run", "no_such_pkg", "x"}, "Package 'no_such_pkg' not found", 1},
    {{"run", "veltra_interfaces", "no_such_executable"}, "No executable found", 1},
    {{"frobnicate"}, "invalid choice: 'frobnicate'", 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> argv{ROS2_EXE};
    argv.insert(argv.end(), cases[i].arguments.begin(), cases[i].arguments.end());
    const auto result = run(argv);
    std::string shown;
    for (const auto & a : cases[i].arguments) {
      shown += a + " ";
    }
    EXPECT_EQ(result.status, cases[i].status) << shown << "\n" << result.err;
    // A refusal of the command's own is a line of its own, word for word from its start; a
    // refusal of the argument parser follows the usage line.
    if (cases[i].status == 1) {
      EXPECT_NE(("\n" + result.err).find("\n" + cases[i].error), std::string::npos) << shown <<
        "\n" << result.err;
    } else {
      EXPECT_NE(result.err.find(cases[i].error), std::string::npos) << shown << "\n" <<
        result.err;
    }
  }
  // A value of the right type within range passes, and it is the only one heard.
  // It is shown as given, as Humble's Python message keeps it; the float32 goes out.
  const auto good = run({ROS2_EXE, "topic", "pub", "--once", "/bad_input", gripper,
      "{gripper: 20.1}"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(good.out.find("publishing #1: veltra_interfaces.msg.Gripper(gripper=20.1)"),
    std::string::npos) << good.out;
  ASSERT_TRUE(listener.waitForOutput("---\n")) << listener.err();
  listener.signal(SIGINT);
  EXPECT_EQ(listener.wait(), 0);
  EXPECT_EQ(listener.out(), "gripper: 20.100000381469727\n---\n");
}

// Published reliable and transient local, as Humble's pub does: a reader whose match comes
// only after the sample went out still gets it, here one that starts after the publishing.
TEST_F(CliCommands, PubOnceReachesAReaderThatJoinsAfterThePublishing)
{
  Child pub({ROS2_EXE, "topic", "pub", "--once", "-w", "0", "--keep-alive", "120", "/late_reader",
      "std_msgs/msg/String", "{data: late}"});
  ASSERT_TRUE(pub.waitForOutput("publishing #1: std_msgs.msg.String(data='late')"))
    << pub.out() << pub.err();
  // Both wait for the graph to show the publisher: info the whole spin time, echo only
  // until it knows the topic's type.
  const auto info = run({ROS2_EXE, "topic", "info", "-v", "--spin-time", "3", "/late_reader"});
  EXPECT_NE(info.out.find("Reliability: RELIABLE\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Durability: TRANSIENT_LOCAL\n"), std::string::npos) << info.out;
  const auto echo = run({ROS2_EXE, "topic", "echo", "--once", "--spin-time", "60", "/late_reader"});
  EXPECT_EQ(echo.status, 0) << echo.err;
  EXPECT_EQ(echo.out, "data: late\n---\n");
  pub.signal(SIGINT);
  EXPECT_EQ(pub.wait(), 0) << pub.err();
}

TEST_F(CliCommands, InterfaceShowExpandsBoundedSequencesOfMessages)
{
  const auto show = run({ROS2_EXE, "interface", "show",
      "rosidl_typesupport_tests/msg/BoundedSequences"});
  ASSERT_EQ(show.status, 0) << show.err;
  for (const std::string field : {"BasicTypes[<=3] basic_types_values\n",
      "Constants[<=3] constants_values\n", "Defaults[<=3] defaults_values\n"})
  {
    const auto at = show.out.find(field);
    ASSERT_NE(at, std::string::npos) << field << show.out;
    EXPECT_EQ(show.out.compare(at + field.size(), 1, "\t"), 0) << field << show.out;
  }
}

TEST_F(CliCommands, OutOfRangeIntegersAreRefusedWithTheirBounds)
{
  const std::string type = "rosidl_typesupport_tests/msg/BasicTypes";
  const std::vector<std::tuple<std::string, std::string>> cases{
    {"{int8_value: 300}", "The 'int8_value' field must be an integer in [-128, 127]"},
    {"{uint8_value: -1}", "The 'uint8_value' field must be an unsigned integer in [0, 255]"},
    {"{int64_value: 9223372036854775808}",
      "The 'int64_value' field must be an integer in [-9223372036854775808, "
      "9223372036854775807]"},
  };
  for (const auto & [yaml, error] : cases) {
    const auto result = run({ROS2_EXE, "topic", "pub", "--once", "/range", type, yaml});
    EXPECT_EQ(result.status, 1) << yaml;
    EXPECT_NE(result.err.find("Failed to populate field: " + error), std::string::npos)
      << result.err;
  }
}

TEST_F(CliCommands, EchoFieldAndCsvForms)
{
  const std::string type = "rosidl_typesupport_tests/msg/Outer";
  const std::string yaml = "{point: {x: 1.5, y: -2.0}, tagged: {tag: hi, data: [7, 8]}}";
  Child field({ROS2_EXE, "topic", "echo", "--once", "--field", "tagged.data", "/forms", type});
  Child csv({ROS2_EXE, "topic", "echo", "--once", "--csv", "/forms", type});
  const auto pub = run({ROS2_EXE, "topic", "pub", "-t", "1", "-w", "2", "/forms", type, yaml});
  EXPECT_EQ(pub.status, 0) << pub.err;
  EXPECT_EQ(field.wait(), 0) << field.err();
  EXPECT_EQ(csv.wait(), 0) << csv.err();
  EXPECT_EQ(field.out(), "- 7\n- 8\n---\n");
  EXPECT_EQ(csv.out(),
    "1.5,-2.0,0.0,hi,7,8,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0\n");
}

TEST_F(CliCommands, InterfaceListingsAndHelp)
{
  const auto package = run({ROS2_EXE, "interface", "package", "veltra_interfaces"});
  EXPECT_EQ(package.out, "veltra_interfaces/msg/Gripper\nveltra_interfaces/msg/Joints\n"
    "veltra_interfaces/srv/Invkin\n");
  const auto show = run({ROS2_EXE, "interface", "show", "veltra_interfaces/srv/Invkin"});
  EXPECT_EQ(show.out, "float32 x\nfloat32 y\nfloat32 z\n---\nint8 sol\nfloat32 q1\nfloat32 q2\n"
    "float32 q3\n");
  const auto nested = run({ROS2_EXE, "interface", "show", "rosidl_typesupport_test_deps/msg/Tagged"});
  EXPECT_NE(nested.out.find("Point origin\n\tfloat64 x\n\tfloat64 y\n\tfloat64 z\n"),
    std::string::npos) << nested.out;
  const auto list = run({ROS2_EXE, "interface", "list", "-s"});
  EXPECT_EQ(list.out.rfind("Services:\n", 0), 0u) << list.out;
  EXPECT_NE(list.out.find("\n    veltra_interfaces/srv/Invkin\n"), std::string::npos);
  EXPECT_EQ(list.out.find("Invkin_Request"), std::string::npos);
  const auto help = run({ROS2_EXE, "topic", "pub", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: ros2 topic pub", 0), 0u) << help.out;
}

}  // namespace
