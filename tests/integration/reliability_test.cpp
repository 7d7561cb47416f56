// The real server and emulated router when things go wrong: a router that
// fails its arrival or refuses changes, a client that half-closes at once,
// an open-file limit as tight as a service manager's, and a log that must
// not fill the disk.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <thread>

#include "common/settings_store.h"
#include "server/debug_log.h"
#include "tests/emulator/emulator_process.h"
#include "tests/integration/server_process.h"
#include "tests/support/temp_dir.h"

namespace vexaport::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFirstDumpBlocks = 17;

// CPU time (user + system) the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) {
      system = std::stol(field);
      break;
    }
  }
  return user + system;
}

// A 2 x 1 PNG: an opaque red pixel and a half-transparent blue one.
const std::string kTinyPng(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08"
    "\x06\x00\x00\x00\xF4\x22\x7F\x8A\x00\x00\x00\x0E\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\x00\x42\x0D"
    "\x00\x0F\x7A\x03\x7E\x77\xE9\x7F\x97\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    71);

class ReliabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<ServerProcess>(dir.path());
    EmulatorOptions options;
    options.deviceDir = server->DeviceDir();
    router = std::make_unique<EmulatorProcess>(options);
  }
  void StartBoth() {
    ASSERT_TRUE(router->Start());
    ASSERT_TRUE(server->Start()) << server->Notifications();
  }
  std::unique_ptr<TestClient> Connect(const std::string& source) {
    auto client = std::make_unique<TestClient>(source, server->port());
    EXPECT_EQ(client->ReadHeaders(kFirstDumpBlocks).size(), kFirstDumpBlocks);
    return client;
  }
  // Reads device status blocks until one says `present`; false when none
  // did within the time.
  static bool WaitPresence(TestClient& client, bool present, int timeoutMs) {
    const std::string wanted = std::string("VEXAPORT DEVICE:\nDevice present: ") + (present ? "true" : "false") + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string block = client.ReadUntil("VEXAPORT DEVICE:", timeoutMs);
      if (block.empty()) return false;
      if (block.rfind(wanted, 0) == 0) return true;
    }
    return false;
  }

  TempDir dir;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<EmulatorProcess> router;
};

TEST_F(ReliabilityTest, ARouterWhoseArrivalFailedIsOpenedAgainAndNeverLost) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  auto client = Connect("127.0.0.2");
  for (const char* failure : {"fail open 1", "fail GetVideoOutputSources 1", "fail GetDeckControlConnections 2"}) {
    SCOPED_TRACE(failure);
    ASSERT_EQ(router->Command(failure), "ok");
    router->Command("unplug");
    ASSERT_TRUE(WaitPresence(*client, false, 5000));
    router->Command("plug");
    // The failed arrival tells the clients, then the router is tried again
    // while it stays plugged in.
    EXPECT_TRUE(WaitPresence(*client, true, 15000)) << "the router was lost after a failed arrival";
    for (int cycle = 0; cycle < 2; ++cycle) {
      router->Command("unplug");
      EXPECT_TRUE(WaitPresence(*client, false, 5000));
      router->Command("plug");
      EXPECT_TRUE(WaitPresence(*client, true, 5000)) << "cycle " << cycle;
    }
    EXPECT_EQ(router->State()["connections"], 1);
  }
}

TEST_F(ReliabilityTest, AClientThatHalfClosesAtOnceStillGetsItsFirstDump) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE(attempt);
    TestClient client("127.0.0.2", server->port());
    client.StopSending();
    EXPECT_EQ(client.ReadHeaders(kFirstDumpBlocks, 3000).size(), kFirstDumpBlocks);
    EXPECT_TRUE(client.WaitClosed(3000));
  }
}

