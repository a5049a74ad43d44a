#ifndef ROS2CLI__CLI_NODE_HPP_
#define ROS2CLI__CLI_NODE_HPP_

// The node a graph verb runs on: a hidden name, so the command line does not list itself,
// and the discovery wait of --spin-time before the graph is read.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "ros2cli/argument_parser.hpp"

namespace ros2cli
{

/// Humble's default --spin-time, in seconds.
constexpr const char * default_spin_time = "0.5";

void add_spin_time_option(ArgumentParser & parser);

/// The --spin-time value; false (with the error reported) for a bad one.
bool spin_time_of(const ArgumentParser & parser, std::chrono::nanoseconds & spin_time, int & status);

/// "/name" for a relative name; the name as given otherwise. Throws the rclcpp name errors
/// for a name that is not valid.
std::string absolute_name(const std::string & name, bool is_service = false);

/// Names beginning with an underscore in any part are hidden, as ROS 2 hides them.
bool is_hidden_name(const std::string & name);

/// "a, b" of a list.
std::string joined(const std::vector<std::string> & items);

/// What `topic list` and `service list` print of the graph's names and types: the count
/// alone, or one name a line with its types in brackets when asked; hidden names only when
/// asked.
void print_names_and_types(
  const std::map<std::string, std::vector<std::string>> & names_and_types,
  bool include_hidden, bool count_only, bool show_types);

class CliNode
{
public:
  /// Initialises ROS 2 (taking over SIGINT and SIGTERM) and creates the node.
  explicit CliNode(std::chrono::nanoseconds spin_time);
  ~CliNode();
  CliNode(const CliNode &) = delete;
  CliNode & operator=(const CliNode &) = delete;

  rclcpp::Node & node() {return *node_;}
  const rclcpp::Node::SharedPtr & shared() {return node_;}

  /// Waits the whole spin time, as Humble does without its daemon, unless interrupted.
  void wait_for_discovery();

  /// Polls condition until it holds or timeout passes (negative: no limit); false on timeout
  /// or interruption.
  bool wait_until(const std::function<bool()> & condition, std::chrono::nanoseconds timeout);

  /// Runs callbacks for up to the given time; false once interrupted.
  bool spin_for(std::chrono::nanoseconds duration);

  std::chrono::nanoseconds spin_time() const {return spin_time_;}

private:
  std::chrono::nanoseconds spin_time_;
  rclcpp::Node::SharedPtr node_;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
};

/// The types published on a topic in the graph; empty when the topic is not known.
std::vector<std::string> topic_types(rclcpp::Node & node, const std::string & topic);

}  // namespace ros2cli

#endif  // ROS2CLI__CLI_NODE_HPP_
