#include "servo_link_fake_sdk.hpp"

#include <memory>

namespace servo_link_fake_sdk
{
namespace
{

class FakePort;

// Parallel to state().ports; null once deleted.
std::vector<FakePort *> & livePorts()
{
  static std::vector<FakePort *> ports;
  return ports;
}

class FakePort : public dynamixel::PortHandler
{
public:
  explicit FakePort(size_t index)
  : index_(index) {}
  ~FakePort() override
  {
    state().ports[index_].deleted = true;
    livePorts()[index_] = nullptr;
  }

  bool openPort() override
  {
    ++state().ports[index_].open_calls;
    return state().open_result;
  }
  void closePort() override {++state().ports[index_].close_calls;}
  void clearPort() override {}
  void setPortName(const char *) override {}
  const char * getPortName() const override {return state().ports[index_].name.c_str();}
  bool setBaudRate(int baudrate) override
  {
    state().ports[index_].baud_calls.push_back(baudrate);
    return state().baud_result;
  }
  int getBaudRate() const override {return 0;}
  int getBytesAvailable() override {return 0;}
  int readPort(uint8_t *, int) override {return -1;}
  int writePort(const uint8_t *, int) override {return -1;}
  void setPacketTimeout(uint16_t) override {}
  void setPacketTimeout(double) override {}
  bool isPacketTimeout() override {return true;}

private:
  size_t index_;
};

class FakePacketHandler : public dynamixel::PacketHandler
{
public:
  explicit FakePacketHandler(float version)
  : version_(version) {}

  float getProtocolVersion() const override {return version_;}
  int ping(dynamixel::PortHandler *, uint8_t, uint16_t *, uint8_t *) override {return -9000;}
  int readTxRx(dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t *) override
  {
    return -9000;
  }
  int read1ByteTxRx(dynamixel::PortHandler *, uint8_t, uint16_t, uint8_t *, uint8_t *) override
  {
    return -9000;
  }
  int writeTxRx(
    dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t, const uint8_t *, uint8_t *) override
  {
    return -9000;
  }

  int read2ByteTxRx(
    dynamixel::PortHandler * port, uint8_t id, uint16_t address, uint16_t * data,
    uint8_t * error) override
  {
    record("read2ByteTxRx", port, id, address, *data, *error);
    const Answer a = answer(id);
    if (a.result == 0) {
      *data = a.value;
      *error = a.error;
    }
    return a.result;
  }
  int write1ByteTxRx(
    dynamixel::PortHandler * port, uint8_t id, uint16_t address, uint8_t data,
    uint8_t * error) override
  {
    record("write1ByteTxRx", port, id, address, data, *error);
    return reply(id, error);
  }
  int write2ByteTxRx(
    dynamixel::PortHandler * port, uint8_t id, uint16_t address, uint16_t data,
    uint8_t * error) override
  {
    record("write2ByteTxRx", port, id, address, data, *error);
    return reply(id, error);
  }

private:
  void record(
    const char * operation, const void * port, uint8_t id, uint16_t address, uint16_t value,
    uint8_t error)
  {
    state().transfers.push_back({operation, port, version_, id, address, value, error});
  }
  static Answer answer(uint8_t id)
  {
    auto found = state().answers.find(id);
    if (found != state().answers.end()) {
      return found->second;
    }
    Answer a;
    a.value = static_cast<uint16_t>(100 * id);
    return a;
  }
  static int reply(uint8_t id, uint8_t * error)
  {
    const Answer a = answer(id);
    if (a.result == 0) {
      *error = a.error;
    }
    return a.result;
  }

  float version_;
};

}  // namespace

State & state()
{
  static State instance;
  return instance;
}

void reset()
{
  const std::vector<FakePort *> alive = livePorts();
  for (FakePort * port : alive) {
    delete port;
  }
  livePorts().clear();
  state() = State{};
}

int portIndex(const dynamixel::PortHandler * port)
{
  for (size_t i = 0; i < livePorts().size(); ++i) {
    if (livePorts()[i] == port) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace servo_link_fake_sdk

namespace dynamixel
{

PortHandler * PortHandler::getPortHandler(const char * port_name)
{
  using servo_link_fake_sdk::state;
  state().ports.push_back({port_name, false, 0, 0, {}});
  auto * port = new servo_link_fake_sdk::FakePort(state().ports.size() - 1);
  servo_link_fake_sdk::livePorts().push_back(port);
  return port;
}

PacketHandler * PacketHandler::getPacketHandler(float protocol_version)
{
  // Like the SDK: process-wide handlers, one per protocol, never deleted.
  static servo_link_fake_sdk::FakePacketHandler version1(1.0f);
  static servo_link_fake_sdk::FakePacketHandler version2(2.0f);
  return protocol_version == 1.0f ? static_cast<PacketHandler *>(&version1) : &version2;
}

}  // namespace dynamixel
