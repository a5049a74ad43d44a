#ifndef RCLCPP__PARAMETER_VALUE_HPP_
#define RCLCPP__PARAMETER_VALUE_HPP_

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "rcl_interfaces/msg/parameter_type.hpp"
#include "rcl_interfaces/msg/parameter_value.hpp"

namespace rclcpp
{

/// The parameter types; the numbers are those of rcl_interfaces/msg/ParameterType.
enum ParameterType : uint8_t
{
  PARAMETER_NOT_SET = 0,
  PARAMETER_BOOL = 1,
  PARAMETER_INTEGER = 2,
  PARAMETER_DOUBLE = 3,
  PARAMETER_STRING = 4,
  PARAMETER_BYTE_ARRAY = 5,
  PARAMETER_BOOL_ARRAY = 6,
  PARAMETER_INTEGER_ARRAY = 7,
  PARAMETER_DOUBLE_ARRAY = 8,
  PARAMETER_STRING_ARRAY = 9,
};

/// "not set", "bool", "integer", "double", "string", "byte_array", "bool_array",
/// "integer_array", "double_array", "string_array"; "unknown type" for anything else.
std::string to_string(ParameterType type);

std::ostream & operator<<(std::ostream & os, ParameterType type);

/// A value was read as a type it does not hold. The text is "expected [<type>] got [<type>]".
class ParameterTypeException : public std::runtime_error
{
public:
  ParameterTypeException(ParameterType expected, ParameterType actual)
  : std::runtime_error("expected [" + to_string(expected) + "] got [" + to_string(actual) + "]")
  {}
};

/// A parameter's value: nothing (not set) or one value of one of the nine types.
class ParameterValue
{
public:
  ParameterValue() = default;
  /// Throws std::runtime_error for a message whose type is none of ParameterType.
  explicit ParameterValue(const rcl_interfaces::msg::ParameterValue & value);
  explicit ParameterValue(bool bool_value) : value_(bool_value) {}
  explicit ParameterValue(int int_value) : value_(static_cast<int64_t>(int_value)) {}
  explicit ParameterValue(int64_t int_value) : value_(int_value) {}
  explicit ParameterValue(float double_value) : value_(static_cast<double>(double_value)) {}
  explicit ParameterValue(double double_value) : value_(double_value) {}
  explicit ParameterValue(const std::string & string_value) : value_(string_value) {}
  explicit ParameterValue(const char * string_value) : value_(std::string(string_value)) {}
  explicit ParameterValue(const std::vector<uint8_t> & byte_array_value)
  : value_(byte_array_value) {}
  explicit ParameterValue(const std::vector<bool> & bool_array_value)
  : value_(bool_array_value) {}
  explicit ParameterValue(const std::vector<int> & int_array_value)
  : value_(std::vector<int64_t>(int_array_value.begin(), int_array_value.end())) {}
  explicit ParameterValue(const std::vector<int64_t> & int_array_value)
  : value_(int_array_value) {}
  explicit ParameterValue(const std::vector<float> & double_array_value)
  : value_(std::vector<double>(double_array_value.begin(), double_array_value.end())) {}
  explicit ParameterValue(const std::vector<double> & double_array_value)
  : value_(double_array_value) {}
  explicit ParameterValue(const std::vector<std::string> & string_array_value)
  : value_(string_array_value) {}

  ParameterType get_type() const {return static_cast<ParameterType>(value_.index());}

  rcl_interfaces::msg::ParameterValue to_value_msg() const;

  bool operator==(const ParameterValue & rhs) const {return value_ == rhs.value_;}
  bool operator!=(const ParameterValue & rhs) const {return !(*this == rhs);}

  /// The value as the given type; throws ParameterTypeException when it holds another.
  template<ParameterType type>
  const auto & get() const
  {
    static_assert(type != PARAMETER_NOT_SET, "a value that is not set has nothing to get");
    if (get_type() != type) {
      throw ParameterTypeException(type, get_type());
    }
    return std::get<static_cast<size_t>(type)>(value_);
  }

  /// The value as a C++ type: bool, any integer type (read as int64_t), float or double
  /// (read as double), text, or the vector types of the constructors (int and float
  /// vectors are not stored as such: read them as int64_t and double vectors).
  template<typename T>
  decltype(auto) get() const
  {
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<U, ParameterValue>) {
      return static_cast<const ParameterValue &>(*this);
    } else if constexpr (std::is_same_v<U, bool>) {
      return get<PARAMETER_BOOL>();
    } else if constexpr (std::is_integral_v<U>) {
      return get<PARAMETER_INTEGER>();
    } else if constexpr (std::is_floating_point_v<U>) {
      return get<PARAMETER_DOUBLE>();
    } else if constexpr (std::is_convertible_v<U, std::string>) {
      return get<PARAMETER_STRING>();
    } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
      return get<PARAMETER_BYTE_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<bool>>) {
      return get<PARAMETER_BOOL_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<int64_t>>) {
      return get<PARAMETER_INTEGER_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<double>>) {
      return get<PARAMETER_DOUBLE_ARRAY>();
    } else if constexpr (std::is_same_v<U, std::vector<std::string>>) {
      return get<PARAMETER_STRING_ARRAY>();
    } else {
      static_assert(std::is_same_v<U, void>, "type not supported by ParameterValue::get");
    }
  }

private:
  // The alternatives are in the order of ParameterType, so index() is the type.
  std::variant<
    std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>,
    std::vector<bool>, std::vector<int64_t>, std::vector<double>, std::vector<std::string>>
  value_;
};

/// The value as text: "not set", "true", "42", "1.500000", "text", "[1, 2]", "[0x1, 0xff]".
std::string to_string(const ParameterValue & value);

}  // namespace rclcpp

#endif  // RCLCPP__PARAMETER_VALUE_HPP_
