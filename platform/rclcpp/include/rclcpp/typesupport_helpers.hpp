#ifndef RCLCPP__TYPESUPPORT_HELPERS_HPP_
#define RCLCPP__TYPESUPPORT_HELPERS_HPP_

#include <memory>
#include <string>
#include <tuple>

#include "rcpputils/shared_library.hpp"
#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"

namespace rclcpp
{

/// Splits "pkg/msg/Type" (or "pkg/Type") into package, middle module ("msg", "srv", or ""
/// when absent) and type name. Throws std::runtime_error for anything else: no separator,
/// an empty package or an empty type name.
std::tuple<std::string, std::string, std::string>
extract_type_identifier(const std::string & full_type);

/// Loads the type support library of the type's package, e.g. for
/// ("veltra_interfaces/msg/Joints", "rosidl_typesupport_cpp")
/// <prefix>/lib/libveltra_interfaces__rosidl_typesupport_cpp.so, the prefix coming from the
/// ament index (AMENT_PREFIX_PATH). Throws std::runtime_error for a malformed type, a
/// package that is not installed, a library that does not exist or does not load.
std::shared_ptr<rcpputils::SharedLibrary>
get_typesupport_library(const std::string & type, const std::string & typesupport_identifier);

/// The message type support handle of type in a library from get_typesupport_library; the
/// library must stay loaded as long as the handle is used. Throws std::runtime_error
/// ("Something went wrong loading the typesupport library for message type pkg/Type. ...")
/// when the library does not hold the type.
const rosidl_message_type_support_t *
get_typesupport_handle(
  const std::string & type, const std::string & typesupport_identifier,
  rcpputils::SharedLibrary & library);

/// The same as get_typesupport_handle.
const rosidl_message_type_support_t *
get_message_typesupport_handle(
  const std::string & type, const std::string & typesupport_identifier,
  rcpputils::SharedLibrary & library);

/// The service type support handle of type ("pkg/srv/Type"), as get_typesupport_handle.
const rosidl_service_type_support_t *
get_service_typesupport_handle(
  const std::string & type, const std::string & typesupport_identifier,
  rcpputils::SharedLibrary & library);

}  // namespace rclcpp

#endif  // RCLCPP__TYPESUPPORT_HELPERS_HPP_
