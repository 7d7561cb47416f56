// The client's model and connection against the real server and the
// emulated router: the first dump, changes that travel to the server and
// come back in its lists, the server going away and coming back, and a new
// server setting.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "client/core/router_model.h"
#include "client/core/server_connection.h"
#include "tests/client/fake_server.h"
#include "tests/client/recording_observer.h"
#include "tests/emulator/emulator_process.h"
#include "tests/integration/server_process.h"
#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::EmulatorOptions;
using testing::EmulatorProcess;
using testing::FirstDumpNotes;
using testing::kFailedNote;
using testing::kLostNote;
using testing::ModelNote;
using testing::Notes;
using testing::RecordingObserver;
using testing::ServerProcess;
using testing::TempDir;
using testing::TestClient;

// The name the first dump gives frame 0, from the Logo files SetUp writes.
constexpr char16_t kFrameName[] = u"Logo";

// The emulated router is set up in the directory the server process names as its device directory.
EmulatorOptions RouterIn(const std::filesystem::path& deviceDir) {
  EmulatorOptions options;
  options.deviceDir = deviceDir;
  return options;
}

// server_ is built from dir_ and router_ from server_.DeviceDir(), so the declaration order dir_,
// server_, router_ is needed.
class ClientServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One converted frame, with the image it came from so that it is kept.
    testing::WriteFile(dir_ / "frames" / "Logo.png", "not decoded: already converted");
    // The length is given explicitly because the bytes hold zeros that would end a C string; the
    // file is taken as a frame already converted.
    testing::WriteFile(dir_ / "converted" / "Logo", std::string("\0\1\0\1\xFF\x10\x20\x30", 8));
  }
  void StartRouterAndServer() {
    // The router starts before the server, so the server finds it on its first look.
    ASSERT_TRUE(router_.Start());
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }
  void StartServer() {
    ASSERT_TRUE(server_.Start()) << server_.Notifications();
    // Waits for the listening socket, so a client started next does not meet a refused connection.
    ASSERT_TRUE(testing::WaitUntilListening(server_.port()));
  }
  bool StartClient(uint16_t port) {
    // Unlike the applier tests, this model reports to observer_ itself.
    model_.SetServer(u"127.0.0.1", testing::PortText(port));
    return model_.StartConnection();
  }
  // Waits for the whole first dump and returns what it reported.
  Notes FirstDump() {
    // Frame buffer locks are the last block of a first dump, so their note marks its end.
    EXPECT_TRUE(observer_.WaitFor(ChangeCode::FrameBufferLocksChanged));
    return observer_.Take();
  }
  // A second client, from a remote address, that has read its first dump.
  std::unique_ptr<TestClient> Onlooker() {
    // A second address, so the server sees a client that is not local; reading past the dump's
    // last header leaves only blocks sent afterwards.
    auto client = std::make_unique<TestClient>("127.0.0.2", server_.port());
    EXPECT_TRUE(client->Connected());
    client->ReadUntil("FRAME BUFFER LOCKS:");
    return client;
  }

  TempDir dir_;
  ServerProcess server_{dir_.path()};
  EmulatorProcess router_{RouterIn(server_.DeviceDir())};
  RecordingObserver observer_;
  CRouterModel model_{&observer_, std::nullopt};
};

TEST_F(ClientServerTest, FirstDumpWithTheRouter) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  ASSERT_TRUE(StartClient(server_.port()));
  EXPECT_EQ(FirstDump(), FirstDumpNotes(true));
  EXPECT_TRUE(model_.IsDevicePresent());
  EXPECT_EQ(model_.GetFrameCount(), 1);
  EXPECT_EQ(model_.GetPortLabel(PortKind::Frame, 0), kFrameName);
  EXPECT_EQ(model_.GetPortLabel(PortKind::MonitoringOutput, 0), u"Device 13");
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 7).sourceIndex, 7);
}

TEST_F(ClientServerTest, FirstDumpWithoutTheRouter) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(StartClient(server_.port()));
  EXPECT_EQ(FirstDump(), FirstDumpNotes(false));
  EXPECT_FALSE(model_.IsDevicePresent());
}

