#ifndef ROS2CLI__MESSAGE_YAML_HPP_
#define ROS2CLI__MESSAGE_YAML_HPP_

// Messages of any type, described only by their C++ introspection members, to and from the
// text forms of the command line: YAML in (flow or block), YAML, CSV and Python-style repr out.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"

namespace YAML
{
class Node;
}

namespace ros2cli
{

using Members = rosidl_typesupport_introspection_cpp::MessageMembers;
using Member = rosidl_typesupport_introspection_cpp::MessageMember;

/// An initialised C++ message (fields at their defaults) of a type known only through its
/// members; finalised and freed on destruction.
class DynamicMessage
{
public:
  explicit DynamicMessage(const Members * members);
  ~DynamicMessage();
  DynamicMessage(const DynamicMessage &) = delete;
  DynamicMessage & operator=(const DynamicMessage &) = delete;

  void * data() {return data_;}
  const void * data() const {return data_;}
  const Members * members() const {return members_;}

private:
  const Members * members_;
  void * data_;
};

/// Bad values for a message. what() is the reason alone, in the words of Humble's Python
/// message classes where they have some ("The 'sol' field must be an integer in [-128, 127]").
class FieldError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Values that are YAML but not a mapping of fields.
class NotAMappingError : public FieldError
{
public:
  using FieldError::FieldError;
};

/// Thrown when the text is not YAML at all; what() is the parser's message.
class YamlSyntaxError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Sets the fields named in text (a YAML mapping, flow or block; empty text sets nothing) on
/// message, which the caller has initialised. Fields left out keep their values. Throws
/// YamlSyntaxError or FieldError; on a throw the message may be partly set, so callers that
/// must not act on bad input fill a scratch message first.
void fill_message_from_yaml(const std::string & text, const Members & members, void * message);
void fill_message_from_yaml(const YAML::Node & node, const Members & members, void * message);

struct OutputOptions
{
  /// Strings and arrays longer than this are cut and marked with "..."; 0 keeps everything.
  size_t truncate_length = 128;
};

/// The message in PyYAML's block style, as `ros2 topic echo` prints it (without the "---").
/// Ends with a newline.
std::string message_to_yaml(
  const Members & members, const void * message, const OutputOptions & options = {});

/// All values on one line, comma separated, nested messages and arrays flattened.
std::string message_to_csv(
  const Members & members, const void * message, const OutputOptions & options = {});

/// "pkg.msg.Type(field=value, ...)", as Python prints a message.
std::string message_to_repr(const Members & members, const void * message);
/// The same for a message filled from given_yaml, as Python prints one set from those values:
/// a float32 field shows the number the YAML gave (x=0.1), which Python keeps as it is.
std::string message_to_repr(
  const Members & members, const void * message, const std::string & given_yaml);

/// One field reached by a dotted path ("a.b") through nested messages.
struct FieldPath
{
  const Members * parent = nullptr;  ///< nullptr means the whole message
  const Member * member = nullptr;
  size_t offset = 0;  ///< bytes from the start of the outer message
};

/// Resolves "a.b.c"; throws FieldError naming the first part that does not exist.
FieldPath resolve_field_path(const Members & members, const std::string & path);

/// The value at path in YAML block style (a scalar alone on its line for a primitive).
std::string field_to_yaml(
  const FieldPath & path, const void * message, const OutputOptions & options = {});
std::string field_to_csv(
  const FieldPath & path, const void * message, const OutputOptions & options = {});

}  // namespace ros2cli

#endif  // ROS2CLI__MESSAGE_YAML_HPP_
