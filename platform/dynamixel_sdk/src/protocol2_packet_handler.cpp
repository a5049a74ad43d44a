#include "dynamixel_sdk/protocol2_packet_handler.h"

#include <cstring>
#include <optional>

#include "dynamixel_sdk_stand_in/port_timing.h"
#include "dynamixel_sdk_stand_in/protocol2_packet.h"

namespace dynamixel
{
namespace
{

namespace p2 = protocol2;

// Wire offsets of a packet.
constexpr size_t kIdOffset = 4;
constexpr size_t kLengthOffset = 5;
constexpr size_t kInstructionOffset = 7;
constexpr size_t kErrorOffset = 8;
constexpr size_t kParameterOffset = 8;
// Status of a ping: instruction, error, model number (2) and firmware version.
constexpr size_t kPingStatusSize = p2::kFixedOverhead + p2::kMinStatusLength + 3;

// Clears the port's busy flag when a transfer ends, whichever way it ends.
class PortRelease
{
public:
  explicit PortRelease(PortHandler * port)
  : port_(port) {}
  ~PortRelease() {port_->is_using_ = false;}
  PortRelease(const PortRelease &) = delete;
  PortRelease & operator=(const PortRelease &) = delete;

private:
  PortHandler * port_;
};

void putLe16(uint8_t * out, uint16_t value)
{
  out[0] = DXL_LOBYTE(value);
  out[1] = DXL_HIBYTE(value);
}

void putLe32(uint8_t * out, uint32_t value)
{
  putLe16(out, DXL_LOWORD(value));
  putLe16(out + 2, DXL_HIWORD(value));
}

uint16_t getLe16(const uint8_t * in)
{
  return DXL_MAKEWORD(in[0], in[1]);
}

// Sends one instruction. On COMM_SUCCESS the port stays marked busy for the reply that may
// follow; on failure it is released.
int sendInstruction(
  PortHandler * port, uint8_t id, uint8_t instruction, const uint8_t * params,
  size_t param_count, size_t * sent_size = nullptr)
{
  if (port->is_using_) {
    return COMM_PORT_BUSY;
  }
  port->is_using_ = true;
  uint8_t request[p2::kMaxPacketSize];
  const size_t request_size =
    p2::buildInstructionPacket(id, instruction, params, param_count, request, sizeof(request));
  if (request_size == 0) {
    port->is_using_ = false;
    return COMM_TX_ERROR;
  }
  port->clearPort();
  if (port->writePort(request, static_cast<int>(request_size)) != static_cast<int>(request_size)) {
    port->is_using_ = false;
    return COMM_TX_FAIL;
  }
  if (sent_size != nullptr) {
    *sent_size = request_size;
  }
  return COMM_SUCCESS;
}

// Sends an instruction nobody answers (or whose answer is not awaited).
int sendOnly(
  PortHandler * port, uint8_t id, uint8_t instruction, const uint8_t * params,
  size_t param_count)
{
  const int result = sendInstruction(port, id, instruction, params, param_count);
  port->is_using_ = false;
  return result;
}

// Starts the deadline of a reply of `reply_data_length` data bytes to a request of
// `request_size` bytes.
void startReplyDeadline(PortHandler * port, size_t request_size, size_t reply_data_length)
{
  const size_t reply_size = p2::kFixedOverhead + p2::kMinStatusLength + reply_data_length;
  port->setPacketTimeout(static_cast<uint16_t>(request_size + reply_size));
}

// Feeds what the port delivers into `receiver` until it has decided or the deadline passes;
// releases the port in every case.
int receive(PortHandler * port, p2::StatusReceiver & receiver)
{
  PortRelease release(port);
  uint8_t chunk[256];
  for (;;) {
    const int n = port->readPort(chunk, static_cast<int>(sizeof(chunk)));
    if (n < 0) {
      return COMM_RX_FAIL;
    }
    if (n > 0) {
      const p2::StatusReceiver::State state = receiver.feed(chunk, static_cast<size_t>(n));
      if (state == p2::StatusReceiver::State::kComplete) {
        return COMM_SUCCESS;
      }
      if (state == p2::StatusReceiver::State::kCorrupt) {
        return COMM_RX_CORRUPT;
      }
      continue;
    }
    if (port->isPacketTimeout()) {
      return receiver.holdsPartialInput() ? COMM_RX_CORRUPT : COMM_RX_TIMEOUT;
    }
    stand_in::PortAccess::waitForInput(port);
  }
}

// Receives the status of `id` carrying `reply_data_length` data bytes. `reply_data`,
// `error` and `received_data_length` (may be null) are written only on COMM_SUCCESS; a
// status reporting an error may come without data (length 0).
int receiveStatus(
  PortHandler * port, uint8_t id, uint16_t reply_data_length, uint8_t * reply_data,
  uint8_t * error, size_t * received_data_length)
{
  p2::StatusReceiver receiver(id, reply_data_length);
  const int result = receive(port, receiver);
  if (receiver.foreignPackets() > 0) {
    stand_in::PortAccess::noteLateReply(port);
  }
  if (result != COMM_SUCCESS) {
    return result;
  }
  stand_in::PortAccess::noteReply(port);
  if (reply_data != nullptr && receiver.dataLength() > 0) {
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

bool validRequest(PortHandler * port, uint8_t id)
{
  return port != nullptr && (id <= MAX_ID || id == BROADCAST_ID);
}

// One request and its status packet: discards stale input, sends, then collects the reply
// of `id` until the port's deadline. A broadcast is answered by nobody and succeeds once
// sent.
int transfer(
  PortHandler * port, uint8_t id, uint8_t instruction, const uint8_t * params,
  size_t param_count, uint16_t reply_data_length, uint8_t * reply_data, uint8_t * error,
  size_t * received_data_length = nullptr)
{
  if (!validRequest(port, id)) {
    return COMM_NOT_AVAILABLE;
  }
  if (reply_data_length > 0 && reply_data == nullptr) {
    return COMM_TX_ERROR;
  }
  if (reply_data_length > p2::kMaxLength - p2::kMinStatusLength) {
    return COMM_TX_ERROR;
  }
  if (id == BROADCAST_ID) {
    return sendOnly(port, id, instruction, params, param_count);
  }
  size_t request_size = 0;
  const int sent = sendInstruction(port, id, instruction, params, param_count, &request_size);
  if (sent != COMM_SUCCESS) {
    return sent;
  }
  startReplyDeadline(port, request_size, reply_data_length);
  return receiveStatus(
    port, id, reply_data_length, reply_data, error, received_data_length);
}

int readRequest(PortHandler * port, uint8_t id, uint16_t address, uint16_t length)
{
  if (port == nullptr || id > MAX_ID) {
    return COMM_NOT_AVAILABLE;
  }
  if (length == 0 || length > p2::kMaxLength - p2::kMinStatusLength) {
    return COMM_TX_ERROR;
  }
  uint8_t params[4];
  putLe16(params, address);
  putLe16(params + 2, length);
  size_t request_size = 0;
  const int sent = sendInstruction(port, id, INST_READ, params, sizeof(params), &request_size);
  if (sent == COMM_SUCCESS) {
    startReplyDeadline(port, request_size, length);
  }
  return sent;
}

// The reply half of a read whose request went out with readRequest.
int readReply(PortHandler * port, uint8_t id, uint16_t length, uint8_t * data, uint8_t * error)
{
  if (port == nullptr) {
    return COMM_NOT_AVAILABLE;
  }
  // A refused reply still ends the exchange its request began: the port must not stay busy.
  if (id > MAX_ID) {
    port->is_using_ = false;
    return COMM_NOT_AVAILABLE;
  }
  if (data == nullptr || length == 0 || length > p2::kMaxLength - p2::kMinStatusLength) {
    port->is_using_ = false;
    return COMM_TX_ERROR;
  }
  uint8_t bytes[p2::kMaxLength];
  size_t received = 0;
  const int result = receiveStatus(port, id, length, bytes, error, &received);
  // A status that reports an error without data leaves the value as it was.
  if (result == COMM_SUCCESS && received == length) {
    std::memcpy(data, bytes, length);
  }
  return result;
}

int readValue(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
  uint8_t * error)
{
  if (data == nullptr) {
    return COMM_TX_ERROR;
  }
  const int sent = readRequest(port, id, address, length);
  if (sent != COMM_SUCCESS) {
    return sent;
  }
  return readReply(port, id, length, data, error);
}

int writeRequest(
  PortHandler * port, uint8_t id, uint8_t instruction, uint16_t address, uint16_t length,
  const uint8_t * data, bool await_status, uint8_t * error)
{
  if (!validRequest(port, id)) {
    return COMM_NOT_AVAILABLE;
  }
  if ((data == nullptr && length > 0) || length > p2::kMaxLength) {
    return COMM_TX_ERROR;
  }
  uint8_t params[2 + p2::kMaxLength];
  putLe16(params, address);
  if (length > 0) {
    std::memcpy(params + 2, data, length);
  }
  if (!await_status) {
    return sendOnly(port, id, instruction, params, 2u + length);
  }
  return transfer(port, id, instruction, params, 2u + length, 0, nullptr, error);
}

// Group instructions go to every servo at once; their fixed part precedes `param`.
int groupRequest(
  PortHandler * port, uint8_t instruction, const uint8_t * fixed, size_t fixed_length,
  const uint8_t * param, uint16_t param_length, size_t reply_bytes)
{
  if (port == nullptr) {
    return COMM_NOT_AVAILABLE;
  }
  if ((param == nullptr && param_length > 0) || fixed_length + param_length > p2::kMaxLength) {
    return COMM_TX_ERROR;
  }
  uint8_t params[p2::kMaxLength];
  if (fixed_length > 0) {
    std::memcpy(params, fixed, fixed_length);
  }
  if (param_length > 0) {
    std::memcpy(params + fixed_length, param, param_length);
  }
  if (reply_bytes == 0) {
    return sendOnly(port, BROADCAST_ID, instruction, params, fixed_length + param_length);
  }
  size_t request_size = 0;
  const int sent = sendInstruction(
    port, BROADCAST_ID, instruction, params, fixed_length + param_length, &request_size);
  if (sent == COMM_SUCCESS) {
    // The replies are collected by the caller through rxPacket or readRx.
    const size_t total = request_size + reply_bytes;
    port->setPacketTimeout(static_cast<uint16_t>(total < 0xFFFF ? total : 0xFFFF));
  }
  return sent;
}

// Bytes the servos named in a bulk read's parameter list (ID, address, length per servo)
// answer with.
size_t bulkReplyBytes(const uint8_t * param, uint16_t param_length)
{
  size_t bytes = 0;
  for (size_t i = 0; param != nullptr && i + 5 <= param_length; i += 5) {
    bytes += p2::kFixedOverhead + p2::kMinStatusLength + getLe16(param + i + 3);
  }
  return bytes;
}

}  // namespace

Protocol2PacketHandler * Protocol2PacketHandler::getInstance()
{
  // Created on first use and never destroyed, so the handler stays valid during static
  // destruction of its users.
  static Protocol2PacketHandler * const instance = new Protocol2PacketHandler();
  return instance;
}

const char * Protocol2PacketHandler::getTxRxResult(int result)
{
  switch (result) {
    case COMM_SUCCESS: return "[TxRxResult] COMM_SUCCESS: communication succeeded";
    case COMM_PORT_BUSY: return "[TxRxResult] COMM_PORT_BUSY: the port is in use";
    case COMM_TX_FAIL: return "[TxRxResult] COMM_TX_FAIL: the instruction packet was not sent";
    case COMM_RX_FAIL: return "[TxRxResult] COMM_RX_FAIL: reading the status packet failed";
    case COMM_TX_ERROR: return "[TxRxResult] COMM_TX_ERROR: the instruction packet is invalid";
    case COMM_RX_WAITING: return "[TxRxResult] COMM_RX_WAITING: still receiving the status packet";
    case COMM_RX_TIMEOUT: return "[TxRxResult] COMM_RX_TIMEOUT: no status packet arrived";
    case COMM_RX_CORRUPT: return "[TxRxResult] COMM_RX_CORRUPT: the status packet is invalid";
    case COMM_NOT_AVAILABLE:
      return "[TxRxResult] COMM_NOT_AVAILABLE: not supported for this ID or protocol";
    default: return "";
  }
}

const char * Protocol2PacketHandler::getRxPacketError(uint8_t error)
{
  if (error & 0x80) {
    return "[RxPacketError] Hardware alert: read the servo's hardware error status";
  }
  switch (error & 0x7F) {
    case 0: return "";
    case 1: return "[RxPacketError] Result fail: the instruction could not be processed";
    case 2: return "[RxPacketError] Instruction error: unknown or out-of-order instruction";
    case 3: return "[RxPacketError] CRC error: the instruction packet was damaged";
    case 4: return "[RxPacketError] Data range error: the value is out of range";
    case 5: return "[RxPacketError] Data length error: too few bytes for the item";
    case 6: return "[RxPacketError] Data limit error: the value is beyond a configured limit";
    case 7: return "[RxPacketError] Access error: read-only, undefined or locked item";
    default: return "[RxPacketError] Unknown error code";
  }
}

int Protocol2PacketHandler::txPacket(PortHandler * port, uint8_t * txpacket)
{
  if (port == nullptr || txpacket == nullptr) {
    return COMM_TX_ERROR;
  }
  const uint16_t length = getLe16(txpacket + kLengthOffset);
  if (length < 3 || length > p2::kMaxLength) {
    return COMM_TX_ERROR;
  }
  return sendInstruction(
    port, txpacket[kIdOffset], txpacket[kInstructionOffset], txpacket + kParameterOffset,
    length - 3u);
}

int Protocol2PacketHandler::rxPacket(PortHandler * port, uint8_t * rxpacket, bool skip_stuffing)
{
  if (port == nullptr || rxpacket == nullptr) {
    if (port != nullptr) {
      port->is_using_ = false;
    }
    return COMM_TX_ERROR;
  }
  p2::StatusReceiver receiver(
    p2::StatusReceiver::kAnyId, p2::StatusReceiver::kAnyLength, skip_stuffing);
  const int result = receive(port, receiver);
  if (result == COMM_SUCCESS) {
    std::memcpy(rxpacket, receiver.packet(), receiver.packetSize());
  }
  return result;
}

int Protocol2PacketHandler::txRxPacket(
  PortHandler * port, uint8_t * txpacket, uint8_t * rxpacket, uint8_t * error)
{
  if (port == nullptr || txpacket == nullptr || rxpacket == nullptr) {
    return COMM_TX_ERROR;
  }
  const uint8_t id = txpacket[kIdOffset];
  const uint8_t instruction = txpacket[kInstructionOffset];
  // Group reads answer in several packets, which this single exchange cannot collect.
  if (instruction == INST_SYNC_READ || instruction == INST_BULK_READ ||
    instruction == INST_FAST_SYNC_READ || instruction == INST_FAST_BULK_READ)
  {
    return COMM_NOT_AVAILABLE;
  }
  const int sent = txPacket(port, txpacket);
  if (sent != COMM_SUCCESS) {
    return sent;
  }
  if (id == BROADCAST_ID || instruction == INST_ACTION) {
    port->is_using_ = false;
    return COMM_SUCCESS;
  }
  const uint16_t length = getLe16(txpacket + kLengthOffset);
  const size_t reply_data_length =
    instruction == INST_READ && length >= 7 ? getLe16(txpacket + kParameterOffset + 2) : 0;
  startReplyDeadline(port, p2::kFixedOverhead + length, reply_data_length);
  // Another servo's answer is not ours: keep listening within the same deadline.
  for (;;) {
    port->is_using_ = true;
    const int result = rxPacket(port, rxpacket);
    if (result != COMM_SUCCESS) {
      return result;
    }
    if (rxpacket[kIdOffset] == id) {
      if (error != nullptr) {
        *error = rxpacket[kErrorOffset];
      }
      return COMM_SUCCESS;
    }
  }
}

int Protocol2PacketHandler::ping(PortHandler * port, uint8_t id, uint8_t * error)
{
  return ping(port, id, nullptr, error);
}

int Protocol2PacketHandler::ping(
  PortHandler * port, uint8_t id, uint16_t * model_number, uint8_t * error)
{
  if (port == nullptr || id > MAX_ID) {
    return COMM_NOT_AVAILABLE;
  }
  uint8_t reply[3];
  size_t received = 0;
  const int result = transfer(port, id, INST_PING, nullptr, 0, 3, reply, error, &received);
  if (result == COMM_SUCCESS && model_number != nullptr && received == 3) {
    *model_number = getLe16(reply);
  }
  return result;
}

int Protocol2PacketHandler::broadcastPing(PortHandler * port, std::vector<uint8_t> & id_list)
{
  id_list.clear();
  if (port == nullptr) {
    return COMM_NOT_AVAILABLE;
  }
  size_t request_size = 0;
  const int sent = sendInstruction(port, BROADCAST_ID, INST_PING, nullptr, 0, &request_size);
  if (sent != COMM_SUCCESS) {
    return sent;
  }
  PortRelease release(port);
  // Every possible ID may answer, one after the other, each after its return delay.
  const int baudrate = port->getBaudRate() > 0 ? port->getBaudRate() : PortHandler::DEFAULT_BAUDRATE_;
  const double latency_ms = stand_in::PortAccess::latencyMs(port);
  const double answers = MAX_ID + 1.0;
  const double window_ms =
    (request_size + answers * kPingStatusSize) * 10.0 * 1000.0 / baudrate +
    answers * stand_in::kMaxReturnDelayMs + (latency_ms >= 0.0 ? latency_ms : 16.0) +
    stand_in::kSchedulingMarginMs;
  port->setPacketTimeout(window_ms);

  bool garbled = false;
  std::optional<p2::StatusReceiver> receiver;
  receiver.emplace(p2::StatusReceiver::kAnyId, 3);
  uint8_t chunk[256];
  for (;;) {
    const int n = port->readPort(chunk, static_cast<int>(sizeof(chunk)));
    if (n < 0) {
      return COMM_RX_FAIL;
    }
    // Byte by byte, so that nothing after one status packet is lost to the next.
    for (int i = 0; i < n; ++i) {
      const p2::StatusReceiver::State state = receiver->feed(chunk + i, 1);
      if (state == p2::StatusReceiver::State::kWaiting) {
        continue;
      }
      if (state == p2::StatusReceiver::State::kComplete) {
        bool known = false;
        for (uint8_t seen : id_list) {
          known = known || seen == receiver->id();
        }
        if (!known) {
          id_list.push_back(receiver->id());
        }
      } else {
        garbled = true;
      }
      receiver.emplace(p2::StatusReceiver::kAnyId, 3);
    }
    if (n > 0) {
      continue;
    }
    if (port->isPacketTimeout()) {
      break;
    }
    stand_in::PortAccess::waitForInput(port);
  }
  garbled = garbled || receiver->holdsPartialInput();
  if (!id_list.empty()) {
    return COMM_SUCCESS;
  }
  return garbled ? COMM_RX_CORRUPT : COMM_RX_TIMEOUT;
}

int Protocol2PacketHandler::action(PortHandler * port, uint8_t id)
{
  if (!validRequest(port, id)) {
    return COMM_NOT_AVAILABLE;
  }
  return sendOnly(port, id, INST_ACTION, nullptr, 0);
}

int Protocol2PacketHandler::reboot(PortHandler * port, uint8_t id, uint8_t * error)
{
  return transfer(port, id, INST_REBOOT, nullptr, 0, 0, nullptr, error);
}

int Protocol2PacketHandler::clearMultiTurn(PortHandler * port, uint8_t id, uint8_t * error)
{
  // The XL-320 has no multi-turn mode and no Clear instruction.
  (void)port;
  (void)id;
  (void)error;
  return COMM_NOT_AVAILABLE;
}

int Protocol2PacketHandler::factoryReset(
  PortHandler * port, uint8_t id, uint8_t option, uint8_t * error)
{
  return transfer(port, id, INST_FACTORY_RESET, &option, 1, 0, nullptr, error);
}

int Protocol2PacketHandler::clearError(PortHandler * port, uint8_t id, uint8_t * error)
{
  // See clearMultiTurn.
  (void)port;
  (void)id;
  (void)error;
  return COMM_NOT_AVAILABLE;
}

int Protocol2PacketHandler::readTx(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t length)
{
  return readRequest(port, id, address, length);
}

int Protocol2PacketHandler::readRx(
  PortHandler * port, uint8_t id, uint16_t length, uint8_t * data, uint8_t * error)
{
  return readReply(port, id, length, data, error);
}

int Protocol2PacketHandler::readTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
  uint8_t * error)
{
  if (data == nullptr || length == 0) {
    return COMM_TX_ERROR;
  }
  return readValue(port, id, address, length, data, error);
}

int Protocol2PacketHandler::read1ByteTx(PortHandler * port, uint8_t id, uint16_t address)
{
  return readRequest(port, id, address, 1);
}

int Protocol2PacketHandler::read1ByteRx(
  PortHandler * port, uint8_t id, uint8_t * data, uint8_t * error)
{
  return readReply(port, id, 1, data, error);
}

int Protocol2PacketHandler::read1ByteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint8_t * data, uint8_t * error)
{
  return readValue(port, id, address, 1, data, error);
}

int Protocol2PacketHandler::read2ByteTx(PortHandler * port, uint8_t id, uint16_t address)
{
  return readRequest(port, id, address, 2);
}

int Protocol2PacketHandler::read2ByteRx(
  PortHandler * port, uint8_t id, uint16_t * data, uint8_t * error)
{
  if (data == nullptr) {
    return readReply(port, id, 2, nullptr, error);
  }
  // readReply leaves the bytes as they are for a status without data: so is the value.
  uint8_t bytes[2];
  putLe16(bytes, *data);
  const int result = readReply(port, id, 2, bytes, error);
  if (result == COMM_SUCCESS) {
    *data = getLe16(bytes);
  }
  return result;
}

int Protocol2PacketHandler::read2ByteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t * data, uint8_t * error)
{
  if (data == nullptr) {
    return COMM_TX_ERROR;
  }
  uint8_t bytes[2] = {DXL_LOBYTE(*data), DXL_HIBYTE(*data)};
  const int result = readValue(port, id, address, 2, bytes, error);
  if (result == COMM_SUCCESS) {
    *data = getLe16(bytes);
  }
  return result;
}

