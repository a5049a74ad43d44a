#ifndef RCLCPP__LOGGER_HPP_
#define RCLCPP__LOGGER_HPP_

#include <memory>
#include <string>

#include "rcutils/logging.h"

namespace rclcpp
{

class Logger;

/// A logger is only a name; its level and output live in rcutils.
Logger get_logger(const std::string & name);

class Logger
{
public:
  enum class Level
  {
    Unset = RCUTILS_LOG_SEVERITY_UNSET,
    Debug = RCUTILS_LOG_SEVERITY_DEBUG,
    Info = RCUTILS_LOG_SEVERITY_INFO,
    Warn = RCUTILS_LOG_SEVERITY_WARN,
    Error = RCUTILS_LOG_SEVERITY_ERROR,
    Fatal = RCUTILS_LOG_SEVERITY_FATAL,
  };

  Logger(const Logger &) = default;
  Logger & operator=(const Logger &) = default;

  /// The logger's name, or nullptr for the dummy logger.
  const char * get_name() const
  {
    return name_ ? name_->c_str() : nullptr;
  }

  /// A logger named "<this name>.<suffix>".
  Logger get_child(const std::string & suffix) const;

  /// Throws std::runtime_error when rcutils refuses the level.
  void set_level(Level level);

private:
  friend Logger rclcpp::get_logger(const std::string & name);
  friend Logger get_dummy_logger();

  Logger() = default;
  explicit Logger(const std::string & name)
  : name_(std::make_shared<const std::string>(name)) {}

  std::shared_ptr<const std::string> name_;
};

/// A logger that logs nothing.
Logger get_dummy_logger();

}  // namespace rclcpp

#endif  // RCLCPP__LOGGER_HPP_
