// The connection against a scripted server on a real loopback socket: what
// it makes of the bytes it receives, what it sends and in which order, and
// how it connects, loses the connection and reconnects.
#include "client/core/server_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/core/local_address.h"
#include "client/core/router_model.h"
#include "tests/client/fake_server.h"
#include "tests/client/recording_observer.h"

namespace vexaport {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeServer;
using testing::kFailedNote;
using testing::kLostNote;
using testing::ModelNote;
using testing::Notes;
using testing::RecordingObserver;
using testing::ServerDump;

// How long a test waits to be sure something does not happen.
constexpr auto kQuietPeriod = 300ms;

class ServerConnectionTest : public ::testing::Test {
 protected:
  void Connect(FakeServer& server, std::u16string host = u"127.0.0.1") {
    model_.SetServer(host, server.PortText());
    ASSERT_TRUE(model_.StartConnection());
    ASSERT_TRUE(server.Accept());
  }
  // Sends the first dump and waits until it has been applied.
  void Sync(FakeServer& server) {
    ASSERT_TRUE(server.Send(ServerDump(true)));
    ASSERT_TRUE(observer_.WaitFor(ChangeCode::FrameBufferLocksChanged));
    observer_.Take();
  }
  void ConnectAndSync() {
    ASSERT_NO_FATAL_FAILURE(Connect(server_));
    ASSERT_NO_FATAL_FAILURE(Sync(server_));
  }
  CServerConnection& Connection() { return *model_.Connection(); }

  RecordingObserver observer_;
  CRouterModel model_{&observer_, std::nullopt};
  FakeServer server_;
};

TEST_F(ServerConnectionTest, FirstDumpIsReportedAsAWholeThenListByList) {
  ASSERT_NO_FATAL_FAILURE(Connect(server_));
  ASSERT_TRUE(server_.Send(ServerDump(true)));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::FrameBufferLocksChanged));
  EXPECT_EQ(observer_.Take(), testing::FirstDumpNotes(true));
  EXPECT_TRUE(model_.IsDevicePresent());
}

// Bytes a real server never sends this way, followed by one more block that
// marks the end of the case.
struct ReceiveCase {
  const char* name;
  std::vector<std::string> segments;
  const char16_t* input0;
  const char16_t* input1;
  const char16_t* output0;
  bool devicePresent;
  Notes notes;  // before the closing block's own
  friend void PrintTo(const ReceiveCase& row, std::ostream* out) { *out << row.name; }
};

class ReceivedBytes : public ServerConnectionTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceivedBytes, AreAssembledIntoBlocks) {
  const ReceiveCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(ConnectAndSync());
  for (const std::string& segment : c.segments) {
    ASSERT_TRUE(server_.Send(segment));
    std::this_thread::sleep_for(20ms);  // one TCP segment each
  }
  ASSERT_TRUE(server_.Send("SERIAL PORT LABELS:\n11 end of case\n\n"));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::SerialLabelsChanged));
  Notes expected = c.notes;
  expected.push_back(ModelNote(ChangeCode::SerialLabelsChanged));
  EXPECT_EQ(observer_.Take(), expected);
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), c.input0);
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 1), c.input1);
  EXPECT_EQ(model_.GetPortLabel(PortKind::VideoOutput, 0), c.output0);
  EXPECT_EQ(model_.IsDevicePresent(), c.devicePresent);
}

