// vexaportctl as a process against the real server and the emulated router:
// every command with its output and exit status, salvos saved and recalled
// around another workstation's changes and locks, and watch following
// changes and the router coming and going.
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/client/fake_server.h"
#include "tests/client_cli/ctl_process.h"
#include "tests/emulator/emulator_process.h"
#include "tests/integration/server_process.h"
#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::CtlProcess;
using testing::CtlResult;
using testing::EmulatorOptions;
using testing::EmulatorProcess;
using testing::RunCtl;
using testing::ServerProcess;
using testing::TempDir;
using testing::TestClient;

// vexaportctl connects from this address, so that a lock taken from
// 127.0.0.2 (another workstation) holds against it: the server lets its own
// computer (127.0.0.1) change everything.
constexpr char kCtlAddress[] = "127.0.0.3";
// TestClient connections from this address take the locks and make the changes that vexaportctl
// must respect.
constexpr char kOtherWorkstation[] = "127.0.0.2";

// Each test gets its own temporary directory, a server process rooted there and, when it needs
// one, an emulated router; each Ctl call runs vexaportctl as a new process.
class VexaportCtl : public ::testing::Test {
 protected:
  // A frames directory with an already converted "Logo" gives the server a frame of that name,
  // which the framebuffer routes below use.
  void SetUp() override {
    // The client's settings of this test only: the program reads its
    // default server from them.
    ::setenv("VEXAPORT_SETTINGS_DIR", (dir_ / "client-settings").c_str(), 1);
    testing::WriteFile(dir_ / "frames" / "Logo.png", "not decoded: already converted");
    testing::WriteFile(dir_ / "converted" / "Logo", std::string("\0\1\0\1\xFF\x10\x20\x30", 8));
  }
  // The emulator is given the server's device directory so the server finds the emulated router
  // there.
  void StartRouterAndServer() {
    EmulatorOptions options;
    options.deviceDir = server_.DeviceDir();
    router_ = std::make_unique<EmulatorProcess>(options);
    ASSERT_TRUE(router_->Start());
    ASSERT_NO_FATAL_FAILURE(StartServer());
  }
  // Waiting for the port to listen keeps the first Ctl from failing to connect while the server is
  // still starting.
  void StartServer() {
    ASSERT_TRUE(server_.Start()) << server_.Notifications();
    ASSERT_TRUE(testing::WaitUntilListening(server_.port()));
  }
  // Every command names the server explicitly and binds to kCtlAddress, so the server sees
  // vexaportctl as a workstation other than its own computer.
  std::vector<std::string> Args(std::vector<std::string> command) const {
    std::vector<std::string> all{"--host", "127.0.0.1", "--port", std::to_string(server_.port()), "--source",
                                 kCtlAddress};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }
  // input is written to the program's standard input, as recall "-" reads it.
  CtlResult Ctl(std::vector<std::string> command, const std::string& input = {}) {
    return RunCtl(Args(std::move(command)), input);
  }
  // Parsing without exceptions turns unreadable output into a discarded value, so a fault fails
  // the expectations instead of aborting the test.
  json State() {
    const CtlResult shown = Ctl({"show", "--json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    return json::parse(shown.out, nullptr, false);
  }
  // A block from another workstation, answered "ACK".
  void FromOtherWorkstation(const std::string& block) {
    TestClient other(kOtherWorkstation, server_.port());
    ASSERT_TRUE(other.Connected());
    other.ReadUntil("FRAME BUFFER LOCKS:");
    other.Send(block);
    ASSERT_EQ(other.ReadUntil("ACK"), "ACK\n\n");
  }

  TempDir dir_;
  ServerProcess server_{dir_.path()};
  std::unique_ptr<EmulatorProcess> router_;
};

// Output 6 (index 5) is locked elsewhere first. The rows run in order and build on each other:
// input 5 is labelled before it is routed by label, and a second input of that label makes it
// ambiguous. Exit statuses: 0 done, 1 refused, 2 bad arguments or names.
TEST_F(VexaportCtl, EveryCommandWithItsOutputAndExitStatus) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  ASSERT_NO_FATAL_FAILURE(FromOtherWorkstation("VIDEO OUTPUT LOCKS:\n5 O\n\n"));
  struct Row {
    const char* name;
    std::vector<std::string> command;
    int status;
    const char* out;  // expected in standard output ("" : anything, "-" : nothing at all)
    const char* err;  // expected in standard error (likewise)
  };
  const Row rows[] = {
      {"status", {"status"}, 0, "Device present: true", "-"},
      {"status as JSON", {"status", "--json"}, 0, R"("routerPresent":true)", "-"},
      {"route by numbers", {"route", "output", "3", "5"}, 0, "-", "-"},
      {"label an input", {"label", "input", "5", "Camera", "Five"}, 0, "-", "-"},
      {"route by label, any case", {"route", "output", "4", "camera five"}, 0, "-", "-"},
      {"a second input of that label", {"label", "input", "7", "Camera Five"}, 0, "-", "-"},
      {"ambiguous label", {"route", "output", "1", "CAMERA FIVE"}, 2, "-",
       "the label \"CAMERA FIVE\" is ambiguous: input 5, input 7"},
      {"the down converter as a source", {"route", "monitor", "1", "Down Converter"}, 0, "-", "-"},
      {"the frame store as a source", {"route", "output", "2", "frame store"}, 0, "-", "-"},
      {"numbers from zero", {"route", "output", "1", "1", "--zero-based"}, 0, "-", "-"},
      {"serial connection", {"route", "serial", "1", "10"}, 0, "-", "-"},
      {"serial ports of one direction", {"route", "serial", "2", "3"}, 1, "-",
       "refused: route serial 2 (Device 2) -> serial 3 (Device 3): both ports are control ports"},
      {"serial disconnection", {"route", "serial", "1", "disconnect"}, 0, "-", "-"},
      {"processing unit input", {"route", "processing", "Down Converter", "3"}, 0, "-", "-"},
      {"frame to the frame buffer", {"route", "framebuffer", "1", "logo"}, 0, "-", "-"},
      {"direction", {"direction", "12", "control"}, 0, "-", "-"},
      {"lock", {"lock", "output", "5"}, 0, "-", "-"},
      {"unlock", {"unlock", "output", "5"}, 0, "-", "-"},
      {"route to a port locked elsewhere", {"route", "output", "6", "1"}, 1, "-",
       "refused: route output 6 (Device 6) -> input 1 (Device 1): locked by another workstation"},
      {"label of a port locked elsewhere", {"label", "output", "6", "Mine"}, 1, "-", "locked by another workstation"},
      {"lock held elsewhere", {"lock", "output", "6"}, 1, "-",
       "refused: lock output 6 (Device 6): locked by another workstation"},
      {"unlock held elsewhere", {"unlock", "output", "6"}, 1, "-", "locked by another workstation"},
      {"leading blanks go, as the server drops them", {"label", "input", "2", "  Spaced "}, 0, "-", "-"},
      {"an empty label is refused", {"label", "input", "1", ""}, 1, "-", "refused (NAK): label input 1"},
      {"unknown label", {"route", "output", "1", "Nobody"}, 2, "-", "no input or processing is labelled \"Nobody\""},
      {"number out of range", {"route", "output", "13", "1"}, 2, "-", "there is no output 13 (1 to 12)"},
      {"unknown frame", {"route", "framebuffer", "1", "Nope"}, 2, "-", "no frame is labelled \"Nope\""},
      {"inputs are not destinations", {"route", "input", "1", "2"}, 2, "-", "route what?"},
      {"bad direction", {"direction", "1", "sideways"}, 2, "-", "control or slave"},
      {"missing arguments", {"route", "output"}, 2, "-", "usage: vexaportctl route"},
      {"unknown command", {"reboot"}, 2, "-", "unknown command \"reboot\""},
      {"bad timeout", {"status", "--timeout", "soon"}, 2, "-", "option --timeout needs"},
      {"show routes", {"show", "routes"}, 0, "DESTINATION", "-"},
      {"show serial", {"show", "serial"}, 0, "DIRECTION", "-"},
      {"show what", {"show", "everything"}, 2, "-", "show what?"},
  };
  // "-" demands an empty stream, so a stray warning fails a row that should be silent.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CtlResult result = Ctl(row.command);
    EXPECT_EQ(result.status, row.status) << result.err;
    if (std::string(row.out) == "-") {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_THAT(result.out, HasSubstr(row.out));
    }
    if (std::string(row.err) == "-") {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_THAT(result.err, HasSubstr(row.err));
    }
  }
  // The routing table shows the route made by label, with its source label and lock state.
  EXPECT_THAT(Ctl({"show", "routes"}).out, ::testing::ContainsRegex("\noutput 3 +Device 3 +input 5 +Camera Five +unlocked\n"));

