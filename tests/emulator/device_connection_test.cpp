// The device access layer against the real emulator: requests, arrival and
// removal, several routers, failed opens, and the device event rules.
#include "server/device_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/router_state.h"
#include "tests/emulator/emulator_process.h"
#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

using testing::EmulatorProcess;
using testing::TempDir;
using namespace std::chrono_literals;

// Size of the frame sent by DownloadVexaPortFramebuffer in the request test; a 100-byte frame is
// refused.
constexpr std::size_t kFrameBytes = 8847360;

// A copy of one delivered event, so its data outlives the notification callback.
struct RecordedEvent {
  uint32_t type;
  DeviceEventData data;
};

// The device events the notification thread delivered, for the test thread
// to pass on to HandleDeviceEvent as the service host would.
class EventQueue {
 public:
  // Copies the data instead of keeping the pointer and stores a default DeviceEventData when none
  // is given; notifying after the lock is released lets the waiter take the mutex at once.
  void Push(uint32_t type, const DeviceEventData* data) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({type, data != nullptr ? *data : DeviceEventData{}});
    }
    ready_.notify_all();
  }
  // Returns the oldest event, or nullopt if none arrives within the timeout; the predicate covers
  // spurious wakeups and events pushed before the wait began.
  std::optional<RecordedEvent> Pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
    RecordedEvent event = events_.front();
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<RecordedEvent> events_;
};

class DeviceConnectionTest : public ::testing::Test {
 protected:
  // Every event from the layer's notification thread is queued instead of being handled on that
  // thread; dir_ is the folder the layer watches for routers.
  void SetUp() override {
    connection_.InitDeviceConnection([this](uint32_t type, const DeviceEventData* data) { events_.Push(type, data); },
                                     dir_.path());
  }

  // The arrival and removal callbacks only count calls, which is how the tests observe
  // announcements.
  bool Register() {
    return connection_.RegisterDeviceCallbacks([this] { ++arrivals_; }, [this] { ++removals_; });
  }

  // Starts an emulator router in the watched folder. A failed start is reported with its error
  // text, but the object is still returned.
  std::unique_ptr<EmulatorProcess> StartRouter(const std::string& name = "1") {
    auto router = std::make_unique<EmulatorProcess>(dir_.path(), name);
    std::string error;
    EXPECT_TRUE(router->Start(&error)) << error;
    return router;
  }

  // Waits for the next device event and hands it to the layer.
  std::optional<RecordedEvent> DispatchNext(std::chrono::milliseconds timeout = 5s) {
    auto event = events_.Pop(timeout);
    // The result of HandleDeviceEvent is kept in lastResult_ so the test can check it.
    if (event) lastResult_ = connection_.HandleDeviceEvent(event->type, &event->data);
    return event;
  }

  TempDir dir_;
  EventQueue events_;
  std::atomic<int> arrivals_{0};
  std::atomic<int> removals_{0};
  bool lastResult_ = false;
  // Members are destroyed in reverse order of declaration, so connection_ goes before the queue
  // and counters its callbacks use.
  DeviceConnection connection_;  // last: its thread stops before the rest goes
};

TEST_F(DeviceConnectionTest, RouterPresentAtRegistrationIsOpenedAndAnnouncedOnce) {
  auto router = StartRouter();
  ASSERT_TRUE(Register());
  EXPECT_EQ(arrivals_, 1);
  EXPECT_TRUE(connection_.IsOpen());
  EXPECT_EQ(connection_.OpenPath(), router->SocketPath());
  // A short Pop that returns nothing shows that no event was queued.
  EXPECT_FALSE(events_.Pop(200ms)) << "no arrival event for a router that was already there";
  const auto state = router->State();
  // The emulator's own counters show one client connection and a single open request.
  EXPECT_EQ(state["connections"], 1);
  EXPECT_EQ(state["requests"]["open"], 1);
}

TEST_F(DeviceConnectionTest, RouterPluggedInLaterIsAnnouncedByItsArrival) {
  ASSERT_TRUE(Register());
  EXPECT_EQ(arrivals_, 0);
  EXPECT_FALSE(connection_.IsOpen());

  auto router = StartRouter();
  // DispatchNext passes the queued arrival to HandleDeviceEvent, which opens the router and runs
  // the arrival callback.
  const auto event = DispatchNext();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, kDeviceArrival);
  EXPECT_EQ(event->data.kind, DeviceEventData::Kind::DeviceInterface);
  EXPECT_EQ(event->data.interfacePath, router->SocketPath());
  EXPECT_TRUE(lastResult_);
  EXPECT_EQ(arrivals_, 1);
  EXPECT_TRUE(connection_.IsOpen());
}

