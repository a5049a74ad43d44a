// Port handler for Linux serial devices (USB adapters, on-board UARTs, pseudo-terminals).
#ifndef DYNAMIXEL_SDK__PORT_HANDLER_LINUX_H_
#define DYNAMIXEL_SDK__PORT_HANDLER_LINUX_H_

#include <chrono>
#include <string>

#include "dynamixel_sdk/port_handler.h"
#include "dynamixel_sdk_stand_in/reply_deadline.h"

namespace dynamixel
{
namespace stand_in
{
class PortAccess;
}  // namespace stand_in
namespace port_claim
{
struct Failure;
}  // namespace port_claim

class PortHandlerLinux : public PortHandler
{
public:
  explicit PortHandlerLinux(const char * port_name);
  virtual ~PortHandlerLinux();

  PortHandlerLinux(const PortHandlerLinux &) = delete;
  PortHandlerLinux & operator=(const PortHandlerLinux &) = delete;

  bool openPort() override;
  void closePort() override;
  void clearPort() override;

  void setPortName(const char * port_name) override;
  char * getPortName() override;

  bool setBaudRate(const int baudrate) override;
  int getBaudRate() override;

  int getBytesAvailable() override;
  int readPort(uint8_t * packet, int length) override;
  int writePort(uint8_t * packet, int length) override;

  void setPacketTimeout(uint16_t packet_length) override;
  void setPacketTimeout(double msec) override;
  bool isPacketTimeout() override;

private:
  // What only this implementation offers (its deadline estimate, waiting for input) is
  // reached through dynamixel_sdk_stand_in/port_timing.h, so that nothing written against
  // the port handler interface comes to depend on it.
  friend class stand_in::PortAccess;

  double estimateLatencyMs(bool low_latency_on, bool low_latency_applies);
  // One line on standard error naming the device, the reason and the remedy.
  void reportOpenFailure(const port_claim::Failure & failure);
  void waitForInput();
  void noteReply();

  std::string port_name_;
  int socket_fd_ = -1;
  // The device that socket_fd_ was opened on, which the port name may since have left.
  std::string claimed_name_;
  int baudrate_ = DEFAULT_BAUDRATE_;
  double latency_ms_ = 16.0;
  // DYNAMIXEL_LATENCY_MS gave the latency: deadlines follow it alone, nothing is learnt.
  bool latency_configured_ = false;
  std::chrono::steady_clock::time_point packet_start_{};
  double packet_timeout_ms_ = 0.0;
  // Set from the start of an exchange's deadline until its reply is seen or the input is
  // cleared for the next one; `exchange_wire_ms_` is that exchange's wire time.
  bool awaiting_reply_ = false;
  double exchange_wire_ms_ = 0.0;
  stand_in::ReplyDeadline reply_deadline_;
  std::string last_open_failure_;
};

}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK__PORT_HANDLER_LINUX_H_
