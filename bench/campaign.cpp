// The fault campaign: the real server and the emulated router tried as a
// studio's operators and a hostile network would, each part bounded in
// time:
//   load     255 clients from different loopback addresses make random
//            valid changes and read everything; afterwards every client's
//            lists equal a fresh client's, the router's tables and the
//            settings saved at shutdown;
//   garbage  garbage, oversized and malformed input from many connections
//            while working clients change their own ports: they lose
//            nothing, and their latency is measured with and without it;
//   hostile  clients that never read, vanish (RST) mid-block or half-close;
//            the server still serves, and stops in order with them all;
//   plug     unplug/plug cycles under traffic with failures, short tables
//            and delays mixed in, and the emulator killed and restarted;
//            after each, every client sees the router and lists equal it;
//   kill     SIGKILLs of the server around its saves: the settings parse,
//            hold old or new values only, and a restart serves them;
//   churn    connect/disconnect cycles: descriptors, threads and memory
//            after them equal those before, within a small margin.
// Prints one table of figures; exits 1 naming everything lost, wrong or
// leaked, 0 when nothing was.
//
//   vexaport_campaign [--short] [--sanitized] [--load-seconds N]
// --sanitized: the server is built with a sanitizer; its memory growth is
// shown but not judged.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/campaign_client.h"
#include "bench/load_support.h"
#include "common/protocol_keywords.h"
#include "common/settings_store.h"
#include "server/debug_log.h"
#include "tests/emulator/emulator_process.h"
#include "tests/integration/server_process.h"
#include "tests/support/temp_dir.h"

namespace vexaport::campaign {
namespace {

using bench::Clock;
using bench::Measure;
using bench::ProcessFigures;
using bench::Micros;
using bench::Percentile;
using testing::EmulatorOptions;
using testing::EmulatorProcess;
using testing::ServerProcess;
using testing::TempDir;

constexpr int kLoadClients = 255;
// Random changes and the settings checks use ports 0 to 11 only.
constexpr int kPorts = 12;
// This is the bound for every wait on a first dump or an answer in every phase.
constexpr int kAnswerTimeoutMs = 10000;
// The server's log level in service: problems only.
constexpr uint32_t kServiceDebugLevel = 1;
// Margins for the churn: what 20,000 sessions may leave behind.
constexpr int kDescriptorMargin = 2;
constexpr int kThreadMargin = 1;
// The value is in kB to match ProcessFigures::rssKb: 8 * 1024 kB is 8 MB.
constexpr long kMemoryMarginKb = 8 * 1024;

// Holds the defaults of a full run. --short replaces the whole struct by aggregate initialisation
// in Main, so the order of these fields is the order of the values given there.
struct Settings {
  int loadSeconds = 600;
  int garbageSeconds = 60;
  int garbageConnections = 64;
  int plugCycles = 100;
  int kills = 50;
  int churnCycles = 20000;
  // A server built with a sanitizer keeps shadow memory and histories that
  // grow with its work: memory growth is then no sign of a leak.
  bool checkMemory = true;
};

// Formats with printf's %.*f, so it rounds to `decimals` places. For example, Fixed(1.234, 2) is
// "1.23" and Fixed(12.0) is "12".
std::string Fixed(double value, int decimals = 0) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The loopback address of client `i` (0 ... 65,000), away from 127.0.0.1.
std::string Address(int block, int i) { return "127." + std::to_string(block) + "." + std::to_string(i / 250) + "." + std::to_string(2 + i % 250); }

// ---- what the campaign found and measured ----------------------------------

class Report {
 public:
  // Problems of one kind (the text before its first digit) are shown up to
  // kShownPerKind times, then counted, so one phase's flood never hides
  // another phase's finding.
  void Problem(const std::string& text) {
    // Problem can be called from load, garbage and traffic threads at once.
    std::lock_guard<std::mutex> guard(lock_);
    // For example, "WRONG: load client 7 could not connect" has the kind "WRONG: load client ". A
    // text with no digit has find_first_of return npos, so the whole text is its kind.
    const std::string kind = text.substr(0, text.find_first_of("0123456789"));
    // The sixth and later problems of a kind are only counted; problemCount_ still grows, so the
    // total printed covers them.
    if (++kinds_[kind] <= kShownPerKind) problems_.push_back(text);
    ++problemCount_;
  }
  // Besides being stored for the final table, each figure is echoed to stderr at once, so a long
  // run shows progress.
  void Figure(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> guard(lock_);
    figures_.emplace_back(name, value);
    std::fprintf(stderr, "campaign: %s: %s\n", name.c_str(), value.c_str());
  }
  // Returns the exit status of the campaign: 0 with no problems, 1 otherwise.
  int Print() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t width = 0;
    // The name column is padded to the longest figure name so the values line up.
    for (const auto& [name, value] : figures_) width = std::max(width, name.size());
    std::printf("\n%-*s  %s\n", static_cast<int>(width), "figure", "value");
    for (const auto& [name, value] : figures_) std::printf("%-*s  %s\n", static_cast<int>(width), name.c_str(), value.c_str());
    if (problemCount_ == 0) {
      std::printf("\nnothing lost, wrong or leaked\n");
      return 0;
    }
    // problemCount_ counts every problem reported, including those not kept in problems_.
    std::printf("\n%zu problems:\n", problemCount_);
    for (const auto& p : problems_) std::printf("  %s\n", p.c_str());
    // For example, 8 problems of one kind print 5 lines and then "... and 3 more".
    for (const auto& [kind, count] : kinds_) {
      if (count > kShownPerKind) std::printf("  ... and %zu more \"%s...\"\n", count - kShownPerKind, kind.c_str());
    }
    return 1;
  }

