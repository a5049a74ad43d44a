#include "ros2cli/message_yaml.hpp"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "ros2cli/interface_types.hpp"
#include "ros2cli/scalar_format.hpp"

namespace ros2cli
{

namespace ts = rosidl_typesupport_introspection_cpp;

namespace
{

// rosidl gives an empty message one placeholder field; Python's classes leave it out, and so
// does every text form here.
const char * const placeholder_field = "structure_needs_at_least_one_member";

bool visible(const Member & member)
{
  return std::strcmp(member.name_, placeholder_field) != 0;
}

size_t visible_count(const Members & members)
{
  size_t count = 0;
  for (uint32_t i = 0; i < members.member_count_; ++i) {
    count += visible(members.members_[i]) ? 1 : 0;
  }
  return count;
}

const Members & nested_members(const Member & member)
{
  return *static_cast<const Members *>(member.members_->data);
}

bool is_sequence(const Member & member)
{
  return member.is_array_ && (member.is_upper_bound_ || member.array_size_ == 0);
}

size_t element_count(const Member & member, const void * field)
{
  return is_sequence(member) ? member.size_function(field) : member.array_size_;
}

const void * field_of(const void * message, const Member & member)
{
  return static_cast<const char *>(message) + member.offset_;
}

void * field_of(void * message, const Member & member)
{
  return static_cast<char *>(message) + member.offset_;
}

std::string from_utf16(const std::u16string & text)
{
  std::string out;
  for (char16_t unit : text) {
    out += utf8_encode(unit);
  }
  return out;
}

// One primitive, string or wide string read from memory.
enum class Style { yaml, csv, repr };

template<typename T>
T load(const void * p)
{
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

std::string truncated(const std::string & text, const OutputOptions & options, bool * cut)
{
  *cut = options.truncate_length != 0 && text.size() > options.truncate_length;
  return *cut ? text.substr(0, options.truncate_length) : text;
}

std::string format_string(const std::string & raw, Style style, const OutputOptions & options)
{
  bool cut = false;
  const std::string text = truncated(raw, options, &cut);
  switch (style) {
    case Style::yaml: return yaml_string(cut ? text + "..." : text);
    case Style::csv: return cut ? text + "..." : text;
    case Style::repr: return python_string_repr(text);
  }
  return text;
}

std::string format_primitive(
  uint8_t type_id, const void * p, Style style, const OutputOptions & options)
{
  auto floating = [style](double v) {
      return style == Style::yaml ? yaml_float(v) : python_float_repr(v);
    };
  switch (type_id) {
    case ts::ROS_TYPE_FLOAT: return floating(static_cast<double>(load<float>(p)));
    case ts::ROS_TYPE_DOUBLE: return floating(load<double>(p));
    case ts::ROS_TYPE_LONG_DOUBLE: return floating(static_cast<double>(load<long double>(p)));
    case ts::ROS_TYPE_BOOLEAN:
      if (style == Style::yaml) {
        return load<bool>(p) ? "true" : "false";
      }
      return load<bool>(p) ? "True" : "False";
    case ts::ROS_TYPE_CHAR: return format_string(utf8_encode(load<unsigned char>(p)), style, options);
    case ts::ROS_TYPE_OCTET:
      if (style == Style::repr) {
        char text[16];
        std::snprintf(text, sizeof(text), "b'\\x%02x'", load<unsigned char>(p));
        return text;
      }
      return std::to_string(load<unsigned char>(p));
    case ts::ROS_TYPE_UINT8: return std::to_string(load<uint8_t>(p));
    case ts::ROS_TYPE_INT8: return std::to_string(load<int8_t>(p));
    case ts::ROS_TYPE_UINT16: return std::to_string(load<uint16_t>(p));
    case ts::ROS_TYPE_INT16: return std::to_string(load<int16_t>(p));
    case ts::ROS_TYPE_UINT32: return std::to_string(load<uint32_t>(p));
    case ts::ROS_TYPE_INT32: return std::to_string(load<int32_t>(p));
    case ts::ROS_TYPE_UINT64: return std::to_string(load<uint64_t>(p));
    case ts::ROS_TYPE_INT64: return std::to_string(load<int64_t>(p));
    case ts::ROS_TYPE_STRING:
      return format_string(*static_cast<const std::string *>(p), style, options);
    case ts::ROS_TYPE_WSTRING:
      return format_string(from_utf16(*static_cast<const std::u16string *>(p)), style, options);
    default: return "?";
  }
}

// Element i of an array field: strings and messages are addressed in place, primitives are
// copied out (a std::vector<bool> has no addressable elements).
std::string format_element(
  const Member & member, const void * field, size_t index, Style style,
  const OutputOptions & options)
{
  if (member.type_id_ == ts::ROS_TYPE_STRING || member.type_id_ == ts::ROS_TYPE_WSTRING) {
    return format_primitive(member.type_id_, member.get_const_function(field, index), style,
             options);
  }
  alignas(16) unsigned char value[16] = {};
  member.fetch_function(field, index, value);
  return format_primitive(member.type_id_, value, style, options);
}

size_t shown_count(size_t count, const OutputOptions & options, bool * cut)
{
  *cut = options.truncate_length != 0 && count > options.truncate_length;
  return *cut ? options.truncate_length : count;
}

// ---- YAML out --------------------------------------------------------------------------

void yaml_fields(std::string & out, const Members & members, const void * message, size_t indent,
  const OutputOptions & options);

void yaml_list_items(std::string & out, const Member & member, const void * field, size_t indent,
  const OutputOptions & options)
{
  bool cut = false;
  const size_t count = shown_count(element_count(member, field), options, &cut);
  const std::string pad(indent, ' ');
  for (size_t i = 0; i < count; ++i) {
    if (member.type_id_ == ts::ROS_TYPE_MESSAGE) {
      const Members & inner = nested_members(member);
      if (visible_count(inner) == 0) {
        out += pad + "- {}\n";
        continue;
      }
      std::string item;
      yaml_fields(item, inner, member.get_const_function(field, i), indent + 2, options);
      out += pad + "- " + item.substr(indent + 2);
    } else {
      out += pad + "- " + format_element(member, field, i, Style::yaml, options) + "\n";
    }
  }
  if (cut) {
    out += pad + "- '...'\n";
  }
}

// Everything after "key:" for one field, newline included.
void yaml_value(std::string & out, const Member & member, const void * field, size_t indent,
  const OutputOptions & options)
{
  if (!member.is_array_) {
    if (member.type_id_ == ts::ROS_TYPE_MESSAGE) {
      const Members & inner = nested_members(member);
      if (visible_count(inner) == 0) {
        out += " {}\n";
      } else {
        out += "\n";
        yaml_fields(out, inner, field, indent + 2, options);
      }
    } else {
      out += " " + format_primitive(member.type_id_, field, Style::yaml, options) + "\n";
    }
    return;
  }
  if (element_count(member, field) == 0) {
    out += " []\n";
    return;
  }
  out += "\n";
  yaml_list_items(out, member, field, indent, options);
}

void yaml_fields(std::string & out, const Members & members, const void * message, size_t indent,
  const OutputOptions & options)
{
  for (uint32_t i = 0; i < members.member_count_; ++i) {
    const Member & member = members.members_[i];
    if (!visible(member)) {
      continue;
    }
    out += std::string(indent, ' ') + member.name_ + ":";
    yaml_value(out, member, field_of(message, member), indent, options);
  }
}

// ---- CSV and repr out ------------------------------------------------------------------

void csv_value(std::vector<std::string> & values, const Member & member, const void * field,
  const OutputOptions & options);

void csv_fields(std::vector<std::string> & values, const Members & members, const void * message,
  const OutputOptions & options)
{
  for (uint32_t i = 0; i < members.member_count_; ++i) {
    const Member & member = members.members_[i];
    if (visible(member)) {
      csv_value(values, member, field_of(message, member), options);
    }
  }
}

void csv_value(std::vector<std::string> & values, const Member & member, const void * field,
  const OutputOptions & options)
{
  if (!member.is_array_) {
    if (member.type_id_ == ts::ROS_TYPE_MESSAGE) {
      csv_fields(values, nested_members(member), field, options);
    } else {
      values.push_back(format_primitive(member.type_id_, field, Style::csv, options));
    }
    return;
  }
  bool cut = false;
  const size_t count = shown_count(element_count(member, field), options, &cut);
  for (size_t i = 0; i < count; ++i) {
    if (member.type_id_ == ts::ROS_TYPE_MESSAGE) {
      csv_fields(values, nested_members(member), member.get_const_function(field, i), options);
    } else {
      values.push_back(format_element(member, field, i, Style::csv, options));
    }
  }
  if (cut) {
    values.push_back("...");
  }
}

std::string join(const std::vector<std::string> & parts, const std::string & separator)
{
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    out += (i == 0 ? "" : separator) + parts[i];
  }
  return out;
}

const char * numpy_dtype(uint8_t type_id)
{
  switch (type_id) {
    case ts::ROS_TYPE_FLOAT: return "float32";
    case ts::ROS_TYPE_BOOLEAN: return "bool";
    case ts::ROS_TYPE_OCTET:
    case ts::ROS_TYPE_CHAR:
    case ts::ROS_TYPE_UINT8: return "uint8";
    case ts::ROS_TYPE_INT8: return "int8";
    case ts::ROS_TYPE_UINT16: return "uint16";
    case ts::ROS_TYPE_INT16: return "int16";
    case ts::ROS_TYPE_UINT32: return "uint32";
    case ts::ROS_TYPE_INT32: return "int32";
    case ts::ROS_TYPE_UINT64: return "uint64";
    default: return nullptr;  // float64 and int64 are numpy's defaults, printed without dtype
  }
}

std::string repr_message(
  const Members & members, const void * message, const YAML::Node * given = nullptr);
bool parse_float(const std::string & raw, double & value);

// given: what the YAML said for this field, if anything. A Python message keeps a float
// field's value as the YAML gave it (a double), so its repr shows that, not the float32.
std::string repr_value(const Member & member, const void * field, const YAML::Node * given)
{
  const OutputOptions whole{0};
  if (!member.is_array_) {
    if (member.type_id_ == ts::ROS_TYPE_MESSAGE) {
      return repr_message(nested_members(member), field, given);
    }
    double value = 0;
    if (member.type_id_ == ts::ROS_TYPE_FLOAT && given != nullptr && given->IsScalar() &&
      parse_float(given->Scalar(), value))
    {
      return python_float_repr(value);
    }
    return format_primitive(member.type_id_, field, Style::repr, whole);
  }
  std::vector<std::string> items;
  const size_t count = element_count(member, field);
  for (size_t i = 0; i < count; ++i) {
    if (member.type_id_ == ts::ROS_TYPE_MESSAGE) {
      items.push_back(repr_message(nested_members(member), member.get_const_function(field, i)));
    } else {
      items.push_back(format_element(member, field, i, Style::repr, whole));
    }
  }
  const bool numeric = member.type_id_ != ts::ROS_TYPE_MESSAGE &&
    member.type_id_ != ts::ROS_TYPE_STRING && member.type_id_ != ts::ROS_TYPE_WSTRING;
  if (!is_sequence(member) && numeric) {
    // Fixed numeric arrays are numpy arrays in Python.
    const char * dtype = numpy_dtype(member.type_id_);
    return "array([" + join(items, ", ") + "]" + (dtype ? std::string(", dtype=") + dtype : "") +
           ")";
  }
  return "[" + join(items, ", ") + "]";
}

std::string repr_message(const Members & members, const void * message, const YAML::Node * given)
{
  std::string ns = members.message_namespace_;
  for (auto pos = ns.find("::"); pos != std::string::npos; pos = ns.find("::")) {
    ns.replace(pos, 2, ".");
  }
  const bool mapping = given != nullptr && given->IsMap();
  std::vector<std::string> fields;
  for (uint32_t i = 0; i < members.member_count_; ++i) {
    const Member & member = members.members_[i];
    if (visible(member)) {
      const YAML::Node value = mapping ? (*given)[member.name_] : YAML::Node();
      fields.push_back(std::string(member.name_) + "=" +
        repr_value(member, field_of(message, member), value.IsDefined() ? &value : nullptr));
    }
  }
  return ns + "." + members.message_name_ + "(" + join(fields, ", ") + ")";
}

// ---- YAML in ---------------------------------------------------------------------------

std::string python_type_of(const YAML::Node & node)
{
  if (node.IsSequence()) {
    return "list";
  }
  if (node.IsMap()) {
    return "dict";
  }
  return "NoneType";
}

std::string field_message(const Member & member, const std::string & requirement)
{
  return "The '" + std::string(member.name_) + "' field must be " + requirement;
}

bool parse_float(const std::string & raw, double & value)
{
  std::string text = raw;
  if (text.empty()) {
    return false;
  }
  std::string body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.erase(0, 1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    value = negative ? -std::numeric_limits<double>::infinity() :
      std::numeric_limits<double>::infinity();
    return true;
  }
  if (body == ".nan" || body == ".NaN" || body == ".NAN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  char * end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

// Integer text to a wide value. A long double holds every 64-bit integer exactly, and larger
// magnitudes only need to compare as out of range. Accepts decimal, 0x hex, and floats with
// an integral value ("3.0").
bool parse_integer(const std::string & text, long double & value)
{
  if (text.empty()) {
    return false;
  }
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  int base = 10;
  if (text.size() > i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) {
    return false;
  }
  const long double limit = std::ldexp(1.0L, 100);
  long double magnitude = 0;
  size_t j = i;
  for (; j < text.size(); ++j) {
    const char c = text[j];
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      break;
    }
    magnitude = magnitude * base + digit;
    if (magnitude > limit) {
      magnitude = limit;
    }
  }
  if (j == text.size()) {
    value = negative ? -magnitude : magnitude;
    return true;
  }
  double floating = 0;
  if (base == 10 && parse_float(text, floating) && std::isfinite(floating) &&
    std::floor(floating) == floating)
  {
    const double bound = std::ldexp(1.0, 100);
    value = static_cast<long double>(std::fmax(-bound, std::fmin(bound, floating)));
    return true;
  }
  return false;
}

template<typename T>
void store(void * out, T value)
{
  std::memcpy(out, &value, sizeof(T));
}

template<typename T>
void store_integer(const Member & member, const YAML::Node & node, void * out)
{
  if (!node.IsScalar()) {
    throw FieldError(
            "int() argument must be a string, a bytes-like object or a real number, not '" +
            python_type_of(node) + "'");
  }
  long double value = 0;
  if (!parse_integer(node.Scalar(), value)) {
    throw FieldError(
            "invalid literal for int() with base 10: " + python_string_repr(node.Scalar()));
  }
  const auto low = static_cast<long double>(std::numeric_limits<T>::min());
  const auto high = static_cast<long double>(std::numeric_limits<T>::max());
  if (value < low || value > high) {
    if (std::numeric_limits<T>::is_signed) {
      throw FieldError(field_message(member, "an integer in [" +
              std::to_string(static_cast<int64_t>(std::numeric_limits<T>::min())) + ", " +
              std::to_string(static_cast<int64_t>(std::numeric_limits<T>::max())) + "]"));
    }
    throw FieldError(field_message(member, "an unsigned integer in [0, " +
            std::to_string(static_cast<uint64_t>(std::numeric_limits<T>::max())) + "]"));
  }
  store(out, static_cast<T>(value));
}

void store_floating(const Member & member, const YAML::Node & node, void * out)
{
  if (!node.IsScalar()) {
    throw FieldError("float() argument must be a string or a real number, not '" +
            python_type_of(node) + "'");
  }
  double value = 0;
  if (!parse_float(node.Scalar(), value)) {
    throw FieldError("could not convert string to float: " + python_string_repr(node.Scalar()));
  }
  switch (member.type_id_) {
    case ts::ROS_TYPE_FLOAT:
      if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
        throw FieldError(field_message(member, "a float in [-3.402823466e+38, 3.402823466e+38]"));
      }
      store(out, static_cast<float>(value));
      break;
    case ts::ROS_TYPE_LONG_DOUBLE: store(out, static_cast<long double>(value)); break;
    default: store(out, value);
  }
}

void store_string(const Member & member, const YAML::Node & node, std::string & out)
{
  if (!node.IsScalar()) {
    throw FieldError(field_message(member, "of type 'str'"));
  }
  const std::string & text = node.Scalar();
  if (member.string_upper_bound_ != 0 && text.size() > member.string_upper_bound_) {
    throw FieldError(field_message(member, "a string with length <= " +
            std::to_string(member.string_upper_bound_)));
  }
  out = text;
}

void store_primitive(const Member & member, const YAML::Node & node, void * out)
{
  switch (member.type_id_) {
    case ts::ROS_TYPE_FLOAT:
    case ts::ROS_TYPE_DOUBLE:
    case ts::ROS_TYPE_LONG_DOUBLE:
      store_floating(member, node, out);
      return;
    case ts::ROS_TYPE_BOOLEAN: {
        static const std::vector<std::string> truths{"true", "True", "TRUE", "yes", "Yes", "YES",
          "on", "On", "ON"};
        static const std::vector<std::string> falsehoods{"false", "False", "FALSE", "no", "No",
          "NO", "off", "Off", "OFF"};
        const std::string text = node.IsScalar() ? node.Scalar() : "";
        for (const auto & t : truths) {
          if (text == t) {
            store(out, true);
            return;
          }
        }
        for (const auto & f : falsehoods) {
          if (text == f) {
            store(out, false);
            return;
          }
        }
        throw FieldError(field_message(member, "of type 'bool'"));
      }
    case ts::ROS_TYPE_CHAR: {
        unsigned int code_point = 0;
        long double number = 0;
        if (node.IsScalar() && utf8_single_code_point(node.Scalar(), code_point) &&
          code_point < 256 && !std::isdigit(static_cast<unsigned char>(node.Scalar()[0])))
        {
          store(out, static_cast<unsigned char>(code_point));
          return;
        }
        if (node.IsScalar() && parse_integer(node.Scalar(), number) && number >= 0 &&
          number < 256)
        {
          store(out, static_cast<unsigned char>(number));
          return;
        }
        throw FieldError(field_message(member,
                "of type 'str' with length 1 and a code point in [0, 255]"));
      }
    case ts::ROS_TYPE_OCTET: store_integer<unsigned char>(member, node, out); return;
    case ts::ROS_TYPE_UINT8: store_integer<uint8_t>(member, node, out); return;
    case ts::ROS_TYPE_INT8: store_integer<int8_t>(member, node, out); return;
    case ts::ROS_TYPE_UINT16: store_integer<uint16_t>(member, node, out); return;
    case ts::ROS_TYPE_INT16: store_integer<int16_t>(member, node, out); return;
    case ts::ROS_TYPE_UINT32: store_integer<uint32_t>(member, node, out); return;
    case ts::ROS_TYPE_INT32: store_integer<int32_t>(member, node, out); return;
    case ts::ROS_TYPE_UINT64: store_integer<uint64_t>(member, node, out); return;
    case ts::ROS_TYPE_INT64: store_integer<int64_t>(member, node, out); return;
    default:
      throw FieldError(field_message(member, "of a type this tool can set"));
  }
}

void fill_fields(const YAML::Node & node, const Members & members, void * message);

void fill_nested(const Member & member, const YAML::Node & node, void * field)
{
  const Members & inner = nested_members(member);
  if (!node.IsMap()) {
    throw FieldError(field_message(member, "a mapping of the fields of '" +
            type_name_of(inner) + "'"));
  }
  fill_fields(node, inner, field);
}

void fill_field(const Member & member, const YAML::Node & node, void * field)
{
  if (member.type_id_ == ts::ROS_TYPE_WSTRING) {
    throw FieldError(field_message(member, "set another way: wide strings are not supported"));
  }
  if (!member.is_array_) {
    if (member.type_id_ == ts::ROS_TYPE_MESSAGE) {
      fill_nested(member, node, field);
    } else if (member.type_id_ == ts::ROS_TYPE_STRING) {
      store_string(member, node, *static_cast<std::string *>(field));
    } else {
      store_primitive(member, node, field);
    }
    return;
  }
  const bool sequence = is_sequence(member);
  const std::string length = sequence ?
    (member.is_upper_bound_ ? " with length <= " + std::to_string(member.array_size_) : "") :
    " with length " + std::to_string(member.array_size_);
  if (!node.IsSequence()) {
    throw FieldError(field_message(member, "a set or sequence" + length));
  }
  const size_t count = node.size();
  if ((!sequence && count != member.array_size_) ||
    (member.is_upper_bound_ && count > member.array_size_))
  {
    throw FieldError(field_message(member, "a set or sequence" + length));
  }
  if (sequence) {
    member.resize_function(field, count);
  }
  for (size_t i = 0; i < count; ++i) {
    const YAML::Node item = node[i];
    if (member.type_id_ == ts::ROS_TYPE_MESSAGE) {
      fill_nested(member, item, member.get_function(field, i));
    } else if (member.type_id_ == ts::ROS_TYPE_STRING) {
      store_string(member, item, *static_cast<std::string *>(member.get_function(field, i)));
    } else {
      alignas(16) unsigned char value[16] = {};
      store_primitive(member, item, value);
      member.assign_function(field, i, value);
    }
  }
}

void fill_fields(const YAML::Node & node, const Members & members, void * message)
{
  for (const auto & entry : node) {
    const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "";
    const Member * found = nullptr;
    for (uint32_t i = 0; i < members.member_count_; ++i) {
      if (visible(members.members_[i]) && key == members.members_[i].name_) {
        found = &members.members_[i];
      }
    }
    if (found == nullptr) {
      throw FieldError("'" + std::string(members.message_name_) +
              "' object has no attribute '" + key + "'");
    }
    fill_field(*found, entry.second, field_of(message, *found));
  }
}

}  // namespace

DynamicMessage::DynamicMessage(const Members * members)
: members_(members),
  data_(::operator new(members->size_of_ == 0 ? 1 : members->size_of_, std::align_val_t{16}))
{
  std::memset(data_, 0, members->size_of_);
  members_->init_function(data_, rosidl_runtime_cpp::MessageInitialization::ALL);
}

DynamicMessage::~DynamicMessage()
{
  members_->fini_function(data_);
  ::operator delete(data_, std::align_val_t{16});
}

void fill_message_from_yaml(const std::string & text, const Members & members, void * message)
{
  YAML::Node node;
  try {
    node = YAML::Load(text);
  } catch (const YAML::Exception & error) {
    throw YamlSyntaxError(error.what());
  }
  fill_message_from_yaml(node, members, message);
}

void fill_message_from_yaml(const YAML::Node & node, const Members & members, void * message)
{
  if (node.IsNull() || !node.IsDefined()) {
    return;
  }
  if (!node.IsMap()) {
    throw NotAMappingError("The passed value needs to be a dictionary in YAML format");
  }
  fill_fields(node, members, message);
}

std::string message_to_yaml(
  const Members & members, const void * message, const OutputOptions & options)
{
  if (visible_count(members) == 0) {
    return "{}\n";
  }
  std::string out;
  yaml_fields(out, members, message, 0, options);
  return out;
}

std::string message_to_csv(
  const Members & members, const void * message, const OutputOptions & options)
{
  std::vector<std::string> values;
  csv_fields(values, members, message, options);
  return join(values, ",");
}

std::string message_to_repr(const Members & members, const void * message)
{
  return repr_message(members, message);
}

std::string message_to_repr(
  const Members & members, const void * message, const std::string & given_yaml)
{
  YAML::Node given;
  try {
    given = YAML::Load(given_yaml);
  } catch (const YAML::Exception &) {
    return repr_message(members, message);
  }
  return repr_message(members, message, &given);
}

FieldPath resolve_field_path(const Members & members, const std::string & path)
{
  FieldPath result;
  const Members * current = &members;
  size_t start = 0;
  while (start <= path.size()) {
    const auto dot = path.find('.', start);
    const std::string part = path.substr(start, dot == std::string::npos ? dot : dot - start);
    if (current == nullptr) {
      throw FieldError("field '" + part + "' is inside a field that is not a message");
    }
    const Member * found = nullptr;
    for (uint32_t i = 0; i < current->member_count_; ++i) {
      if (visible(current->members_[i]) && part == current->members_[i].name_) {
        found = &current->members_[i];
      }
    }
    if (found == nullptr) {
      throw FieldError("'" + type_name_of(*current) + "' has no field '" + part + "'");
    }
    result.parent = current;
    result.member = found;
    result.offset += found->offset_;
    current = (!found->is_array_ && found->type_id_ == ts::ROS_TYPE_MESSAGE) ?
      &nested_members(*found) : nullptr;
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  return result;
}

std::string field_to_yaml(
  const FieldPath & path, const void * message, const OutputOptions & options)
{
  const Member & member = *path.member;
  const void * field = static_cast<const char *>(message) + path.offset;
  if (!member.is_array_) {
    if (member.type_id_ == ts::ROS_TYPE_MESSAGE) {
      return message_to_yaml(nested_members(member), field, options);
    }
    return format_primitive(member.type_id_, field, Style::yaml, options) + "\n";
  }
  if (element_count(member, field) == 0) {
    return "[]\n";
  }
  std::string out;
  yaml_list_items(out, member, field, 0, options);
  return out;
}

std::string field_to_csv(
  const FieldPath & path, const void * message, const OutputOptions & options)
{
  std::vector<std::string> values;
  csv_value(values, *path.member, static_cast<const char *>(message) + path.offset, options);
  return join(values, ",");
}

}  // namespace ros2cli