TEST_F(ClientServerTest, ARouteFromTheDownConverterGoesAsMinusTwoAndComesBackInTheList) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  ASSERT_TRUE(StartClient(server_.port()));
  FirstDump();
  // The call returns false, and the model shows the new route only once the server's routing list
  // comes back.
  EXPECT_FALSE(model_.SetPortRoute(PortKind::VideoOutput, 3, PortKind::ProcessingUnit, 1, u"", false));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::VideoRoutingChanged));
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 3), (PortRoute{u"Device 4", 1, PortKind::ProcessingUnit}));
  // The router holds processing unit 1 as -2, the same -n to n-1 numbering the lists use.
  EXPECT_EQ(router_.State()["videoOutputs"][3], -2);
}

TEST_F(ClientServerTest, AnUnlockQueuedBeforeARouteReachesTheServerFirst) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  ASSERT_TRUE(StartClient(server_.port()));
  FirstDump();
  model_.SetPortLock(PortKind::VideoOutput, 5, LockState::OwnedHere, false);
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::OutputLocksChanged));
  ASSERT_EQ(model_.GetPortLock(PortKind::VideoOutput, 5), LockState::OwnedHere);
  observer_.Take();

  // What a view does when the source of a port it holds changes.
  const std::size_t logBefore = testing::ReadFile(server_.LogFile()).size();
  model_.SetPortLock(PortKind::VideoOutput, 5, LockState::Unlocked, false);
  // Queued right after the unlock on the same connection.
  model_.SetPortRoute(PortKind::VideoOutput, 5, PortKind::Input, 9, u"", false);
  // The server may send the two lists back in either order.
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::VideoRoutingChanged));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::OutputLocksChanged));
  EXPECT_EQ(model_.GetPortLock(PortKind::VideoOutput, 5), LockState::Unlocked);
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 5).sourceIndex, 9);
  // The server's log says in which order it took the blocks in.
  const std::string log = testing::ReadFile(server_.LogFile()).substr(logBefore);
  const std::size_t unlock = log.find("Parsing VIDEO OUTPUT LOCKS command block.");
  const std::size_t route = log.find("Parsing OUTPUT ROUTING command block.");
  ASSERT_NE(unlock, std::string::npos) << log;
  ASSERT_NE(route, std::string::npos) << log;
  // The unlock block reached the server before the routing block.
  EXPECT_LT(unlock, route);
}

TEST_F(ClientServerTest, OnlyChangedLabelsAndDirectionsAreSent) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  ASSERT_TRUE(StartClient(server_.port()));
  FirstDump();
  // The copies the preferences edit.
  PortTexts inputs = model_.GetPortLabels(PortKind::Input);
  const PortTexts outputs = model_.GetPortLabels(PortKind::VideoOutput);
  const PortTexts monitoring = model_.GetPortLabels(PortKind::MonitoringOutput);
  const PortTexts serial = model_.GetPortLabels(PortKind::SerialPort);
  PortDirections directions = model_.GetSerialDirections();
  // Only these two entries differ from the model; the other copies are queued unchanged.
  inputs[2] = u"Caméra 3";
  directions[7] = kDirectionSlave;
  const auto onlooker = Onlooker();
  model_.Connection()->QueueLabelSets(inputs, outputs, monitoring, serial);
  model_.Connection()->QueueDirectionSet(directions);
  // The onlooker sees exactly the two changed blocks, in the order they were queued.
  EXPECT_EQ(onlooker->ReadHeaders(2), (std::vector<std::string>{"INPUT LABELS:", "SERIAL PORT DIRECTIONS:"}));
  EXPECT_EQ(onlooker->ReadBlock(300), "") << "nothing else was sent";
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::SerialDirectionsChanged));
  EXPECT_THAT(observer_.Take(), ElementsAre(ModelNote(ChangeCode::InputLabelsChanged),
                                            ModelNote(ChangeCode::SerialDirectionsChanged)));
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 2), u"Caméra 3");
  EXPECT_EQ(model_.GetSerialDirection(7), kDirectionSlave);
}

