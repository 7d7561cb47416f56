// The real server and the real emulated router, spoken to over TCP from
// several loopback addresses: 127.0.0.1 is the local client, 127.0.0.2 and
// 127.0.0.3 are remote ones.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "common/settings_store.h"
#include "tests/emulator/emulator_process.h"
#include "tests/integration/server_process.h"
#include "tests/support/temp_dir.h"

namespace vexaport::testing {
namespace {

// The headers of the first dump, in the order a client receives them while the router is present.
// Connect reads this many blocks by default. Dropping every header that contains "ROUTING" removes
// 5 of the 17 and leaves the 12 expected without the router.
const std::vector<std::string> kPresentDump = {
    "VEXAPORT DEVICE:", "INPUT LABELS:", "OUTPUT LABELS:", "MONITORING OUTPUT LABELS:", "SERIAL PORT LABELS:",
    "SERIAL PORT DIRECTIONS:", "VIDEO OUTPUT ROUTING:", "VIDEO MONITORING OUTPUT ROUTING:", "SERIAL PORT ROUTING:",
    "PROCESSING UNIT ROUTING:", "FRAME LABELS:", "FRAME BUFFER ROUTING:", "VIDEO OUTPUT LOCKS:",
    "MONITORING OUTPUT LOCKS:", "SERIAL PORT LOCKS:", "PROCESSING UNIT LOCKS:", "FRAME BUFFER LOCKS:"};

// Each test gets a fresh folder, server and emulator. The emulator is pointed at the server's
// device folder, so both work on the same device.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<ServerProcess>(dir.path());
    // The lambda reads server->DeviceDir(), so the server must already exist when the emulator is
    // built.
    router = std::make_unique<EmulatorProcess>([&] { EmulatorOptions o; o.deviceDir = server->DeviceDir(); return o; }());
  }
  // A failed ASSERT here ends only this helper, not the test. A caller that must stop on failure
  // wraps the call in ASSERT_NO_FATAL_FAILURE.
  void StartBoth() {
    ASSERT_TRUE(router->Start());
    ASSERT_TRUE(server->Start()) << server->Notifications();
  }
  // A connected client that has read its first dump.
  std::unique_ptr<TestClient> Connect(const std::string& source, std::size_t dumpBlocks = kPresentDump.size()) {
    // TestClient's constructor retries a refused connection for up to 20 s.
    auto client = std::make_unique<TestClient>(source, server->port());
    EXPECT_TRUE(client->Connected());
    // ReadHeaders returns fewer headers on a timeout. EXPECT lets the test go on with that client
    // anyway.
    EXPECT_EQ(client->ReadHeaders(dumpBlocks).size(), dumpBlocks);
    return client;
  }

  // Members are destroyed in reverse order, so the folder outlives the router and the server that
  // use it.
  TempDir dir;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<EmulatorProcess> router;
};

// The same ServerProcess is started and stopped three times on one port, and each Start waits for
// READY=1 first.
TEST_F(ServerTest, ReadyIsReportedOnlyOnceThePortTakesConnections) {
  ASSERT_TRUE(router->Start());
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(server->Start()) << server->Notifications();
    // One attempt, no retry: whatever is ordered after the service finds
    // its port open.
    const int fd = ConnectFrom("127.0.0.1", server->port(), 0);
    EXPECT_GE(fd, 0) << "run " << run;
    if (fd >= 0) ::close(fd);
    // A clean exit with status 0 is required before the next run binds the same port again.
    EXPECT_EQ(server->Stop(), 0);
  }
}

