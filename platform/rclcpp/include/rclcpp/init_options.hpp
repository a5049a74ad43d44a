#ifndef RCLCPP__INIT_OPTIONS_HPP_
#define RCLCPP__INIT_OPTIONS_HPP_

#include <cstddef>
#include <cstdint>
#include <limits>

namespace rclcpp
{

/// Options for initialising a context.
class InitOptions
{
public:
  /// Shut the context down when SIGINT or SIGTERM arrives (with the handlers installed).
  bool shutdown_on_signal = true;

  /// Domain id meaning "take ROS_DOMAIN_ID from the environment, else 0".
  static constexpr size_t default_domain_id = std::numeric_limits<size_t>::max();

  InitOptions() = default;

  InitOptions & auto_initialize_logging(bool initialize_logging)
  {
    initialize_logging_ = initialize_logging;
    return *this;
  }
  bool auto_initialize_logging() const {return initialize_logging_;}

  /// An explicit domain id overrides ROS_DOMAIN_ID.
  void set_domain_id(size_t domain_id) {domain_id_ = domain_id;}
  size_t get_domain_id() const {return domain_id_;}

  void use_default_domain_id() {domain_id_ = default_domain_id;}

private:
  bool initialize_logging_ = true;
  size_t domain_id_ = default_domain_id;
};

}  // namespace rclcpp

#endif  // RCLCPP__INIT_OPTIONS_HPP_
