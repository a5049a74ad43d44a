#include "veltra_ros2/servo_setup/servo_bus.hpp"

#include "dynamixel_sdk/dynamixel_sdk.h"
#include "veltra_ros2/servo_setup/xl320.hpp"

namespace servo_setup
{

std::string transferText(const Transfer & transfer)
{
  if (transfer.result != 0) {
    return commResultText(transfer.result);
  }
  const std::string error = statusErrorText(transfer.error);
  return error.empty() ? "ok" : error;
}

ServoBus::ServoBus(const std::string & port)
: port_name_(port),
  port_(dynamixel::PortHandler::getPortHandler(port.c_str())),
  packet_(dynamixel::PacketHandler::getPacketHandler(2.0))
{
}

ServoBus::~ServoBus()
{
  if (open_) {
    port_->closePort();
  }
  delete port_;
}

bool ServoBus::open(int rate)
{
  open_ = port_->openPort();
  return open_ && setRate(rate);
}

bool ServoBus::setRate(int rate)
{
  if (!port_->setBaudRate(rate)) {
    return false;
  }
  rate_ = rate;
  return true;
}

Transfer ServoBus::ping(uint8_t id, uint16_t * model)
{
  Transfer t;
  uint16_t ignored = 0;
  t.result = packet_->ping(port_, id, model != nullptr ? model : &ignored, &t.error);
  return t;
}

Transfer ServoBus::broadcastPing(std::vector<uint8_t> & ids)
{
  Transfer t;
  ids.clear();
  t.result = packet_->broadcastPing(port_, ids);
  return t;
}

Transfer ServoBus::read1(uint8_t id, uint16_t address, uint8_t & value)
{
  Transfer t;
  t.result = packet_->read1ByteTxRx(port_, id, address, &value, &t.error);
  return t;
}

Transfer ServoBus::read2(uint8_t id, uint16_t address, uint16_t & value)
{
  Transfer t;
  t.result = packet_->read2ByteTxRx(port_, id, address, &value, &t.error);
  return t;
}

Transfer ServoBus::write1(uint8_t id, uint16_t address, uint8_t value)
{
  Transfer t;
  t.result = packet_->write1ByteTxRx(port_, id, address, value, &t.error);
  return t;
}

Transfer ServoBus::reboot(uint8_t id)
{
  Transfer t;
  t.result = packet_->reboot(port_, id, &t.error);
  return t;
}

Transfer ServoBus::factoryReset(uint8_t id, uint8_t option)
{
  Transfer t;
  t.result = packet_->factoryReset(port_, id, option, &t.error);
  return t;
}

}  // namespace servo_setup
