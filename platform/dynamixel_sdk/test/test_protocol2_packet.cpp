#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dynamixel_sdk_stand_in/protocol2_packet.h"

using dynamixel::protocol2::StatusReceiver;
using Bytes = std::vector<uint8_t>;
using State = StatusReceiver::State;

namespace
{

Bytes build(uint8_t id, uint8_t instruction, const Bytes & params)
{
  Bytes out(dynamixel::protocol2::kMaxPacketSize);
  const size_t n = dynamixel::protocol2::buildInstructionPacket(
    id, instruction, params.data(), params.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const Bytes & part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace

TEST(Crc16, MatchesCatalogueCheckValue)
{
  const std::string check = "123456789";
  EXPECT_EQ(
    dynamixel::protocol2::crc16(0, reinterpret_cast<const uint8_t *>(check.data()), check.size()),
    0xFEE8);
}

TEST(InstructionPacket, MatchesReferenceBytes)
{
  struct Case
  {
    const char * what;
    uint8_t id;
    uint8_t instruction;
    Bytes params;
    Bytes expected;
  };
  const Case cases[] = {
    {"ping 1", 1, 0x01, {}, {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x03, 0x00, 0x01, 0x19, 0x4E}},
    {"broadcast ping", 0xFE, 0x01, {}, {0xFF, 0xFF, 0xFD, 0x00, 0xFE, 0x03, 0x00, 0x01, 0x31, 0x42}},
    {"read 4 at 132", 1, 0x02, {0x84, 0x00, 0x04, 0x00},
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x02, 0x84, 0x00, 0x04, 0x00, 0x1D, 0x15}},
    {"write 512 at 116", 1, 0x03, {0x74, 0x00, 0x00, 0x02, 0x00, 0x00},
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x09, 0x00, 0x03, 0x74, 0x00, 0x00, 0x02, 0x00, 0x00, 0xCA,
        0x89}},
    {"read2 present position 1", 1, 0x02, {0x25, 0x00, 0x02, 0x00},
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x02, 0x25, 0x00, 0x02, 0x00, 0x2D, 0x95}},
    {"read2 present position 2", 2, 0x02, {0x25, 0x00, 0x02, 0x00},
      {0xFF, 0xFF, 0xFD, 0x00, 0x02, 0x07, 0x00, 0x02, 0x25, 0x00, 0x02, 0x00, 0x27, 0xA5}},
    {"read2 present position 3", 3, 0x02, {0x25, 0x00, 0x02, 0x00},
      {0xFF, 0xFF, 0xFD, 0x00, 0x03, 0x07, 0x00, 0x02, 0x25, 0x00, 0x02, 0x00, 0x21, 0xB5}},
    {"read2 present position 4", 4, 0x02, {0x25, 0x00, 0x02, 0x00},
      {0xFF, 0xFF, 0xFD, 0x00, 0x04, 0x07, 0x00, 0x02, 0x25, 0x00, 0x02, 0x00, 0x33, 0xC5}},
    {"read2 present load 1", 1, 0x02, {0x29, 0x00, 0x02, 0x00},
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x02, 0x29, 0x00, 0x02, 0x00, 0x2D, 0x65}},
    {"write2 goal 512", 1, 0x03, {0x1E, 0x00, 0x00, 0x02},
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x03, 0x1E, 0x00, 0x00, 0x02, 0x53, 0xC5}},
    {"write2 goal 1024", 1, 0x03, {0x1E, 0x00, 0x00, 0x04},
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x03, 0x1E, 0x00, 0x00, 0x04, 0x47, 0xC5}},
    {"write1 torque on", 1, 0x03, {0x18, 0x00, 0x01},
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00, 0x03, 0x18, 0x00, 0x01, 0x38, 0xE2}},
    {"write1 torque off", 1, 0x03, {0x18, 0x00, 0x00},
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00, 0x03, 0x18, 0x00, 0x00, 0x3D, 0x62}},
    {"write1 return delay 0", 1, 0x03, {0x05, 0x00, 0x00},
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00, 0x03, 0x05, 0x00, 0x00, 0x99, 0x63}},
    {"stuffed write", 1, 0x03, {0xC8, 0x00, 0xFF, 0xFF, 0xFD, 0x00},
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x0A, 0x00, 0x03, 0xC8, 0x00, 0xFF, 0xFF, 0xFD, 0xFD, 0x00,
        0xE2, 0xD0}},
  };
  for (const Case & c : cases) {
    EXPECT_EQ(build(c.id, c.instruction, c.params), c.expected) << c.what;
  }
}

