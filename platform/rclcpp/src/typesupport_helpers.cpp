#include "rclcpp/typesupport_helpers.hpp"

#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>

#include "ament_index_cpp/get_package_prefix.hpp"

namespace rclcpp
{

namespace
{

std::string library_path_of(const std::string & package_name, const std::string & identifier)
{
  std::string prefix;
  try {
    prefix = ament_index_cpp::get_package_prefix(package_name);
  } catch (const ament_index_cpp::PackageNotFoundError & error) {
    throw std::runtime_error(error.what());
  }
  const std::string path = prefix + "/lib/lib" + package_name + "__" + identifier + ".so";
  if (!std::ifstream(path).good()) {
    throw std::runtime_error(
            "Typesupport library for " + package_name + " does not exist in '" + prefix + "'.");
  }
  return path;
}

// Calls the library's no-argument getter "<identifier>__<getter>__<pkg>__<module>__<Type>".
template<typename HandleT>
const HandleT * load_handle(
  const std::string & type, const std::string & identifier, rcpputils::SharedLibrary & library,
  const char * getter, const char * default_module, const char * kind)
{
  std::string package_name;
  std::string module;
  std::string type_name;
  std::tie(package_name, module, type_name) = extract_type_identifier(type);
  const std::string symbol = identifier + "__" + getter + "__" + package_name + "__" +
    (module.empty() ? default_module : module) + "__" + type_name;
  const std::string failure = "Something went wrong loading the typesupport library for " +
    std::string(kind) + " type " + package_name + "/" + type_name + ". ";
  if (!library.has_symbol(symbol)) {
    throw std::runtime_error(failure + "Library could not be found.");
  }
  using Getter = const HandleT * (*)();
  Getter get_handle = nullptr;
  try {
    get_handle = reinterpret_cast<Getter>(library.get_symbol(symbol));
  } catch (const std::runtime_error &) {
    throw std::runtime_error(failure + "Library could not be found.");
  }
  const HandleT * handle = get_handle != nullptr ? get_handle() : nullptr;
  if (handle == nullptr) {
    throw std::runtime_error(failure + "The library returned no type support.");
  }
  return handle;
}

}  // namespace

std::tuple<std::string, std::string, std::string>
extract_type_identifier(const std::string & full_type)
{
  const size_t first = full_type.find('/');
  const size_t last = full_type.rfind('/');
  if (first == std::string::npos || first == 0 || last == full_type.size() - 1) {
    throw std::runtime_error(
            "Message type is not of the form package/type and cannot be processed");
  }
  std::string module;
  if (last > first) {
    module = full_type.substr(first + 1, last - first - 1);
  }
  return std::make_tuple(full_type.substr(0, first), module, full_type.substr(last + 1));
}

std::shared_ptr<rcpputils::SharedLibrary>
get_typesupport_library(const std::string & type, const std::string & typesupport_identifier)
{
  const std::string package_name = std::get<0>(extract_type_identifier(type));
  return std::make_shared<rcpputils::SharedLibrary>(
    library_path_of(package_name, typesupport_identifier));
}

const rosidl_message_type_support_t *
get_typesupport_handle(
  const std::string & type, const std::string & typesupport_identifier,
  rcpputils::SharedLibrary & library)
{
  return load_handle<rosidl_message_type_support_t>(
    type, typesupport_identifier, library, "get_message_type_support_handle", "msg", "message");
}

const rosidl_message_type_support_t *
get_message_typesupport_handle(
  const std::string & type, const std::string & typesupport_identifier,
  rcpputils::SharedLibrary & library)
{
  return get_typesupport_handle(type, typesupport_identifier, library);
}

const rosidl_service_type_support_t *
get_service_typesupport_handle(
  const std::string & type, const std::string & typesupport_identifier,
  rcpputils::SharedLibrary & library)
{
  return load_handle<rosidl_service_type_support_t>(
    type, typesupport_identifier, library, "get_service_type_support_handle", "srv", "service");
}

}  // namespace rclcpp
