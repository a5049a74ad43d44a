#include "ros2cli/interface_types.hpp"

#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ament_index_cpp/get_package_prefix.hpp"
#include "rcpputils/shared_library.hpp"

namespace ros2cli
{

namespace
{

bool is_identifier(const std::string & text)
{
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
      return false;
    }
  }
  return true;
}

std::shared_ptr<rcpputils::SharedLibrary> open_introspection_library(const InterfaceName & type)
{
  std::string prefix;
  try {
    prefix = ament_index_cpp::get_package_prefix(type.package);
  } catch (const std::exception &) {
    throw UnknownTypeError("package '" + type.package + "' not found");
  }
  const auto path = std::filesystem::path(prefix) / "lib" /
    ("lib" + type.package + "__rosidl_typesupport_introspection_cpp.so");
  if (!std::filesystem::exists(path)) {
    throw UnknownTypeError("package '" + type.package + "' has no C++ introspection library");
  }
  try {
    return std::make_shared<rcpputils::SharedLibrary>(path.string());
  } catch (const std::exception & error) {
    throw UnknownTypeError("cannot load '" + path.string() + "': " + error.what());
  }
}

template<typename HandleT>
const HandleT * call_getter(rcpputils::SharedLibrary & library, const std::string & symbol,
  const InterfaceName & type)
{
  if (!library.has_symbol(symbol)) {
    throw UnknownTypeError("type '" + type.full() + "' not found");
  }
  using Getter = const HandleT * (*)();
  auto getter = reinterpret_cast<Getter>(library.get_symbol(symbol));
  const HandleT * handle = getter();
  if (handle == nullptr || handle->data == nullptr) {
    throw UnknownTypeError("type '" + type.full() + "' has no introspection data");
  }
  return handle;
}

}  // namespace

std::optional<InterfaceName> parse_interface_name(
  const std::string & text, const std::string & default_kind)
{
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const auto slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  InterfaceName name;
  if (parts.size() == 3) {
    name = {parts[0], parts[1], parts[2]};
  } else if (parts.size() == 2) {
    name = {parts[0], default_kind, parts[1]};
  } else {
    return std::nullopt;
  }
  if (!is_identifier(name.package) || !is_identifier(name.name) ||
    (name.kind != "msg" && name.kind != "srv" && name.kind != "action"))
  {
    return std::nullopt;
  }
  return name;
}

MessageIntrospection MessageIntrospection::load(const InterfaceName & type)
{
  // An action's goal, result, feedback and service parts are messages of kind "action".
  if (type.kind != "msg" && type.kind != "srv" && type.kind != "action") {
    throw UnknownTypeError("'" + type.full() + "' is not a message type");
  }
  MessageIntrospection result;
  result.library_ = open_introspection_library(type);
  const auto * handle = call_getter<rosidl_message_type_support_t>(
    *result.library_,
    "rosidl_typesupport_introspection_cpp__get_message_type_support_handle__" + type.package +
    "__" + type.kind + "__" + type.name, type);
  result.members_ =
    static_cast<const rosidl_typesupport_introspection_cpp::MessageMembers *>(handle->data);
  return result;
}

ServiceIntrospection ServiceIntrospection::load(const InterfaceName & type)
{
  if (type.kind != "srv") {
    throw UnknownTypeError("'" + type.full() + "' is not a service type");
  }
  ServiceIntrospection result;
  result.library_ = open_introspection_library(type);
  const auto * handle = call_getter<rosidl_service_type_support_t>(
    *result.library_,
    "rosidl_typesupport_introspection_cpp__get_service_type_support_handle__" + type.package +
    "__srv__" + type.name, type);
  result.members_ =
    static_cast<const rosidl_typesupport_introspection_cpp::ServiceMembers *>(handle->data);
  if (result.members_->request_members_ == nullptr ||
    result.members_->response_members_ == nullptr)
  {
    throw UnknownTypeError("type '" + type.full() + "' has no introspection data");
  }
  return result;
}

std::string type_name_of(const rosidl_typesupport_introspection_cpp::MessageMembers & members)
{
  std::string ns = members.message_namespace_;
  const auto separator = ns.find("::");
  if (separator != std::string::npos) {
    ns = ns.substr(0, separator) + "/" + ns.substr(separator + 2);
  }
  return ns + "/" + members.message_name_;
}

}  // namespace ros2cli