TEST_F(ServerTest, FirstDumpComesInOrderWithAndWithoutTheRouter) {
  StartBoth();
  TestClient present("127.0.0.2", server->port());
  EXPECT_EQ(present.ReadHeaders(kPresentDump.size()), kPresentDump);

  // Waits up to 2 s for a block headed FRAME BUFFER ROUTING: or for a timeout. This gives the
  // server time to see the router leave before the second client connects.
  router->Command("unplug");
  present.ReadUntil("FRAME BUFFER ROUTING:", 2000);
  TestClient absent("127.0.0.2", server->port());
  std::vector<std::string> expected;
  for (const auto& h : kPresentDump) {
    if (h.find("ROUTING") == std::string::npos) expected.push_back(h);
  }
  EXPECT_EQ(absent.ReadHeaders(expected.size()), expected);
  // No further block may arrive within 300 ms of the twelfth.
  EXPECT_EQ(absent.ReadBlock(300), "") << "nothing more";
}

TEST_F(ServerTest, AClientThatStopsSendingStillGetsItsAnswerAndItsFirstDump) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  // As `printf 'INPUT LABELS:\n\n' | nc -q1 ...` does: the close may reach
  // the session before or after its first wake-up, so try it a few times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The attempt number is attached to every failure inside this pass.
    SCOPED_TRACE(attempt);
    TestClient client("127.0.0.2", server->port());
    client.Send("INPUT LABELS:\n\n");
    client.StopSending();
    std::vector<std::string> headers;
    // Keeps each header with its newline: "ACK\n\n" becomes "ACK\n". The loop ends on a 2 s
    // silence or when the connection closes.
    for (std::string block; !(block = client.ReadBlock(2000)).empty();) headers.push_back(block.substr(0, block.find('\n') + 1));
    // Exactly one answer is expected for the one request, alongside the full first dump in any
    // order.
    EXPECT_EQ(std::count(headers.begin(), headers.end(), "ACK\n"), 1);
    for (const std::string& header : kPresentDump) {
      EXPECT_NE(std::find(headers.begin(), headers.end(), header + "\n"), headers.end()) << header;
    }
    // Once the client has closed its sending side, the server is expected to close the connection
    // too.
    EXPECT_TRUE(client.WaitClosed(2000));
  }
}

TEST_F(ServerTest, AChangeIsAcknowledgedThenSentToEveryClient) {
  StartBoth();
  auto sender = Connect("127.0.0.2");
  auto other = Connect("127.0.0.3");
  // Routes output 3 to -2. The answer comes first, then the changed list.
  sender->Send("VIDEO OUTPUT ROUTING:\n3 -2\n\n");
  EXPECT_EQ(sender->ReadBlock(), "ACK\n\n");
  const std::string list = sender->ReadBlock();
  // Outputs 0 to 2 are expected to route to themselves, as the emulator starts them.
  EXPECT_NE(list.find("VIDEO OUTPUT ROUTING:\n0 0\n1 1\n2 2\n3 -2\n"), std::string::npos) << list;
  // The other client sent nothing, so its next block must be the same broadcast, byte for byte.
  EXPECT_EQ(other->ReadBlock(), list);
  // The change must reach the emulated router, not just the server's view of it.
  EXPECT_EQ(router->State()["videoOutputs"][3], -2);
}

