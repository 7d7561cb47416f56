// The exact text of every block the client sends.
#include "client/core/outgoing_blocks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexaport {
namespace {

struct RouteCase {
  const char* name;
  PortKind destinationKind;
  int32_t destinationIndex;
  PortKind sourceKind;
  int32_t sourceIndex;
  const char16_t* sourceName;
  std::optional<std::u16string> block;
  // Lets gtest print the case name instead of the raw bytes of the row.
  friend void PrintTo(const RouteCase& row, std::ostream* out) { *out << row.name; }
};

class RouteBlockCases : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteBlockCases, Text) {
  const RouteCase& c = GetParam();
  // A nullopt block means RouteBlock must produce no block for that pair.
  EXPECT_EQ(RouteBlock(c.destinationKind, c.destinationIndex, c.sourceKind, c.sourceIndex, c.sourceName), c.block);
}

// The last argument names each instantiation after its row, such as
// Cases/RouteBlockCases.Text/SerialDisconnect.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteBlockCases,
    ::testing::Values(
        RouteCase{"OutputFromInput", PortKind::VideoOutput, 3, PortKind::Input, 7, u"", u"VIDEO OUTPUT ROUTING:\n3 7\n\n"},
        RouteCase{"OutputFromDownConverter", PortKind::VideoOutput, 3, PortKind::ProcessingUnit, 1, u"",
                  u"VIDEO OUTPUT ROUTING:\n3 -2\n\n"},
        RouteCase{"MonitoringFromFrameStore", PortKind::MonitoringOutput, 11, PortKind::ProcessingUnit, 0, u"",
                  u"VIDEO MONITORING OUTPUT ROUTING:\n11 -1\n\n"},
        RouteCase{"SerialDisconnect", PortKind::SerialPort, 4, PortKind::SerialPort, -1, u"", u"SERIAL PORT ROUTING:\n4 -1\n\n"},
        RouteCase{"ProcessingUnitInput", PortKind::ProcessingUnit, 1, PortKind::Input, 5, u"",
                  u"PROCESSING UNIT ROUTING:\n1 5\n\n"},
        RouteCase{"FrameBufferByName", PortKind::FrameBuffer, 0, PortKind::Frame, 2, u"Logo 2",
                  u"FRAME BUFFER ROUTING:\n0 Logo 2\n\n"},
        RouteCase{"LineBreakInNameCannotEndTheBlock", PortKind::FrameBuffer, 0, PortKind::Frame, 0, u"a\n\nb\r",
                  u"FRAME BUFFER ROUTING:\n0 a  b \n\n"},
        RouteCase{"InputIsNoDestination", PortKind::Input, 0, PortKind::Input, 1, u"", std::nullopt},
        RouteCase{"FrameIsNoDestination", PortKind::Frame, 0, PortKind::Input, 1, u"", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// Only OwnedHere is written as O; Unlocked and LockedElsewhere both go out as U. Inputs and frames
// have no lock list.
TEST(LockBlock, OwnedHereTakesAnyOtherStateReleases) {
  EXPECT_EQ(LockBlock(PortKind::VideoOutput, 3, LockState::OwnedHere), u"VIDEO OUTPUT LOCKS:\n3 O\n\n");
  EXPECT_EQ(LockBlock(PortKind::MonitoringOutput, 0, LockState::Unlocked), u"MONITORING OUTPUT LOCKS:\n0 U\n\n");
  EXPECT_EQ(LockBlock(PortKind::SerialPort, 11, LockState::LockedElsewhere), u"SERIAL PORT LOCKS:\n11 U\n\n");
  EXPECT_EQ(LockBlock(PortKind::ProcessingUnit, 1, LockState::OwnedHere), u"PROCESSING UNIT LOCKS:\n1 O\n\n");
  EXPECT_EQ(LockBlock(PortKind::FrameBuffer, 0, LockState::OwnedHere), u"FRAME BUFFER LOCKS:\n0 O\n\n");
  EXPECT_EQ(LockBlock(PortKind::Input, 0, LockState::OwnedHere), std::nullopt);
  EXPECT_EQ(LockBlock(PortKind::Frame, 0, LockState::OwnedHere), std::nullopt);
}

TEST(LabelBlock, HoldsOnlyTheLabelsThatDiffer) {
  PortTexts current;
  // Gives distinct labels "Device A", "Device B" and so on, one per slot.
  for (std::size_t i = 0; i < current.size(); ++i) current[i] = u"Device " + std::u16string(1, u'A' + static_cast<char16_t>(i));
  PortTexts wanted = current;
  EXPECT_EQ(LabelBlock(PortKind::VideoOutput, wanted, current), std::nullopt);
  // A difference in case alone counts as a change, and the trailing space below is kept as sent.
  wanted[2] = u"device C";  // case counts
  wanted[10] = u"Studio 2 ";
  EXPECT_EQ(LabelBlock(PortKind::Input, wanted, current), u"INPUT LABELS:\n2 device C\n10 Studio 2 \n\n");
  // The video output list is headed "OUTPUT LABELS:", while routes and locks use "VIDEO OUTPUT".
  EXPECT_EQ(LabelBlock(PortKind::VideoOutput, wanted, current), u"OUTPUT LABELS:\n2 device C\n10 Studio 2 \n\n");
  EXPECT_EQ(LabelBlock(PortKind::MonitoringOutput, wanted, current),
            u"MONITORING OUTPUT LABELS:\n2 device C\n10 Studio 2 \n\n");
  EXPECT_EQ(LabelBlock(PortKind::SerialPort, wanted, current), u"SERIAL PORT LABELS:\n2 device C\n10 Studio 2 \n\n");
  // Processing units have no label list, so even differing labels give nullopt.
  EXPECT_EQ(LabelBlock(PortKind::ProcessingUnit, wanted, current), std::nullopt);
}

TEST(DirectionBlock, HoldsOnlyValidDirectionsThatDiffer) {
  PortDirections current{};
  current.fill(kDirectionControl);
  PortDirections wanted = current;
  EXPECT_EQ(DirectionBlock(wanted, current), std::nullopt);
  wanted[7] = kDirectionSlave;
  // Index 8 is left out because 5 is no direction. Index 9 is written because current changed,
  // sending wanted's "control" back. Lines come in ascending index order.
  wanted[8] = 5;  // not a direction
  current[9] = kDirectionSlave;
  EXPECT_EQ(DirectionBlock(wanted, current), u"SERIAL PORT DIRECTIONS:\n7 slave\n9 control\n\n");
}

}  // namespace
}  // namespace vexaport
