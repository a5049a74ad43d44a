// Serial port access used by the packet handlers.
#ifndef DYNAMIXEL_SDK__PORT_HANDLER_H_
#define DYNAMIXEL_SDK__PORT_HANDLER_H_

#include <stdint.h>

namespace dynamixel
{

class PortHandler
{
public:
  static const int DEFAULT_BAUDRATE_ = 57600;

  // Returns a new, unopened handler for the device path; the caller owns it and deletes it
  // (deleting closes the port). Never returns null for a non-null path.
  static PortHandler * getPortHandler(const char * port_name);

  // Set while a packet handler runs a transfer on this port.
  bool is_using_ = false;

  virtual ~PortHandler() {}

  // Opens the device at the current baud rate (DEFAULT_BAUDRATE_ until changed). False when
  // the device cannot be opened or configured.
  virtual bool openPort() = 0;
  // Closes the device; harmless when it is not open.
  virtual void closePort() = 0;
  // Discards every received byte not read yet.
  virtual void clearPort() = 0;

  virtual void setPortName(const char * port_name) = 0;
  virtual char * getPortName() = 0;

  // Reopens the device at the given rate. False for a rate the device refuses or a device
  // that cannot be opened at it; the port is closed afterwards in that case.
  virtual bool setBaudRate(const int baudrate) = 0;
  virtual int getBaudRate() = 0;

  virtual int getBytesAvailable() = 0;
  // Non-blocking: 0 when nothing is waiting, -1 when the device failed or is not open.
  virtual int readPort(uint8_t * packet, int length) = 0;
  virtual int writePort(uint8_t * packet, int length) = 0;

  // Starts the deadline of one exchange whose request and reply together put
  // `packet_length` bytes on the bus; the deadline also covers the servo's reply delay and
  // the adapter's latency.
  virtual void setPacketTimeout(uint16_t packet_length) = 0;
  // Starts a deadline of the given length in milliseconds.
  virtual void setPacketTimeout(double msec) = 0;
  virtual bool isPacketTimeout() = 0;
};

}  // namespace dynamixel

#endif  // DYNAMIXEL_SDK__PORT_HANDLER_H_
