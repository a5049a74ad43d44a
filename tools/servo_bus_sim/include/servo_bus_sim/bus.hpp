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
  kDrop,          // loses the given percentage of its exchanges, drawn from the bus's
                  // seeded generator: half of them the instruction, half the answer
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
  // Microseconds from the end of the request to the first byte. Replies come sorted by it and
  // never overlap: answers that would overlap on the wire arrive merged into garbage.
  double delay_us;
};

// What the bus knows of one connected or disconnected servo; `handle` names it for good,
// whatever ID it has now.
struct SlotInfo
{
  size_t handle;
  bool connected;
  uint8_t id;
  int baud;
};

class Bus
{
public:
  struct Options
  {
    std::vector<uint8_t> ids = {1, 2, 3, 4};  // an ID may repeat: those servos share it
    uint16_t initial_position = 512;
    uint8_t goal_range_error = kErrDataRange;
    bool answer_crc_errors = false;  // else a damaged instruction is ignored, as most do
    unsigned seed = 1;
  };

  explicit Bus(const Options & options);

  // What the bus sends back for one instruction, in order of sending. Only connected servos
  // whose baud rate is the line's hear it; every one of them addressed executes it.
  std::vector<Reply> handle(const Instruction & instruction, double now_s);

  // The rate the line is driven at, in bits per second (1000000 until set).
  void setLineRate(int baud) {line_rate_ = baud;}
  int lineRate() const {return line_rate_;}

  // The first connected servo with this ID, or null.
  Servo * servo(uint8_t id);
  // IDs of the connected servos, in the order they were added (repeats included).
  std::vector<uint8_t> ids() const;

  // Adds a factory-fresh servo (that ID, every other item at its default), connected;
  // returns its handle (1 for the first servo the bus was built with, and so on).
  size_t addServo(uint8_t id, double now_s);
  // Connecting is powering up: the RAM items start from their defaults, EEPROM stays.
  // False for an unknown handle.
  bool setConnected(size_t handle, bool connected, double now_s);
  Servo * servoByHandle(size_t handle);
  std::vector<SlotInfo> slots() const;

  // Replaces the servo's fault; kAlarm takes effect at once and stays until cleared.
  bool setFault(uint8_t id, const Fault & fault);
  // Clears faults and alarms of one servo, or of all.
  void clearFaults(std::optional<uint8_t> id);

private:
  struct Slot
  {
    Servo servo;
    bool connected;
    Fault fault;
  };

  std::optional<Reply> answer(Slot & slot, const Instruction & in, double now_s);
  // Servos that hear the instruction at the line's rate and are addressed by it.
  std::vector<Slot *> listeners(uint8_t id);
  // Merges answers whose time on the wire overlaps into what a receiver would see.
  std::vector<Reply> resolveCollisions(std::vector<Reply> replies);
  Bytes collide(const std::vector<Reply> & group);
  Bytes noise(size_t count, uint8_t id);

  Options options_;
  std::vector<Slot> slots_;
  int line_rate_ = 1000000;
  std::mt19937 random_;
};

}  // namespace servo_bus_sim

#endif  // SERVO_BUS_SIM__BUS_HPP_