TEST_F(ServerTest, BadBlocksAreRefusedAndTheNextIsJudgedNormally) {
  StartBoth();
  auto client = Connect("127.0.0.2");
  const struct {
    const char* name;
    std::string block;
    std::string answer;
  } cases[] = {
      {"unknown header", "HELLO:\n\n", "NAK\n\n"},
      {"blank before the colon", "INPUT LABELS :\n\n", "NAK\n\n"},
      {"line without a value", "OUTPUT LABELS:\n3\n\n", "NAK\n\n"},
      {"frame labels", "FRAME LABELS:\n\n", "NAK\n\n"},
      {"4096 bytes without an end, then an end", std::string(5000, 'x') + "\n\n", "NAK\n\n"},
      {"lower case header, CR LF", "input labels:\r\n0 Cam\r\n\r\n", "ACK\n\n"},
  };
  // Each answer is read before the next block is sent. Anything left over from a refused block
  // would therefore show up as a wrong answer to the next case.
  for (const auto& c : cases) {
    client->Send(c.block);
    EXPECT_EQ(client->ReadBlock(), c.answer) << c.name;
    if (c.answer == "ACK\n\n") {
      // 20 characters cover "INPUT LABELS:\n0 Cam\n": 13 + 1 + 5 + 1. This shows the lower-case CR
      // LF block was stored and broadcast in the normal form.
      EXPECT_EQ(client->ReadBlock().substr(0, 20), "INPUT LABELS:\n0 Cam\n") << c.name;
    }
  }
  client->Send("OUTPUT LABELS:\n0 " + std::string(300, 'y') + "\n\n");
  EXPECT_EQ(client->ReadBlock(), "ACK\n\n");
  // 17 is the length of "OUTPUT LABELS:\n0 ". The 300-character label comes back cut to 255
  // characters.
  EXPECT_EQ(client->ReadBlock().substr(0, 17 + 255 + 1), "OUTPUT LABELS:\n0 " + std::string(255, 'y') + "\n");
  // Two blocks in one packet get one answer: the second is lost.
  client->Send("INPUT LABELS:\n1 a\n\nINPUT LABELS:\n2 b\n\n");
  EXPECT_EQ(client->ReadBlock(), "ACK\n\n");
  const std::string labels = client->ReadBlock();
  // Label 1 took "a" while label 2 kept "Device 3", which shows the second block in the packet was
  // not applied.
  EXPECT_NE(labels.find("\n1 a\n2 Device 3\n"), std::string::npos) << labels;
  // Neither a second answer nor a second list arrives.
  EXPECT_EQ(client->ReadBlock(300), "");
}

TEST_F(ServerTest, LocksAreSeenPerAddressAndTheLocalClientOverrides) {
  StartBoth();
  auto owner = Connect("127.0.0.2");
  auto other = Connect("127.0.0.3");
  auto local = Connect("127.0.0.1");
  // Output 4 is locked by 127.0.0.2.
  owner->Send("VIDEO OUTPUT LOCKS:\n4 O\n\n");
  EXPECT_EQ(owner->ReadBlock(), "ACK\n\n");
  // 35 characters: the 19-character header, its newline, then three "n U\n" lines of 4 and "3 U".
  EXPECT_EQ(owner->ReadBlock().substr(0, 35), "VIDEO OUTPUT LOCKS:\n0 U\n1 U\n2 U\n3 U");
  // The other address sees output 4 as "L", while the local client sees the owner's "O".
  EXPECT_NE(other->ReadBlock().find("\n4 L\n"), std::string::npos);
  EXPECT_NE(local->ReadBlock().find("\n4 O\n"), std::string::npos);

  // The client from the other address still gets "ACK", but its line for the locked output is
  // ignored.
  other->Send("VIDEO OUTPUT ROUTING:\n4 1\n\n");
  EXPECT_EQ(other->ReadBlock(), "ACK\n\n");
  EXPECT_NE(other->ReadBlock().find("\n4 4\n"), std::string::npos) << "refused line: the route is unchanged";
  // The routing broadcast is drained on the other two clients, so their next reads start at the
  // following change.
  owner->ReadBlock();
  local->ReadBlock();

  // The serial partner rule across addresses.
  owner->Send("SERIAL PORT LOCKS:\n9 O\n\n");
  // Waits on all three clients for the serial lock broadcast before the next request.
  owner->ReadUntil("SERIAL PORT LOCKS:");
  other->ReadUntil("SERIAL PORT LOCKS:");
  local->ReadUntil("SERIAL PORT LOCKS:");
  other->Send("SERIAL PORT ROUTING:\n2 9\n\n");
  EXPECT_EQ(other->ReadBlock(), "ACK\n\n");
  // Port 2 ends at -1 rather than 9, because port 9 is locked by another address.
  EXPECT_NE(other->ReadBlock().find("\n2 -1\n"), std::string::npos);

  // Drains the serial routing broadcast left on the local client.
  local->ReadBlock();
  // The local client releases a lock held by another address, and every client then sees "U".
  local->Send("VIDEO OUTPUT LOCKS:\n4 U\n\n");
  EXPECT_EQ(local->ReadBlock(), "ACK\n\n");
  EXPECT_NE(other->ReadUntil("VIDEO OUTPUT LOCKS:").find("\n4 U\n"), std::string::npos);
}

