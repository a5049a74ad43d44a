#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/rtps/common/Locator.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastrtps/config.h>

#include "rmw_dds_common/msg/participant_entities_info.hpp"
#include "rmw_dds_common/msg/detail/participant_entities_info__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rosidl_typesupport_cpp/message_type_support.hpp"
#include "rosidl_typesupport_cpp/service_type_support.hpp"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"
#include "veltra_interfaces/msg/gripper.hpp"
#include "veltra_interfaces/msg/joints.hpp"
#include "veltra_interfaces/srv/invkin.hpp"

#include "rclcpp/detail/middleware.hpp"
#include "participant_impl.hpp"

#include "test_support.hpp"

namespace mw = rclcpp::middleware;
namespace fdds = eprosima::fastdds::dds;
using test_support::DiscoveredEndpoint;
using test_support::DiscoveryRecorder;

namespace
{

using Guid = std::array<uint8_t, 16>;

const rosidl_message_type_support_t * joints()
{
  return rosidl_typesupport_cpp::get_message_type_support_handle<veltra_interfaces::msg::Joints>();
}

const rosidl_message_type_support_t * gripper()
{
  return rosidl_typesupport_cpp::get_message_type_support_handle<veltra_interfaces::msg::Gripper>();
}

const rosidl_service_type_support_t * invkin()
{
  return rosidl_typesupport_cpp::get_service_type_support_handle<veltra_interfaces::srv::Invkin>();
}

bool has_endpoint(
  const std::vector<DiscoveredEndpoint> & seen, const std::string & topic, const std::string & type,
  bool is_reader)
{
  return std::any_of(
    seen.begin(), seen.end(), [&](const DiscoveredEndpoint & e) {
      return e.topic == topic && e.type == type && e.is_reader == is_reader;
    });
}

Guid guid_of(const std::vector<DiscoveredEndpoint> & seen, const std::string & topic, bool is_reader)
{
  for (const auto & e : seen) {
    if (e.topic == topic && e.is_reader == is_reader) {
      return e.guid;
    }
  }
  return Guid{};
}

// Decodes with the generated Fast-CDR record, independently of the middleware's own codec.
bool decode_graph_message(
  const std::vector<uint8_t> & bytes, rmw_dds_common::msg::ParticipantEntitiesInfo & out)
{
  auto handle =
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo();
  auto callbacks = static_cast<const message_type_support_callbacks_t *>(handle->data);
  std::vector<uint8_t> copy = bytes;
  eprosima::fastcdr::FastBuffer buffer(reinterpret_cast<char *>(copy.data()), copy.size());
  eprosima::fastcdr::Cdr cdr(buffer, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN,
    eprosima::fastcdr::Cdr::DDS_CDR);
  try {
    cdr.read_encapsulation();
    return callbacks->cdr_deserialize(cdr, &out);
  } catch (...) {
    return false;
  }
}

std::vector<uint8_t> gid_of(const Guid & guid)
{
  std::vector<uint8_t> gid(guid.begin(), guid.end());
  gid.resize(24, 0);
  return gid;
}

std::vector<uint8_t> as_vector(const std::array<uint8_t, 24> & data)
{
  return std::vector<uint8_t>(data.begin(), data.end());
}

struct ObservedNode
{
  ObservedNode()
  : participant(mw::create_participant(test_support::local_options(domain))),
    node(participant->create_node("zarez_adiv", "/arm"))
  {
  }

  size_t domain = test_support::private_domain();
  DiscoveryRecorder recorder;
  // Created first so it discovers everything that follows.
  test_support::RawParticipant raw{domain, &recorder};
  std::shared_ptr<mw::Participant> participant;
  std::shared_ptr<mw::Node> node;
};

}  // namespace

