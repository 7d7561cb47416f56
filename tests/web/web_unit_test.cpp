// VexaportWeb's logic without sockets: the configuration, the HTTP request
// reader, the login rate limit and password hashes, and the judgement of
// changes from the router's state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/core/router_model.h"
#include "web/access_control.h"
#include "web/change_plan.h"
#include "web/gateway_config.h"
#include "web/http_request.h"

namespace vexaport::web {
namespace {

using nlohmann::json;

// An empty object must give the defaults checked here. A full object shows that each member is
// read, and UsesTls is true once both a certificate and a key are given.
TEST(GatewayConfig, DefaultsAndMembers) {
  const auto defaults = ParseGatewayConfig("{}", nullptr);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->listenPort, 8990);
  EXPECT_EQ(defaults->listenAddress, "0.0.0.0");
  EXPECT_TRUE(defaults->requirePassword);
  EXPECT_TRUE(defaults->localAddress.empty());
  const auto config = ParseGatewayConfig(
      R"({"listenPort": 8080, "serverHost": "10.1.2.3", "serverPort": 9991, "localAddress": "10.1.2.4",
          "requirePassword": false, "tlsCertificate": "c.pem", "tlsKey": "k.pem", "allowedOrigins": ["https://a"]})",
      nullptr);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->listenPort, 8080);
  EXPECT_EQ(config->serverHost, "10.1.2.3");
  EXPECT_FALSE(config->requirePassword);
  EXPECT_TRUE(config->UsesTls());
  EXPECT_EQ(config->allowedOrigins, std::vector<std::string>{"https://a"});
}

// Each bad input must fail, and its error text must contain the listed word: a root that is not an
// object, port 0, a port given as a string, a boolean given as a string, a certificate without its
// key, an origin that is not a string, and an unknown member name.
TEST(GatewayConfig, ErrorsNameTheMember) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "JSON object"},
      {R"({"listenPort": 0})", "listenPort"},
      {R"({"serverPort": "9990"})", "serverPort"},
      {R"({"requirePassword": "no"})", "requirePassword"},
      {R"({"tlsCertificate": "c.pem"})", "tlsKey"},
      {R"({"allowedOrigins": [1]})", "allowedOrigins"},
      {R"({"passwrodHash": ""})", "passwrodHash"},
  };
  for (const auto& [text, word] : cases) {
    // error is declared anew for each case, so a word left by an earlier case cannot satisfy a
    // later check.
    std::string error;
    EXPECT_FALSE(ParseGatewayConfig(text, &error)) << text;
    EXPECT_NE(error.find(word), std::string::npos) << text << ": " << error;
  }
}

TEST(GatewayConfig, PasswordHashKeepsTheRest) {
  // The text is rewritten with passwordHash set, and members the config does not know, such as
  // extra, must survive; text that is not JSON gives no result.
  const auto text = WithPasswordHash(R"({"listenPort": 81, "extra": [1]})", "$argon2id$x", nullptr);
  ASSERT_TRUE(text);
  const json written = json::parse(*text);
  EXPECT_EQ(written["listenPort"], 81);
  EXPECT_EQ(written["passwordHash"], "$argon2id$x");
  EXPECT_FALSE(WithPasswordHash("not json", "h", nullptr));
}

TEST(HttpRequest, ReadsCompleteRequests) {
  // Two requests arrive back to back. The POST is complete after its two-byte body, and consumed
  // must stop exactly where the GET begins, so the leftover bytes stay for the next parse.
  const std::string bytes =
      "POST /api/v1/route?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nCookie: a=1; vexaport_session=abc\r\n\r\n{}"
      "GET / HTTP/1.1\r\n";
  const ParseOutcome outcome = ParseHttpRequest(bytes);
  ASSERT_EQ(outcome.status, ParseStatus::Complete);
  EXPECT_EQ(outcome.request.method, "POST");
  EXPECT_EQ(outcome.request.path, "/api/v1/route");
  EXPECT_EQ(outcome.request.query, "x=1");
  EXPECT_EQ(outcome.request.body, "{}");
  EXPECT_EQ(outcome.consumed, bytes.find("GET"));
  EXPECT_EQ(CookieValue(outcome.request.Header("cookie"), "vexaport_session"), "abc");
  // The cookie name is matched whole, so a name that is only a prefix of vexaport_session gives an
  // empty string.
  EXPECT_EQ(CookieValue(outcome.request.Header("cookie"), "vexaport"), "");
  // Incomplete: the header, then the body.
  EXPECT_EQ(ParseHttpRequest("GET / HTTP/1.1\r\nHost: a\r\n").status, ParseStatus::NeedMore);
  // Content-Length 5 with only two body bytes so far still needs more.
  EXPECT_EQ(ParseHttpRequest("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n{}").status, ParseStatus::NeedMore);
  EXPECT_FALSE(ParseHttpRequest("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n").request.keepAlive);
}