TEST_F(DeviceConnectionTest, UnplugRunsTheRemovalOnceAndLaterEventsForTheOldConnectionAreIgnored) {
  auto router = StartRouter();
  ASSERT_TRUE(Register());
  // Routing output 0 to source 5 before the unplug lets the test check that routing after the
  // router returns.
  ASSERT_TRUE(connection_.SetVideoOutputSource(0, 5));
  const DeviceHandle oldHandle = connection_.Handle();

  // Unplugging hangs up the connection, and the layer reports it as kDeviceRemoveComplete carrying
  // the handle that was open.
  ASSERT_EQ(router->Command("unplug"), "ok");
  const auto removal = DispatchNext();
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->type, kDeviceRemoveComplete);
  EXPECT_EQ(removal->data.kind, DeviceEventData::Kind::Handle);
  EXPECT_EQ(removal->data.handle, oldHandle);
  EXPECT_TRUE(lastResult_);
  EXPECT_EQ(removals_, 1);
  EXPECT_FALSE(connection_.IsOpen());
  EXPECT_FALSE(events_.Pop(200ms)) << "the hang-up is reported once";

  // Replaying removal events for the stale handle returns false and does not run the removal
  // callback again.
  for (uint32_t type : {kDeviceQueryRemove, kDeviceRemoveComplete}) {
    EXPECT_FALSE(connection_.HandleDeviceEvent(type, &removal->data));
  }
  EXPECT_EQ(removals_, 1);

  // Plugged in again: announced with a new handle, and the router kept its
  // routing while it was away.
  ASSERT_EQ(router->Command("plug"), "ok");
  const auto arrival = DispatchNext();
  ASSERT_TRUE(arrival);
  EXPECT_EQ(arrival->type, kDeviceArrival);
  EXPECT_EQ(arrivals_, 2);
  EXPECT_NE(connection_.Handle(), oldHandle);
  // The old handle's removal is still ignored once a new handle is open, so a late event cannot
  // close the new connection.
  EXPECT_FALSE(connection_.HandleDeviceEvent(kDeviceRemoveComplete, &removal->data));
  EXPECT_TRUE(connection_.IsOpen());
  // Twelve bytes, the size the router fills for video outputs in the table test.
  uint8_t table[12] = {};
  uint32_t returned = 0;
  ASSERT_TRUE(connection_.GetVideoOutputSources(table, sizeof table, returned));
  EXPECT_EQ(table[0], 5);
}

TEST_F(DeviceConnectionTest, ASecondArrivalWhileARouterIsOpenChangesNothing) {
  auto first = StartRouter("1");
  ASSERT_TRUE(Register());
  // The second router's arrival is handled with true, yet the first stays open, no second
  // announcement runs and the second router never receives an open request.
  auto second = StartRouter("2");
  const auto event = DispatchNext();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->data.interfacePath, second->SocketPath());
  EXPECT_TRUE(lastResult_);
  EXPECT_EQ(arrivals_, 1);
  EXPECT_EQ(connection_.OpenPath(), first->SocketPath());
  EXPECT_EQ(second->State()["requests"]["open"], 0);
}

TEST_F(DeviceConnectionTest, WithTwoRoutersTheLastByNameIsOpened) {
  auto b = StartRouter("b");
  auto a = StartRouter("a");
  // Both routers exist before registration; b, whose name sorts last, is opened even though a was
  // started after it.
  ASSERT_TRUE(Register());
  EXPECT_EQ(arrivals_, 1);
  EXPECT_EQ(connection_.OpenPath(), b->SocketPath());
  EXPECT_EQ(a->State()["requests"]["open"], 0);
  EXPECT_EQ(b->State()["requests"]["open"], 1);
}