TEST_F(ServerTest, UnplugAndPlugReachEveryClient) {
  StartBoth();
  auto a = Connect("127.0.0.2");
  auto b = Connect("127.0.0.3");
  router->Command("unplug");
  for (auto* client : {a.get(), b.get()}) {
    // After an unplug, each client gets only the device block, and no routing list follows within
    // 300 ms.
    EXPECT_EQ(client->ReadBlock(), "VEXAPORT DEVICE:\nDevice present: false\n\n");
    EXPECT_EQ(client->ReadBlock(300), "") << "routing lists are empty while the router is away";
  }
  router->Command("plug");
  for (auto* client : {a.get(), b.get()}) {
    // After a plug, the device block and the five routing lists arrive in this order.
    EXPECT_EQ(client->ReadHeaders(6), (std::vector<std::string>{"VEXAPORT DEVICE:", "VIDEO OUTPUT ROUTING:",
                                                                "VIDEO MONITORING OUTPUT ROUTING:", "SERIAL PORT ROUTING:",
                                                                "PROCESSING UNIT ROUTING:", "FRAME BUFFER ROUTING:"}));
  }
}

TEST_F(ServerTest, StopClosesEveryClientSavesSettingsAndExitsWithZero) {
  StartBoth();
  auto a = Connect("127.0.0.2");
  auto b = Connect("127.0.0.3");
  auto c = Connect("127.0.0.1");
  // A settings change less than ten seconds old must still reach disk on stop.
  a->Send("SERIAL PORT LABELS:\n0 VTR 1\n\n");
  EXPECT_EQ(a->ReadBlock(), "ACK\n\n");
  EXPECT_EQ(server->Stop(), 0);
  for (auto* client : {a.get(), b.get(), c.get()}) EXPECT_TRUE(client->WaitClosed());
  EXPECT_NE(server->Notifications().find("STOPPING=1"), std::string::npos);
  // The key is read from the server's settings folder.
  auto key = SettingsKey::Open("Software\\Veltrane Design\\Veltrane Teamstead Vexaport Daemon", nullptr, server->SettingsDir());
  EXPECT_EQ(key->ReadString("Serial 0"), "VTR 1");
  const std::string log = ReadFile(server->LogFile());
  std::size_t signalled = 0;
  // Starting the next search one past each match counts every occurrence: three clients, three
  // lines.
  for (std::size_t at = 0; (at = log.find("requested notification of our exit, signaling.\n", at)) != std::string::npos; ++at) {
    ++signalled;
  }
  EXPECT_EQ(signalled, 3u);
  // The last exit-signal line must come before the line that ends the client wait.
  EXPECT_LT(log.rfind("requested notification of our exit"), log.find("VEXAPORTDC: All clients exited or will be terminated forcefully.\n"));
}

TEST_F(ServerTest, SigtermEndsAServerWhoseStatusReportsFail) {
  // Reporting RUNNING fails, so the server has reported itself stopped while
  // its listener runs on; the stop control must still end it.
  ASSERT_TRUE(router->Start());
  ASSERT_TRUE(server->StartUnreported());
  // -1 would mean the server outlived 10 s after SIGTERM and had to be killed.
  EXPECT_NE(server->Stop(true, 10000), -1) << "still running after SIGTERM";
  std::ifstream log(server->LogFile());
  // Reads the whole log into one string.
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("SERVICE: Can't set service state after initialisation."), std::string::npos);
  EXPECT_NE(text.find("SERVICE: Main thread terminated. FINISHED.\n"), std::string::npos);
}

