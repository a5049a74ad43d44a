// servo_setup's access to the servo bus, through the SDK's public interface only (so it
// builds against the maker's package as well as the workspace's own). One transfer per
// call, no retries, nothing printed.
#ifndef VELTRA_ROS2__SERVO_SETUP__SERVO_BUS_HPP_
#define VELTRA_ROS2__SERVO_SETUP__SERVO_BUS_HPP_

#include <cstdint>
#include <string>
#include <vector>

namespace dynamixel
{
class PortHandler;
class PacketHandler;
}  // namespace dynamixel

namespace servo_setup
{

// The outcome of one transfer: the SDK's communication result and, when a status packet
// came back, the servo's error byte.
struct Transfer
{
  int result = 0;
  uint8_t error = 0;

  bool answered() const {return result == 0;}
  // Answered and done: no instruction error (the hardware alert bit does not count).
  bool ok() const {return result == 0 && (error & 0x7F) == 0;}
};

// "ok", or what went wrong, in words.
std::string transferText(const Transfer & transfer);

// What came back for a broadcast ping: the IDs that answered cleanly, and where in the
// sequence of answers (which come in ID order) garbled bytes came instead, as the clean IDs
// on either side: {-1, 253} when nothing around them answered cleanly.
struct BroadcastAnswers
{
  std::vector<uint8_t> ids;
  std::vector<std::pair<int, int>> garbled_between;
};

class ServoBus
{
public:
  // No port access until open().
  explicit ServoBus(const std::string & port);
  // Closes the port if open.
  ~ServoBus();

  ServoBus(const ServoBus &) = delete;
  ServoBus & operator=(const ServoBus &) = delete;

  // Opens the port at the rate; false when it cannot be opened or refuses the rate (the SDK
  // prints its own line about why).
  bool open(int rate);
  bool setRate(int rate);
  int rate() const {return rate_;}
  const std::string & port() const {return port_name_;}

  Transfer ping(uint8_t id, uint16_t * model = nullptr);
  // Every ID that answered a broadcast ping, in ID order, and the garbled stretches between
  // them. Received here rather than by the SDK, which drops what it cannot parse: a garbled
  // answer is where servos share an ID.
  Transfer broadcastPing(BroadcastAnswers & answers);
  Transfer read1(uint8_t id, uint16_t address, uint8_t & value);
  Transfer read2(uint8_t id, uint16_t address, uint16_t & value);
  Transfer write1(uint8_t id, uint16_t address, uint8_t value);
  Transfer reboot(uint8_t id);
  Transfer factoryReset(uint8_t id, uint8_t option);

private:
  std::string port_name_;
  dynamixel::PortHandler * port_;
  dynamixel::PacketHandler * packet_;
  bool open_ = false;
  int rate_ = 0;
};

}  // namespace servo_setup

#endif  // VELTRA_ROS2__SERVO_SETUP__SERVO_BUS_HPP_