TEST_F(DeviceConnectionTest, AnOpenThatFailsIsDroppedAndTheNextArrivalTriesAgain) {
  auto router = StartRouter();
  // The emulator fails the open, so registration still succeeds but nothing is opened or
  // announced.
  ASSERT_EQ(router->Command("fail open 1"), "ok");
  ASSERT_TRUE(Register()) << "a refused open does not fail the registration";
  EXPECT_EQ(arrivals_, 0);
  EXPECT_FALSE(connection_.IsOpen());

  // Something named like a router that is not one.
  const auto impostor = dir_.path() / (std::string(kDeviceInterfaceGuid) + "-file");
  testing::WriteFile(impostor, "not a socket");
  DeviceEventData data{DeviceEventData::Kind::DeviceInterface, impostor, kInvalidDeviceHandle};
  // A direct arrival for the impostor returns true but opens nothing; the file's own queued
  // arrival is dispatched next.
  EXPECT_TRUE(connection_.HandleDeviceEvent(kDeviceArrival, &data));
  EXPECT_EQ(arrivals_, 0);
  ASSERT_TRUE(DispatchNext());  // the impostor's own arrival: also dropped
  EXPECT_EQ(arrivals_, 0);

  // Replugging produces a fresh arrival, and this time the open succeeds.
  ASSERT_EQ(router->Command("unplug"), "ok");
  ASSERT_EQ(router->Command("plug"), "ok");
  ASSERT_TRUE(DispatchNext());
  EXPECT_EQ(arrivals_, 1);
  EXPECT_TRUE(connection_.IsOpen());
}

TEST_F(DeviceConnectionTest, DeviceEventsFollowTheEventRules) {
  auto router = StartRouter();
  ASSERT_TRUE(Register());
  const DeviceEventData interfaceData{DeviceEventData::Kind::DeviceInterface, router->SocketPath(),
                                      kInvalidDeviceHandle};
  // Handle data carries only a handle, built here for the open handle and for one 1000 higher that
  // matches nothing.
  auto handleData = [&](DeviceHandle handle) {
    return DeviceEventData{DeviceEventData::Kind::Handle, {}, handle};
  };
  const DeviceEventData open = handleData(connection_.Handle());
  const DeviceEventData other = handleData(connection_.Handle() + 1000);

  struct Case {
    const char* what;
    uint32_t type;
    const DeviceEventData* data;
    bool result;
  };
  // Types outside the device range, events the layer takes no action on, and arrivals while open
  // all return true and leave the connection open; in this table, false comes only from missing
  // data or a handle other than the open one.
  const Case cases[] = {
      {"a type below the device range", 0x0007, &open, true},
      {"a type above the device range", 0xC000, &open, true},
      {"no data", kDeviceArrival, nullptr, false},
      {"another handle", kDeviceRemoveComplete, &other, false},
      {"another event for the open handle", 0x8006, &open, true},
      {"an interface event that is not an arrival", kDeviceRemoveComplete, &interfaceData, true},
      {"an arrival while open", kDeviceArrival, &interfaceData, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connection_.HandleDeviceEvent(c.type, c.data), c.result) << c.what;
    EXPECT_TRUE(connection_.IsOpen()) << c.what;
  }
  EXPECT_EQ(arrivals_, 1);
  EXPECT_EQ(removals_, 0);

  int expectedRemovals = 0;
  // Each of the four removal types closes the connection and runs the removal callback.
  // OpenAndAnnounce reopens the connection before each later type, so every type is tried against
  // an open handle.
  for (uint32_t type : {kDeviceQueryRemove, kDeviceQueryRemoveFailed, kDeviceRemovePending, kDeviceRemoveComplete}) {
    if (!connection_.IsOpen()) {
      ASSERT_TRUE(connection_.OpenAndAnnounce(std::nullopt));
    }
    const DeviceEventData current = handleData(connection_.Handle());
    EXPECT_TRUE(connection_.HandleDeviceEvent(type, &current)) << std::hex << type;
    EXPECT_EQ(removals_, ++expectedRemovals) << std::hex << type;
    EXPECT_FALSE(connection_.IsOpen()) << std::hex << type;
  }
}

