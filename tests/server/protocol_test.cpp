/*
 * Tests the text protocol end to end. FindBlockEnd finds the blank line that closes a block.
 * ParseBlock turns a header and body lines into controller changes and answers Ack or Nak.
 * BuildList, BuildDeviceStatus and AssignList produce the wire text sent back. ProtocolTest's
 * Parse trims each block the way a session does and passes session number 3, which appears in the
 * log lines it writes.
 */
#include "server/protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/server/controller_fixture.h"

namespace vexaport::testing {
namespace {

class ProtocolTest : public ControllerTest {
 protected:
  // When no end is found the whole string is handed over, so a test can pass a block without its
  // closing blank line.
  ParseOutcome Parse(const std::string& block, ClientKey client = kClientA) {
    // The session hands over the bytes before the block end.
    const std::size_t end = FindBlockEnd(reinterpret_cast<const uint8_t*>(block.data()), 0, block.size());
    return ParseBlock(std::string_view(block).substr(0, end == kNoBlockEnd ? block.size() : end), client, 3, *controller);
  }
  // at() throws for an index past the label list.
  std::u16string InputLabel(std::size_t i) {
    std::vector<LabelEntry> labels;
    controller->GetInputLabels(labels);
    return labels.at(i).text;
  }
};

// The result is the index of the last line feed of the first end marker. "A:\n\n" gives 3 and
// "A:\r\n\r\n" gives 5. Bytes from oldFill on are new. A marker that ends in the new bytes is
// found even if it began earlier, but one lying wholly before oldFill is not found again.
TEST(FindBlockEnd, FindsTwoLineFeedsOrCrLfCrLfAmongTheNewBytes) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t oldFill;
    std::size_t end;
  } cases[] = {
      {"two line feeds", "A:\n\n", 0, 3},
      {"CR LF CR LF", "A:\r\n\r\n", 0, 5},
      {"split over two reads", "A:\n\n", 3, 3},
      {"a lone line feed", "A:\n", 0, kNoBlockEnd},
      {"CR LF LF", "A:\r\n\n", 0, 4},
      {"first end counts", "A:\n\nB:\n\n", 0, 3},
      {"bytes before oldFill are not searched again", "\n\nxx", 3, kNoBlockEnd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindBlockEnd(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.oldFill, c.bytes.size()), c.end) << c.name;
  }
}

// Headers match without regard to case but must end right at the colon. One bad body line fails
// the whole block, so "0 Kept" is never applied and label 0 keeps its default. Only blanks
// separate the port from the label: leading and repeated blanks are skipped, while a trailing
// blank is kept as part of the label.
TEST_F(ProtocolTest, JudgesHeadersAndBodyLines) {
  const struct {
    const char* name;
    std::string block;
    Reply reply;
    std::u16string label0;
  } cases[] = {
      {"lower-case header", "input labels:\n0 A\n\n", Reply::Ack, u"A"},
      {"blank before the colon", "INPUT LABELS :\n0 B\n\n", Reply::Nak, u"Device 1"},
      {"unknown header", "HELLO:\n0 B\n\n", Reply::Nak, u"Device 1"},
      {"frame labels come from the server only", "FRAME LABELS:\n0 B\n\n", Reply::Nak, u"Device 1"},
      {"CR LF endings", "INPUT LABELS:\r\n0 A\r\n\r\n", Reply::Ack, u"A"},
      {"trailing blank kept", "INPUT LABELS:\n0 A \n\n", Reply::Ack, u"A "},
      {"blanks around the port", "INPUT LABELS:\n  0   Camera two\n\n", Reply::Ack, u"Camera two"},
      {"a port alone fails the block", "INPUT LABELS:\n0 Kept\n1\n\n", Reply::Nak, u"Device 1"},
      {"a port and one blank fails too", "INPUT LABELS:\n0 Kept\n1 \n\n", Reply::Nak, u"Device 1"},
      {"a tab separates nothing", "INPUT LABELS:\n0\tA\n\n", Reply::Nak, u"Device 1"},
      {"only blanks", "INPUT LABELS:\n   \n\n", Reply::Nak, u"Device 1"},
      {"empty lines before the header", "\n\n", Reply::Nak, u"Device 1"},
      {"header alone asks for the list", "INPUT LABELS:\n\n", Reply::Ack, u"Device 1"},
      {"label cut to 255", "INPUT LABELS:\n0 " + std::string(300, 'x') + "\n\n", Reply::Ack, std::u16string(255, u'x')},
      {"a zero byte ends the block", std::string("INPUT LABELS:\n0 A\0B\n\n", 22), Reply::Ack, u"A"},
  };
  for (const auto& c : cases) {
    // The controller saves when it is destroyed, so each case deletes the settings and restarts to
    // begin from the default labels.
    controller.reset();
    DeleteKeyTree("Software", settings.path());
    Start();
    const ParseOutcome outcome = Parse(c.block);
    EXPECT_EQ(outcome.reply, c.reply) << c.name;
    // A change is reported exactly when the block is acknowledged, even for a header alone.
    EXPECT_EQ(outcome.changed.has_value(), c.reply == Reply::Ack) << c.name;
    EXPECT_EQ(InputLabel(0), c.label0) << c.name;
  }
}

