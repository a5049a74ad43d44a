// The standard interface packages against an independent encoder, and their definitions
// against ROS 2 Humble's.
//
// Their bytes must be what a Humble node sends and expects: the generated Fast-CDR code has
// to agree with the CDR writer of independent_cdr.hpp for every type, and the fields that
// writer walks (names, types, order, bounds) have to be Humble's.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"

#include "builtin_interfaces/msg/detail/duration__rosidl_typesupport_fastrtps_cpp.hpp"
#include "builtin_interfaces/msg/detail/time__rosidl_typesupport_fastrtps_cpp.hpp"
#include "builtin_interfaces/msg/duration.hpp"
#include "builtin_interfaces/msg/time.hpp"
#include "diagnostic_msgs/msg/detail/diagnostic_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "diagnostic_msgs/msg/detail/diagnostic_status__rosidl_typesupport_fastrtps_cpp.hpp"
#include "diagnostic_msgs/msg/detail/key_value__rosidl_typesupport_fastrtps_cpp.hpp"
#include "diagnostic_msgs/msg/diagnostic_array.hpp"
#include "diagnostic_msgs/msg/diagnostic_status.hpp"
#include "diagnostic_msgs/msg/key_value.hpp"
#include "diagnostic_msgs/srv/add_diagnostics.hpp"
#include "diagnostic_msgs/srv/detail/add_diagnostics__rosidl_typesupport_fastrtps_cpp.hpp"
#include "diagnostic_msgs/srv/detail/self_test__rosidl_typesupport_fastrtps_cpp.hpp"
#include "diagnostic_msgs/srv/self_test.hpp"
#include "rcl_interfaces/msg/detail/floating_point_range__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/detail/integer_range__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/detail/list_parameters_result__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/detail/log__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/detail/parameter__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/detail/parameter_descriptor__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/detail/parameter_event__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/detail/parameter_event_descriptors__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/detail/parameter_type__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/detail/parameter_value__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/detail/set_parameters_result__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/msg/floating_point_range.hpp"
#include "rcl_interfaces/msg/integer_range.hpp"
#include "rcl_interfaces/msg/list_parameters_result.hpp"
#include "rcl_interfaces/msg/log.hpp"
#include "rcl_interfaces/msg/parameter.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/parameter_event.hpp"
#include "rcl_interfaces/msg/parameter_event_descriptors.hpp"
#include "rcl_interfaces/msg/parameter_type.hpp"
#include "rcl_interfaces/msg/parameter_value.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rcl_interfaces/srv/describe_parameters.hpp"
#include "rcl_interfaces/srv/detail/describe_parameters__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/srv/detail/get_parameter_types__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/srv/detail/get_parameters__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/srv/detail/list_parameters__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/srv/detail/set_parameters__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/srv/detail/set_parameters_atomically__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rcl_interfaces/srv/get_parameter_types.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters_atomically.hpp"
#include "sensor_msgs/msg/detail/joint_state__rosidl_typesupport_fastrtps_cpp.hpp"
#include "sensor_msgs/msg/detail/joy__rosidl_typesupport_fastrtps_cpp.hpp"
#include "sensor_msgs/msg/detail/temperature__rosidl_typesupport_fastrtps_cpp.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "sensor_msgs/msg/joy.hpp"
#include "sensor_msgs/msg/temperature.hpp"
#include "std_msgs/msg/bool.hpp"
#include "std_msgs/msg/byte.hpp"
#include "std_msgs/msg/byte_multi_array.hpp"
#include "std_msgs/msg/char.hpp"
#include "std_msgs/msg/color_rgba.hpp"
#include "std_msgs/msg/detail/bool__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/byte__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/byte_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/char__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/color_rgba__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/empty__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/float32__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/float32_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/float64__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/float64_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/header__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/int16__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/int16_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/int32__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/int32_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/int64__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/int64_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/int8__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/int8_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/multi_array_dimension__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/multi_array_layout__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/string__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/u_int16__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/u_int16_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/u_int32__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/u_int32_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/u_int64__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/u_int64_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/u_int8__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/detail/u_int8_multi_array__rosidl_typesupport_fastrtps_cpp.hpp"
#include "std_msgs/msg/empty.hpp"
#include "std_msgs/msg/float32.hpp"
#include "std_msgs/msg/float32_multi_array.hpp"
#include "std_msgs/msg/float64.hpp"
#include "std_msgs/msg/float64_multi_array.hpp"
#include "std_msgs/msg/header.hpp"
#include "std_msgs/msg/int16.hpp"
#include "std_msgs/msg/int16_multi_array.hpp"
#include "std_msgs/msg/int32.hpp"
#include "std_msgs/msg/int32_multi_array.hpp"
#include "std_msgs/msg/int64.hpp"
#include "std_msgs/msg/int64_multi_array.hpp"
#include "std_msgs/msg/int8.hpp"
#include "std_msgs/msg/int8_multi_array.hpp"
#include "std_msgs/msg/multi_array_dimension.hpp"
#include "std_msgs/msg/multi_array_layout.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_msgs/msg/u_int16.hpp"
#include "std_msgs/msg/u_int16_multi_array.hpp"
#include "std_msgs/msg/u_int32.hpp"
#include "std_msgs/msg/u_int32_multi_array.hpp"
#include "std_msgs/msg/u_int64.hpp"
#include "std_msgs/msg/u_int64_multi_array.hpp"
#include "std_msgs/msg/u_int8.hpp"
#include "std_msgs/msg/u_int8_multi_array.hpp"