TEST(InstructionPacket, RefusesWhatDoesNotFit)
{
  uint8_t out[16];
  const uint8_t params[8] = {};
  EXPECT_EQ(dynamixel::protocol2::buildInstructionPacket(1, 0x03, params, 8, out, sizeof(out)), 0u);
  EXPECT_EQ(dynamixel::protocol2::buildInstructionPacket(1, 0x03, nullptr, 3, out, sizeof(out)), 0u);
  Bytes huge(dynamixel::protocol2::kMaxLength, 0);
  Bytes big_out(2 * dynamixel::protocol2::kMaxPacketSize);
  EXPECT_EQ(dynamixel::protocol2::buildInstructionPacket(
      1, 0x03, huge.data(), huge.size(), big_out.data(), big_out.size()), 0u);
}

TEST(Unstuff, InvertsStuffingIncludingRunsOfFd)
{
  const Bytes originals[] = {
    {0xFF, 0xFF, 0xFD},
    {0xFF, 0xFF, 0xFD, 0xFD},
    {0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFD, 0xFD, 0x00},
    {0x01, 0xFD, 0xFF, 0xFD},
  };
  for (const Bytes & original : originals) {
    Bytes packet = build(1, 0x55, original);
    // The region after ID and LEN, without CRC, is what the sender stuffed.
    Bytes region(packet.begin() + 7, packet.end() - 2);
    const size_t n = dynamixel::protocol2::unstuff(region.data(), region.size());
    region.resize(n);
    Bytes expected = {0x55};
    expected.insert(expected.end(), original.begin(), original.end());
    EXPECT_EQ(region, expected);
  }
}

TEST(StatusReceiver, AcceptsReferenceReplies)
{
  struct Case
  {
    const char * what;
    uint8_t id;
    uint16_t data_length;
    Bytes bytes;
    uint8_t error;
    Bytes data;
  };
  const Case cases[] = {
    {"ping reply", 1, 3,
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x55, 0x00, 0x06, 0x04, 0x26, 0x65, 0x5D}, 0,
      {0x06, 0x04, 0x26}},
    {"read 4 reply", 1, 4,
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x08, 0x00, 0x55, 0x00, 0xA6, 0x00, 0x00, 0x00, 0x8C, 0xC0},
      0, {0xA6, 0x00, 0x00, 0x00}},
    {"write reply", 1, 0, {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x00, 0xA1, 0x0C}, 0,
      {}},
    {"alert and access error", 1, 0,
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x87, 0xB3, 0x0F}, 0x87, {}},
    {"position 512", 1, 2,
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00, 0x55, 0x00, 0x00, 0x02, 0xC9, 0x5B}, 0,
      {0x00, 0x02}},
    {"position 1023", 1, 2,
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00, 0x55, 0x00, 0xFF, 0x03, 0xC3, 0x59}, 0,
      {0xFF, 0x03}},
    {"ID 2 position 300", 2, 2,
      {0xFF, 0xFF, 0xFD, 0x00, 0x02, 0x06, 0x00, 0x55, 0x00, 0x2C, 0x01, 0xF0, 0x30}, 0,
      {0x2C, 0x01}},
    {"alert with data", 1, 2,
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00, 0x55, 0x80, 0x00, 0x02, 0xCA, 0xD1}, 0x80,
      {0x00, 0x02}},
    // A refused read answers with the error number alone.
    {"crc error, no data", 1, 2, {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x03, 0xAB, 0x0C},
      0x03, {}},
    {"range error, no data", 1, 2,
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x04, 0xBA, 0x8C}, 0x04, {}},
    {"length error, no data", 1, 2,
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x05, 0xBF, 0x0C}, 0x05, {}},
    {"access error, no data", 1, 2,
      {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x07, 0xB0, 0x8C}, 0x07, {}},
  };
  for (const Case & c : cases) {
    // Whole, and one byte at a time: the split must not matter.
    for (bool bytewise : {false, true}) {
      StatusReceiver receiver(c.id, c.data_length);
      State state = State::kWaiting;
      if (bytewise) {
        for (uint8_t byte : c.bytes) {
          state = receiver.feed(&byte, 1);
        }
      } else {
        state = receiver.feed(c.bytes.data(), c.bytes.size());
      }
      ASSERT_EQ(state, State::kComplete) << c.what << (bytewise ? " (bytewise)" : "");
      EXPECT_EQ(receiver.error(), c.error) << c.what;
      EXPECT_EQ(Bytes(receiver.data(), receiver.data() + receiver.dataLength()), c.data) << c.what;
    }
  }
}

