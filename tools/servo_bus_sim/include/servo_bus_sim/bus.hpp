// The servos on one bus, the faults injected into their answers, and what the bus sends
// back for each instruction. No I/O and no clock of its own: the caller passes the time.
#ifndef SERVO_BUS_SIM__BUS_HPP_
#define SERVO_BUS_SIM__BUS_HPP_

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "servo_bus_sim/servo.hpp"
#include "servo_bus_sim/wire.hpp"

namespace servo_bus_sim
{

enum class FaultKind
{
  kNone,
  kSilent,        // does not hear the instruction at all
  kErrorByte,     // executes, answers with the given error bits OR-ed in (data kept)
  kBadCrc,        // executes, answers with a damaged CRC
  kPartial,       // executes, sends only the first N bytes of the answer (default half)
  kNoise,         // executes, sends N noise bytes before a good answer (default 12)
  kGarbage,       // executes, sends N noise bytes instead of the answer
  kWrongId,       // executes, answers under another ID
  kWrongLength,   // executes, answers a read without data, a write or ping with extra data
  kAlarm,         // overload alarm: torque output dropped, alert bit until rebooted
};

struct Fault
{
  FaultKind kind = FaultKind::kNone;
  int argument = -1;  // kind-specific; -1 for its default
  int remaining = -1;  // packets left, -1 for until cleared
};

// Parses "KIND[=ARG][/COUNT]", e.g. "silent", "error=0x80", "partial=5/1". Empty on error,
// with the reason in `why`.
std::optional<Fault> parseFault(const std::string & text, std::string & why);
std::string faultName(FaultKind kind);

struct Reply
{
  Bytes bytes;
  double delay_us;  // the servo's return delay before the first byte
};

class Bus
{
public:
  struct Options
  {
    std::vector<uint8_t> ids = {1, 2, 3, 4};
    uint16_t initial_position = 512;
    uint8_t goal_range_error = kErrDataRange;
    bool answer_crc_errors = false;  // else a damaged instruction is ignored, as most do
    unsigned seed = 1;
  };

  explicit Bus(const Options & options);

  // What the bus sends back for one instruction, in order of sending.
  std::vector<Reply> handle(const Instruction & instruction, double now_s);

  Servo * servo(uint8_t id);
  std::vector<uint8_t> ids() const;

  // Replaces the servo's fault; kAlarm takes effect at once and stays until cleared.
  bool setFault(uint8_t id, const Fault & fault);
  // Clears faults and alarms of one servo, or of all.
  void clearFaults(std::optional<uint8_t> id);

private:
  std::optional<Reply> answer(Servo & servo, uint8_t instruction_id, const Instruction & in, double now_s);
  Bytes noise(size_t count, uint8_t id);

  Options options_;
  std::map<uint8_t, Servo> servos_;  // keyed by the ID given at start
  std::map<uint8_t, Fault> faults_;
  std::mt19937 random_;
};

}  // namespace servo_bus_sim

#endif  // SERVO_BUS_SIM__BUS_HPP_
