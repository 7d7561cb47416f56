// vexaportctl as a process, as a script runs it: to the end with its exit
// status and both outputs, or (watch) in the background, read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vexaport::testing {

struct CtlResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// $VEXAPORT_BIN_DIR/vexaportctl, else the program of this build.
std::filesystem::path CtlPath();

// Runs `program` (looked up in PATH) with `arguments` and waits for it.
CtlResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input = {});

// Runs vexaportctl with `arguments`, `input` on its standard input, and
// waits for it to end.
CtlResult RunCtl(const std::vector<std::string>& arguments, const std::string& input = {});

// vexaportctl running in the background, its outputs read as they come.
class CtlProcess {
 public:
  explicit CtlProcess(const std::vector<std::string>& arguments);
  // Stops it (SIGTERM) if it still runs.
  ~CtlProcess();
  CtlProcess(const CtlProcess&) = delete;
  CtlProcess& operator=(const CtlProcess&) = delete;

  // The next line of standard output; empty when none came in time.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads lines until one contains `text`; that line, or empty.
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Standard error so far (waiting up to `timeout` for `text` to appear in it).
  std::string Errors(const std::string& text = {}, std::chrono::milliseconds timeout = std::chrono::seconds(0));

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
};

}  // namespace vexaport::testing
