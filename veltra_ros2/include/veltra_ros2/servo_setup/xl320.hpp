// What servo_setup knows of the XL-320 and of the bus: control-table addresses, the baud
// rates and their codes, and plain-words descriptions of transfer results and error bits.
// Pure functions only, no bus access.
#ifndef VELTRA_ROS2__SERVO_SETUP__XL320_HPP_
#define VELTRA_ROS2__SERVO_SETUP__XL320_HPP_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace servo_setup
{

namespace xl320
{
constexpr uint16_t kModelNumber = 0;         // 2 bytes
constexpr uint16_t kFirmware = 2;
constexpr uint16_t kId = 3;
constexpr uint16_t kBaudRate = 4;
constexpr uint16_t kReturnDelayTime = 5;     // 2 us per unit
constexpr uint16_t kStatusReturnLevel = 17;
constexpr uint16_t kTorqueEnable = 24;
constexpr uint16_t kLed = 25;
constexpr uint16_t kGoalPosition = 30;       // 2 bytes
constexpr uint16_t kPresentPosition = 37;    // 2 bytes
constexpr uint16_t kPresentVoltage = 45;     // 0.1 V per unit
constexpr uint16_t kPresentTemperature = 46; // degrees Celsius
constexpr uint16_t kHardwareErrorStatus = 50;

constexpr uint16_t kModel = 350;
constexpr uint8_t kMaxId = 252;
constexpr uint8_t kBroadcastId = 0xFE;
constexpr int kMaxReturnDelayUs = 508;  // 254 units
constexpr uint8_t kLedOn = 7;           // every colour at once: white
}  // namespace xl320

// The SDK's documented communication results that servo_setup tells apart.
constexpr int kCommSuccess = 0;
constexpr int kCommRxTimeout = -3001;
constexpr int kCommRxCorrupt = -3002;

// What arm_core needs on the bus.
constexpr int kDriverRate = 1000000;
constexpr uint8_t kDriverFirstId = 1;
constexpr uint8_t kDriverLastId = 4;

// The XL-320's rates in the order a search tries them: the driver's first, then the rest
// from the fastest down.
const std::vector<int> & xl320Rates();
// The Baud Rate item's value for a rate, if it is one of the XL-320's.
std::optional<uint8_t> rateCode(int rate);
// The rate of a Baud Rate item value, if valid.
std::optional<int> codeRate(uint8_t code);

// "350 (XL-320)", or the number alone for other models.
std::string modelName(uint16_t model);
// Bits of Hardware Error Status in words, "none" for 0.
std::string hardwareErrorText(uint8_t status);
// The instruction error number (low 7 bits of the status error byte) in words, plus
// "hardware alert" when the alert bit is set; "" for 0.
std::string statusErrorText(uint8_t error);
// A transfer's communication result in words (the SDK's documented result numbers).
std::string commResultText(int result);
// "off", "on" or the colour of an LED value.
std::string ledText(uint8_t value);
std::string statusReturnLevelText(uint8_t level);

}  // namespace servo_setup

#endif  // VELTRA_ROS2__SERVO_SETUP__XL320_HPP_
