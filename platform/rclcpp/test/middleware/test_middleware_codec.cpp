#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graph_cache.hpp"
#include "names.hpp"
#include "qos.hpp"
#include "type_support.hpp"

#include "test_types.hpp"

namespace mw = rclcpp::middleware;

TEST(Names, RosNamesMapToDdsTopics)
{
  struct Case
  {
    std::string ros;
    std::string topic;
    std::string request;
    std::string reply;
  };
  const std::vector<Case> cases{
    {"/joint_cmd", "rt/joint_cmd", "rq/joint_cmdRequest", "rr/joint_cmdReply"},
    {"/arm/invkin", "rt/arm/invkin", "rq/arm/invkinRequest", "rr/arm/invkinReply"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(mw::topic_name_to_dds(c.ros), c.topic);
    EXPECT_EQ(mw::request_topic_name_to_dds(c.ros), c.request);
    EXPECT_EQ(mw::reply_topic_name_to_dds(c.ros), c.reply);
  }
  EXPECT_EQ(
    mw::type_name_to_dds("veltra_interfaces::srv", "Invkin_Request"),
    "veltra_interfaces::srv::dds_::Invkin_Request_");
}

TEST(Names, DdsNamesMapBackToRosNamesOnlyWhenTheyFollowTheConventions)
{
  const struct
  {
    std::string dds_topic;
    std::string topic;    // ros_topic_from_dds
    std::string service;  // ros_service_from_dds
    bool request;
  } topics[] = {
    {"rt/joint_position", "/joint_position", "", false},
    {"rt/arm/joint_cmd", "/arm/joint_cmd", "", false},
    {"rq/invkinRequest", "", "/invkin", true},
    {"rr/arm/invkinReply", "", "/arm/invkin", false},
    {"ros_discovery_info", "", "", false},
    {"rt/", "", "", false},
    {"rq/Request", "", "", false},
    {"rq/invkin", "", "", false},
    {"rr/invkinRequest", "", "", false},
  };
  for (const auto & c : topics) {
    EXPECT_EQ(mw::ros_topic_from_dds(c.dds_topic), c.topic) << c.dds_topic;
    EXPECT_EQ(mw::ros_service_from_dds(c.dds_topic), c.service) << c.dds_topic;
    EXPECT_EQ(mw::is_dds_request_topic(c.dds_topic), c.request) << c.dds_topic;
  }

  const struct
  {
    std::string dds_type;
    std::string type;          // ros_type_from_dds
    std::string service_type;  // ros_service_type_from_dds
  } types[] = {
    {"veltra_interfaces::msg::dds_::Joints_", "veltra_interfaces/msg/Joints", ""},
    {"veltra_interfaces::srv::dds_::Invkin_Request_", "veltra_interfaces/srv/Invkin_Request",
      "veltra_interfaces/srv/Invkin"},
    {"veltra_interfaces::srv::dds_::Invkin_Response_", "veltra_interfaces/srv/Invkin_Response",
      "veltra_interfaces/srv/Invkin"},
    {"rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_",
      "rmw_dds_common/msg/ParticipantEntitiesInfo", ""},
    {"SomeVendorType", "SomeVendorType", ""},
    {"a::dds_::_", "a::dds_::_", ""},
  };
  for (const auto & c : types) {
    EXPECT_EQ(mw::ros_type_from_dds(c.dds_type), c.type) << c.dds_type;
    EXPECT_EQ(mw::ros_service_type_from_dds(c.dds_type), c.service_type) << c.dds_type;
  }
  // Round trip with the forward mapping.
  for (const std::string ros : {"/joint_cmd", "/arm/deep/topic"}) {
    EXPECT_EQ(mw::ros_topic_from_dds(mw::topic_name_to_dds(ros)), ros);
    EXPECT_EQ(mw::ros_service_from_dds(mw::request_topic_name_to_dds(ros)), ros);
    EXPECT_EQ(mw::ros_service_from_dds(mw::reply_topic_name_to_dds(ros)), ros);
  }
}

namespace
{

size_t plain_size_value = 0;
char bounds_value = ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE;
size_t max_size(char & bounds)
{
  bounds = bounds_value;
  return plain_size_value;
}

}  // namespace

TEST(MessageType, TypeSizeIsHeaderPlusMaximumRoundedUp)
{
  struct Case
  {
    char bounds;
    size_t max;
    uint32_t expected;
  };
  const std::vector<Case> cases{
    {ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE, 12, 16},
    {ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE, 13, 20},
    {ROSIDL_TYPESUPPORT_FASTRTPS_PLAIN_TYPE, 0, 8},     // an empty plain type still takes a byte
    {ROSIDL_TYPESUPPORT_FASTRTPS_BOUNDED_TYPE, 261, 268},
    {ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE, 0, 4},
  };
  for (const auto & c : cases) {
    message_type_support_callbacks_t callbacks = test_types::joints_callbacks();
    callbacks.max_serialized_size = max_size;
    bounds_value = c.bounds;
    plain_size_value = c.max;
    mw::MessageType type(&callbacks);
    EXPECT_EQ(type.m_typeSize, c.expected) << "max " << c.max;
    EXPECT_STREQ(type.getName(), "veltra_interfaces::msg::dds_::Joints_");
    EXPECT_FALSE(type.m_isGetKeyDefined);
    EXPECT_FALSE(type.auto_fill_type_object());
    EXPECT_FALSE(type.auto_fill_type_information());
  }
}

TEST(MessageType, EncodesTheRos2PayloadAndDecodesItBack)
{
  const auto & callbacks = test_types::invkin_response_callbacks();
  const test_types::InvkinResponse out{-56, 1.0f, -2.0f, 0.5f};
  std::vector<uint8_t> buffer(64);
  const size_t length = mw::encode_payload(callbacks, &out, buffer.data(), buffer.size());
  ASSERT_EQ(length, 20u);  // 4 header + int8, 3 padding, 3 floats
  EXPECT_EQ(buffer[0], 0x00);
  EXPECT_EQ(buffer[1], 0x01);  // little endian plain CDR
  EXPECT_EQ(static_cast<int8_t>(buffer[4]), -56);
  float q1;
  std::memcpy(&q1, &buffer[8], 4);
  EXPECT_EQ(q1, 1.0f);

  test_types::InvkinResponse in;
  ASSERT_TRUE(mw::decode_payload(callbacks, buffer.data(), length, &in));
  EXPECT_EQ(in.sol, -56);
  EXPECT_EQ(in.q2, -2.0f);
  EXPECT_EQ(in.q3, 0.5f);

  // Too small a buffer is a refusal, not an overrun.
  EXPECT_EQ(mw::encode_payload(callbacks, &out, buffer.data(), 19), 0u);
}

TEST(MessageType, MalformedPayloadsDecodeToFalse)
{
  const auto & callbacks = test_types::joints_callbacks();
  const std::vector<uint8_t> good{0, 1, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40};
  struct Case
  {
    const char * what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases{
    {"empty", {}},
    {"three bytes", {0, 1, 0}},
    {"header only", {0, 1, 0, 0}},
    {"one float short", std::vector<uint8_t>(good.begin(), good.end() - 4)},
    {"parameter list", good},
    {"xcdr2", good},
    {"junk first byte", good},
  };
  cases[4].bytes[1] = 0x03;
  cases[5].bytes[1] = 0x07;
  cases[6].bytes[0] = 0x42;
  for (const auto & c : cases) {
    test_types::Joints in;
    EXPECT_FALSE(mw::decode_payload(callbacks, c.bytes.data(), c.bytes.size(), &in)) << c.what;
  }
  test_types::Joints in;
  EXPECT_FALSE(mw::decode_payload(callbacks, nullptr, 16, &in));
  ASSERT_TRUE(mw::decode_payload(callbacks, good.data(), good.size(), &in));
  EXPECT_EQ(in.q1, 1.0f);
  EXPECT_EQ(in.q3, 3.0f);
}

TEST(Qos, PublicationModeFromEnvironmentValue)
{
  struct Case
  {
    const char * value;
    mw::PublicationMode mode;
    bool recognised;
  };
  const std::vector<Case> cases{
    {nullptr, mw::PublicationMode::synchronous, true},
    {"SYNCHRONOUS", mw::PublicationMode::synchronous, true},
    {"ASYNCHRONOUS", mw::PublicationMode::asynchronous, true},
    {"AUTO", mw::PublicationMode::from_profile, true},
    {"asynchronous", mw::PublicationMode::synchronous, false},
    {"", mw::PublicationMode::synchronous, false},
  };
  for (const auto & c : cases) {
    bool recognised = !c.recognised;
    EXPECT_EQ(mw::parse_publication_mode(c.value, recognised), c.mode) << (c.value ? c.value : "null");
    EXPECT_EQ(recognised, c.recognised);
  }
}

TEST(Qos, SettingsMapOneToOne)
{
  mw::QosSettings settings;
  settings.history = mw::HistoryPolicy::keep_last;
  settings.depth = 7;
  settings.reliability = mw::ReliabilityPolicy::best_effort;
  settings.durability = mw::DurabilityPolicy::transient_local;
  eprosima::fastdds::dds::DataReaderQos reader;
  mw::apply_qos(settings, reader);
  EXPECT_EQ(reader.history().kind, eprosima::fastdds::dds::KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(reader.history().depth, 7);
  EXPECT_EQ(reader.reliability().kind, eprosima::fastdds::dds::BEST_EFFORT_RELIABILITY_QOS);
  EXPECT_EQ(reader.durability().kind, eprosima::fastdds::dds::TRANSIENT_LOCAL_DURABILITY_QOS);
  EXPECT_EQ(
    reader.endpoint().history_memory_policy,
    eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE);
  EXPECT_EQ(reader.data_sharing().kind(), eprosima::fastdds::dds::OFF);

  // Fast-DDS writers default to transient local / keep last 1; ROS 2 defaults must win.
  eprosima::fastdds::dds::DataWriterQos writer;
  mw::apply_qos(mw::QosSettings{}, writer);
  EXPECT_EQ(writer.history().depth, 10);
  EXPECT_EQ(writer.reliability().kind, eprosima::fastdds::dds::RELIABLE_RELIABILITY_QOS);
  EXPECT_EQ(writer.durability().kind, eprosima::fastdds::dds::VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(writer.publish_mode().kind, eprosima::fastdds::dds::SYNCHRONOUS_PUBLISH_MODE);
  EXPECT_EQ(writer.data_sharing().kind(), eprosima::fastdds::dds::OFF);
}

TEST(GraphCache, RediscoveryDoesNotCountTwiceAndParticipantsLeaveWhole)
{
  mw::GraphCache cache;
  mw::GuidBytes w1{};
  w1[0] = 1;
  w1[15] = 0x03;
  mw::GuidBytes w2 = w1;
  w2[14] = 1;
  mw::GuidBytes other = w1;
  other[0] = 2;
  const mw::EndpointInfo writer{"rt/t", "T", mw::EndpointKind::writer, {}};
  EXPECT_TRUE(cache.add(w1, writer));
  EXPECT_FALSE(cache.add(w1, writer));
  EXPECT_TRUE(cache.add(w2, writer));
  EXPECT_TRUE(cache.add(other, writer));
  EXPECT_EQ(cache.count("rt/t", mw::EndpointKind::writer), 3u);
  EXPECT_EQ(cache.count("rt/t", mw::EndpointKind::reader), 0u);

  mw::GuidPrefixBytes prefix{};
  prefix[0] = 1;
  EXPECT_TRUE(cache.remove_participant(prefix));
  EXPECT_EQ(cache.count("rt/t", mw::EndpointKind::writer), 1u);
  EXPECT_FALSE(cache.remove(w1));
  EXPECT_TRUE(cache.remove(other));
  EXPECT_EQ(cache.size(), 0u);
}