#include "independent_cdr.hpp"
#include "introspection_filler.hpp"

namespace
{

namespace introspection = rosidl_typesupport_introspection_cpp;
using independent_cdr::Bytes;
using independent_cdr::callbacks;
using independent_cdr::Encoder;
using independent_cdr::filled;
using independent_cdr::generated_deserialize;
using independent_cdr::generated_serialize;
using independent_cdr::independently_encoded;
using independent_cdr::members_of;
using introspection_filler::Fill;

template<typename T>
class StandardInterfaceCdr : public ::testing::Test {};

using StandardTypes = ::testing::Types<
  builtin_interfaces::msg::Duration,
  builtin_interfaces::msg::Time,
  std_msgs::msg::Bool,
  std_msgs::msg::Byte,
  std_msgs::msg::ByteMultiArray,
  std_msgs::msg::Char,
  std_msgs::msg::ColorRGBA,
  std_msgs::msg::Empty,
  std_msgs::msg::Float32,
  std_msgs::msg::Float32MultiArray,
  std_msgs::msg::Float64,
  std_msgs::msg::Float64MultiArray,
  std_msgs::msg::Header,
  std_msgs::msg::Int16,
  std_msgs::msg::Int16MultiArray,
  std_msgs::msg::Int32,
  std_msgs::msg::Int32MultiArray,
  std_msgs::msg::Int64,
  std_msgs::msg::Int64MultiArray,
  std_msgs::msg::Int8,
  std_msgs::msg::Int8MultiArray,
  std_msgs::msg::MultiArrayDimension,
  std_msgs::msg::MultiArrayLayout,
  std_msgs::msg::String,
  std_msgs::msg::UInt16,
  std_msgs::msg::UInt16MultiArray,
  std_msgs::msg::UInt32,
  std_msgs::msg::UInt32MultiArray,
  std_msgs::msg::UInt64,
  std_msgs::msg::UInt64MultiArray,
  std_msgs::msg::UInt8,
  std_msgs::msg::UInt8MultiArray,
  sensor_msgs::msg::JointState,
  sensor_msgs::msg::Joy,
  sensor_msgs::msg::Temperature,
  diagnostic_msgs::msg::DiagnosticArray,
  diagnostic_msgs::msg::DiagnosticStatus,
  diagnostic_msgs::msg::KeyValue,
  diagnostic_msgs::srv::AddDiagnostics::Request,
  diagnostic_msgs::srv::AddDiagnostics::Response,
  diagnostic_msgs::srv::SelfTest::Request,
  diagnostic_msgs::srv::SelfTest::Response,
  rcl_interfaces::msg::FloatingPointRange,
  rcl_interfaces::msg::IntegerRange,
  rcl_interfaces::msg::ListParametersResult,
  rcl_interfaces::msg::Log,
  rcl_interfaces::msg::Parameter,
  rcl_interfaces::msg::ParameterDescriptor,
  rcl_interfaces::msg::ParameterEvent,
  rcl_interfaces::msg::ParameterEventDescriptors,
  rcl_interfaces::msg::ParameterType,
  rcl_interfaces::msg::ParameterValue,
  rcl_interfaces::msg::SetParametersResult,
  rcl_interfaces::srv::DescribeParameters::Request,
  rcl_interfaces::srv::DescribeParameters::Response,
  rcl_interfaces::srv::GetParameterTypes::Request,
  rcl_interfaces::srv::GetParameterTypes::Response,
  rcl_interfaces::srv::GetParameters::Request,
  rcl_interfaces::srv::GetParameters::Response,
  rcl_interfaces::srv::ListParameters::Request,
  rcl_interfaces::srv::ListParameters::Response,
  rcl_interfaces::srv::SetParameters::Request,
  rcl_interfaces::srv::SetParameters::Response,
  rcl_interfaces::srv::SetParametersAtomically::Request,
  rcl_interfaces::srv::SetParametersAtomically::Response>;
TYPED_TEST_SUITE(StandardInterfaceCdr, StandardTypes);

// "pkg/msg/Name" of a type, as ROS tools print it.
std::string full_name(const introspection::MessageMembers * members)
{
  std::string space = members->message_namespace_;
  const auto separator = space.find("::");
  if (separator != std::string::npos) {
    space.replace(separator, 2, "/");
  }
  return space + "/" + members->message_name_;
}

TYPED_TEST(StandardInterfaceCdr, WritesWhatAnIndependentEncoderWritesAndReadsItBack)
{
  for (Fill fill : {Fill::empty, Fill::some, Fill::full}) {
    SCOPED_TRACE(static_cast<int>(fill));
    const TypeParam original = filled<TypeParam>(fill);
    Bytes written;
    ASSERT_TRUE(generated_serialize(original, written));
    EXPECT_EQ(written, independently_encoded(original));
    EXPECT_EQ(callbacks<TypeParam>()->get_serialized_size(&original), written.size());

    TypeParam decoded(rosidl_runtime_cpp::MessageInitialization::ZERO);
    size_t consumed = 0;
    ASSERT_TRUE(generated_deserialize(written, decoded, &consumed));
    EXPECT_EQ(consumed, written.size());
    EXPECT_TRUE(decoded == original);
  }
}

template<typename T>
size_t generated_size(const T & message, size_t start)
{
  using namespace builtin_interfaces::msg::typesupport_fastrtps_cpp;  // NOLINT
  using namespace std_msgs::msg::typesupport_fastrtps_cpp;  // NOLINT
  using namespace sensor_msgs::msg::typesupport_fastrtps_cpp;  // NOLINT
  using namespace diagnostic_msgs::msg::typesupport_fastrtps_cpp;  // NOLINT
  using namespace diagnostic_msgs::srv::typesupport_fastrtps_cpp;  // NOLINT
  using namespace rcl_interfaces::msg::typesupport_fastrtps_cpp;  // NOLINT
  using namespace rcl_interfaces::srv::typesupport_fastrtps_cpp;  // NOLINT
  return get_serialized_size(message, start);
}

// Embedded in a larger message, a type starts at any offset; its alignment must follow.
TYPED_TEST(StandardInterfaceCdr, SizeFromAnyOffsetMatchesTheEncoding)
{
  for (Fill fill : {Fill::empty, Fill::some}) {
    const TypeParam message = filled<TypeParam>(fill);
    for (size_t start = 0; start < 8; ++start) {
      EXPECT_EQ(generated_size(message, start), independently_encoded(message, start).size())
        << "from offset " << start;
    }
  }
}

// Types without strings or sequences anywhere: their size is fixed and known in advance.
const std::set<std::string> fixed_size_types = {
  "builtin_interfaces/msg/Duration", "builtin_interfaces/msg/Time",
  "std_msgs/msg/Bool", "std_msgs/msg/Byte", "std_msgs/msg/Char", "std_msgs/msg/ColorRGBA",
  "std_msgs/msg/Empty", "std_msgs/msg/Float32", "std_msgs/msg/Float64", "std_msgs/msg/Int8",
  "std_msgs/msg/Int16", "std_msgs/msg/Int32", "std_msgs/msg/Int64", "std_msgs/msg/UInt8",
  "std_msgs/msg/UInt16", "std_msgs/msg/UInt32", "std_msgs/msg/UInt64",
  "rcl_interfaces/msg/FloatingPointRange", "rcl_interfaces/msg/IntegerRange",
  "rcl_interfaces/msg/ParameterType", "diagnostic_msgs/srv/SelfTest_Request",
};

TYPED_TEST(StandardInterfaceCdr, FixedSizeTypesReportTheirSizeAsMaximum)
{
  const std::string name = full_name(members_of<TypeParam>());
  char bounds = 0x7F;
  const size_t maximum = callbacks<TypeParam>()->max_serialized_size(bounds);
  if (fixed_size_types.count(name) == 0) {
    EXPECT_EQ(bounds, 0) << name;
    return;
  }
  EXPECT_EQ(bounds, 3) << name;
  EXPECT_EQ(independently_encoded(filled<TypeParam>(Fill::some)).size(), maximum) << name;
}

TYPED_TEST(StandardInterfaceCdr, EveryTruncationIsRefused)
{
  for (Fill fill : {Fill::empty, Fill::full}) {
    const Bytes full = independently_encoded(filled<TypeParam>(fill));
    for (size_t length = 0; length < full.size(); ++length) {
      TypeParam decoded;
      EXPECT_FALSE(generated_deserialize(Bytes(full.begin(), full.begin() + length), decoded))
        << "accepted " << length << " of " << full.size() << " bytes";
    }
  }
}

TEST(StandardInterfaceInput, ADescriptorWithTwoRangesIsRefused)
{
  rcl_interfaces::msg::ParameterDescriptor descriptor;
  descriptor.name = "rate";
  descriptor.integer_range.resize(1);
  Encoder encoder;
  encoder.message(members_of<rcl_interfaces::msg::ParameterDescriptor>(), &descriptor);
  Bytes bytes = encoder.bytes();
  rcl_interfaces::msg::ParameterDescriptor decoded;
  ASSERT_TRUE(generated_deserialize(bytes, decoded));
  EXPECT_TRUE(decoded == descriptor);

  // The range sequences are bounded to one element; a second is not a Humble descriptor.
  const uint32_t two = 2;
  std::memcpy(bytes.data() + encoder.field_offsets().at("integer_range"), &two, 4);
  EXPECT_FALSE(generated_deserialize(bytes, decoded));
}

// ---- the definitions, field for field -----------------------------------------------------

std::string type_name(const introspection::MessageMember & member)
{
  switch (member.type_id_) {
    case introspection::ROS_TYPE_BOOLEAN: return "bool";
    case introspection::ROS_TYPE_OCTET: return "byte";
    case introspection::ROS_TYPE_CHAR: return "char";
    case introspection::ROS_TYPE_UINT8: return "uint8";
    case introspection::ROS_TYPE_INT8: return "int8";
    case introspection::ROS_TYPE_UINT16: return "uint16";
    case introspection::ROS_TYPE_INT16: return "int16";
    case introspection::ROS_TYPE_UINT32: return "uint32";
    case introspection::ROS_TYPE_INT32: return "int32";
    case introspection::ROS_TYPE_UINT64: return "uint64";
    case introspection::ROS_TYPE_INT64: return "int64";
    case introspection::ROS_TYPE_FLOAT: return "float32";
    case introspection::ROS_TYPE_DOUBLE: return "float64";
    case introspection::ROS_TYPE_STRING:
      return member.string_upper_bound_ == 0 ? "string" :
             "string<=" + std::to_string(member.string_upper_bound_);
    case introspection::ROS_TYPE_MESSAGE:
      return full_name(introspection_filler::members_of(member.members_));
    default: return "type " + std::to_string(member.type_id_);
  }
}

// One line per field, in the form of ROS 2's compact definitions.
std::string definition(const introspection::MessageMembers * members)
{
  std::string text;
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const auto & member = members->members_[i];
    text += type_name(member);
    if (member.is_array_) {
      text += member.is_upper_bound_ ? "[<=" + std::to_string(member.array_size_) + "]" :
        member.array_size_ == 0 ? "[]" : "[" + std::to_string(member.array_size_) + "]";
    }
    text += std::string(" ") + member.name_ + "\n";
  }
  return text;
}