// Each change reaches the router through one request kind; when the router
// refuses it, the sender still gets "ACK" but every client's list shows
// what the router holds.
TEST_F(ReliabilityTest, ARefusedChangeLeavesEveryListShowingTheRouter) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  auto sender = Connect("127.0.0.2");
  auto other = Connect("127.0.0.3");
  sender->Send("SERIAL PORT DIRECTIONS:\n1 slave\n3 slave\n\n");
  EXPECT_EQ(sender->ReadBlock(), "ACK\n\n");
  other->ReadUntil("SERIAL PORT DIRECTIONS:");
  sender->ReadUntil("SERIAL PORT DIRECTIONS:");
  sender->Send("SERIAL PORT ROUTING:\n0 1\n\n");
  EXPECT_EQ(sender->ReadBlock(), "ACK\n\n");
  other->ReadUntil("SERIAL PORT ROUTING:");
  sender->ReadUntil("SERIAL PORT ROUTING:");

  const struct {
    const char* failure;
    std::string change;
    std::string list;  // the list's start after the refused change
    const char* table;
    int port;
    int routerValue;
  } cases[] = {
      {"fail SetVideoOutputSource 3", "VIDEO OUTPUT ROUTING:\n0 7\n\n", "VIDEO OUTPUT ROUTING:\n0 0\n", "videoOutputs", 0, 0},
      {"fail SetVideoMonitoringSource 1", "VIDEO MONITORING OUTPUT ROUTING:\n2 -1\n\n",
       "VIDEO MONITORING OUTPUT ROUTING:\n0 0\n1 1\n2 2\n", "monitoringOutputs", 2, 2},
      {"fail SetProcessingOutputSource 1", "PROCESSING UNIT ROUTING:\n1 5\n\n", "PROCESSING UNIT ROUTING:\n0 0\n1 0\n",
       "processingUnits", 1, 0},
      // Joining 2 to 3 cuts 0-1 on the router's side too; the join refused,
      // nothing changed.
      {"fail SetDeckControlConnection 1", "SERIAL PORT ROUTING:\n2 3\n\n", "SERIAL PORT ROUTING:\n0 1\n1 0\n2 -1\n3 -1\n",
       "deckConnections", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_EQ(router->Command(c.failure), "ok");
    sender->Send(c.change);
    EXPECT_EQ(sender->ReadBlock(), "ACK\n\n");
    const std::string header = c.change.substr(0, c.change.find('\n') + 1);
    for (auto* client : {sender.get(), other.get()}) {
      const std::string list = client->ReadUntil(header.substr(0, header.size() - 1));
      EXPECT_EQ(list.substr(0, c.list.size()), c.list) << list;
    }
    EXPECT_EQ(router->State()[c.table][c.port], c.routerValue);
    router->Command("reset-faults");
  }

  // A cut of the old partner refused: the table is read back from the router.
  ASSERT_EQ(router->Command("fail SetDeckControlConnection 2"), "ok");
  sender->Send("SERIAL PORT ROUTING:\n0 3\n\n");
  EXPECT_EQ(sender->ReadBlock(), "ACK\n\n");
  const auto state = router->State()["deckConnections"];
  std::string expected = "SERIAL PORT ROUTING:\n";
  for (int port = 0; port < 12; ++port) {
    int partner = state[port].get<int>();
    if (partner == 255 || partner == port) partner = -1;
    expected += std::to_string(port) + " " + std::to_string(partner) + "\n";
  }
  EXPECT_EQ(other->ReadUntil("SERIAL PORT ROUTING:"), expected + "\n");
}

TEST_F(ReliabilityTest, AFrameTheRouterRefusedIsNotShownAsRouted) {
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  auto client = Connect("127.0.0.2");
  WriteFile(server->root() / "frames" / "still.png", kTinyPng);
  ASSERT_EQ(client->ReadUntil("FRAME LABELS:", 10000), "FRAME LABELS:\n0 still\n\n");
  ASSERT_EQ(router->Command("fail DownloadVexaPortFramebuffer 1"), "ok");
  client->Send("FRAME BUFFER ROUTING:\n0 still\n\n");
  EXPECT_EQ(client->ReadBlock(), "ACK\n\n");
  EXPECT_EQ(client->ReadUntil("FRAME BUFFER ROUTING:"), "FRAME BUFFER ROUTING:\n0 -1\n\n");
  client->Send("FRAME BUFFER ROUTING:\n0 still\n\n");
  EXPECT_EQ(client->ReadBlock(), "ACK\n\n");
  EXPECT_EQ(client->ReadUntil("FRAME BUFFER ROUTING:"), "FRAME BUFFER ROUTING:\n0 still\n\n");
}