int Protocol2PacketHandler::read4ByteTx(PortHandler * port, uint8_t id, uint16_t address)
{
  return readRequest(port, id, address, 4);
}

int Protocol2PacketHandler::read4ByteRx(
  PortHandler * port, uint8_t id, uint32_t * data, uint8_t * error)
{
  if (data == nullptr) {
    return readReply(port, id, 4, nullptr, error);
  }
  uint8_t bytes[4];
  putLe32(bytes, *data);
  const int result = readReply(port, id, 4, bytes, error);
  if (result == COMM_SUCCESS) {
    *data = DXL_MAKEDWORD(getLe16(bytes), getLe16(bytes + 2));
  }
  return result;
}

int Protocol2PacketHandler::read4ByteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint32_t * data, uint8_t * error)
{
  if (data == nullptr) {
    return COMM_TX_ERROR;
  }
  uint8_t bytes[4];
  putLe32(bytes, *data);
  const int result = readValue(port, id, address, 4, bytes, error);
  if (result == COMM_SUCCESS) {
    *data = DXL_MAKEDWORD(getLe16(bytes), getLe16(bytes + 2));
  }
  return result;
}

int Protocol2PacketHandler::writeTxOnly(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data)
{
  return writeRequest(port, id, INST_WRITE, address, length, data, false, nullptr);
}

