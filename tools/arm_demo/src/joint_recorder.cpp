// joint_recorder OUTPUT_DIR [MAX_SECONDS]
//
// Records what the demo shows: every joint command on "joint_cmd" and every measured pose
// on "joint_position", into CSV files in OUTPUT_DIR, and the arm's pose before the command,
// as commanded and after it, as points from the forward kinematics.
//
// It prints "recording" once the driver's positions arrive (the demo waits for that line
// before sending the goal), and ends by itself once the arm has moved and then stood still
// for half a second, after MAX_SECONDS (default 30) or on SIGINT. Exit status 0 when it
// saw the arm settle, 2 when it stopped for another reason, 1 on bad arguments or files.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_ros2/kinematics.hpp"

namespace
{

using Joints = veltra_interfaces::msg::Joints;
using Clock = std::chrono::steady_clock;

// The dimensions the kinematics service uses: base height, upper arm, forearm.
constexpr double kBaseHeight = 4.0;
constexpr double kUpperArm = 7.0;
constexpr double kForearm = 12.0;

// Standing still: no joint moved by more than this between samples...
constexpr double kStillDegrees = 0.01;
// ...for this long.
constexpr double kSettleSeconds = 0.5;
// Moved: some joint is this far from where it stood when recording began.
constexpr double kMovedDegrees = 0.5;

struct Sample
{
  double t;
  double q1, q2, q3;
};

double maxDifference(const Sample & a, const Sample & b)
{
  return std::max({std::fabs(a.q1 - b.q1), std::fabs(a.q2 - b.q2), std::fabs(a.q3 - b.q3)});
}

void writePose(std::ofstream & out, const char * label, const Sample & s)
{
  constexpr double rad = 3.14159265358979323846 / 180.0;
  static const char * const names[] = {"base", "shoulder", "elbow", "tool"};
  const auto pose = computeArmPose(
    s.q1 * rad, s.q2 * rad, s.q3 * rad, kBaseHeight, kUpperArm, kForearm);
  for (size_t i = 0; i < pose.size(); ++i) {
    out << label << ',' << names[i] << ',' << pose[i][0] << ',' << pose[i][1] << ',' <<
      pose[i][2] << '\n';
  }
}

class JointRecorder : public rclcpp::Node
{
public:
  explicit JointRecorder(const std::string & dir)
  : rclcpp::Node("joint_recorder"),
    start_(Clock::now()),
    positions_(dir + "/joint_position.csv"),
    commands_(dir + "/joint_cmd.csv")
  {
    positions_ << "t,q1,q2,q3\n";
    commands_ << "t,q1,q2,q3\n";
    position_sub_ = create_subscription<Joints>(
      "joint_position", 10, [this](Joints::SharedPtr m) {onPosition(*m);});
    command_sub_ = create_subscription<Joints>(
      "joint_cmd", 10, [this](Joints::SharedPtr m) {onCommand(*m);});
  }

  bool filesOk() const {return positions_.good() && commands_.good();}
  bool settled() const {return settled_;}

  // Writes the poses and prints the summary; false when nothing was recorded.
  bool finish(const std::string & dir)
  {
    positions_.flush();
    commands_.flush();
    if (!first_ || !last_) {
      std::printf("no joint_position received\n");
      return false;
    }
    std::ofstream poses(dir + "/poses.csv");
    poses << "pose,point,x,y,z\n";
    writePose(poses, "before", before_ ? *before_ : *first_);
    if (command_) {
      writePose(poses, "commanded", *command_);
    }
    writePose(poses, "after", *last_);
    std::printf(
      "joint_cmd seen by the recorder: %s\n", command_ ? "yes" : "no (sent before it matched)");
    std::printf(
      "reached   (deg): q1 %9.4f  q2 %9.4f  q3 %9.4f\n", last_->q1, last_->q2, last_->q3);
    std::fflush(stdout);
    return poses.good();
  }

private:
  double now() const
  {
    return std::chrono::duration<double>(Clock::now() - start_).count();
  }

  void onCommand(const Joints & m)
  {
    const Sample s{now(), m.q1, m.q2, m.q3};
    commands_ << s.t << ',' << s.q1 << ',' << s.q2 << ',' << s.q3 << '\n';
    commands_.flush();
    if (!command_) {
      before_ = last_;
    }
    command_ = s;
  }

  void onPosition(const Joints & m)
  {
    const Sample s{now(), m.q1, m.q2, m.q3};
    positions_ << s.t << ',' << s.q1 << ',' << s.q2 << ',' << s.q3 << '\n';
    if (!first_) {
      first_ = s;
      std::printf("recording\n");
      std::fflush(stdout);
    }
    if (last_ && maxDifference(s, *last_) > kStillDegrees) {
      still_since_ = s.t;
    } else if (!last_) {
      still_since_ = s.t;
    }
    last_ = s;
    moved_ = moved_ || command_.has_value() || maxDifference(s, *first_) > kMovedDegrees;
    if (moved_ && s.t - still_since_ >= kSettleSeconds &&
      (!command_ || s.t - command_->t >= kSettleSeconds))
    {
      settled_ = true;
    }
  }

  Clock::time_point start_;
  std::ofstream positions_;
  std::ofstream commands_;
  rclcpp::Subscription<Joints>::SharedPtr position_sub_;
  rclcpp::Subscription<Joints>::SharedPtr command_sub_;
  std::optional<Sample> first_;
  std::optional<Sample> last_;
  std::optional<Sample> before_;
  std::optional<Sample> command_;
  double still_since_ = 0.0;
  bool moved_ = false;
  bool settled_ = false;
};

}  // namespace

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: joint_recorder OUTPUT_DIR [MAX_SECONDS]\n");
    rclcpp::shutdown();
    return 1;
  }
  const std::string dir = argv[1];
  const double max_seconds = argc == 3 ? std::atof(argv[2]) : 30.0;
  if (!(max_seconds > 0.0)) {
    std::fprintf(stderr, "joint_recorder: MAX_SECONDS must be a positive number\n");
    rclcpp::shutdown();
    return 1;
  }

  auto recorder = std::make_shared<JointRecorder>(dir);
  if (!recorder->filesOk()) {
    std::fprintf(stderr, "joint_recorder: cannot write into %s\n", dir.c_str());
    rclcpp::shutdown();
    return 1;
  }
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(recorder);
  const auto deadline = Clock::now() + std::chrono::duration<double>(max_seconds);
  while (rclcpp::ok() && !recorder->settled() && Clock::now() < deadline) {
    executor.spin_once(std::chrono::milliseconds(100));
  }
  const bool settled = recorder->settled();
  const bool written = recorder->finish(dir);
  rclcpp::shutdown();
  if (!written) {
    return 1;
  }
  return settled ? 0 : 2;
}
