#include "rclcpp/parameter_value.hpp"

#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "rclcpp/parameter.hpp"

namespace rclcpp
{

namespace
{

template<typename ValueT, typename PrintT = ValueT>
std::string array_to_string(
  const std::vector<ValueT> & array, std::ios::fmtflags flags = std::ios::dec)
{
  std::stringstream text;
  text.setf(flags, std::ios_base::basefield | std::ios::boolalpha);
  text << std::showbase << "[";
  bool first = true;
  for (const ValueT & value : array) {
    if (!first) {
      text << ", ";
    }
    first = false;
    text << static_cast<PrintT>(value);
  }
  text << "]";
  return text.str();
}

}  // namespace

ParameterValue::ParameterValue(const rcl_interfaces::msg::ParameterValue & value)
{
  switch (value.type) {
    case PARAMETER_NOT_SET: break;
    case PARAMETER_BOOL: value_ = value.bool_value; break;
    case PARAMETER_INTEGER: value_ = value.integer_value; break;
    case PARAMETER_DOUBLE: value_ = value.double_value; break;
    case PARAMETER_STRING: value_ = value.string_value; break;
    case PARAMETER_BYTE_ARRAY: value_ = value.byte_array_value; break;
    case PARAMETER_BOOL_ARRAY: value_ = value.bool_array_value; break;
    case PARAMETER_INTEGER_ARRAY: value_ = value.integer_array_value; break;
    case PARAMETER_DOUBLE_ARRAY: value_ = value.double_array_value; break;
    case PARAMETER_STRING_ARRAY: value_ = value.string_array_value; break;
    default:
      throw std::runtime_error("Unknown type: " + std::to_string(value.type));
  }
}

rcl_interfaces::msg::ParameterValue ParameterValue::to_value_msg() const
{
  rcl_interfaces::msg::ParameterValue message;
  message.type = get_type();
  switch (get_type()) {
    case PARAMETER_NOT_SET: break;
    case PARAMETER_BOOL: message.bool_value = get<bool>(); break;
    case PARAMETER_INTEGER: message.integer_value = get<int64_t>(); break;
    case PARAMETER_DOUBLE: message.double_value = get<double>(); break;
    case PARAMETER_STRING: message.string_value = get<std::string>(); break;
    case PARAMETER_BYTE_ARRAY: message.byte_array_value = get<std::vector<uint8_t>>(); break;
    case PARAMETER_BOOL_ARRAY: message.bool_array_value = get<std::vector<bool>>(); break;
    case PARAMETER_INTEGER_ARRAY:
      message.integer_array_value = get<std::vector<int64_t>>();
      break;
    case PARAMETER_DOUBLE_ARRAY: message.double_array_value = get<std::vector<double>>(); break;
    case PARAMETER_STRING_ARRAY:
      message.string_array_value = get<std::vector<std::string>>();
      break;
  }
  return message;
}

rcl_interfaces::msg::ParameterValue Parameter::get_value_message() const
{
  return value_.to_value_msg();
}

Parameter Parameter::from_parameter_msg(const rcl_interfaces::msg::Parameter & parameter)
{
  return Parameter(parameter.name, ParameterValue(parameter.value));
}

rcl_interfaces::msg::Parameter Parameter::to_parameter_msg() const
{
  rcl_interfaces::msg::Parameter message;
  message.name = name_;
  message.value = value_.to_value_msg();
  return message;
}

std::string to_string(ParameterType type)
{
  switch (type) {
    case PARAMETER_NOT_SET: return "not set";
    case PARAMETER_BOOL: return "bool";
    case PARAMETER_INTEGER: return "integer";
    case PARAMETER_DOUBLE: return "double";
    case PARAMETER_STRING: return "string";
    case PARAMETER_BYTE_ARRAY: return "byte_array";
    case PARAMETER_BOOL_ARRAY: return "bool_array";
    case PARAMETER_INTEGER_ARRAY: return "integer_array";
    case PARAMETER_DOUBLE_ARRAY: return "double_array";
    case PARAMETER_STRING_ARRAY: return "string_array";
  }
  return "unknown type";
}

std::ostream & operator<<(std::ostream & os, ParameterType type)
{
  return os << to_string(type);
}

std::string to_string(const ParameterValue & value)
{
  switch (value.get_type()) {
    case PARAMETER_NOT_SET: return "not set";
    case PARAMETER_BOOL: return value.get<bool>() ? "true" : "false";
    case PARAMETER_INTEGER: return std::to_string(value.get<int64_t>());
    case PARAMETER_DOUBLE: return std::to_string(value.get<double>());
    case PARAMETER_STRING: return value.get<std::string>();
    case PARAMETER_BYTE_ARRAY:
      return array_to_string<uint8_t, int>(value.get<std::vector<uint8_t>>(), std::ios::hex);
    case PARAMETER_BOOL_ARRAY:
      return array_to_string(value.get<std::vector<bool>>(), std::ios::boolalpha);
    case PARAMETER_INTEGER_ARRAY: return array_to_string(value.get<std::vector<int64_t>>());
    case PARAMETER_DOUBLE_ARRAY: return array_to_string(value.get<std::vector<double>>());
    case PARAMETER_STRING_ARRAY:
      return array_to_string(value.get<std::vector<std::string>>());
  }
  return "unknown type";
}

std::string _to_json_dict_entry(const Parameter & param)
{
  return "\"" + param.get_name() + "\": {\"type\": \"" + param.get_type_name() +
         "\", \"value\": \"" + param.value_to_string() + "\"}";
}

std::ostream & operator<<(std::ostream & os, const Parameter & param)
{
  return os << "{" << _to_json_dict_entry(param) << "}";
}

std::ostream & operator<<(std::ostream & os, const std::vector<Parameter> & parameters)
{
  os << "{";
  bool first = true;
  for (const Parameter & param : parameters) {
    if (!first) {
      os << ", ";
    }
    first = false;
    os << _to_json_dict_entry(param);
  }
  return os << "}";
}

}  // namespace rclcpp
