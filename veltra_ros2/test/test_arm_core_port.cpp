// The real arm_core program when its device cannot be had: absent, not permitted, or held
// by another arm_core. Its specified lines stay as they are, the port layer says why on
// standard error, and nothing of it reaches the bus.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sdk_stand_in.hpp"
#include "servo_bus_sim/sim_process.hpp"
#include "veltra_test_support/child_process.hpp"
#include "test_arm_core_graph.hpp"

using arm_core_test::BusRecord;
using veltra_test::ChildOptions;
using veltra_test::ChildProcess;
using arm_core_test::isWrite;
using arm_core_test::parseBusLog;
using arm_core_test::pollUntil;

namespace
{

constexpr int kTorqueEnable = 24;

const char kBanner[] = "===Initialization of the Dynamixel Motor communication====";
const char kOpenFailed[] = "[ERROR](ServoLink::openPort) Failed to open the port!";
const char kBaudRateFailed[] = "[ERROR](ServoLink::setBaudRate) Failed to change the baudrate!";
const char kOpened[] = "[INFO](ServoLink::openPort) Succeeded to open the port!";
const char kBaudRate[] = "[INFO](ServoLink::setBaudRate) Succeeded to change the baudrate!";
const char kPortLine[] = "[PortHandlerLinux::openPort] /dev/ttyUSB0: ";

// arm_core on /dev/ttyUSB0 as servo_bus_ns shows it, optionally through `runner` (e.g. to
// drop privileges), with its standard error appended to `error_file`.
std::vector<std::string> armCoreCommand(
  const std::string & error_file, const std::vector<std::string> & device_args,
  const std::vector<std::string> & runner = {}, const std::string & arm_core = ARM_CORE_EXECUTABLE)
{
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", error_file,
    SERVO_BUS_NS_EXECUTABLE};
  argv.insert(argv.end(), device_args.begin(), device_args.end());
  argv.push_back("--");
  argv.insert(argv.end(), runner.begin(), runner.end());
  argv.push_back(arm_core);
  return argv;
}