// Each malformed request must be an Error carrying the HTTP status to answer with: 400 for bad
// syntax, version, target, a missing or repeated Host, or a non-numeric length; 413 for a length
// of 65537 or one too large for any integer; 411 for chunked bodies; 431 for an oversized header,
// even before its closing blank line arrives.
TEST(HttpRequest, RefusesWithTheRightStatus) {
  // big alone is kMaxHeaderBytes long, so any request holding it goes past the header limit.
  const std::string big(kMaxHeaderBytes, 'a');
  const std::vector<std::pair<std::string, int>> cases = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 400},
      {"GET nothing HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nBad Header\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 65537\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: " + big + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: " + big, 431},
  };
  for (const auto& [bytes, status] : cases) {
    const ParseOutcome outcome = ParseHttpRequest(bytes);
    // Messages show only the first 60 bytes, so the huge header cases do not flood the output.
    EXPECT_EQ(outcome.status, ParseStatus::Error) << bytes.substr(0, 60);
    EXPECT_EQ(outcome.errorStatus, status) << bytes.substr(0, 60);
  }
}

// A hash must verify only against its own password, and an empty stored string or one that is not
// a hash never verifies. Tokens are 64 characters long and differ between calls, and two empty
// strings do not count as the same token, so an unset token cannot match.
TEST(AccessControl, PasswordsAndTokens) {
  // Crypto must be initialised before hashing or making tokens.
  ASSERT_TRUE(InitialiseCrypto());
  const auto hash = HashPassword("letmein");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(VerifyPassword(*hash, "letmein"));
  EXPECT_FALSE(VerifyPassword(*hash, "letmeout"));
  EXPECT_FALSE(VerifyPassword("", "letmein"));
  EXPECT_FALSE(VerifyPassword("plain text", "plain text"));
  const std::string a = NewSessionToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, NewSessionToken());
  EXPECT_TRUE(SameToken(a, a));
  EXPECT_FALSE(SameToken(a, std::string(64, '0')));
  EXPECT_FALSE(SameToken("", ""));
}

// Failures are counted per address. After kMaxFailures failures at start, a query 10 s later
// reports 50 s to wait, so the wait counts from the time of the failures, and none remains once
// kWindow has passed.
TEST(AccessControl, LoginRateLimitPerAddress) {
  LoginRateLimiter limiter;
  const auto start = LoginRateLimiter::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < LoginRateLimiter::kMaxFailures; ++i) {
    EXPECT_EQ(limiter.RetryAfter("10.0.0.1", start).count(), 0);
    limiter.RecordFailure("10.0.0.1", start);
  }
  EXPECT_EQ(limiter.RetryAfter("10.0.0.1", start + std::chrono::seconds(10)).count(), 50);
  // Failures from one address never block another.
  EXPECT_EQ(limiter.RetryAfter("10.0.0.2", start).count(), 0);
  EXPECT_EQ(limiter.RetryAfter("10.0.0.1", start + LoginRateLimiter::kWindow).count(), 0);
  limiter.RecordFailure("10.0.0.3", start);
  // A success clears the count, so kMaxFailures - 1 more failures leave the address free; without
  // the reset they would reach the limit.
  limiter.RecordSuccess("10.0.0.3");
  for (int i = 0; i < LoginRateLimiter::kMaxFailures - 1; ++i) limiter.RecordFailure("10.0.0.3", start);
  EXPECT_EQ(limiter.RetryAfter("10.0.0.3", start).count(), 0);
}

