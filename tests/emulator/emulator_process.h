// Runs the real VexaportEmulator for a test: starts it in a directory of
// the test's choosing, sends console commands and reads their replies, and
// stops it by its pid. Shared by every test that needs a router.
//
//   vexaport::testing::TempDir dir;
//   vexaport::testing::EmulatorProcess router(dir.path());   // name "1"
//   ASSERT_TRUE(router.Start());
//   router.Command("short videoOutputs 8");    // "ok"
//   nlohmann::json state = router.State();     // the "state" report
//
// Starting ignores SIGPIPE in the test process, so that a command sent to
// an emulator that died fails instead of killing the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexaport::testing {

struct EmulatorOptions {
  std::filesystem::path deviceDir;         // --device-dir
  std::string name = "1";                  // --name: the socket is deviceDir/{GUID}-name
  std::optional<uint32_t> fpgaVersion;     // --fpga-version
  std::vector<std::string> extraArguments;
};

class EmulatorProcess {
 public:
  // How long Start waits for "ready" and Command for a reply, by default.
  static constexpr int kDefaultTimeoutMs = 10000;

  // $VEXAPORT_BIN_DIR/VexaportEmulator when that is set, else the program
  // of this build.
  static std::filesystem::path BinaryPath();

  explicit EmulatorProcess(EmulatorOptions options);
  explicit EmulatorProcess(std::filesystem::path deviceDir, std::string name = "1")
      : EmulatorProcess(EmulatorOptions{std::move(deviceDir), std::move(name), std::nullopt, {}}) {}
  // Stops the emulator if it still runs.
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  // Starts the emulator and waits until it prints "ready". False (with
  // `error`) when it could not be started or did not get ready in time;
  // it is then stopped.
  bool Start(std::string* error = nullptr);
  bool Running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The router's socket.
  std::filesystem::path SocketPath() const;

  // Sends one command line and returns the reply line; empty when no reply
  // came within the time (or the emulator is not running).
  std::string Command(std::string_view line, int timeoutMs = kDefaultTimeoutMs);
  // The "state" report; a discarded value when it could not be had.
  nlohmann::json State();

  // Sends SIGTERM and waits for the exit (SIGKILL after the time). Returns
  // the exit status, or -1 when it did not exit normally or was not running.
  int Stop(int timeoutMs = kDefaultTimeoutMs);

 private:
  bool ReadLine(std::string& line, int timeoutMs);
  void ClosePipes();

  EmulatorOptions options_;
  pid_t pid_ = -1;
  int toEmulator_ = -1;
  int fromEmulator_ = -1;
  std::string received_;
};

}  // namespace vexaport::testing