TEST_F(ProtocolTest, ValuesAreReadAsTheServerReadsNumbersAndDirections) {
  StartPresent();
  // Values read leading digits up to the first other character, so "7abc" gives 7 and "x" gives 0.
  // The oversized port line yields no request, and the block is still acknowledged.
  EXPECT_EQ(Parse("VIDEO OUTPUT ROUTING:\n3 -2\n4 -1\n5 7abc\n6 x\n4294967297 1\n\n").reply, Reply::Ack);
  EXPECT_EQ(router->requests, (std::vector<RecordingRouter::Request>{
                                  {"output", 3, -2}, {"output", 4, -1}, {"output", 5, 7}, {"output", 6, 0}}));
  router->requests.clear();
  // "SLAVE" matches regardless of case and "Control" makes port 9 control. Port 1 stays control
  // after "slaves".
  Parse("SERIAL PORT DIRECTIONS:\n0 SLAVE\n1 slaves\n9 Control\n\n");
  std::vector<LabelEntry> directions;
  controller->GetSerialPortDirections(directions);
  EXPECT_EQ(directions[0].text, u"slave");
  EXPECT_EQ(directions[1].text, u"control");
  EXPECT_EQ(directions[9].text, u"control");
  Parse("SERIAL PORT ROUTING:\n2 10\n\n");
  Parse("SERIAL PORT ROUTING:\n2 -1\n\n");
  // Disconnecting 2 from 10 sends each port to itself.
  EXPECT_EQ(router->Of("deck"), (std::vector<RecordingRouter::Request>{{"deck", 2, 10}, {"deck", 2, 2}, {"deck", 10, 10}}));
}

TEST_F(ProtocolTest, RefusedLinesAreDroppedQuietlyAndTheBlockStillAcknowledged) {
  StartPresent();
  controller->SetLocks({{0, u"O"}}, PortType::VideoOutputLocks, kClientB);
  // Port 0 is B's, so A's line for it is dropped and logged once. Port 1 is taken, and the block
  // still reports the lock list as changed.
  const ParseOutcome outcome = Parse("VIDEO OUTPUT LOCKS:\n0 O\n1 O\n\n", kClientA);
  EXPECT_EQ(outcome.reply, Reply::Ack);
  EXPECT_EQ(outcome.changed, PortType::VideoOutputLocks);
  EXPECT_EQ(BuildList(PortType::VideoOutputLocks, *controller, kClientA)->substr(0, 31),
            "VIDEO OUTPUT LOCKS:\n0 L\n1 O\n2 U");
  EXPECT_EQ(CountInLog("VEXAPORTCLIENT\\[3\\]: Client not authorised to change port 0 for port type 11\\.\n"), 1u);
}

TEST_F(ProtocolTest, RoutingBlocksWhileTheRouterIsAbsentAreAcknowledgedUnread) {
  Start();
  // While the router is absent, routing blocks are acknowledged without reading their body, even
  // malformed ones, and report no change.
  for (const char* block : {"VIDEO OUTPUT ROUTING:\n0 1\n\n", "FRAME BUFFER ROUTING:\n0\n\n", "PROCESSING UNIT ROUTING:\nbad\n\n"}) {
    const ParseOutcome outcome = Parse(block);
    EXPECT_EQ(outcome.reply, Reply::Ack) << block;
    EXPECT_FALSE(outcome.changed) << block << " is broadcast to nobody";
  }
}

TEST_F(ProtocolTest, ListsAndDeviceStatusInWireForm) {
  Start();
  // An absent router shows only the presence line, and both routing lists are absent rather than
  // empty.
  EXPECT_EQ(BuildDeviceStatus(*controller), "VEXAPORT DEVICE:\nDevice present: false\n\n");
  EXPECT_FALSE(BuildList(PortType::VideoOutputRouting, *controller, kClientA));
  EXPECT_FALSE(BuildList(PortType::FrameBufferRouting, *controller, kClientA));
  EXPECT_EQ(BuildList(PortType::FrameLabels, *controller, kClientA), "FRAME LABELS:\n\n");
  // UTF-16 labels go out as UTF-8, so é becomes C3 A9, and '%' passes through unchanged.
  controller->SetInputLabels({{1, u"Caf\u00E9 100%"}});
  EXPECT_EQ(BuildList(PortType::InputLabels, *controller, kClientA)->substr(0, 38),
            "INPUT LABELS:\n0 Device 1\n1 Caf\xC3\xA9 100%\n");

  router->outputs.resize(8);
  controller->OnDeviceArrival();
  EXPECT_EQ(BuildDeviceStatus(*controller),
            "VEXAPORT DEVICE:\nDevice present: true\nVideo inputs: 12\nVideo processing units: 2\nVideo outputs: 8\n"
            "Video monitoring outputs: 12\nSerial ports: 12\n\n");
  controller->SetVideoOutputRouting({{0, -1}});
  // The routing list has one line per output, eight after the resize, with output 0 now -1.
  EXPECT_EQ(BuildList(PortType::VideoOutputRouting, *controller, kClientA),
            "VIDEO OUTPUT ROUTING:\n0 -1\n1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n\n");
  EXPECT_EQ(BuildList(PortType::FrameBufferRouting, *controller, kClientA), "FRAME BUFFER ROUTING:\n0 -1\n\n");
}

