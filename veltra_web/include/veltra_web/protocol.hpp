// What the page and arm_web say to each other over the WebSocket: one JSON object per text
// message. Pure functions, so that every check on what comes from a browser is tested
// without a server or a graph.
#ifndef VELTRA_WEB__PROTOCOL_HPP_
#define VELTRA_WEB__PROTOCOL_HPP_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veltra_web
{

// Every servo travels this far either side of its middle; commands beyond it are refused
// rather than clamped, so that a page with a wrong unit never moves the arm at all.
constexpr double kTravelDegrees = 150.0;
// Target points are in the inverse kinematics' unit (cm); the arm reaches 23 of them. A
// bound far beyond that only keeps absurd values away from the solver.
constexpr double kPointBound = 1000.0;
// No message from a page is anywhere near this long; longer ones are refused unread.
constexpr std::size_t kMaxClientMessageBytes = 4096;

struct JointCommand
{
  float q1;
  float q2;
  float q3;
};

struct GripperCommand
{
  float gripper;
};

struct IkRequest
{
  float x;
  float y;
  float z;
};

// Publishes the driver's latest reading as the command: the arm stays where it is.
struct HoldRequest
{
};

using ClientRequest = std::variant<JointCommand, GripperCommand, IkRequest, HoldRequest>;

// A message from a page: either a request, or the reason it was refused. The page's own
// request id comes back with the reply when the message carried a valid one.
struct ParsedMessage
{
  std::optional<ClientRequest> request;
  std::optional<std::int64_t> id;
  std::string error;
};

ParsedMessage parseClientMessage(std::string_view text);

// Replies and broadcasts, as the page reads them.
std::string errorReply(const std::optional<std::int64_t> & id, const std::string & error);
// `outcome` is "published", or "superseded" when a newer command from the same round was
// published in its place.
std::string ackReply(const std::optional<std::int64_t> & id, const std::string & outcome);
std::string ikReply(
  const std::optional<std::int64_t> & id, const IkRequest & point, int sol,
  const std::array<float, 3> & radians);

// One joint_states sample: its stamp in seconds, when arm_web received it (milliseconds of
// the system clock, as the page's clock counts), and the four angles in radians.
std::string stateMessage(
  double stamp_seconds, double received_ms, const std::vector<std::string> & names,
  const std::vector<double> & positions);

struct ServoDiagnostic
{
  int level;
  std::string name;
  std::string message;
  std::string hardware_id;
  std::vector<std::pair<std::string, std::string>> values;
};
std::string diagnosticsMessage(const std::vector<ServoDiagnostic> & statuses);

struct LinkStatus
{
  bool driver;        // joint_states arrived within the last half second
  bool solver;        // the invkin service is served
  bool diagnostics;   // /diagnostics arrived within the last few seconds
  double rate_hz;     // joint_states samples in the last second
  int pages;          // pages connected
};
std::string statusMessage(const LinkStatus & status);

}  // namespace veltra_web

#endif  // VELTRA_WEB__PROTOCOL_HPP_