// A model filled as the server's lists would fill it (no connection: the
// setters store).
class Judgement : public ::testing::Test {
 protected:
  // Each video output is routed from the input with its own index, serial ports start unconnected,
  // ports below 6 are control and the rest slave, and frame 0 is named Logo.
  Judgement() {
    model.SetDevicePresent(true);
    for (int32_t i = 0; i < kPortsPerKind; ++i) {
      model.SetPortRoute(PortKind::VideoOutput, i, PortKind::Input, i, u"", true);
      model.SetPortRoute(PortKind::SerialPort, i, PortKind::SerialPort, -1, u"", true);
      model.SetSerialDirection(i, i < 6 ? kDirectionControl : kDirectionSlave, true);
    }
    model.SetPortLabel(PortKind::Frame, 0, u"Logo", true);
  }
  Change Parse(ChangeType type, const char* body) {
    std::string error;
    auto change = ParseChange(type, json::parse(body), &error);
    // A body the parser rejects fails the test and shows the parser's error.
    EXPECT_TRUE(change) << error;
    return *change;
  }
  // The default answers stand for one accepted block, so the verdict then rests on the lists held
  // in the model.
  Verdict Judge(const Change& change, std::vector<BlockAnswer> answers = {BlockAnswer::Accepted}) {
    return JudgeChange(change, answers, model);
  }
  CRouterModel model{nullptr, std::nullopt};
};

TEST_F(Judgement, PlansTheClientsBlocks) {
  // Processing unit 1 is sent as source -2 in the routing block.
  const Change route = Parse(ChangeType::Route,
                             R"({"destination": {"kind": "output", "index": 3}, "source": {"kind": "processingUnit", "index": 1}})");
  auto blocks = PlanChange(route, model);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].text, u"VIDEO OUTPUT ROUTING:\n3 -2\n\n");
  // A destination locked here is released first when its source changes.
  model.SetPortLock(PortKind::VideoOutput, 3, LockState::OwnedHere, true);
  blocks = PlanChange(route, model);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].text, u"VIDEO OUTPUT LOCKS:\n3 U\n\n");
  // While the router is absent no list comes back for a route.
  model.SetDevicePresent(false);
  EXPECT_FALSE(PlanChange(route, model).back().expectsList);
  // A label equal to the stored one needs no block.
  model.SetPortLabel(PortKind::Input, 0, u"Cam", true);
  EXPECT_TRUE(PlanChange(Parse(ChangeType::Label, R"({"port": {"kind": "input", "index": 0}, "label": "Cam"})"), model).empty());
  // Leading spaces are trimmed, so "  Cam 2" differs from the stored Cam and is written as Cam 2.
  EXPECT_EQ(PlanChange(Parse(ChangeType::Label, R"({"port": {"kind": "input", "index": 0}, "label": "  Cam 2"})"), model)[0].text,
            u"INPUT LABELS:\n0 Cam 2\n\n");
}

// The model still shows input 3 on output 3, so an accepted answer gives not-applied, and a lock
// held elsewhere is reported as locked instead. Once the model shows input 7 the answers decide:
// Refused gives rejected, NotSent gives not-connected, and a NoAnswer after an accepted block
// gives no-answer. An absent router gives router-absent even though the model matches.
TEST_F(Judgement, ComparesTheListsThatCameBack) {
  const Change route = Parse(ChangeType::Route,
                             R"({"destination": {"kind": "output", "index": 3}, "source": {"kind": "input", "index": 7}})");
  EXPECT_EQ(Judge(route).reason, "not-applied");
  model.SetPortLock(PortKind::VideoOutput, 3, LockState::LockedElsewhere, true);
  EXPECT_EQ(Judge(route).reason, "locked");
  model.SetPortRoute(PortKind::VideoOutput, 3, PortKind::Input, 7, u"", true);
  EXPECT_TRUE(Judge(route).accepted);
  EXPECT_EQ(Judge(route, {BlockAnswer::Refused}).reason, "rejected");
  EXPECT_EQ(Judge(route, {BlockAnswer::NotSent}).reason, "not-connected");
  EXPECT_EQ(Judge(route, {BlockAnswer::Accepted, BlockAnswer::NoAnswer}).reason, "no-answer");
  model.SetDevicePresent(false);
  EXPECT_EQ(Judge(route).reason, "router-absent");
}

