#include "dynamixel_sdk/port_handler_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dynamixel_sdk_stand_in/port_timing.h"
#include "port_claim.h"
#include "serial_line.h"

namespace dynamixel
{
namespace
{

// 8N1: a start bit, eight data bits and a stop bit per byte.
constexpr double kBitsPerByte = 10.0;
constexpr double kLowLatencyMs = 1.0;
// What an FTDI-style adapter holds bytes for unless told otherwise.
constexpr double kDefaultAdapterLatencyMs = 16.0;
// A pseudo-terminal (the simulated bus) has no latency timer: its bytes cross the kernel
// through a work queue, whose wake-ups take milliseconds now and then on a busy or
// virtualised host. Judged by 1 ms like a low-latency adapter, a few percent of replies
// were declared late there.
constexpr double kPseudoTerminalLatencyMs = 3.0;

// The adapter's latency timer as the kernel exposes it, or a negative value when there is
// none.
double sysfsLatencyTimerMs(const std::string & port_name)
{
  char resolved[PATH_MAX];
  if (realpath(port_name.c_str(), resolved) == nullptr) {
    return -1.0;
  }
  std::string device(resolved);
  const size_t slash = device.rfind('/');
  if (slash != std::string::npos) {
    device = device.substr(slash + 1);
  }
  std::ifstream attribute("/sys/class/tty/" + device + "/device/latency_timer");
  double value = -1.0;
  if (!(attribute >> value) || value < 0.0) {
    return -1.0;
  }
  return value;
}

}  // namespace

PortHandler * PortHandler::getPortHandler(const char * port_name)
{
  return new PortHandlerLinux(port_name);
}

PortHandlerLinux::PortHandlerLinux(const char * port_name)
{
  setPortName(port_name);
}

PortHandlerLinux::~PortHandlerLinux()
{
  closePort();
}

bool PortHandlerLinux::openPort()
{
  return setBaudRate(baudrate_);
}

void PortHandlerLinux::closePort()
{
  if (socket_fd_ >= 0) {
    port_claim::release(socket_fd_);
    socket_fd_ = -1;
  }
}

void PortHandlerLinux::clearPort()
{
  if (socket_fd_ < 0) {
    return;
  }
  // Bytes waiting after an exchange whose deadline passed unanswered are its reply,
  // arrived late: the deadline was too short for this port as it is now.
  if (awaiting_reply_ && isPacketTimeout() && getBytesAvailable() > 0) {
    reply_deadline_.observeLateReply(packet_timeout_ms_ - exchange_wire_ms_);
  }
  awaiting_reply_ = false;
  serial_line::flushInput(socket_fd_);
}

void PortHandlerLinux::setPortName(const char * port_name)
{
  port_name_ = port_name != nullptr ? port_name : "";
}

char * PortHandlerLinux::getPortName()
{
  return &port_name_[0];
}

bool PortHandlerLinux::setBaudRate(const int baudrate)
{
  if (baudrate <= 0 || port_name_.empty()) {
    closePort();
    return false;
  }
  awaiting_reply_ = false;
  // A port already open on this device is set up again on its own descriptor: closing and
  // reopening it would give up the claim, and another opener could take the device in
  // between. Closing would also have let the bytes still going out leave at the old rate.
  int fd = -1;
  if (socket_fd_ >= 0 && claimed_name_ == port_name_) {
    tcdrain(socket_fd_);
    if (serial_line::configureRaw(socket_fd_, baudrate)) {
      fd = socket_fd_;
    }
  }
  if (fd < 0) {
    // Not open, renamed, or the device went away under the descriptor: open it afresh.
    closePort();
    port_claim::Failure failure;
    fd = port_claim::openClaimed(port_name_, failure);
    if (fd < 0) {
      reportOpenFailure(failure);
      return false;
    }
    if (!serial_line::configureRaw(fd, baudrate)) {
      port_claim::release(fd);
      failure.not_serial = true;
      reportOpenFailure(failure);
      return false;
    }
  }
  last_open_failure_.clear();
  const serial_line::LowLatency low_latency = serial_line::requestLowLatency(fd);
  latency_ms_ = estimateLatencyMs(
    low_latency == serial_line::LowLatency::kOn,
    low_latency != serial_line::LowLatency::kNotApplicable);
  socket_fd_ = fd;
  claimed_name_ = port_name_;
  baudrate_ = baudrate;
  return true;
}

void PortHandlerLinux::reportOpenFailure(const port_claim::Failure & failure)
{
  // openPort followed by setBaudRate, as drivers do, would otherwise say it twice.
  const std::string line = port_claim::describe(port_name_, failure);
  if (line != last_open_failure_) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    last_open_failure_ = line;
  }
}

double PortHandlerLinux::estimateLatencyMs(bool low_latency_on, bool low_latency_applies)
{
  latency_configured_ = false;
  const char * configured = std::getenv("DYNAMIXEL_LATENCY_MS");
  if (configured != nullptr && *configured != '\0') {
    char * end = nullptr;
    const double value = std::strtod(configured, &end);
    if (*end == '\0' && value >= 0.0 && value <= 10000.0) {
      latency_configured_ = true;
      return value;
    }
  }
  if (low_latency_on) {
    return kLowLatencyMs;
  }
  const double timer = sysfsLatencyTimerMs(port_name_);
  if (timer >= 0.0) {
    return timer > kLowLatencyMs ? timer : kLowLatencyMs;
  }
  return low_latency_applies ? kDefaultAdapterLatencyMs : kPseudoTerminalLatencyMs;
}

