// How the server's blocks change the model and what each one reports, during
// the first dump after a connect and afterwards.
#include "client/core/block_applier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/router_model.h"
#include "common/utf.h"
#include "tests/client/fake_server.h"
#include "tests/client/recording_observer.h"

namespace vexaport {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ModelNote;
using testing::Notes;
using testing::RecordingObserver;

// The applier is built from model_ and &observer_, so both are declared before it; members are
// built in declaration order. Every test starts from a new model whose defaults include "Device 1"
// as the label of input 0.
class BlockApplierTest : public ::testing::Test {
 protected:
  // Dispatches every block of `text` (blocks end with an empty line) and
  // returns the result of the last one.
  DispatchResult Apply(std::string_view text) {
    // Starts as Ignored, so text that never completes a block returns Ignored.
    DispatchResult result = DispatchResult::Ignored;
    std::vector<std::u16string> block;
    std::size_t start = 0;
    while (start < text.size()) {
      // When no line feed is left, `feed` is npos and substr clamps the length, so a final
      // unterminated line is still taken whole.
      const std::size_t feed = text.find('\n', start);
      const std::string_view line = text.substr(start, feed - start);
      start = feed == std::string_view::npos ? text.size() : feed + 1;
      // A non-empty line joins the current block; lines after the last empty line are never
      // dispatched.
      if (!line.empty()) {
        block.push_back(Utf8ToUtf16(line));
        continue;
      }
      // An empty line ends the block, even one with no lines: "\n" dispatches an empty block. For
      // "ACK\n\n" the first line is "ACK", the empty one dispatches {"ACK"}, and `start` reaches
      // 5, the text's size, ending the loop.
      result = applier_.Dispatch(block);
      block.clear();
    }
    return result;
  }
  // Applies a first dump and forgets what it reported.
  void Synced(bool routerPresent = true) {
    Apply(testing::ServerDump(routerPresent));
    // A fatal assertion here only returns from this helper, so callers go on; this checks that the
    // dump ended the initial sync.
    ASSERT_FALSE(applier_.InInitialSync());
    // Clears the dump's notes so that each test compares only what its own blocks report.
    observer_.Take();
  }

  RecordingObserver observer_;
  CRouterModel model_{nullptr, std::nullopt};
  ServerBlockApplier applier_{model_, &observer_};
};

// Splits the dump at its FRAME LABELS header. Taken shows the notes so far without the later Take
// losing them, so AllChanged is reported once the part before frame labels, ending with processing
// unit routing, is applied.
TEST_F(BlockApplierTest, FirstDumpWithTheRouterReportsAllChangedAfterProcessingUnitRouting) {
  const std::string dump = testing::ServerDump(true);
  const std::size_t frames = dump.find("FRAME LABELS:");
  Apply(dump.substr(0, frames));
  EXPECT_THAT(observer_.Taken(), ElementsAre(ModelNote(ChangeCode::AllChanged)));
  Apply(dump.substr(frames));
  EXPECT_EQ(observer_.Take(), testing::FirstDumpNotes(true));
  EXPECT_TRUE(model_.IsDevicePresent());
  EXPECT_EQ(model_.GetFrameCount(), 2);
  EXPECT_EQ(model_.GetPortRoute(PortKind::FrameBuffer, 0).label, u"-1");
}

// Without the router, nothing is reported until the serial port directions block, which alone
// brings AllChanged and ends the initial sync.
TEST_F(BlockApplierTest, FirstDumpWithoutTheRouterReportsAllChangedAfterDirections) {
  const std::string dump = testing::ServerDump(false);
  const std::size_t directionsEnd = dump.find("FRAME LABELS:");
  Apply(dump.substr(0, dump.find("SERIAL PORT DIRECTIONS:")));
  EXPECT_THAT(observer_.Taken(), IsEmpty());
  // The second piece runs from the directions header up to the frame labels header, measured in
  // the whole dump.
  Apply(dump.substr(0, directionsEnd).substr(dump.find("SERIAL PORT DIRECTIONS:")));
  EXPECT_THAT(observer_.Taken(), ElementsAre(ModelNote(ChangeCode::AllChanged)));
  EXPECT_FALSE(applier_.InInitialSync());
  EXPECT_FALSE(model_.IsDevicePresent());
}

// Answers and headers match regardless of case ("nak" is a refusal, "input labels:" applies), but
// a blank before the colon or a carriage return after it makes the header unknown.
TEST_F(BlockApplierTest, AnswersAndUnknownBlocks) {
  EXPECT_EQ(Apply("ACK\n\n"), DispatchResult::Acknowledged);
  EXPECT_EQ(Apply("nak\n\n"), DispatchResult::Refused);
  EXPECT_EQ(Apply("\n"), DispatchResult::Ignored);
  EXPECT_EQ(Apply("HELLO:\n0 x\n\n"), DispatchResult::Ignored);
  EXPECT_EQ(Apply("INPUT LABELS :\n0 x\n\n"), DispatchResult::Ignored);
  EXPECT_EQ(Apply("INPUT LABELS:\r\n0 x\n\n"), DispatchResult::Ignored);
  // The two ignored blocks changed nothing: input 0 keeps its default label.
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), u"Device 1");
  EXPECT_EQ(Apply("input labels:\n0 x\n\n"), DispatchResult::Applied);
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), u"x");
}