 private:
  static constexpr std::size_t kShownPerKind = 5;
  // mutable so the const Print can still take the lock.
  mutable std::mutex lock_;  // guards everything below
  std::vector<std::string> problems_;
  std::map<std::string, std::size_t> kinds_;
  std::size_t problemCount_ = 0;
  std::vector<std::pair<std::string, std::string>> figures_;
};

// ---- the system under test ---------------------------------------------------

class Rig {
 public:
  // root_ is built before this body runs, since it is declared before server_. server_ must exist
  // before StartRouter, which reads its device directory. The server is only constructed here, not
  // started. A router that fails to start is left to the report.
  explicit Rig(Report& report) : report_(report) {
    server_ = std::make_unique<ServerProcess>(root_.path(), kServiceDebugLevel);
    StartRouter();
  }

  // Builds a new EmulatorProcess on every call, so the previous one held in router_ is destroyed
  // by the unique_ptr assignment. RunPlug relies on this after KillRouter.
  bool StartRouter() {
    EmulatorOptions options;
    options.deviceDir = server_->DeviceDir();
    router_ = std::make_unique<EmulatorProcess>(options);
    std::string error;
    if (!router_->Start(&error)) {
      report_.Problem("WRONG: the emulated router did not start: " + error);
      return false;
    }
    return true;
  }
  // Kills the emulated router with SIGKILL, as a crashing driver dies.
  void KillRouter() {
    ::kill(router_->pid(), SIGKILL);
    // The process is already killed here; Stop runs with a 1000 ms bound.
    router_->Stop(1000);
  }

  // On failure the server's notifications go into the problem text, so the report shows why it did
  // not start.
  bool StartServer() {
    if (server_->Start()) return true;
    report_.Problem("WRONG: the server did not start: " + server_->Notifications());
    return false;
  }
  // SIGTERM; the exit status (or -1) and the time it took.
  int StopServer(double* ms = nullptr) {
    // The time covers the whole Stop call, which is bounded at 30000 ms. RunHostile judges the
    // result against a tighter 10000 ms.
    const auto start = Clock::now();
    const int status = server_->Stop(true, 30000);
    if (ms != nullptr) *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return status;
  }

  ServerProcess& server() { return *server_; }
  EmulatorProcess& router() { return *router_; }
  // The load, hostile and kill phases read this JSON file to see what the server saved.
  std::filesystem::path SettingsFile() const { return KeyFilePath(kServerKeyPath, server_->SettingsDir()); }