TEST(StatusReceiver, ResynchronisesAndRejects)
{
  const Bytes reply = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00, 0x55, 0x00, 0x00, 0x02, 0xC9, 0x5B};
  const Bytes other_servo =
  {0xFF, 0xFF, 0xFD, 0x00, 0x02, 0x06, 0x00, 0x55, 0x00, 0x2C, 0x01, 0xF0, 0x30};
  const Bytes echo = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x02, 0x25, 0x00, 0x02, 0x00, 0x2D,
    0x95};
  Bytes bad_crc = reply;
  bad_crc.back() ^= 0x01;
  const Bytes write_status = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x00, 0xA1, 0x0C};
  const Bytes huge_length = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0xFF, 0xFF, 0x55, 0x00};
  const Bytes own_too_long = build(1, 0x55, {0x00, 0x00, 0x02, 0x00, 0x00});

  struct Case
  {
    const char * what;
    Bytes stream;
    State state;
    bool partial;  // only meaningful while waiting
  };
  const Case cases[] = {
    {"noise before reply", concat({{0x00, 0x13, 0xFF, 0x11, 0xFD, 0xFF, 0xFF}, reply}),
      State::kComplete, false},
    {"stuffed pattern before reply", concat({{0xFF, 0xFF, 0xFD, 0xFD, 0x00}, reply}),
      State::kComplete, false},
    {"echo of the request before reply", concat({echo, reply}), State::kComplete, false},
    {"other servo before reply", concat({other_servo, reply}), State::kComplete, false},
    {"oversized length field before reply", concat({huge_length, reply}), State::kComplete, false},
    {"other servo only", other_servo, State::kWaiting, false},
    {"noise then other servo", concat({{0x12, 0x34}, other_servo}), State::kWaiting, false},
    {"other servo then noise", concat({other_servo, {0x12}}), State::kWaiting, true},
    {"noise only", {0x01, 0x02, 0x03, 0xFF, 0xFD, 0x00, 0x11, 0x13, 0x0D, 0x0A, 0x00, 0x00},
      State::kWaiting, true},
    {"truncated reply", Bytes(reply.begin(), reply.begin() + 9), State::kWaiting, true},
    {"corrupted crc", bad_crc, State::kCorrupt, false},
    {"write status to a read", write_status, State::kCorrupt, false},
    {"more data than requested", own_too_long, State::kWaiting, true},
    {"oversized length field only", huge_length, State::kWaiting, true},
    {"nothing", {}, State::kWaiting, false},
  };
  for (const Case & c : cases) {
    StatusReceiver receiver(1, 2);
    const State state = receiver.feed(c.stream.data(), c.stream.size());
    EXPECT_EQ(state, c.state) << c.what;
    if (state == State::kComplete) {
      EXPECT_EQ(Bytes(receiver.data(), receiver.data() + receiver.dataLength()), Bytes({0x00, 0x02}))
        << c.what;
    }
    if (state == State::kWaiting) {
      EXPECT_EQ(receiver.holdsPartialInput(), c.partial) << c.what;
    }
  }
}

TEST(StatusReceiver, UnstuffsDataThatLooksLikeAHeader)
{
  const Bytes data = {0xFF, 0xFF, 0xFD, 0xFD};
  const Bytes status = build(7, 0x55, concat({{0x00}, data}));
  ASSERT_EQ(status.size(), 7u + 6 + 1 + 2);  // one FD inserted
  StatusReceiver receiver(7, 4);
  ASSERT_EQ(receiver.feed(status.data(), status.size()), State::kComplete);
  EXPECT_EQ(Bytes(receiver.data(), receiver.data() + receiver.dataLength()), data);
}

