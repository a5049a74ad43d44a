#include "rclcpp/logger.hpp"

#include <stdexcept>
#include <string>

#include "rcutils/error_handling.h"
#include "rcutils/logging.h"

namespace rclcpp
{

Logger get_logger(const std::string & name)
{
  return Logger(name);
}

Logger get_dummy_logger()
{
  return Logger();
}

Logger Logger::get_child(const std::string & suffix) const
{
  if (!name_) {
    return Logger();
  }
  return Logger(*name_ + "." + suffix);
}

void Logger::set_level(Level level)
{
  if (!name_) {
    return;
  }
  rcutils_ret_t ret = rcutils_logging_set_logger_level(name_->c_str(), static_cast<int>(level));
  if (ret != RCUTILS_RET_OK) {
    std::string message = rcutils_get_error_string().str;
    rcutils_reset_error();
    throw std::runtime_error("failed to set the level of logger '" + *name_ + "': " + message);
  }
}

}  // namespace rclcpp