TEST_F(ServerTest, SettingsAreSavedTenSecondsAfterTheFirstChange) {
  StartBoth();
  auto client = Connect("127.0.0.2");
  client->Send("INPUT LABELS:\n0 First\n\n");
  client->ReadBlock();
  // The key is reopened on each call, so it reads what is on disk at that moment.
  const auto key = [&] {
    return SettingsKey::Open("Software\\Veltrane Design\\Veltrane Teamstead Vexaport Daemon", nullptr, server->SettingsDir())
        ->ReadString("Source 0");
  };
  std::this_thread::sleep_for(std::chrono::seconds(8));
  // At 8 s the value must not be saved yet; by 12 s it must be.
  EXPECT_FALSE(key().has_value());
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(key(), "First");
}

TEST_F(ServerTest, ASecondServerStopsAtTheDriverMutexAndABusyPortStopsTheService) {
  StartBoth();
  TempDir otherRoot;
  // The driver mutex guards one router: a second server on the same device
  // folder is refused, one on a folder of its own starts beside the first.
  std::filesystem::create_directory_symlink(server->DeviceDir(), otherRoot.path() / "devices");
  ServerProcess second(otherRoot.path());
  // False here means the child exited before it sent READY=1.
  EXPECT_FALSE(second.Start());
  EXPECT_NE(ReadFile(second.LogFile()).find("SERVICE: Driver mutex already exists -- is firmware updater running?\n"),
            std::string::npos);
  EXPECT_NE(second.Notifications().find("EXIT"), std::string::npos);
  TempDir ownRoot;
  ServerProcess beside(ownRoot.path());
  EXPECT_TRUE(beside.Start());
  EXPECT_EQ(beside.Stop(), 0);
  // The first server is stopped, so its port is free for the holder socket below.
  EXPECT_EQ(server->Stop(), 0);

  // Port taken by another listener: the listener stops the service.
  TempDir thirdRoot;
  ServerProcess third(thirdRoot.path());
  // The third server is pointed at the port that the holder will occupy.
  auto key = SettingsKey::Create("Software\\Veltrane Design\\Veltrane Teamstead Vexaport Daemon", nullptr, third.SettingsDir());
  key->SetDword("ServerPort", server->port());
  key->Flush();
  // The holder binds the port on every local address and listens on it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->port());
  ::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(holder, 1);
  // A listener that never listened is a failed start: the exit status says
  // so, and READY=1 was never sent.
  EXPECT_FALSE(third.Start());
  // Without SIGTERM, Stop returns the exit status Start found, which is 1.
  EXPECT_EQ(third.Stop(false), 1);
  EXPECT_EQ(third.Notifications().find("READY=1"), std::string::npos);
  ::close(holder);
  EXPECT_NE(ReadFile(third.LogFile()).find("VEXAPORTSERVER: Can't bind to specified port!\n"), std::string::npos);
}

TEST_F(ServerTest, The257thConnectionIsClosedAndItsSlotReusedLater) {
  StartBoth();
  std::vector<std::unique_ptr<TestClient>> clients;
  // 256 connections, all from 127.0.0.2.
  for (int i = 0; i < 256; ++i) {
    clients.push_back(std::make_unique<TestClient>("127.0.0.2", server->port()));
    ASSERT_TRUE(clients.back()->Connected());
  }
  // Every client must get its first block before the extra one connects, so all 256 are being
  // served.
  for (auto& c : clients) ASSERT_FALSE(c->ReadBlock().empty());
  TestClient extra("127.0.0.3", server->port());
  EXPECT_TRUE(extra.WaitClosed());
  EXPECT_EQ(extra.ReadBlock(100), "");
  // Destroying the last client closes its socket. The 300 ms pause gives the server time to free
  // that slot.
  clients.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TestClient next("127.0.0.3", server->port());
  // 17 characters: "VEXAPORT DEVICE:\n".
  EXPECT_EQ(next.ReadBlock().substr(0, 17), "VEXAPORT DEVICE:\n");
}