int Protocol2PacketHandler::writeTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
  uint8_t * error)
{
  return writeRequest(port, id, INST_WRITE, address, length, data, true, error);
}

int Protocol2PacketHandler::write1ByteTxOnly(
  PortHandler * port, uint8_t id, uint16_t address, uint8_t data)
{
  return writeTxOnly(port, id, address, 1, &data);
}

int Protocol2PacketHandler::write1ByteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint8_t data, uint8_t * error)
{
  return writeTxRx(port, id, address, 1, &data, error);
}

int Protocol2PacketHandler::write2ByteTxOnly(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t data)
{
  uint8_t bytes[2];
  putLe16(bytes, data);
  return writeTxOnly(port, id, address, 2, bytes);
}

int Protocol2PacketHandler::write2ByteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t data, uint8_t * error)
{
  uint8_t bytes[2];
  putLe16(bytes, data);
  return writeTxRx(port, id, address, 2, bytes, error);
}

int Protocol2PacketHandler::write4ByteTxOnly(
  PortHandler * port, uint8_t id, uint16_t address, uint32_t data)
{
  uint8_t bytes[4];
  putLe32(bytes, data);
  return writeTxOnly(port, id, address, 4, bytes);
}

int Protocol2PacketHandler::write4ByteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint32_t data, uint8_t * error)
{
  uint8_t bytes[4];
  putLe32(bytes, data);
  return writeTxRx(port, id, address, 4, bytes, error);
}

