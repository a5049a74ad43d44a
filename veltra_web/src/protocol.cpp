/*
 * Turns the JSON text sent by a page into typed requests and builds the JSON text that goes back.
 * parseClientMessage checks size, syntax, id and type in that order and leaves either a request or
 * an error in its result, never both. The id is stored as soon as it proves valid, so a later
 * error can still be answered under it. The builders share no state: each call makes one complete
 * message from its arguments.
 */
#include "veltra_web/protocol.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <set>

#include <nlohmann/json.hpp>

namespace veltra_web
{
namespace
{

using nlohmann::json;

// Reads one number field; an empty string means it is there and acceptable.
std::string readNumber(
  const json & message, const char * field, double bound, const char * unit, float & out)
{
  const auto it = message.find(field);
  if (it == message.end()) {
    return std::string("missing field '") + field + "'";
  }
  if (!it->is_number()) {
    return std::string("field '") + field + "' must be a number";
  }
  const double value = it->get<double>();
  // This must come before the bound check: NaN compares false with every bound and would pass it.
  if (!std::isfinite(value)) {
    return std::string("field '") + field + "' must be finite";
  }
  // The limit itself is allowed: with a bound of 10, both 10 and -10 pass and 10.5 is refused.
  if (std::fabs(value) > bound) {
    char text[160];
    std::snprintf(
      text, sizeof(text), "field '%s' is %g %s, beyond the limit of +/-%g %s", field, value,
      unit, bound, unit);
    return text;
  }
  // Written only once every check has passed; on an error the caller's value stays as it was.
  out = static_cast<float>(value);
  return {};
}

// Names the first key that is neither allowed here nor one of "type" and "id", which every message
// may carry. A hold message with an extra "speed" gives "unknown field 'speed'", so a misspelt
// field is reported instead of ignored.
std::string unknownField(const json & message, std::initializer_list<const char *> allowed)
{
  const std::set<std::string> known(allowed.begin(), allowed.end());
  for (const auto & item : message.items()) {
    if (item.key() != "type" && item.key() != "id" && known.count(item.key()) == 0) {
      return "unknown field '" + item.key() + "'";
    }
  }
  return {};
}

json idJson(const std::optional<std::int64_t> & id)
{
  return id ? json(*id) : json(nullptr);
}

}  // namespace

ParsedMessage parseClientMessage(std::string_view text)
{
  ParsedMessage parsed;
  if (text.size() > kMaxClientMessageBytes) {
    parsed.error = "message too long";
    return parsed;
  }
  // The last argument turns exceptions off; bad syntax comes back as a discarded value instead.
  const json message = json::parse(text.begin(), text.end(), nullptr, false);
  if (message.is_discarded()) {
    parsed.error = "malformed JSON";
    return parsed;
  }
  if (!message.is_object()) {
    parsed.error = "a message must be a JSON object";
    return parsed;
  }
  if (const auto id = message.find("id"); id != message.end()) {
    // An id of 1.0 is refused because it is parsed as a float. A negative id such as -3 is stored
    // as signed and skips the range check below.
    if (!id->is_number_integer()) {
      parsed.error = "field 'id' must be an integer";
      return parsed;
    }
    // The parser keeps an id above the int64 range as unsigned; read as int64 it would wrap
    // and the reply would answer another request.
    if (id->is_number_unsigned() &&
      id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    {
      parsed.error = "field 'id' is out of range";
      return parsed;
    }
    parsed.id = id->get<std::int64_t>();
  }
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) {
    parsed.error = "missing field 'type'";
    return parsed;
  }
  const std::string kind = type->get<std::string>();
  if (kind == "joints") {
    JointCommand command{};
    // Each pair ties a field name to the member it fills, so readNumber writes straight into the
    // command. The first bad field ends the parse with its own error.
    for (const auto & [field, out] : {std::pair<const char *, float *>{"q1", &command.q1},
        {"q2", &command.q2}, {"q3", &command.q3}})
    {
      parsed.error = readNumber(message, field, kTravelDegrees, "degrees", *out);
      if (!parsed.error.empty()) {
        return parsed;
      }
    }
    parsed.error = unknownField(message, {"q1", "q2", "q3"});
    if (parsed.error.empty()) {
      // Set last, so a command with a bad or unknown field is never handed on half filled.
      parsed.request = command;
    }
  } else if (kind == "gripper") {
    GripperCommand command{};
    parsed.error = readNumber(message, "gripper", kTravelDegrees, "degrees", command.gripper);
    if (parsed.error.empty()) {
      parsed.error = unknownField(message, {"gripper"});
    }
    if (parsed.error.empty()) {
      parsed.request = command;
    }
  } else if (kind == "ik") {
    IkRequest point{};
    for (const auto & [field, out] : {std::pair<const char *, float *>{"x", &point.x},
        {"y", &point.y}, {"z", &point.z}})
    {
      parsed.error = readNumber(message, field, kPointBound, "cm", *out);
      if (!parsed.error.empty()) {
        return parsed;
      }
    }
    parsed.error = unknownField(message, {"x", "y", "z"});
    if (parsed.error.empty()) {
      parsed.request = point;
    }
  } else if (kind == "hold") {
    // The empty list leaves "type" and "id" as the only keys accepted.
    parsed.error = unknownField(message, {});
    if (parsed.error.empty()) {
      parsed.request = HoldRequest{};
    }
  } else {
    parsed.error = "unknown message type";
  }
  return parsed;
}

std::string errorReply(const std::optional<std::int64_t> & id, const std::string & error)
{
  // Plain dump() throws on text that is not valid UTF-8, so the error text must be valid. Without
  // an id the reply still has the member, as null.
  return json{{"type", "error"}, {"id", idJson(id)}, {"error", error}}.dump();
}

std::string ackReply(const std::optional<std::int64_t> & id, const std::string & outcome)
{
  return json{{"type", "ack"}, {"id", idJson(id)}, {"outcome", outcome}}.dump();
}

std::string ikReply(
  const std::optional<std::int64_t> & id, const IkRequest & point, int sol,
  const std::array<float, 3> & radians)
{
  return json{{"type", "ik"}, {"id", idJson(id)}, {"x", point.x}, {"y", point.y},
    {"z", point.z}, {"sol", sol}, {"q", radians}}.dump();
}

std::string stateMessage(
  double stamp_seconds, double received_ms, const std::vector<std::string> & names,
  const std::vector<double> & positions)
{
  // A non-finite reading would make the JSON invalid (null in its place): send it as null
  // explicitly, which the page shows as a missing reading.
  json values = json::array();
  for (const double position : positions) {
    values.push_back(std::isfinite(position) ? json(position) : json(nullptr));
  }
  // The -1 keeps the message on one line. The two arrays are written as they come, so matching
  // each name to its position by index is up to the caller.
  return json{{"type", "state"}, {"stamp", stamp_seconds}, {"received", received_ms},
    {"name", names}, {"position", values}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string diagnosticsMessage(const std::vector<ServoDiagnostic> & statuses)
{
  // Starting from an explicit array makes an empty list come out as [] and not null; the same goes
  // for the object of values below.
  json list = json::array();
  for (const auto & status : statuses) {
    json values = json::object();
    for (const auto & [key, value] : status.values) {
      // If a key comes twice, the last value wins.
      values[key] = value;
    }
    list.push_back(
      {{"level", status.level}, {"name", status.name}, {"message", status.message},
        {"hardware_id", status.hardware_id}, {"values", values}});
  }
  // Text from the graph is not necessarily UTF-8; replace what is not instead of throwing.
  return json{{"type", "diagnostics"}, {"status", list}}.dump(
    -1, ' ', false, json::error_handler_t::replace);
}

std::string statusMessage(const LinkStatus & status)
{
  return json{{"type", "status"}, {"driver", status.driver}, {"solver", status.solver},
    {"diagnostics", status.diagnostics}, {"rate_hz", status.rate_hz},
    {"pages", status.pages}}.dump();
}

}  // namespace veltra_web