// Registration fails when no event recipient was given, and when the folder to watch lies under a
// plain file and so cannot exist.
TEST_F(DeviceConnectionTest, RegistrationFailsWithoutARecipientOrADirectoryToWatch) {
  DeviceConnection noRecipient;
  noRecipient.InitDeviceConnection(nullptr, dir_.path());
  EXPECT_FALSE(noRecipient.RegisterDeviceCallbacks([] {}, [] {}));

  testing::WriteFile(dir_.path() / "plain", "x");
  DeviceConnection noDirectory;
  noDirectory.InitDeviceConnection([](uint32_t, const DeviceEventData*) {}, dir_.path() / "plain" / "devices");
  EXPECT_FALSE(noDirectory.RegisterDeviceCallbacks([] {}, [] {}));
}

TEST_F(DeviceConnectionTest, EveryRequestShowsInTheRouterState) {
  auto router = StartRouter();
  ASSERT_TRUE(Register());
  std::vector<uint8_t> frame(kFrameBytes);
  // i * 7 repeats every 256 bytes, and adding i / 8192 shifts that pattern in each 8192-byte
  // block. For example, byte 0 is 0 but byte 8192 is (57344 + 1) mod 256 = 1, so blocks differ
  // from one another.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 8192);
  uint8_t registerValue = 0;

  struct Case {
    const char* kind;
    std::function<bool()> request;
    std::function<bool(const nlohmann::json&)> effect;
  };
  // Each request is followed by a state snapshot that checks its effect and that its per-kind
  // counter is exactly 1. A deck connection is recorded both ways, 2 to 9 and 9 to 2.
  const Case cases[] = {
      {"SetVideoOutputSource", [&] { return connection_.SetVideoOutputSource(3, -2); },
       [](const auto& s) { return s["videoOutputs"][3] == -2; }},
      {"SetVideoMonitoringSource", [&] { return connection_.SetVideoMonitoringSource(11, 5); },
       [](const auto& s) { return s["monitoringOutputs"][11] == 5; }},
      {"SetProcessingOutputSource", [&] { return connection_.SetProcessingOutputSource(1, 7); },
       [](const auto& s) { return s["processingUnits"][1] == 7; }},
      {"SetDeckControlConnection", [&] { return connection_.SetDeckControlConnection(2, 9); },
       [](const auto& s) { return s["deckConnections"][2] == 9 && s["deckConnections"][9] == 2; }},
      {"WriteDeviceRegister", [&] { return connection_.WriteDeviceRegister(0x41, 0x7F); },
       [](const auto& s) { return s["registers"]["0x41"] == 0x7F; }},
      {"ReadDeviceRegister", [&] { return connection_.ReadDeviceRegister(0x40, registerValue); },
       [&](const auto& s) { return registerValue == s["registers"]["0x40"]; }},
      {"DownloadVexaPortFramebuffer",
       [&] { return connection_.DownloadVexaPortFramebuffer(frame.data(), static_cast<uint32_t>(frame.size())); },
       [&](const auto& s) { return s["frameBufferSha256"] == Sha256Hex(frame); }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.request()) << c.kind;
    const auto state = router->State();
    EXPECT_TRUE(c.effect(state)) << c.kind << ": " << state.dump();
    EXPECT_EQ(state["requests"][c.kind], 1) << c.kind;
  }
}