int Protocol2PacketHandler::regWriteTxOnly(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data)
{
  return writeRequest(port, id, INST_REG_WRITE, address, length, data, false, nullptr);
}

int Protocol2PacketHandler::regWriteTxRx(
  PortHandler * port, uint8_t id, uint16_t address, uint16_t length, uint8_t * data,
  uint8_t * error)
{
  return writeRequest(port, id, INST_REG_WRITE, address, length, data, true, error);
}

int Protocol2PacketHandler::syncReadTx(
  PortHandler * port, uint16_t start_address, uint16_t data_length, uint8_t * param,
  uint16_t param_length)
{
  uint8_t fixed[4];
  putLe16(fixed, start_address);
  putLe16(fixed + 2, data_length);
  const size_t reply_bytes =
    static_cast<size_t>(p2::kFixedOverhead + p2::kMinStatusLength + data_length) * param_length;
  return groupRequest(
    port, INST_SYNC_READ, fixed, sizeof(fixed), param, param_length,
    reply_bytes > 0 ? reply_bytes : 1);
}

int Protocol2PacketHandler::fastSyncReadTx(
  PortHandler * port, uint16_t start_address, uint16_t data_length, uint8_t * param,
  uint16_t param_length)
{
  uint8_t fixed[4];
  putLe16(fixed, start_address);
  putLe16(fixed + 2, data_length);
  const size_t reply_bytes =
    static_cast<size_t>(p2::kFixedOverhead + p2::kMinStatusLength + data_length) * param_length;
  return groupRequest(
    port, INST_FAST_SYNC_READ, fixed, sizeof(fixed), param, param_length,
    reply_bytes > 0 ? reply_bytes : 1);
}