const std::string kLongLine(2000, 'x');
const std::string kFloodLines = [] {
  std::string lines;
  while (lines.size() < 3 * BlockReader::kMaxBlockBytes) lines += "1 " + std::string(500, 'f') + "\n";
  return lines;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedBytes,
    ::testing::Values(
        ReceiveCase{"BlockSplitOverSegments",
                    {"INPUT LA", "BELS:\n0 Ca", "mera\n1 Ca", "mera 2\n", "\n"},
                    u"Camera", u"Camera 2", u"Device 1", true, {ModelNote(ChangeCode::InputLabelsChanged)}},
        ReceiveCase{"TwoBlocksInOneSegment",
                    {"INPUT LABELS:\n0 A\n\nOUTPUT LABELS:\n0 B\n\n"},
                    u"A", u"Device 2", u"B", true,
                    {ModelNote(ChangeCode::InputLabelsChanged), ModelNote(ChangeCode::OutputLabelsChanged)}},
        ReceiveCase{"LongLineClearsTheBufferLaterBlocksApply",
                    {"INPUT LABELS:\n0 " + kLongLine + "\n1 lost with its block\n\n", "OUTPUT LABELS:\n0 B\n\n",
                     "INPUT LABELS:\n1 C\n\n"},
                    u"Device 1", u"C", u"B", true,
                    {ModelNote(ChangeCode::OutputLabelsChanged), ModelNote(ChangeCode::InputLabelsChanged)}},
        // Three times what the client keeps of one block: dropped whole.
        ReceiveCase{"OverlongBlockIsDroppedLaterBlocksApply",
                    {"INPUT LABELS:\n", kFloodLines, "0 not applied\n\n", "OUTPUT LABELS:\n0 B\n\n"},
                    u"Device 1", u"Device 2", u"B", true, {ModelNote(ChangeCode::OutputLabelsChanged)}},
        ReceiveCase{"HeaderEndingInCrLfIsIgnored",
                    {"INPUT LABELS:\r\n0 A\r\n\n"},
                    u"Device 1", u"Device 2", u"Device 1", true, {}},
        ReceiveCase{"LinesWithoutBlankOrColonAreHarmless",
                    {"VEXAPORT DEVICE:\nDevice present\nnonsense\nDevice present: false\n\n",
                     "INPUT LABELS:\n0\nnoblank\n\n1 B\n\n", "INPUT LABELS:\n1 B\n\n"},
                    u"Device 1", u"B", u"Device 1", false,
                    {ModelNote(ChangeCode::DeviceStatusChanged), ModelNote(ChangeCode::InputLabelsChanged)}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ServerConnectionTest, ARouteReachesTheModelOnlyThroughTheServersList) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndSync());
  // A negative source is refused before anything is queued.
  EXPECT_FALSE(model_.SetPortRoute(PortKind::VideoOutput, 3, PortKind::Input, -1, u"", false));
  EXPECT_FALSE(model_.SetPortRoute(PortKind::VideoOutput, 3, PortKind::ProcessingUnit, 1, u"", false));
  EXPECT_EQ(server_.ReadBlock(), "VIDEO OUTPUT ROUTING:\n3 -2\n\n");
  ASSERT_TRUE(server_.Send("ACK\n\n"));
  // The next block leaves only once the answer was taken in.
  model_.SetPortLock(PortKind::VideoOutput, 3, LockState::OwnedHere, false);
  EXPECT_EQ(server_.ReadBlock(), "VIDEO OUTPUT LOCKS:\n3 O\n\n");
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 3).sourceIndex, 3);
  EXPECT_EQ(model_.GetPortLock(PortKind::VideoOutput, 3), LockState::Unlocked);

  ASSERT_TRUE(server_.Send("ACK\n\nVIDEO OUTPUT ROUTING:\n3 -2\n\nVIDEO OUTPUT LOCKS:\n3 O\n\n"));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::OutputLocksChanged));
  EXPECT_EQ(model_.GetPortRoute(PortKind::VideoOutput, 3), (PortRoute{u"Device 4", 1, PortKind::ProcessingUnit}));
  EXPECT_EQ(model_.GetPortLock(PortKind::VideoOutput, 3), LockState::OwnedHere);
  EXPECT_THAT(observer_.Take(),
              ElementsAre(ModelNote(ChangeCode::VideoRoutingChanged), ModelNote(ChangeCode::OutputLocksChanged)));
}

TEST_F(ServerConnectionTest, AnUnlockQueuedBeforeARouteGoesFirstAndTheRouteWaitsForItsAnswer) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndSync());
  ASSERT_TRUE(server_.Send("VIDEO OUTPUT LOCKS:\n3 O\n\n"));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::OutputLocksChanged));
  // What a view does when the source of a port it holds changes.
  ASSERT_EQ(model_.GetPortLock(PortKind::VideoOutput, 3), LockState::OwnedHere);
  model_.SetPortLock(PortKind::VideoOutput, 3, LockState::Unlocked, false);
  model_.SetPortRoute(PortKind::VideoOutput, 3, PortKind::Input, 5, u"", false);
  EXPECT_EQ(server_.ReadBlock(), "VIDEO OUTPUT LOCKS:\n3 U\n\n");
  EXPECT_EQ(server_.ReadBlock(kQuietPeriod), std::nullopt);
  ASSERT_TRUE(server_.Send("ACK\n\n"));
  EXPECT_EQ(server_.ReadBlock(), "VIDEO OUTPUT ROUTING:\n3 5\n\n");
}

TEST_F(ServerConnectionTest, ARefusalEndsTheWaitAndTheNextBlockGoesOut) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndSync());
  model_.SetPortLock(PortKind::SerialPort, 0, LockState::OwnedHere, false);
  model_.SetPortRoute(PortKind::SerialPort, 0, PortKind::SerialPort, -1, u"", false);
  EXPECT_EQ(server_.ReadBlock(), "SERIAL PORT LOCKS:\n0 O\n\n");
  ASSERT_TRUE(server_.Send("NAK\n\n"));
  EXPECT_EQ(server_.ReadBlock(), "SERIAL PORT ROUTING:\n0 -1\n\n");
  EXPECT_EQ(model_.GetPortLock(PortKind::SerialPort, 0), LockState::Unlocked);
}

