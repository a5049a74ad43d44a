#include "test_arm_core_fake_servo_link.hpp"

#include "veltra_ros2/ServoLink.hpp"

namespace fake_servo_link
{

State & state()
{
  static State instance;
  return instance;
}

void reset()
{
  state() = State{};
}

std::vector<Call> callsOf(const std::string & operation)
{
  std::vector<Call> found;
  for (const Call & call : state().calls) {
    if (call.operation == operation) {
      found.push_back(call);
    }
  }
  return found;
}

namespace
{
void record(Call call)
{
  state().calls.push_back(std::move(call));
}

Call named(const char * operation)
{
  Call call;
  call.operation = operation;
  return call;
}
}  // namespace

}  // namespace fake_servo_link

using fake_servo_link::named;
using fake_servo_link::record;
using fake_servo_link::state;

ServoLink::ServoLink() {}

ServoLink::~ServoLink() {}

void ServoLink::setDeviceName(std::string deviceName)
{
  auto call = named("setDeviceName");
  call.text = deviceName;
  record(call);
}

void ServoLink::setProtocolVersion(float protocolVersion)
{
  auto call = named("setProtocolVersion");
  call.number = protocolVersion;
  record(call);
}

bool ServoLink::openPort()
{
  record(named("openPort"));
  return false;
}

bool ServoLink::setBaudRate(int baudRate)
{
  auto call = named("setBaudRate");
  call.number = static_cast<float>(baudRate);
  record(call);
  return false;
}

void ServoLink::closePort()
{
  record(named("closePort"));
}

bool ServoLink::enableTorque(bool enable)
{
  auto call = named("enableTorque");
  call.flag = enable;
  record(call);
  return false;
}

bool ServoLink::sendTargetJointPosition(std::vector<uint16_t> & goals)
{
  auto call = named("sendTargetJointPosition");
  call.values = goals;
  record(call);
  return state().write_result;
}

bool ServoLink::readCurrentJointPosition(std::vector<uint16_t> & positions)
{
  record(named("readCurrentJointPosition"));
  fake_servo_link::Reading reading = state().idle_reading;
  if (!state().readings.empty()) {
    reading = state().readings.front();
    state().readings.pop_front();
    ++state().readings_served;
    state().reading_times.push_back(std::chrono::system_clock::now());
  }
  positions.insert(positions.end(), reading.values.begin(), reading.values.end());
  return reading.result;
}

bool ServoLink::readCurrentJointTorque(std::vector<uint16_t> &)
{
  record(named("readCurrentJointTorque"));
  return false;
}

const ServoLink::TransferRecord & ServoLink::transferRecord(int) const
{
  static const TransferRecord all_answered;
  return all_answered;
}

bool ServoLink::isPortOpen() const
{
  return false;
}

bool ServoLink::readBlock(int, uint16_t, uint16_t, std::vector<uint8_t> &)
{
  record(named("readBlock"));
  return false;
}

bool ServoLink::writeByte(int, uint16_t, uint8_t)
{
  record(named("writeByte"));
  return false;
}

bool ServoLink::writeWord(int, uint16_t, uint16_t)
{
  record(named("writeWord"));
  return false;
}

bool ServoLink::reboot(int)
{
  record(named("reboot"));
  return false;
}

void ServoLink::closePortQuietly()
{
  record(named("closePortQuietly"));
}

bool ServoLink::reopenPortQuietly()
{
  record(named("reopenPortQuietly"));
  return false;
}
