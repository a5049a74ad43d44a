// A scripted stand-in for the two SDK classes ServoLink uses, linked into the test in place
// of the SDK library. It records every call and answers transfers from a per-servo script.
#ifndef SERVO_LINK_FAKE_SDK_HPP_
#define SERVO_LINK_FAKE_SDK_HPP_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dynamixel_sdk/dynamixel_sdk.h"

namespace servo_link_fake_sdk
{

struct Transfer
{
  std::string operation;  // "write1ByteTxRx", "write2ByteTxRx" or "read2ByteTxRx"
  const void * port;
  float protocol;         // version of the packet handler that was called
  uint8_t id;
  uint16_t address;
  uint16_t value;         // written value, or for reads the value found on entry
  uint8_t error_on_entry;
};

struct Answer
{
  int result = 0;
  uint8_t error = 0;
  uint16_t value = 0;
};

struct PortRecord
{
  std::string name;
  bool deleted = false;
  int open_calls = 0;
  int close_calls = 0;
  std::vector<int> baud_calls;
};

struct State
{
  std::vector<PortRecord> ports;      // in creation order
  std::vector<Transfer> transfers;
  std::map<uint8_t, Answer> answers;  // servos not listed answer success, value 100 * id
  bool open_result = true;
  bool baud_result = true;
};

State & state();
// Forgets everything; ports still alive are deleted.
void reset();
// Index into state().ports of a handler, or -1.
int portIndex(const dynamixel::PortHandler * port);

}  // namespace servo_link_fake_sdk

#endif  // SERVO_LINK_FAKE_SDK_HPP_
