#ifndef TEST_ARM_CORE_GRAPH_HPP_
#define TEST_ARM_CORE_GRAPH_HPP_

// What the process tests and the benchmark need around a running arm_core: a probe node
// that talks to it over the topics only, and a reader for the simulator's instruction log.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "veltra_interfaces/msg/gripper.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_test_support/test_domain.hpp"

namespace arm_core_test
{

// Keeps DDS on the loopback interface and in a domain of this run's own; child processes
// inherit both. Must run before rclcpp::init.
inline void isolateDds()
{
  setenv("ROS_LOCALHOST_ONLY", "1", 1);
  setenv("ROS_DOMAIN_ID", std::to_string(veltra_test::claim_test_domain()).c_str(), 1);
}

// One instruction as the simulator logged it.
struct BusRecord
{
  double time = 0.0;          // CLOCK_MONOTONIC seconds when it arrived
  int id = -1;
  std::string instruction;    // "read", "write", ...
  int address = -1;           // -1 when the instruction has none
  std::vector<int> data;
};

// Parses one line of the simulator's JSON log; false when it is not one.
inline bool parseBusRecord(const std::string & line, BusRecord & record)
{
  auto find = [&](const char * key) -> size_t {
      const std::string quoted = std::string("\"") + key + "\":";
      const size_t at = line.find(quoted);
      return at == std::string::npos ? at : at + quoted.size();
    };
  const size_t time = find("time"), id = find("id"), instruction = find("instruction"),
    address = find("address"), data = find("data");
  if (time == std::string::npos || id == std::string::npos ||
    instruction == std::string::npos || address == std::string::npos ||
    data == std::string::npos || line[instruction] != '"' || line[data] != '[')
  {
    return false;
  }
  record = BusRecord{};
  record.time = std::strtod(line.c_str() + time, nullptr);
  record.id = static_cast<int>(std::strtol(line.c_str() + id, nullptr, 10));
  const size_t name_end = line.find('"', instruction + 1);
  if (name_end == std::string::npos) {
    return false;
  }
  record.instruction = line.substr(instruction + 1, name_end - instruction - 1);
  record.address = line.compare(address, 4, "null") == 0 ?
    -1 : static_cast<int>(std::strtol(line.c_str() + address, nullptr, 10));
  const size_t data_end = line.find(']', data);
  if (data_end == std::string::npos) {
    return false;
  }
  const char * p = line.c_str() + data + 1;
  const char * end = line.c_str() + data_end;
  while (p < end) {
    char * next = nullptr;
    const long value = std::strtol(p, &next, 10);
    if (next == p) {
      break;
    }
    record.data.push_back(static_cast<int>(value));
    p = next;
    while (p < end && (*p == ',' || *p == ' ')) {
      ++p;
    }
  }
  return true;
}

inline std::vector<BusRecord> parseBusLog(const std::vector<std::string> & lines)
{
  std::vector<BusRecord> records;
  for (const auto & line : lines) {
    BusRecord record;
    if (parseBusRecord(line, record)) {
      records.push_back(record);
    }
  }
  return records;
}

inline bool isWrite(const BusRecord & r, int address)
{
  return r.instruction == "write" && r.address == address;
}

// The 16-bit value a two-byte write carries (little-endian on the wire).
inline int writtenWord(const BusRecord & r)
{
  return r.data.size() == 2 ? (r.data[0] | (r.data[1] << 8)) : -1;
}

// A node in this process that commands the arm and listens to its readings, spun on a
// thread of its own.
class Probe
{
public:
  struct JointsSample
  {
    std::chrono::steady_clock::time_point received;
    veltra_interfaces::msg::Joints msg;
  };

  Probe()
  {
    node_ = std::make_shared<rclcpp::Node>("arm_core_probe");
    joint_cmd_ = node_->create_publisher<veltra_interfaces::msg::Joints>("joint_cmd", 10);
    gripper_cmd_ = node_->create_publisher<veltra_interfaces::msg::Gripper>("gripper_cmd", 10);
    joint_position_ = node_->create_subscription<veltra_interfaces::msg::Joints>(
      "joint_position", 10,
      [this](std::shared_ptr<veltra_interfaces::msg::Joints> msg) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        joints_.push_back({now, *msg});
        changed_.notify_all();
      });
    gripper_position_ = node_->create_subscription<veltra_interfaces::msg::Gripper>(
      "gripper_position", 10,
      [this](std::shared_ptr<veltra_interfaces::msg::Gripper> msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        grippers_.push_back(*msg);
        changed_.notify_all();
      });
    joint_states_ = node_->create_subscription<sensor_msgs::msg::JointState>(
      "joint_states", 10,
      [this](std::shared_ptr<sensor_msgs::msg::JointState> msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        joint_states_received_.push_back(*msg);
        changed_.notify_all();
      });
    executor_.add_node(node_);
    spinner_ = std::thread(
      [this] {
        executor_.spin();
        spun_out_.set_value();
      });
  }

  ~Probe()
  {
    // A cancel that comes before spin() has started is lost, so repeat it until it lands.
    auto spun_out = spun_out_.get_future();
    do {
      executor_.cancel();
    } while (spun_out.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
    spinner_.join();
    executor_.remove_node(node_);
  }

  bool commandersMatched() const
  {
    return joint_cmd_->get_subscription_count() > 0 && gripper_cmd_->get_subscription_count() > 0;
  }

  bool readersMatched() const
  {
    return joint_position_->get_publisher_count() > 0 &&
           gripper_position_->get_publisher_count() > 0;
  }

  void publishJoints(float q1, float q2, float q3)
  {
    veltra_interfaces::msg::Joints msg;
    msg.q1 = q1;
    msg.q2 = q2;
    msg.q3 = q3;
    joint_cmd_->publish(msg);
  }

  void publishGripper(float angle)
  {
    veltra_interfaces::msg::Gripper msg;
    msg.gripper = angle;
    gripper_cmd_->publish(msg);
  }

  std::vector<JointsSample> joints() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return joints_;
  }

  std::vector<veltra_interfaces::msg::Gripper> grippers() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return grippers_;
  }

  std::vector<sensor_msgs::msg::JointState> jointStates() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return joint_states_received_;
  }

  // Waits until done() holds over what was received; false if it did not in time.
  bool waitFor(
    const std::function<bool(const std::vector<JointsSample> &,
    const std::vector<veltra_interfaces::msg::Gripper> &)> & done,
    std::chrono::seconds bound = std::chrono::seconds(30))
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {return done(joints_, grippers_);});
  }

private:
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Node::SharedPtr node_;
  rclcpp::Publisher<veltra_interfaces::msg::Joints>::SharedPtr joint_cmd_;
  rclcpp::Publisher<veltra_interfaces::msg::Gripper>::SharedPtr gripper_cmd_;
  rclcpp::Subscription<veltra_interfaces::msg::Joints>::SharedPtr joint_position_;
  rclcpp::Subscription<veltra_interfaces::msg::Gripper>::SharedPtr gripper_position_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joint_states_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<JointsSample> joints_;
  std::vector<veltra_interfaces::msg::Gripper> grippers_;
  std::vector<sensor_msgs::msg::JointState> joint_states_received_;
  std::promise<void> spun_out_;
  std::thread spinner_;
};

// Re-evaluates done() until it holds or the bound passes; for conditions on files that
// another process writes, which offer nothing to wait on.
inline bool pollUntil(
  const std::function<bool()> & done, std::chrono::seconds bound = std::chrono::seconds(30))
{
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace arm_core_test

#endif  // TEST_ARM_CORE_GRAPH_HPP_
