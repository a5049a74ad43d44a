#ifndef TEST_ARM_CORE_FAKE_SERVO_LINK_HPP_
#define TEST_ARM_CORE_FAKE_SERVO_LINK_HPP_

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A scripted stand-in for the servo bus link: the node under test is linked against it in
// place of the real one. It records every call in order and answers reads from a script.
// All calls arrive on the thread that spins the node, which is the test's own thread.
namespace fake_servo_link
{

struct Call
{
  std::string operation;          // member function name, e.g. "sendTargetJointPosition"
  std::string text;               // setDeviceName's path
  float number = 0.0f;            // setProtocolVersion's version, setBaudRate's rate
  bool flag = false;              // enableTorque's argument
  std::vector<uint16_t> values;   // sendTargetJointPosition's list as it was passed
};

struct Reading
{
  bool result = false;
  std::vector<uint16_t> values;   // appended to the caller's list
};

struct State
{
  std::vector<Call> calls;
  // Served front first, one per readCurrentJointPosition; when empty, idle_reading is used.
  std::deque<Reading> readings;
  Reading idle_reading;
  size_t readings_served = 0;
  // When each scripted reading was served, on the system clock (that ROS time reads).
  std::vector<std::chrono::system_clock::time_point> reading_times;
  bool write_result = true;
};

// The process-wide state; reset() restores the defaults between tests.
State & state();
void reset();

// Calls of the given operation, in order.
std::vector<Call> callsOf(const std::string & operation);

}  // namespace fake_servo_link

#endif  // TEST_ARM_CORE_FAKE_SERVO_LINK_HPP_