TEST(Wire, TopicAndTypeNamesAreThoseOfRos2)
{
  ObservedNode observed;
  auto pub = observed.node->create_publisher(joints(), "/joint_position", {}, nullptr);
  auto sub = observed.node->create_subscription(gripper(), "/arm/gripper_cmd", {}, nullptr);
  auto server = observed.node->create_service(invkin(), "/invkin", {}, nullptr);
  auto client = observed.node->create_client(invkin(), "/invkin", {}, nullptr);

  const std::string request = "veltra_interfaces::srv::dds_::Invkin_Request_";
  const std::string response = "veltra_interfaces::srv::dds_::Invkin_Response_";
  ASSERT_TRUE(observed.recorder.wait_for([&]() {
      const auto seen = observed.recorder.endpoints();
      return has_endpoint(seen, "rt/joint_position", "veltra_interfaces::msg::dds_::Joints_", false) &&
      has_endpoint(seen, "rt/arm/gripper_cmd", "veltra_interfaces::msg::dds_::Gripper_", true) &&
      has_endpoint(seen, "rq/invkinRequest", request, true) &&    // server
      has_endpoint(seen, "rr/invkinReply", response, false) &&
      has_endpoint(seen, "rq/invkinRequest", request, false) &&   // client
      has_endpoint(seen, "rr/invkinReply", response, true) &&
      has_endpoint(seen, "ros_discovery_info",
        "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_", false);
    }));
  // Nothing else: no stray endpoints with other names.
  for (const auto & e : observed.recorder.endpoints()) {
    EXPECT_TRUE(e.topic.rfind("rt/", 0) == 0 || e.topic.rfind("rq/", 0) == 0 ||
      e.topic.rfind("rr/", 0) == 0 || e.topic == "ros_discovery_info") << e.topic;
  }
}

TEST(Wire, ParticipantAnnouncesEnclaveAndOnlyLoopbackLocators)
{
  ObservedNode observed;
  ASSERT_TRUE(observed.recorder.wait_for([&]() {return !observed.recorder.participants().empty();}));
  const auto participants = observed.recorder.participants();
  ASSERT_EQ(participants.size(), 1u);
  const auto & p = participants.front();
  EXPECT_EQ(p.name, "/");
  EXPECT_EQ(p.user_data, test_support::bytes_of(std::string("enclave=/;\0", 11)));

  // Loopback UDP always; shared memory exactly where this Fast-DDS carries it safely (from
  // 2.12.1 on, as Humble's localhost-only set-up has it). No address of a real interface.
  constexpr bool shared_memory_expected =
    FASTRTPS_VERSION_MAJOR * 10000 + FASTRTPS_VERSION_MINOR * 100 + FASTRTPS_VERSION_MICRO >= 21201;
  ASSERT_FALSE(p.locators.empty());
  bool udp = false;
  bool shared_memory = false;
  for (const auto & locator : p.locators) {
    if (locator.kind == LOCATOR_KIND_UDPv4) {
      EXPECT_EQ(eprosima::fastrtps::rtps::IPLocator::toIPv4string(locator), "127.0.0.1");
      udp = true;
    } else {
      EXPECT_EQ(locator.kind, LOCATOR_KIND_SHM) << "unexpected transport " << locator.kind;
      shared_memory = true;
    }
  }
  EXPECT_TRUE(udp);
  EXPECT_EQ(shared_memory, shared_memory_expected);
  // Multicast is only the discovery group, joined on loopback alone.
  for (const auto & locator : p.multicast_locators) {
    EXPECT_TRUE(eprosima::fastrtps::rtps::IPLocator::isMulticast(locator));
  }
}

