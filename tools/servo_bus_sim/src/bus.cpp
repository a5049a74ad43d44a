#include "servo_bus_sim/bus.hpp"

#include <algorithm>
#include <cstdlib>

namespace servo_bus_sim
{
namespace
{

struct KindName
{
  FaultKind kind;
  const char * name;
};

constexpr KindName kKindNames[] = {
  {FaultKind::kNone, "none"},
  {FaultKind::kSilent, "silent"},
  {FaultKind::kErrorByte, "error"},
  {FaultKind::kBadCrc, "crc"},
  {FaultKind::kPartial, "partial"},
  {FaultKind::kNoise, "noise"},
  {FaultKind::kGarbage, "garbage"},
  {FaultKind::kWrongId, "wrong-id"},
  {FaultKind::kWrongLength, "wrong-length"},
  {FaultKind::kAlarm, "alarm"},
  {FaultKind::kDrop, "drop"},
};

bool parseInt(const std::string & text, int & out)
{
  if (text.empty()) {
    return false;
  }
  char * end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (*end != '\0' || v < 0 || v > 1000000) {
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

}  // namespace

std::string faultName(FaultKind kind)
{
  for (const KindName & k : kKindNames) {
    if (k.kind == kind) {
      return k.name;
    }
  }
  return "?";
}

std::optional<Fault> parseFault(const std::string & text, std::string & why)
{
  std::string body = text;
  Fault fault;
  const size_t slash = body.find('/');
  if (slash != std::string::npos) {
    if (!parseInt(body.substr(slash + 1), fault.remaining) || fault.remaining == 0) {
      why = "bad count in '" + text + "'";
      return std::nullopt;
    }
    body = body.substr(0, slash);
  }
  const size_t eq = body.find('=');
  std::string name = body.substr(0, eq);
  if (eq != std::string::npos && !parseInt(body.substr(eq + 1), fault.argument)) {
    why = "bad argument in '" + text + "'";
    return std::nullopt;
  }
  bool known = false;
  for (const KindName & k : kKindNames) {
    if (name == k.name) {
      fault.kind = k.kind;
      known = true;
    }
  }
  if (!known) {
    why = "unknown fault '" + name + "'";
    return std::nullopt;
  }
  if (fault.kind == FaultKind::kAlarm && (fault.argument == 0 || fault.argument > 0xFF)) {
    why = "alarm needs nonzero bits of one byte, e.g. alarm=0x02";
    return std::nullopt;
  }
  if (fault.kind == FaultKind::kErrorByte && (fault.argument < 1 || fault.argument > 0xFF)) {
    why = "error needs a nonzero byte, e.g. error=0x80";
    return std::nullopt;
  }
  if (fault.kind == FaultKind::kDrop && (fault.argument < 1 || fault.argument > 100)) {
    why = "drop needs a percentage from 1 to 100, e.g. drop=50";
    return std::nullopt;
  }
  return fault;
}

Bus::Bus(const Options & options)
: options_(options), random_(options.seed)
{
  for (uint8_t id : options_.ids) {
    slots_.push_back({Servo(id, options_.initial_position, options_.goal_range_error), true, {}});
  }
}

Servo * Bus::servo(uint8_t id)
{
  for (Slot & slot : slots_) {
    if (slot.connected && slot.servo.id() == id) {
      return &slot.servo;
    }
  }
  return nullptr;
}

std::vector<uint8_t> Bus::ids() const
{
  std::vector<uint8_t> out;
  for (const Slot & slot : slots_) {
    if (slot.connected) {
      out.push_back(slot.servo.id());
    }
  }
  return out;
}

size_t Bus::addServo(uint8_t id, double now_s)
{
  slots_.push_back({Servo(id, options_.initial_position, options_.goal_range_error), true, {}});
  slots_.back().servo.advance(now_s);
  return slots_.size();
}

bool Bus::setConnected(size_t handle, bool connected, double now_s)
{
  if (handle == 0 || handle > slots_.size()) {
    return false;
  }
  Slot & slot = slots_[handle - 1];
  if (connected && !slot.connected) {
    slot.servo.reboot(now_s);
  }
  slot.connected = connected;
  return true;
}

Servo * Bus::servoByHandle(size_t handle)
{
  return handle == 0 || handle > slots_.size() ? nullptr : &slots_[handle - 1].servo;
}

std::vector<SlotInfo> Bus::slots() const
{
  std::vector<SlotInfo> out;
  for (size_t i = 0; i < slots_.size(); ++i) {
    out.push_back({i + 1, slots_[i].connected, slots_[i].servo.id(), slots_[i].servo.baudRate()});
  }
  return out;
}

bool Bus::setFault(uint8_t id, const Fault & fault)
{
  bool found = false;
  for (Slot & slot : slots_) {
    if (!slot.connected || slot.servo.id() != id) {
      continue;
    }
    found = true;
    if (fault.kind == FaultKind::kAlarm) {
      slot.servo.raiseAlarm(static_cast<uint8_t>(fault.argument > 0 ? fault.argument : 0x01));
    } else {
      slot.fault = fault;
    }
  }
  return found;
}

void Bus::clearFaults(std::optional<uint8_t> id)
{
  for (Slot & slot : slots_) {
    if (!id || slot.servo.id() == *id) {
      slot.fault = Fault{};
      slot.servo.clearAlarm();
    }
  }
}

Bytes Bus::noise(size_t count, uint8_t id)
{
  // Starts with what a resynchronising receiver must not be fooled by: a stuffed
  // header look-alike and an echo-like header with a non-status instruction.
  Bytes out = {0xFF, 0xFF, 0xFD, 0xFD, 0xFF, 0xFF, 0xFD, 0x00, id, 0x07, 0x00, 0x02};
  std::uniform_int_distribution<int> byte(0, 0xFE);
  while (out.size() < count) {
    out.push_back(static_cast<uint8_t>(byte(random_)));
  }
  out.resize(count);
  return out;
}

std::vector<Bus::Slot *> Bus::listeners(uint8_t id)
{
  std::vector<Slot *> out;
  for (Slot & slot : slots_) {
    // A servo at another rate than the line's sees only framing errors: it hears nothing.
    if (slot.connected && slot.servo.baudRate() == line_rate_ &&
      (id == kBroadcastId || slot.servo.id() == id))
    {
      out.push_back(&slot);
    }
  }
  return out;
}

std::vector<Reply> Bus::handle(const Instruction & in, double now_s)
{
  std::vector<Reply> replies;
  if (in.instruction == kInstStatus) {
    return replies;  // another servo talking
  }
  if (!in.crc_ok) {
    for (Slot * slot : listeners(in.id)) {
      if (options_.answer_crc_errors && in.id != kBroadcastId &&
        slot->servo.value(address::kStatusReturnLevel) == 2 &&
        slot->fault.kind != FaultKind::kSilent)
      {
        replies.push_back({encodeStatus(in.id, static_cast<uint8_t>(kErrCrc | slot->servo.alert()),
            {}), slot->servo.returnDelayUs()});
      }
    }
    return resolveCollisions(replies);
  }
  // One ping status (14 bytes) on the wire: in a broadcast ping every servo waits for the
  // slot of its ID, so that the answers follow each other in ID order.
  const double status_us = 14.0 * 10.0 * 1e6 / line_rate_;
  for (Slot * slot : listeners(in.id)) {
    std::optional<Reply> reply = answer(*slot, in, now_s);
    if (!reply) {
      continue;
    }
    if (in.id == kBroadcastId) {
      // Everyone executes; only a ping is answered.
      if (in.instruction != kInstPing) {
        continue;
      }
      reply->delay_us += status_us * slot->servo.id();
    }
    replies.push_back(*reply);
  }
  return resolveCollisions(replies);
}

std::vector<Reply> Bus::resolveCollisions(std::vector<Reply> replies)
{
  std::stable_sort(replies.begin(), replies.end(),
    [](const Reply & a, const Reply & b) {return a.delay_us < b.delay_us;});
  const double byte_us = 10.0 * 1e6 / line_rate_;
  std::vector<Reply> out;
  size_t i = 0;
  while (i < replies.size()) {
    std::vector<Reply> group = {replies[i]};
    double end_us = replies[i].delay_us + replies[i].bytes.size() * byte_us;
    size_t j = i + 1;
    // A tenth of a bit of slack: answers that merely touch do not collide.
    while (j < replies.size() && replies[j].delay_us < end_us - 0.1 * byte_us / 10.0) {
      group.push_back(replies[j]);
      end_us = std::max(end_us, replies[j].delay_us + replies[j].bytes.size() * byte_us);
      ++j;
    }
    if (group.size() == 1) {
      out.push_back(group[0]);
    } else {
      out.push_back({collide(group), group[0].delay_us});
    }
    i = j;
  }
  return out;
}

Bytes Bus::collide(const std::vector<Reply> & group)
{
  // Two transmitters on one wire: a driven 0 wins over a 1, and no two servos start on the
  // same bit, so even identical answers come out as garbage. Each byte is a start bit,
  // eight data bits (least significant first) and a stop bit.
  const double bits_per_us = line_rate_ / 1e6;
  std::uniform_int_distribution<int> skew(1, 7);
  std::vector<size_t> offsets;
  size_t length = 0;
  for (size_t k = 0; k < group.size(); ++k) {
    const double from_first = (group[k].delay_us - group[0].delay_us) * bits_per_us;
    const size_t offset = static_cast<size_t>(from_first + 0.5) +
      (k == 0 ? 0 : static_cast<size_t>(skew(random_)));
    offsets.push_back(offset);
    length = std::max(length, offset + 10 * group[k].bytes.size() + 10);
  }
  std::vector<uint8_t> line(length, 1);
  for (size_t k = 0; k < group.size(); ++k) {
    size_t at = offsets[k];
    for (uint8_t byte : group[k].bytes) {
      line[at] = 0;
      for (int bit = 0; bit < 8; ++bit) {
        line[at + 1 + bit] &= static_cast<uint8_t>((byte >> bit) & 1);
      }
      at += 10;
    }
  }
  // What a receiver makes of it: it waits for a falling edge, samples eight bits, and after
  // a missing stop bit waits for the line to be idle again.
  Bytes out;
  size_t at = 0;
  while (at + 10 <= line.size()) {
    if (line[at] != 0) {
      ++at;
      continue;
    }
    uint8_t byte = 0;
    for (int bit = 0; bit < 8; ++bit) {
      byte = static_cast<uint8_t>(byte | (line[at + 1 + bit] << bit));
    }
    out.push_back(byte);
    const bool framed = line[at + 9] == 1;
    at += 10;
    while (!framed && at < line.size() && line[at] == 0) {
      ++at;
    }
  }
  // Whatever the merge gave, it must not pass for an answer.
  InstructionParser parser;
  std::vector<Instruction> packets;
  parser.feed(out.data(), out.size(), packets);
  for (const Instruction & packet : packets) {
    if (packet.crc_ok && !out.empty()) {
      out.back() ^= 0x5A;
      break;
    }
  }
  return out;
}

std::optional<Reply> Bus::answer(Slot & slot, const Instruction & in, double now_s)
{
  Servo & s = slot.servo;
  Fault & fault = slot.fault;
  const Fault active = fault;
  if (fault.remaining > 0 && --fault.remaining == 0) {
    fault = Fault{};
  }
  if (active.kind == FaultKind::kSilent) {
    return std::nullopt;
  }
  // A lost instruction is never executed; a lost answer belongs to one that was.
  bool answer_lost = false;
  if (active.kind == FaultKind::kDrop &&
    std::uniform_int_distribution<int>(0, 99)(random_) < active.argument)
  {
    if (std::uniform_int_distribution<int>(0, 1)(random_) == 0) {
      return std::nullopt;
    }
    answer_lost = true;
  }

  uint8_t error = 0;
  Bytes data;
  bool answered_by_level = true;
  const int level = s.value(address::kStatusReturnLevel);
  // A reset servo answers under the ID and after the delay it had when it heard the request.
  uint8_t reply_id = s.id();
  double delay_us = s.returnDelayUs();
  switch (in.instruction) {
    case kInstPing:
      data = {static_cast<uint8_t>(kModelXl320 & 0xFF), static_cast<uint8_t>(kModelXl320 >> 8),
        static_cast<uint8_t>(s.value(address::kFirmware))};
      break;
    case kInstRead:
      answered_by_level = level >= 1;
      if (in.params.size() != 4) {
        error = kErrDataLength;
      } else {
        const uint16_t addr = static_cast<uint16_t>(in.params[0] | (in.params[1] << 8));
        const uint16_t length = static_cast<uint16_t>(in.params[2] | (in.params[3] << 8));
        error = s.read(addr, length, data, now_s);
      }
      break;
    case kInstWrite:
      answered_by_level = level >= 2;
      if (in.params.size() < 3) {
        error = kErrDataLength;
      } else {
        const uint16_t addr = static_cast<uint16_t>(in.params[0] | (in.params[1] << 8));
        error = s.write(addr, Bytes(in.params.begin() + 2, in.params.end()), now_s);
      }
      break;
    case kInstReboot:
      answered_by_level = level >= 2;
      s.reboot(now_s);
      break;
    case kInstFactoryReset:
      answered_by_level = level >= 2;
      if (in.params.size() != 1) {
        error = kErrDataLength;
      } else {
        error = s.factoryReset(in.params[0], now_s);
      }
      break;
    default:
      answered_by_level = level >= 2;
      error = kErrInstruction;
      break;
  }
  if (!answered_by_level) {
    return std::nullopt;
  }
  if (answer_lost) {
    return std::nullopt;
  }
  if (error != 0) {
    data.clear();  // a refused instruction answers with its error number alone
  }
  error = static_cast<uint8_t>(error | s.alert());
  if (in.instruction != kInstFactoryReset) {
    // The reply goes out under the servo's ID as it is now (a write may have changed it).
    reply_id = s.id();
    delay_us = s.returnDelayUs();
  }

  Reply reply{{}, delay_us};
  switch (active.kind) {
    case FaultKind::kErrorByte:
      reply.bytes = encodeStatus(reply_id, static_cast<uint8_t>(error | active.argument), data);
      break;
    case FaultKind::kBadCrc:
      reply.bytes = encodeStatus(reply_id, error, data);
      reply.bytes.back() ^= 0x5A;
      break;
    case FaultKind::kPartial: {
        reply.bytes = encodeStatus(reply_id, error, data);
        const size_t keep = active.argument >= 0 ? static_cast<size_t>(active.argument) :
          reply.bytes.size() / 2;
        reply.bytes.resize(keep < reply.bytes.size() ? keep : reply.bytes.size() - 1);
        break;
      }
    case FaultKind::kNoise: {
        reply.bytes = noise(active.argument >= 0 ? static_cast<size_t>(active.argument) : 12, reply_id);
        const Bytes status = encodeStatus(reply_id, error, data);
        reply.bytes.insert(reply.bytes.end(), status.begin(), status.end());
        break;
      }
    case FaultKind::kGarbage:
      reply.bytes = noise(active.argument >= 0 ? static_cast<size_t>(active.argument) : 12, reply_id);
      break;
    case FaultKind::kWrongId:
      reply.bytes = encodeStatus(static_cast<uint8_t>((reply_id + 100) % 0xFC), error, data);
      break;
    case FaultKind::kWrongLength:
      if (in.instruction == kInstRead && !data.empty()) {
        data.clear();
      } else {
        data.push_back(0x00);
        data.push_back(0x00);
      }
      reply.bytes = encodeStatus(reply_id, error, data);
      break;
    default:
      reply.bytes = encodeStatus(reply_id, error, data);
      break;
  }
  return reply;
}

}  // namespace servo_bus_sim
