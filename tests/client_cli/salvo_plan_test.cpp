// What a recall sends for a salvo over a model's state, why a change the
// server dropped was dropped, and the events watch derives from two states.
#include "client/core/salvo_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "client/cli/watch_events.h"
#include "client/core/router_model.h"
#include "client/core/state_json.h"
#include "common/utf.h"

namespace vexaport {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Each test fills salvo_ with what it wants and asks PlanList, through Texts, what would be sent
// for one list against model_; model_ starts with every output on the input of its own number, so
// a wanted value equal to that counts as unchanged.
class SalvoPlan : public ::testing::Test {
 protected:
  // While the router is absent its routes are unknown (the refusal test below gets "the router is
  // absent"), so each test starts with the router present.
  void SetUp() override { model_.SetDevicePresent(true); }
  // Sets both directions of a serial pair, as the server reports each port of a pair; one side
  // alone would leave the model with a pair whose ends disagree.
  void Connect(int32_t a, int32_t b) {
    model_.SetPortRoute(PortKind::SerialPort, a, PortKind::SerialPort, b, u"", true);
    model_.SetPortRoute(PortKind::SerialPort, b, PortKind::SerialPort, a, u"", true);
  }
  // Converts each planned block to UTF-8 so expectations are plain literals; includeUnchanged goes
  // straight to PlanList, which otherwise drops lines that already match the model.
  std::vector<std::string> Texts(PortType list, bool includeUnchanged = false) {
    std::vector<std::string> texts;
    for (const SalvoBlock& block : PlanList(list, salvo_, model_, includeUnchanged)) {
      texts.push_back(Utf16ToUtf8(block.text));
    }
    return texts;
  }
  // A model with no connection stores each value it is given as if the server had sent it, so the
  // tests can set state directly.
  CRouterModel model_{nullptr, std::nullopt};
  Salvo salvo_;
};

// Output 0 already comes from input 0, so it appears only with includeUnchanged; ~1 goes on the
// wire as -2, and the monitoring list, with nothing wanted, yields no block at all rather than a
// bare header.
TEST_F(SalvoPlan, OnlyWhatDiffersUnlessEveryNamedPortIsWanted) {
  salvo_.outputs[0] = 0;   // as it is
  salvo_.outputs[3] = ~1;  // the down converter
  salvo_.outputs[5] = 7;
  EXPECT_THAT(Texts(PortType::VideoOutputRouting), ElementsAre("VIDEO OUTPUT ROUTING:\n3 -2\n5 7\n\n"));
  EXPECT_THAT(Texts(PortType::VideoOutputRouting, true), ElementsAre("VIDEO OUTPUT ROUTING:\n0 0\n3 -2\n5 7\n\n"));
  EXPECT_TRUE(Texts(PortType::VideoMonitoringOutputRouting).empty());

  // Directions are written as words and labels as text, each in its own list with its own header.
  salvo_.directions[4] = kDirectionSlave;
  salvo_.inputLabels[1] = u"Cam";
  EXPECT_THAT(Texts(PortType::SerialPortDirections), ElementsAre("SERIAL PORT DIRECTIONS:\n4 slave\n\n"));
  EXPECT_THAT(Texts(PortType::InputLabels), ElementsAre("INPUT LABELS:\n1 Cam\n\n"));
  // The frame buffer is wanted by frame name, not by index.
  salvo_.frameBuffer = u"logo";
  model_.SetPortRoute(PortKind::FrameBuffer, 0, PortKind::Frame, 0, u"Logo", true);
  EXPECT_TRUE(Texts(PortType::FrameBufferRouting).empty());  // frame names compare ignoring case
}

// Pairs are planned once each, from the lower port: the salvo names 0-10, 1-9, 9-1 and 10-0, yet
// only "0 10" and "1 9" are sent.
TEST_F(SalvoPlan, SerialDisconnectionsGoFirstAndEachPairOnce) {
  Connect(0, 9);
  Connect(1, 10);
  // 0 moves to 10 and 1 to 9: two lines, not four.
  salvo_.serialPorts = {10, 9, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, 1, 0, std::nullopt};
  EXPECT_THAT(Texts(PortType::SerialPortRouting), ElementsAre("SERIAL PORT ROUTING:\n0 10\n1 9\n\n"));

  // 0 moves to 11 and 9 is to be free: the disconnection goes first, so
  // that it cannot cut the new connection.
  Salvo other;
  other.serialPorts[0] = 11;
  other.serialPorts[9] = -1;
  // other leaves every other port unset, so the 1-10 pair is not touched and only 0 and 9 are
  // planned.
  salvo_ = other;
  EXPECT_THAT(Texts(PortType::SerialPortRouting), ElementsAre("SERIAL PORT ROUTING:\n9 -1\n0 11\n\n"));
}

TEST_F(SalvoPlan, LongLinesAreSplitIntoBlocksTheServerCanHold) {
  const std::u16string longest(255, u'\u20AC');  // 765 bytes of UTF-8
  for (auto& label : salvo_.outputLabels) label = longest;
  // Each line is about 768 bytes (index, space, 765 bytes, newline), so five fit with the header
  // under 4096 bytes and six do not; twelve labels make blocks of five, five and two.
  const std::vector<SalvoBlock> blocks = PlanList(PortType::OutputLabels, salvo_, model_);
  ASSERT_EQ(blocks.size(), 3u);
  std::size_t changes = 0;
  for (const SalvoBlock& block : blocks) {
    // Each block must be a whole message the server can take alone: within 4096 bytes of UTF-8,
    // starting with the header and ending with the blank line.
    EXPECT_LE(Utf16ToUtf8(block.text).size(), 4096u);
    EXPECT_EQ(block.text.rfind(u"OUTPUT LABELS:\n", 0), 0u);
    EXPECT_EQ(std::u16string(block.text.end() - 2, block.text.end()), u"\n\n");
    // The first line after the header carries the index of the block's first change, so a block's
    // changes follow its text in order.
    EXPECT_EQ(block.text.find(u"\n" + Utf8ToUtf16(std::to_string(block.changes.front().index)) + u" "),
              std::u16string(u"OUTPUT LABELS:").size());
    changes += block.changes.size();
  }
  // Every one of the twelve labels is planned exactly once across the blocks.
  EXPECT_EQ(changes, 12u);
}

// Output 2 and serial port 10 (named one-based as "serial port 11") are locked elsewhere, port 9
// is a slave, and 3 is paired with 10; every other port keeps the control direction.
TEST_F(SalvoPlan, RefusalReasonsFromTheStateTheServerSentBack) {
  model_.SetPortLock(PortKind::VideoOutput, 2, LockState::LockedElsewhere, true);
  model_.SetPortLock(PortKind::SerialPort, 10, LockState::LockedElsewhere, true);
  model_.SetSerialDirection(9, kDirectionSlave, true);
  Connect(3, 10);
  struct Case {
    const char* name;
    SalvoChange change;
    const char* reason;
  };
  // Serial cases: 0 to 10 hits the lock on the target, disconnecting 3 hits the lock on its
  // partner 10, 0 to 3 would break 3's pair with the locked 10, and 0 to 1 joins two control
  // ports.
  const Case cases[] = {
      {"output locked", {PortType::VideoOutputRouting, 2, 5, {}}, "locked by another workstation"},
      {"label of a locked output", {PortType::OutputLabels, 2, 0, u"X"}, "locked by another workstation"},
      {"input labels are never locked", {PortType::InputLabels, 2, 0, u"X"}, "refused by the server"},
      {"target port locked", {PortType::SerialPortRouting, 0, 10, {}}, "serial port 11 is locked by another workstation"},
      {"partner locked", {PortType::SerialPortRouting, 3, -1, {}}, "its partner serial port 11 is locked by another workstation"},
      {"target's partner locked", {PortType::SerialPortRouting, 0, 3, {}}, "the partner of serial port 4, serial port 11, is locked"},
      {"same direction", {PortType::SerialPortRouting, 0, 1, {}}, "both ports are control ports"},
      {"unknown frame", {PortType::FrameBufferRouting, 0, 0, u"Gone"}, "the server has no such frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(RefusalReason(c.change, model_), ::testing::HasSubstr(c.reason));
  }
  // Absence of the router is the reason whatever else applies.
  model_.SetDevicePresent(false);
  EXPECT_EQ(RefusalReason({PortType::VideoOutputRouting, 0, 1, {}}, model_), "the router is absent");

  // Output 4 already comes from input 4, so that change took; ~0 (processing unit 0) is not what
  // output 4 has, and the pair 3-10 is in place.
  EXPECT_TRUE(ChangeTook({PortType::VideoOutputRouting, 4, 4, {}}, model_));
  EXPECT_FALSE(ChangeTook({PortType::VideoOutputRouting, 4, ~0, {}}, model_));
  EXPECT_TRUE(ChangeTook({PortType::SerialPortRouting, 3, 10, {}}, model_));
}

// StateEvents compares two state documents and yields one event per changed item, ordered labels,
// routes, locks, frames.
TEST_F(SalvoPlan, WatchEventsFromTwoStates) {
  const json before = StateToJson(model_);
  model_.SetPortRoute(PortKind::VideoOutput, 1, PortKind::ProcessingUnit, 0, u"", true);
  model_.SetPortLabel(PortKind::Input, 0, u"Cam", true);  // also the source label of output 1's old source
  model_.SetPortLock(PortKind::SerialPort, 4, LockState::OwnedHere, true);
  model_.SetPortLabel(PortKind::Frame, 0, u"Logo", true);
  const json after = StateToJson(model_);
  const std::vector<json> events = cli::StateEvents(before, after);
  // Only four events: a label that also appears as an output's source label gives no route event.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], json::parse(R"({"event":"label","kind":"input","index":0,"label":"Cam"})"));
  EXPECT_EQ(events[1],
            json::parse(R"({"event":"route","kind":"output","index":1,"source":{"kind":"processingUnit","index":0}})"));
  EXPECT_EQ(events[2], json::parse(R"({"event":"lock","kind":"serial","index":4,"lock":"ownedHere"})"));
  EXPECT_EQ(events[3], json::parse(R"({"event":"frames","frames":["Logo"]})"));
  // EventText numbers ports from one and adds their labels: output index 1 is "output 2 (Device
  // 2)", processing unit 0 is "processing 1 (Frame Store)".
  const cli::PortNames names(model_, false);
  EXPECT_EQ(cli::EventText(events[1], names), "route output 2 (Device 2) <- processing 1 (Frame Store)");

  // While the router is away its routes are unknown, not changed.
  model_.SetDevicePresent(false);
  // Every route becomes null here, yet only the router event is derived, not one route event per
  // output.
  const std::vector<json> away = cli::StateEvents(after, StateToJson(model_));
  EXPECT_THAT(away, ElementsAre(json::parse(R"({"event":"router","present":false})")));
}

}  // namespace
}  // namespace vexaport