// What a participant is given, with and without localhost-only, from the default QoS and
// from transports an XML profile chose.
TEST(Wire, TransportsKeepSharedMemoryOnlyWhereFastDdsCarriesItSafely)
{
  using eprosima::fastdds::rtps::SharedMemTransportDescriptor;
  using eprosima::fastdds::rtps::UDPv4TransportDescriptor;
  const bool safe = mw::shared_memory_transport_is_safe();
  struct Case
  {
    const char * name;
    bool localhost_only;
    bool profile_chose_shared_memory;
    bool builtin;
    std::vector<std::string> transports;  // "udp-loopback", "udp", "shm"
  };
  const std::vector<Case> cases = {
    {"localhost-only", true, false, false,
      safe ? std::vector<std::string>{"udp-loopback", "shm"} :
      std::vector<std::string>{"udp-loopback"}},
    {"network", false, false, safe, safe ? std::vector<std::string>{} :
      std::vector<std::string>{"udp"}},
    {"network, profile's own transports", false, true, false, {"shm"}},
  };
  for (const Case & c : cases) {
    fdds::TransportConfigQos transport;
    if (c.profile_chose_shared_memory) {
      transport.use_builtin_transports = false;
      transport.user_transports.push_back(std::make_shared<SharedMemTransportDescriptor>());
    }
    mw::configure_transports(transport, c.localhost_only);
    std::vector<std::string> kinds;
    for (const auto & descriptor : transport.user_transports) {
      if (auto udp = std::dynamic_pointer_cast<UDPv4TransportDescriptor>(descriptor)) {
        const bool loopback = udp->interfaceWhiteList == std::vector<std::string>{"127.0.0.1"};
        EXPECT_TRUE(loopback || udp->interfaceWhiteList.empty()) << c.name;
        kinds.push_back(loopback ? "udp-loopback" : "udp");
      } else if (std::dynamic_pointer_cast<SharedMemTransportDescriptor>(descriptor)) {
        kinds.push_back("shm");
      } else {
        kinds.push_back("other");
      }
    }
    EXPECT_EQ(transport.use_builtin_transports, c.builtin) << c.name;
    EXPECT_EQ(kinds, c.transports) << c.name;
  }
}

// Each process's first participant asks for the unicast ports of participant 0 and moves
// on to the next pair while they are taken: past a hundred of them (a hundred processes
// on one domain) Fast-DDS's default gives up and leaves the participant without unicast
// ports, deaf to the rest of discovery.
TEST(Wire, ParticipantFindsItsUnicastPortsPastAHundredTakenPairs)
{
  const size_t domain = test_support::private_domain();
  DiscoveryRecorder recorder;
  test_support::RawParticipant raw{domain, &recorder};  // takes the first pair
  const int base = 7400 + 250 * static_cast<int>(domain);
  std::vector<int> taken;
  for (int id = 1; id <= 105; ++id) {
    for (int offset : {10, 11}) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(base + offset + 2 * id));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);  // already someone's: taken all the same
        continue;
      }
      taken.push_back(fd);
    }
  }
  {
    auto participant = mw::create_participant(test_support::local_options(domain));
    auto node = participant->create_node("crowded", "/");
    auto pub = node->create_publisher(joints(), "/crowded", {}, nullptr);
    EXPECT_TRUE(recorder.wait_for([&]() {
        return has_endpoint(
          recorder.endpoints(), "rt/crowded", "veltra_interfaces::msg::dds_::Joints_", false);
      }));
    bool unicast = false;
    for (const auto & p : recorder.participants()) {
      for (const auto & locator : p.locators) {
        unicast = unicast || (locator.kind == LOCATOR_KIND_UDPv4 &&
          static_cast<int>(locator.port) > base + 11 + 2 * 105);
      }
    }
    EXPECT_TRUE(unicast) << "no unicast port past the taken ones";
  }
  for (int fd : taken) {
    close(fd);
  }
}

