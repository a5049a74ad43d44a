#include "dynamixel_sdk/protocol2_packet_handler.h"

#include <cstring>

#include "dynamixel_sdk/protocol2_packet.h"

namespace dynamixel
{
namespace
{

// Marks the port busy for the length of one transfer, whichever way it ends.
class PortUse
{
public:
  explicit PortUse(PortHandler * port)
  : port_(port) {port_->is_using_ = true;}
  ~PortUse() {port_->is_using_ = false;}
  PortUse(const PortUse &) = delete;
  PortUse & operator=(const PortUse &) = delete;

private:
  PortHandler * port_;
};

void putLe16(uint8_t * out, uint16_t value)
{
  out[0] = static_cast<uint8_t>(value & 0xFF);
  out[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

int Protocol2PacketHandler::txRxPacket(
  PortHandler * port, uint8_t id, uint8_t instruction, const uint8_t * params,
  size_t param_count, uint16_t reply_data_length, uint8_t * reply_data, uint8_t * error,
  size_t * received_data_length)
{
  if (port == nullptr || id > MAX_ID) {
    return COMM_NOT_AVAILABLE;
  }
  if (reply_data_length > 0 && reply_data == nullptr) {
    return COMM_TX_ERROR;
  }
  if (reply_data_length > protocol2::kMaxLength - protocol2::kMinStatusLength) {
    return COMM_TX_ERROR;
  }
  if (port->is_using_) {
    return COMM_PORT_BUSY;
  }
  PortUse use(port);

  uint8_t request[protocol2::kMaxPacketSize];
  const size_t request_size =
    protocol2::buildInstructionPacket(id, instruction, params, param_count, request, sizeof(request));
  if (request_size == 0) {
    return COMM_TX_ERROR;
  }

  port->clearPort();
  if (port->writePort(request, static_cast<int>(request_size)) != static_cast<int>(request_size)) {
    return COMM_TX_FAIL;
  }

  const size_t reply_size = protocol2::kFixedOverhead + protocol2::kMinStatusLength +
    reply_data_length;
  port->setPacketTimeout(static_cast<uint16_t>(request_size + reply_size));

  protocol2::StatusReceiver receiver(id, reply_data_length);
  uint8_t chunk[256];
  for (;;) {
    const int n = port->readPort(chunk, static_cast<int>(sizeof(chunk)));
    if (n < 0) {
      return COMM_RX_FAIL;
    }
    if (n > 0) {
      const protocol2::StatusReceiver::State state = receiver.feed(chunk, static_cast<size_t>(n));
      if (state == protocol2::StatusReceiver::State::kComplete) {
        if (receiver.dataLength() > 0) {
          std::memcpy(reply_data, receiver.data(), receiver.dataLength());
        }
        if (error != nullptr) {
          *error = receiver.error();
        }
        if (received_data_length != nullptr) {
          *received_data_length = receiver.dataLength();
        }
        return COMM_SUCCESS;
      }
      if (state == protocol2::StatusReceiver::State::kCorrupt) {
        return COMM_RX_CORRUPT;
      }
      continue;
    }
    if (port->isPacketTimeout()) {
      return receiver.holdsPartialInput() ? COMM_RX_CORRUPT : COMM_RX_TIMEOUT;
    }
    port->waitForInput();
  }
}

int Protocol2PacketHandler::ping(
  PortHandler * port, uint8_t id, uint16_t * model_number, uint8_t * error)
{
  uint8_t reply[3];
  size_t received = 0;
  const int result = txRxPacket(port, id, INST_PING, nullptr, 0, 3, reply, error, &received);
  if (result == COMM_SUCCESS && model_number != nullptr && received == 3) {
    *model_number = static_cast<uint16_t>(reply[0] | (reply[1] << 8));
  }
  return result;
}

int Protocol2PacketHandler::readTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
  uint8_t * error)
{
  if (data == nullptr || length == 0) {
    return COMM_TX_ERROR;
  }
  uint8_t params[4];
  putLe16(params, address);
  putLe16(params + 2, length);
  return txRxPacket(port, id, INST_READ, params, sizeof(params), length, data, error);
}

int Protocol2PacketHandler::read1ByteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint8_t * data, uint8_t * error)
{
  return readTxRx(port, id, address, 1, data, error);
}

int Protocol2PacketHandler::read2ByteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t * data, uint8_t * error)
{
  if (data == nullptr) {
    return COMM_TX_ERROR;
  }
  uint8_t params[4];
  putLe16(params, address);
  putLe16(params + 2, 2);
  uint8_t bytes[2];
  size_t received = 0;
  const int result = txRxPacket(port, id, INST_READ, params, sizeof(params), 2, bytes, error, &received);
  // A status that reports an error without data leaves the value as it was.
  if (result == COMM_SUCCESS && received == 2) {
    *data = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  }
  return result;
}

int Protocol2PacketHandler::writeTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t length, const uint8_t * data,
  uint8_t * error)
{
  if ((data == nullptr && length > 0) || length > protocol2::kMaxLength) {
    return COMM_TX_ERROR;
  }
  uint8_t params[2 + protocol2::kMaxLength];
  putLe16(params, address);
  if (length > 0) {
    std::memcpy(params + 2, data, length);
  }
  return txRxPacket(port, id, INST_WRITE, params, 2u + length, 0, nullptr, error);
}

int Protocol2PacketHandler::write1ByteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint8_t data, uint8_t * error)
{
  return writeTxRx(port, id, address, 1, &data, error);
}

int Protocol2PacketHandler::write2ByteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t data, uint8_t * error)
{
  uint8_t bytes[2];
  putLe16(bytes, data);
  return writeTxRx(port, id, address, 2, bytes, error);
}

}  // namespace dynamixel