int Protocol2PacketHandler::syncWriteTxOnly(
  PortHandler * port, uint16_t start_address, uint16_t data_length, uint8_t * param,
  uint16_t param_length)
{
  uint8_t fixed[4];
  putLe16(fixed, start_address);
  putLe16(fixed + 2, data_length);
  return groupRequest(port, INST_SYNC_WRITE, fixed, sizeof(fixed), param, param_length, 0);
}

int Protocol2PacketHandler::bulkReadTx(PortHandler * port, uint8_t * param, uint16_t param_length)
{
  const size_t reply_bytes = bulkReplyBytes(param, param_length);
  return groupRequest(
    port, INST_BULK_READ, nullptr, 0, param, param_length, reply_bytes > 0 ? reply_bytes : 1);
}

int Protocol2PacketHandler::fastBulkReadTx(
  PortHandler * port, uint8_t * param, uint16_t param_length)
{
  const size_t reply_bytes = bulkReplyBytes(param, param_length);
  return groupRequest(
    port, INST_FAST_BULK_READ, nullptr, 0, param, param_length,
    reply_bytes > 0 ? reply_bytes : 1);
}

int Protocol2PacketHandler::bulkWriteTxOnly(
  PortHandler * port, uint8_t * param, uint16_t param_length)
{
  return groupRequest(port, INST_BULK_WRITE, nullptr, 0, param, param_length, 0);
}

}  // namespace dynamixel