TEST(Wire, RosDiscoveryInfoListsNodesAndTheirEndpointGids)
{
  ObservedNode observed;
  auto pub = observed.node->create_publisher(joints(), "/joint_position", {}, nullptr);
  auto sub = observed.node->create_subscription(joints(), "/joint_cmd", {}, nullptr);
  auto other = observed.participant->create_node("reach_solver", "/");
  auto server = other->create_service(invkin(), "/invkin", {}, nullptr);

  mw::QosSettings latched;
  latched.depth = 1;
  latched.durability = mw::DurabilityPolicy::transient_local;
  auto reader = observed.raw.create_reader(
    "ros_discovery_info", "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_", latched);
  ASSERT_NE(reader, nullptr);

  ASSERT_TRUE(observed.recorder.wait_for([&]() {
      const auto seen = observed.recorder.endpoints();
      return has_endpoint(seen, "rt/joint_cmd", "veltra_interfaces::msg::dds_::Joints_", true) &&
      has_endpoint(seen, "rt/joint_position", "veltra_interfaces::msg::dds_::Joints_", false) &&
      has_endpoint(seen, "rq/invkinRequest", "veltra_interfaces::srv::dds_::Invkin_Request_", true) &&
      has_endpoint(seen, "rr/invkinReply", "veltra_interfaces::srv::dds_::Invkin_Response_", false);
    }));
  const auto seen = observed.recorder.endpoints();
  const auto participant_guid = observed.recorder.participants().front().guid;

  // Keep the newest announcement until it shows the whole state.
  rmw_dds_common::msg::ParticipantEntitiesInfo info;
  auto complete = [&]() {
      return info.node_entities_info_seq.size() == 2 &&
             info.node_entities_info_seq[1].reader_gid_seq.size() == 1;
    };
  ASSERT_TRUE(test_support::eventually([&]() {
      test_support::RawSample sample;
      fdds::SampleInfo sample_info;
      while (reader->take_next_sample(&sample, &sample_info) == ReturnCode_t::RETCODE_OK) {
        if (sample_info.valid_data) {
          EXPECT_TRUE(decode_graph_message(sample.bytes, info));
        }
      }
      return complete();
    }));

  // The participant gid: its GUID prefix with entity id 00.00.01.c1, zero-padded to 24.
  EXPECT_EQ(as_vector(info.gid.data), gid_of(participant_guid));
  EXPECT_EQ(participant_guid[12], 0x00);
  EXPECT_EQ(participant_guid[15], 0xc1);

  const auto & arm = info.node_entities_info_seq[0];
  EXPECT_EQ(arm.node_namespace, "/arm");
  EXPECT_EQ(arm.node_name, "zarez_adiv");
  ASSERT_EQ(arm.reader_gid_seq.size(), 1u);
  ASSERT_EQ(arm.writer_gid_seq.size(), 1u);
  EXPECT_EQ(as_vector(arm.reader_gid_seq[0].data), gid_of(guid_of(seen, "rt/joint_cmd", true)));
  EXPECT_EQ(as_vector(arm.writer_gid_seq[0].data), gid_of(guid_of(seen, "rt/joint_position", false)));

  const auto & solver = info.node_entities_info_seq[1];
  EXPECT_EQ(solver.node_namespace, "/");
  EXPECT_EQ(solver.node_name, "reach_solver");
  ASSERT_EQ(solver.reader_gid_seq.size(), 1u);
  ASSERT_EQ(solver.writer_gid_seq.size(), 1u);
  EXPECT_EQ(as_vector(solver.reader_gid_seq[0].data), gid_of(guid_of(seen, "rq/invkinRequest", true)));
  EXPECT_EQ(as_vector(solver.writer_gid_seq[0].data), gid_of(guid_of(seen, "rr/invkinReply", false)));

  // Removing a node is announced as well.
  server.reset();
  other.reset();
  ASSERT_TRUE(test_support::eventually([&]() {
      test_support::RawSample sample;
      fdds::SampleInfo sample_info;
      while (reader->take_next_sample(&sample, &sample_info) == ReturnCode_t::RETCODE_OK) {
        if (sample_info.valid_data) {
          EXPECT_TRUE(decode_graph_message(sample.bytes, info));
        }
      }
      return info.node_entities_info_seq.size() == 1;
    }));
  EXPECT_EQ(info.node_entities_info_seq[0].node_name, "zarez_adiv");
}
