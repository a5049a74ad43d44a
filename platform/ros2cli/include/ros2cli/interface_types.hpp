#ifndef ROS2CLI__INTERFACE_TYPES_HPP_
#define ROS2CLI__INTERFACE_TYPES_HPP_

// Interface types known only by name ("pkg/msg/Type"), found through the ament index and
// loaded from the package's introspection type-support library at run time.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "rosidl_runtime_c/message_type_support_struct.h"
#include "rosidl_runtime_c/service_type_support_struct.h"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"
#include "rosidl_typesupport_introspection_cpp/service_introspection.hpp"

namespace rcpputils
{
class SharedLibrary;
}

namespace ros2cli
{

struct InterfaceName
{
  std::string package;
  std::string kind;  ///< "msg", "srv" or "action"
  std::string name;

  std::string full() const {return package + "/" + kind + "/" + name;}
};

/// Splits "pkg/kind/Name"; "pkg/Name" takes default_kind. Nothing for any other shape or
/// for a part that is not a valid identifier, so a name can never escape into a path.
std::optional<InterfaceName> parse_interface_name(
  const std::string & text, const std::string & default_kind);

/// Thrown when a type cannot be found or loaded; what() says which and why.
class UnknownTypeError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// A message type's introspection description, with the library that holds it kept open.
class MessageIntrospection
{
public:
  /// Throws UnknownTypeError.
  static MessageIntrospection load(const InterfaceName & type);

  const rosidl_typesupport_introspection_cpp::MessageMembers * members() const {return members_;}

private:
  std::shared_ptr<rcpputils::SharedLibrary> library_;
  const rosidl_typesupport_introspection_cpp::MessageMembers * members_ = nullptr;
};

class ServiceIntrospection
{
public:
  /// Throws UnknownTypeError.
  static ServiceIntrospection load(const InterfaceName & type);

  const rosidl_typesupport_introspection_cpp::MessageMembers * request() const
  {
    return members_->request_members_;
  }
  const rosidl_typesupport_introspection_cpp::MessageMembers * response() const
  {
    return members_->response_members_;
  }

private:
  std::shared_ptr<rcpputils::SharedLibrary> library_;
  const rosidl_typesupport_introspection_cpp::ServiceMembers * members_ = nullptr;
};

/// "pkg/msg/Type" of introspection members ("pkg::msg" + "Type").
std::string type_name_of(const rosidl_typesupport_introspection_cpp::MessageMembers & members);

}  // namespace ros2cli

#endif  // ROS2CLI__INTERFACE_TYPES_HPP_