  // The emulator keeps zero-based indices, and -2 is the down converter (~1).
  const json router = router_->State();
  EXPECT_EQ(router["videoOutputs"][2], 4);   // route output 3 5
  EXPECT_EQ(router["videoOutputs"][3], 4);   // by the label of input 5
  EXPECT_EQ(router["monitoringOutputs"][0], -2);
  EXPECT_EQ(router["videoOutputs"][1], 1);   // zero-based: output 1 is the second, input 1 the second
  EXPECT_EQ(router["videoOutputs"][5], 5);   // locked elsewhere: unchanged
  // "route processing Down Converter 3" fed unit 1 from input index 2.
  EXPECT_EQ(router["processingUnits"][1], 2);
  const json state = State();
  EXPECT_EQ(state["inputs"][4]["label"], "Camera Five");
  // Leading blanks were dropped, the trailing one kept.
  EXPECT_EQ(state["inputs"][1]["label"], "Spaced ");
  EXPECT_EQ(state["frameBuffers"][0]["frame"], "Logo");
  // Serial port 12 of the command is index 11.
  EXPECT_EQ(state["serialPorts"][11]["direction"], "control");
  // Serial port 1 was connected and then disconnected by the rows.
  EXPECT_EQ(state["serialPorts"][0]["connectedTo"], nullptr);
  EXPECT_EQ(state["outputs"][4]["lock"], "unlocked");
  EXPECT_EQ(state["outputs"][5]["lock"], "lockedElsewhere");
  // The label of the output locked elsewhere was refused, so it keeps its default.
  EXPECT_EQ(state["outputs"][5]["label"], "Device 6");
}