int PortHandlerLinux::getBaudRate()
{
  return baudrate_;
}

int PortHandlerLinux::getBytesAvailable()
{
  int bytes = 0;
  if (socket_fd_ < 0 || ioctl(socket_fd_, FIONREAD, &bytes) != 0) {
    return 0;
  }
  return bytes;
}

int PortHandlerLinux::readPort(uint8_t * packet, int length)
{
  if (socket_fd_ < 0 || packet == nullptr || length < 0) {
    return -1;
  }
  const ssize_t n = read(socket_fd_, packet, static_cast<size_t>(length));
  if (n < 0) {
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  }
  return static_cast<int>(n);
}

int PortHandlerLinux::writePort(uint8_t * packet, int length)
{
  if (socket_fd_ < 0 || packet == nullptr || length < 0) {
    return -1;
  }
  size_t written = 0;
  while (written < static_cast<size_t>(length)) {
    const ssize_t n = write(socket_fd_, packet + written, static_cast<size_t>(length) - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A full output queue counts as a failed transfer; the bus cannot wait for it.
      break;
    }
    written += static_cast<size_t>(n);
  }
  return written == 0 && length > 0 ? -1 : static_cast<int>(written);
}

void PortHandlerLinux::setPacketTimeout(uint16_t packet_length)
{
  const double wire_ms = packet_length * kBitsPerByte * 1000.0 / baudrate_;
  const double formula_ms =
    wire_ms + stand_in::kMaxReturnDelayMs + latency_ms_ + stand_in::kSchedulingMarginMs;
  setPacketTimeout(
    latency_configured_ ? formula_ms : reply_deadline_.deadlineMs(wire_ms, formula_ms));
  awaiting_reply_ = true;
  exchange_wire_ms_ = wire_ms;
}

void PortHandlerLinux::noteReply()
{
  if (!awaiting_reply_) {
    return;
  }
  awaiting_reply_ = false;
  const std::chrono::duration<double, std::milli> elapsed =
    std::chrono::steady_clock::now() - packet_start_;
  reply_deadline_.observeReply(elapsed.count(), exchange_wire_ms_);
}

void PortHandlerLinux::setPacketTimeout(double msec)
{
  awaiting_reply_ = false;
  packet_start_ = std::chrono::steady_clock::now();
  packet_timeout_ms_ = msec;
}

bool PortHandlerLinux::isPacketTimeout()
{
  const std::chrono::duration<double, std::milli> elapsed =
    std::chrono::steady_clock::now() - packet_start_;
  // Written so that a NaN timeout counts as passed rather than never passing.
  return !(elapsed.count() <= packet_timeout_ms_);
}

void PortHandlerLinux::waitForInput()
{
  const std::chrono::duration<double, std::milli> elapsed =
    std::chrono::steady_clock::now() - packet_start_;
  const double remaining_ms = packet_timeout_ms_ - elapsed.count();
  if (!(remaining_ms > 0.0)) {
    return;
  }
  // One wait covers at most a second: a deadline further ahead (an infinite timeout) does
  // not fit a timespec, and the caller asks again after every return anyway.
  constexpr double kLongestWaitMs = 1000.0;
  const double wait_ms = remaining_ms < kLongestWaitMs ? remaining_ms : kLongestWaitMs;
  const long remaining_ns = static_cast<long>(wait_ms * 1e6) + 1;
  struct timespec timeout {remaining_ns / 1000000000L, remaining_ns % 1000000000L};
  if (socket_fd_ < 0) {
    nanosleep(&timeout, nullptr);
    return;
  }
  struct pollfd watched {socket_fd_, POLLIN, 0};
  const int ready = ppoll(&watched, 1, &timeout, nullptr);
  if (ready > 0 && !(watched.revents & POLLIN)) {
    // Hung up or failed: nothing will arrive, but the caller still polls until the
    // deadline; do not let that become a busy loop.
    struct timespec pause {0, 200000L};
    if (pause.tv_nsec > remaining_ns) {
      pause.tv_nsec = remaining_ns;
    }
    nanosleep(&pause, nullptr);
  }
}

namespace stand_in
{

double PortAccess::latencyMs(PortHandler * port)
{
  auto * linux_port = dynamic_cast<PortHandlerLinux *>(port);
  return linux_port != nullptr ? linux_port->latency_ms_ : -1.0;
}

double PortAccess::packetTimeoutMs(PortHandler * port)
{
  auto * linux_port = dynamic_cast<PortHandlerLinux *>(port);
  return linux_port != nullptr ? linux_port->packet_timeout_ms_ : -1.0;
}

void PortAccess::noteReply(PortHandler * port)
{
  auto * linux_port = dynamic_cast<PortHandlerLinux *>(port);
  if (linux_port != nullptr) {
    linux_port->noteReply();
  }
}

void PortAccess::noteLateReply(PortHandler * port)
{
  auto * linux_port = dynamic_cast<PortHandlerLinux *>(port);
  if (linux_port != nullptr) {
    linux_port->reply_deadline_.observeLateReply(
      linux_port->packet_timeout_ms_ - linux_port->exchange_wire_ms_);
  }
}

void PortAccess::waitForInput(PortHandler * port)
{
  auto * linux_port = dynamic_cast<PortHandlerLinux *>(port);
  if (linux_port != nullptr) {
    linux_port->waitForInput();
  } else {
    sched_yield();
  }
}

}  // namespace stand_in

}  // namespace dynamixel
