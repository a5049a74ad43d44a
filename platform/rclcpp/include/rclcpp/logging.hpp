#ifndef RCLCPP__LOGGING_HPP_
#define RCLCPP__LOGGING_HPP_

#include <sstream>
#include <type_traits>

#include "rclcpp/logger.hpp"
#include "rcutils/logging_macros.h"

// The macros take an rclcpp::Logger and forward to the named rcutils macros, so the text
// is formatted and printed exactly as rcutils prints it.

#define RCLCPP_LOGGING_CHECK_LOGGER_(logger) \
  static_assert( \
    ::std::is_same< \
      typename ::std::remove_cv_t<::std::remove_reference_t<decltype(logger)>>, \
      ::rclcpp::Logger>::value, \
    "First argument to logging macros must be an rclcpp::Logger")

#define RCLCPP_LOG_WITH_(rcutils_macro, logger, ...) \
  do { \
    RCLCPP_LOGGING_CHECK_LOGGER_(logger); \
    rcutils_macro((logger).get_name(), __VA_ARGS__); \
  } while (0)

#define RCLCPP_LOG_STREAM_WITH_(rcutils_macro, logger, stream_arg) \
  do { \
    RCLCPP_LOGGING_CHECK_LOGGER_(logger); \
    ::std::stringstream rclcpp_stream_ss_; \
    rclcpp_stream_ss_ << stream_arg; \
    rcutils_macro((logger).get_name(), "%s", rclcpp_stream_ss_.str().c_str()); \
  } while (0)

#define RCLCPP_LOG_EXPRESSION_WITH_(rcutils_macro, logger, expression, ...) \
  do { \
    RCLCPP_LOGGING_CHECK_LOGGER_(logger); \
    rcutils_macro(expression, (logger).get_name(), __VA_ARGS__); \
  } while (0)

#define RCLCPP_DEBUG(logger, ...) RCLCPP_LOG_WITH_(RCUTILS_LOG_DEBUG_NAMED, logger, __VA_ARGS__)
#define RCLCPP_INFO(logger, ...) RCLCPP_LOG_WITH_(RCUTILS_LOG_INFO_NAMED, logger, __VA_ARGS__)
#define RCLCPP_WARN(logger, ...) RCLCPP_LOG_WITH_(RCUTILS_LOG_WARN_NAMED, logger, __VA_ARGS__)
#define RCLCPP_ERROR(logger, ...) RCLCPP_LOG_WITH_(RCUTILS_LOG_ERROR_NAMED, logger, __VA_ARGS__)
#define RCLCPP_FATAL(logger, ...) RCLCPP_LOG_WITH_(RCUTILS_LOG_FATAL_NAMED, logger, __VA_ARGS__)

#define RCLCPP_DEBUG_ONCE(logger, ...) \
  RCLCPP_LOG_WITH_(RCUTILS_LOG_DEBUG_ONCE_NAMED, logger, __VA_ARGS__)
#define RCLCPP_INFO_ONCE(logger, ...) \
  RCLCPP_LOG_WITH_(RCUTILS_LOG_INFO_ONCE_NAMED, logger, __VA_ARGS__)
#define RCLCPP_WARN_ONCE(logger, ...) \
  RCLCPP_LOG_WITH_(RCUTILS_LOG_WARN_ONCE_NAMED, logger, __VA_ARGS__)
#define RCLCPP_ERROR_ONCE(logger, ...) \
  RCLCPP_LOG_WITH_(RCUTILS_LOG_ERROR_ONCE_NAMED, logger, __VA_ARGS__)
#define RCLCPP_FATAL_ONCE(logger, ...) \
  RCLCPP_LOG_WITH_(RCUTILS_LOG_FATAL_ONCE_NAMED, logger, __VA_ARGS__)

#define RCLCPP_DEBUG_SKIPFIRST(logger, ...) \
  RCLCPP_LOG_WITH_(RCUTILS_LOG_DEBUG_SKIPFIRST_NAMED, logger, __VA_ARGS__)
#define RCLCPP_INFO_SKIPFIRST(logger, ...) \
  RCLCPP_LOG_WITH_(RCUTILS_LOG_INFO_SKIPFIRST_NAMED, logger, __VA_ARGS__)