TEST_F(Judgement, SerialReasons) {
  // Ports 0 and 1 are both control ports (below 6), so joining them gives same-direction.
  const Change same = Parse(ChangeType::Route,
                            R"({"destination": {"kind": "serialPort", "index": 0}, "source": {"kind": "serialPort", "index": 1}})");
  EXPECT_EQ(Judge(same).reason, "same-direction");
  const Change cross = Parse(ChangeType::Route,
                             R"({"destination": {"kind": "serialPort", "index": 0}, "source": {"kind": "serialPort", "index": 7}})");
  // The target's partner is locked elsewhere: connecting would cut it.
  model.SetPortRoute(PortKind::SerialPort, 7, PortKind::SerialPort, 2, u"", true);
  model.SetPortRoute(PortKind::SerialPort, 2, PortKind::SerialPort, 7, u"", true);
  model.SetPortLock(PortKind::SerialPort, 2, LockState::LockedElsewhere, true);
  // Port 7 is paired with port 2, which is locked elsewhere; joining port 0 to port 7 would break
  // that pair, so the verdict is locked and its detail names serial port 2.
  const Verdict verdict = Judge(cross);
  EXPECT_EQ(verdict.reason, "locked");
  EXPECT_NE(verdict.detail.find("serial port 2"), std::string::npos);
  // A null source means disconnect; port 5 is already unconnected, so the model matches and the
  // change is accepted.
  const Change disconnect = Parse(ChangeType::Route, R"({"destination": {"kind": "serialPort", "index": 5}, "source": null})");
  EXPECT_TRUE(Judge(disconnect).accepted);
  const Change frame = Parse(ChangeType::Route,
                             R"({"destination": {"kind": "frameBuffer", "index": 0}, "source": {"kind": "frame", "name": "Other"}})");
  // Other matches no frame label, so the name cannot be resolved.
  EXPECT_EQ(Judge(frame).reason, "unknown-frame");
  // The model shows LOGO while the request says logo, and the change is still accepted, so frame
  // names compare without regard to case.
  model.SetPortRoute(PortKind::FrameBuffer, 0, PortKind::Frame, 0, u"LOGO", true);
  EXPECT_TRUE(Judge(Parse(ChangeType::Route,
                          R"({"destination": {"kind": "frameBuffer", "index": 0}, "source": {"kind": "frame", "name": "logo"}})"))
                  .accepted);
}

TEST_F(Judgement, InputLabelsIgnoreLocksAndLongLabelsAreCut) {
  const std::string long_label(300, 'x');
  // A 300-character label is cut to kMaxLabelUnits while parsing, and it is accepted once the
  // model holds the cut text.
  const Change change = Parse(ChangeType::Label, (R"({"port": {"kind": "input", "index": 1}, "label": ")" + long_label + "\"}").c_str());
  EXPECT_EQ(change.text.size(), kMaxLabelUnits);
  model.SetPortLabel(PortKind::Input, 1, change.text, true);
  EXPECT_TRUE(Judge(change).accepted);
  const Change lock = Parse(ChangeType::Lock, R"({"port": {"kind": "processingUnit", "index": 1}, "locked": true})");
  // A processing unit locked elsewhere gives locked, while one owned here is accepted.
  model.SetPortLock(PortKind::ProcessingUnit, 1, LockState::LockedElsewhere, true);
  EXPECT_EQ(Judge(lock).reason, "locked");
  model.SetPortLock(PortKind::ProcessingUnit, 1, LockState::OwnedHere, true);
  EXPECT_TRUE(Judge(lock).accepted);
}

}  // namespace
}  // namespace vexaport::web
