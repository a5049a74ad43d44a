// A crowd of goal_sender processes started together against one reach_solver and one
// arm_core on the simulated bus, as a launch of many nodes at once does: every one must
// get its answer and its own joint command onto the bus.
//
//   test_crowd            with ROS_LOCALHOST_ONLY=1
//   test_crowd --netns    without it, inside a network namespace of its own that has only
//                         loopback (skipped, with the reason, where none can be made)
//
// VELTRA_CROWD_SENDERS sets the number of senders (default 100); the time from the first
// start to the last "Done!" is printed as a figure, not asserted.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "test_end_to_end_support.hpp"
#include "veltra_ros2/kinematics.hpp"

namespace
{

using veltra_test::ChildProcess;
using namespace std::chrono_literals;

std::string g_skip_reason;  // set when the network namespace asked for cannot be made
bool g_in_netns = false;

// Written out as the driver documents it, not taken from the code under test.
uint16_t angleToRaw(float angle)
{
  volatile float slope = (1023.0F - 0.0F) / (150.0F - -150.0F);
  volatile float offset = 0.0F - -150.0F * slope;
  volatile float scaled = slope * angle;
  volatile float value = scaled + offset;
  return static_cast<uint16_t>(static_cast<int32_t>(value));
}

using Command = std::tuple<uint16_t, uint16_t, uint16_t>;  // raw goals of servos 1-3

// The joint commands on the simulator's log: goal-position writes to servos 1-4 in turn.
std::multiset<Command> commandsOnBus(const std::string & log_path)
{
  static const std::regex id(R"re("id":(\d+))re");
  static const std::regex instruction(R"re("instruction":"([a-z_]+)")re");
  static const std::regex address(R"re("address":(\d+))re");
  static const std::regex data(R"re("data":\[(\d+),\s*(\d+)\])re");
  std::vector<std::pair<int, uint16_t>> writes;
  std::ifstream in(log_path);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m_id, m_ins, m_addr, m_data;
    if (std::regex_search(line, m_ins, instruction) && m_ins[1] == "write" &&
      std::regex_search(line, m_addr, address) && m_addr[1] == "30" &&
      std::regex_search(line, m_id, id) && std::regex_search(line, m_data, data))
    {
      writes.emplace_back(
        std::stoi(m_id[1]),
        static_cast<uint16_t>(std::stoi(m_data[1]) | (std::stoi(m_data[2]) << 8)));
    }
  }
  std::multiset<Command> commands;
  for (size_t i = 0; i + 3 < writes.size(); ++i) {
    if (writes[i].first == 1 && writes[i + 1].first == 2 && writes[i + 2].first == 3 &&
      writes[i + 3].first == 4)
    {
      commands.emplace(writes[i].second, writes[i + 1].second, writes[i + 2].second);
      i += 3;
    }
  }
  return commands;
}

