#include "veltra_ros2/servo_setup/xl320.hpp"

namespace servo_setup
{

const std::vector<int> & xl320Rates()
{
  static const std::vector<int> rates = {1000000, 115200, 57600, 9600};
  return rates;
}

std::optional<uint8_t> rateCode(int rate)
{
  switch (rate) {
    case 9600: return 0;
    case 57600: return 1;
    case 115200: return 2;
    case 1000000: return 3;
    default: return std::nullopt;
  }
}

std::optional<int> codeRate(uint8_t code)
{
  switch (code) {
    case 0: return 9600;
    case 1: return 57600;
    case 2: return 115200;
    case 3: return 1000000;
    default: return std::nullopt;
  }
}

std::string modelName(uint16_t model)
{
  return std::to_string(model) + (model == xl320::kModel ? " (XL-320)" : " (not an XL-320)");
}

std::string hardwareErrorText(uint8_t status)
{
  if (status == 0) {
    return "none";
  }
  static const char * const kBits[] = {"overload", "overheating", "input voltage out of range"};
  std::string text;
  for (int bit = 0; bit < 8; ++bit) {
    if ((status & (1 << bit)) == 0) {
      continue;
    }
    text += text.empty() ? "" : ", ";
    text += bit < 3 ? kBits[bit] : "unknown bit " + std::to_string(bit);
  }
  return text;
}

std::string statusErrorText(uint8_t error)
{
  static const char * const kNumbers[] = {"", "result fail", "instruction error", "CRC error",
    "data range error", "data length error", "data limit error", "access error"};
  const uint8_t number = error & 0x7F;
  std::string text;
  if (number != 0) {
    text = number < 8 ? kNumbers[number] : "error " + std::to_string(number);
  }
  if ((error & 0x80) != 0) {
    text += text.empty() ? "hardware alert" : ", hardware alert";
  }
  return text;
}

std::string commResultText(int result)
{
  // The SDK's result numbers, as it documents them.
  switch (result) {
    case 0: return "ok";
    case -1000: return "port busy with another transfer";
    case -1001: return "could not send (adapter unplugged?)";
    case -1002: return "could not read the port";
    case -2000: return "malformed request";
    case -3000: return "answer incomplete";
    case -3001: return "no answer";
    case -3002: return "garbled answer";
    case -9000: return "not available";
    default: return "result " + std::to_string(result);
  }
}

std::string ledText(uint8_t value)
{
  static const char * const kColours[] = {"off", "red", "green", "yellow", "blue", "pink", "cyan",
    "white"};
  return value < 8 ? kColours[value] : std::to_string(value);
}

std::string statusReturnLevelText(uint8_t level)
{
  switch (level) {
    case 0: return "0 (answers ping only)";
    case 1: return "1 (answers ping and read)";
    case 2: return "2 (answers every instruction)";
    default: return std::to_string(level);
  }
}

}  // namespace servo_setup
