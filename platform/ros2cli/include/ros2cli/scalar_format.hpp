#ifndef ROS2CLI__SCALAR_FORMAT_HPP_
#define ROS2CLI__SCALAR_FORMAT_HPP_

// Text forms of single values as the Python tools of ROS 2 print them, so that what this
// command line prints reads the same as on a Humble install.

#include <string>

namespace ros2cli
{

/// Python's repr() of a float: the shortest text that reads back to the same double, in fixed
/// notation for decimal exponents -4 to 15 ("20.0", "0.0001") and in scientific notation
/// otherwise ("1e-05", "1.5e+16"); "inf", "-inf", "nan".
std::string python_float_repr(double value);

/// The same value as a YAML scalar the way PyYAML writes it: scientific forms always carry a
/// fraction ("1.0e-05"), infinities and NaN are ".inf", "-.inf", ".nan".
std::string yaml_float(double value);

/// A string as PyYAML writes it in block style: plain when it would read back as the same
/// string, else single-quoted, or double-quoted with escapes when it holds control characters.
std::string yaml_string(const std::string & value);

/// Python's repr() of a str: single quotes unless the text holds a single quote and no double
/// quote; backslash escapes for control characters.
std::string python_string_repr(const std::string & value);

/// UTF-8 encoding of one code point below 0x110000.
std::string utf8_encode(unsigned int code_point);

/// Decodes text that must hold exactly one UTF-8 encoded code point; false otherwise.
bool utf8_single_code_point(const std::string & text, unsigned int & code_point);

}  // namespace ros2cli

#endif  // ROS2CLI__SCALAR_FORMAT_HPP_