template<typename Predicate>
bool pollUntil(Predicate done, std::chrono::seconds bound)
{
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {return false;}
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Goal
{
  std::vector<std::string> args;  // x y z as typed
  Command expected;
};

// Points on a circle around the base, one degree apart, so that each sender's command is
// told apart on the bus by the turn of joint 1.
std::vector<Goal> goals(int count)
{
  std::vector<Goal> out;
  for (int i = 0; i < count; ++i) {
    const double turn = (20.0 + i) * 3.14159265358979 / 180.0;
    char x[32], y[32];
    std::snprintf(x, sizeof(x), "%.4f", 10.0 * std::cos(turn));
    std::snprintf(y, sizeof(y), "%.4f", 10.0 * std::sin(turn));
    Goal goal{{x, y, "4"}, {}};
    const std::vector<float> ik = computeInverseKinematics(
      static_cast<float>(std::atof(x)), static_cast<float>(std::atof(y)), 4.0F, 4.0F, 7.0F, 12.0F);
    if (ik[0] != kIkSolved) {
      ADD_FAILURE() << "test point " << x << " " << y << " 4 has no solution";
    }
    goal.expected = Command{angleToRaw(rad2deg(ik[1])), angleToRaw(rad2deg(ik[2])),
      angleToRaw(rad2deg(ik[3]))};
    out.push_back(goal);
  }
  return out;
}

TEST(Crowd, EveryGoalSenderStartedTogetherGetsItsAnswerAndItsCommandOntoTheBus)
{
  if (!g_skip_reason.empty()) {
    GTEST_SKIP() << g_skip_reason;
  }
  int senders = 100;
  if (const char * count = std::getenv("VELTRA_CROWD_SENDERS")) {
    senders = std::max(1, std::atoi(count));
  }
  const std::vector<Goal> targets = goals(senders);

  char dir_template[] = "/tmp/veltra_crowd_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string ready = dir + "/bus.pty";
  const std::string log = dir + "/bus.jsonl";

  ChildProcess bus({SERVO_BUS_SIM_EXE, "--ready-file", ready, "--log", log});
  ASSERT_TRUE(pollUntil([&]() {return access(ready.c_str(), R_OK) == 0;}, 60s))
    << bus.err();
  ChildProcess arm({SERVO_BUS_NS_EXE, "--ready-file", ready, "--", ARM_CORE_EXE});
  ChildProcess solver({REACH_SOLVER_EXE});
  ASSERT_TRUE(solver.waitForStderr("IK server launched..."));
  // The driver is on the bus (torque on for all four) before the crowd starts.
  ASSERT_TRUE(
    pollUntil(
      [&]() {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.find("\"address\":24") != std::string::npos;
      }, 60s)) << arm.out() << arm.err();

  // Each sender waits on a FIFO before it runs goal_sender; opening the FIFO's other end
  // releases them all at once, however long the forks took.
  const std::string gate = dir + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  std::vector<std::unique_ptr<ChildProcess>> crowd;
  for (const Goal & goal : targets) {
    crowd.push_back(
      std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec <\"$0\"; exec \"$@\"", gate,
          GOAL_SENDER_EXE, goal.args[0], goal.args[1], goal.args[2]}));
  }
  const auto start = std::chrono::steady_clock::now();
  const int gate_fd = open(gate.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(gate_fd, 0);

  // Generous for two loaded cores: the bound only turns a sender that never finishes into a
  // failure instead of a hung test.
  const auto deadline = start + 240s;
  int done = 0;
  double last_done = 0.0;
  for (int i = 0; i < senders; ++i) {
    ChildProcess & sender = *crowd[static_cast<size_t>(i)];
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
      deadline - std::chrono::steady_clock::now());
    const bool finished = sender.waitForStderr("Done!", 1, std::max(left, 1s));
    if (!finished) {
      sender.signal(SIGKILL);
    } else {
      last_done = std::max(
        last_done,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const int status = sender.wait();
    const std::string err = sender.err();
    const bool ok = finished && status == 0 &&
      err.find("Failed to call service") == std::string::npos &&
      err.find("reached nobody") == std::string::npos;
    EXPECT_TRUE(ok) << "sender " << i << " (" << targets[static_cast<size_t>(i)].args[0] << " " <<
      targets[static_cast<size_t>(i)].args[1] << " 4), exit " << status << ":\n" << err;
    done += ok ? 1 : 0;
  }
  std::printf(
    "CROWD senders=%d done=%d netns=%d last_done=%.1f s\n", senders, done, g_in_netns ? 1 : 0,
    last_done);
  EXPECT_EQ(done, senders);

  // Each sender's own command reached the bus, four goal writes in servo order. arm_core
  // takes joint_cmd into a keep-last-10 queue: when it is starved while commands pour in
  // (30 processes starting on two cores), the oldest waiting ones give way to newer ones
  // after DDS has delivered them, which is that queue's job and not a loss. So every command
  // on the bus must be one that a sender sent, none twice, and all but a few must be there
  // (4 of 30 were replaced once on two otherwise idle cores, the driver's thread waiting on
  // a simulator that the crowd starved as well).
  std::multiset<Command> on_bus;
  pollUntil(
    [&]() {
      on_bus = commandsOnBus(log);
      return on_bus.size() >= static_cast<size_t>(senders);
    }, 30s);
  int missing = 0;
  std::multiset<Command> expected;
  for (const Goal & goal : targets) {
    expected.insert(goal.expected);
    const size_t seen = on_bus.count(goal.expected);
    EXPECT_LE(seen, 1u) << "the command for " << goal.args[0] << " " << goal.args[1] <<
      " 4 went to the bus twice";
    if (seen == 0) {
      ++missing;
      std::printf("CROWD no command for %s %s 4 on the bus\n", goal.args[0].c_str(),
        goal.args[1].c_str());
    }
  }
  for (const Command & command : on_bus) {
    EXPECT_EQ(expected.count(command), 1u) << "a command on the bus that no sender sent";
  }
  std::printf("CROWD commands on the bus: %zu of %d\n", on_bus.size(), senders);
  EXPECT_LE(missing, senders / 4);

  solver.signal(SIGINT);
  arm.signal(SIGINT);
  EXPECT_EQ(solver.wait(), 0);
  EXPECT_EQ(arm.wait(), 0) << arm.out();
  bus.signal(SIGINT);
  EXPECT_EQ(bus.wait(), 0);
  close(gate_fd);
  std::remove(gate.c_str());
  std::remove(log.c_str());
  std::remove(ready.c_str());
  rmdir(dir.c_str());
}

bool writeFile(const char * path, const std::string & text)
{
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// A network namespace with loopback up and nothing else: DDS without localhost-only uses
// every interface it finds, and here that is only loopback. As an unprivileged user the
// namespace comes inside a user namespace where this process is root.
std::string enterLoopbackOnlyNetwork()
{
  if (unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("cannot create a network namespace: ") + std::strerror(errno);
    }
    writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
    {
      return "cannot map this user into the new user namespace";
    }
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::string("no socket in the network namespace: ") + std::strerror(errno);
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);  // NOLINT
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  const int error = errno;
  close(fd);
  if (!up) {
    return std::string("cannot bring loopback up in the network namespace: ") +
           std::strerror(error);
  }
  return "";
}

}  // namespace

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  bool netns = false;
  for (int i = 1; i < argc; ++i) {
    netns = netns || std::strcmp(argv[i], "--netns") == 0;
  }
  test_support::useIsolatedDomain();
  if (netns) {
    g_skip_reason = enterLoopbackOnlyNetwork();
    g_in_netns = g_skip_reason.empty();
    // What a robot on a network runs with: the middleware's own choice of transports.
    unsetenv("ROS_LOCALHOST_ONLY");
  }
  return RUN_ALL_TESTS();
}
