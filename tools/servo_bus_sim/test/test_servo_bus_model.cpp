/*
 * Tests the simulated servo and bus in-process, without a terminal or a real clock: handle() takes
 * a decoded Instruction and a time, and returns Reply objects holding encoded bytes and a delay in
 * microseconds. The tests go up in layers, from packet encoding and parsing, through one servo's
 * registers and motion, to a bus with several servos, faults and line rates. Small helpers build
 * requests and run reply bytes back through the parser. In a parsed answer the first parameter is
 * the servo's error byte and the data follows it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "servo_bus_sim/bus.hpp"
#include "servo_bus_sim/servo.hpp"
#include "servo_bus_sim/wire.hpp"

using servo_bus_sim::Bus;
using servo_bus_sim::Bytes;
using servo_bus_sim::Instruction;
using servo_bus_sim::Reply;
using servo_bus_sim::Servo;
namespace address = servo_bus_sim::address;

namespace
{

// Builds a request as the parser would deliver it, without header or CRC bytes and with crc_ok
// set. Address and length go low byte first: two bytes from address 37 give 0x25, 0x00, 0x02,
// 0x00.
Instruction readOf(uint8_t id, uint16_t addr, uint16_t length)
{
  return {id, servo_bus_sim::kInstRead,
    {static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(length),
      static_cast<uint8_t>(length >> 8)}, true};
}

Instruction writeOf(uint8_t id, uint16_t addr, const Bytes & data)
{
  // Sized once and filled in place: growing a two-byte list by insert() trips GCC 12's
  // -Warray-bounds in optimised builds, a false positive of that compiler.
  Bytes params(2 + data.size());
  params[0] = static_cast<uint8_t>(addr);
  params[1] = static_cast<uint8_t>(addr >> 8);
  std::copy(data.begin(), data.end(), params.begin() + 2);
  return {id, servo_bus_sim::kInstWrite, params, true};
}

// The parsed status packet in a reply.
Instruction parseReply(const Reply & reply)
{
  // Status packets have the same frame as instructions, so the instruction parser reads them too,
  // and the error byte ends up as params[0].
  servo_bus_sim::InstructionParser parser;
  std::vector<Instruction> out;
  parser.feed(reply.bytes.data(), reply.bytes.size(), out);
  // Bytes without a packet give an empty Instruction, so a comparison of params fails cleanly.
  // With several packets the last one counts, and crc_ok is left for the caller to check.
  return out.empty() ? Instruction{} : out.back();
}

}  // namespace

TEST(Wire, EncodesReferenceStatusPacketsAndParsesInstructions)
{
  // The length field counts instruction, error byte, data and two CRC bytes: 1 + 1 + 2 + 2 = 6
  // here, and 4 in the next packet, which has no data.
  EXPECT_EQ(servo_bus_sim::encodeStatus(1, 0, {0x00, 0x02}),
    Bytes({0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x06, 0x00, 0x55, 0x00, 0x00, 0x02, 0xC9, 0x5B}));
  EXPECT_EQ(servo_bus_sim::encodeStatus(1, 0x87, {}),
    Bytes({0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x04, 0x00, 0x55, 0x87, 0xB3, 0x0F}));
  // The data contains FF FF FD, which looks like the start of a header, so the encoder puts an
  // extra FD behind it. The stuffed byte counts in the length: 1 + 7 + 2 = 0x0A.
  EXPECT_EQ(servo_bus_sim::encodePacket(1, 0x03, {0xC8, 0x00, 0xFF, 0xFF, 0xFD, 0x00}),
    Bytes({0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x0A, 0x00, 0x03, 0xC8, 0x00, 0xFF, 0xFF, 0xFD, 0xFD, 0x00,
      0xE2, 0xD0}));

  // Noise, a stuffed look-alike, a damaged packet, then two good ones split mid-packet.
  const Bytes read2 = {0xFF, 0xFF, 0xFD, 0x00, 0x01, 0x07, 0x00, 0x02, 0x25, 0x00, 0x02, 0x00, 0x2D,
    0x95};
  Bytes damaged = read2;
  // Index 12 is the first CRC byte. Header and length stay good, so the parser still finds the
  // packet's end and reports it with crc_ok false.
  damaged[12] ^= 0x01;
  const Bytes stuffed = servo_bus_sim::encodePacket(2, 0x03, {0xC8, 0x00, 0xFF, 0xFF, 0xFD, 0xFD});
  // FF FF FD FD is a near miss: a header needs 00 in fourth place.
  Bytes stream = {0x00, 0xFF, 0xFF, 0xFD, 0xFD, 0x13};
  stream.insert(stream.end(), damaged.begin(), damaged.end());
  stream.insert(stream.end(), read2.begin(), read2.end());
  stream.insert(stream.end(), stuffed.begin(), stuffed.end());
  servo_bus_sim::InstructionParser parser;
  std::vector<Instruction> out;
  // One parser takes the stream in two calls and appends to the same list. The first 20 bytes are
  // 6 of noise and the 14 of the damaged packet.
  parser.feed(stream.data(), 20, out);
  parser.feed(stream.data() + 20, stream.size() - 20, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[0].crc_ok);
  EXPECT_TRUE(out[1].crc_ok);
  EXPECT_EQ(out[1].params, Bytes({0x25, 0x00, 0x02, 0x00}));
  EXPECT_EQ(out[2].id, 2);
  EXPECT_EQ(out[2].params, Bytes({0xC8, 0x00, 0xFF, 0xFF, 0xFD, 0xFD}));
}

TEST(Servo, HasXl320Defaults)
{
  Servo servo(3, 512);
  EXPECT_EQ(servo.value(address::kModelNumber), 350);
  EXPECT_EQ(servo.value(address::kId), 3);
  EXPECT_EQ(servo.value(address::kBaudRate), 3);
  EXPECT_EQ(servo.value(address::kReturnDelayTime), 250);
  EXPECT_EQ(servo.value(address::kCwAngleLimit), 0);
  EXPECT_EQ(servo.value(address::kCcwAngleLimit), 1023);
  EXPECT_EQ(servo.value(address::kStatusReturnLevel), 2);
  EXPECT_EQ(servo.value(address::kTorqueEnable), 0);
  EXPECT_EQ(servo.value(address::kPresentPosition), 512);
  // The register counts in steps of 2 microseconds, so 250 gives 500.
  EXPECT_DOUBLE_EQ(servo.returnDelayUs(), 500.0);
  EXPECT_EQ(servo.baudRate(), 1000000);
}

TEST(Servo, WriteRulesRefuseWithoutChangingAnything)
{
  struct Case
  {
    const char * what;
    bool torque_on;
    uint16_t address;
    Bytes data;
    uint8_t error;
  };
  // Data is low byte first: {0x00, 0x04} is 1024, one above the largest goal. In the last case the
  // goal 0x0100 is fine but the speed 0x0800 is not, and the whole write must be refused, the good
  // half included.
  const Case cases[] = {
    {"goal in range", true, address::kGoalPosition, {0x00, 0x02}, 0},
    {"goal 1024", true, address::kGoalPosition, {0x00, 0x04}, servo_bus_sim::kErrDataRange},
    {"goal 65535", false, address::kGoalPosition, {0xFF, 0xFF}, servo_bus_sim::kErrDataRange},
    {"one byte of the goal", true, address::kGoalPosition, {0x00}, servo_bus_sim::kErrDataLength},
    {"present position is read-only", false, address::kPresentPosition, {0x00, 0x01},
      servo_bus_sim::kErrAccess},
    {"model number is read-only", false, address::kModelNumber, {0x01, 0x00},
      servo_bus_sim::kErrAccess},
    {"EEPROM while torque on", true, address::kReturnDelayTime, {0x00}, servo_bus_sim::kErrAccess},
    {"EEPROM while torque off", false, address::kReturnDelayTime, {0x00}, 0},
    {"undefined address", false, 10, {0x00}, servo_bus_sim::kErrAccess},
    {"torque enable 2", false, address::kTorqueEnable, {0x02}, servo_bus_sim::kErrDataRange},
    {"goal and speed at once, speed too high", true, address::kGoalPosition,
      {0x00, 0x01, 0x00, 0x08}, servo_bus_sim::kErrDataRange},
  };
  for (const Case & c : cases) {
    Servo servo(1, 512);
    if (c.torque_on) {
      ASSERT_EQ(servo.write(address::kTorqueEnable, {1}, 0.0), 0);
    }
    Bytes before;
    // Takes in undefined addresses such as 10 and must still succeed: gaps inside a longer read
    // are no reason to refuse it.
    ASSERT_EQ(servo.read(0, servo_bus_sim::kControlTableSize, before, 0.0), 0);
    EXPECT_EQ(servo.write(c.address, c.data, 0.0), c.error) << c.what;
    if (c.error != 0) {
      Bytes after;
      servo.read(0, servo_bus_sim::kControlTableSize, after, 0.0);
      EXPECT_EQ(after, before) << c.what;
    }
  }
}

TEST(Servo, GoalOutsideAngleLimitsAndConfigurableRangeError)
{
  Servo servo(1, 512);
  ASSERT_EQ(servo.write(address::kCcwAngleLimit, {0x00, 0x03}, 0.0), 0);  // 768
  // 769 is a valid position as such but one above the limit just set, which gives a different
  // error from a value outside 0 to 1023.
  EXPECT_EQ(servo.write(address::kGoalPosition, {0x01, 0x03}, 0.0), servo_bus_sim::kErrDataLimit);
  Servo strict(1, 512, servo_bus_sim::kErrResultFail);
  EXPECT_EQ(strict.write(address::kGoalPosition, {0x00, 0x04}, 0.0), servo_bus_sim::kErrResultFail);
}

TEST(Servo, ReadsOnlyFromDefinedItemsInsideTheTable)
{
  Servo servo(1, 300);
  Bytes data;
  EXPECT_EQ(servo.read(address::kPresentPosition, 2, data, 0.0), 0);
  EXPECT_EQ(data, Bytes({0x2C, 0x01}));
  // Three refusals share one code: an undefined address, a span that runs out of the table and a
  // length of zero.
  EXPECT_EQ(servo.read(10, 1, data, 0.0), servo_bus_sim::kErrAccess);
  EXPECT_EQ(servo.read(51, 4, data, 0.0), servo_bus_sim::kErrAccess);
  EXPECT_EQ(servo.read(37, 0, data, 0.0), servo_bus_sim::kErrAccess);
}

TEST(Servo, MovesTowardsTheGoalAtBoundedSpeedOnlyWithTorque)
{
  Servo servo(1, 100);
  ASSERT_EQ(servo.write(address::kGoalPosition, {0x00, 0x03}, 0.0), 0);  // 768
  // Times are absolute seconds, not steps. The goal is stored although torque is off, and the
  // servo heads for it once torque comes on.
  servo.advance(1.0);
  EXPECT_EQ(servo.value(address::kPresentPosition), 100) << "torque off: no motion";

  ASSERT_EQ(servo.write(address::kMovingSpeed, {100, 0}, 1.0), 0);
  ASSERT_EQ(servo.write(address::kTorqueEnable, {1}, 1.0), 0);
  int last = 100;
  // Five steps, from 1.1 to 1.5 s, cover roughly 5 * 23 = 115 of the 668 units to the goal, so the
  // servo is still moving at each check.
  for (double t = 1.1; t < 1.6; t += 0.1) {
    servo.advance(t);
    const int now = servo.value(address::kPresentPosition);
    EXPECT_GT(now, last);
    // 100 speed units: about 23 position units per 0.1 s.
    EXPECT_LE(now - last, 25);
    EXPECT_EQ(servo.value(address::kMoving), 1);
    last = now;
  }
  // At about 230 units per second the rest takes under 3 s. The jump goes well past that, and the
  // position must stop exactly at the goal.
  servo.advance(10.0);
  EXPECT_EQ(servo.value(address::kPresentPosition), 768);
  EXPECT_EQ(servo.value(address::kMoving), 0);
}

TEST(Bus, AnswersPerStatusReturnLevelAndBroadcast)
{
  Bus bus(Bus::Options{});
  const Instruction ping{1, servo_bus_sim::kInstPing, {}, true};
  std::vector<Reply> replies = bus.handle(ping, 0.0);
  ASSERT_EQ(replies.size(), 1u);
  // Error 0 comes first, then the model number 350 as 0x5E, 0x01.
  EXPECT_EQ(parseReply(replies[0]).params, Bytes({0x00, 0x5E, 0x01, 29}));
  EXPECT_DOUBLE_EQ(replies[0].delay_us, 500.0);

  EXPECT_TRUE(bus.handle(ping, 0.0).size() == 1);
  EXPECT_TRUE(bus.handle({9, servo_bus_sim::kInstPing, {}, true}, 0.0).empty());

  // At status return level 1 a servo answers reads but carries out writes silently. poke() sets
  // the register without a packet on the bus.
  bus.servo(2)->poke(address::kStatusReturnLevel, 1, 0.0);
  EXPECT_TRUE(bus.handle(writeOf(2, address::kGoalPosition, {0x00, 0x01}), 0.0).empty());
  EXPECT_EQ(bus.servo(2)->value(address::kGoalPosition), 256) << "executed without answer";
  EXPECT_EQ(bus.handle(readOf(2, address::kGoalPosition, 2), 0.0).size(), 1u);

  // Servo 2 is still at level 1 and answers all the same; the replies come in ID order.
  const std::vector<Reply> all = bus.handle({servo_bus_sim::kBroadcastId,
      servo_bus_sim::kInstPing, {}, true}, 0.0);
  ASSERT_EQ(all.size(), 4u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(parseReply(all[i]).id, i + 1);
  }
  EXPECT_TRUE(bus.handle(writeOf(servo_bus_sim::kBroadcastId, address::kTorqueEnable, {1}), 0.0)
    .empty());
  for (uint8_t id : bus.ids()) {
    EXPECT_EQ(bus.servo(id)->value(address::kTorqueEnable), 1);
  }

  // A status packet on the line is some servo's answer, so nobody may react to it. A request with
  // a bad CRC is dropped by default; answer_crc_errors turns that into a reply with just the error
  // byte.
  EXPECT_TRUE(bus.handle({1, servo_bus_sim::kInstStatus, {0x00}, true}, 0.0).empty());
  EXPECT_TRUE(bus.handle({1, servo_bus_sim::kInstRead, {}, false}, 0.0).empty());
  Bus::Options answering;
  answering.answer_crc_errors = true;
  Bus strict(answering);
  replies = strict.handle({1, servo_bus_sim::kInstRead, {}, false}, 0.0);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(parseReply(replies[0]).params, Bytes({servo_bus_sim::kErrCrc}));

  replies = bus.handle({1, 0x77, {}, true}, 0.0);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(parseReply(replies[0]).params, Bytes({servo_bus_sim::kErrInstruction}));
}

TEST(Bus, FaultsShapeTheAnswer)
{
  const Bytes good = servo_bus_sim::encodeStatus(2, 0, {0x00, 0x02});
  struct Case
  {
    std::string fault;
    bool answered;
    bool parses;            // a valid status packet is in the answer
    uint8_t reply_id;
    Bytes params;           // of the parsed status
  };
  // wrong-id adds 100 to the sender's ID, so 2 becomes 102. wrong-length ends after the error byte
  // but has a valid CRC, so the parser accepts it and it takes a client that counts the data to
  // notice.
  const Case cases[] = {
    {"silent", false, false, 0, {}},
    {"error=0x80", true, true, 2, {0x80, 0x00, 0x02}},
    {"crc", true, false, 0, {}},
    {"partial=5", true, false, 0, {}},
    {"noise=20", true, true, 2, {0x00, 0x00, 0x02}},
    {"garbage", true, false, 0, {}},
    {"wrong-id", true, true, 102, {0x00, 0x00, 0x02}},
    {"wrong-length", true, true, 2, {0x00}},
  };
  for (const Case & c : cases) {
    Bus bus(Bus::Options{});
    std::string why;
    const auto fault = servo_bus_sim::parseFault(c.fault + "/1", why);
    ASSERT_TRUE(fault.has_value()) << c.fault << ": " << why;
    ASSERT_TRUE(bus.setFault(2, *fault));
    const std::vector<Reply> replies = bus.handle(readOf(2, address::kPresentPosition, 2), 0.0);
    ASSERT_EQ(replies.size(), c.answered ? 1u : 0u) << c.fault;
    if (c.answered) {
      servo_bus_sim::InstructionParser parser;
      std::vector<Instruction> out;
      parser.feed(replies[0].bytes.data(), replies[0].bytes.size(), out);
      // The parser also reports packets with a bad CRC, so a non-empty list alone does not mean a
      // valid answer.
      const bool parsed = !out.empty() && out.back().crc_ok;
      EXPECT_EQ(parsed, c.parses) << c.fault;
      if (parsed) {
        EXPECT_EQ(out.back().id, c.reply_id) << c.fault;
        EXPECT_EQ(out.back().params, c.params) << c.fault;
      }
    }
    if (c.fault == "partial=5") {
      EXPECT_EQ(replies[0].bytes.size(), 5u);
    }
    // "/1": the next answer is good again.
    const std::vector<Reply> next = bus.handle(readOf(2, address::kPresentPosition, 2), 0.0);
    // For silent this also shows that the swallowed answer used up the count, though nothing was
    // sent.
    ASSERT_EQ(next.size(), 1u) << c.fault;
    EXPECT_EQ(next[0].bytes, good) << c.fault;
  }
}

TEST(Bus, DroppedPacketsFollowTheSeedAndALostInstructionIsNotExecuted)
{
  // Over many writes, each lost write keeps the old value, each lost answer belongs to a
  // write that took effect; the same seed loses the same packets.
  auto run = [](unsigned seed, int & lost_writes, int & lost_answers) {
      Bus::Options options;
      options.seed = seed;
      Bus bus(options);
      std::string why;
      EXPECT_TRUE(bus.setFault(2, *servo_bus_sim::parseFault("drop=50", why)));
      std::vector<bool> answered;
      lost_writes = lost_answers = 0;
      for (int i = 1; i <= 400; ++i) {
        // Every write differs from the one before.
        const uint8_t value = static_cast<uint8_t>(i % 200);
        // Values run from 0 to 199 and the register starts at 250, so a lost write leaves a number
        // other than the one just sent, unless the last good write lies 200 tries back.
        const bool heard =
          !bus.handle(writeOf(2, address::kReturnDelayTime, {value}), 0.0).empty();
        // Read straight from the servo, so the check itself cannot be dropped.
        const bool done = bus.servo(2)->value(address::kReturnDelayTime) == value;
        EXPECT_FALSE(heard && !done) << i;
        lost_writes += done ? 0 : 1;
        lost_answers += done && !heard ? 1 : 0;
        answered.push_back(heard);
      }
      return answered;
    };
  int lost_writes = 0;
  int lost_answers = 0;
  const std::vector<bool> first = run(7, lost_writes, lost_answers);
  // Half the exchanges lost, half of those with the instruction.
  EXPECT_GT(lost_writes, 60);
  EXPECT_LT(lost_writes, 140);
  EXPECT_GT(lost_answers, 60);
  EXPECT_LT(lost_answers, 140);
  int again_writes = 0;
  int again_answers = 0;
  EXPECT_EQ(run(7, again_writes, again_answers), first);
  EXPECT_NE(run(8, again_writes, again_answers), first);
}

TEST(Bus, AlarmSetsAlertUntilClearedOrRebooted)
{
  Bus bus(Bus::Options{});
  std::string why;
  ASSERT_TRUE(bus.setFault(3, *servo_bus_sim::parseFault("alarm", why)));
  EXPECT_EQ(bus.servo(3)->value(address::kTorqueLimit), 0);
  // Asked twice because reading must not clear the alarm. 0x80 is the alert bit in the error byte,
  // 0x01 the content of the register.
  for (int i = 0; i < 2; ++i) {
    const auto replies = bus.handle(readOf(3, address::kHardwareErrorStatus, 1), 0.0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(parseReply(replies[0]).params, Bytes({0x80, 0x01}));
  }
  // The reboot ends the alarm: the error byte returns to 0 and the torque limit goes from 0 to
  // 1023, sent as 0xFF, 0x03.
  bus.handle({3, servo_bus_sim::kInstReboot, {}, true}, 0.0);
  const auto after = bus.handle(readOf(3, address::kTorqueLimit, 2), 0.0);
  EXPECT_EQ(parseReply(after[0]).params, Bytes({0x00, 0xFF, 0x03}));

  ASSERT_TRUE(bus.setFault(3, *servo_bus_sim::parseFault("alarm", why)));
  bus.clearFaults(std::nullopt);
  EXPECT_EQ(bus.servo(3)->alert(), 0);

  // Another alarm's bits; torque enable stays as it was, as on the XL-320.
  bus.servo(3)->poke(address::kTorqueEnable, 1, 0.0);
  ASSERT_TRUE(bus.setFault(3, *servo_bus_sim::parseFault("alarm=0x02", why)));
  EXPECT_EQ(bus.servo(3)->value(address::kHardwareErrorStatus), 0x02);
  EXPECT_EQ(bus.servo(3)->value(address::kTorqueEnable), 1);
  EXPECT_EQ(bus.servo(3)->value(address::kTorqueLimit), 0);
}

TEST(Bus, ParsesFaultDescriptions)
{
  std::string why;
  const auto counted = servo_bus_sim::parseFault("partial=3/2", why);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->kind, servo_bus_sim::FaultKind::kPartial);
  EXPECT_EQ(counted->argument, 3);
  EXPECT_EQ(counted->remaining, 2);
  // Refused are an empty or unknown kind, a missing, zero, oversized or non-numeric argument, and
  // a count that is zero or empty. drop is a percentage, so it ends at 100; error and alarm values
  // have to fit in a byte.
  for (const char * bad : {"", "loud", "error", "error=0", "error=300", "silent/0", "noise=x",
      "silent/", "drop", "drop=0", "drop=101",
      "alarm=0", "alarm=256"})
  {
    EXPECT_FALSE(servo_bus_sim::parseFault(bad, why)) << bad;
  }
}

namespace
{

const Instruction kPing1{1, servo_bus_sim::kInstPing, {}, true};
const Instruction kBroadcastPing{servo_bus_sim::kBroadcastId, servo_bus_sim::kInstPing, {}, true};

// True when some valid status packet can be read out of the reply.
bool holdsValidStatus(const Reply & reply)
{
  // Unlike parseReply(), this looks at each packet found and demands a good CRC, so a valid answer
  // among spoiled bytes is not missed.
  servo_bus_sim::InstructionParser parser;
  std::vector<Instruction> out;
  parser.feed(reply.bytes.data(), reply.bytes.size(), out);
  for (const Instruction & packet : out) {
    if (packet.crc_ok && packet.instruction == servo_bus_sim::kInstStatus) {
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(Bus, ServoHearsOnlyAtItsOwnBaudRate)
{
  Bus::Options options;
  options.ids = {1, 2};
  Bus bus(options);
  // The line starts at 1 Mbaud, so servo 1 with its default rate answers below without a
  // setLineRate() call.
  bus.servo(2)->poke(address::kBaudRate, 1, 0.0);  // 57600

  EXPECT_EQ(bus.handle(kPing1, 0.0).size(), 1u);
  EXPECT_TRUE(bus.handle({2, servo_bus_sim::kInstPing, {}, true}, 0.0).empty());
  // Not even a broadcast write reaches it at the wrong rate.
  bus.handle(writeOf(servo_bus_sim::kBroadcastId, address::kLed, {1}), 0.0);
  EXPECT_EQ(bus.servo(2)->value(address::kLed), 0);
  EXPECT_EQ(bus.servo(1)->value(address::kLed), 1);

  bus.setLineRate(57600);
  EXPECT_TRUE(bus.handle(kPing1, 0.0).empty());
  const std::vector<Reply> replies = bus.handle({2, servo_bus_sim::kInstPing, {}, true}, 0.0);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(parseReply(replies[0]).id, 2);

  // A baud change is answered at the old rate, then only the new rate reaches the servo.
  ASSERT_EQ(bus.handle(writeOf(2, address::kBaudRate, {3}), 0.0).size(), 1u);
  EXPECT_TRUE(bus.handle({2, servo_bus_sim::kInstPing, {}, true}, 0.0).empty());
  bus.setLineRate(1000000);
  EXPECT_EQ(bus.handle({2, servo_bus_sim::kInstPing, {}, true}, 0.0).size(), 1u);
}

TEST(Bus, ServosSharingAnIdAllExecuteAndTheirAnswersCollide)
{
  Bus::Options options;
  options.ids = {1, 1, 1};
  Bus bus(options);
  // The broadcast ping is included because its reply slots go by ID and so cannot keep these three
  // servos apart.
  for (const Instruction & in : {kPing1, kBroadcastPing, readOf(1, address::kModelNumber, 2)}) {
    const std::vector<Reply> replies = bus.handle(in, 0.0);
    // Overlapping answers come back as one Reply with spoiled bytes, not as three replies or none.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].bytes.empty());
    EXPECT_FALSE(holdsValidStatus(replies[0]));
  }
  bus.handle(writeOf(1, address::kId, {7}), 0.0);
  for (const servo_bus_sim::SlotInfo & slot : bus.slots()) {
    EXPECT_EQ(slot.id, 7);
  }
}

TEST(Bus, BroadcastPingAnswersComeInIdSlotsWithCollisionsOnlyWhereIdsRepeat)
{
  Bus::Options options;
  options.ids = {3, 1, 2, 2};
  Bus bus(options);
  std::vector<Reply> replies = bus.handle(kBroadcastPing, 0.0);
  // Four servos give three replies, ordered by ID and not as listed in options.ids: 1, then the
  // two at ID 2 merged, then 3.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(parseReply(replies[0]).id, 1);
  EXPECT_TRUE(holdsValidStatus(replies[0]));
  EXPECT_FALSE(holdsValidStatus(replies[1]));
  EXPECT_EQ(parseReply(replies[2]).id, 3);
  EXPECT_TRUE(holdsValidStatus(replies[2]));
  // Each answer starts after the servo's return delay and its ID's slot, after the one before.
  EXPECT_GE(replies[0].delay_us, 500.0);
  for (size_t i = 1; i < replies.size(); ++i) {
    // At 1 Mbaud a byte takes 10 microseconds, start and stop bit included, so a 14-byte ping
    // answer needs 140. Delays count from the same request, so this shows that no answer starts
    // before the previous one has ended.
    EXPECT_GE(replies[i].delay_us, replies[i - 1].delay_us + 10.0 * replies[i - 1].bytes.size());
  }
}

TEST(Bus, FactoryResetKeepsWhatItsOptionSays)
{
  struct Case
  {
    uint8_t option;
    int id_after;
    int baud_after;
  };
  // 0xFF resets ID and baud rate too, 0x01 keeps the ID, 0x02 keeps both. The servo starts at ID 5
  // and rate 2, so 1 and 3 are the defaults.
  for (const Case & c : {Case{0xFF, 1, 3}, Case{0x01, 5, 3}, Case{0x02, 5, 2}}) {
    Bus::Options options;
    options.ids = {5};
    Bus bus(options);
    Servo & servo = *bus.servo(5);
    servo.poke(address::kBaudRate, 2, 0.0);
    servo.poke(address::kReturnDelayTime, 0, 0.0);
    servo.poke(address::kLed, 1, 0.0);
    // Baud value 2 means 115200; at another line rate the servo would not hear the reset.
    bus.setLineRate(115200);
    const std::vector<Reply> replies =
      bus.handle({5, servo_bus_sim::kInstFactoryReset, {c.option}, true}, 0.0);
    ASSERT_EQ(replies.size(), 1u) << int(c.option);
    // Answered as the servo was when it heard the request.
    EXPECT_EQ(parseReply(replies[0]).id, 5);
    EXPECT_EQ(parseReply(replies[0]).params, Bytes({0x00}));
    // The delay is the 0 set before the reset, not the 250 the register holds afterwards.
    EXPECT_DOUBLE_EQ(replies[0].delay_us, 0.0);
    // Looked up by handle because after option 0xFF the servo no longer has ID 5.
    const Servo & after = *bus.servoByHandle(1);
    EXPECT_EQ(after.value(address::kId), c.id_after);
    EXPECT_EQ(after.value(address::kBaudRate), c.baud_after);
    EXPECT_EQ(after.value(address::kReturnDelayTime), 250);
    EXPECT_EQ(after.value(address::kLed), 0);
  }
  Bus bus(Bus::Options{});
  const std::vector<Reply> refused =
    bus.handle({2, servo_bus_sim::kInstFactoryReset, {0x03}, true}, 0.0);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(parseReply(refused[0]).params, Bytes({servo_bus_sim::kErrDataRange}));
  EXPECT_EQ(bus.servo(2)->value(address::kId), 2);
}

TEST(Bus, DisconnectedServoIsSilentAndComesBackPoweredUp)
{
  Bus bus(Bus::Options{});
  // One RAM and one EEPROM register are changed, to tell below which of them survives unplugging.
  bus.servo(2)->poke(address::kLed, 1, 0.0);
  bus.servo(2)->poke(address::kReturnDelayTime, 10, 0.0);
  ASSERT_TRUE(bus.setConnected(2, false, 0.0));
  EXPECT_TRUE(bus.handle({2, servo_bus_sim::kInstPing, {}, true}, 0.0).empty());
  EXPECT_EQ(bus.handle(kBroadcastPing, 0.0).size(), 3u);
  // servo() returns null while the servo is unplugged, so its registers are out of reach by ID
  // until it is connected again.
  EXPECT_EQ(bus.servo(2), nullptr);
  EXPECT_FALSE(bus.setConnected(9, true, 0.0));

  ASSERT_TRUE(bus.setConnected(2, true, 0.0));
  EXPECT_EQ(bus.servo(2)->value(address::kLed), 0) << "RAM starts afresh";
  EXPECT_EQ(bus.servo(2)->value(address::kReturnDelayTime), 10) << "EEPROM stays";

  const size_t added = bus.addServo(1, 0.0);
  // Handles 1 to 4 belong to the default servos. The new one shares ID 1 with the first, so their
  // ping answers collide.
  EXPECT_EQ(added, 5u);
  EXPECT_FALSE(holdsValidStatus(bus.handle(kPing1, 0.0).at(0)));
}