 private:
  // The Report must outlive the Rig; Main declares it first, so it is destroyed last.
  Report& report_;
  // Members are destroyed in reverse order: the router, then the server, then the temporary
  // directory they live in.
  TempDir root_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<EmulatorProcess> router_;
};

// ---- comparisons --------------------------------------------------------------

// The device status and every list, in the order of the first dump.
const std::vector<std::string> kAllLists = [] {
  // The first entry is the device status header; one header per port type follows, in the enum's
  // order.
  std::vector<std::string> headers{std::string(kDeviceStatusHeader)};
  for (uint32_t i = 0; i < kPortTypeCount; ++i) headers.emplace_back(HeaderText(static_cast<PortType>(i)));
  return headers;
}();


// The lists `client` holds against `fresh`'s first dump; one problem per
// list that differs, naming the client. Returns the number that differ.
int CompareLists(Report& report, const std::string& who, const CampaignClient& client, const CampaignClient& fresh) {
  // A list counts as equal when both clients lack it, or both hold it with identical text. A list
  // held by only one of them is a difference.
  int differing = 0;
  for (const std::string& header : kAllLists) {
    const auto mine = client.Lists().find(header);
    const auto theirs = fresh.Lists().find(header);
    const bool haveMine = mine != client.Lists().end();
    const bool haveTheirs = theirs != fresh.Lists().end();
    if (haveMine == haveTheirs && (!haveMine || mine->second == theirs->second)) continue;
    ++differing;
    report.Problem("WRONG: " + who + " shows " + header + " unlike a fresh client's dump");
  }
  return differing;
}

// The routing lists `client` holds against the emulated router's tables;
// each difference is a problem in `report`, unless that is null.
int CompareWithRouter(Report* report, const std::string& who, const CampaignClient& client, const nlohmann::json& state) {
  // serial marks the deck table, whose values the server shows differently (see below).
  struct Table {
    const char* header;
    const char* table;
    bool serial;
  };
  int differing = 0;
  // Only these four routing lists are checked against the router. Labels and directions exist in
  // the server alone.
  for (const Table& t : {Table{"VIDEO OUTPUT ROUTING:", "videoOutputs", false},
                         Table{"VIDEO MONITORING OUTPUT ROUTING:", "monitoringOutputs", false},
                         Table{"PROCESSING UNIT ROUTING:", "processingUnits", false},
                         Table{"SERIAL PORT ROUTING:", "deckConnections", true}}) {
    const auto it = client.Lists().find(t.header);
    // A missing list on the client, or a missing table in the router's state, counts as one
    // difference and skips that table.
    if (it == client.Lists().end() || !state.contains(t.table)) {
      ++differing;
      if (report != nullptr) report->Problem("WRONG: " + who + " has no " + t.header + " while the router is present");
      continue;
    }
    // ListEntries gives (port, value text) pairs. Each value is compared as a string with the
    // router's number.
    const auto entries = ListEntries(it->second);
    for (const auto& [port, value] : entries) {
      // Ports the router's table does not hold are skipped. After "short videoOutputs 8", only
      // ports 0 to 7 of that table are compared.
      if (port < 0 || static_cast<std::size_t>(port) >= state[t.table].size()) continue;
      int expected = state[t.table][static_cast<std::size_t>(port)].get<int>();
      // For the deck table, 255 or a port routed to itself is shown as -1. For example,
      // deckConnections[3] == 3 expects the client to show "-1" for port 3.
      if (t.serial && (expected == 255 || expected == port)) expected = -1;
      if (value != std::to_string(expected)) {
        ++differing;
        if (report != nullptr) {
          report->Problem("WRONG: " + who + " shows " + t.header + " port " + std::to_string(port) + " as " + value +
                          " while the router holds " + std::to_string(expected));
        }
        // Stops at the first wrong port of a table. The count is therefore the number of tables
        // that differ, at most four per call.
        break;
      }
    }
  }
  // RunPlug polls with a null report and uses only this count, so repeated polling adds no
  // problems.
  return differing;
}

// Returns nullopt when the file cannot be opened or does not parse, for example when it is cut
// short. Parse exceptions never escape.
std::optional<nlohmann::json> ReadJson(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  try {
    return nlohmann::json::parse(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- random valid changes ----------------------------------------------------

std::string RandomChange(std::mt19937& random, int client, uint64_t sequence) {
  // port draws 0 to 11 and is reused for every case below.
  std::uniform_int_distribution<int> port(0, kPorts - 1);
  // The tag is unique per client and sequence. Client 7's change 42 is "C7-42", so a label shows
  // which change last won.
  const std::string tag = "C" + std::to_string(client) + "-" + std::to_string(sequence);
  // Draws nine kinds: cases 0 to 7, plus the default for 8.
  switch (std::uniform_int_distribution<int>(0, 8)(random)) {
    case 0: return "INPUT LABELS:\n" + std::to_string(port(random)) + " " + tag + "\n\n";
    case 1: return "OUTPUT LABELS:\n" + std::to_string(port(random)) + " " + tag + "\n\n";
    case 2: return "MONITORING OUTPUT LABELS:\n" + std::to_string(port(random)) + " " + tag + "\n\n";
    case 3: return "SERIAL PORT LABELS:\n" + std::to_string(port(random)) + " " + tag + "\n\n";
    case 4:
      // Sources are drawn from -2 to 11, so the negative values the protocol accepts are exercised
      // too.
      return "VIDEO OUTPUT ROUTING:\n" + std::to_string(port(random)) + " " +
             std::to_string(std::uniform_int_distribution<int>(-2, kPorts - 1)(random)) + "\n\n";
    case 5:
      return "VIDEO MONITORING OUTPUT ROUTING:\n" + std::to_string(port(random)) + " " +
             std::to_string(std::uniform_int_distribution<int>(-2, kPorts - 1)(random)) + "\n\n";
    case 6:
      // The processing unit index is port % 2, so only units 0 and 1 are changed.
      return "PROCESSING UNIT ROUTING:\n" + std::to_string(port(random) % 2) + " " + std::to_string(port(random)) + "\n\n";
    case 7:
      // The serial source ranges from -1 to 11.
      return "SERIAL PORT ROUTING:\n" + std::to_string(port(random)) + " " +
             std::to_string(std::uniform_int_distribution<int>(-1, kPorts - 1)(random)) + "\n\n";
    default:
      // Each serial direction is set to slave or control with even odds.
      return "SERIAL PORT DIRECTIONS:\n" + std::to_string(port(random)) + (random() % 2 ? " slave" : " control") + "\n\n";
  }
}

// ---- load --------------------------------------------------------------------

void CheckSettingsEqualLists(Report& report, const std::filesystem::path& file, const CampaignClient& fresh) {
  // The JSON keys are "<prefix> <port>"; for example, "Source 3" is compared with the fresh
  // client's INPUT LABELS port 3.
  const auto json = ReadJson(file);
  if (!json) {
    report.Problem("WRONG: the settings saved at shutdown do not parse");
    return;
  }
  struct Saved {
    const char* header;
    const char* prefix;
  };
  int differing = 0;
  for (const Saved& s : {Saved{"INPUT LABELS:", "Source"}, Saved{"OUTPUT LABELS:", "Output"},
                         Saved{"MONITORING OUTPUT LABELS:", "Monitor"}, Saved{"SERIAL PORT LABELS:", "Serial"}}) {
    for (int port = 0; port < kPorts; ++port) {
      const std::string name = std::string(s.prefix) + " " + std::to_string(port);
      // A missing or non-string key counts as the empty label.
      const std::string saved = json->contains(name) && (*json)[name].is_string() ? (*json)[name].get<std::string>() : "";
      if (saved != fresh.Value(s.header, port)) ++differing;
    }
  }
  for (int port = 0; port < kPorts; ++port) {
    const std::string name = "Direction " + std::to_string(port);
    // Only the number 1 means slave. A missing key, or any other value, is taken as control.
    const int saved = json->contains(name) && (*json)[name].is_number() ? (*json)[name].get<int>() : -1;
    if ((saved == 1 ? "slave" : "control") != fresh.Value("SERIAL PORT DIRECTIONS:", port)) ++differing;
  }
  // All mismatches are summed into a single problem, so one bad save does not flood the report.
  if (differing > 0) report.Problem("LOST: " + std::to_string(differing) + " values saved at shutdown differ from the final lists");
}

void RunLoad(Rig& rig, Report& report, const Settings& settings) {
  std::fprintf(stderr, "campaign: load: %d clients for %d s\n", kLoadClients, settings.loadSeconds);
  const uint16_t port = rig.server().port();
  std::vector<std::unique_ptr<CampaignClient>> clients;
  for (int i = 0; i < kLoadClients; ++i) {
    // Each client connects from its own 127.1.x.y address, so the server sees 255 distinct peers.
    clients.push_back(std::make_unique<CampaignClient>(Address(1, i), port));
    if (!clients.back()->Connected()) report.Problem("WRONG: load client " + std::to_string(i) + " could not connect");
  }
  // All first dumps are awaited before the start figures are taken, so those figures already
  // include 255 open sessions.
  for (auto& c : clients) c->AwaitFirstDump(kAnswerTimeoutMs);
  const pid_t pid = rig.server().pid();
  const ProcessFigures start = Measure(pid);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> changes{0};
  std::atomic<uint64_t> unanswered{0};
  std::mutex latencyLock;  // guards latencies
  std::vector<double> latencies;
  std::vector<std::thread> threads;
  for (int i = 0; i < kLoadClients; ++i) {
    threads.emplace_back([&, i] {
      // The seed is fixed per client, so runs repeat; client 2 is seeded with 15839.
      std::mt19937 random(static_cast<unsigned>(i) * 7919u + 1u);
      std::vector<double> mine;
      CampaignClient& client = *clients[static_cast<std::size_t>(i)];
      // Each client keeps one change in flight, sending the next only after the previous one's
      // answer.
      for (uint64_t sequence = 0; !stop && client.Connected(); ++sequence) {
        const auto sent = Clock::now();
        client.Send(RandomChange(random, i, sequence));
        bool timedOut = false;
        // A false result counts as unanswered, and ends the thread, only on a timeout or a lost
        // connection. Any other false result just moves on to the next change, without a latency
        // or a count.
        if (!client.AwaitAnswer(kAnswerTimeoutMs, &timedOut) && (timedOut || !client.Connected())) {
          ++unanswered;
          break;
        }
        // The latency runs from the send to the answer, in microseconds.
        mine.push_back(Micros(Clock::now() - sent));
        ++changes;
      }
      // Drains what the server still sends, so the lists held by each client include the other
      // clients' last changes before they are compared.
      client.PumpUntilQuiet(1500, 60000);
      // Each thread merges its latencies once at the end, so the lock is taken 255 times, not once
      // per change.
      std::lock_guard<std::mutex> guard(latencyLock);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  const auto began = Clock::now();
  // The sleep is split around the middle figures; for example, 601 s sleeps 300 s and then 301 s.
  std::this_thread::sleep_for(std::chrono::seconds(settings.loadSeconds / 2));
  const ProcessFigures middle = Measure(pid);
  std::this_thread::sleep_for(std::chrono::seconds(settings.loadSeconds - settings.loadSeconds / 2));
  const ProcessFigures end = Measure(pid);
  // The flag is set after the end figures, so those figures are taken while the clients still load
  // the server.
  stop = true;
  // The time is taken before the joins, so changes per second uses the span of the sleeps, not the
  // drain.
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  for (auto& t : threads) t.join();

  if (unanswered > 0) report.Problem("LOST: " + std::to_string(unanswered.load()) + " load changes got no answer");
  CampaignClient fresh(Address(2, 0), port);
  if (!fresh.AwaitFirstDump(kAnswerTimeoutMs)) report.Problem("WRONG: a fresh client got no first dump after the load");
  int differing = 0;
  for (int i = 0; i < kLoadClients; ++i) {
    differing += CompareLists(report, "load client " + std::to_string(i), *clients[static_cast<std::size_t>(i)], fresh);
  }
  CompareWithRouter(&report, "a fresh client after the load", fresh, rig.router().State());
  // The load clients are destroyed before the stop. `fresh` is kept, because its lists are
  // compared with the saved settings after shutdown.
  clients.clear();

  double stopMs = 0;
  // The stop writes the settings, which CheckSettingsEqualLists then reads.
  const int status = rig.StopServer(&stopMs);
  if (status != 0) report.Problem("WRONG: the server exited with " + std::to_string(status) + " after the load");
  CheckSettingsEqualLists(report, rig.SettingsFile(), fresh);

  report.Figure("load: clients", std::to_string(kLoadClients) + " for " + Fixed(seconds) + " s");
  report.Figure("load: changes per second", Fixed(static_cast<double>(changes) / seconds));
  report.Figure("load: ACK latency p50 / p99 / max (ms)", Fixed(Percentile(latencies, 0.5) / 1000, 2) + " / " +
                                                              Fixed(Percentile(latencies, 0.99) / 1000, 2) + " / " +
                                                              Fixed(Percentile(latencies, 1.0) / 1000, 2));
  report.Figure("load: server at start", start.Text());
  report.Figure("load: server in the middle", middle.Text());
  report.Figure("load: server at the end", end.Text());
  report.Figure("load: clients whose lists differ from a fresh dump", std::to_string(differing));
  // RSS growth from start to end above 64 MB counts as a leak, unless --sanitized was given.
  if (settings.checkMemory && end.rssKb > start.rssKb + 64 * 1024) report.Problem("LEAKED: the server grew by " + std::to_string((end.rssKb - start.rssKb) / 1024) + " MB under load");
}

// ---- garbage -----------------------------------------------------------------

// Sends garbage of one kind until `stop`, reading (and dropping) whatever
// the server answers; reconnects when the server closes.
void SendGarbage(int kind, uint16_t port, int index, const std::atomic<bool>& stop, std::atomic<uint64_t>& bytes) {
  // Each garbage connection index gets its own fixed seed.
  std::mt19937 random(static_cast<unsigned>(index) + 17u);
  // A 1 MiB run of 'x' with no line break.
  std::string oversized(1 << 20, 'x');
  const std::vector<std::string> malformed = {
      "HELLO:\n\n", "INPUT LABELS :\n\n", "OUTPUT LABELS:\n3\n\n", "FRAME LABELS:\n\n", "VIDEO OUTPUT ROUTING:\nx y\n\n",
      "VIDEO OUTPUT ROUTING:\n99999999999 1\n\n", "\n\n", std::string("\0\0\0\n\n", 5), "\xff\xfe\xfd:\n\xc3\x28\n\n"};
  while (!stop) {
    // A new connection, and so a new session, is opened after each 200 rounds, or once the server
    // closes or a send fails.
    CampaignClient client(Address(3, index), port);
    for (int round = 0; !stop && client.Connected() && round < 200; ++round) {
      std::string data;
      // Kind 0 sends random bytes, kind 1 the oversized line, kind 2 a malformed block. With g % 3
      // and 64 connections, there are 22, 21 and 21 of each.
      if (kind == 0) {
        data.resize(4096);
        for (char& c : data) c = static_cast<char>(random() % 256);
        // Random bytes never name a list by chance: a blank line ends them.
        data += "\n\n";
      } else if (kind == 1) {
        data = oversized + "\n\n";
      } else {
        data = malformed[random() % malformed.size()];
      }
      // A failed send ends the connection, and the outer loop reconnects unless stopped.
      if (!client.Send(data)) break;
      // Only bytes handed over in a successful send are counted.
      bytes += data.size();
      // Reads and drops whatever has arrived, so the server's answers do not back up behind this
      // connection.
      client.Pump(0);
    }
  }
}

// latencies are in microseconds; lost is at most 1 per call, because Work stops at the first
// unanswered change.
struct WorkResult {
  std::vector<double> latencies;
  uint64_t lost = 0;
};

// Working client `w` changes its own ports only (input and output label w)
// for `seconds`; each value is unique, the last is remembered.
WorkResult Work(CampaignClient& client, int w, int seconds, uint64_t& sequence, std::string& lastLabel) {
  // Only OUTPUT LABELS port w is changed, so no two workers ever touch the same value.
  WorkResult result;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until && client.Connected()) {
    // `sequence` is shared by the calm and stormy runs, so labels stay unique across both. Worker
    // 3's change 17 is "W3-17". The label is stored before sending, so an unanswered change is
    // still the one expected.
    lastLabel = "W" + std::to_string(w) + "-" + std::to_string(sequence++);
    const auto sent = Clock::now();
    client.Send("OUTPUT LABELS:\n" + std::to_string(w) + " " + lastLabel + "\n\n");
    // Any failure to get an answer counts as one loss and ends this worker's run.
    if (!client.AwaitAnswer(kAnswerTimeoutMs)) {
      ++result.lost;
      break;
    }
    result.latencies.push_back(Micros(Clock::now() - sent));
  }
  return result;
}

void RunGarbage(Rig& rig, Report& report, const Settings& settings) {
  std::fprintf(stderr, "campaign: garbage: %d connections for %d s\n", settings.garbageConnections, settings.garbageSeconds);
  const uint16_t port = rig.server().port();
  constexpr int kWorkers = 8;
  std::vector<std::unique_ptr<CampaignClient>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(std::make_unique<CampaignClient>(Address(4, w), port));
    workers.back()->AwaitFirstDump(kAnswerTimeoutMs);
  }
  std::vector<uint64_t> sequences(kWorkers, 0);
  std::vector<std::string> last(kWorkers);
  // Each thread writes only its own slot of results, sequences and last, so no lock is needed.
  auto runWorkers = [&](int seconds) {
    std::vector<WorkResult> results(kWorkers);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
      threads.emplace_back([&, w] {
        results[static_cast<std::size_t>(w)] =
            Work(*workers[static_cast<std::size_t>(w)], w, seconds, sequences[static_cast<std::size_t>(w)], last[static_cast<std::size_t>(w)]);
      });
    }
    for (auto& t : threads) t.join();
    WorkResult all;
    for (auto& r : results) {
      all.latencies.insert(all.latencies.end(), r.latencies.begin(), r.latencies.end());
      all.lost += r.lost;
    }
    return all;
  };

  // The calm half runs before any garbage starts. With garbageSeconds 60, each half runs 30 s;
  // with 1, max keeps each half at 1 s.
  const WorkResult calm = runWorkers(std::max(1, settings.garbageSeconds / 2));
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> bytes{0};
  std::vector<std::thread> garbage;
  for (int g = 0; g < settings.garbageConnections; ++g) {
    garbage.emplace_back([&, g] { SendGarbage(g % 3, port, g, stop, bytes); });
  }
  // The same workers run again while the garbage connections are sending, which gives the "with
  // garbage" latencies.
  const WorkResult stormy = runWorkers(std::max(1, settings.garbageSeconds / 2));
  stop = true;
  for (auto& t : garbage) t.join();

  if (calm.lost + stormy.lost > 0) report.Problem("LOST: " + std::to_string(calm.lost + stormy.lost) + " working changes got no answer");
  CampaignClient fresh(Address(2, 1), port);
  fresh.AwaitFirstDump(kAnswerTimeoutMs);
  for (int w = 0; w < kWorkers; ++w) {
    // Drains each worker first, so its lists hold the other workers' last labels before
    // CompareLists.
    workers[static_cast<std::size_t>(w)]->PumpUntilQuiet(500, 10000);
    // The value a fresh client sees must be exactly the last label this worker sent.
    if (fresh.Value("OUTPUT LABELS:", w) != last[static_cast<std::size_t>(w)]) {
      report.Problem("LOST: working client " + std::to_string(w) + "'s last change (" + last[static_cast<std::size_t>(w)] +
                     ") is not what a fresh client sees (" + fresh.Value("OUTPUT LABELS:", w) + ")");
    }
    CompareLists(report, "working client " + std::to_string(w), *workers[static_cast<std::size_t>(w)], fresh);
  }
  report.Figure("garbage: connections / bytes sent", std::to_string(settings.garbageConnections) + " / " +
                                                         Fixed(static_cast<double>(bytes) / 1e6, 1) + " MB");
  report.Figure("garbage: working ACK p50 / p99 without garbage (ms)",
                Fixed(Percentile(calm.latencies, 0.5) / 1000, 2) + " / " + Fixed(Percentile(calm.latencies, 0.99) / 1000, 2));
  report.Figure("garbage: working ACK p50 / p99 with garbage (ms)",
                Fixed(Percentile(stormy.latencies, 0.5) / 1000, 2) + " / " + Fixed(Percentile(stormy.latencies, 0.99) / 1000, 2));
}

// ---- hostile clients and shutdown -------------------------------------------

void RunHostile(Rig& rig, Report& report) {
  std::fprintf(stderr, "campaign: hostile clients and shutdown\n");
  const uint16_t port = rig.server().port();
  // There are 40 clients of each of three kinds, 120 in all.
  constexpr int kEach = 40;
  std::vector<std::unique_ptr<CampaignClient>> held;
  // Clients that never read: their changes pile up answers and lists.
  for (int i = 0; i < kEach; ++i) {
    // These clients stay in `held`, so they remain connected through the shutdown below. Each
    // sends 200 blocks to input 11 without reading a byte.
    held.push_back(std::make_unique<CampaignClient>(Address(5, i), port));
    for (int k = 0; k < 200; ++k) held.back()->Send("INPUT LABELS:\n11 never-reads-" + std::to_string(k) + "\n\n");
  }
  // Clients that vanish with a reset in the middle of a block.
  for (int i = 0; i < kEach; ++i) {
    // `client` goes out of scope at the end of each iteration, so each of these connections is
    // closed before the next is made.
    CampaignClient client(Address(6, i), port);
    // The text has no line break after the value and no blank line, so the block is left
    // unfinished.
    client.Send("OUTPUT LABELS:\n0 half a blo");
    // With linger on and a zero timeout, closing the socket sends a reset instead of an orderly
    // close.
    const linger reset{1, 0};
    ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  // Clients that half-close and never read.
  for (int i = 0; i < kEach; ++i) {
    // Half-closed clients are also kept in `held`, so 80 hostile connections are still open when
    // the server is stopped.
    held.push_back(std::make_unique<CampaignClient>(Address(7, i), port));
    ::shutdown(held.back()->fd(), SHUT_WR);
  }
  CampaignClient worker(Address(8, 0), port);
  worker.AwaitFirstDump(kAnswerTimeoutMs);
  // Serial label 5 appears nowhere else in the phase, so the saved "Serial 5" value shows this
  // change alone.
  worker.Send("SERIAL PORT LABELS:\n5 still-served\n\n");
  if (!worker.AwaitAnswer(kAnswerTimeoutMs)) report.Problem("WRONG: a working client was not served beside hostile clients");

  double stopMs = 0;
  // The server is stopped while the never-reading and half-closed clients are still connected.
  const int status = rig.StopServer(&stopMs);
  if (status != 0) report.Problem("WRONG: the server exited with " + std::to_string(status) + " with hostile clients connected");
  const auto json = ReadJson(rig.SettingsFile());
  // The change must be in the file written at shutdown, under the key "Serial 5".
  if (!json || !json->contains("Serial 5") || (*json)["Serial 5"] != "still-served") {
    report.Problem("LOST: the change made beside hostile clients was not saved at shutdown");
  }
  report.Figure("hostile: shutdown with " + std::to_string(3 * kEach) + " hostile clients (ms)", Fixed(stopMs));
  // The limit is 10 s here, although StopServer itself waits up to 30 s.
  if (stopMs > 10000) report.Problem("WRONG: shutdown with hostile clients took " + Fixed(stopMs) + " ms");
}

// ---- router unplugged, failing and killed under traffic --------------------

void RunPlug(Rig& rig, Report& report, const Settings& settings) {
  std::fprintf(stderr, "campaign: plug: %d cycles\n", settings.plugCycles);
  // The hostile phase stopped the server, so this phase starts its own.
  if (!rig.StartServer()) return;
  const uint16_t port = rig.server().port();
  constexpr int kObservers = 6;
  constexpr int kTraffic = 4;
  std::vector<std::unique_ptr<CampaignClient>> observers;
  for (int i = 0; i < kObservers; ++i) {
    observers.push_back(std::make_unique<CampaignClient>(Address(9, i), port));
    observers.back()->AwaitFirstDump(kAnswerTimeoutMs);
  }
  std::atomic<bool> stop{false};
  // `paused` and `idle` form a handshake: each traffic thread adds itself to `idle` once per
  // pause. The cycle waits until all four are idle before checking the observers.
  std::atomic<bool> paused{false};
  std::atomic<int> idle{0};
  std::vector<std::thread> traffic;
  for (int t = 0; t < kTraffic; ++t) {
    traffic.emplace_back([&, t] {
      CampaignClient client(Address(10, t), port);
      std::mt19937 random(static_cast<unsigned>(t) + 99u);
      // `counted` makes sure a thread is added to `idle` only once per pause.
      bool counted = false;
      for (uint64_t sequence = 0; !stop && client.Connected(); ++sequence) {
        if (paused) {
          if (!counted) ++idle;
          counted = true;
          // While paused, the thread keeps reading, so answers and notifications do not pile up.
          client.Pump(20);
          continue;
        }
        // On resuming, the thread leaves the idle count.
        if (counted) --idle;
        counted = false;
        // Client numbers 1000 to 1003 keep these tags apart from the load tags, for example
        // "C1002-5".
        client.Send(RandomChange(random, 1000 + t, sequence));
        // The result is ignored, because failures are expected while faults are active.
        client.AwaitAnswer(kAnswerTimeoutMs);
      }
      // A thread that ends while not counted adds itself, so `idle` always reaches kTraffic and
      // the pause wait cannot hang.
      if (!counted) ++idle;
    });
  }

  std::vector<double> recoveries;
  int unrecovered = 0;
  // nullptr means a plain unplug and plug. The strings are commands sent to the emulated router
  // while it is unplugged.
  const char* const faults[] = {nullptr, "fail open 1", "fail GetVideoOutputSources 1", "short videoOutputs 8",
                                "delay 30", "fail SetVideoOutputSource 3", "fail GetDeckControlConnections 1"};
  // This must equal the number of entries in faults.
  constexpr int kFaultKinds = 7;
  for (int cycle = 0; cycle < settings.plugCycles; ++cycle) {
    paused = false;
    // Cycle 8 uses faults[1], "fail open 1".
    const char* fault = faults[cycle % kFaultKinds];
    // With 100 cycles, cycles 19, 39, 59, 79 and 99 kill the router. With 14 cycles, only cycle 13
    // does. Kill cycles apply no fault.
    const bool kill = cycle % 20 == 19 || cycle == settings.plugCycles - 1;
    const auto began = Clock::now();
    if (kill) {
      // KillRouter then StartRouter replaces the router process with a new one, so the server must
      // find it again.
      rig.KillRouter();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      rig.StartRouter();
    } else {
      // The fault is set while the router is unplugged, so it takes effect when the router is
      // plugged back in.
      rig.router().Command("unplug");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (fault != nullptr) rig.router().Command(fault);
      rig.router().Command("plug");
    }
    // Traffic keeps running for 200 ms after the arrival, so changes meet the server while it
    // rereads the router.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // traffic meets the arrival
    paused = true;
    while (idle < kTraffic && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Every observer sees the router, and its lists equal the router's.
    bool recovered = false;
    // Each cycle has up to 30 s to converge before it counts as not recovered.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!recovered && Clock::now() < deadline) {
      for (auto& o : observers) o->Pump(50);
      // The router's state is re-read each round, because traffic may have changed it before the
      // pause.
      const auto state = rig.router().State();
      recovered = true;
      for (auto& o : observers) {
        // Recovery needs every observer to show the device and to match the router's four routing
        // tables.
        if (!o->DevicePresent() || CompareWithRouter(nullptr, "", *o, state) > 0) recovered = false;
      }
    }
    if (recovered) {
      // The time runs from the start of the cycle, so it includes the fixed sleeps: at least 250
      // ms for a plug and 300 ms for a kill.
      recoveries.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    } else {
      // Only now are details reported, once per observer, against a single last state of the
      // router.
      ++unrecovered;
      const auto state = rig.router().State();
      for (int i = 0; i < kObservers; ++i) {
        if (!observers[static_cast<std::size_t>(i)]->DevicePresent()) {
          report.Problem("LOST: after plug cycle " + std::to_string(cycle) + " (" + (kill ? "router killed" : fault ? fault : "plain") +
                         ") observer " + std::to_string(i) + " does not see the router");
        } else {
          CompareWithRouter(&report, "observer " + std::to_string(i) + " after plug cycle " + std::to_string(cycle), *observers[static_cast<std::size_t>(i)], state);
        }
      }
    }
    // This is sent after every cycle, recovered or not, so each fault applies to one cycle only.
    rig.router().Command("reset-faults");
  }
  stop = true;
  for (auto& t : traffic) t.join();
  // A nonzero exit status is reported, but the figures are still recorded.
  const int status = rig.StopServer();
  if (status != 0) report.Problem("WRONG: the server exited with " + std::to_string(status) + " after the plug cycles");
  report.Figure("plug: cycles (router killed every 20th and last)", std::to_string(settings.plugCycles) + ", " +
                                                              std::to_string(unrecovered) + " not recovered");
  report.Figure("plug: time until every client shows the router, p50 / max (ms)",
                Fixed(Percentile(recoveries, 0.5)) + " / " + Fixed(Percentile(recoveries, 1.0)));
}

// ---- SIGKILL around saves ----------------------------------------------------

void RunKills(Rig& rig, Report& report, const Settings& settings) {
  std::fprintf(stderr, "campaign: kill: %d SIGKILLs around saves\n", settings.kills);
  // A fixed seed, so the same kill delays repeat from run to run.
  std::mt19937 random(4242);
  std::vector<std::string> accepted(kPorts);  // what the settings hold now, per input
  {
    // The baseline comes from the file left by the plug phase's stop; ports without a key stay
    // empty.
    const auto json = ReadJson(rig.SettingsFile());
    for (int p = 0; p < kPorts; ++p) {
      const std::string name = "Source " + std::to_string(p);
      if (json && json->contains(name)) accepted[static_cast<std::size_t>(p)] = (*json)[name].get<std::string>();
    }
  }
  int newKept = 0;
  for (int k = 0; k < settings.kills; ++k) {
    // If a start fails, the phase ends there without its figure; StartServer has already reported
    // the problem.
    if (!rig.StartServer()) return;
    CampaignClient client(Address(11, k), rig.server().port());
    client.AwaitFirstDump(kAnswerTimeoutMs);
    // One block sets all 12 input labels. For kill 3, the labels are "K3-0" to "K3-11".
    std::string block = "INPUT LABELS:\n";
    std::vector<std::string> fresh(kPorts);
    for (int p = 0; p < kPorts; ++p) {
      fresh[static_cast<std::size_t>(p)] = "K" + std::to_string(k) + "-" + std::to_string(p);
      block += std::to_string(p) + " " + fresh[static_cast<std::size_t>(p)] + "\n";
    }
    client.Send(block + "\n");
    // The answer is awaited before the signals, so the server has taken the block in when its stop
    // begins.
    client.AwaitAnswer(kAnswerTimeoutMs);
    // The stop saves: the kill falls before, during or after that save.
    const pid_t pid = rig.server().pid();
    ::kill(pid, SIGTERM);
    // The wait between SIGTERM and SIGKILL is 0 to 100 ms, which spreads the kill across the save.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 100000)(random)));
    ::kill(pid, SIGKILL);
    rig.server().Stop(false, 10000);

    const auto json = ReadJson(rig.SettingsFile());
    if (!json) {
      report.Problem("WRONG: the settings do not parse after SIGKILL " + std::to_string(k));
      // A file that does not parse leaves `accepted` unchanged; the next round starts the server
      // again.
      continue;
    }
    int nowNew = 0;
    for (int p = 0; p < kPorts; ++p) {
      const std::string name = "Source " + std::to_string(p);
      const std::string value = json->contains(name) && (*json)[name].is_string() ? (*json)[name].get<std::string>() : "";
      // Each port is judged on its own, so a file with some ports new and others old passes. Only
      // a value that is neither is a problem.
      if (value == fresh[static_cast<std::size_t>(p)]) {
        ++nowNew;
      } else if (value != accepted[static_cast<std::size_t>(p)]) {
        report.Problem("WRONG: after SIGKILL " + std::to_string(k) + " \"" + name + "\" holds \"" + value + "\", neither old nor new");
      }
      // `accepted` becomes whatever the file now holds, so the next round's "old" is what the
      // server will load.
      accepted[static_cast<std::size_t>(p)] = value;
    }
    // Counts the rounds in which at least one new value reached the file.
    if (nowNew > 0) ++newKept;
    if (!rig.StartServer()) return;
    // The restarted server must serve exactly what the file holds. The check stops at the first
    // wrong label.
    CampaignClient check(Address(11, 200), rig.server().port());
    check.AwaitFirstDump(kAnswerTimeoutMs);
    for (int p = 0; p < kPorts; ++p) {
      if (check.Value("INPUT LABELS:", p) != accepted[static_cast<std::size_t>(p)]) {
        report.Problem("WRONG: after SIGKILL " + std::to_string(k) + " the restarted server does not serve the saved input label " +
                       std::to_string(p));
        break;
      }
    }
    // This normal stop saves the same values again, so `accepted` stays the baseline for the next
    // kill.
    rig.StopServer();
  }
  report.Figure("kill: SIGKILLs around saves (new values kept)", std::to_string(settings.kills) + " (" + std::to_string(newKept) + ")");
}

// ---- connect/disconnect churn ---------------------------------------------------

void RunChurn(Rig& rig, Report& report, const Settings& settings) {
  std::fprintf(stderr, "campaign: churn: %d connect/disconnect cycles\n", settings.churnCycles);
  if (!rig.StartServer()) return;
  const uint16_t port = rig.server().port();
  const pid_t pid = rig.server().pid();
  {
    // Warm up: the first sessions make the allocator's arenas and the
    // shared lists once.
    for (int i = 0; i < 300; ++i) {
      // The 300 warm-up sessions from 127.12.x.y each wait for their first dump, before the
      // baseline is measured.
      CampaignClient client(Address(12, i), port);
      client.AwaitFirstDump(kAnswerTimeoutMs);
    }
  }
  // The pause lets the server finish closing the warm-up sessions before `before` is measured.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const ProcessFigures before = Measure(pid);
  const auto began = Clock::now();
  int failed = 0;
  for (int i = 0; i < settings.churnCycles; ++i) {
    // Addresses wrap after 50000 sessions. With 20000 cycles, the third octet of Address(13, i)
    // reaches 79.
    CampaignClient client(Address(13, i % 50000), port);
    if (!client.Connected()) {
      ++failed;
      continue;
    }
    // Only every tenth session waits for its dump; the rest connect and close at once. 2000 cycles
    // therefore wait 200 times.
    if (i % 10 == 0) client.AwaitFirstDump(kAnswerTimeoutMs);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  // The pause lets the server release the last sessions before `after` is measured.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const ProcessFigures after = Measure(pid);
  if (failed > 0) report.Problem("WRONG: " + std::to_string(failed) + " churn connections failed");
  // Descriptors and threads are judged against the small margins above; memory is judged only
  // without --sanitized.
  if (after.descriptors > before.descriptors + kDescriptorMargin) {
    report.Problem("LEAKED: descriptors " + std::to_string(before.descriptors) + " -> " + std::to_string(after.descriptors));
  }
  if (after.threads > before.threads + kThreadMargin) {
    report.Problem("LEAKED: threads " + std::to_string(before.threads) + " -> " + std::to_string(after.threads));
  }
  if (settings.checkMemory && after.rssKb > before.rssKb + kMemoryMarginKb) {
    report.Problem("LEAKED: memory " + std::to_string(before.rssKb) + " kB -> " + std::to_string(after.rssKb) + " kB");
  }
  const int status = rig.StopServer();
  if (status != 0) report.Problem("WRONG: the server exited with " + std::to_string(status) + " after the churn");
  // For example, 20000 cycles in 40 s shows "20000, 500".
  report.Figure("churn: cycles, per second", std::to_string(settings.churnCycles) + ", " + Fixed(settings.churnCycles / seconds));
  report.Figure("churn: server before", before.Text());
  report.Figure("churn: server after", after.Text());
}

int Main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      const bool checkMemory = settings.checkMemory;
      // --short replaces every value but keeps checkMemory, so it and --sanitized work in either
      // order. A --load-seconds given before --short is overwritten by it.
      settings = Settings{20, 10, 24, 14, 5, 2000, checkMemory};
    } else if (arg == "--sanitized") {
      settings.checkMemory = false;
    } else if (arg == "--load-seconds" && i + 1 < argc) {
      // At least 2, so each half of the load sleep lasts at least 1 s. A non-number reads as 0 and
      // becomes 2.
      settings.loadSeconds = std::max(2, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: vexaport_campaign [--short] [--sanitized] [--load-seconds N]\n");
      // Any unknown argument, or --load-seconds without a value, ends the run with status 2.
      return 2;
    }
  }
  // A value already set in the environment is kept.
  if (std::getenv("VEXAPORT_BIN_DIR") == nullptr) {
    // The programs of this build lie beside the campaign.
    ::setenv("VEXAPORT_BIN_DIR", std::filesystem::read_symlink("/proc/self/exe").parent_path().c_str(), 1);
  }
  ::signal(SIGPIPE, SIG_IGN);

  // `report` is declared before `rig`, which holds a reference to it.
  Report report;
  Rig rig(report);
  // Reads the first field of /proc/loadavg, the one-minute average.
  report.Figure("machine load at start (1 min)", [] {
    std::ifstream loadavg("/proc/loadavg");
    std::string one;
    loadavg >> one;
    return one;
  }());
  // RunLoad and RunHostile each stop the server, so it is restarted before garbage. The plug, kill
  // and churn phases start it themselves. If the first start fails, no phase runs.
  if (rig.StartServer()) {
    RunLoad(rig, report, settings);
    if (rig.StartServer()) {
      RunGarbage(rig, report, settings);
      RunHostile(rig, report);
    }
    RunPlug(rig, report, settings);
    RunKills(rig, report, settings);
    RunChurn(rig, report, settings);
  }
  // The exit status is 0 when no problem was found, 1 otherwise.
  return report.Print();
}

}  // namespace
}  // namespace vexaport::campaign

// Hands the arguments to the campaign's Main, whose result becomes the exit status.
int main(int argc, char** argv) { return vexaport::campaign::Main(argc, argv); }
