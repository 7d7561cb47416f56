/*
 * Runs the emulator's console commands. Execute splits the first word off a line and compares it
 * against each command in turn. Read-only commands query RouterState, RequestHandler and
 * DeviceServer; fault commands change the shared FaultPlan. State gathers the routing tables,
 * registers, firmware and EEPROM status, and per-kind request counts into one JSON object.
 */
#include "emulator/command_interpreter.h"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "emulator/frame_png.h"

namespace vexaport {
namespace {

// The routing tables by the names the state report and the "short" command
// use.
struct TableName {
  std::string_view name;
  RouterTable table;
  bool isSigned;  // sources: negative values are processing units
};
// Both the state report and the "short" command use this list. A table missing from it is neither
// reported nor accepted by name.
constexpr std::array<TableName, kRouterTableCount> kTableNames = {{
    {"videoOutputs", RouterTable::Outputs, true},
    {"monitoringOutputs", RouterTable::Monitors, true},
    {"deckConnections", RouterTable::Decks, false},
    {"processingUnits", RouterTable::Units, false},
}};

// Strips spaces, tabs and carriage returns, so CRLF input lines parse. An all-blank string gives
// an empty view.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Splits off the first word of `text`, leaving the rest (trimmed) in it.
std::string_view NextWord(std::string_view& text) {
  // A word ends at a space or tab. For example, "  fail open 3" gives "fail" and leaves "open 3".
  text = Trim(text);
  const auto end = text.find_first_of(" \t");
  const std::string_view word = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : Trim(text.substr(end));
  return word;
}

// The whole text must be decimal digits. "", "-1" and "3 x" fail, and so does anything above
// 4294967295, which from_chars reports as out of range.
std::optional<uint32_t> ParseCount(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string Error(std::string_view reason) { return "error: " + std::string(reason); }

}  // namespace

nlohmann::json CommandInterpreter::State() const {
  nlohmann::json state;
  state["plugged"] = server_.Plugged();
  state["connections"] = server_.Connections();
  for (const TableName& entry : kTableNames) {
    nlohmann::json values = nlohmann::json::array();
    for (uint8_t byte : router_.Table(entry.table)) {
      if (entry.isSigned) {
        // Source tables are signed, so byte 0xFF is reported as -1.
        values.push_back(static_cast<int8_t>(byte));
      } else {
        values.push_back(byte);
      }
    }
    state[std::string(entry.name)] = std::move(values);
  }
  state["registers"] = {{"0x40", router_.Register(kFrameStoreControlRegister)},
                        {"0x41", router_.Register(kFrameStoreKeyRegister)}};
  state["frameBufferSha256"] = router_.FrameBufferSha256();
  state["fpgaRunning"] = router_.FpgaRunning();
  state["fpgaVersion"] = router_.FpgaVersion();
  state["firmwareDownloading"] = router_.FirmwareDownloading();
  state["firmwareBytes"] = router_.FirmwareBytes();
  state["firmwareStream"] = router_.FirmwareStream().Report();
  state["eepromSettings"] = router_.EepromSettings();
  state["eepromIdentityProgrammed"] = router_.EepromIdentityProgrammed();
  state["globalAlpha"] = router_.GlobalAlpha();
  nlohmann::json requests = nlohmann::json::object();
  const auto kinds = RequestKinds();
  // Counts() is indexed in the order of RequestKinds().
  for (std::size_t i = 0; i < kinds.size(); ++i) requests[std::string(kinds[i].name)] = handler_.Counts()[i];
  state["requests"] = std::move(requests);
  return state;
}

std::string CommandInterpreter::Execute(std::string_view line) {
  std::string_view rest = line;
  const std::string_view command = NextWord(rest);
  std::string error;

  if (command == "state") {
    // Only "state" rejects trailing words; "plug" and "unplug" never look at `rest`.
    if (!rest.empty()) return Error("state takes no argument");
    return State().dump();
  }
  if (command == "plug") return server_.Plug(&error) ? "ok" : Error(error);
  if (command == "unplug") return server_.Unplug(&error) ? "ok" : Error(error);
  if (command == "dump") {
    if (rest.empty()) return Error("usage: dump PATH");
    // `rest` is the whole trimmed remainder, so the path may contain inner spaces.
    return WriteFramePng(std::filesystem::path(std::string(rest)), router_.FrameBuffer(), &error) ? "ok"
                                                                                                  : Error(error);
  }
  if (command == "fail") {
    const std::string_view kindName = NextWord(rest);
    const auto kind = FindRequestKind(kindName);
    const auto count = ParseCount(rest);
    // Both parts are parsed before either is checked, so an unknown kind is reported before a bad
    // count.
    if (!kind) return Error("unknown request kind '" + std::string(kindName) + "'");
    if (!count) return Error("usage: fail KIND COUNT");
    faults_.FailNext(*kind, *count);
    return "ok";
  }
  if (command == "short") {
    const std::string_view tableName = NextWord(rest);
    const auto count = ParseCount(rest);
    for (const TableName& entry : kTableNames) {
      if (entry.name != tableName) continue;
      if (!count) return Error("usage: short TABLE LENGTH");
      faults_.SetTableLength(entry.table, *count);
      return "ok";
    }
    // Reached only when no name matched; a known table with a bad length returns the usage error
    // inside the loop.
    return Error("unknown table '" + std::string(tableName) + "'");
  }
  if (command == "delay") {
    const auto ms = ParseCount(rest);
    if (!ms) return Error("usage: delay MILLISECONDS");
    faults_.SetAnswerDelay(std::chrono::milliseconds(*ms));
    return "ok";
  }
  if (command == "reset-faults") {
    faults_.Clear();
    return "ok";
  }
  // A blank line yields an empty word, which no comparison above matches.
  if (command.empty()) return Error("empty command");
  return Error("unknown command '" + std::string(command) + "'");
}

}  // namespace vexaport
