#include "ros2cli/package_index.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ament_index_cpp/get_package_prefix.hpp"
#include "ament_index_cpp/get_packages_with_prefixes.hpp"
#include "ament_index_cpp/get_resource.hpp"
#include "ament_index_cpp/get_resources.hpp"

namespace ros2cli
{

namespace fs = std::filesystem;

std::map<std::string, std::string> installed_packages()
{
  return ament_index_cpp::get_packages_with_prefixes();
}

std::optional<std::string> package_prefix(const std::string & package)
{
  try {
    return ament_index_cpp::get_package_prefix(package);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::vector<std::string> package_executables(const std::string & prefix, const std::string & package)
{
  std::vector<std::string> names;
  std::error_code error;
  const fs::path directory = fs::path(prefix) / "lib" / package;
  for (const auto & entry : fs::directory_iterator(directory, error)) {
    std::error_code status_error;
    if (entry.is_regular_file(status_error) &&
      ::access(entry.path().c_str(), X_OK) == 0)
    {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<InterfaceName> package_interfaces(const std::string & package)
{
  std::string content;
  std::string prefix;
  if (!ament_index_cpp::get_resource("rosidl_interfaces", package, content, &prefix)) {
    return {};
  }
  std::set<std::string> seen;
  std::vector<InterfaceName> names;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line); ) {
    const auto slash = line.find('/');
    const auto dot = line.rfind('.');
    if (slash == std::string::npos || dot == std::string::npos || dot < slash) {
      continue;
    }
    InterfaceName name{package, line.substr(0, slash), line.substr(slash + 1, dot - slash - 1)};
    const std::string extension = line.substr(dot + 1);
    // A service's request and response are also listed as messages under srv/; they are
    // parts of the service, not interfaces of their own.
    if (extension != "idl" && extension != name.kind) {
      continue;
    }
    if ((name.kind == "msg" || name.kind == "srv" || name.kind == "action") &&
      seen.insert(name.full()).second)
    {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end(), [](const InterfaceName & a, const InterfaceName & b) {
      return a.full() < b.full();
    });
  return names;
}

std::vector<std::string> interface_packages()
{
  std::vector<std::string> names;
  for (const auto & entry : ament_index_cpp::get_resources("rosidl_interfaces")) {
    names.push_back(entry.first);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> interface_definition(const InterfaceName & type)
{
  const auto prefix = package_prefix(type.package);
  if (!prefix) {
    return std::nullopt;
  }
  const fs::path path = fs::path(*prefix) / "share" / type.package / type.kind /
    (type.name + "." + type.kind);
  std::ifstream file(path);
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

namespace
{

const std::set<std::string> & primitive_types()
{
  static const std::set<std::string> types{"bool", "byte", "char", "float32", "float64", "int8",
    "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", "string", "wstring"};
  return types;
}

std::string without_comment(const std::string & line)
{
  // '#' inside a quoted default value is not a comment.
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

std::string trimmed(const std::string & text)
{
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return "";
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The message type a field line refers to, if it is a field of a message type.
std::optional<InterfaceName> nested_type(const std::string & line, const std::string & package)
{
  const std::string body = trimmed(without_comment(line));
  // A constant has a '='; the bound of a sequence ("Type[<=3] name") is no constant.
  std::string unbounded = body;
  for (auto at = unbounded.find("<="); at != std::string::npos; at = unbounded.find("<=")) {
    unbounded.erase(at, 2);
  }
  if (body.empty() || unbounded.find('=') != std::string::npos || body == "---") {
    return std::nullopt;
  }
  std::string type = body.substr(0, body.find_first_of(" \t"));
  type = type.substr(0, type.find('['));
  type = type.substr(0, type.find("<="));
  if (primitive_types().count(type) != 0) {
    return std::nullopt;
  }
  auto name = parse_interface_name(type.find('/') == std::string::npos ? package + "/" + type : type,
      "msg");
  if (!name || name->kind != "msg") {
    return std::nullopt;
  }
  return name;
}

void expand(std::ostringstream & out, const std::string & text, const std::string & package,
  size_t depth, std::set<std::string> & open)
{
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line); ) {
    if (depth > 0) {
      line = trimmed(without_comment(line));
      if (line.empty()) {
        continue;
      }
    }
    out << std::string(depth, '\t') << line << "\n";
    const auto type = nested_type(line, package);
    // A type that contains itself cannot be generated, but a broken file must not loop.
    if (!type || open.count(type->full()) != 0) {
      continue;
    }
    const auto definition = interface_definition(*type);
    if (definition) {
      open.insert(type->full());
      expand(out, *definition, type->package, depth + 1, open);
      open.erase(type->full());
    }
  }
}

}  // namespace

std::optional<std::string> expanded_interface_definition(const InterfaceName & type)
{
  const auto definition = interface_definition(type);
  if (!definition) {
    return std::nullopt;
  }
  std::ostringstream out;
  std::set<std::string> open{type.full()};
  expand(out, *definition, type.package, 0, open);
  return out.str();
}

}  // namespace ros2cli
