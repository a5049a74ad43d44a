// Launch files read into processes: the substitution language, $(eval), and the actions of
// a file, over fixture files and a fake package, without starting anything.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ros2cli/launch_file.hpp"

namespace
{

std::string read_file(const std::string & path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string temporary_directory()
{
  char name[] = "/tmp/ros2cli_test_XXXXXX";
  if (mkdtemp(name) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return name;
}

namespace fs = std::filesystem;
using ros2cli::launch::Context;
using ros2cli::launch::LaunchError;
using ros2cli::launch::LaunchPlan;

void write_file(const std::string & path, const std::string & text, bool executable = false)
{
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  if (executable) {
    chmod(path.c_str(), 0755);
  }
}

std::string joined(const std::vector<std::string> & words)
{
  std::string out;
  for (const auto & word : words) {
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

// A prefix holding one package, fakepkg, with the executable talker and a share folder.
class LaunchFileTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    dir_ = temporary_directory();
    prefix_ = dir_ + "/prefix";
    write_file(prefix_ + "/share/ament_index/resource_index/packages/fakepkg", "");
    write_file(prefix_ + "/lib/fakepkg/talker", "#!/bin/sh\n", true);
    write_file(prefix_ + "/lib/fakepkg/not_executable", "");
    write_file(prefix_ + "/share/fakepkg/config/params.yaml", "/**:\n  ros__parameters: {}\n");
    const char * previous = std::getenv("AMENT_PREFIX_PATH");
    setenv("AMENT_PREFIX_PATH",
      (prefix_ + (previous != nullptr ? std::string(":") + previous : "")).c_str(), 1);
    setenv("LAUNCH_TEST_VALUE", "from-env", 1);
  }

  static void TearDownTestSuite()
  {
    fs::remove_all(dir_);
  }

  void TearDown() override
  {
    for (const auto & file : plan_.temporary_files) {
      std::remove(file.c_str());
    }
  }

  std::string launch_file(const std::string & name, const std::string & body)
  {
    const std::string path = dir_ + "/" + name;
    write_file(path, "<launch>\n" + body + "\n</launch>\n");
    return path;
  }

  const LaunchPlan & load(const std::string & body,
    const std::vector<std::pair<std::string, std::string>> & arguments = {})
  {
    plan_ = ros2cli::launch::load_launch_file(launch_file("test.launch.xml", body), arguments);
    return plan_;
  }

  std::string load_error(const std::string & body,
    const std::vector<std::pair<std::string, std::string>> & arguments = {})
  {
    try {
      load(body, arguments);
    } catch (const LaunchError & error) {
      return error.what();
    }
    return "(no error)";
  }

  static std::string dir_;
  static std::string prefix_;
  LaunchPlan plan_;
};

std::string LaunchFileTest::dir_;
std::string LaunchFileTest::prefix_;

TEST(LaunchSubstitutions, ParsesTextAndNestedSubstitutions)
{
  const std::vector<std::pair<std::string, std::string>> cases{
    {"plain text", "'plain text'"},
    {"", "''"},
    {"$(var a)", "LaunchConfig('a')"},
    {"x$(var a)y", "'x' + LaunchConfig('a') + 'y'"},
    {"$(find-pkg-share p)/c.yaml", "Pkg(pkg='p') + '/c.yaml'"},
    {"$(command 'cat $(var f)')", "Command('cat ' + LaunchConfig('f'))"},
    {"$(var \"a b\")", "LaunchConfig('a b')"},
    {"$(  var   a  )", "LaunchConfig('a')"},
    {"a ) b", "'a ) b'"},  // a parenthesis outside a substitution is text
    {"$(eval \"'$(var s)' == 'true'\")", "PythonExpr(''' + LaunchConfig('s') + '' == 'true'')"},
  };
  for (const auto & [text, structure] : cases) {
    EXPECT_EQ(ros2cli::launch::describe(ros2cli::launch::parse_substitutions(text)), structure)
      << text;
  }
  for (const char * bad : {"$(var a", "$(", "$()", "$(var 'a)", "$(var $(var b)"}) {
    EXPECT_THROW(ros2cli::launch::parse_substitutions(bad), LaunchError) << bad;
  }
}

TEST(LaunchSubstitutions, PerformsEachKind)
{
  setenv("LAUNCH_TEST_VALUE", "from-env", 1);
  unsetenv("LAUNCH_TEST_UNSET");
  Context context = ros2cli::launch::initial_context();
  context.configurations = {{"a", "1"}, {"sim", "true"}, {"empty", ""}};
  context.file = "/some/dir/x.launch.xml";
  const std::vector<std::pair<std::string, std::string>> cases{
    {"$(var a)", "1"},
    {"[$(var empty)]", "[]"},
    {"$(var missing fallback)", "fallback"},
    {"$(var 'a')", "1"},
    {"$(env LAUNCH_TEST_VALUE)", "from-env"},
    {"$(env LAUNCH_TEST_UNSET 'its default')", "its default"},
    {"[$(optenv LAUNCH_TEST_UNSET)]", "[]"},
    {"$(eval '$(var a) + 1')", "2"},
    {"$(eval \"'$(var sim)' == 'true' and not False\")", "True"},
    {"$(command 'echo hi')", "hi\n"},  // the output as it is, newline included
    {"$(command 'sh -c \"echo warned >&2\"' ignore)", ""},
    {"$(command 'sh -c \"echo out; echo err >&2\"' capture)", "out\nerr\n"},
    {"$(dirname)", "/some/dir"},
    {"$(filename)", "/some/dir/x.launch.xml"},
    {"$(find-exec sh)", "/bin/sh"},
  };
  for (const auto & [text, expected] : cases) {
    std::string actual;
    try {
      actual = ros2cli::launch::perform(ros2cli::launch::parse_substitutions(text), context);
    } catch (const LaunchError & error) {
      actual = std::string("error: ") + error.what();
    }
    if (text == "$(find-exec sh)") {
      EXPECT_EQ(fs::path(actual).filename(), "sh") << actual;
    } else {
      EXPECT_EQ(actual, expected) << text;
    }
  }
  const std::vector<std::pair<std::string, std::string>> errors{
    {"$(var missing)", "launch configuration 'missing' does not exist"},
    {"$(env LAUNCH_TEST_UNSET)", "environment variable 'LAUNCH_TEST_UNSET' does not exist"},
    {"$(command 'false')", "executed command failed. Command: false"},
    {"$(command 'sh -c \"echo bad >&2\"')", "executed command showed stderr output"},
    {"$(command 'no_such_program_here')", "file not found"},
    {"$(command 'echo' sometimes)", "expected 'on_stderr' to be one of"},
    {"$(find-pkg-share no_such_package_here)", "package 'no_such_package_here' not found"},
    {"$(find-pkg-prefix rviz2)", "ROS 2 Humble has it, this Debian install does not"},
    {"$(var)", "var substitution expects 1 or 2 arguments"},
    {"$(nonsense x)", "Unknown substitution: nonsense"},
  };
  for (const auto & [text, message] : errors) {
    try {
      ros2cli::launch::perform(ros2cli::launch::parse_substitutions(text), context);
      ADD_FAILURE() << text << " gave no error";
    } catch (const LaunchError & error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos)
        << text << ": " << error.what();
    }
  }
  const auto anon = [&](const std::string & name) {
      return ros2cli::launch::perform(ros2cli::launch::parse_substitutions("$(anon " + name + ")"),
             context);
    };
  const std::string first = anon("bus");
  EXPECT_EQ(first.rfind("bus_", 0), 0U) << first;
  EXPECT_EQ(first.find_first_of(".-:"), std::string::npos) << first;
  EXPECT_EQ(anon("bus"), first);  // one name per launch
  EXPECT_NE(anon("other"), first);
}

TEST(LaunchExpressions, EvaluatesAsPythonPrintsIt)
{
  const std::vector<std::pair<std::string, std::string>> cases{
    {"1 == 1", "True"}, {"'a' != 'b'", "True"}, {"'true' == 'True'", "False"},
    {"1 < 2 < 3", "True"}, {"3 > 2 > 2", "False"}, {"2 <= 2.0", "True"},
    {"not True", "False"}, {"not ''", "True"}, {"True and 'x'", "x"}, {"0 or ''", ""},
    {"'' or 'y'", "y"}, {"False and 1 / 0 == 0 or 'short'", "short"},
    {"1 + 2 * 3", "7"}, {"(1 + 2) * 3", "9"}, {"7 // 2", "3"}, {"-7 // 2", "-4"},
    {"7 % -3", "-2"}, {"7 / 2", "3.5"}, {"4 / 2", "2.0"}, {"2.0 * 3", "6.0"},
    {"1e16", "1e+16"}, {"0.1 + 0.2", "0.30000000000000004"}, {"1.5e-5", "1.5e-05"},
    {"'ab' + 'c'", "abc"}, {"'a' 'b'", "ab"}, {"'a' in 'cat'", "True"},
    {"'z' not in 'cat'", "True"}, {"None", "None"}, {"True == 1", "True"},
    {"'1' == 1", "False"}, {"-(-3)", "3"}, {"\"it's\"", "it's"},
  };
  for (const auto & [expression, expected] : cases) {
    std::string actual;
    try {
      actual = ros2cli::launch::evaluate_expression(expression);
    } catch (const LaunchError & error) {
      actual = std::string("error: ") + error.what();
    }
    EXPECT_EQ(actual, expected) << expression;
  }
  // Nothing beyond literals and operators: no names, calls, attributes or subscripts.
  for (const char * refused : {"__import__('os').system('touch /tmp/x')", "open('f')",
      "x", "true", "'a'.upper()", "[1][0]", "1 +", "(1", "1 / 0", "5 // 0", "'a' < 1",
      "'abc", "9223372036854775807 + 1", "lambda: 1", "1 if True else 2", ""})
  {
    EXPECT_THROW(ros2cli::launch::evaluate_expression(refused), LaunchError) << refused;
  }
}

TEST(LaunchConditionsAndWords, ParseAsHumbleDoes)
{
  for (const char * yes : {"true", "True", "TRUE", "1"}) {
    EXPECT_TRUE(ros2cli::launch::evaluate_condition(yes)) << yes;
  }
  for (const char * no : {"false", "False", "0"}) {
    EXPECT_FALSE(ros2cli::launch::evaluate_condition(no)) << no;
  }
  for (const char * bad : {"yes", "", "2", "maybe", " true"}) {
    EXPECT_THROW(ros2cli::launch::evaluate_condition(bad), LaunchError) << bad;
  }

  const std::vector<std::pair<std::string, std::vector<std::string>>> words{
    {"a b  c", {"a", "b", "c"}},
    {"gdb -ex run --args", {"gdb", "-ex", "run", "--args"}},
    {"'a b' \"c d\" e\\ f", {"a b", "c d", "e f"}},
    {"x'y'z \"q\\\"uote\"", {"xyz", "q\"uote"}},
    {"''", {""}},
    {"", {}},
  };
  for (const auto & [text, expected] : words) {
    EXPECT_EQ(ros2cli::launch::split_shell_words(text), expected) << text;
  }
  for (const char * bad : {"'open", "\"open", "trailing\\"}) {
    EXPECT_THROW(ros2cli::launch::split_shell_words(bad), LaunchError) << bad;
  }
}

TEST(LaunchParameters, ValuesAreTypedAsLaunchRosTypesThem)
{
  const std::vector<std::pair<std::string, std::string>> cases{
    {"1000000", "1000000"}, {"-3", "-3"}, {"0x10", "16"}, {"1.5", "1.5"}, {"1e3", "1000.0"},
    {"true", "true"}, {"False", "false"}, {"[1, 2]", "[1, 2]"}, {"[a, 'b']", "[\"a\", \"b\"]"},
    {"/dev/ttyUSB0", "\"/dev/ttyUSB0\""}, {"'57600'", "\"57600\""}, {"", "\"\""},
    {"a: b", "\"a: b\""}, {"say \"hi\"", "\"say \\\"hi\\\"\""},
    // A multi-line text is folded, as YAML reads a plain scalar; a mapping stays text.
    {"<?xml version=\"1.0\"?>\n<robot name=\"r\"/>\n",
      "\"<?xml version=\\\"1.0\\\"?> <robot name=\\\"r\\\"/>\""},
  };
  for (const auto & [value, yaml] : cases) {
    EXPECT_EQ(ros2cli::launch::yaml_parameter_value(value), yaml) << value;
  }
}

TEST(LaunchArguments, CommandLineFormIsNameColonEqualsValue)
{
  const auto parsed = ros2cli::launch::parse_launch_arguments(
    {"a:=1", "b:=x:=y", "a:=2", "path:=/tmp/a b"});
  const std::vector<std::pair<std::string, std::string>> expected{
    {"a", "2"}, {"b", "x:=y"}, {"path", "/tmp/a b"}};
  EXPECT_EQ(parsed, expected);
  for (const char * bad : {"a", ":=1", "a:=", "a=1"}) {
    try {
      ros2cli::launch::parse_launch_arguments({bad});
      ADD_FAILURE() << bad;
    } catch (const LaunchError & error) {
      EXPECT_EQ(std::string(error.what()), std::string("malformed launch argument '") + bad +
        "', expected format '<name>:=<value>'");
    }
  }
}

TEST_F(LaunchFileTest, NodeBecomesItsCommandLine)
{
  const auto & plan = load(R"x(
  <arg name="rate" default="50"/>
  <push-ros-namespace namespace="arm"/>
  <node pkg="fakepkg" exec="talker" name="speaker" namespace="left" output="screen"
      args="--rate $(var rate) --label $(env LAUNCH_TEST_VALUE) 'two words'$(var rate) x$(var rate)y" respawn="true" respawn_delay="0.5">
    <param name="port" value="/dev/ttyACM0"/>
    <param name="baud_rate" value="$(var rate)000"/>
    <param from="$(find-pkg-share fakepkg)/config/params.yaml"/>
    <param name="after" value="true"/>
    <remap from="chatter" to="/talk"/>
    <env name="ONLY_HERE" value="yes"/>
  </node>)x", {{"rate", "57"}});
  ASSERT_EQ(plan.processes.size(), 1U);
  const auto & node = plan.processes[0];
  EXPECT_EQ(node.label, "talker");
  EXPECT_EQ(node.output, "screen");
  EXPECT_TRUE(node.respawn);
  EXPECT_DOUBLE_EQ(node.respawn_delay, 0.5);
  EXPECT_EQ(node.environment.at("ONLY_HERE"), "yes");
  ASSERT_EQ(plan.temporary_files.size(), 2U);  // the params before the file, and after it
  const std::string expected = prefix_ + "/lib/fakepkg/talker --rate 57 --label from-env two words57 x57y "
    "--ros-args -r __node:=speaker -r __ns:=/arm/left --params-file " +
    plan.temporary_files[0] + " --params-file " + prefix_ +
    "/share/fakepkg/config/params.yaml --params-file " + plan.temporary_files[1] +
    " -r chatter:=/talk";
  EXPECT_EQ(joined(node.command), expected);
  EXPECT_EQ(node.command.at(5), "two words57");  // quoted text and a substitution: one word
  EXPECT_EQ(read_file(plan.temporary_files[0]),
    "/**:\n  ros__parameters:\n    \"port\": \"/dev/ttyACM0\"\n    \"baud_rate\": 57000\n");
  EXPECT_EQ(read_file(plan.temporary_files[1]),
    "/**:\n  ros__parameters:\n    \"after\": true\n");
}

TEST_F(LaunchFileTest, ConditionsGroupsScopesAndIncludes)
{
  launch_file("inner.launch.xml", R"x(
  <arg name="who" default="nobody" description="Who is included"/>
  <let name="leaked" value="from inner"/>
  <executable cmd="echo $(var who) $(var outer)" name="inner"/>)x");
  const auto & plan = load(R"x(
  <arg name="sim" default="false"/>
  <let name="outer" value="seen"/>
  <set_env name="SHARED" value="all"/>
  <executable cmd="echo hardware" unless="$(var sim)"/>
  <executable cmd="echo simulated" if="$(var sim)" launch-prefix="nice -n 5"/>
  <group>
    <push-ros-namespace namespace="/inside"/>
    <let name="outer" value="changed in group"/>
    <set_env name="GROUP_ONLY" value="1"/>
    <remap from="a" to="b"/>
    <node pkg="fakepkg" exec="talker"/>
  </group>
  <group if="$(eval '$(var sim) == False')">
    <executable cmd="echo never"/>
  </group>
  <node pkg="fakepkg" exec="talker"/>
  <include file="$(dirname)/inner.launch.xml">
    <arg name="who" value="$(var outer)!"/>
  </include>
  <executable cmd="echo $(var leaked)" name="after"/>)x", {{"sim", "True"}});
  std::vector<std::string> commands;
  for (const auto & process : plan.processes) {
    commands.push_back(process.label + ": " + joined(process.command));
  }
  const std::string talker = prefix_ + "/lib/fakepkg/talker";
  const std::vector<std::string> expected{
    "echo: nice -n 5 echo simulated",
    "talker: " + talker + " --ros-args -r __ns:=/inside -r a:=b",
    "talker: " + talker,
    "inner: echo seen! seen",
    "after: echo from inner",  // an include is not a scope, as in Humble
  };
  EXPECT_EQ(commands, expected);
  ASSERT_EQ(plan.processes.size(), expected.size());
  EXPECT_EQ(plan.processes[1].environment.at("GROUP_ONLY"), "1");
  EXPECT_EQ(plan.processes[2].environment.count("GROUP_ONLY"), 0U);
  EXPECT_EQ(plan.processes[2].environment.at("SHARED"), "all");
  for (const auto & process : plan.processes) {
    EXPECT_EQ(process.output, "log") << process.label;
    EXPECT_DOUBLE_EQ(process.sigterm_timeout, 5.0);
  }
}

TEST_F(LaunchFileTest, TimeoutsComeFromAttributesOrLaunchArguments)
{
  const auto & plan = load(R"x(
  <executable cmd="echo a"/>
  <executable cmd="echo b" sigterm_timeout="0.5" sigkill_timeout="2"/>)x",
    {{"sigterm_timeout", "1"}, {"sigkill_timeout", "3"}});
  ASSERT_EQ(plan.processes.size(), 2U);
  EXPECT_DOUBLE_EQ(plan.processes[0].sigterm_timeout, 1.0);
  EXPECT_DOUBLE_EQ(plan.processes[0].sigkill_timeout, 3.0);
  EXPECT_DOUBLE_EQ(plan.processes[1].sigterm_timeout, 0.5);
  EXPECT_DOUBLE_EQ(plan.processes[1].sigkill_timeout, 2.0);
}

TEST_F(LaunchFileTest, MistakesAreOneLineAndLeaveNoFilesBehind)
{
  const std::vector<std::pair<std::string, std::string>> cases{
    {R"x(<arg name="needed"/>)x", "Required launch argument \"needed\" was not provided."},
    {R"x(<nodes pkg="fakepkg" exec="talker"/>)x", "Unrecognized entity of the type: nodes"},
    {R"x(<node pkg="fakepkg"/>)x", "<node> on line 2 needs the attribute 'exec'"},
    {R"x(<node pkg="fakepkg" exec="talker" exe="x"/>)x", "unknown attribute 'exe'"},
    {R"x(<node pkg="no_such_pkg" exec="talker"/>)x", "package 'no_such_pkg' not found, searching: ["},
    {R"x(<node pkg="robot_state_publisher" exec="robot_state_publisher"/>)x",
      "package 'robot_state_publisher' not found: ROS 2 Humble has it"},
    {R"x(<node pkg="fakepkg" exec="missing"/>)x", "executable 'missing' not found on the libexec"},
    {R"x(<node pkg="fakepkg" exec="not_executable"/>)x", "executable 'not_executable' not found"},
    {R"x(<node pkg="fakepkg" exec="../fakepkg/talker"/>)x", "executable '../fakepkg/talker' not"},
    {R"x(<node pkg="fakepkg" exec="talker" output="loud"/>)x", "output must be 'screen', 'log'"},
    {R"x(<node pkg="fakepkg" exec="talker"><param name="a" value="1"/><param from="/no/file.yaml"/></node>)x",
      "parameter file '/no/file.yaml' does not exist"},
    {R"x(<executable cmd="no_such_program_here"/>)x", "executable 'no_such_program_here' not found"},
    {R"x(<executable cmd="echo" if="yes"/>)x", "invalid condition expression 'yes'"},
    {R"x(<executable cmd="echo" sigterm_timeout="soon"/>)x", "sigterm_timeout must be seconds"},
    {R"x(<include file="no_such.launch.xml"/>)x", "no_such.launch.xml' does not exist"},
    {R"x(<include file="$(filename)"/>)x", "includes nest deeper than 32 files"},
    {R"x(<let name="x" value="1"/><group forwarding="false"><executable cmd="echo $(var x)"/></group>)x",
      "launch configuration 'x' does not exist"},
    {R"x(<node pkg="fakepkg" exec="talker">)x", "cannot parse"},
    {R"x(<executable cmd="echo '$(var x 1)'"/>)x", "No closing quotation"},
  };
  for (const auto & [body, message] : cases) {
    const std::string error = load_error(body);
    EXPECT_NE(error.find(message), std::string::npos) << body << "\n  gave: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // Parameter files written before the error are gone.
  const std::string tmp = dir_ + "/tmp";
  fs::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string error = load_error(R"x(
  <node pkg="fakepkg" exec="talker"><param name="a" value="1"/></node>
  <node pkg="fakepkg" exec="missing"/>)x");
  unsetenv("TMPDIR");
  EXPECT_NE(error.find("executable 'missing'"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_NE(load_error("<arg name=\"x\"/>").find("not provided"), std::string::npos);
  EXPECT_NO_THROW(load("<arg name=\"x\"/>", {{"x", ""}}));
}

TEST_F(LaunchFileTest, ShowArgsListsDeclarationsOfTheFileAndItsIncludes)
{
  launch_file("shown.launch.xml", R"x(
  <arg name="depth" default="3" description="Depth of the inner file"/>
  <arg name="port" default="/dev/other"/>)x");
  const std::string path = launch_file("top.launch.xml", R"x(
  <arg name="port" default="/dev/ttyUSB0" description="Serial device"/>
  <arg name="config" default="$(find-pkg-share fakepkg)/config/params.yaml"/>
  <arg name="required_one" description="No default"/>
  <group if="$(var rviz)">
    <arg name="rviz_config" default="a.rviz"/>
  </group>
  <include file="$(dirname)/shown.launch.xml"/>
  <include file="$(var unknown_yet)/hidden.launch.xml"/>)x");
  const auto arguments = ros2cli::launch::launch_arguments(path);
  std::vector<std::string> lines;
  for (const auto & a : arguments) {
    lines.push_back(a.name + (a.conditional ? "*" : "") + " | " + a.description + " | " +
      a.default_value.value_or("(none)"));
  }
  const std::vector<std::string> expected{
    "port | Serial device | '/dev/ttyUSB0'",
    "config | no description given | Pkg(pkg='fakepkg') + '/config/params.yaml'",
    "required_one | No default | (none)",
    "rviz_config* | no description given | 'a.rviz'",
    "depth | Depth of the inner file | '3'",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