#define RCLCPP_WARN_SKIPFIRST(logger, ...) \
  RCLCPP_LOG_WITH_(RCUTILS_LOG_WARN_SKIPFIRST_NAMED, logger, __VA_ARGS__)
#define RCLCPP_ERROR_SKIPFIRST(logger, ...) \
  RCLCPP_LOG_WITH_(RCUTILS_LOG_ERROR_SKIPFIRST_NAMED, logger, __VA_ARGS__)
#define RCLCPP_FATAL_SKIPFIRST(logger, ...) \
  RCLCPP_LOG_WITH_(RCUTILS_LOG_FATAL_SKIPFIRST_NAMED, logger, __VA_ARGS__)

#define RCLCPP_DEBUG_EXPRESSION(logger, expression, ...) \
  RCLCPP_LOG_EXPRESSION_WITH_(RCUTILS_LOG_DEBUG_EXPRESSION_NAMED, logger, expression, __VA_ARGS__)
#define RCLCPP_INFO_EXPRESSION(logger, expression, ...) \
  RCLCPP_LOG_EXPRESSION_WITH_(RCUTILS_LOG_INFO_EXPRESSION_NAMED, logger, expression, __VA_ARGS__)
#define RCLCPP_WARN_EXPRESSION(logger, expression, ...) \
  RCLCPP_LOG_EXPRESSION_WITH_(RCUTILS_LOG_WARN_EXPRESSION_NAMED, logger, expression, __VA_ARGS__)
#define RCLCPP_ERROR_EXPRESSION(logger, expression, ...) \
  RCLCPP_LOG_EXPRESSION_WITH_(RCUTILS_LOG_ERROR_EXPRESSION_NAMED, logger, expression, __VA_ARGS__)
#define RCLCPP_FATAL_EXPRESSION(logger, expression, ...) \
  RCLCPP_LOG_EXPRESSION_WITH_(RCUTILS_LOG_FATAL_EXPRESSION_NAMED, logger, expression, __VA_ARGS__)

#define RCLCPP_DEBUG_STREAM(logger, stream_arg) \
  RCLCPP_LOG_STREAM_WITH_(RCUTILS_LOG_DEBUG_NAMED, logger, stream_arg)
#define RCLCPP_INFO_STREAM(logger, stream_arg) \
  RCLCPP_LOG_STREAM_WITH_(RCUTILS_LOG_INFO_NAMED, logger, stream_arg)
#define RCLCPP_WARN_STREAM(logger, stream_arg) \
  RCLCPP_LOG_STREAM_WITH_(RCUTILS_LOG_WARN_NAMED, logger, stream_arg)
#define RCLCPP_ERROR_STREAM(logger, stream_arg) \
  RCLCPP_LOG_STREAM_WITH_(RCUTILS_LOG_ERROR_NAMED, logger, stream_arg)
#define RCLCPP_FATAL_STREAM(logger, stream_arg) \
  RCLCPP_LOG_STREAM_WITH_(RCUTILS_LOG_FATAL_NAMED, logger, stream_arg)

#define RCLCPP_DEBUG_STREAM_ONCE(logger, stream_arg) \
  RCLCPP_LOG_STREAM_WITH_(RCUTILS_LOG_DEBUG_ONCE_NAMED, logger, stream_arg)
#define RCLCPP_INFO_STREAM_ONCE(logger, stream_arg) \
  RCLCPP_LOG_STREAM_WITH_(RCUTILS_LOG_INFO_ONCE_NAMED, logger, stream_arg)
#define RCLCPP_WARN_STREAM_ONCE(logger, stream_arg) \
  RCLCPP_LOG_STREAM_WITH_(RCUTILS_LOG_WARN_ONCE_NAMED, logger, stream_arg)
#define RCLCPP_ERROR_STREAM_ONCE(logger, stream_arg) \
  RCLCPP_LOG_STREAM_WITH_(RCUTILS_LOG_ERROR_ONCE_NAMED, logger, stream_arg)
#define RCLCPP_FATAL_STREAM_ONCE(logger, stream_arg) \
  RCLCPP_LOG_STREAM_WITH_(RCUTILS_LOG_FATAL_ONCE_NAMED, logger, stream_arg)

#endif  // RCLCPP__LOGGING_HPP_