// A 2 x 1 PNG: an opaque red pixel and a half-transparent blue one.
const std::string kTinyPng(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08"
    "\x06\x00\x00\x00\xF4\x22\x7F\x8A\x00\x00\x00\x0E\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\x00\x42\x0D"
    "\x00\x0F\x7A\x03\x7E\x77\xE9\x7F\x97\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    71);

// A still dropped into the frame folder becomes a frame every client is
// offered, and routing it loads it into the router's frame buffer.
TEST_F(ServerTest, ADroppedStillBecomesAFrameThatLoadsIntoTheRouter) {
  StartBoth();
  auto client = Connect("127.0.0.2");
  // The server watches this folder, because WriteSettings named it as FrameDirectory.
  WriteFile(server->root() / "frames" / "logo.png", kTinyPng);
  // The 10 s timeout allows for the folder being watched and the still being read.
  EXPECT_EQ(client->ReadBlock(10000), "FRAME LABELS:\n0 logo\n\n");
  client->Send("FRAME BUFFER ROUTING:\n0 logo\n\n");
  EXPECT_EQ(client->ReadBlock(), "ACK\n\n");
  EXPECT_EQ(client->ReadBlock(), "FRAME BUFFER ROUTING:\n0 logo\n\n");
  // The emulator reports the frame buffer contents as a hash, so this checks what the router
  // actually holds.
  EXPECT_EQ(router->State()["frameBufferSha256"], "6a3a6e37fd7bdd37033c725b63fe96586b7777597d40586d926a143816d8bb30");
}

// The real server installed, started, stopped and deleted through its own
// command line, with the built-in service manager.
TEST_F(ServerTest, CommandLineDrivesTheServiceThroughTheBuiltInManager) {
  ASSERT_TRUE(router->Start());
  // The variables are set in the test process and inherited by every run, and they are unset again
  // at the end.
  TempDir services;
  ::setenv("VEXAPORT_SERVICE_DIR", services.path().c_str(), 1);
  ::setenv("VEXAPORT_SETTINGS_DIR", server->SettingsDir().c_str(), 1);
  ::setenv("VEXAPORT_DEVICE_DIR", server->DeviceDir().c_str(), 1);
  ::setenv("VEXAPORT_LOG_DIR", (server->root() / "logs").c_str(), 1);
  // Only the program's standard output is compared.
  const auto run = [](std::vector<std::string> args) { return RunAndCapture(ServerProcess::BinaryPath(), args); };

  EXPECT_EQ(run({"-i"}), "Successfully installed Veltrane Teamstead Vexaport Daemon service.\n");
  EXPECT_EQ(run({"-s"}), "Service started successfully.\n");
  // The installed service reads the settings written by this fixture's ServerProcess, so it
  // listens on server->port().
  TestClient client("127.0.0.2", server->port());
  EXPECT_EQ(client.ReadBlock().substr(0, 38), "VEXAPORT DEVICE:\nDevice present: true\n");
  EXPECT_EQ(run({"-k"}), "Service stopped successfully.\n");
  EXPECT_TRUE(client.WaitClosed());
  // The extra argument after -d does not change the result.
  EXPECT_EQ(run({"-d", "extra"}), "Successfully deleted Veltrane Teamstead Vexaport Daemon service.\n");
  // Once the service is deleted, -k can no longer find it.
  EXPECT_EQ(run({"-k"}), "ERROR: Unable to get handle to service. Is it installed?\n");
  // The slash form prints a banner. Only its first 52 characters are compared, so the version text
  // is not checked.
  EXPECT_EQ(run({"/i"}).substr(0, 52), "\nVeltrane Teamstead Vexaport Daemon Service (Version");
  for (const char* name : {"VEXAPORT_SERVICE_DIR", "VEXAPORT_SETTINGS_DIR", "VEXAPORT_DEVICE_DIR", "VEXAPORT_LOG_DIR"}) {
    ::unsetenv(name);
  }
}

}  // namespace
}  // namespace vexaport::testing
