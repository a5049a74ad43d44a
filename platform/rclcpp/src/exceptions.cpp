#include "rclcpp/exceptions.hpp"

#include <string>
#include <utility>
#include <vector>

namespace rclcpp
{
namespace exceptions
{

NameValidationError::NameValidationError(
  const char * name_type_, const char * name_, const char * error_msg_, size_t invalid_index_)
: std::invalid_argument(format_error(name_type_, name_, error_msg_, invalid_index_)),
  name_type(name_type_), name(name_), error_msg(error_msg_), invalid_index(invalid_index_)
{
}

std::string NameValidationError::format_error(
  const char * name_type, const char * name, const char * error_msg, size_t invalid_index)
{
  std::string text = std::string("Invalid ") + name_type + ": " + error_msg + ":\n";
  text += std::string("  '") + name + "'\n";
  text += std::string(3 + invalid_index, ' ') + "^\n";
  return text;
}

RCLErrorBase::RCLErrorBase(
  int ret_, const std::string & message_, const std::string & file_, size_t line_)
: ret(ret_), message(message_), file(file_), line(line_),
  formatted_message(message_ + ", at " + file_ + ":" + std::to_string(line_))
{
}

RCLError::RCLError(const RCLErrorBase & base_exc, const std::string & prefix)
: RCLErrorBase(base_exc),
  std::runtime_error(prefix.empty() ? base_exc.formatted_message :
    prefix + ": " + base_exc.formatted_message)
{
}

RCLBadAlloc::RCLBadAlloc(const RCLErrorBase & base_exc)
: RCLErrorBase(base_exc)
{
}

RCLInvalidArgument::RCLInvalidArgument(const RCLErrorBase & base_exc, const std::string & prefix)
: RCLErrorBase(base_exc),
  std::invalid_argument(prefix.empty() ? base_exc.formatted_message :
    prefix + ": " + base_exc.formatted_message)
{
}

RCLInvalidROSArgsError::RCLInvalidROSArgsError(
  const RCLErrorBase & base_exc, const std::string & prefix)
: RCLErrorBase(base_exc),
  std::runtime_error(prefix.empty() ? base_exc.formatted_message :
    prefix + ": " + base_exc.formatted_message)
{
}

namespace
{

std::string unknown_arguments_text(const std::vector<std::string> & arguments)
{
  std::string text = "found unknown ROS arguments: ";
  for (size_t i = 0; i < arguments.size(); ++i) {
    text += (i == 0 ? "'" : ", '") + arguments[i] + "'";
  }
  return text;
}

}  // namespace

UnknownROSArgsError::UnknownROSArgsError(std::vector<std::string> && unknown_ros_args_in)
: std::runtime_error(unknown_arguments_text(unknown_ros_args_in)),
  unknown_ros_args(std::move(unknown_ros_args_in))
{
}

}  // namespace exceptions
}  // namespace rclcpp
