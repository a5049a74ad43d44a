// `ros2 launch` as a user runs it: processes under [label-N], their end reported one line
// each, Ctrl-C escalating to SIGTERM and SIGKILL, respawn, the launch's exit status; and the
// product's launch file on the simulated servo bus, moved by goal_sender, ended by Ctrl-C.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "veltra_test_support/child_process.hpp"
#include "veltra_test_support/test_domain.hpp"

namespace
{

// A file that can't be opened gives an empty string rather than an error, so a missing log shows
// up as a failed comparison in the test that reads it.
std::string read_file(const std::string & path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string temporary_directory()
{
  // mkdtemp writes the chosen suffix over the six X's in place, so the name has to be a writable
  // array and not a pointer to a literal.
  char name[] = "/tmp/ros2cli_test_XXXXXX";
  if (mkdtemp(name) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return name;
}

namespace fs = std::filesystem;
using Child = veltra_test::ChildProcess;
using namespace std::chrono_literals;

// Tests done every 20 ms until it holds or the bound has passed. done is called before the clock
// is looked at, so a condition that already holds succeeds without sleeping. A call in progress is
// not cut short: a predicate that runs a child process can carry the wait past the bound.
template<typename Predicate>
bool poll_until(Predicate done, std::chrono::seconds bound = 60s)
{
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool contains(const std::string & text, const std::string & part)
{
  return text.find(part) != std::string::npos;
}

// The pid a "process started with pid [N]" line gives for label.
pid_t started_pid(const std::string & out, const std::string & label)
{
  // The label goes into the pattern unescaped, so it must hold no regex metacharacters; names with
  // a hyphen and a number are fine. The first match counts, which for a respawned process is its
  // first start. Without a match the result is -1, and text built from that can't match a real pid
  // in the output.
  const std::regex started("\\[INFO\\] \\[" + label + "\\]: process started with pid \\[(\\d+)\\]");
  std::smatch m;
  return std::regex_search(out, m, started) ? static_cast<pid_t>(std::stoi(m[1])) : -1;
}

// The tests share one environment and one temporary directory, set up once for the suite. Scripts
// and launch files are written there by name, so two tests that use the same name would overwrite
// each other's file.
class LaunchVerb : public ::testing::Test
{
protected:
  // This has to run before the first launch, because child processes inherit these variables when
  // they start. Colour is off because the tests compare plain text, which escape codes would break
  // up. The log directory lies inside dir_, so TearDownTestSuite removes the logs together with
  // the scripts.
  static void SetUpTestSuite()
  {
    setenv("ROS_LOCALHOST_ONLY", "1", 1);
    setenv("ROS_DOMAIN_ID", std::to_string(veltra_test::claim_test_domain()).c_str(), 1);
    setenv("RCUTILS_COLORIZED_OUTPUT", "0", 1);
    dir_ = temporary_directory();
    setenv("ROS_LOG_DIR", (dir_ + "/log").c_str(), 1);
  }

  static void TearDownTestSuite()
  {
    fs::remove_all(dir_);
  }

  static std::string script(const std::string & name, const std::string & body)
  {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary that closes at the end of this statement. That matters: the text
    // must be on disk before the script runs, and Linux refuses to execute a file that is still
    // open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  static std::string launch_file(const std::string & name, const std::string & body)
  {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "<launch>\n" << body << "\n</launch>\n";
    return path;
  }

  // Static because SetUpTestSuite and TearDownTestSuite are static and run outside any single test
  // object.
  static std::string dir_;
};

std::string LaunchVerb::dir_;

// Three processes cover the three ways to end. The first ignores SIGINT and dies of SIGTERM, the
// second ignores both and needs SIGKILL, and the plain sleep dies of SIGINT. The first also sets
// its own sigterm_timeout of 0.3, which must win over the 0.4 given on the command line; the
// second gets the 0.4.
TEST_F(LaunchVerb, InterruptEscalatesToSigtermAndSigkillAfterTheTimeouts)
{
  // The trap comes before the echo, so once "ready" is seen SIGINT is already ignored. An ignored
  // signal stays ignored in the sleep commands the shell starts, so the loop survives too. The
  // printf leaves a line without a newline, which the launch must still show when the process
  // ends.
  const std::string stubborn = script("stubborn.sh",
      "trap '' INT\necho ready\nprintf 'no newline'\nwhile :; do sleep 0.05; done");
  const std::string deaf = script("deaf.sh",
      "trap '' INT TERM\necho deaf ready\nwhile :; do sleep 0.05; done");
  const std::string path = launch_file("escalate.launch.xml",
      "<executable cmd='" + stubborn + "' name='stubborn' output='screen' sigterm_timeout='0.3'/>\n"
      "<executable cmd='" + deaf + "' name='deaf' output='screen'/>\n"
      "<executable cmd='sleep 30' output='screen'/>");
  Child launch({ROS2_EXE, "launch", path, "sigterm_timeout:=0.4", "sigkill_timeout:=0.3"});
  // Interrupting earlier could hit a script before its trap is set and end it without any
  // escalation. The sleep prints nothing, so its start line stands in for a ready message.
  ASSERT_TRUE(poll_until([&]() {
      return contains(launch.out(), "[stubborn-1] ready") &&
      contains(launch.out(), "[deaf-2] deaf ready") && started_pid(launch.out(), "sleep-3") > 0;
    })) << launch.out() << launch.err();
  launch.signal(SIGINT);
  ASSERT_EQ(launch.wait(30s), 0) << launch.out() << launch.err();
  // As Humble's, the launch shows everything on standard output.
  const std::string out = launch.out();
  EXPECT_EQ(launch.err(), "");
  EXPECT_TRUE(contains(out, "[WARNING] [launch]: user interrupted with ctrl-c (SIGINT)")) << out;
  for (const char * label : {"stubborn-1", "deaf-2", "sleep-3"}) {
    EXPECT_TRUE(contains(out, std::string("[INFO] [") + label + "]: sending signal 'SIGINT' to "
      "process[" + label + "]")) << out;
  }
  EXPECT_TRUE(contains(out, "[ERROR] [stubborn-1]: process[stubborn-1] failed to terminate "
    "'0.3' seconds after receiving 'SIGINT', escalating to 'SIGTERM'")) << out;
  EXPECT_TRUE(contains(out, "[ERROR] [deaf-2]: process[deaf-2] failed to terminate '0.4' "
    "seconds after receiving 'SIGINT', escalating to 'SIGTERM'")) << out;
  EXPECT_TRUE(contains(out, "[ERROR] [deaf-2]: process[deaf-2] failed to terminate '0.3' "
    "seconds after receiving 'SIGTERM', escalating to 'SIGKILL'")) << out;
  // The first script dies of SIGTERM, so the second step of the escalation must not be reported
  // for it.
  EXPECT_FALSE(contains(out, "[stubborn-1]: process[stubborn-1] failed to terminate '0.3' "
    "seconds after receiving 'SIGTERM'")) << out;
  EXPECT_TRUE(contains(out, "[stubborn-1] no newline\n")) << out;  // the last, unfinished line
  // A negative exit code is the number of the signal that ended the process: -15 for SIGTERM, -9
  // for SIGKILL, -2 for SIGINT.
  const std::vector<std::pair<std::string, std::string>> deaths{
    {"stubborn-1", "-15, cmd '" + stubborn + "'"},
    {"deaf-2", "-9, cmd '" + deaf + "'"},
    {"sleep-3", "-2, cmd 'sleep 30'"},
  };
  for (const auto & [label, end] : deaths) {
    const pid_t pid = started_pid(out, label);
    EXPECT_TRUE(contains(out, "[ERROR] [" + label + "]: process has died [pid " +
      std::to_string(pid) + ", exit code " + end + "].")) << out;
    // Signal 0 delivers nothing and just checks whether the pid exists, so a failing kill means
    // that the process is gone.
    EXPECT_NE(kill(pid, 0), 0) << label << " still runs";
  }
}

// Ctrl-C typed at a terminal reaches the whole foreground group, the launched programs
// included: the launch must not send them a second SIGINT.
TEST_F(LaunchVerb, CtrlCAtATerminalInterruptsEachProgramOnce)
{
  // The script counts interrupts and leaves its loop after the first. The half second of sleep
  // that follows gives a second SIGINT time to arrive; it would make the last line read
  // "interrupts 2".
  const std::string counter = script("count.sh",
      "n=0\ntrap 'n=$((n+1))' INT\necho ready\nwhile [ $n -eq 0 ]; do sleep 0.05; done\n"
      "sleep 0.5\necho \"interrupts $n\"");
  const std::string path = launch_file("tty.launch.xml",
      "<executable cmd='" + counter + "' name='count' output='screen'/>");
  int master = -1;
  // forkpty puts the child in a new session with the pseudo-terminal as its controlling terminal.
  // The launch is then in the terminal's foreground group, which is where a typed Ctrl-C sends
  // SIGINT.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The signal mask and ignored signals survive exec. If the test runner had SIGINT blocked or
    // ignored, the launch would inherit that and the typed Ctrl-C would have no effect, so both
    // are reset here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    execl(ROS2_EXE, ROS2_EXE, "launch", path.c_str(), static_cast<char *>(nullptr));
    // Reached when execl fails. _exit leaves without running the exit handlers or flushing the
    // stdio buffers copied from the test process.
    _exit(127);
  }
  std::string screen;
  // Drains the terminal into screen and looks for the text in everything read so far, so output
  // that came in during an earlier call still counts. poll with a zero timeout keeps read from
  // blocking.
  auto read_until = [&](const std::string & text) {
      return poll_until([&]() {
               struct pollfd fd{master, POLLIN, 0};
               char buffer[4096];
               while (poll(&fd, 1, 0) > 0) {
                 const ssize_t n = read(master, buffer, sizeof(buffer));
                 // Once the other side has closed, poll keeps reporting the descriptor as ready
                 // while read returns an error or zero. Without this break the inner loop would
                 // spin for good and the 30 s bound would never be checked.
                 if (n <= 0) {
                   break;
                 }
                 screen.append(buffer, static_cast<size_t>(n));
               }
               return contains(screen, text);
             }, 30s);
    };
  EXPECT_TRUE(read_until("[count-1] ready")) << screen;
  const char interrupt = 0x03;  // what Ctrl-C types; the terminal turns it into SIGINT
  ASSERT_EQ(write(master, &interrupt, 1), 1);
  // Nothing is read from the terminal after this call, so the checks on screen further down see
  // what had arrived by now.
  EXPECT_TRUE(read_until("process has finished cleanly")) << screen;
  int status = -1;
  // WNOHANG lets a launch that hangs fail the test after 30 s instead of blocking it. If the child
  // is never reaped, status keeps its -1, which does not count as a normal exit below.
  EXPECT_TRUE(poll_until([&]() {return waitpid(pid, &status, WNOHANG) == pid;}, 30s));
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(contains(screen, "[WARNING] [launch]: user interrupted with ctrl-c (SIGINT)"))
    << screen;
  EXPECT_TRUE(contains(screen, "[count-1] interrupts 1")) << screen;
  // This line is printed when the launch itself passes the signal on, as in the escalation test.
  // Here the terminal has already delivered it to the script.
  EXPECT_FALSE(contains(screen, "sending signal 'SIGINT'")) << screen;
}

// No signal is sent: the launch has to end by itself once its four processes are done. They cover
// output to the screen, the default output, a variable from set_env, and own_log, which writes
// separate files.
TEST_F(LaunchVerb, EndsWhenEveryProcessHasEndedAndShowsStderrOfLogOutput)
{
  const std::string fails = script("fails.sh", "echo 'about to fail' >&2\nexit 3");
  // One line goes to each stream, so a single script shows how each output setting treats stdout
  // and stderr. With the default setting the stderr line reaches the screen and the stdout line
  // goes to the log.
  const std::string quiet = script("quiet.sh", "echo 'to the log only'\necho 'to the screen' >&2");
  const std::string path = launch_file("ends.launch.xml",
      "<set_env name='LAUNCH_GREETING' value='hello from the file'/>\n"
      "<executable cmd='" + fails + "' name='fails' output='screen'/>\n"
      "<executable cmd='" + quiet + "' name='quiet'/>\n"
      "<executable cmd='sh -c \"echo $LAUNCH_GREETING\"' name='greeter' output='screen'/>\n"
      "<executable cmd='" + quiet + "' name='own' output='own_log'/>");
  Child launch({ROS2_EXE, "launch", path});
  ASSERT_EQ(launch.wait(30s), 0) << launch.out() << launch.err();  // as Humble: 0 even so
  const std::string out = launch.out();
  EXPECT_EQ(launch.err(), "");
  EXPECT_TRUE(contains(out, "[fails-1] about to fail")) << out;
  EXPECT_TRUE(contains(out, "[ERROR] [fails-1]: process has died [pid " +
    std::to_string(started_pid(out, "fails-1")) + ", exit code 3, cmd '" + fails + "'].")) << out;
  EXPECT_TRUE(contains(out, "[quiet-2] to the screen")) << out;
  EXPECT_FALSE(contains(out, "to the log only")) << out;
  // A second, separate run of the same file: with -a the stdout line that the first run kept off
  // the screen must appear there.
  const auto everything = veltra_test::run_child({ROS2_EXE, "launch", "-a", path});
  EXPECT_EQ(everything.status, 0) << everything.err;
  EXPECT_TRUE(contains(everything.out, "[quiet-2] to the log only")) << everything.out;
  EXPECT_TRUE(contains(out, "[greeter-3] hello from the file")) << out;
  EXPECT_TRUE(contains(out, "[INFO] [quiet-2]: process has finished cleanly [pid " +
    std::to_string(started_pid(out, "quiet-2")) + "]")) << out;
  // The launch's log holds every line, those kept off the screen too.
  const std::regex folder("All log files can be found below (\\S+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, folder)) << out;
  const std::string log = read_file(m[1].str() + "/launch.log");
  EXPECT_TRUE(contains(log, "[quiet-2] to the log only")) << log;
  EXPECT_TRUE(contains(log, "process has died")) << log;
  EXPECT_FALSE(contains(out, "[own-4] ")) << out;
  const std::vector<std::pair<std::string, std::string>> own_files{
    {"own-4-stdout.log", "[own-4] to the log only\n"},
    {"own-4-stderr.log", "[own-4] to the screen\n"},
  };
  for (const auto & [name, text] : own_files) {
    EXPECT_EQ(read_file(m[1].str() + "/" + name), text) << name;
  }
  // The combined file holds both lines: "[own-4] to the log only" is 23 characters and "[own-4] to
  // the screen" is 21, plus two newlines, which makes 46. Comparing the size leaves open which
  // stream was written first.
  EXPECT_EQ(read_file(m[1].str() + "/own-4.log").size(), 46U);
}

TEST_F(LaunchVerb, RespawnsUntilInterrupted)
{
  const std::string counter = dir_ + "/runs";
  // Each run adds a line to the file and prints the line count, so "run 3" proves two restarts.
  // The label stays once-1 over all of them.
  const std::string once = script("once.sh",
      "echo x >> '" + counter + "'\necho \"run $(wc -l < '" + counter + "')\"");
  const std::string path = launch_file("respawn.launch.xml",
      "<executable cmd='" + once + "' name='once' output='screen' respawn='true' "
      "respawn_delay='0.05'/>");
  Child launch({ROS2_EXE, "launch", path});
  ASSERT_TRUE(poll_until([&]() {return contains(launch.out(), "[once-1] run 3");}))
    << launch.out() << launch.err();
  launch.signal(SIGINT);
  ASSERT_EQ(launch.wait(30s), 0) << launch.out() << launch.err();
  // Nothing is started again once the launch is shutting down.
  const std::string out = launch.out();
  // The search for a start line begins at the interrupt message, because the starts before it are
  // expected.
  const auto interrupted = out.find("user interrupted with ctrl-c");
  ASSERT_NE(interrupted, std::string::npos) << out;
  EXPECT_EQ(out.find("process started", interrupted), std::string::npos) << out;
}

TEST_F(LaunchVerb, BadInputGetsOneLine)
{
  // mode has a default and needed has none, so a launch without needed:= must fail. flag is not
  // declared: it is used in the condition with false as its fallback, so the process is not
  // started unless flag is set.
  const std::string file = launch_file("args.launch.xml",
      "<arg name='mode' default='fast' description='How to go'/>\n"
      "<arg name='needed'/>\n"
      "<executable cmd='true' if='$(var flag false)'/>");
  // Mistakes found before launching are the command's own error, on standard error; those
  // found in the file are the launch's, on standard output after its two opening lines.
  struct Case
  {
    // arguments follow "ros2 launch" on the command line. launch_error picks the stream where the
    // message must appear, and line is searched for as a part of that output, so a case can stop
    // before text that depends on the machine, such as the search paths.
    std::vector<std::string> arguments;
    bool launch_error;
    std::string line;
  };
  const std::vector<Case> cases{
    {{"no_such_package", "x.launch.xml"}, false,
      "Package 'no_such_package' not found: \"package 'no_such_package' not found, searching: ["},
    {{"veltra_bringup", "none.launch.xml"}, false,
      "file 'none.launch.xml' was not found in the share directory of package 'veltra_bringup'"},
    {{dir_ + "/missing.launch.xml"}, false, "No launch file supplied"},
    {{file, "needed:=1", "flag"}, false,
      "malformed launch argument 'flag', expected format '<name>:=<value>'"},
    {{file}, true, "[ERROR] [launch]: Caught exception in launch (see debug for traceback): "
      "Required launch argument \"needed\" was not provided."},
    {{file, "needed:=1", "flag:=maybe"}, true,
      "[ERROR] [launch]: Caught exception in launch (see debug for traceback): invalid "
      "condition expression 'maybe'"},
    {{"veltra_bringup", "arm.launch.xml", "sim:=perhaps"}, true,
      "invalid condition expression 'perhaps'"},
    {{"veltra_bringup", "arm.launch.xml", "rviz:=true"}, true,
      "package 'robot_state_publisher' not found: ROS 2 Humble has it, this Debian install does "
      "not"},
  };
  for (const auto & c : cases) {
    std::vector<std::string> argv{ROS2_EXE, "launch"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = veltra_test::run_child(argv);
    EXPECT_EQ(result.status, 1) << c.line;
    const std::string & where = c.launch_error ? result.out : result.err;
    EXPECT_TRUE(contains(where, c.line)) << result.out << result.err;
    // Counting newlines catches extra output, such as a traceback, that the substring check would
    // let through. The other stream must be empty.
    EXPECT_EQ(std::count(where.begin(), where.end(), '\n'), c.launch_error ? 3 : 1) << where;
    EXPECT_EQ((c.launch_error ? result.err : result.out), "");
  }
  const auto help = veltra_test::run_child({ROS2_EXE, "launch", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.out, "usage: ros2 launch")) << help.out;
  // Listing the arguments must succeed although needed has no value. flag is missing from the
  // expected text because the file uses it without declaring it.
  const auto shown = veltra_test::run_child({ROS2_EXE, "launch", file, "--show-args"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "Arguments (pass arguments as '<name>:=<value>'):\n\n"
    "    'mode':\n        How to go\n        (default: 'fast')\n\n"
    "    'needed':\n        no description given\n");
}

// Goal-position writes (address 30) and torque switches (address 24) in the bus log, in order.
std::vector<std::string> bus_writes(const std::string & log)
{
  // The groups are the servo id, the address and the first data byte. A write to id 1 at address
  // 24 with data starting at 1 becomes "torque 1=1". For a goal position, which takes more than
  // one byte, just that first byte is kept.
  static const std::regex write(
    R"re("id":(\d+),"instruction":"write","code":3,"address":(24|30),"data":\[(\d+))re");
  std::vector<std::string> writes;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line); ) {
    std::smatch m;
    if (std::regex_search(line, m, write)) {
      writes.push_back((m[2] == "24" ? "torque " : "goal ") + m[1].str() + "=" + m[3].str());
    }
  }
  return writes;
}

TEST_F(LaunchVerb, ArmOnTheSimulatedBusMovesAndEndsWithCtrlC)
{
  // veltra_bringup starts the web page too when asked, and the web package's tests use this
  // command line: a test dependency on it would close a circle, so it is looked up here.
  const auto bringup = veltra_test::run_child({ROS2_EXE, "pkg", "prefix", "veltra_bringup"});
  if (bringup.status != 0) {
    GTEST_SKIP() << "veltra_bringup is not installed (build the whole workspace)";
  }
  const auto shown = veltra_test::run_child(
    {ROS2_EXE, "launch", "veltra_bringup", "arm.launch.xml", "--show-args"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The names are matched with the newline and the indent before them, so a name that is merely
  // mentioned in another argument's description does not count.
  for (const char * argument : {"'port'", "'baud_rate'", "'max_velocity'", "'params_file'",
      "'sim'", "'rviz'", "'bus_log'", "'rviz_config'"})
  {
    EXPECT_TRUE(contains(shown.out, std::string("\n    ") + argument + ":\n")) << shown.out;
  }
  EXPECT_TRUE(contains(shown.out, "(default: '1000000')")) << shown.out;

  const std::string bus_log = dir_ + "/bus.jsonl";
  Child launch({ROS2_EXE, "launch", "veltra_bringup", "arm.launch.xml", "sim:=true",
      "bus_log:=" + bus_log});
  // Waits until the driver has set up its link to the bus and the solver has logged something; a
  // goal sent before both are up could be lost.
  ASSERT_TRUE(poll_until([&]() {
      return contains(launch.out(), "[arm_core-1] [INFO](ServoLink::setBaudRate) Succeeded") &&
      contains(launch.err() + launch.out(), "[reach_solver-2] [INFO]");
    })) << launch.out() << launch.err();

  // The arm publishes, and goal_sender's point moves it.
  const auto first = veltra_test::run_child({ROS2_EXE, "topic", "echo", "--once", "/joint_position"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(contains(first.out, "q1: ")) << first.out;
  const auto goal = veltra_test::run_child({ROS2_EXE, "run", "veltra_ros2", "goal_sender", "6", "9", "0"});
  ASSERT_EQ(goal.status, 0) << goal.err << goal.out;
  // The point (6, 9, 0) lies at atan2(9, 6) = 56.31 degrees around the base, so q1 must come
  // within one degree of that. The 4 skips the length of "q1: ". Each try takes a fresh message,
  // as the arm needs time to get there.
  ASSERT_TRUE(poll_until([&]() {
      const auto echo = veltra_test::run_child({ROS2_EXE, "topic", "echo", "--once", "/joint_position"});
      const auto at = echo.out.find("q1: ");
      return at != std::string::npos && std::fabs(std::strtod(echo.out.c_str() + at + 4,
      nullptr) - 56.31) < 1.0;
    })) << launch.out() << launch.err();

  // The installed parameters file names every parameter the driver has, and the launch
  // gave it those (no more: a misspelt name would be silently ignored by the driver).
  veltra_test::ChildResult dump;
  // The dump fails while the node has not been discovered yet, so it is repeated until it
  // succeeds.
  ASSERT_TRUE(poll_until([&]() {
      dump = veltra_test::run_child({ROS2_EXE, "param", "dump", "/zarez_adiv", "--spin-time", "2"});
      return dump.status == 0;
    })) << dump.err;
  const auto prefix = veltra_test::run_child({ROS2_EXE, "pkg", "prefix", "veltra_bringup"});
  const std::string file = prefix.out.substr(0, prefix.out.find('\n')) +
    "/share/veltra_bringup/config/arm_core.yaml";
  const YAML::Node installed = YAML::LoadFile(file)["zarez_adiv"]["ros__parameters"];
  const YAML::Node running = YAML::Load(dump.out)["/zarez_adiv"]["ros__parameters"];
  // ROS 2 declares use_sim_time on the node by itself, so it shows up in the dump without being in
  // the file. Adding it here lets the two sets be compared for equality.
  std::set<std::string> in_file{"use_sim_time"};
  std::set<std::string> in_node;
  for (const auto & entry : installed) {
    in_file.insert(entry.first.as<std::string>());
  }
  for (const auto & entry : running) {
    in_node.insert(entry.first.as<std::string>());
    // Values are compared as their YAML text, so 1 and 1.0 would count as different. A parameter
    // that the file lacks is passed over here and caught by the comparison of the sets.
    if (installed[entry.first.as<std::string>()]) {
      EXPECT_EQ(entry.second.as<std::string>(), installed[entry.first.as<std::string>()].as<
          std::string>()) << entry.first.as<std::string>();
    }
  }
  EXPECT_EQ(in_node, in_file) << dump.out;

  launch.signal(SIGINT);
  ASSERT_EQ(launch.wait(30s), 0) << launch.out() << launch.err();
  const std::string out = launch.out();
  for (const char * label : {"arm_core-1", "reach_solver-2", "servo_bus_sim-3"}) {
    const pid_t pid = started_pid(out, label);
    EXPECT_TRUE(contains(out, std::string("[INFO] [") + label + "]: process has finished cleanly "
      "[pid " + std::to_string(pid) + "]")) << out << launch.err();
    EXPECT_NE(kill(pid, 0), 0) << label << " still runs";
  }
  // Torque on for the four servos before the first goal, and off for the four at the end,
  // after the last goal: the simulator was still answering when the driver stopped.
  const auto writes = bus_writes(bus_log);
  // Four switches on and four off make at least eight writes. The check must also stop the test
  // early, since the next line steps back four from the end.
  ASSERT_GE(writes.size(), 8U);
  const std::vector<std::string> last(writes.end() - 4, writes.end());
  EXPECT_EQ(last, (std::vector<std::string>{"torque 1=0", "torque 2=0", "torque 3=0",
      "torque 4=0"}));
  EXPECT_NE(std::find(writes.begin(), writes.end(), "torque 1=1"), writes.end());
  // The degrees become a servo position: 1023 / 300 * 56.31 + 511.5 = 703.5, cut to 703. Its low
  // byte is 703 - 512 = 191, so the entry looked for is "goal 1=191", matching the first data byte
  // that bus_writes keeps.
  EXPECT_NE(std::find(writes.begin(), writes.end(), "goal 1=" + std::to_string(
      static_cast<int>((1023.0F / 300.0F) * 56.31F + 511.5F) & 0xFF)), writes.end());
}

}  // namespace
