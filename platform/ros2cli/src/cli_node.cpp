#include "ros2cli/cli_node.hpp"

#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace ros2cli
{

void add_spin_time_option(ArgumentParser & parser)
{
  parser.add_option({"--spin-time"}, "SPIN_TIME",
    "Spin time in seconds to wait for discovery", default_spin_time);
  // There is no daemon here: every command discovers the graph itself, which is what the
  // option asks for, so scripts written for Humble keep working.
  parser.add_flag({"--no-daemon"}, "Do not spawn nor use an already running daemon");
}

bool spin_time_of(const ArgumentParser & parser, std::chrono::nanoseconds & spin_time, int & status)
{
  const auto text = parser.value("spin_time").value_or(default_spin_time);
  const auto seconds = parse_double(text);
  if (!seconds || *seconds < 0 || *seconds > 1e6) {
    status = parser.error("argument --spin-time: invalid non-negative float value: '" + text + "'");
    return false;
  }
  spin_time = std::chrono::nanoseconds(static_cast<int64_t>(*seconds * 1e9));
  return true;
}

std::string absolute_name(const std::string & name, bool is_service)
{
  return rclcpp::expand_topic_or_service_name(name, "_ros2cli", "/", is_service);
}

bool is_hidden_name(const std::string & name)
{
  return name.find("/_") != std::string::npos || (!name.empty() && name[0] == '_');
}

std::string joined(const std::vector<std::string> & items)
{
  std::string out;
  for (const auto & item : items) {
    out += (out.empty() ? "" : ", ") + item;
  }
  return out;
}

void print_names_and_types(
  const std::map<std::string, std::vector<std::string>> & names_and_types,
  bool include_hidden, bool count_only, bool show_types)
{
  std::vector<std::pair<std::string, std::vector<std::string>>> shown;
  for (const auto & [name, types] : names_and_types) {
    if (include_hidden || !is_hidden_name(name)) {
      shown.emplace_back(name, types);
    }
  }
  if (count_only) {
    std::cout << shown.size() << std::endl;
    return;
  }
  for (const auto & [name, types] : shown) {
    std::cout << name;
    if (show_types) {
      std::cout << " [" << joined(types) << "]";
    }
    std::cout << "\n";
  }
  std::cout.flush();
}

CliNode::CliNode(std::chrono::nanoseconds spin_time)
: spin_time_(spin_time)
{
  if (!rclcpp::ok()) {
    const char * argv[] = {"ros2"};
    rclcpp::init(1, argv);
  }
  // As Humble's command line node: no parameter services of its own to announce.
  rclcpp::NodeOptions options;
  options.start_parameter_services(false);
  node_ = std::make_shared<rclcpp::Node>("_ros2cli_" + std::to_string(::getpid()), options);
  executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
  executor_->add_node(node_);
}

CliNode::~CliNode()
{
  executor_.reset();
  node_.reset();
  rclcpp::shutdown();
}

void CliNode::wait_for_discovery()
{
  spin_for(spin_time_);
}

bool CliNode::spin_for(std::chrono::nanoseconds duration)
{
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (rclcpp::ok()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return true;
    }
    executor_->spin_once(std::min<std::chrono::nanoseconds>(deadline - now,
      std::chrono::milliseconds(50)));
  }
  return false;
}

bool CliNode::wait_until(const std::function<bool()> & condition, std::chrono::nanoseconds timeout)
{
  const auto start = std::chrono::steady_clock::now();
  while (rclcpp::ok()) {
    if (condition()) {
      return true;
    }
    if (timeout >= std::chrono::nanoseconds::zero() &&
      std::chrono::steady_clock::now() - start >= timeout)
    {
      return false;
    }
    executor_->spin_once(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> topic_types(rclcpp::Node & node, const std::string & topic)
{
  const auto all = node.get_topic_names_and_types();
  const auto found = all.find(topic);
  return found == all.end() ? std::vector<std::string>{} : found->second;
}

}  // namespace ros2cli