TEST_F(ServerConnectionTest, LabelsAndDirectionsGoOnlyWhereTheyDifferInTheirOrder) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndSync());
  // The copies the preferences edit.
  PortTexts inputs = model_.GetPortLabels(PortKind::Input);
  const PortTexts outputs = model_.GetPortLabels(PortKind::VideoOutput);
  const PortTexts monitoring = model_.GetPortLabels(PortKind::MonitoringOutput);
  const PortTexts serial = model_.GetPortLabels(PortKind::SerialPort);
  PortDirections directions = model_.GetSerialDirections();
  // Nothing changed: nothing is sent; the lock after it is the first block.
  Connection().QueueLabelSets(inputs, outputs, monitoring, serial);
  Connection().QueueDirectionSet(directions);
  model_.SetPortLock(PortKind::FrameBuffer, 0, LockState::OwnedHere, false);
  EXPECT_EQ(server_.ReadBlock(), "FRAME BUFFER LOCKS:\n0 O\n\n");
  ASSERT_TRUE(server_.Send("ACK\n\n"));

  PortTexts changedOutputs = outputs;
  PortTexts changedSerial = serial;
  inputs[2] = u"Camera 3";
  changedOutputs[0] = u"Programme";
  changedSerial[11] = u"VTR";
  directions[7] = kDirectionSlave;
  // Values from the user never change the model directly.
  EXPECT_FALSE(model_.SetPortLabel(PortKind::Input, 2, u"Camera 3", false));
  EXPECT_FALSE(model_.SetSerialDirection(7, kDirectionSlave, false));
  Connection().QueueLabelSets(inputs, changedOutputs, monitoring, changedSerial);
  Connection().QueueDirectionSet(directions);
  for (const char* expected : {"INPUT LABELS:\n2 Camera 3\n\n", "OUTPUT LABELS:\n0 Programme\n\n",
                               "SERIAL PORT LABELS:\n11 VTR\n\n", "SERIAL PORT DIRECTIONS:\n7 slave\n\n"}) {
    EXPECT_EQ(server_.ReadBlock(), expected);
    ASSERT_TRUE(server_.Send("ACK\n\n"));
  }
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 2), u"Device 3");
  EXPECT_EQ(model_.GetSerialDirection(7), kDirectionControl);
}

TEST_F(ServerConnectionTest, AServerClosingInsteadOfAnsweringEndsTheWaitAndReconnects) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndSync());
  model_.SetPortLock(PortKind::VideoOutput, 0, LockState::OwnedHere, false);
  ASSERT_TRUE(server_.ReadBlock());
  server_.CloseClient();
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::DeviceStatusChanged));
  ASSERT_TRUE(server_.Accept());
  EXPECT_FALSE(model_.IsDevicePresent());
  // Connection lost, router absent; then the new attempt says the router is
  // absent once more.
  ASSERT_TRUE(server_.Send(ServerDump(true)));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::AllChanged));
  EXPECT_THAT(observer_.Take(),
              ::testing::IsSupersetOf({kLostNote, ModelNote(ChangeCode::DeviceStatusChanged),
                                       ModelNote(ChangeCode::AllChanged)}));
  EXPECT_TRUE(model_.IsDevicePresent());
}

TEST_F(ServerConnectionTest, AServerClosingInsideABlockIsALostConnection) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndSync());
  ASSERT_TRUE(server_.Send("INPUT LABELS:\n0 never applied\n"));
  std::this_thread::sleep_for(20ms);
  server_.CloseClient();
  ASSERT_TRUE(observer_.WaitFor(kLostNote));
  ASSERT_TRUE(server_.Accept());
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), u"Device 1");
  const Notes notes = observer_.Take();
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0], kLostNote);
  EXPECT_EQ(notes[1], ModelNote(ChangeCode::DeviceStatusChanged));
}