TEST(StatusReceiver, AnyIdAndAnyLengthDeliverTheWholePacket)
{
  // Data that needs stuffing, so that the delivered packet differs from the received one.
  const Bytes data = {0xFF, 0xFF, 0xFD, 0x01};
  const Bytes stuffed = build(9, 0x55, concat({{0x00}, data}));
  const Bytes noise = {0x12, 0xFF, 0xFF, 0xFD};
  struct Case
  {
    const char * what;
    uint8_t id;
    uint16_t length;
    bool keep_stuffing;
    State state;
    size_t delivered_size;
  };
  const Case cases[] = {
    {"any ID, known length", StatusReceiver::kAnyId, 4, false, State::kComplete, 7u + 6 + 2},
    {"any ID, any length", StatusReceiver::kAnyId, StatusReceiver::kAnyLength, false,
      State::kComplete, 7u + 6 + 2},
    {"stuffing kept", StatusReceiver::kAnyId, StatusReceiver::kAnyLength, true,
      State::kComplete, stuffed.size()},
    // A LEN too long for the expected data marks no header of the expected reply.
    {"any ID, shorter length", StatusReceiver::kAnyId, 2, false, State::kWaiting, 0},
    {"any ID, longer length", StatusReceiver::kAnyId, 6, false, State::kCorrupt, 0},
    {"other ID, any length", 8, StatusReceiver::kAnyLength, false, State::kWaiting, 0},
  };
  for (const Case & c : cases) {
    StatusReceiver receiver(c.id, c.length, c.keep_stuffing);
    const Bytes input = concat({noise, stuffed});
    ASSERT_EQ(receiver.feed(input.data(), input.size()), c.state) << c.what;
    if (c.state != State::kComplete) {
      continue;
    }
    EXPECT_EQ(receiver.id(), 9) << c.what;
    ASSERT_EQ(receiver.packetSize(), c.delivered_size) << c.what;
    const Bytes packet(receiver.packet(), receiver.packet() + receiver.packetSize());
    // Header, ID and the CRC as received; LEN tells the delivered size.
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 5), Bytes(stuffed.begin(), stuffed.begin() + 5))
      << c.what;
    EXPECT_EQ(packet[5] | (packet[6] << 8), static_cast<int>(packet.size()) - 7) << c.what;
    EXPECT_EQ(Bytes(packet.end() - 2, packet.end()), Bytes(stuffed.end() - 2, stuffed.end()))
      << c.what;
    if (c.keep_stuffing) {
      EXPECT_EQ(packet, stuffed) << c.what;
    } else {
      EXPECT_EQ(Bytes(packet.begin() + 9, packet.end() - 2), data) << c.what;
    }
  }
}

TEST(StatusReceiver, IgnoresBytesAfterTheReplyAndNullInput)
{
  const Bytes reply = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x00, 0xA1, 0x0C};
  StatusReceiver receiver(1, 0);
  EXPECT_EQ(receiver.feed(nullptr, 5), State::kWaiting);
  const Bytes stream = concat({reply, {0xFF, 0xFF, 0xFD}});
  ASSERT_EQ(receiver.feed(stream.data(), stream.size()), State::kComplete);
  EXPECT_EQ(receiver.feed(stream.data(), stream.size()), State::kComplete);
  EXPECT_EQ(receiver.error(), 0);
}

TEST(StatusReceiver, SurvivesLongNoiseStreams)
{
  // Far more bytes than the receiver holds, with header fragments spread through them.
  Bytes noise;
  for (int i = 0; i < 5000; ++i) {
    noise.push_back(static_cast<uint8_t>((i % 7 == 0) ? 0xFF : (i * 37) & 0xFF));
  }
  const Bytes reply = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00, 0x55, 0x00, 0xFF, 0x03, 0xC3, 0x59};
  const Bytes stream = concat({noise, reply});
  StatusReceiver receiver(1, 2);
  ASSERT_EQ(receiver.feed(stream.data(), stream.size()), State::kComplete);
  EXPECT_EQ(receiver.data()[0], 0xFF);
  EXPECT_EQ(receiver.data()[1], 0x03);
}