TEST_F(ClientServerTest, ARefusalEndsTheWaitAndTheNextBlockGoesOut) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  ASSERT_TRUE(StartClient(server_.port()));
  FirstDump();
  // A frame without a name: the line has nothing after its port, so the
  // server refuses the block.
  model_.SetPortRoute(PortKind::FrameBuffer, 0, PortKind::Frame, 0, u"", false);
  // Queued behind the refused route; it still goes out, so the refusal ended the wait for an
  // answer.
  model_.SetPortLock(PortKind::SerialPort, 2, LockState::OwnedHere, false);
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::SerialLocksChanged));
  EXPECT_EQ(model_.GetPortLock(PortKind::SerialPort, 2), LockState::OwnedHere);
  // The refused route changed nothing and reports nothing.
  EXPECT_THAT(observer_.Take(), ElementsAre(ModelNote(ChangeCode::SerialLocksChanged)));
}

TEST_F(ClientServerTest, AStoppedServerIsReconnectedWhenItComesBack) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  ASSERT_TRUE(StartClient(server_.port()));
  FirstDump();
  ASSERT_EQ(server_.Stop(), 0);
  // The lost connection is reported and the device counts as absent.
  ASSERT_TRUE(observer_.WaitFor(kLostNote));
  EXPECT_FALSE(model_.IsDevicePresent());
  // The reconnection is refused while the server is away; that is said once.
  ASSERT_TRUE(observer_.WaitFor(kFailedNote));

  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The reconnection waits at least the retry pause, so the timeout adds it to ten seconds.
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::AllChanged, std::chrono::milliseconds(CServerConnection::kRetryPauseMs) + 10s));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::FrameBufferLocksChanged));
  const Notes notes = observer_.Take();
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(notes[0], kLostNote);
  EXPECT_EQ(notes[1], ModelNote(ChangeCode::DeviceStatusChanged));
  // However many retries failed while the server was away, failure is reported once.
  EXPECT_EQ(std::count(notes.begin(), notes.end(), kFailedNote), 1);
  EXPECT_TRUE(model_.IsDevicePresent());
  EXPECT_EQ(model_.GetFrameCount(), 1);
}

TEST_F(ClientServerTest, AServerDownAtStartIsReportedOnceAndConnectedWhenItComesUp) {
  ASSERT_TRUE(router_.Start());
  ASSERT_TRUE(StartClient(server_.port()));
  ASSERT_TRUE(observer_.WaitFor(kFailedNote));
  // Sleeps past a retry pause, so more than one attempt can fail before the server starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(CServerConnection::kRetryPauseMs) + 500ms);
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // One failure note, then exactly the notes of a first dump with the router.
  Notes expected{kFailedNote};
  for (const std::string& note : FirstDumpNotes(true)) expected.push_back(note);
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::FrameBufferLocksChanged, std::chrono::milliseconds(CServerConnection::kRetryPauseMs) + 10s));
  EXPECT_EQ(observer_.Take(), expected);
  EXPECT_TRUE(model_.IsDevicePresent());
}

TEST_F(ClientServerTest, ANewServerSettingConnectsToTheNewServer) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  // First a server elsewhere that knows nothing of a router (one real server
  // runs per computer), then the real one on this computer.
  testing::FakeServer elsewhere("127.0.0.2");
  ASSERT_TRUE(elsewhere.Listening());
  model_.SetServer(u"127.0.0.2", elsewhere.PortText());
  ASSERT_TRUE(model_.StartConnection());
  ASSERT_TRUE(elsewhere.Accept());
  // This dump is without the router, so the device stays absent.
  ASSERT_TRUE(elsewhere.Send(testing::ServerDump(false, 0)));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::FrameBufferLocksChanged));
  ASSERT_FALSE(model_.IsDevicePresent());
  observer_.Take();

  // A new setting alone, with no StartConnection call, drops the old server, which sees the client
  // close.
  model_.SetServer(u"127.0.0.1", testing::PortText(server_.port()));
  EXPECT_TRUE(elsewhere.WaitForClientClose());
  // The device turns present first, then the new server's first dump is reported in full.
  Notes expected{ModelNote(ChangeCode::DeviceStatusChanged)};
  for (const std::string& note : FirstDumpNotes(true)) expected.push_back(note);
  EXPECT_EQ(FirstDump(), expected);
  EXPECT_TRUE(model_.IsDevicePresent());
  EXPECT_EQ(model_.GetPortLabel(PortKind::Frame, 0), kFrameName);
}

}  // namespace
}  // namespace vexaport