// Lines of standard error that the port layer wrote.
std::vector<std::string> portLines(const std::string & error_file)
{
  std::vector<std::string> lines;
  std::ifstream in(error_file);
  for (std::string line; std::getline(in, line); ) {
    if (line.rfind("[PortHandlerLinux", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

class TemporaryFile
{
public:
  TemporaryFile()
  {
    char pattern[] = "/tmp/arm_core_port_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) {
      close(fd);
      path_ = pattern;
    }
  }
  ~TemporaryFile() {std::remove(path_.c_str());}
  const std::string & path() const {return path_;}

private:
  std::string path_;
};

// Runs an arm_core that cannot get the device and checks its output and its clean end.
void expectRefusedOpen(
  const std::vector<std::string> & device_args, const std::vector<std::string> & runner,
  const std::string & reason, const std::string & arm_core = ARM_CORE_EXECUTABLE,
  const ChildOptions & options = veltra_test::kStderrInLog)
{
  TemporaryFile errors;
  ASSERT_FALSE(errors.path().empty());
  ChildProcess arm(armCoreCommand(errors.path(), device_args, runner, arm_core), options);

  ASSERT_TRUE(arm.waitForLine(""));
  const std::vector<std::string> startup{kBanner, kOpenFailed, kBaudRateFailed, ""};
  EXPECT_EQ(arm.lines(), startup);
  ASSERT_TRUE(pollUntil([&] {return !portLines(errors.path()).empty();}));

  arm.signal(SIGINT);
  EXPECT_EQ(arm.wait(), 0);
  // One line, said once although the driver opens twice (port, then rate).
  EXPECT_EQ(portLines(errors.path()), std::vector<std::string>{kPortLine + reason});
}

const std::vector<std::string> kAsNobody{
  "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

bool nobodyRuns(const std::string & arm_core, ChildOptions options)
{
  std::vector<std::string> argv = kAsNobody;
  argv.insert(argv.end(), {arm_core, "--help"});
  options.pass_stderr_through = false;  // the loader's complaint is the expected answer
  return veltra_test::run_child(argv, "", options).status == 0;
}

// arm_core with the workspace's libraries in a folder every user can enter, for a workspace
// inside a folder that other users cannot enter (root's home in a container): the libraries
// are the non-system ones on the library path, those it links and the type supports it
// loads by name.
class CopyForEveryone
{
public:
  CopyForEveryone()
  {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/arm_core_copy_XXXXXX";
    if (mkdtemp(pattern) == nullptr || chmod(pattern, 0755) != 0) {
      error_ = std::string("cannot make a folder in /tmp: ") + std::strerror(errno);
      return;
    }
    dir_ = pattern;
    std::error_code failed;
    fs::copy_file(ARM_CORE_EXECUTABLE, dir_ + "/arm_core", failed);
    const char * library_path = std::getenv("LD_LIBRARY_PATH");
    const std::string dirs = library_path != nullptr ? library_path : "";
    for (size_t start = 0; !failed && start < dirs.size(); ) {
      const size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::string dir = dirs.substr(start, end - start);
      start = end + 1;
      if (dir.empty() || dir.rfind("/usr/", 0) == 0 || dir.rfind("/lib", 0) == 0) {
        continue;
      }
      std::error_code unreadable;
      for (const auto & entry : fs::directory_iterator(dir, unreadable)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".so") != std::string::npos && !fs::exists(dir_ + "/" + name)) {
          fs::copy_file(entry.path(), dir_ + "/" + name, failed);
          if (failed) {
            break;
          }
        }
      }
    }
    if (failed) {
      error_ = "cannot copy arm_core and its libraries to " + dir_ + ": " + failed.message();
      return;
    }
    for (const auto & entry : fs::directory_iterator(dir_)) {
      fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec |
        fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add, failed);
    }
    options_ = veltra_test::kStderrInLog;
    options_.environment["LD_LIBRARY_PATH"] = dir_;
  }

  ~CopyForEveryone()
  {
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  CopyForEveryone(const CopyForEveryone &) = delete;
  CopyForEveryone & operator=(const CopyForEveryone &) = delete;

  const std::string & error() const {return error_;}
  const std::string & dir() const {return dir_;}
  std::string armCore() const {return dir_ + "/arm_core";}
  const ChildOptions & options() const {return options_;}

private:
  std::string dir_;
  std::string error_;
  ChildOptions options_;
};

TEST(ArmCorePort, AbsentDeviceSaysToCheckTheCable)
{
  SKIP_UNLESS_SDK_STAND_IN("its line when an open fails");
  expectRefusedOpen({"--no-device"}, {},
    "no such device; check the USB adapter and its cable, then run 'servo_setup scan'");
}

TEST(ArmCorePort, DeviceWithoutPermissionSaysToJoinDialout)
{
  SKIP_UNLESS_SDK_STAND_IN("its line when an open fails");
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run arm_core as another user";
  }
  std::string arm_core = ARM_CORE_EXECUTABLE;
  ChildOptions options = veltra_test::kStderrInLog;
  std::unique_ptr<CopyForEveryone> copy;
  if (!nobodyRuns(arm_core, options)) {
    copy = std::make_unique<CopyForEveryone>();
    if (!copy->error().empty()) {
      GTEST_SKIP() << "nobody cannot run " << arm_core << ", and " << copy->error();
    }
    arm_core = copy->armCore();
    options = copy->options();
    if (!nobodyRuns(arm_core, options)) {
      GTEST_SKIP() << "nobody cannot run " << ARM_CORE_EXECUTABLE << ", nor a copy in " <<
        copy->dir();
    }
  }
  servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {});
  ASSERT_TRUE(sim.ready());
  // The simulator's terminal belongs to root; nobody is not in its group either.
  expectRefusedOpen({"--ready-file", sim.readyFile()}, kAsNobody,
    "permission denied; add the user to the dialout group (sudo usermod -aG dialout $USER) "
    "and log in again", arm_core, options);
  EXPECT_TRUE(parseBusLog(sim.logLines()).empty());
}

TEST(ArmCorePort, SecondDriverOnTheSamePortIsRefusedAndLeavesTheBusAlone)
{
  SKIP_UNLESS_SDK_STAND_IN("its exclusive open of the port");
  servo_bus_sim::SimProcess sim(SERVO_BUS_SIM_EXECUTABLE, {});
  ASSERT_TRUE(sim.ready());
  TemporaryFile holder_errors;
  ChildProcess holder(armCoreCommand(holder_errors.path(), {"--ready-file", sim.readyFile()}), veltra_test::kStderrInLog);
  ASSERT_TRUE(holder.waitForLine(""));
  ASSERT_EQ(holder.lines(), (std::vector<std::string>{kBanner, kOpened, kBaudRate, ""}));
  ASSERT_TRUE(pollUntil([&] {return parseBusLog(sim.logLines()).size() >= 8;}));
  const size_t before = parseBusLog(sim.logLines()).size();

  expectRefusedOpen({"--ready-file", sim.readyFile()}, {},
    "busy, held by process " + std::to_string(holder.pid()) + " (arm_core); stop it first");

  // The refused driver neither switched torque on at its start nor off at its end: the
  // holder still drives an arm with torque on.
  const std::vector<BusRecord> log = parseBusLog(sim.logLines());
  EXPECT_EQ(std::count_if(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(),
    [](const BusRecord & r) {return isWrite(r, kTorqueEnable);}), 0);
  for (int id = 1; id <= 4; ++id) {
    EXPECT_EQ(sim.command("get " + std::to_string(id) + " 24"), "ok 1") << id;
  }
  EXPECT_TRUE(portLines(holder_errors.path()).empty());

  holder.signal(SIGINT);
  EXPECT_EQ(holder.wait(), 0);
}

}  // namespace

int main(int argc, char ** argv)
{
  testing::InitGoogleTest(&argc, argv);
  arm_core_test::isolateDds();
  return RUN_ALL_TESTS();
}