TEST(StandardInterfaceDefinitions, FieldsAreHumbles)
{
  namespace rcl = rcl_interfaces;
  struct Case
  {
    const introspection::MessageMembers * members;
    const char * humble;
  };
  const Case cases[] = {
    {members_of<builtin_interfaces::msg::Time>(), "int32 sec\nuint32 nanosec\n"},
    {members_of<builtin_interfaces::msg::Duration>(), "int32 sec\nuint32 nanosec\n"},
    {members_of<std_msgs::msg::Header>(), "builtin_interfaces/msg/Time stamp\nstring frame_id\n"},
    {members_of<std_msgs::msg::ColorRGBA>(), "float32 r\nfloat32 g\nfloat32 b\nfloat32 a\n"},
    {members_of<std_msgs::msg::MultiArrayDimension>(), "string label\nuint32 size\nuint32 stride\n"},
    {members_of<std_msgs::msg::MultiArrayLayout>(),
      "std_msgs/msg/MultiArrayDimension[] dim\nuint32 data_offset\n"},
    {members_of<std_msgs::msg::Float64MultiArray>(),
      "std_msgs/msg/MultiArrayLayout layout\nfloat64[] data\n"},
    {members_of<std_msgs::msg::ByteMultiArray>(), "std_msgs/msg/MultiArrayLayout layout\nbyte[] data\n"},
    {members_of<std_msgs::msg::Byte>(), "byte data\n"},
    {members_of<std_msgs::msg::Char>(), "uint8 data\n"},
    {members_of<std_msgs::msg::String>(), "string data\n"},
    {members_of<sensor_msgs::msg::JointState>(),
      "std_msgs/msg/Header header\nstring[] name\nfloat64[] position\nfloat64[] velocity\n"
      "float64[] effort\n"},
    {members_of<sensor_msgs::msg::Joy>(), "std_msgs/msg/Header header\nfloat32[] axes\nint32[] buttons\n"},
    {members_of<sensor_msgs::msg::Temperature>(),
      "std_msgs/msg/Header header\nfloat64 temperature\nfloat64 variance\n"},
    {members_of<diagnostic_msgs::msg::DiagnosticArray>(),
      "std_msgs/msg/Header header\ndiagnostic_msgs/msg/DiagnosticStatus[] status\n"},
    {members_of<diagnostic_msgs::msg::DiagnosticStatus>(),
      "byte level\nstring name\nstring message\nstring hardware_id\n"
      "diagnostic_msgs/msg/KeyValue[] values\n"},
    {members_of<diagnostic_msgs::msg::KeyValue>(), "string key\nstring value\n"},
    {members_of<diagnostic_msgs::srv::AddDiagnostics::Request>(), "string load_namespace\n"},
    {members_of<diagnostic_msgs::srv::AddDiagnostics::Response>(),
      "bool success\nstring message\n"},
    {members_of<diagnostic_msgs::srv::SelfTest::Request>(), "uint8 structure_needs_at_least_one_member\n"},
    {members_of<diagnostic_msgs::srv::SelfTest::Response>(),
      "string id\nbyte passed\ndiagnostic_msgs/msg/DiagnosticStatus[] status\n"},
    {members_of<rcl::msg::FloatingPointRange>(),
      "float64 from_value\nfloat64 to_value\nfloat64 step\n"},
    {members_of<rcl::msg::IntegerRange>(), "int64 from_value\nint64 to_value\nuint64 step\n"},
    {members_of<rcl::msg::ListParametersResult>(), "string[] names\nstring[] prefixes\n"},
    {members_of<rcl::msg::Log>(),
      "builtin_interfaces/msg/Time stamp\nuint8 level\nstring name\nstring msg\nstring file\n"
      "string function\nuint32 line\n"},
    {members_of<rcl::msg::Parameter>(), "string name\nrcl_interfaces/msg/ParameterValue value\n"},
    {members_of<rcl::msg::ParameterDescriptor>(),
      "string name\nuint8 type\nstring description\nstring additional_constraints\n"
      "bool read_only\nbool dynamic_typing\n"
      "rcl_interfaces/msg/FloatingPointRange[<=1] floating_point_range\n"
      "rcl_interfaces/msg/IntegerRange[<=1] integer_range\n"},
    {members_of<rcl::msg::ParameterEvent>(),
      "builtin_interfaces/msg/Time stamp\nstring node\n"
      "rcl_interfaces/msg/Parameter[] new_parameters\n"
      "rcl_interfaces/msg/Parameter[] changed_parameters\n"
      "rcl_interfaces/msg/Parameter[] deleted_parameters\n"},
    {members_of<rcl::msg::ParameterEventDescriptors>(),
      "rcl_interfaces/msg/ParameterDescriptor[] new_parameters\n"
      "rcl_interfaces/msg/ParameterDescriptor[] changed_parameters\n"
      "rcl_interfaces/msg/ParameterDescriptor[] deleted_parameters\n"},
    {members_of<rcl::msg::ParameterValue>(),
      "uint8 type\nbool bool_value\nint64 integer_value\nfloat64 double_value\n"
      "string string_value\nbyte[] byte_array_value\nbool[] bool_array_value\n"
      "int64[] integer_array_value\nfloat64[] double_array_value\n"
      "string[] string_array_value\n"},
    {members_of<rcl::msg::SetParametersResult>(), "bool successful\nstring reason\n"},
    {members_of<rcl::srv::DescribeParameters::Request>(), "string[] names\n"},
    {members_of<rcl::srv::DescribeParameters::Response>(),
      "rcl_interfaces/msg/ParameterDescriptor[] descriptors\n"},
    {members_of<rcl::srv::GetParameterTypes::Request>(), "string[] names\n"},
    {members_of<rcl::srv::GetParameterTypes::Response>(), "uint8[] types\n"},
    {members_of<rcl::srv::GetParameters::Request>(), "string[] names\n"},
    {members_of<rcl::srv::GetParameters::Response>(), "rcl_interfaces/msg/ParameterValue[] values\n"},
    {members_of<rcl::srv::ListParameters::Request>(), "string[] prefixes\nuint64 depth\n"},
    {members_of<rcl::srv::ListParameters::Response>(),
      "rcl_interfaces/msg/ListParametersResult result\n"},
    {members_of<rcl::srv::SetParameters::Request>(), "rcl_interfaces/msg/Parameter[] parameters\n"},
    {members_of<rcl::srv::SetParameters::Response>(),
      "rcl_interfaces/msg/SetParametersResult[] results\n"},
    {members_of<rcl::srv::SetParametersAtomically::Request>(),
      "rcl_interfaces/msg/Parameter[] parameters\n"},
    {members_of<rcl::srv::SetParametersAtomically::Response>(),
      "rcl_interfaces/msg/SetParametersResult result\n"},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(definition(c.members), c.humble) << full_name(c.members);
  }
}