// Sessions copy the lists every client sees alike from one text kept per
// list. Whatever changes the state, the text a session gets must be the one
// a fresh build gives, and each client must still get its own locks.
TEST_F(ProtocolTest, SharedListTextsFollowEveryChange) {
  // The frame store reads from a temporary directory that the "new frame" step writes into.
  TempDir frames;
  FixedFrameStore store;
  store.directory = frames.path().string();
  Start();
  controller->SetFrameStore(&store);
  // For every list and both clients, AssignList must report the same presence as a fresh BuildList
  // and give the same text. The "left over" preset shows that AssignList leaves the string
  // untouched when no list exists.
  const auto expectFresh = [&](const std::string& step) {
    for (uint32_t t = 0; t < kPortTypeCount; ++t) {
      const auto type = static_cast<PortType>(t);
      for (const ClientKey client : {kClientA, kClientB}) {
        std::string shared = "left over";
        const bool made = AssignList(type, *controller, client, shared);
        const std::optional<std::string> fresh = BuildList(type, *controller, client);
        EXPECT_EQ(made, fresh.has_value()) << step << ", list " << t;
        EXPECT_EQ(shared, fresh.value_or("left over")) << step << ", list " << t;
      }
    }
  };
  const struct {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"start", [] {}},
      {"input label", [&] { controller->SetInputLabels({{0, u"Camera"}}); }},
      {"output label", [&] { controller->SetOutputLabels({{1, u"Air"}}); }},
      {"monitoring label", [&] { controller->SetMonitoringOutputLabels({{2, u"Wall"}}); }},
      {"serial label", [&] { controller->SetSerialPortLabels({{3, u"Deck"}}); }},
      {"arrival", [&] { controller->OnDeviceArrival(); }},
      {"video routing", [&] { controller->SetVideoOutputRouting({{0, 5}}); }},
      {"monitoring routing", [&] { controller->SetMonitoringOutputRouting({{1, -1}}); }},
      {"processing routing", [&] { controller->SetProcessingUnitRouting({{0, 3}}); }},
      {"serial routing", [&] { controller->SetSerialPortRouting({{2, 6}}); }},
      {"directions that cut the pair", [&] { controller->SetSerialPortDirections({{2, 1}, {6, 1}}); }},
      {"lock by A", [&] { controller->SetLocks({{0, u"O"}}, PortType::VideoOutputLocks, kClientA); }},
      {"new frame", [&] {
         // Writes a frame file named logo and rescans, so the frame lists must pick it up.
         WriteFile(frames / "logo", std::string("\0\1\0\1\0\0\0\0", 8));
         controller->RescanConvertedFrames();
       }},
      {"frame route", [&] { controller->SetFrameBufferRouting({{0, u"logo"}}); }},
      {"settings read again", [&] {
         // Saving, changing and rereading the settings must also retire any kept texts the reread
         // makes stale.
         controller->SavePreferences();
         controller->SetInputLabels({{0, u"Unsaved"}});
         controller->ReadPreferences();
       }},
      {"removal", [&] { controller->OnDeviceRemoval(); }},
      {"arrival again", [&] { controller->OnDeviceArrival(); }},
      {"routing dropped", [&] { controller->FlushCaches(); }},
  };
  // Each check also leaves every text kept, so the next change must retire it.
  for (const auto& step : steps) {
    step.change();
    // Each check runs right after its change, so a kept text that the change failed to retire
    // shows up under that step's name.
    expectFresh(step.name);
  }
  std::string a;
  std::string b;
  // A holds output 0 after the steps, so its text shows O where B's shows L. Lock lists are built
  // per client, not shared.
  AssignList(PortType::VideoOutputLocks, *controller, kClientA, a);
  AssignList(PortType::VideoOutputLocks, *controller, kClientB, b);
  EXPECT_EQ(a.substr(0, 23), "VIDEO OUTPUT LOCKS:\n0 O");
  EXPECT_EQ(b.substr(0, 23), "VIDEO OUTPUT LOCKS:\n0 L");
}

}  // namespace
}  // namespace vexaport::testing
