#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/detail/middleware.hpp"

#include "test_support.hpp"
#include "test_types.hpp"

namespace mw = rclcpp::middleware;
using test_support::RawSample;
using test_support::Signal;

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes concat(Bytes head, const Bytes & tail)
{
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Bytes le32(uint32_t v)
{
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes be32(uint32_t v)
{
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

uint32_t bits(float f)
{
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

const Bytes kLittleEndian{0x00, 0x01, 0x00, 0x00};
const Bytes kBigEndian{0x00, 0x00, 0x00, 0x00};

// Sends raw payloads from a plain Fast-DDS writer to one of our subscriptions.
struct RawToOurs
{
  RawToOurs(const rosidl_message_type_support_t * type, const std::string & dds_type)
  : participant(mw::create_participant(test_support::local_options(domain))),
    node(participant->create_node("victim", "/")),
    sub(node->create_subscription(type, "/target", mw::QosSettings{}, signal.notifier())),
    raw(domain),
    writer(raw.create_writer("rt/target", dds_type))
  {
  }

  void send(const Bytes & bytes)
  {
    RawSample sample{bytes};
    ASSERT_TRUE(writer->write(&sample));
  }

  size_t domain = test_support::private_domain();
  Signal signal;
  std::shared_ptr<mw::Participant> participant;
  std::shared_ptr<mw::Node> node;
  std::unique_ptr<mw::Subscription> sub;
  test_support::RawParticipant raw;
  eprosima::fastdds::dds::DataWriter * writer;
};

}  // namespace

TEST(Malformed, BadPayloadsAreDroppedAndGoodOnesAfterThemArriveIntact)
{
  RawToOurs link(test_types::joints_type_support(), "veltra_interfaces::msg::dds_::Joints_");
  ASSERT_TRUE(link.signal.wait_for([&]() {return link.sub->matched_count() == 1;}));
  ASSERT_TRUE(test_support::eventually([&]() {
      eprosima::fastdds::dds::PublicationMatchedStatus status;
      link.writer->get_publication_matched_status(status);
      return status.current_count == 1;
    }));

  const Bytes body = concat(concat(le32(bits(1.0f)), le32(bits(2.0f))), le32(bits(3.0f)));
  const std::vector<Bytes> bad{
    {},                                                 // nothing at all
    {0x00, 0x01},                                       // half a header
    kLittleEndian,                                      // header, no body
    concat(kLittleEndian, Bytes(body.begin(), body.begin() + 8)),  // body cut short
    concat(Bytes{0x00, 0x02, 0x00, 0x00}, body),        // parameter list, big endian
    concat(Bytes{0x00, 0x03, 0x00, 0x00}, body),        // parameter list, little endian
    concat(Bytes{0x00, 0x07, 0x00, 0x00}, body),        // XCDR2
    concat(Bytes{0x01, 0x01, 0x00, 0x00}, body),        // not an encapsulation at all
    {0xde, 0xad, 0xbe, 0xef, 0x13, 0x37, 0x42},         // garbage
  };
  for (const Bytes & payload : bad) {
    link.send(payload);
  }
  // Good payloads in both byte orders: the sender's order must be honoured.
  link.send(concat(kLittleEndian, body));
  link.send(
    concat(kBigEndian, concat(concat(be32(bits(4.0f)), be32(bits(5.0f))), be32(bits(6.0f)))));

  std::vector<test_types::Joints> received;
  ASSERT_TRUE(link.signal.wait_for([&]() {
      test_types::Joints in;
      while (link.sub->take(&in)) {
        received.push_back(in);
      }
      return received.size() >= 2;
    }));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].q1, 1.0f);
  EXPECT_EQ(received[0].q2, 2.0f);
  EXPECT_EQ(received[0].q3, 3.0f);
  EXPECT_EQ(received[1].q1, 4.0f);
  EXPECT_EQ(received[1].q2, 5.0f);
  EXPECT_EQ(received[1].q3, 6.0f);
}

TEST(Malformed, OversizedLengthsInUnboundedTypesAreDropped)
{
  RawToOurs link(test_types::blob_type_support(), "test_msgs::msg::dds_::Blob_");
  ASSERT_TRUE(link.signal.wait_for([&]() {return link.sub->matched_count() == 1;}));
  ASSERT_TRUE(test_support::eventually([&]() {
      eprosima::fastdds::dds::PublicationMatchedStatus status;
      link.writer->get_publication_matched_status(status);
      return status.current_count == 1;
    }));

  const Bytes ok_string = concat(le32(3), Bytes{'o', 'k', 0, 0});
  const Bytes two_values = concat(le32(7), le32(9));
  const std::vector<Bytes> bad{
    concat(kLittleEndian, concat(le32(0xfffffff0u), Bytes{'a', 'b', 0, 0})),  // string > buffer
    concat(kLittleEndian, concat(le32(5), Bytes{'a', 0})),                    // string cut short
    concat(kLittleEndian, concat(ok_string, concat(le32(0x7fffffffu), two_values))),
    concat(kLittleEndian, concat(ok_string, concat(le32(3), two_values))),    // one value short
    concat(kLittleEndian, ok_string),                                         // count missing
  };
  for (const Bytes & payload : bad) {
    link.send(payload);
  }
  link.send(concat(kLittleEndian, concat(ok_string, concat(le32(2), two_values))));

  std::vector<test_types::Blob> received;
  ASSERT_TRUE(link.signal.wait_for([&]() {
      test_types::Blob in;
      while (link.sub->take(&in)) {
        received.push_back(in);
      }
      return !received.empty();
    }));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].name, "ok");
  EXPECT_EQ(received[0].values, (std::vector<uint32_t>{7, 9}));
  test_types::Blob none;
  EXPECT_FALSE(link.sub->take(&none));
}