// Key and value match regardless of case, but "present:true" without the blank reads as not
// present; lines with no colon or another key are skipped. Each of the three blocks flips the
// state, so each reports.
TEST_F(BlockApplierTest, DevicePresentNeedsTheBlankAfterTheColon) {
  Synced(false);
  Apply("VEXAPORT DEVICE:\nDevice present: TRUE\n\n");
  EXPECT_TRUE(model_.IsDevicePresent());
  Apply("VEXAPORT DEVICE:\nDevice present:true\n\n");
  EXPECT_FALSE(model_.IsDevicePresent());
  Apply("VEXAPORT DEVICE:\ndevice PRESENT: true\nno colon here\nVideo inputs: 12\n\n");
  EXPECT_TRUE(model_.IsDevicePresent());
  EXPECT_THAT(observer_.Take(), ElementsAre(ModelNote(ChangeCode::DeviceStatusChanged),
                                            ModelNote(ChangeCode::DeviceStatusChanged),
                                            ModelNote(ChangeCode::DeviceStatusChanged)));
}

// Resending labels and a direction equal to the model's gives no note at all.
TEST_F(BlockApplierTest, LabelsAndDirectionsReportOnlyRealChanges) {
  Synced();
  Apply("INPUT LABELS:\n0 Device 1\n1 Device 2\n\n");
  Apply("SERIAL PORT DIRECTIONS:\n0 control\n\n");
  EXPECT_THAT(observer_.Take(), IsEmpty());
  Apply("INPUT LABELS:\n1 Camera  two \n\n");
  Apply("OUTPUT LABELS:\n0 Out\n\n");
  Apply("MONITORING OUTPUT LABELS:\n0 Mon\n\n");
  Apply("SERIAL PORT LABELS:\n0 Deck\n\n");
  // "SLAVE" sets slave regardless of case; "slaves" is not that word and gives control.
  Apply("SERIAL PORT DIRECTIONS:\n4 SLAVE\n5 slaves\n\n");
  EXPECT_THAT(observer_.Take(),
              ElementsAre(ModelNote(ChangeCode::InputLabelsChanged), ModelNote(ChangeCode::OutputLabelsChanged),
                          ModelNote(ChangeCode::MonitoringLabelsChanged), ModelNote(ChangeCode::SerialLabelsChanged),
                          ModelNote(ChangeCode::SerialDirectionsChanged)));
  // The label keeps its inner double blank and trailing blank.
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 1), u"Camera  two ");
  EXPECT_EQ(model_.GetSerialDirection(4), kDirectionSlave);
  EXPECT_EQ(model_.GetSerialDirection(5), kDirectionControl);
}

TEST_F(BlockApplierTest, FrameLabels) {
  Synced();
  // Three lines give two frames, the second of them labelled "b".
  Apply("FRAME LABELS:\n0 a\n5 b\n-1 c\n\n");
  EXPECT_EQ(model_.GetFrameCount(), 2);
  EXPECT_EQ(model_.GetPortLabel(PortKind::Frame, 1), u"b");
  // An empty list takes the frames away, and the views must hear of it.
  Apply("FRAME LABELS:\n\n");
  EXPECT_EQ(model_.GetFrameCount(), 0);
  // Empty again: nothing changed.
  Apply("FRAME LABELS:\n\n");
  // Two notes: the first list and the emptying; the second empty list changes nothing and is not
  // reported.
  EXPECT_THAT(observer_.Take(),
              ElementsAre(ModelNote(ChangeCode::FrameLabelsChanged), ModelNote(ChangeCode::FrameLabelsChanged)));
}

