#ifndef RCLCPP__NODE_OPTIONS_HPP_
#define RCLCPP__NODE_OPTIONS_HPP_

#include <string>
#include <vector>

#include "rclcpp/context.hpp"

namespace rclcpp
{

/// Options of a node. Arguments given here are parsed like a command line (ROS arguments
/// inside "--ros-args") and are applied before the global ones.
class NodeOptions
{
public:
  NodeOptions();

  Context::SharedPtr context() const {return context_;}
  NodeOptions & context(Context::SharedPtr context)
  {
    context_ = std::move(context);
    return *this;
  }

  const std::vector<std::string> & arguments() const {return arguments_;}
  NodeOptions & arguments(const std::vector<std::string> & arguments)
  {
    arguments_ = arguments;
    return *this;
  }

  bool use_global_arguments() const {return use_global_arguments_;}
  NodeOptions & use_global_arguments(bool use_global_arguments)
  {
    use_global_arguments_ = use_global_arguments;
    return *this;
  }

  /// Kept for source compatibility; this library publishes no /rosout.
  bool enable_rosout() const {return enable_rosout_;}
  NodeOptions & enable_rosout(bool enable_rosout)
  {
    enable_rosout_ = enable_rosout;
    return *this;
  }

private:
  Context::SharedPtr context_;
  std::vector<std::string> arguments_;
  bool use_global_arguments_ = true;
  bool enable_rosout_ = true;
};

}  // namespace rclcpp

#endif  // RCLCPP__NODE_OPTIONS_HPP_