// The documents the program writes match the documented schema
// (docs/state-json.schema.json), checked by a JSON Schema validator.
TEST_F(VexaportCtl, DocumentsMatchTheDocumentedSchema) {
  // The setup puts every kind of field into the documents: a lock held elsewhere, the down
  // converter as a source, a serial pair, a frame, and a lock owned here.
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  ASSERT_NO_FATAL_FAILURE(FromOtherWorkstation("VIDEO OUTPUT LOCKS:\n2 O\n\n"));
  ASSERT_EQ(Ctl({"route", "monitor", "4", "Down Converter"}).status, 0);
  ASSERT_EQ(Ctl({"route", "serial", "2", "11"}).status, 0);
  ASSERT_EQ(Ctl({"route", "framebuffer", "1", "Logo"}).status, 0);
  ASSERT_EQ(Ctl({"lock", "serial", "2"}).status, 0);
  const std::string state = (dir_ / "state.json").string();
  testing::WriteFile(state, Ctl({"show", "--json"}).out);
  const std::string plain = (dir_ / "plain.json").string();
  const std::string labelled = (dir_ / "labelled.json").string();
  ASSERT_EQ(Ctl({"save", plain}).status, 0);
  ASSERT_EQ(Ctl({"save", labelled, "--labels"}).status, 0);
  router_->Command("unplug");
  const std::string absent = (dir_ / "absent.json").string();
  // Polls for up to about five seconds (100 tries of 50 ms) until the server reports the unplugged
  // router absent, then keeps that document.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const CtlResult shown = Ctl({"show", "--json"});
    if (shown.out.find("\"routerPresent\": false") != std::string::npos) {
      testing::WriteFile(absent, shown.out);
      break;
    }
    ::usleep(50000);
  }
  ASSERT_TRUE(std::filesystem::exists(absent));

  const std::filesystem::path source = VEXAPORT_SOURCE_DIR;
  const CtlResult checked = testing::RunProgram(
      "python3", {(source / "tests/client_cli/validate_json.py").string(),
                  (source / "docs/state-json.schema.json").string(), state, plain, labelled, absent});
  // The validator script exits 77 when no JSON Schema validator is installed, and the test is
  // skipped rather than failed.
  if (checked.status == 77) GTEST_SKIP() << "the JSON Schema validator is missing: " << checked.err;
  EXPECT_EQ(checked.status, 0) << checked.err;
  // The validator does catch a document off the schema.
  testing::WriteFile(plain, R"({"format":"vexaport-state","version":1,"outputs":[{"index":0,"lock":"mine"}]})");
  EXPECT_EQ(testing::RunProgram("python3", {(source / "tests/client_cli/validate_json.py").string(),
                                            (source / "docs/state-json.schema.json").string(), plain})
                .status,
            1);
}