TEST_F(BlockApplierTest, RoutingIsReportedWhenALinePassedTheModelsChecks) {
  Synced();
  // Negative sources name processing units: -1 becomes unit 0 and -2 unit 1; a positive value is
  // kept as the source index.
  Apply("VIDEO OUTPUT ROUTING:\n2 -1\n3 -2\n4 3\n\n");
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 2), (PortRoute{u"Device 3", 0, PortKind::ProcessingUnit}));
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 3), (PortRoute{u"Device 4", 1, PortKind::ProcessingUnit}));
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 4).sourceIndex, 3);
  // Unchanged, yet still reported: routing blocks report once a line passes the model's checks,
  // not only on a real change.
  Apply("VIDEO MONITORING OUTPUT ROUTING:\n0 0\n\n");  // unchanged, still applied
  Apply("SERIAL PORT ROUTING:\n3 -1\n4 9\n\n");
  Apply("PROCESSING UNIT ROUTING:\n1 -1\n\n");  // a negative input is refused: nothing applied
  // Processing unit routing is reported as VideoRoutingChanged, the fourth note.
  Apply("PROCESSING UNIT ROUTING:\n1 6\n\n");
  // A frame buffer route carries the frame's name, trailing blank kept, with source -1 of kind
  // Frame.
  Apply("FRAME BUFFER ROUTING:\n0 My Logo \n\n");
  Apply("VIDEO OUTPUT ROUTING:\n5\nno-blank\n\n");  // lines without a value change nothing
  EXPECT_THAT(observer_.Take(),
              ElementsAre(ModelNote(ChangeCode::VideoRoutingChanged), ModelNote(ChangeCode::MonitoringRoutingChanged),
                          ModelNote(ChangeCode::SerialRoutingChanged), ModelNote(ChangeCode::VideoRoutingChanged),
                          ModelNote(ChangeCode::FrameBufferRoutingChanged)));
  EXPECT_EQ(model_.GetPortRoute(PortKind::SerialPort, 4), (PortRoute{u"Device 5", 9, PortKind::SerialPort}));
  EXPECT_EQ(model_.GetPortRoute(PortKind::ProcessingUnit, 1).sourceIndex, 6);
  EXPECT_EQ(model_.GetPortRoute(PortKind::FrameBuffer, 0), (PortRoute{u"My Logo ", -1, PortKind::Frame}));
  // The lines without a value left output 5 on its default source, 5.
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 5).sourceIndex, 5);
}

TEST_F(BlockApplierTest, LockValues) {
  Synced();
  // "L" and "x" read as locked elsewhere, "o" as owned here, "u" as unlocked; "O " with its
  // trailing blank is also locked elsewhere.
  Apply("VIDEO OUTPUT LOCKS:\n3 L\n4 x\n5 o\n6 u\n7 O \n12 O\n\n");
  EXPECT_EQ(model_.GetPortLock(PortKind::VideoOutput, 3), LockState::LockedElsewhere);
  EXPECT_EQ(model_.GetPortLock(PortKind::VideoOutput, 4), LockState::LockedElsewhere);
  EXPECT_EQ(model_.GetPortLock(PortKind::VideoOutput, 5), LockState::OwnedHere);
  EXPECT_EQ(model_.GetPortLock(PortKind::VideoOutput, 6), LockState::Unlocked);
  EXPECT_EQ(model_.GetPortLock(PortKind::VideoOutput, 7), LockState::LockedElsewhere);
  // Unchanged locks are still reported; a list of nothing but bad ports is not.
  Apply("VIDEO OUTPUT LOCKS:\n3 L\n\n");
  // Ports 12 and -1 give this serial list no valid port, so it reports nothing.
  Apply("SERIAL PORT LOCKS:\n12 O\n-1 O\n\n");
  EXPECT_THAT(observer_.Take(), ElementsAre(ModelNote(ChangeCode::OutputLocksChanged),
                                            ModelNote(ChangeCode::OutputLocksChanged)));
}

TEST_F(BlockApplierTest, PortNumbersOutOfRangeAreHarmless) {
  Synced();
  // Numbers too large or too small for a port, a bare "-" and letters harm nothing.
  Apply("INPUT LABELS:\n99999999999999999999 big\n-99999999999999999999 small\n- none\nabc letters\n\n");
  // "abc" reads as port 0.
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), u"letters");
  Apply("VIDEO OUTPUT ROUTING:\n1 -2147483648\n2 99999999999\n\n");
  // The negative-to-unit rule, -n to unit n-1, carries the smallest 32-bit value, -2147483648, to
  // unit 2147483647 with no overflow.
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 1), (PortRoute{u"Device 2", 2147483647, PortKind::ProcessingUnit}));
  // A source too large for 32 bits is clamped to 2147483647.
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 2).sourceIndex, 2147483647);
}

}  // namespace
}  // namespace vexaport
