// The model alone: its port table, setters and getters, the first-start
// defaults and the settings it keeps between runs.
#include "client/core/router_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "client/core/local_address.h"
#include "common/settings_store.h"
#include "common/utf.h"

namespace vexaport {
namespace {

namespace fs = std::filesystem;

// Joins the client key and a section name with a backslash, in registry-style path form.
std::string Labels() { return std::string(kClientSettingsKey) + "\\" + std::string(kLabelsSection); }
std::string Preferences() { return std::string(kClientSettingsKey) + "\\" + std::string(kPreferencesSection); }

class TempSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so templ then names the created directory. Each test
    // gets a fresh one, which TearDown removes.
    std::string templ = (fs::temp_directory_path() / "vexaport-model-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using RouterModelSettings = TempSettings;

TEST_F(RouterModelSettings, FirstStartGivesTheDefaults) {
  const CRouterModel model(nullptr, dir_);
  // Without saved settings the server is this machine's own address on port 9990.
  EXPECT_EQ(model.GetServer(), (ServerAddress{LocalAddress(), u"9990"}));
  EXPECT_EQ(model.GetCurrentDialog(), kMainRouterDialog);
  EXPECT_FALSE(model.IsDevicePresent());
  EXPECT_EQ(model.GetFrameCount(), 0);
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    const std::u16string device = u"Device " + Utf8ToUtf16(std::to_string(i + 1));
    EXPECT_EQ(model.GetPortLabel(PortKind::Input, i), device);
    EXPECT_EQ(model.GetPortLabel(PortKind::VideoOutput, i), device);
    EXPECT_EQ(model.GetPortLabel(PortKind::SerialPort, i), device);
    EXPECT_EQ(model.GetPortLabel(PortKind::MonitoringOutput, i), u"Device " + Utf8ToUtf16(std::to_string(i + 13)));
    // Every output shows the input of its number, every serial port is a
    // disconnected workstation port, nothing is locked.
    EXPECT_EQ(model.GetPortRoute(PortKind::VideoOutput, i), (PortRoute{device, i, PortKind::Input}));
    // For monitoring outputs only the source index is checked.
    EXPECT_EQ(model.GetPortRoute(PortKind::MonitoringOutput, i).sourceIndex, i);
    // A serial port starts disconnected: source -1 of kind SerialPort.
    EXPECT_EQ(model.GetPortRoute(PortKind::SerialPort, i), (PortRoute{device, -1, PortKind::SerialPort}));
    EXPECT_EQ(model.GetSerialDirection(i), kDirectionControl);
    EXPECT_EQ(model.GetPortLock(PortKind::VideoOutput, i), LockState::Unlocked);
  }
  EXPECT_EQ(model.GetPortLabel(PortKind::ProcessingUnit, 0), u"Frame Store");
  EXPECT_EQ(model.GetPortLabel(PortKind::ProcessingUnit, 1), u"Down Converter");
  // The down converter starts fed from input 0.
  EXPECT_EQ(model.GetPortRoute(PortKind::ProcessingUnit, 1), (PortRoute{u"Down Converter", 0, PortKind::Input}));
  // The frame buffer starts with no frame: an empty name and -1.
  EXPECT_EQ(model.GetPortRoute(PortKind::FrameBuffer, 0), (PortRoute{u"", -1, PortKind::Frame}));
}

TEST_F(RouterModelSettings, SavedSettingsAreReadBack) {
  {
    CRouterModel model(nullptr, dir_);
    model.SetCurrentDialog(kSimpleRouterDialog);
    model.SetServer(u"router-host", u"9991");
    // No connection yet, so labels from anywhere are stored.
    model.SetPortLabel(PortKind::Input, 0, u"Caméra 1", false);
    model.SetPortLabel(PortKind::VideoOutput, 11, u"Transmission", false);
    model.SetPortLabel(PortKind::MonitoringOutput, 5, u"", false);
    model.SetPortLabel(PortKind::SerialPort, 7, u"VTR \U0001F4FC", false);
  }
  const std::optional<SettingsKey> preferences = SettingsKey::Open(Preferences(), nullptr, dir_);
  const std::optional<SettingsKey> labels = SettingsKey::Open(Labels(), nullptr, dir_);
  ASSERT_TRUE(preferences && labels);
  // The dialog is stored as a number, not as text.
  EXPECT_EQ(preferences->TypeOf("CurrentDialog"), ValueType::Dword);
  EXPECT_EQ(preferences->ReadString("ServerAddr"), "router-host");
  EXPECT_EQ(preferences->ReadString("ServerPort"), "9991");
  EXPECT_EQ(labels->ReadString("Source_0"), "Caméra 1");
  EXPECT_EQ(labels->ReadString("Destination_11"), "Transmission");
  // An empty label is stored as an empty string, which differs from a missing value, as the reload
  // below shows.
  EXPECT_EQ(labels->ReadString("Monitor_5"), "");
  // Untouched labels are written too, with their defaults.
  EXPECT_EQ(labels->ReadString("Monitor_0"), "Device 13");
  // One value per port for four kinds; processing units and frames store no labels.
  EXPECT_EQ(labels->ValueNames().size(), 4u * kPortsPerKind);

  const CRouterModel again(nullptr, dir_);
  EXPECT_EQ(again.GetCurrentDialog(), kSimpleRouterDialog);
  EXPECT_EQ(again.GetServer(), (ServerAddress{u"router-host", u"9991"}));
  EXPECT_EQ(again.GetPortLabel(PortKind::Input, 0), u"Caméra 1");
  EXPECT_EQ(again.GetPortLabel(PortKind::VideoOutput, 11), u"Transmission");
  EXPECT_EQ(again.GetPortLabel(PortKind::MonitoringOutput, 5), u"");
  EXPECT_EQ(again.GetPortLabel(PortKind::SerialPort, 7), u"VTR \U0001F4FC");
  // A neighbour of a changed label keeps its default.
  EXPECT_EQ(again.GetPortLabel(PortKind::SerialPort, 6), u"Device 7");
}

// Each value is written with the wrong type, so each falls back to its default.
TEST_F(RouterModelSettings, ValuesOfAnotherTypeReadAsTheirDefaults) {
  {
    std::optional<SettingsKey> preferences = SettingsKey::Create(Preferences(), nullptr, dir_);
    ASSERT_TRUE(preferences);
    preferences->SetString("CurrentDialog", "130");
    preferences->SetDword("ServerPort", 9991);
    preferences->SetDword("ServerAddr", 1);
    std::optional<SettingsKey> labels = SettingsKey::Create(Labels(), nullptr, dir_);
    ASSERT_TRUE(labels);
    labels->SetDword("Source_3", 7);
    // Upper case in the value name still matches Source_4, so names are read without regard to
    // case.
    labels->SetString("SOURCE_4", "case-blind name");
  }
  const CRouterModel model(nullptr, dir_);
  EXPECT_EQ(model.GetCurrentDialog(), kMainRouterDialog);
  EXPECT_EQ(model.GetServer(), (ServerAddress{LocalAddress(), u"9990"}));
  EXPECT_EQ(model.GetPortLabel(PortKind::Input, 3), u"Device 4");
  EXPECT_EQ(model.GetPortLabel(PortKind::Input, 4), u"case-blind name");
}

TEST(RouterModelWithoutStore, KeepsNoSettings) {
  CRouterModel model(nullptr, std::nullopt);
  EXPECT_EQ(model.GetPortLabel(PortKind::Input, 0), u"Device 1");
  // With no store the defaults still apply, but saving reports failure.
  EXPECT_FALSE(model.SaveSettings());
}

struct LabelCase {
  const char* name;
  PortKind kind;
  int32_t index;
  bool changed;
  friend void PrintTo(const LabelCase& row, std::ostream* out) { *out << row.name; }
};

class SetPortLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(SetPortLabel, StoresOnlyForPortsThatHaveALabel) {
  const LabelCase& c = GetParam();
  CRouterModel model(nullptr, std::nullopt);
  const std::u16string before = model.GetPortLabel(c.kind, c.index);
  // changed says whether the label was accepted. When it is false, the label must read as before.
  EXPECT_EQ(model.SetPortLabel(c.kind, c.index, u"New", true), c.changed);
  EXPECT_EQ(model.GetPortLabel(c.kind, c.index), c.changed ? u"New" : before);
  // The same text again is no change.
  if (c.changed && c.kind != PortKind::Frame) {
    EXPECT_FALSE(model.SetPortLabel(c.kind, c.index, u"New", true));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetPortLabel,
    ::testing::Values(LabelCase{"Input0", PortKind::Input, 0, true}, LabelCase{"Input11", PortKind::Input, 11, true},
                      LabelCase{"Input12", PortKind::Input, 12, false}, LabelCase{"InputMinus1", PortKind::Input, -1, false},
                      LabelCase{"Output5", PortKind::VideoOutput, 5, true},
                      LabelCase{"Monitoring11", PortKind::MonitoringOutput, 11, true},
                      LabelCase{"Serial3", PortKind::SerialPort, 3, true},
                      LabelCase{"ProcessingUnit0", PortKind::ProcessingUnit, 0, false},
                      LabelCase{"FrameBuffer0", PortKind::FrameBuffer, 0, false}, LabelCase{"Frame0", PortKind::Frame, 0, true},
                      LabelCase{"FrameMinus1", PortKind::Frame, -1, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RouterModelFrames, AreListedInArrivalOrderWhateverTheirIndices) {
  CRouterModel model(nullptr, std::nullopt);
  EXPECT_TRUE(model.SetPortLabel(PortKind::Frame, 0, u"a", true));
  // The index 5 is ignored for placement: the second frame reads at index 1, and index 5 reads
  // empty.
  EXPECT_TRUE(model.SetPortLabel(PortKind::Frame, 5, u"b", true));
  EXPECT_EQ(model.GetFrameCount(), 2);
  EXPECT_EQ(model.GetPortLabel(PortKind::Frame, 0), u"a");
  EXPECT_EQ(model.GetPortLabel(PortKind::Frame, 1), u"b");
  EXPECT_EQ(model.GetPortLabel(PortKind::Frame, 5), u"");
  EXPECT_EQ(model.GetPortLabel(PortKind::Frame, -1), u"");
  model.ClearFrames();
  EXPECT_EQ(model.GetFrameCount(), 0);
}

struct RouteCase {
  const char* name;
  PortKind destinationKind;
  int32_t destinationIndex;
  PortKind sourceKind;
  int32_t sourceIndex;
  const char16_t* sourceName;
  bool result;
  PortRoute after;  // the destination's route afterwards
  friend void PrintTo(const RouteCase& row, std::ostream* out) { *out << row.name; }
};

class SetPortRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SetPortRoute, StoresWhatTheServerSends) {
  const RouteCase& c = GetParam();
  CRouterModel model(nullptr, std::nullopt);
  // Gives the frame buffer an existing name, "Clip", for the case-insensitive row to compare
  // against.
  model.SetPortRoute(PortKind::FrameBuffer, 0, PortKind::Frame, 0, u"Clip", true);
  EXPECT_EQ(model.SetPortRoute(c.destinationKind, c.destinationIndex, c.sourceKind, c.sourceIndex, c.sourceName, true),
            c.result);
  EXPECT_EQ(model.GetPortRoute(c.destinationKind, c.destinationIndex), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetPortRoute,
    ::testing::Values(
        RouteCase{"UnchangedRouteStillTrue", PortKind::VideoOutput, 3, PortKind::Input, 3, u"", true,
                  {u"Device 4", 3, PortKind::Input}},
        RouteCase{"ProcessingUnitSource", PortKind::VideoOutput, 2, PortKind::ProcessingUnit, 0, u"", true,
                  {u"Device 3", 0, PortKind::ProcessingUnit}},
        RouteCase{"NegativeSourceRefused", PortKind::VideoOutput, 3, PortKind::Input, -1, u"", false,
                  {u"Device 4", 3, PortKind::Input}},
        RouteCase{"SerialDisconnect", PortKind::SerialPort, 3, PortKind::SerialPort, -1, u"", true,
                  {u"Device 4", -1, PortKind::SerialPort}},
        RouteCase{"SerialConnect", PortKind::SerialPort, 3, PortKind::SerialPort, 8, u"", true,
                  {u"Device 4", 8, PortKind::SerialPort}},
        RouteCase{"ProcessingUnitInput", PortKind::ProcessingUnit, 1, PortKind::Input, 7, u"", true,
                  {u"Down Converter", 7, PortKind::Input}},
        RouteCase{"FrameBufferTakesTheName", PortKind::FrameBuffer, 0, PortKind::Frame, 0, u"Logo", true,
                  {u"Logo", -1, PortKind::Frame}},
        RouteCase{"FrameBufferNameComparedIgnoringCase", PortKind::FrameBuffer, 0, PortKind::Frame, 0, u"CLIP", true,
                  {u"Clip", -1, PortKind::Frame}},
        RouteCase{"NoSuchDestinationStillTrue", PortKind::VideoOutput, 12, PortKind::Input, 1, u"", true,
                  {u"", -1, PortKind::Input}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RouterModelLocks, RangeAndMissingPorts) {
  CRouterModel model(nullptr, std::nullopt);
  // SerialPort 11 is the last port of its kind, and FrameBuffer 0 the only frame buffer.
  EXPECT_TRUE(model.SetPortLock(PortKind::SerialPort, 11, LockState::OwnedHere, true));
  EXPECT_EQ(model.GetPortLock(PortKind::SerialPort, 11), LockState::OwnedHere);
  EXPECT_TRUE(model.SetPortLock(PortKind::FrameBuffer, 0, LockState::LockedElsewhere, true));
  EXPECT_EQ(model.GetPortLock(PortKind::FrameBuffer, 0), LockState::LockedElsewhere);
  EXPECT_FALSE(model.SetPortLock(PortKind::VideoOutput, 12, LockState::OwnedHere, true));
  EXPECT_FALSE(model.SetPortLock(PortKind::VideoOutput, -1, LockState::OwnedHere, true));
  // A port that does not exist reads as held by someone else.
  for (const auto& [kind, index] : {std::pair{PortKind::VideoOutput, 12}, std::pair{PortKind::ProcessingUnit, 2},
                                    std::pair{PortKind::FrameBuffer, 1}, std::pair{PortKind::Input, -1},
                                    std::pair{PortKind::Frame, 0}}) {
    // Printing kind and index tells which pair failed.
    EXPECT_EQ(model.GetPortLock(kind, index), LockState::LockedElsewhere) << static_cast<int>(kind) << " " << index;
  }
}

TEST(RouterModelDirections, RangeAndChanges) {
  CRouterModel model(nullptr, std::nullopt);
  EXPECT_TRUE(model.SetSerialDirection(3, kDirectionSlave, true));
  // Setting the same direction again reports no change, unlike routes.
  EXPECT_FALSE(model.SetSerialDirection(3, kDirectionSlave, true));
  EXPECT_EQ(model.GetSerialDirection(3), kDirectionSlave);
  EXPECT_FALSE(model.SetSerialDirection(12, kDirectionSlave, true));
  // Outside the twelve serial ports, reads give kNoSuchDirection for both too high and negative
  // indices.
  for (const int32_t index : {12, 100, -1}) EXPECT_EQ(model.GetSerialDirection(index), kNoSuchDirection) << index;
}

}  // namespace
}  // namespace vexaport
