#include "servo_bus_sim/bus.hpp"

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
  if (fault.kind == FaultKind::kErrorByte && (fault.argument < 1 || fault.argument > 0xFF)) {
    why = "error needs a nonzero byte, e.g. error=0x80";
    return std::nullopt;
  }
  return fault;
}

Bus::Bus(const Options & options)
: options_(options), random_(options.seed)
{
  for (uint8_t id : options_.ids) {
    servos_.emplace(id, Servo(id, options_.initial_position, options_.goal_range_error));
  }
}

Servo * Bus::servo(uint8_t id)
{
  for (auto & entry : servos_) {
    if (entry.second.id() == id) {
      return &entry.second;
    }
  }
  return nullptr;
}

std::vector<uint8_t> Bus::ids() const
{
  std::vector<uint8_t> out;
  for (const auto & entry : servos_) {
    out.push_back(entry.second.id());
  }
  return out;
}

bool Bus::setFault(uint8_t id, const Fault & fault)
{
  Servo * target = servo(id);
  if (target == nullptr) {
    return false;
  }
  if (fault.kind == FaultKind::kAlarm) {
    target->raiseAlarm();
    return true;
  }
  faults_[id] = fault;
  return true;
}

void Bus::clearFaults(std::optional<uint8_t> id)
{
  for (auto & entry : servos_) {
    if (!id || entry.second.id() == *id) {
      faults_.erase(entry.second.id());
      entry.second.clearAlarm();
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

std::vector<Reply> Bus::handle(const Instruction & in, double now_s)
{
  std::vector<Reply> replies;
  if (in.instruction == kInstStatus) {
    return replies;  // another servo talking
  }
  if (!in.crc_ok) {
    Servo * target = servo(in.id);
    if (options_.answer_crc_errors && target != nullptr &&
      target->value(address::kStatusReturnLevel) == 2 && faults_[in.id].kind != FaultKind::kSilent)
    {
      replies.push_back({encodeStatus(in.id, static_cast<uint8_t>(kErrCrc | target->alert()), {}),
          target->returnDelayUs()});
    }
    return replies;
  }
  if (in.id == kBroadcastId) {
    // Everyone executes; only a ping is answered, in ID order.
    for (uint8_t id : ids()) {
      std::optional<Reply> reply = answer(*servo(id), id, in, now_s);
      if (reply && in.instruction == kInstPing) {
        replies.push_back(*reply);
      }
    }
    return replies;
  }
  Servo * target = servo(in.id);
  if (target == nullptr) {
    return replies;
  }
  std::optional<Reply> reply = answer(*target, in.id, in, now_s);
  if (reply) {
    replies.push_back(*reply);
  }
  return replies;
}

std::optional<Reply> Bus::answer(Servo & s, uint8_t id, const Instruction & in, double now_s)
{
  Fault & fault = faults_[id];
  const Fault active = fault;
  if (fault.remaining > 0 && --fault.remaining == 0) {
    fault = Fault{};
  }
  if (active.kind == FaultKind::kSilent) {
    return std::nullopt;
  }

  uint8_t error = 0;
  Bytes data;
  bool answered_by_level = true;
  const int level = s.value(address::kStatusReturnLevel);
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
    default:
      answered_by_level = level >= 2;
      error = kErrInstruction;
      break;
  }
  if (!answered_by_level) {
    return std::nullopt;
  }
  if (error != 0) {
    data.clear();  // a refused instruction answers with its error number alone
  }
  error = static_cast<uint8_t>(error | s.alert());
  // The reply goes out under the servo's ID as it is now (a write may have changed it).
  const uint8_t reply_id = s.id();

  Reply reply{{}, s.returnDelayUs()};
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
