// Port handler for Linux serial devices (USB adapters, on-board UARTs, pseudo-terminals).
#ifndef DYNAMIXEL_SDK__PORT_HANDLER_LINUX_H_
#define DYNAMIXEL_SDK__PORT_HANDLER_LINUX_H_

#include <chrono>
#include <string>

#include "dynamixel_sdk/port_handler.h"

namespace dynamixel
{

class PortHandlerLinux : public PortHandler
{
public:
  explicit PortHandlerLinux(const char * port_name);
  ~PortHandlerLinux() override;

  PortHandlerLinux(const PortHandlerLinux &) = delete;
  PortHandlerLinux & operator=(const PortHandlerLinux &) = delete;

  bool openPort() override;
  void closePort() override;
  void clearPort() override;

  void setPortName(const char * port_name) override;
  const char * getPortName() const override;

  bool setBaudRate(int baudrate) override;
  int getBaudRate() const override;

  int getBytesAvailable() override;
  int readPort(uint8_t * packet, int length) override;
  int writePort(const uint8_t * packet, int length) override;

  void setPacketTimeout(uint16_t bytes_on_wire) override;
  void setPacketTimeout(double msec) override;
  bool isPacketTimeout() override;
  void waitForInput() override;

  // Time the adapter may hold received bytes before passing them on, as assumed for the
  // deadlines: 1 ms once the low-latency mode is on (or where no such buffering exists),
  // otherwise the adapter's configured latency timer. The environment variable
  // DYNAMIXEL_LATENCY_MS (milliseconds) overrides the estimate, e.g. for a bus simulator
  // that competes with other processes for the processor.
  double getLatencyMs() const {return latency_ms_;}
  double getPacketTimeoutMs() const {return packet_timeout_ms_;}

  // A servo answers at most this long after a request (XL-320 Return Delay Time 254 x 2 us).
  static constexpr double kMaxReturnDelayMs = 0.508;
  // Allowance for the scheduler waking this thread once the answer is there.
  static constexpr double kSchedulingMarginMs = 0.5;

private:
  double estimateLatencyMs(bool low_latency_on, bool low_latency_applies) const;

  std::string port_name_;
  int socket_fd_ = -1;
  int baudrate_ = 57600;
  double latency_ms_ = 16.0;
  std::chrono::steady_clock::time_point packet_start_{};
  double packet_timeout_ms_ = 0.0;
};

}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK__PORT_HANDLER_LINUX_H_
