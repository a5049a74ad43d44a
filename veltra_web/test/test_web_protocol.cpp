// What arm_web accepts from a page, and which pages may connect at all.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "veltra_web/protocol.hpp"
#include "veltra_web/web_server.hpp"

namespace
{

using nlohmann::json;
using veltra_web::parseClientMessage;

// Checks the text protocol between a page and the server, and the decision on which WebSocket
// upgrades are let through. parseClientMessage turns one message into a result holding an optional
// request, an error text and an optional id; the first two tests cover accepted and refused input,
// and the third feeds the id and error of a refusal into errorReply. The server's own messages are
// parsed back as JSON to prove that they stay readable. The upgrade tests call refuseUpgrade and
// isLoopbackAddress directly with plain strings. The tests share no state, so they can run in any
// order.
TEST(ClientMessage, AcceptsEachRequestWithItsValuesAndId)
{
  auto joints = parseClientMessage(R"({"type":"joints","q1":10.5,"q2":-150,"q3":150,"id":7})");
  // ASSERT rather than EXPECT, because the next lines dereference the optional request; going on
  // with an empty one would be undefined behaviour. The parser's error is printed on failure.
  ASSERT_TRUE(joints.request) << joints.error;
  EXPECT_EQ(joints.id, 7);
  const auto & q = std::get<veltra_web::JointCommand>(*joints.request);
  EXPECT_FLOAT_EQ(q.q1, 10.5F);
  // The limit itself is allowed: -150 and 150 pass here, while 150.01 and -151 are refused in the
  // next test.
  EXPECT_FLOAT_EQ(q.q2, -150.0F);
  EXPECT_FLOAT_EQ(q.q3, 150.0F);

  auto gripper = parseClientMessage(R"({"type":"gripper","gripper":-20})");
  ASSERT_TRUE(gripper.request) << gripper.error;
  // A message without an id is still accepted, and the id stays empty instead of defaulting to a
  // number.
  EXPECT_FALSE(gripper.id);
  EXPECT_FLOAT_EQ(std::get<veltra_web::GripperCommand>(*gripper.request).gripper, -20.0F);

  // The id comes before the type here, so the parser must not depend on field order.
  auto ik = parseClientMessage(R"({"id":1,"type":"ik","x":6,"y":9,"z":0})");
  ASSERT_TRUE(ik.request) << ik.error;
  const auto & point = std::get<veltra_web::IkRequest>(*ik.request);
  EXPECT_FLOAT_EQ(point.x, 6.0F);
  EXPECT_FLOAT_EQ(point.y, 9.0F);

  auto hold = parseClientMessage(R"({"type":"hold","id":3})");
  ASSERT_TRUE(hold.request) << hold.error;
  EXPECT_TRUE(std::holds_alternative<veltra_web::HoldRequest>(*hold.request));
}

TEST(ClientMessage, RefusesWhatMustNeverMoveTheArm)
{
  struct Case
  {
    std::string text;
    std::string error;
  };
  // Error texts are compared in full, so rewording one in the parser means changing it here too.
  // The last two rows bracket the length limit: 6000 characters are refused as too long, while
  // 4000 get past that check and fail only because the outermost value is an array. They also show
  // that 2000 nested brackets must be parsed without trouble.
  const std::vector<Case> cases = {
    {"{", "malformed JSON"},
    {"", "malformed JSON"},
    {"{\"type\":\"joints\",\"q1\":NaN,\"q2\":0,\"q3\":0}", "malformed JSON"},
    {"[1,2,3]", "a message must be a JSON object"},
    {"{\"q1\":1}", "missing field 'type'"},
    {"{\"type\":\"dance\"}", "unknown message type"},
    {"{\"type\":\"joints\",\"q2\":0,\"q3\":0}", "missing field 'q1'"},
    // JSON.stringify turns NaN and infinities into null.
    {"{\"type\":\"joints\",\"q1\":null,\"q2\":0,\"q3\":0}", "field 'q1' must be a number"},
    {"{\"type\":\"joints\",\"q1\":\"10\",\"q2\":0,\"q3\":0}", "field 'q1' must be a number"},
    {"{\"type\":\"joints\",\"q1\":true,\"q2\":0,\"q3\":0}", "field 'q1' must be a number"},
    // A number beyond the double range is no number the parser keeps.
    {"{\"type\":\"joints\",\"q1\":0,\"q2\":1e400,\"q3\":0}", "malformed JSON"},
    {"{\"type\":\"joints\",\"q1\":0,\"q2\":0,\"q3\":150.01}",
      "field 'q3' is 150.01 degrees, beyond the limit of +/-150 degrees"},
    {"{\"type\":\"joints\",\"q1\":-151,\"q2\":0,\"q3\":0}",
      "field 'q1' is -151 degrees, beyond the limit of +/-150 degrees"},
    // Radians mistaken for degrees would be harmless; degrees as raw units are not.
    {"{\"type\":\"gripper\",\"gripper\":512}",
      "field 'gripper' is 512 degrees, beyond the limit of +/-150 degrees"},
    {"{\"type\":\"joints\",\"q1\":0,\"q2\":0,\"q3\":0,\"q4\":0}", "unknown field 'q4'"},
    {"{\"type\":\"hold\",\"now\":true}", "unknown field 'now'"},
    {"{\"type\":\"ik\",\"x\":1e6,\"y\":0,\"z\":0}",
      "field 'x' is 1e+06 cm, beyond the limit of +/-1000 cm"},
    {"{\"type\":\"hold\",\"id\":1.5}", "field 'id' must be an integer"},
    {"{\"type\":\"hold\",\"id\":\"a\"}", "field 'id' must be an integer"},
    // Beyond int64 the reply would carry another id than the page sent.
    {"{\"type\":\"hold\",\"id\":9223372036854775808}", "field 'id' is out of range"},
    {std::string(3000, '[') + std::string(3000, ']'), "message too long"},
    {std::string(2000, '[') + std::string(2000, ']'), "a message must be a JSON object"},
  };
  for (const auto & c : cases) {
    const auto parsed = parseClientMessage(c.text);
    // Only the first 80 characters are printed, which keeps the bracket rows from flooding the
    // output. EXPECT lets the remaining rows run after a failure.
    EXPECT_FALSE(parsed.request) << c.text.substr(0, 80);
    EXPECT_EQ(parsed.error, c.error) << c.text.substr(0, 80);
  }
}

// A refused request keeps its id, so the page can match the error to what it sent: q1 of 999 is
// out of range, yet 42 comes back. Without an id the reply still has the field, set to null.
TEST(ClientMessage, ErrorRepliesCarryTheIdOnlyWhenItWasValid)
{
  const auto with_id = parseClientMessage(R"({"type":"joints","q1":999,"q2":0,"q3":0,"id":42})");
  const json reply = json::parse(veltra_web::errorReply(with_id.id, with_id.error));
  EXPECT_EQ(reply["type"], "error");
  EXPECT_EQ(reply["id"], 42);
  EXPECT_EQ(reply["error"], with_id.error);
  const json anonymous = json::parse(veltra_web::errorReply(std::nullopt, "malformed JSON"));
  EXPECT_TRUE(anonymous["id"].is_null());
}

TEST(ServerMessage, StaysValidJsonWhateverTheGraphSends)
{
  // A NaN reading and text that is not UTF-8 must not break the page's parser nor throw.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // json::parse throws on invalid text, so parsing is itself part of the check. The byte 0xff can
  // never occur in UTF-8, and JSON has no NaN, hence the null expected at index 1 while 0.5 beside
  // it survives.
  const json state = json::parse(veltra_web::stateMessage(
      12.5, 1000.0, {"joint1", "j\xff"}, {0.5, nan}));
  EXPECT_EQ(state["position"][0], 0.5);
  EXPECT_TRUE(state["position"][1].is_null());
  // Here 0xc3 opens a two-byte UTF-8 sequence that never ends. The key and value pairs must come
  // out as a JSON object, with "71" still a string.
  const json diagnostics = json::parse(veltra_web::diagnosticsMessage(
      {{1, "servo 2", "hot \xc3", "id2", {{"temperature", "71"}}}}));
  EXPECT_EQ(diagnostics["status"][0]["level"], 1);
  EXPECT_EQ(diagnostics["status"][0]["values"]["temperature"], "71");
}

TEST(Upgrade, OnlyPagesOfTheServersOwnOriginConnect)
{
  struct Case
  {
    std::string origin;
    std::string host;
    std::string target;
    std::optional<std::string> token;
    bool accepted;
  };
  const std::string secret = "0123456789abcdef0123456789abcdef";
  // Without a token, the host must be a loopback one and the origin must match it, port included
  // and letter case ignored. With a token, other hosts are accepted if the query carries exactly
  // that token: one differing in its last character or one character longer is refused. The last
  // row shows that a correct token does not make up for a foreign origin.
  const std::vector<Case> cases = {
    {"http://127.0.0.1:8080", "127.0.0.1:8080", "/ws", std::nullopt, true},
    {"http://localhost:8080", "localhost:8080", "/ws", std::nullopt, true},
    {"http://LocalHost:8080", "localhost:8080", "/ws", std::nullopt, true},
    {"http://[::1]:8080", "[::1]:8080", "/ws", std::nullopt, true},
    {"http://evil.example", "127.0.0.1:8080", "/ws", std::nullopt, false},
    {"http://127.0.0.1:9999", "127.0.0.1:8080", "/ws", std::nullopt, false},
    {"null", "127.0.0.1:8080", "/ws", std::nullopt, false},
    {"", "127.0.0.1:8080", "/ws", std::nullopt, false},
    {"http://127.0.0.1:8080", "", "/ws", std::nullopt, false},
    // A foreign name resolved to loopback: same origin as its Host, but not ours.
    {"http://evil.example:8080", "evil.example:8080", "/ws", std::nullopt, false},
    {"http://127.0.0.1:8080", "127.0.0.1:8080", "/other", std::nullopt, false},
    {"http://10.0.0.5:8080", "10.0.0.5:8080", "/ws", secret, false},
    {"http://10.0.0.5:8080", "10.0.0.5:8080", "/ws?token=", secret, false},
    {"http://10.0.0.5:8080", "10.0.0.5:8080", "/ws?token=0123456789abcdef0123456789abcdee",
      secret, false},
    {"http://10.0.0.5:8080", "10.0.0.5:8080", "/ws?token=0123456789abcdef0123456789abcdef0",
      secret, false},
    {"http://10.0.0.5:8080", "10.0.0.5:8080", "/ws?token=" + secret, secret, true},
    {"http://arm.local:8080", "arm.local:8080", "/ws?x=1&token=" + secret, secret, true},
    {"http://evil.example", "arm.local:8080", "/ws?token=" + secret, secret, false},
  };
  for (const auto & c : cases) {
    const std::string refusal = veltra_web::refuseUpgrade(c.origin, c.host, c.target, c.token);
    // An empty string means the upgrade is accepted; otherwise the text is the refusal. Only
    // emptiness is compared, so the wording can change without breaking this test.
    EXPECT_EQ(refusal.empty(), c.accepted)
      << c.origin << " " << c.host << " " << c.target << ": " << refusal;
  }
}

TEST(Upgrade, LoopbackAddressesNeedNoToken)
{
  EXPECT_EQ(veltra_web::isLoopbackAddress("127.0.0.1"), true);
  EXPECT_EQ(veltra_web::isLoopbackAddress("::1"), true);
  EXPECT_EQ(veltra_web::isLoopbackAddress("0.0.0.0"), false);
  EXPECT_EQ(veltra_web::isLoopbackAddress("192.168.1.20"), false);
  EXPECT_EQ(veltra_web::isLoopbackAddress("localhost"), std::nullopt);
}

}  // namespace
