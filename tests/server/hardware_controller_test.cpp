/*
 * Tests HardwareController through the ControllerTest fixture and its RecordingRouter. Each test
 * calls Start, or StartPresent where routing must reach the router, and fills the router's tables.
 * It then calls OnDeviceArrival to load them. The outcome is read back through the controller's
 * getters, the router's recorded requests, the announcer's calls and the log. Locks and LockTexts
 * show a lock table as one client sees it, since the same table reads differently to each asker.
 */
#include "server/hardware_controller.h"

#include <gtest/gtest.h>

#include "tests/server/controller_fixture.h"

namespace vexaport::testing {
namespace {

using Request = RecordingRouter::Request;

// Returns the lock entries as `client` sees them: its own locks read O, another client's read L
// and free ports read U, per the expectations below.
std::vector<LabelEntry> Locks(HardwareController& hwc, PortType type, ClientKey client) {
  std::vector<LabelEntry> out;
  hwc.GetLocks(type, out, client);
  return out;
}

// Appends texts while the result is shorter than n, so with the one-unit lock texts "OUL" means
// port 0 O, port 1 U, port 2 L.
std::u16string LockTexts(HardwareController& hwc, PortType type, ClientKey client, std::size_t n) {
  std::u16string texts;
  for (const auto& e : Locks(hwc, type, client)) {
    if (texts.size() < n) texts += e.text;
  }
  return texts;
}

TEST_F(ControllerTest, AuthorisationFollowsTheLocksOfEveryPortAChangeTouches) {
  Start();
  // Each entry of router->serial is that port's partner, so both directions are set to make 4 and
  // 9 a pair that arrival then loads.
  router->serial[4] = 9;  // 4 (control) joined to 9 (slave)
  router->serial[9] = 4;
  controller->OnDeviceArrival();
  controller->SetLocks({{3, u"O"}}, PortType::VideoOutputLocks, kClientA);
  controller->SetLocks({{6, u"O"}, {9, u"O"}}, PortType::SerialPortLocks, kClientB);

  // Serial routing cases check the port, the target and both of their current partners. For
  // example, A disconnecting 4 is refused because 4's partner 9 is held by B. A target of 40 lies
  // beyond the 12 ports, so only port 2 is checked and the change is allowed.
  const struct {
    const char* name;
    uint32_t port;
    PortType type;
    int32_t value;
    ClientKey client;
    bool allowed;
  } cases[] = {
      {"local client overrides another's lock", 3, PortType::OutputLabels, 0, kLocalClient, true},
      {"input labels are never locked", 3, PortType::InputLabels, 0, kClientB, true},
      {"label of an output another address holds", 3, PortType::OutputLabels, 0, kClientB, false},
      {"route of an output another address holds", 3, PortType::VideoOutputRouting, 1, kClientB, false},
      {"lock of an output another address holds", 3, PortType::VideoOutputLocks, 0, kClientB, false},
      {"the owner's own output", 3, PortType::VideoOutputRouting, 1, kClientA, true},
      {"a free output", 4, PortType::VideoOutputRouting, 1, kClientB, true},
      {"port at the count", 12, PortType::VideoOutputRouting, 1, kClientB, false},
      {"negative port read unsigned", 0xFFFFFFFFu, PortType::OutputLabels, 0, kClientB, false},
      {"frame labels have no lock table", 0, PortType::FrameLabels, 0, kClientB, false},
      {"processing unit 1", 1, PortType::ProcessingUnitRouting, 0, kClientB, true},
      {"processing unit 2 does not exist", 2, PortType::ProcessingUnitLocks, 0, kClientB, false},
      {"frame buffer 0", 0, PortType::FrameBufferRouting, 0, kClientB, true},
      {"frame buffer 1 does not exist", 1, PortType::FrameBufferLocks, 0, kClientB, false},
      {"serial label of a port another holds", 6, PortType::SerialPortLabels, 0, kClientA, false},
      {"serial direction of a port another holds", 9, PortType::SerialPortDirections, 0, kClientA, false},
      {"connect to a target another holds", 2, PortType::SerialPortRouting, 6, kClientA, false},
      {"the target's holder may connect", 2, PortType::SerialPortRouting, 6, kClientB, true},
      {"disconnect a port whose partner another holds", 4, PortType::SerialPortRouting, -1, kClientA, false},
      {"connect to a target whose partner another holds", 2, PortType::SerialPortRouting, 4, kClientA, false},
      {"connect two free ports", 2, PortType::SerialPortRouting, 10, kClientA, true},
      {"target out of range only checks the port", 2, PortType::SerialPortRouting, 40, kClientA, true},
  };
  // The case name goes into the failure message, so a failing row can be told apart from the
  // others.
  for (const auto& c : cases) {
    EXPECT_EQ(controller->IsClientAuthorised(c.port, c.type, c.value, c.client), c.allowed) << c.name;
  }
}

// With no arrival there is no partner table. A may connect its free port 2 to B's port 6, because
// only the changed port is checked. Changing port 6 itself is refused.
TEST_F(ControllerTest, SerialPartnerRuleCountsOnlyThePortWhileTheRouterIsAbsent) {
  Start();
  controller->SetLocks({{6, u"O"}}, PortType::SerialPortLocks, kClientB);
  EXPECT_TRUE(controller->IsClientAuthorised(2, PortType::SerialPortRouting, 6, kClientA));
  EXPECT_FALSE(controller->IsClientAuthorised(6, PortType::SerialPortRouting, 2, kClientA));
}

// A holds output 0 and the local client holds output 2. The local client sees both as O, A sees
// its own as O and the other as L, and B sees both as L. Table sizes follow the port counts: 12
// outputs, 2 processing units and 1 frame buffer. Input labels have no lock table.
TEST_F(ControllerTest, LockTextsDependOnWhoAsks) {
  Start();
  controller->SetLocks({{0, u"O"}}, PortType::VideoOutputLocks, kClientA);
  controller->SetLocks({{2, u"O"}}, PortType::VideoOutputLocks, kLocalClient);
  EXPECT_EQ(LockTexts(*controller, PortType::VideoOutputLocks, kClientA, 3), u"OUL");
  EXPECT_EQ(LockTexts(*controller, PortType::VideoOutputLocks, kClientB, 3), u"LUL");
  EXPECT_EQ(LockTexts(*controller, PortType::VideoOutputLocks, kLocalClient, 3), u"OUO");
  EXPECT_EQ(Locks(*controller, PortType::VideoOutputLocks, kClientA).size(), 12u);
  EXPECT_EQ(Locks(*controller, PortType::ProcessingUnitLocks, kClientA).size(), 2u);
  EXPECT_EQ(Locks(*controller, PortType::FrameBufferLocks, kClientA).size(), 1u);
  EXPECT_TRUE(Locks(*controller, PortType::InputLabels, kClientA).empty());
}

TEST_F(ControllerTest, OnlyAnExactOTakesALock) {
  Start();
  const struct {
    std::u16string text;
    bool locked;
  } cases[] = {{u"O", true}, {u"o", false}, {u"O ", false}, {u"U", false}, {u"", false}};
  // Each case first takes the lock with "O", then writes the case's text. Only an exact "O" keeps
  // it; lower case, a trailing blank, "U" and the empty text all free the port, so B sees U.
  for (const auto& c : cases) {
    controller->SetLocks({{5, u"O"}}, PortType::SerialPortLocks, kClientA);
    controller->SetLocks({{5, c.text}}, PortType::SerialPortLocks, kClientA);
    EXPECT_EQ(Locks(*controller, PortType::SerialPortLocks, kClientB)[5].text, c.locked ? u"L" : u"U");
  }
  // Another session from the same address shares the address's locks.
  controller->SetLocks({{1, u"O"}}, PortType::MonitoringOutputLocks, kClientA);
  EXPECT_TRUE(controller->IsClientAuthorised(1, PortType::MonitoringOutputLocks, 0, kClientA));
  controller->SetLocks({{1, u"U"}}, PortType::MonitoringOutputLocks, kClientA);
  // After A writes "U" the port is free, so B may change it.
  EXPECT_TRUE(controller->IsClientAuthorised(1, PortType::MonitoringOutputLocks, 0, kClientB));
}

// joined seeds the router before arrival, port and target form the one routing change, and
// requests lists the "deck" calls expected in order.
struct SerialCase {
  const char* name;
  std::vector<std::pair<int, int>> joined;  // pairs connected before
  int port;
  int target;
  std::vector<Request> requests;
  std::vector<std::pair<int, int>> partners;  // (port, partner) afterwards
};

// Default directions make 0–8 control and 9–11 slave. Connecting 2 to 9 while 4–9 are joined sends
// (2,9) and then (4,4); joining a port to itself frees it, so 4 ends with partner -1. A slave
// asking for a control port still sends the control port first. Two ports of the same direction
// send nothing. A disconnect sends each port to itself, starting with the port named.
TEST_F(ControllerTest, SerialConnectionsPutTheControlPortFirstAndCutOldPartners) {
  const SerialCase cases[] = {
      {"control to a slave that had a partner", {{4, 9}}, 2, 9, {{"deck", 2, 9}, {"deck", 4, 4}}, {{2, 9}, {9, 2}, {4, -1}}},
      {"slave to control", {}, 9, 2, {{"deck", 2, 9}}, {{2, 9}, {9, 2}}},
      {"two control ports", {}, 2, 3, {}, {{2, -1}, {3, -1}}},
      {"two slave ports", {}, 9, 10, {}, {{9, -1}, {10, -1}}},
      {"disconnect", {{2, 9}}, 2, -1, {{"deck", 2, 2}, {"deck", 9, 9}}, {{2, -1}, {9, -1}}},
      {"disconnect from the slave side", {{2, 9}}, 9, -1, {{"deck", 9, 9}, {"deck", 2, 2}}, {{2, -1}, {9, -1}}},
      {"disconnect a free port", {}, 5, -1, {}, {{5, -1}}},
      {"already connected", {{2, 9}}, 9, 2, {}, {{2, 9}, {9, 2}}},
      {"both had partners", {{2, 9}, {5, 10}}, 2, 10, {{"deck", 2, 10}, {"deck", 9, 9}, {"deck", 5, 5}},
       {{2, 10}, {10, 2}, {9, -1}, {5, -1}}},
  };
  for (const auto& c : cases) {
    // Every case begins from Start and a fresh arrival, so one case's pairs cannot leak into the
    // next.
    Start();
    for (auto [a, b] : c.joined) {
      router->serial[static_cast<std::size_t>(a)] = static_cast<uint8_t>(b);
      router->serial[static_cast<std::size_t>(b)] = static_cast<uint8_t>(a);
    }
    controller->OnDeviceArrival();
    // Clearing here drops the requests that arrival sends, such as its register writes, so only
    // the routing change is compared.
    router->requests.clear();
    controller->SetSerialPortRouting({{c.port, c.target}});
    EXPECT_EQ(router->Of("deck"), c.requests) << c.name;
    for (auto [port, partner] : c.partners) EXPECT_EQ(PartnerOf(port), partner) << c.name << " port " << port;
  }
}

TEST_F(ControllerTest, SameDirectionCleanUpCutsPairsAndAnnouncesOnce) {
  Start();
  // The table holds partners: 0↔9 and 1↔10, and every other port is joined to itself.
  router->serial = {9, 10, 2, 3, 4, 5, 6, 7, 8, 0, 1, 11};  // 0-9 and 1-10 joined
  controller->OnDeviceArrival();
  router->requests.clear();
  announcer.calls.clear();

  // Making 9 and 10 control puts them beside control ports 0 and 1, so both pairs are cut. Port 30
  // is out of range and ignored. Value 2 is not a direction, so port 3 stays control.
  controller->SetSerialPortDirections({{9, 0}, {10, 0}, {30, 1}, {3, 2}});
  EXPECT_EQ(router->Of("deck"), (std::vector<Request>{{"deck", 0, 0}, {"deck", 9, 9}, {"deck", 1, 1}, {"deck", 10, 10}}));
  // Cutting two pairs still sends a single announcement.
  EXPECT_EQ(announcer.calls, std::vector<std::string>{"list 7"});
  EXPECT_EQ(PartnerOf(0), -1);
  EXPECT_EQ(PartnerOf(10), -1);
  std::vector<LabelEntry> directions;
  controller->GetSerialPortDirections(directions);
  EXPECT_EQ(directions[9].text, u"control");
  EXPECT_EQ(directions[3].text, u"control") << "value 2 is no direction";
  EXPECT_EQ(directions[11].text, u"slave");

  announcer.calls.clear();
  // A direction change that cuts no pair announces nothing.
  controller->SetSerialPortDirections({{2, 1}});  // nothing joined to 2
  EXPECT_TRUE(announcer.calls.empty());
}

// Output sources accept -2 and 11 but drop -3 and 12, and ports 12 and -1 are dropped. Monitoring
// accepts -1 and drops 12. Processing drops source -1 and unit 2, keeping only unit 1 from 11.
TEST_F(ControllerTest, RoutingValuesOutsideTheirRangeAreDropped) {
  StartPresent();
  controller->SetVideoOutputRouting({{0, -2}, {1, -3}, {2, 12}, {3, 11}, {12, 0}, {-1, 0}});
  controller->SetMonitoringOutputRouting({{0, -1}, {1, 12}});
  controller->SetProcessingUnitRouting({{0, -1}, {1, 11}, {2, 0}});
  EXPECT_EQ(router->requests, (std::vector<Request>{{"output", 0, -2}, {"output", 3, 11}, {"monitor", 0, -1}, {"processing", 1, 11}}));

  std::vector<RoutePair> routes;
  controller->GetVideoOutputRouting(routes);
  ASSERT_EQ(routes.size(), 12u);
  EXPECT_EQ(routes[0].value, -2);
  // Output 1 keeps its identity source 1 from the router table, because its request was dropped.
  EXPECT_EQ(routes[1].value, 1) << "unchanged";
  EXPECT_EQ(routes[3].value, 11);
}

TEST_F(ControllerTest, WhileTheRouterIsAbsentRoutingIsEmptyAndChangesNothing) {
  Start();
  controller->SetVideoOutputRouting({{0, 1}});
  controller->SetMonitoringOutputRouting({{0, 1}});
  controller->SetSerialPortRouting({{0, 9}});
  controller->SetProcessingUnitRouting({{0, 1}});
  controller->SetFrameBufferRouting({{0, u"logo"}});
  EXPECT_TRUE(router->requests.empty());
  std::vector<RoutePair> routes;
  // Member pointers let one loop check that every routing getter returns an empty list.
  for (auto get : {&HardwareController::GetVideoOutputRouting, &HardwareController::GetMonitoringOutputRouting,
                   &HardwareController::GetSerialPortRouting, &HardwareController::GetProcessingUnitRouting}) {
    (controller.get()->*get)(routes);
    EXPECT_TRUE(routes.empty());
  }
  std::vector<LabelEntry> frames;
  controller->GetFrameBufferRouting(frames);
  EXPECT_TRUE(frames.empty());
  EXPECT_FALSE(controller->IsDevicePresent());
}

TEST_F(ControllerTest, ArrivalTakesCountsFromTheRouterAndFreesSelfJoinedPorts) {
  Start();
  router->outputs.resize(8);
  // Port 0 joined to itself is free. Entries 0xFF and 40 lie outside the 12 ports and leave ports
  // 1 and 2 free. Only the mutual 3↔9 entry survives as a pair.
  router->serial = {0, 0xFF, 40, 9, 4, 5, 6, 7, 8, 3, 10, 11};
  router->registers[0x40] = 0x01;
  router->registers[0x41] = 0x80;
  controller->OnDeviceArrival();
  EXPECT_TRUE(controller->IsDevicePresent());
  EXPECT_EQ(controller->GetOutputCount(), 8u);
  EXPECT_EQ(controller->GetMonitoringOutputCount(), 12u);
  std::vector<RoutePair> expected;
  for (int i = 0; i < 12; ++i) expected.push_back({i, -1});
  expected[3].value = 9;
  expected[9].value = 3;
  EXPECT_EQ(SerialRouting(), expected);
  // Arrival writes the two registers with the values shown, read from the seeded bytes.
  EXPECT_EQ(router->Of("write"), (std::vector<Request>{{"write", 0x40, 0x81}, {"write", 0x41, 0xFF}}));

  controller->OnDeviceRemoval();
  EXPECT_FALSE(controller->IsDevicePresent());
  // Removal empties the routing lists, but the labels stay at 12 entries.
  EXPECT_TRUE(SerialRouting().empty());
  std::vector<LabelEntry> labels;
  controller->GetOutputLabels(labels);
  EXPECT_EQ(labels.size(), 12u);
}

TEST_F(ControllerTest, AFailedTableReadLeavesTheRouterAbsent) {
  Start();
  // failReads makes every table getter fail. The first failed read aborts the arrival, which logs
  // one read error and one detection error.
  router->failReads = true;
  controller->OnDeviceArrival();
  EXPECT_FALSE(controller->IsDevicePresent());
  EXPECT_TRUE(SerialRouting().empty());
  EXPECT_EQ(CountInLog("HWC: Can't read video output routing from hardware\\.\n"), 1u);
  EXPECT_EQ(CountInLog("HWC: USB device not properly detected, unable to accessed by clients\\.\n"), 1u);
}

TEST_F(ControllerTest, LabelsAreCutTo255UnitsAndUnknownIndicesIgnored) {
  Start();
  // Index 40 is past the 12 outputs and is ignored. The 300-unit label is cut to 255 and the
  // change arms a pending save.
  controller->SetOutputLabels({{2, std::u16string(300, u'x')}, {40, u"nowhere"}, {0, u"Camera two"}});
  std::vector<LabelEntry> labels;
  controller->GetOutputLabels(labels);
  EXPECT_EQ(labels[2].text, std::u16string(255, u'x'));
  EXPECT_EQ(labels[0].text, u"Camera two");
  EXPECT_EQ(labels.size(), 12u);
  EXPECT_TRUE(controller->IsSavePending());
}

}  // namespace
}  // namespace vexaport::testing