// Values other nodes and tools compare against: the levels on /rosout, the parameter type
// codes, the recursive listing depth, and the descriptor defaults.
TEST(StandardInterfaceDefinitions, ConstantsAndDefaultsAreHumbles)
{
  using rcl_interfaces::msg::Log;
  using rcl_interfaces::msg::ParameterType;
  using diagnostic_msgs::msg::DiagnosticStatus;
  const std::map<std::string, int> constants = {
    {"Log::DEBUG", Log::DEBUG}, {"Log::INFO", Log::INFO}, {"Log::WARN", Log::WARN},
    {"Log::ERROR", Log::ERROR}, {"Log::FATAL", Log::FATAL},
    {"PARAMETER_NOT_SET", ParameterType::PARAMETER_NOT_SET},
    {"PARAMETER_BOOL", ParameterType::PARAMETER_BOOL},
    {"PARAMETER_INTEGER", ParameterType::PARAMETER_INTEGER},
    {"PARAMETER_DOUBLE", ParameterType::PARAMETER_DOUBLE},
    {"PARAMETER_STRING", ParameterType::PARAMETER_STRING},
    {"PARAMETER_BYTE_ARRAY", ParameterType::PARAMETER_BYTE_ARRAY},
    {"PARAMETER_BOOL_ARRAY", ParameterType::PARAMETER_BOOL_ARRAY},
    {"PARAMETER_INTEGER_ARRAY", ParameterType::PARAMETER_INTEGER_ARRAY},
    {"PARAMETER_DOUBLE_ARRAY", ParameterType::PARAMETER_DOUBLE_ARRAY},
    {"PARAMETER_STRING_ARRAY", ParameterType::PARAMETER_STRING_ARRAY},
    {"DEPTH_RECURSIVE",
      static_cast<int>(rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE)},
    {"DiagnosticStatus::OK", DiagnosticStatus::OK},
    {"DiagnosticStatus::WARN", DiagnosticStatus::WARN},
    {"DiagnosticStatus::ERROR", DiagnosticStatus::ERROR},
    {"DiagnosticStatus::STALE", DiagnosticStatus::STALE},
  };
  const std::map<std::string, int> humble = {
    {"Log::DEBUG", 10}, {"Log::INFO", 20}, {"Log::WARN", 30}, {"Log::ERROR", 40},
    {"Log::FATAL", 50}, {"PARAMETER_NOT_SET", 0}, {"PARAMETER_BOOL", 1},
    {"PARAMETER_INTEGER", 2}, {"PARAMETER_DOUBLE", 3}, {"PARAMETER_STRING", 4},
    {"PARAMETER_BYTE_ARRAY", 5}, {"PARAMETER_BOOL_ARRAY", 6}, {"PARAMETER_INTEGER_ARRAY", 7},
    {"PARAMETER_DOUBLE_ARRAY", 8}, {"PARAMETER_STRING_ARRAY", 9}, {"DEPTH_RECURSIVE", 0},
    {"DiagnosticStatus::OK", 0}, {"DiagnosticStatus::WARN", 1}, {"DiagnosticStatus::ERROR", 2},
    {"DiagnosticStatus::STALE", 3},
  };
  // Tools compare the level field against these constants; both are bytes in Humble.
  static_assert(std::is_same_v<decltype(DiagnosticStatus::level), uint8_t>);
  static_assert(std::is_same_v<std::remove_cv_t<decltype(DiagnosticStatus::OK)>, uint8_t>);
  EXPECT_EQ(constants, humble);

  rcl_interfaces::msg::ParameterDescriptor descriptor(rosidl_runtime_cpp::MessageInitialization::ALL);
  EXPECT_FALSE(descriptor.read_only);
  EXPECT_FALSE(descriptor.dynamic_typing);
}

}  // namespace