TEST_F(ServerConnectionTest, AServerDownAtStartIsReportedOnceThenRetriedQuietly) {
  const uint16_t port = testing::UnusedPort();
  model_.SetServer(u"127.0.0.1", testing::PortText(port));
  ASSERT_TRUE(model_.StartConnection());
  ASSERT_TRUE(observer_.WaitFor(kFailedNote));
  // Queued while there is no connection: dropped when its turn comes.
  model_.SetPortLock(PortKind::VideoOutput, 1, LockState::OwnedHere, false);
  // Past the first retry.
  std::this_thread::sleep_for(std::chrono::milliseconds(CServerConnection::kRetryPauseMs) + 500ms);
  EXPECT_THAT(observer_.Taken(), ElementsAre(kFailedNote));

  FakeServer late("127.0.0.1", port);
  ASSERT_TRUE(late.Listening());
  ASSERT_TRUE(late.Accept(std::chrono::milliseconds(CServerConnection::kRetryPauseMs) + 2s));
  ASSERT_TRUE(late.Send(ServerDump(true)));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::AllChanged));
  // The frame labels follow the lists that complete the first refresh.
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::FrameLabelsChanged));
  EXPECT_EQ(observer_.Take().front(), kFailedNote);
  EXPECT_EQ(model_.GetFrameCount(), 2);
  model_.SetPortLock(PortKind::VideoOutput, 2, LockState::OwnedHere, false);
  EXPECT_EQ(late.ReadBlock(), "VIDEO OUTPUT LOCKS:\n2 O\n\n");

  // The server goes away: it drops the connection, and the client's next
  // attempt reaches its listener just before it closes too, so that attempt
  // is reset. The loss is reported; the failed attempts after it are not,
  // since the message was given for this target, and they go on until the
  // server is back.
  late.CloseClient();
  ASSERT_TRUE(observer_.WaitFor(kLostNote));
  ASSERT_TRUE(late.WaitForQueuedClient());
  late.Close();
  FakeServer back("127.0.0.1", port);
  ASSERT_TRUE(back.Listening());
  ASSERT_TRUE(back.Accept(std::chrono::milliseconds(CServerConnection::kRetryPauseMs) + 2s));
  const Notes afterLoss = observer_.Take();
  EXPECT_EQ(std::count(afterLoss.begin(), afterLoss.end(), kFailedNote), 0) << ::testing::PrintToString(afterLoss);
}

TEST_F(ServerConnectionTest, ANewServerSettingReconnectsTheSameDoesNot) {
  // Two servers at one port on two addresses. The system picks the first
  // one's port among those it also hands to outgoing sockets, so another
  // test's socket may hold it on the second address: pick again then.
  std::unique_ptr<FakeServer> server;
  std::unique_ptr<FakeServer> other;
  for (int attempt = 0; attempt < 20 && !(other && other->Listening()); ++attempt) {
    server = std::make_unique<FakeServer>();
    other = std::make_unique<FakeServer>("127.0.0.2", server->Port());
  }
  ASSERT_TRUE(other->Listening());
  ASSERT_NO_FATAL_FAILURE(Connect(*server));
  ASSERT_NO_FATAL_FAILURE(Sync(*server));
  const ServerAddress first = model_.GetServer();
  model_.SetServer(first.host, first.port);
  EXPECT_FALSE(server->WaitForClientClose(kQuietPeriod));

  model_.SetServer(u"127.0.0.2", first.port);
  EXPECT_TRUE(server->WaitForClientClose());
  ASSERT_TRUE(other->Accept());
  ASSERT_TRUE(other->Send(ServerDump(false)));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::AllChanged));
  // The attempt itself marks the router absent, since the first dump is over.
  EXPECT_EQ(observer_.Take().front(), ModelNote(ChangeCode::DeviceStatusChanged));
  EXPECT_FALSE(model_.IsDevicePresent());
}

TEST_F(ServerConnectionTest, ThisComputersOwnAddressIsReachedAsLocalhost) {
  const std::u16string own = LocalAddress();
  if (own == kLocalHostName) GTEST_SKIP() << "this computer has no address but the loopback one";
  // The server listens on the loopback address only, so only "localhost"
  // reaches it.
  ASSERT_NO_FATAL_FAILURE(Connect(server_, own));
  ASSERT_NO_FATAL_FAILURE(Sync(server_));
}

TEST_F(ServerConnectionTest, StopEndsAWaitForAnAnswer) {
  auto model = std::make_unique<CRouterModel>(&observer_, std::nullopt);
  model->SetServer(u"127.0.0.1", server_.PortText());
  ASSERT_TRUE(model->StartConnection());
  ASSERT_TRUE(server_.Accept());
  ASSERT_TRUE(server_.Send(ServerDump(true)));
  ASSERT_TRUE(observer_.WaitFor(ChangeCode::FrameBufferLocksChanged));
  model->SetPortLock(PortKind::VideoOutput, 0, LockState::OwnedHere, false);
  ASSERT_TRUE(server_.ReadBlock());
  // Also in the middle of a block.
  ASSERT_TRUE(server_.Send("INPUT LABELS:\n0 half\n"));
  auto stopped = std::async(std::launch::async, [&model] { model.reset(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(server_.WaitForClientClose());
}

}  // namespace
}  // namespace vexaport
