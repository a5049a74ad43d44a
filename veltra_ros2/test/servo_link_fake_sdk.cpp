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
  char * getPortName() override {return &state().ports[index_].name[0];}
  bool setBaudRate(const int baudrate) override
  {
    state().ports[index_].baud_calls.push_back(baudrate);
    return state().baud_result;
  }
  int getBaudRate() override {return 0;}
  int getBytesAvailable() override {return 0;}
  int readPort(uint8_t *, int) override {return -1;}
  int writePort(uint8_t *, int) override {return -1;}
  void setPacketTimeout(uint16_t) override {}
  void setPacketTimeout(double) override {}
  bool isPacketTimeout() override {return true;}

private:
  size_t index_;
};

// Answers the three transfers ServoLink makes from the script and refuses every other one.
//
// No member says `override`: the SDK's releases differ in a few pure members (rxPacket's
// stuffing flag, clearError, the fast group reads), which this class therefore declares in
// every form, and a form that overrides nothing cannot carry the keyword. Every member of
// PacketHandler is pure, so one spelt differently from the SDK leaves this class abstract
// and the handlers below fail to compile: the check `override` would give is kept.
class FakePacketHandler : public dynamixel::PacketHandler
{
public:
  explicit FakePacketHandler(float version)
  : version_(version) {}

  float getProtocolVersion() {return version_;}
  const char * getTxRxResult(int) {return "";}
  const char * getRxPacketError(uint8_t) {return "";}

  int read2ByteTxRx(
    dynamixel::PortHandler * port, uint8_t id, uint16_t address, uint16_t * data,
    uint8_t * error = 0)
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
    uint8_t * error = 0)
  {
    record("write1ByteTxRx", port, id, address, data, *error);
    return reply(id, error);
  }
  int write2ByteTxRx(
    dynamixel::PortHandler * port, uint8_t id, uint16_t address, uint16_t data,
    uint8_t * error = 0)
  {
    record("write2ByteTxRx", port, id, address, data, *error);
    return reply(id, error);
  }

  int txPacket(dynamixel::PortHandler *, uint8_t *) {return kRefused;}
  int rxPacket(dynamixel::PortHandler *, uint8_t *) {return kRefused;}
  int rxPacket(dynamixel::PortHandler *, uint8_t *, bool) {return kRefused;}
  int txRxPacket(dynamixel::PortHandler *, uint8_t *, uint8_t *, uint8_t * = 0) {return kRefused;}
  int ping(dynamixel::PortHandler *, uint8_t, uint8_t * = 0) {return kRefused;}
  int ping(dynamixel::PortHandler *, uint8_t, uint16_t *, uint8_t * = 0) {return kRefused;}
  int broadcastPing(dynamixel::PortHandler *, std::vector<uint8_t> &) {return kRefused;}
  int action(dynamixel::PortHandler *, uint8_t) {return kRefused;}
  int reboot(dynamixel::PortHandler *, uint8_t, uint8_t * = 0) {return kRefused;}
  int clearMultiTurn(dynamixel::PortHandler *, uint8_t, uint8_t * = 0) {return kRefused;}
  int factoryReset(dynamixel::PortHandler *, uint8_t, uint8_t = 0, uint8_t * = 0)
  {
    return kRefused;
  }
  int clearError(dynamixel::PortHandler *, uint8_t, uint8_t * = 0) {return kRefused;}
  int readTx(dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t) {return kRefused;}
  int readRx(dynamixel::PortHandler *, uint8_t, uint16_t, uint8_t *, uint8_t * = 0)
  {
    return kRefused;
  }
  int readTxRx(dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t * = 0)
  {
    return kRefused;
  }
  int read1ByteTx(dynamixel::PortHandler *, uint8_t, uint16_t) {return kRefused;}
  int read1ByteRx(dynamixel::PortHandler *, uint8_t, uint8_t *, uint8_t * = 0) {return kRefused;}
  int read1ByteTxRx(dynamixel::PortHandler *, uint8_t, uint16_t, uint8_t *, uint8_t * = 0)
  {
    return kRefused;
  }
  int read2ByteTx(dynamixel::PortHandler *, uint8_t, uint16_t) {return kRefused;}
  int read2ByteRx(dynamixel::PortHandler *, uint8_t, uint16_t *, uint8_t * = 0)
  {
    return kRefused;
  }
  int read4ByteTx(dynamixel::PortHandler *, uint8_t, uint16_t) {return kRefused;}
  int read4ByteRx(dynamixel::PortHandler *, uint8_t, uint32_t *, uint8_t * = 0)
  {
    return kRefused;
  }
  int read4ByteTxRx(dynamixel::PortHandler *, uint8_t, uint16_t, uint32_t *, uint8_t * = 0)
  {
    return kRefused;
  }
  int writeTxOnly(dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *)
  {
    return kRefused;
  }
  int writeTxRx(dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t * = 0)
  {
    return kRefused;
  }
  int write1ByteTxOnly(dynamixel::PortHandler *, uint8_t, uint16_t, uint8_t) {return kRefused;}
  int write2ByteTxOnly(dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t) {return kRefused;}
  int write4ByteTxOnly(dynamixel::PortHandler *, uint8_t, uint16_t, uint32_t) {return kRefused;}
  int write4ByteTxRx(dynamixel::PortHandler *, uint8_t, uint16_t, uint32_t, uint8_t * = 0)
  {
    return kRefused;
  }
  int regWriteTxOnly(dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *)
  {
    return kRefused;
  }
  int regWriteTxRx(
    dynamixel::PortHandler *, uint8_t, uint16_t, uint16_t, uint8_t *, uint8_t * = 0)
  {
    return kRefused;
  }
  int syncReadTx(dynamixel::PortHandler *, uint16_t, uint16_t, uint8_t *, uint16_t)
  {
    return kRefused;
  }
  int fastSyncReadTx(dynamixel::PortHandler *, uint16_t, uint16_t, uint8_t *, uint16_t)
  {
    return kRefused;
  }
  int syncWriteTxOnly(dynamixel::PortHandler *, uint16_t, uint16_t, uint8_t *, uint16_t)
  {
    return kRefused;
  }
  int bulkReadTx(dynamixel::PortHandler *, uint8_t *, uint16_t) {return kRefused;}
  int fastBulkReadTx(dynamixel::PortHandler *, uint8_t *, uint16_t) {return kRefused;}
  int bulkWriteTxOnly(dynamixel::PortHandler *, uint8_t *, uint16_t) {return kRefused;}

private:
  static constexpr int kRefused = COMM_NOT_AVAILABLE;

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