// 256 sessions under the open-file limits a service manager gives by
// default (soft 1,024): every session is served, the 257th connection is
// closed, and the listener does not spin.
TEST_F(ReliabilityTest, TwoHundredFiftySixSessionsFitAServicesOpenFileLimit) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 2048) {
    GTEST_SKIP() << "the hard open-file limit (" << own.rlim_max << ") is below the 2,048 this test gives the server";
  }
  server->SetOpenFileLimit(1024, 2048);
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 256; ++i) {
    clients.push_back(std::make_unique<TestClient>("127.0.0." + std::to_string(2 + i % 200), server->port()));
    ASSERT_TRUE(clients.back()->Connected());
  }
  for (auto& c : clients) ASSERT_EQ(c->ReadHeaders(kFirstDumpBlocks).size(), kFirstDumpBlocks);
  const long before = CpuTicks(server->pid());
  TestClient extra("127.0.0.250", server->port());
  EXPECT_TRUE(extra.WaitClosed(3000));
  std::this_thread::sleep_for(1s);
  EXPECT_LT(CpuTicks(server->pid()) - before, 30) << "the server burns CPU with its table full";
  EXPECT_EQ(ReadFile(server->LogFile()).find("VEXAPORTSERVER: Unable to accept incoming connection"), std::string::npos);
}

// A hard limit too low for 256 sessions: the server says so, the connections
// that find no descriptor are closed at once, and it serves again once
// clients leave.
TEST_F(ReliabilityTest, ConnectionsBeyondAHardOpenFileLimitAreClosedWithoutSpinning) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime needs descriptors of its own (its memory checks
  // open a pipe) and reports false faults once there are none left.
  GTEST_SKIP() << "a sanitized server cannot run out of descriptors cleanly";
#endif
  server->SetOpenFileLimit(96, 96);
  ASSERT_NO_FATAL_FAILURE(StartBoth());
  std::vector<std::unique_ptr<TestClient>> clients;
  int served = 0;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<TestClient>("127.0.0.2", server->port()));
    if (clients.back()->ReadHeaders(kFirstDumpBlocks, 2000).size() == kFirstDumpBlocks) ++served;
  }
  EXPECT_GT(served, 5);
  EXPECT_LT(served, 40);
  const long before = CpuTicks(server->pid());
  std::vector<std::unique_ptr<TestClient>> refused;
  for (int i = 0; i < 5; ++i) {
    refused.push_back(std::make_unique<TestClient>("127.0.0.3", server->port()));
    EXPECT_TRUE(refused.back()->WaitClosed(3000)) << "a connection without a descriptor hangs";
  }
  std::this_thread::sleep_for(1s);
  EXPECT_LT(CpuTicks(server->pid()) - before, 30) << "the listener spins";
  clients.clear();
  refused.clear();
  std::this_thread::sleep_for(500ms);
  TestClient later("127.0.0.2", server->port());
  EXPECT_EQ(later.ReadHeaders(kFirstDumpBlocks).size(), kFirstDumpBlocks);
  EXPECT_NE(ReadFile(server->LogFile()).find("VEXAPORTSERVER: Open file limit is 96 (hard limit 96)"), std::string::npos);
}

// At "DebugLvl" 1 a flood of garbage writes a problem line per 4 KB; the
// log is rotated at its size and keeps a few old files.
TEST_F(ReliabilityTest, TheDebugLogIsRotatedAtItsSize) {
  server.reset();
  server = std::make_unique<ServerProcess>(dir.path(), 1);
  {
    auto key = SettingsKey::Create(kServerKeyPath, nullptr, server->SettingsDir());
    key->SetDword("DebugLogRotateKB", 16);
    key->SetDword("DebugLogKeptFiles", 2);
  }
  ASSERT_NO_FATAL_FAILURE(StartBoth()) << ReadFile(server->LogFile());
  auto client = Connect("127.0.0.2");
  const std::string garbage(1 << 20, 'x');
  for (int i = 0; i < 4; ++i) client->Send(garbage);
  client->Send("\n\n");
  EXPECT_EQ(client->ReadBlock(10000), "NAK\n\n");
  const auto log = server->LogFile();
  std::uintmax_t total = 0;
  for (const auto& path : {log, std::filesystem::path(log.string() + ".1"), std::filesystem::path(log.string() + ".2")}) {
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_LE(std::filesystem::file_size(path), 16u * 1024) << path;
    total += std::filesystem::file_size(path);
  }
  EXPECT_FALSE(std::filesystem::exists(log.string() + ".3"));
  EXPECT_GT(total, 16u * 1024);
  EXPECT_NE(ReadFile(log.string() + ".1").find("Read buffer overflow, flushing buffer.\n"), std::string::npos);
}

}  // namespace
}  // namespace vexaport::testing