TEST_F(DeviceConnectionTest, GetRequestsFillTheTableAndReportTheBytesReturned) {
  auto router = StartRouter();
  ASSERT_TRUE(Register());
  ASSERT_TRUE(connection_.SetVideoOutputSource(4, -1));
  ASSERT_TRUE(connection_.SetDeckControlConnection(1, 10));
  ASSERT_TRUE(connection_.SetDeckControlConnection(1, 1));  // frees 1 and 10: they read as themselves
  ASSERT_TRUE(connection_.SetProcessingOutputSource(0, 3));

  using Get = bool (DeviceConnection::*)(uint8_t*, uint32_t, uint32_t&);
  struct Case {
    const char* table;
    Get get;
    uint32_t bytes;
  };
  // The processing-unit table answers 2 bytes; the other tables answer 12.
  const Case cases[] = {
      {"videoOutputs", &DeviceConnection::GetVideoOutputSources, 12},
      {"monitoringOutputs", &DeviceConnection::GetVideoMonitoringSources, 12},
      {"deckConnections", &DeviceConnection::GetDeckControlConnections, 12},
      {"processingUnits", &DeviceConnection::GetProcessingOutputSources, 2},
  };
  const auto state = router->State();
  for (const Case& c : cases) {
    uint8_t table[12];
    // The 0xEE fill shows which bytes the call wrote: entries at or past the returned count must
    // keep it.
    std::fill(std::begin(table), std::end(table), 0xEE);
    uint32_t returned = 0;
    ASSERT_TRUE((connection_.*c.get)(table, sizeof table, returned)) << c.table;
    EXPECT_EQ(returned, c.bytes) << c.table;
    for (uint32_t i = 0; i < 12; ++i) {
      // State values are masked to a byte because sources such as -1 are stored signed; -1 reads
      // back as 0xFF.
      const int expected = i < c.bytes ? static_cast<int>(state[c.table][i]) & 0xFF : 0xEE;
      EXPECT_EQ(table[i], expected) << c.table << "[" << i << "]";
    }
  }
  EXPECT_EQ(state["deckConnections"][1], 1);
  EXPECT_EQ(state["deckConnections"][10], 10);
  // A port never connected holds 0xFF in the state, while the freed ports 1 and 10 hold their own
  // numbers.
  EXPECT_EQ(state["deckConnections"][0], 0xFF);

  // A router that answers only 8 outputs.
  ASSERT_EQ(router->Command("short videoOutputs 8"), "ok");
  uint8_t table[12];
  std::fill(std::begin(table), std::end(table), 0xEE);
  uint32_t returned = 0;
  // After the router is cut to 8 outputs, returned becomes 8 and the bytes from index 8 on keep
  // their fill.
  ASSERT_TRUE(connection_.GetVideoOutputSources(table, sizeof table, returned));
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(table[4], 0xFF);  // processing unit 0
  EXPECT_EQ(table[8], 0xEE);
}

TEST_F(DeviceConnectionTest, RefusedRequestsReportFailureAndChangeNothing) {
  auto router = StartRouter();
  // Snapshot taken before any request, compared with the state after all the refused ones.
  const auto before = router->State();
  std::vector<uint8_t> shortFrame(100, 0xFF);
  uint8_t smallTable[4];
  uint32_t returned = 0;

  // Before registration nothing is open, so the request fails without reaching the router.
  EXPECT_FALSE(connection_.SetVideoOutputSource(0, 1)) << "nothing open yet";
  ASSERT_TRUE(Register());
  // Boundaries: -2 and -1 are accepted elsewhere but -3 is refused. Index 12 is refused where 11
  // was used. Register 0x100 is refused where 0x41 was written. A 4-byte table is refused though
  // 12 bytes would be returned.
  const std::pair<const char*, std::function<bool()>> refused[] = {
      {"output 12", [&] { return connection_.SetVideoOutputSource(12, 0); }},
      {"source -3", [&] { return connection_.SetVideoOutputSource(0, -3); }},
      {"source 12", [&] { return connection_.SetVideoMonitoringSource(0, 12); }},
      {"deck port 12", [&] { return connection_.SetDeckControlConnection(0, 12); }},
      {"unit 2", [&] { return connection_.SetProcessingOutputSource(2, 0); }},
      {"unit input 12", [&] { return connection_.SetProcessingOutputSource(0, 12); }},
      {"register 0x100", [&] { return connection_.WriteDeviceRegister(0x100, 1); }},
      {"short frame", [&] { return connection_.DownloadVexaPortFramebuffer(shortFrame.data(), 100); }},
      {"table buffer too small", [&] { return connection_.GetVideoOutputSources(smallTable, 4, returned); }},
  };
  for (const auto& [what, request] : refused) EXPECT_FALSE(request()) << what;
  const auto after = router->State();
  for (const char* key : {"videoOutputs", "monitoringOutputs", "deckConnections", "processingUnits", "registers",
                          "frameBufferSha256"}) {
    EXPECT_EQ(after[key], before[key]) << key;
  }

  // A read that the router fails leaves the caller's value alone.
  ASSERT_EQ(router->Command("fail ReadDeviceRegister 1"), "ok");
  // The injected failure affects one read only; the next read succeeds and overwrites value with
  // the stored register.
  uint8_t value = 0x55;
  EXPECT_FALSE(connection_.ReadDeviceRegister(0x40, value));
  EXPECT_EQ(value, 0x55);
  EXPECT_TRUE(connection_.ReadDeviceRegister(0x40, value));
  EXPECT_EQ(value, after["registers"]["0x40"]);
}

}  // namespace
}  // namespace vexaport
