#include "ros2cli/scalar_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <system_error>

namespace ros2cli
{

std::string python_float_repr(double value)
{
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  // Shortest round-trip digits come from to_chars in scientific form: "d.ddde±XX".
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  std::string sign;
  if (text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const auto e = text.find('e');
  std::string digits = text.substr(0, e);
  const int exponent = std::stoi(text.substr(e + 1));
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int count = static_cast<int>(digits.size());

  if (exponent >= -4 && exponent < 16) {
    std::string out;
    if (exponent < 0) {
      out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else if (exponent + 1 >= count) {
      out = digits + std::string(static_cast<size_t>(exponent + 1 - count), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<size_t>(exponent + 1)) + "." +
        digits.substr(static_cast<size_t>(exponent + 1));
    }
    return sign + out;
  }
  std::string mantissa = digits.substr(0, 1);
  if (count > 1) {
    mantissa += "." + digits.substr(1);
  }
  char exponent_text[16];
  std::snprintf(exponent_text, sizeof(exponent_text), "e%c%02d", exponent < 0 ? '-' : '+',
    std::abs(exponent));
  return sign + mantissa + exponent_text;
}

std::string yaml_float(double value)
{
  if (std::isnan(value)) {
    return ".nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-.inf" : ".inf";
  }
  std::string text = python_float_repr(value);
  const auto e = text.find('e');
  if (e != std::string::npos && text.find('.') == std::string::npos) {
    text.insert(e, ".0");
  }
  return text;
}

namespace
{

// Texts that a YAML 1.1 reader would take for something other than a string.
bool resolves_to_non_string(const std::string & text)
{
  static const std::regex implicit(
    "~|null|Null|NULL"
    "|yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
    "|[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
    "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+"
    "|[-+]?([0-9][0-9_]*)?\\.[0-9.]*([eE][-+][0-9]+)?"
    "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"
    "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
    "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?([Tt ].*)?"
    "|<<|=");
  return std::regex_match(text, implicit);
}

bool is_control(unsigned char c)
{
  return c < 0x20 || c == 0x7f;
}

bool can_be_plain(const std::string & text)
{
  if (text.empty() || resolves_to_non_string(text)) {
    return false;
  }
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') {
    return false;
  }
  if (text == "..." || text == "---" || text.rfind("--- ", 0) == 0 || text.rfind("... ", 0) == 0) {
    return false;
  }
  static const std::string always_indicators = "#,[]{}&*!|>'\"%@`";
  if (always_indicators.find(text.front()) != std::string::npos) {
    return false;
  }
  if ((text.front() == '-' || text.front() == '?' || text.front() == ':') &&
    (text.size() == 1 || text[1] == ' '))
  {
    return false;
  }
  if (text.find(": ") != std::string::npos || text.find(" #") != std::string::npos) {
    return false;
  }
  for (unsigned char c : text) {
    if (is_control(c)) {
      return false;
    }
  }
  return true;
}

void escape_into(std::string & out, unsigned char c)
{
  switch (c) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\\': out += "\\\\"; break;
    case '\0': out += "\\0"; break;
    default: {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "\\x%02x", c);
        out += hex;
      }
  }
}

}  // namespace

std::string yaml_string(const std::string & value)
{
  if (can_be_plain(value)) {
    return value;
  }
  bool has_control = false;
  for (unsigned char c : value) {
    has_control = has_control || is_control(c);
  }
  std::string out;
  if (!has_control) {
    out = "'";
    for (char c : value) {
      out += c;
      if (c == '\'') {
        out += '\'';
      }
    }
    return out + "'";
  }
  out = "\"";
  for (unsigned char c : value) {
    if (c == '"') {
      out += "\\\"";
    } else if (is_control(c) || c == '\\') {
      escape_into(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string python_string_repr(const std::string & value)
{
  const bool has_single = value.find('\'') != std::string::npos;
  const bool has_double = value.find('"') != std::string::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : value) {
    if (c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (is_control(c) || c == '\\') {
      if (c == '\0') {
        out += "\\x00";
      } else {
        escape_into(out, c);
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + quote;
}

std::string utf8_encode(unsigned int code_point)
{
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

bool utf8_single_code_point(const std::string & text, unsigned int & code_point)
{
  if (text.empty()) {
    return false;
  }
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  if (lead < 0x80) {
    length = 1;
    code_point = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return false;
  }
  if (text.size() != length) {
    return false;
  }
  for (size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      return false;
    }
    code_point = (code_point << 6) | (c & 0x3F);
  }
  return true;
}

}  // namespace ros2cli