// Exit statuses tell failures apart: 3 no connection, 5 no answer in time, 4 router absent.
TEST_F(VexaportCtl, ServerDownRouterAbsentAndAServerThatNeverAnswers) {
  // Nobody listens on a fresh port.
  const std::string freePort = std::to_string(ServerProcess::FreePort());
  CtlResult result = RunCtl({"--host", "127.0.0.1", "--port", freePort, "status"});
  EXPECT_EQ(result.status, 3);
  EXPECT_THAT(result.err, HasSubstr("cannot connect to 127.0.0.1:" + freePort + ": Connection refused"));

  // A server that takes the connection and never says a word.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t size = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string silentPort = std::to_string(ntohs(address.sin_port));
  // With a 0.5 second timeout the command fails quickly.
  result = RunCtl({"--host", "127.0.0.1", "--port", silentPort, "--timeout", "0.5", "route", "output", "1", "2"});
  EXPECT_EQ(result.status, 5);
  EXPECT_THAT(result.err, HasSubstr("did not answer in time"));
  ::close(silent);

  // The server runs, the router is not attached.
  ASSERT_NO_FATAL_FAILURE(StartServer());
  result = Ctl({"status"});
  // status still prints the state to standard output while exiting 4; save needs the routing and
  // also fails.
  EXPECT_EQ(result.status, 4);
  EXPECT_THAT(result.out, HasSubstr("Device present: false"));
  EXPECT_THAT(result.err, HasSubstr("the router is absent"));
  EXPECT_EQ(Ctl({"route", "output", "1", "2"}).status, 4);
  EXPECT_EQ(Ctl({"save", (dir_ / "salvo.json").string()}).status, 4);
  // Labels do not need the router.
  EXPECT_EQ(Ctl({"label", "input", "1", "Studio"}).status, 0);
  EXPECT_EQ(State()["outputs"][0]["source"], nullptr);

  // Without --host and --port the control client's settings say where.
  const std::filesystem::path clientKey =
      dir_ / "client-settings" / "Software" / "Veltrane Design" / "Veltrane Teamstead Vexaport";
  std::filesystem::create_directories(clientKey);
  testing::WriteFile(clientKey / "Preferences.json",
                     R"({"ServerAddr": "127.0.0.1", "ServerPort": ")" + std::to_string(server_.port()) + "\"}");
  // No --host, --port or --source: the server comes only from the settings file.
  result = RunCtl({"show", "labels"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Studio"));
}

// Saved: output 1 on input 3, serial 1-10, output 1 labelled "TX". The other workstation then
// moves outputs 1 to 3 (output 3 to processing unit 0 by -1), breaks serial 1-10 through port 1
// (index 0), relabels output 1 and locks output 2.
TEST_F(VexaportCtl, SalvoSavedChangedElsewhereAndRecalled) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  const std::string salvo = (dir_ / "evening.json").string();
  ASSERT_EQ(Ctl({"route", "output", "1", "3"}).status, 0);
  ASSERT_EQ(Ctl({"route", "serial", "1", "10"}).status, 0);
  ASSERT_EQ(Ctl({"label", "output", "1", "TX"}).status, 0);
  CtlResult result = Ctl({"save", salvo, "--labels"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  const json saved = json::parse(testing::ReadFile(salvo));
  EXPECT_EQ(saved["format"], "vexaport-state");
  EXPECT_EQ(saved["outputs"][0]["source"], json::parse(R"({"kind":"input","index":2,"label":"Device 3"})"));

  // Another workstation changes the routing, relabels output 1 and locks output 2.
  ASSERT_NO_FATAL_FAILURE(FromOtherWorkstation("VIDEO OUTPUT ROUTING:\n0 7\n1 8\n2 -1\n\n"));
  ASSERT_NO_FATAL_FAILURE(FromOtherWorkstation("SERIAL PORT ROUTING:\n0 -1\n\n"));
  ASSERT_NO_FATAL_FAILURE(FromOtherWorkstation("OUTPUT LABELS:\n0 Spare\n\n"));
  ASSERT_NO_FATAL_FAILURE(FromOtherWorkstation("VIDEO OUTPUT LOCKS:\n1 O\n\n"));
  const json before = router_->State();

  // A dry run lists labels before routes and serial last, each as current value -> wanted value,
  // naming ports by their current labels; the router must be left as it was.
  result = Ctl({"recall", salvo, "--dry-run"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "label output 1 (Spare): \"Spare\" -> \"TX\"\n"
            "route output 1 (Spare): input 8 (Device 8) -> input 3 (Device 3)\n"
            "route output 2 (Device 2): input 9 (Device 9) -> input 2 (Device 2)\n"
            "route output 3 (Device 3): processing 1 (Frame Store) -> input 3 (Device 3)\n"
            "route serial 1 (Device 1): disconnected -> serial 10 (Device 10)\n");
  EXPECT_EQ(router_->State()["videoOutputs"], before["videoOutputs"]);  // nothing sent

  // Recall sends every other change and exits 1 for the one refused by the lock, with one line on
  // standard error.
  result = Ctl({"recall", salvo});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "vexaportctl: refused: route output 2 (Device 2) -> input 2 (Device 2): locked by another workstation\n");
  const json after = router_->State();
  for (int output = 0; output < 12; ++output) {
    SCOPED_TRACE(output);
    if (output == 1) {
      EXPECT_EQ(after["videoOutputs"][output], 8);  // locked elsewhere
    } else {
      EXPECT_EQ(after["videoOutputs"][output], saved["outputs"][output]["source"]["index"]);
    }
    EXPECT_EQ(after["monitoringOutputs"][output], saved["monitoringOutputs"][output]["source"]["index"]);
  }
  // deckConnections is the emulator's serial pairing: indices 0 and 9 are ports 1 and 10 again.
  EXPECT_EQ(after["deckConnections"][0], 9);
  EXPECT_EQ(after["deckConnections"][9], 0);
  EXPECT_EQ(State()["outputs"][0]["label"], "TX");

  // Once everything is as the salvo says, a recall sends nothing more.
  ASSERT_NO_FATAL_FAILURE(FromOtherWorkstation("VIDEO OUTPUT LOCKS:\n1 U\n\n"));
  EXPECT_EQ(Ctl({"recall", salvo}).status, 0);
  result = Ctl({"recall", salvo, "--dry-run"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");

  // A salvo from standard input; a broken one is refused before connecting.
  EXPECT_EQ(Ctl({"recall", "-"}, testing::ReadFile(salvo)).status, 0);
  // Index 40 is out of range, refused with status 2 before any connection is made.
  result = Ctl({"recall", "-"}, R"({"format":"vexaport-state","version":1,"outputs":[{"index":40}]})");
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr("outputs[0].index is out of range"));
}

TEST_F(VexaportCtl, WatchSeesAnotherClientsChangeAndTheRouterComingAndGoing) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  // watch --json writes one JSON event per line, starting with the connection.
  CtlProcess watch(Args({"watch", "--json"}));
  ASSERT_EQ(watch.ReadLine(), R"({"event":"connection","state":"connected"})") << watch.Errors();

  ASSERT_NO_FATAL_FAILURE(FromOtherWorkstation("VIDEO OUTPUT ROUTING:\n2 5\n\n"));
  EXPECT_EQ(json::parse(watch.ReadLine()),
            json::parse(R"({"event":"route","kind":"output","index":2,"source":{"kind":"input","index":5}})"));
  ASSERT_NO_FATAL_FAILURE(FromOtherWorkstation("VIDEO OUTPUT LOCKS:\n7 O\n\n"));
  EXPECT_EQ(json::parse(watch.ReadLine()),
            json::parse(R"({"event":"lock","kind":"output","index":7,"lock":"lockedElsewhere"})"));

  // The emulator's plug and unplug commands make the server report the router's absence and
  // return.
  ASSERT_EQ(router_->Command("unplug"), "ok");
  EXPECT_EQ(watch.ReadLine(), R"({"event":"router","present":false})");
  ASSERT_EQ(router_->Command("plug"), "ok");
  EXPECT_EQ(watch.ReadLine(), R"({"event":"router","present":true})");

  // The server goes away and comes back: said on standard error, and the
  // change made meanwhile is reported once the state is read again.
  ASSERT_EQ(server_.Stop(), 0);
  EXPECT_EQ(watch.ReadLine(), R"({"event":"connection","state":"lost"})");
  EXPECT_THAT(watch.Errors("retrying", std::chrono::seconds(10)),
              HasSubstr("lost; reconnecting"));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_EQ(watch.ReadLine(std::chrono::seconds(15)), R"({"event":"connection","state":"connected"})");
  EXPECT_THAT(watch.Errors("connected to", std::chrono::seconds(5)), HasSubstr("connected to 127.0.0.1:"));
}

TEST_F(VexaportCtl, WatchInTextAndTheCompletionScripts) {
  ASSERT_NO_FATAL_FAILURE(StartRouterAndServer());
  CtlProcess watch(Args({"watch"}));
  // Text watch prints nothing until something changes, so the change is
  // made until watch, once it has the server's state, reports it.
  std::string line;
  // The label changes on each attempt, so each send is a real change; up to 50 tries of 200 ms.
  for (int attempt = 0; attempt < 50 && line.empty(); ++attempt) {
    ASSERT_NO_FATAL_FAILURE(FromOtherWorkstation("INPUT LABELS:\n0 Cam " + std::to_string(attempt) + "\n\n"));
    line = watch.ReadLine(std::chrono::milliseconds(200));
  }
  // Text events number from one: input index 0 is "input 1".
  EXPECT_THAT(line, ::testing::MatchesRegex("label input 1 \\(Cam [0-9]+\\)"));
  // Each supported shell's script must know the recall command.
  for (const char* shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    const CtlResult result = RunCtl({"completion", shell});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, HasSubstr("recall"));
  }
  // The bash script completes commands and their words.
  const std::string bash = RunCtl({"completion", "bash"}).out;
  // The script is loaded into bash, then COMP_WORDS and COMP_CWORD are set and _vexaportctl is
  // called: "route m" should complete to monitor and "re" to recall.
  const CtlResult completed = testing::RunProgram(
      "bash", {"-c", bash + "\nCOMP_WORDS=(vexaportctl --port 1 route m); COMP_CWORD=4; _vexaportctl; "
                            "echo \"${COMPREPLY[*]}\"; COMP_WORDS=(vexaportctl re); COMP_CWORD=1; _vexaportctl; "
                            "echo \"${COMPREPLY[*]}\""});
  EXPECT_EQ(completed.out, "monitor\nrecall\n") << completed.err;
  // An unsupported shell is a usage error (status 2).
  EXPECT_EQ(RunCtl({"completion", "tcsh"}).status, 2);
  EXPECT_THAT(RunCtl({"--help"}).out, HasSubstr("Exit status:"));
}

}  // namespace
}  // namespace vexaport
