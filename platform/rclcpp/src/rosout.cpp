#include "rclcpp/detail/rosout.hpp"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/node.hpp"
#include "rcutils/logging.h"

namespace rclcpp
{
namespace detail
{

namespace
{

using LogPublisher = RosoutRegistration::LogPublisher;

struct Registration
{
  std::string logger_name;
  std::shared_ptr<LogPublisher> publisher;
};

struct Registry
{
  std::mutex mutex;
  // In creation order: the oldest living node also carries the lines of loggers that no
  // node owns (such as "rclcpp"), under their own names.
  std::vector<Registration> registrations;

  std::shared_ptr<LogPublisher> find(const std::string & logger_name) const
  {
    for (const Registration & registration : registrations) {
      if (registration.logger_name == logger_name) {
        return registration.publisher;
      }
    }
    for (const Registration & registration : registrations) {
      if (registration.publisher) {
        return registration.publisher;
      }
    }
    return nullptr;
  }
};

Registry & registry()
{
  // Never destroyed: log lines may still come from static destructors at exit.
  static Registry * instance = new Registry;
  return *instance;
}

std::atomic<bool> g_console{true};
std::atomic<bool> g_rosout{true};

// Set while this thread publishes a line, so that anything logged on the way (by the
// middleware, say) reaches the console only instead of recursing.
thread_local bool t_publishing = false;

std::string format_message(const char * format, va_list * args)
{
  va_list measure;
  va_copy(measure, *args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) {
    return std::string();
  }
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  va_list fill;
  va_copy(fill, *args);
  std::vsnprintf(buffer.data(), buffer.size(), format, fill);
  va_end(fill);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

void publish_line(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * format, va_list * args)
{
  if (t_publishing || name == nullptr) {
    return;
  }
  std::shared_ptr<LogPublisher> publisher;
  {
    Registry & all = registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    publisher = all.find(name);
  }
  if (!publisher) {
    return;
  }
  t_publishing = true;
  rcl_interfaces::msg::Log line;
  line.stamp.sec = static_cast<int32_t>(timestamp / 1000000000);
  line.stamp.nanosec = static_cast<uint32_t>(timestamp % 1000000000);
  line.level = static_cast<uint8_t>(severity);
  line.name = name;
  line.msg = format_message(format, args);
  if (location != nullptr) {
    line.file = location->file_name != nullptr ? location->file_name : "";
    line.function = location->function_name != nullptr ? location->function_name : "";
    line.line = static_cast<uint32_t>(location->line_number);
  }
  try {
    publisher->publish(line);
  } catch (...) {
    // A line that cannot be published is still on the console; logging must not throw.
  }
  t_publishing = false;
}

void output_handler(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * format, va_list * args)
{
  if (g_console.load()) {
    va_list console_args;
    va_copy(console_args, *args);
    rcutils_logging_console_output_handler(
      location, severity, name, timestamp, format, &console_args);
    va_end(console_args);
  }
  if (g_rosout.load()) {
    va_list rosout_args;
    va_copy(rosout_args, *args);
    publish_line(location, severity, name, timestamp, format, &rosout_args);
    va_end(rosout_args);
  }
}

}  // namespace

void install_log_output_handler(bool console, bool rosout)
{
  g_console.store(console);
  g_rosout.store(rosout);
  rcutils_logging_set_output_handler(&output_handler);
}

bool rosout_logging_enabled()
{
  return g_rosout.load();
}

RosoutRegistration::RosoutRegistration(
  std::string logger_name, std::shared_ptr<LogPublisher> publisher)
: logger_name_(std::move(logger_name)), publisher_(std::move(publisher))
{
  Registry & all = registry();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.registrations.push_back(Registration{logger_name_, publisher_});
}

RosoutRegistration::~RosoutRegistration()
{
  Registry & all = registry();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto mine = std::find_if(
    all.registrations.begin(), all.registrations.end(),
    [this](const Registration & registration) {
      return registration.logger_name == logger_name_ && registration.publisher == publisher_;
    });
  if (mine != all.registrations.end()) {
    all.registrations.erase(mine);
  }
}

}  // namespace detail

void Node::set_up_rosout()
{
  if (!detail::rosout_logging_enabled()) {
    return;
  }
  // A node that wants no /rosout registers its logger without a publisher, so that its
  // lines are not carried by another node either.
  std::shared_ptr<detail::RosoutRegistration::LogPublisher> publisher;
  if (options_.enable_rosout()) {
    publisher = create_publisher<rcl_interfaces::msg::Log>("/rosout", options_.rosout_qos());
  }
  rosout_ = std::make_shared<detail::RosoutRegistration>(core_->logger_name(), publisher);
}

}  // namespace rclcpp
