// The arm driver's access to the servo bus: four XL-320 servos with the bus IDs 1 to 4,
// reached through the Dynamixel SDK. Lists crossing this interface hold one raw value per
// servo, index i for the servo with ID i + 1.
#ifndef VELTRA_ROS2__SERVOLINK_HPP_
#define VELTRA_ROS2__SERVOLINK_HPP_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dynamixel
{
class PortHandler;
class PacketHandler;
}  // namespace dynamixel

// Not thread-safe: the owner serialises all calls. Every bus operation addresses all four
// servos, one request/response transfer each, in ID order, and returns true only when all
// four transfers succeeded (communication result 0 and error byte 0). Failed transfers are
// neither printed nor repeated. Messages go to standard output, one flushed line each.
class ServoLink
{
public:
  // No SDK call, no bus traffic, no message.
  ServoLink();
  // Frees the port handler it owns and makes no other SDK call: closing the port is the
  // owner's job (closePort first). The process-wide packet handler is not the link's.
  ~ServoLink();

  ServoLink(const ServoLink &) = delete;
  ServoLink & operator=(const ServoLink &) = delete;

  // Replaces the port handler (deleting the one held) by a new, unopened one for the path.
  void setDeviceName(std::string deviceName);
  // Takes the SDK's process-wide packet handler for the version.
  void setProtocolVersion(float protocolVersion);

  // True when the port is open on return (also when it already was).
  bool openPort();
  // Stores the rate even when it is refused; true when the port handler accepted it.
  bool setBaudRate(int baudRate);
  void closePort();

  // Torque enable (address 24) to 1 or 0.
  bool enableTorque(bool enable);
  // Goal positions (address 30); the list must hold exactly four values, else nothing is
  // written and the result is false.
  bool sendTargetJointPosition(std::vector<uint16_t> & goals);
  // Appends the present positions (address 37) of the servos that answered, in ID order,
  // after whatever the list held; a complete reading added four values.
  bool readCurrentJointPosition(std::vector<uint16_t> & positions);
  // As readCurrentJointPosition, for the present loads (address 41).
  bool readCurrentJointTorque(std::vector<uint16_t> & loads);

  // What the transfers with one servo gave so far, kept by every operation that talks to
  // it; reading it sends nothing.
  struct TransferRecord
  {
    int lastResult = 0;       // the SDK's communication result of the latest transfer
    uint8_t lastError = 0;    // its status error byte (0 when no status came)
    uint64_t transfers = 0;
    uint64_t failures = 0;    // a result other than success, or a nonzero error byte
  };
  // index 0 to 3 for the servos with the IDs 1 to 4.
  const TransferRecord & transferRecord(int index) const;
  bool isPortOpen() const;

  // Single transfers with one servo (index 0 to 3), for health reads and recovery; they
  // print nothing. readBlock fills `data` with `length` bytes from `address` and returns
  // true when they came, also from a servo whose status carries the alert bit.
  bool readBlock(int index, uint16_t address, uint16_t length, std::vector<uint8_t> & data);
  bool writeByte(int index, uint16_t address, uint8_t value);
  bool writeWord(int index, uint16_t address, uint16_t value);
  bool reboot(int index);

  // Closes the port, and opens it again at the stored rate, without the lines of openPort,
  // setBaudRate and closePort: for a recovery that must not repeat the start-up lines.
  void closePortQuietly();
  bool reopenPortQuietly();

private:
  bool readAll(uint16_t address, std::vector<uint16_t> & values);
  bool noteOutcome(int index, int result, uint8_t error);

  static constexpr int kServoCount = 4;
  static constexpr uint16_t kAddrTorqueEnable = 24;
  static constexpr uint16_t kAddrGoalPosition = 30;
  static constexpr uint16_t kAddrPresentPosition = 37;
  static constexpr uint16_t kAddrPresentLoad = 41;

  std::string m_sDeviceName;
  float m_fProtocolVersion;
  int32_t m_iBaudRate;
  dynamixel::PortHandler * m_pPortHandler;
  dynamixel::PacketHandler * m_pPacketHandler;
  bool m_bPortOpen;
  // Set when the handler of an open port was replaced: m_bPortOpen then speaks of a port
  // that no longer exists, and the new handler still has to be opened.
  bool m_bOpenHandlerReplaced;
  std::array<TransferRecord, kServoCount> m_transferRecords{};
};

#endif  // VELTRA_ROS2__SERVOLINK_HPP_
