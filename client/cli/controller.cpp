/*
 * Carries out one vexaportctl command against the server and turns each outcome into an exit
 * status. Run checks the command words and hands off to a handler. Most handlers check their
 * arguments, call Open to connect and read the first dump, resolve port numbers or labels through
 * names_ against model_, and put the wanted change in a Salvo that PlanList splits into blocks.
 * Apply sends each block, waits for the answer and the list that follows, then compares model_
 * with each change to report refusals. Watch alone loops, reconnecting until a connection cannot
 * be made again.
 */
#include "client/cli/controller.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "client/cli/completion.h"
#include "client/cli/text_table.h"
#include "client/cli/watch_events.h"
#include "client/core/outgoing_blocks.h"
#include "client/core/server_connection.h"
#include "client/core/server_setting.h"
#include "client/core/socket_io.h"
#include "client/core/state_json.h"
#include "common/utf.h"

namespace vexaport::cli {
namespace {

using nlohmann::json;

// Joins words[from] onward with single spaces, so {"label","input","3","Cam","A"} from 3 gives
// "Cam A". Spacing inside one argument is kept, and a from past the end gives an empty string.
std::string Words(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) text += (i > from ? " " : "") + words[i];
  return text;
}

// Writes `text` to `path` through a temporary file and a rename, so that a
// failure never leaves half a salvo where a whole one was.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error) {
  // The process id in the temporary name keeps two runs that write the same path from sharing one
  // temporary file.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file || !(file << text) || !file.flush()) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  // If the rename fails, the temporary file is removed and any existing target keeps its old
  // contents. The message is taken before remove reuses the same error code.
  std::error_code renamed;
  std::filesystem::rename(temporary, path, renamed);
  if (renamed) {
    error = "cannot write " + path + ": " + renamed.message();
    std::filesystem::remove(temporary, renamed);
    return false;
  }
  return true;
}

// "Video inputs" -> "videoInputs": the device status keys as JSON members.
std::string CamelCase(const std::string& words) {
  std::string name;
  bool upper = false;
  for (char c : words) {
    if (c == ' ') {
      // A space marks the next letter for upper case only once the name has begun. Leading spaces
      // are dropped, runs of spaces collapse and every other letter is lowered, so "SDI  Out"
      // gives "sdiOut".
      upper = !name.empty();
    } else {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                    : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      upper = false;
    }
  }
  return name;
}

}  // namespace

Controller::Controller(Options options, std::ostream& out, std::ostream& err)
    : options_(std::move(options)), out_(out), err_(err), names_(model_, options_.zeroBased) {
  // The stored server setting is read only when --host or --port is missing. Each option that is
  // given then overrides its half, so with only --host the port still comes from the setting.
  if (!options_.host || !options_.port) {
    const ServerAddress setting = ReadServerSetting();
    endpoint_.host = setting.host;
    endpoint_.port = setting.port;
  }
  if (options_.host) endpoint_.host = Utf8ToUtf16(*options_.host);
  if (options_.port) endpoint_.port = Utf8ToUtf16(*options_.port);
  endpoint_.source = options_.source;
}

std::chrono::milliseconds Controller::Timeout() const {
  // Rounds to the nearest millisecond: 1.2345 seconds gives 1234.5 + 0.5, which truncates to 1235
  // ms.
  return std::chrono::milliseconds(static_cast<int64_t>(options_.timeoutSeconds * 1000.0 + 0.5));
}

std::string Controller::Where() const { return Utf16ToUtf8(endpoint_.host) + ":" + Utf16ToUtf8(endpoint_.port); }

void Controller::Say(const std::string& message) { err_ << "vexaportctl: " << message << std::endl; }

// Returning the status lets handlers write return Fail(...). Apply calls it only for the message
// and keeps its own result.
int Controller::Fail(int status, const std::string& message) {
  Say(message);
  return status;
}

int Controller::FailSession(SessionStatus status) {
  // Ok maps to kExitDone with no message, so callers treat any other result as a reason to stop. A
  // NAK maps to 1, a timeout to 5, and both an unreachable server and a lost connection to 3.
  switch (status) {
    case SessionStatus::Ok: return kExitDone;
    case SessionStatus::Refused: return Fail(kExitRefused, "the server refused the block (NAK)");
    case SessionStatus::Timeout: return Fail(kExitTimeout, Where() + ": " + session_.ErrorText());
    case SessionStatus::Unreachable: return Fail(kExitUnreachable, session_.ErrorText());
    case SessionStatus::Lost: return Fail(kExitUnreachable, "connection to " + Where() + " lost: " + session_.ErrorText());
  }
  return kExitUnreachable;
}

int Controller::Usage(const std::string& message) {
  return Fail(kExitUsage, message + " (see vexaportctl --help)");
}

int Controller::Open() {
  // Handlers read model_ only after this returns kExitDone, and a failed connect skips the dump.
  SessionStatus status = session_.Connect(endpoint_, Timeout());
  if (status == SessionStatus::Ok) status = session_.ReadFirstDump(Timeout());
  return FailSession(status);
}

// Reports absence through status and returns false, so the caller can return that status at once.
bool Controller::RouterPresent(int& status) {
  if (model_.IsDevicePresent()) return true;
  status = Fail(kExitRouterAbsent, "the router is absent from the server at " + Where());
  return false;
}

bool Controller::Arguments(std::size_t least, std::size_t most, const char* form) {
  // given counts the words after the command. Run has already rejected an empty words list, so the
  // subtraction cannot wrap. For example, "route output 3" gives 2, below the 3 that route needs.
  const std::size_t given = options_.words.size() - 1;
  if (given >= least && given <= most) return true;
  Usage(std::string("usage: vexaportctl ") + form);
  return false;
}

int Controller::Run() {
  const std::vector<std::string>& words = options_.words;
  if (words.empty()) return Usage("no command given");
  const std::string& command = words.front();
  // These flags are checked before any argument count or connection, so "show --labels" exits 2
  // without touching the server.
  if (options_.labels && command != "save") return Usage("--labels applies to save only");
  if (options_.dryRun && command != "recall") return Usage("--dry-run applies to recall only");
  if (command == "status") return Arguments(0, 0, "status") ? Status() : kExitUsage;
  if (command == "show") return Arguments(0, 1, "show [routes|labels|locks|serial|frames|all]") ? Show() : kExitUsage;
  if (command == "route") return Arguments(3, 3, "route KIND DEST SOURCE") ? Route() : kExitUsage;
  // SIZE_MAX leaves the label text with no upper word count; SetLabel joins its words later.
  if (command == "label") return Arguments(3, SIZE_MAX, "label KIND N TEXT") ? SetLabel() : kExitUsage;
  if (command == "direction") return Arguments(2, 2, "direction N control|slave") ? SetDirection() : kExitUsage;
  if (command == "lock" || command == "unlock") {
    return Arguments(2, 2, "lock|unlock KIND N") ? SetLock(command == "lock") : kExitUsage;
  }
  if (command == "watch") return Arguments(0, 0, "watch [--json]") ? Watch() : kExitUsage;
  if (command == "save") return Arguments(1, 1, "save FILE [--labels]") ? Save() : kExitUsage;
  if (command == "recall") return Arguments(1, 1, "recall FILE [--dry-run]") ? Recall() : kExitUsage;
  if (command == "completion") return Arguments(1, 1, "completion bash|zsh|fish") ? Completion() : kExitUsage;
  return Usage("unknown command \"" + command + "\"");
}

int Controller::Status() {
  if (const int status = Open(); status != kExitDone) return status;
  if (options_.json) {
    json counts = json::object();
    for (const auto& [key, value] : session_.DeviceStatus()) {
      // The presence flag has its own routerPresent member, so it is left out of the counts. atoi
      // turns each other value into a number, or 0 for text that does not start with one.
      if (key == "Device present") continue;
      counts[CamelCase(key)] = std::atoi(value.c_str());
    }
    out_ << json{{"server", Where()}, {"routerPresent", model_.IsDevicePresent()}, {"counts", counts}}.dump() << '\n';
  } else {
    out_ << "Server: " << Where() << '\n';
    for (const auto& [key, value] : session_.DeviceStatus()) out_ << key << ": " << value << '\n';
  }
  out_.flush();
  // The status is printed even with the router absent; only the exit status then becomes 4.
  return model_.IsDevicePresent() ? kExitDone : Fail(kExitRouterAbsent, "the router is absent from the server at " + Where());
}

int Controller::Show() {
  const std::string section = options_.words.size() > 1 ? options_.words[1] : "all";
  const bool all = section == "all";
  // The section is checked before connecting, so a wrong name costs no connection.
  if (!all && section != "routes" && section != "labels" && section != "locks" && section != "serial" &&
      section != "frames") {
    return Usage("show what? routes, labels, locks, serial, frames or all, not \"" + section + "\"");
  }
  if (const int status = Open(); status != kExitDone) return status;
  // With --json the whole state is printed, whatever section was named.
  if (options_.json) {
    out_ << StateToJson(model_).dump(2) << std::endl;
    return kExitDone;
  }
  const bool present = model_.IsDevicePresent();
  const auto lock = [this](PortKind kind, int32_t i) { return std::string(LockStateName(model_.GetPortLock(kind, i))); };
  bool first = true;
  // Puts a blank line between tables but none before the first.
  const auto print = [&](const TextTable& table) {
    if (!first) out_ << '\n';
    first = false;
    table.Print(out_);
  };
  if (all || section == "routes") {
    TextTable table({"DESTINATION", "LABEL", "SOURCE", "SOURCE LABEL", "LOCK"});
    for (const PortKind kind : {PortKind::VideoOutput, PortKind::MonitoringOutput, PortKind::ProcessingUnit}) {
      for (int32_t i = 0; i < PortCount(kind, model_); ++i) {
        const PortRoute route = model_.GetPortRoute(kind, i);
        // A source is shown only with the router present and a source index of 0 or more;
        // otherwise the source column shows "-".
        const bool known = present && route.sourceIndex >= 0;
        table.Add({std::string(KindWord(kind)) + " " + std::to_string(names_.Number(i)), names_.Label(kind, i),
                   known ? std::string(KindWord(route.sourceKind)) + " " + std::to_string(names_.Number(route.sourceIndex))
                         : "-",
                   known ? names_.Label(route.sourceKind, route.sourceIndex) : "", lock(kind, i)});
      }
    }
    // The frame buffer has one port, index 0. Its route carries the name of the frame it shows
    // rather than a source index, and an empty name shows as "-".
    const std::string frame = Utf16ToUtf8(model_.GetPortRoute(PortKind::FrameBuffer, 0).label);
    table.Add({"framebuffer " + std::to_string(names_.Number(0)), "", present && !frame.empty() ? "frame" : "-",
               present ? frame : "", lock(PortKind::FrameBuffer, 0)});
    print(table);
  }
  if (all || section == "serial") {
    TextTable table({"PORT", "LABEL", "DIRECTION", "CONNECTED TO", "LOCK"});
    for (int32_t i = 0; i < kPortsPerKind; ++i) {
      // Rows run over kPortsPerKind, and a partner index below 0 shows as "none".
      const int32_t partner = model_.GetPortRoute(PortKind::SerialPort, i).sourceIndex;
      table.Add({"serial " + std::to_string(names_.Number(i)), names_.Label(PortKind::SerialPort, i),
                 std::string(DirectionName(model_.GetSerialDirection(i))),
                 !present ? "-" : partner >= 0 ? names_.Describe(PortKind::SerialPort, partner) : "none",
                 lock(PortKind::SerialPort, i)});
    }
    print(table);
  }
  if (all || section == "labels") {
    TextTable table({"PORT", "LABEL"});
    for (const PortKind kind : {PortKind::Input, PortKind::VideoOutput, PortKind::MonitoringOutput, PortKind::SerialPort}) {
      for (int32_t i = 0; i < kPortsPerKind; ++i) {
        table.Add({std::string(KindWord(kind)) + " " + std::to_string(names_.Number(i)), names_.Label(kind, i)});
      }
    }
    print(table);
  }
  // Only an explicit "show locks" prints this table; with "all", locks appear in the LOCK columns
  // of the routes and serial tables.
  if (section == "locks") {
    TextTable table({"PORT", "LABEL", "LOCK"});
    for (const PortKind kind : {PortKind::VideoOutput, PortKind::MonitoringOutput, PortKind::SerialPort,
                                PortKind::ProcessingUnit, PortKind::FrameBuffer}) {
      for (int32_t i = 0; i < PortCount(kind, model_); ++i) {
        table.Add({std::string(KindWord(kind)) + " " + std::to_string(names_.Number(i)),
                   kind == PortKind::FrameBuffer ? "" : names_.Label(kind, i), lock(kind, i)});
      }
    }
    print(table);
  }
  if (all || section == "frames") {
    TextTable table({"FRAME", "NAME"});
    for (int32_t f = 0; f < model_.GetFrameCount(); ++f) {
      table.Add({std::to_string(names_.Number(f)), names_.Label(PortKind::Frame, f)});
    }
    print(table);
  }
  out_.flush();
  return kExitDone;
}

int Controller::Route() {
  const std::vector<std::string>& w = options_.words;
  const std::optional<PortKind> kind = KindFromWord(w[1]);
  // Inputs and frames are never destinations, so those kinds are rejected before connecting.
  if (!kind || *kind == PortKind::Input || *kind == PortKind::Frame) {
    return Usage("route what? output, monitor, serial, processing or framebuffer, not \"" + w[1] + "\"");
  }
  if (const int status = Open(); status != kExitDone) return status;
  // Names are resolved only after Open, against the labels model_ then holds.
  const Resolved destination = names_.Resolve(*kind, w[2]);
  if (!destination.port) return Usage(destination.error);
  const int32_t index = destination.port->index;
  Salvo salvo;
  if (*kind == PortKind::VideoOutput || *kind == PortKind::MonitoringOutput) {
    const Resolved source = names_.Resolve({PortKind::Input, PortKind::ProcessingUnit}, w[3]);
    if (!source.port) return Usage(source.error);
    // A processing-unit source is stored as the bitwise complement of its index, which makes it
    // negative: unit 0 becomes -1 and unit 2 becomes -3, while inputs stay 0 or more. ChangeValue
    // decodes it the same way.
    const int32_t value = source.port->kind == PortKind::ProcessingUnit ? ~source.port->index : source.port->index;
    if (*kind == PortKind::VideoOutput) {
      salvo.outputs[index] = value;
    } else {
      salvo.monitoringOutputs[index] = value;
    }
  } else if (*kind == PortKind::SerialPort) {
    if (w[3] == "disconnect") {
      salvo.serialPorts[index] = -1;
    } else {
      const Resolved partner = names_.Resolve(PortKind::SerialPort, w[3]);
      if (!partner.port) return Usage(partner.error);
      if (partner.port->index == index) return Usage("a serial port cannot be connected to itself");
      salvo.serialPorts[index] = partner.port->index;
    }
  } else if (*kind == PortKind::ProcessingUnit) {
    const Resolved source = names_.Resolve(PortKind::Input, w[3]);
    if (!source.port) return Usage(source.error);
    salvo.processingUnits[index] = source.port->index;
  } else {
    const Resolved frame = names_.Resolve(PortKind::Frame, w[3]);
    if (!frame.port) return Usage(frame.error);
    // The frame buffer is routed by the frame's label, not its index.
    salvo.frameBuffer = model_.GetPortLabel(PortKind::Frame, frame.port->index);
  }
  int status = kExitDone;
  // Presence is checked after the names resolve, so a bad name reports a usage error even with the
  // router absent.
  if (!RouterPresent(status)) return status;
  // includeUnchanged is set here and in the other single-port commands, while Recall's apply pass
  // leaves it at its default.
  return Apply(PlanList(*RoutingList(*kind), salvo, model_, /*includeUnchanged=*/true));
}

int Controller::SetLabel() {
  const std::vector<std::string>& w = options_.words;
  const std::optional<PortKind> kind = KindFromWord(w[1]);
  if (!kind || !IsPerPortKind(*kind)) {
    return Usage("label what? input, output, monitor or serial, not \"" + w[1] + "\"");
  }
  // The server drops the white space a value begins with.
  std::u16string text = Utf8ToUtf16(Words(w, 3));
  text.erase(0, text.find_first_not_of(u" \t"));
  // The length is counted in UTF-16 units after the leading white space is gone, and both checks
  // run before connecting.
  if (text.size() > kMaxLabelUnits) return Usage("a label holds at most 255 characters");
  if (text.find_first_of(u"\r\n") != std::u16string::npos) return Usage("a label is one line");
  if (const int status = Open(); status != kExitDone) return status;
  const Resolved port = names_.Resolve(*kind, w[2]);
  if (!port.port) return Usage(port.error);
  Salvo salvo;
  switch (*kind) {
    case PortKind::VideoOutput: salvo.outputLabels[port.port->index] = text; break;
    case PortKind::MonitoringOutput: salvo.monitoringLabels[port.port->index] = text; break;
    case PortKind::SerialPort: salvo.serialLabels[port.port->index] = text; break;
    // The inputs: the one kind the usage message names that has no case above.
    default: salvo.inputLabels[port.port->index] = text; break;
  }
  return Apply(PlanList(*LabelList(*kind), salvo, model_, true));
}

int Controller::SetDirection() {
  const std::vector<std::string>& w = options_.words;
  // The words are {direction, N, control|slave}, so the port is the second word and the direction
  // the third.
  if (w[2] != "control" && w[2] != "slave") return Usage("direction control or slave, not \"" + w[2] + "\"");
  if (const int status = Open(); status != kExitDone) return status;
  const Resolved port = names_.Resolve(PortKind::SerialPort, w[1]);
  if (!port.port) return Usage(port.error);
  Salvo salvo;
  salvo.directions[port.port->index] = w[2] == "control" ? kDirectionControl : kDirectionSlave;
  return Apply(PlanList(PortType::SerialPortDirections, salvo, model_, true));
}

int Controller::SetLock(bool lock) {
  const std::vector<std::string>& w = options_.words;
  const std::optional<PortKind> kind = KindFromWord(w[1]);
  if (!kind || *kind == PortKind::Input || *kind == PortKind::Frame) {
    return Usage(w[0] + " what? output, monitor, serial, processing or framebuffer, not \"" + w[1] + "\"");
  }
  if (const int status = Open(); status != kExitDone) return status;
  const Resolved port = names_.Resolve(*kind, w[2]);
  if (!port.port) return Usage(port.error);
  const int32_t index = port.port->index;
  // The block asks for the lock to be held here or released. A NAK means the server refused the
  // block outright.
  const std::optional<std::u16string> block = LockBlock(*kind, index, lock ? LockState::OwnedHere : LockState::Unlocked);
  SessionStatus status = session_.SendAndWait(*block, Timeout());
  const std::string what = w[0] + " " + names_.Describe(*kind, index);
  if (status == SessionStatus::Refused) return Fail(kExitRefused, "refused (NAK): " + what);
  if (status != SessionStatus::Ok) return FailSession(status);
  // An acknowledged block does not prove the lock changed, so the lock list is awaited and the
  // model read back. Unlocking a port another workstation holds leaves it LockedElsewhere, which
  // exits 1 with that reason.
  if (status = session_.WaitForList(*LockList(*kind), Timeout()); status != SessionStatus::Ok) return FailSession(status);
  const LockState now = model_.GetPortLock(*kind, index);
  if (now == LockState::LockedElsewhere) return Fail(kExitRefused, "refused: " + what + ": locked by another workstation");
  if (now != (lock ? LockState::OwnedHere : LockState::Unlocked)) {
    return Fail(kExitRefused, "refused: " + what + ": refused by the server");
  }
  return kExitDone;
}

std::string Controller::ChangePort(const SalvoChange& change) const {
  // Names the port a change touches, such as "label input 3" or "route output 2". The default
  // covers frame-buffer routing.
  switch (change.list) {
    case PortType::InputLabels: return "label " + names_.Describe(PortKind::Input, change.index);
    case PortType::OutputLabels: return "label " + names_.Describe(PortKind::VideoOutput, change.index);
    case PortType::MonitoringOutputLabels: return "label " + names_.Describe(PortKind::MonitoringOutput, change.index);
    case PortType::SerialPortLabels: return "label " + names_.Describe(PortKind::SerialPort, change.index);
    case PortType::SerialPortDirections: return "direction " + names_.Describe(PortKind::SerialPort, change.index);
    case PortType::VideoOutputRouting: return "route " + names_.Describe(PortKind::VideoOutput, change.index);
    case PortType::VideoMonitoringOutputRouting:
      return "route " + names_.Describe(PortKind::MonitoringOutput, change.index);
    case PortType::SerialPortRouting: return "route " + names_.Describe(PortKind::SerialPort, change.index);
    case PortType::ProcessingUnitRouting: return "route " + names_.Describe(PortKind::ProcessingUnit, change.index);
    default: return "route " + names_.Describe(PortKind::FrameBuffer, change.index);
  }
}

// The change's wanted value, or (with `wanted` false) the port's current one.
std::string Controller::ChangeValue(const SalvoChange& change, bool wanted) const {
  switch (change.list) {
    case PortType::InputLabels:
    case PortType::OutputLabels:
    case PortType::MonitoringOutputLabels:
    case PortType::SerialPortLabels: {
      // Maps the label list back to its port kind, with MonitoringOutputLabels as the remaining
      // case.
      const PortKind kind = change.list == PortType::InputLabels       ? PortKind::Input
                            : change.list == PortType::OutputLabels    ? PortKind::VideoOutput
                            : change.list == PortType::SerialPortLabels ? PortKind::SerialPort
                                                                        : PortKind::MonitoringOutput;
      return "\"" + (wanted ? Utf16ToUtf8(change.text) : names_.Label(kind, change.index)) + "\"";
    }
    case PortType::SerialPortDirections:
      return std::string(DirectionName(wanted ? change.value : model_.GetSerialDirection(change.index)));
    case PortType::FrameBufferRouting: {
      const std::string frame = wanted ? Utf16ToUtf8(change.text)
                                       : Utf16ToUtf8(model_.GetPortRoute(PortKind::FrameBuffer, 0).label);
      // An empty frame name means the frame buffer shows no frame.
      return frame.empty() ? "nothing" : "frame " + frame;
    }
    case PortType::SerialPortRouting: {
      const int32_t partner = wanted ? change.value : model_.GetPortRoute(PortKind::SerialPort, change.index).sourceIndex;
      return partner < 0 ? "disconnected" : names_.Describe(PortKind::SerialPort, partner);
    }
    case PortType::ProcessingUnitRouting:
      return names_.Describe(PortKind::Input,
                             wanted ? change.value : model_.GetPortRoute(PortKind::ProcessingUnit, change.index).sourceIndex);
    default: {
      const PortKind kind =
          change.list == PortType::VideoOutputRouting ? PortKind::VideoOutput : PortKind::MonitoringOutput;
      int32_t value = change.value;
      if (!wanted) {
        const PortRoute route = model_.GetPortRoute(kind, change.index);
        // The current route is encoded as Route builds it, with a processing unit as ~index. The
        // decoding below therefore serves both wanted and current values; for example, -1 names
        // unit 0.
        value = route.sourceKind == PortKind::ProcessingUnit ? ~route.sourceIndex : route.sourceIndex;
      }
      return value < 0 ? names_.Describe(PortKind::ProcessingUnit, ~value) : names_.Describe(PortKind::Input, value);
    }
  }
}

int Controller::Apply(const std::vector<SalvoBlock>& blocks) {
  int result = kExitDone;
  // Blocks go out one at a time, in planned order. A NAK or a refused change sets the result to 1,
  // but later blocks are still sent. A timeout, lost connection or unreachable server ends the run
  // at once.
  for (const SalvoBlock& block : blocks) {
    SessionStatus status = session_.SendAndWait(block.text, Timeout());
    if (status == SessionStatus::Refused) {
      // A NAK refuses the whole block, so each change in it is reported.
      for (const SalvoChange& change : block.changes) {
        Fail(kExitRefused, "refused (NAK): " + ChangePort(change) + " -> " + ChangeValue(change, true));
      }
      result = kExitRefused;
      continue;
    }
    // After an ACK, the block's list is awaited so that model_ shows what took effect.
    if (status == SessionStatus::Ok) status = session_.WaitForList(block.list, Timeout());
    if (status != SessionStatus::Ok) {
      // A routing list is not sent while the router is absent: it left
      // between the first dump and this block.
      if (status == SessionStatus::Timeout && IsRoutingList(block.list) && !model_.IsDevicePresent()) {
        return Fail(kExitRouterAbsent, "the router is absent from the server at " + Where());
      }
      return FailSession(status);
    }
    // Each change is judged against the refreshed model_, and RefusalReason supplies the text for
    // any that did not take.
    for (const SalvoChange& change : block.changes) {
      const std::string reason = RefusalReason(change, model_);
      // A line for a port locked by another workstation was dropped even
      // when the port already shows what it asked for: say so.
      if (ChangeTook(change, model_) && reason.find("locked by another") == std::string::npos) continue;
      Fail(kExitRefused, "refused: " + ChangePort(change) + " -> " + ChangeValue(change, true) + ": " + reason);
      result = kExitRefused;
    }
  }
  return result;
}

int Controller::Save() {
  if (const int status = Open(); status != kExitDone) return status;
  int status = kExitDone;
  // Saving needs the router present. With --labels the salvo also carries labels and serial
  // directions.
  if (!RouterPresent(status)) return status;
  const std::string text = SalvoToJson(model_, options_.labels).dump(2) + "\n";
  const std::string& path = options_.words[1];
  // "-" writes the salvo to standard output instead of a file.
  if (path == "-") {
    out_ << text << std::flush;
    return kExitDone;
  }
  std::string error;
  // A file that cannot be written exits 2, the same as a wrong command line.
  if (!WriteFileAtomically(path, text, error)) return Fail(kExitUsage, error);
  return kExitDone;
}

int Controller::Recall() {
  const std::string& path = options_.words[1];
  std::string text;
  // The salvo is read and checked in full before connecting, so a missing or malformed file exits
  // 2 without touching the server. "-" reads standard input to its end.
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fail(kExitUsage, "cannot read " + path + ": " + std::strerror(errno));
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return Fail(kExitUsage, path + " is not JSON");
  const SalvoParse parsed = ParseSalvo(document);
  if (!parsed.salvo) return Fail(kExitUsage, path + ": " + parsed.error);
  if (const int status = Open(); status != kExitDone) return status;

  // The router's presence matters only if some routing list would produce a block. A salvo of
  // labels and directions alone can therefore be recalled while the router is absent.
  bool routing = false;
  for (const PortType list : kRecallOrder) {
    if (IsRoutingList(list) && !PlanList(list, *parsed.salvo, model_, true).empty()) routing = true;
  }
  int status = kExitDone;
  if (routing && !RouterPresent(status)) return status;

  // The dry run plans every list from the same current model, without includeUnchanged, and prints
  // each change as "port: current -> wanted". Since nothing is sent, a later list does not see
  // what an earlier one would change.
  if (options_.dryRun) {
    for (const PortType list : kRecallOrder) {
      for (const SalvoBlock& block : PlanList(list, *parsed.salvo, model_)) {
        for (const SalvoChange& change : block.changes) {
          out_ << ChangePort(change) << ": " << ChangeValue(change, false) << " -> " << ChangeValue(change, true)
               << '\n';
        }
      }
    }
    out_.flush();
    return kExitDone;
  }
  int result = kExitDone;
  // Each list is planned when its turn comes, from the state the lists
  // before it left: a direction change may have cut serial connections.
  for (const PortType list : kRecallOrder) {
    const int applied = Apply(PlanList(list, *parsed.salvo, model_));
    // Refusals are gathered and the next list is still applied; any other failure stops the
    // recall.
    if (applied != kExitDone && applied != kExitRefused) return applied;
    if (applied == kExitRefused) result = kExitRefused;
  }
  return result;
}

int Controller::Reconnect() {
  bool told = false;
  // Tries until both the connection and the first dump succeed. Timeouts, lost connections and
  // unreachable errors that IsRetryableConnectError accepts are retried after kRetryPauseMs, and
  // the reason is said only once.
  for (;;) {
    SessionStatus status = session_.Connect(endpoint_, Timeout());
    if (status == SessionStatus::Ok) status = session_.ReadFirstDump(Timeout());
    if (status == SessionStatus::Ok) return kExitDone;
    // A name that did not resolve (error code 0) is not retried either.
    if (status == SessionStatus::Unreachable && !IsRetryableConnectError(session_.ErrorCode())) {
      return FailSession(status);
    }
    if (!told) {
      Say(session_.ErrorText() + "; retrying every " + std::to_string(CServerConnection::kRetryPauseMs / 1000) + " s");
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(CServerConnection::kRetryPauseMs));
  }
}

int Controller::Watch() {
  const auto emit = [this](const json& event) {
    if (options_.json) {
      // std::endl flushes, so each event reaches a pipe as soon as it is printed.
      out_ << event.dump() << std::endl;
    } else {
      out_ << EventText(event, names_) << std::endl;
    }
  };
  const json connected = {{"event", "connection"}, {"state", "connected"}};
  // Starting with Reconnect rather than Open means a server that is not yet reachable is waited
  // for instead of failing.
  if (const int status = Reconnect(); status != kExitDone) return status;
  if (options_.json) out_ << connected.dump() << std::endl;
  // Events come from comparing JSON snapshots of the state before and after each read, so only
  // what changed is printed.
  json before = StateToJson(model_);
  // The loop has no exit of its own. It ends only when Reconnect fails for good or the process is
  // interrupted.
  for (;;) {
    const SessionStatus status = session_.ReadSome(std::nullopt);
    // On a lost connection the model is marked absent, the loss is reported and Reconnect is
    // called. before is not replaced here, so the next comparison covers everything that changed
    // across the gap.
    if (status != SessionStatus::Ok) {
      Say("connection to " + Where() + " lost; reconnecting");
      if (options_.json) out_ << json{{"event", "connection"}, {"state", "lost"}}.dump() << std::endl;
      model_.SetDevicePresent(false);
      if (const int reconnected = Reconnect(); reconnected != kExitDone) return reconnected;
      Say("connected to " + Where());
      if (options_.json) out_ << connected.dump() << std::endl;
    }
    json after = StateToJson(model_);
    for (const json& event : StateEvents(before, after)) emit(event);
    before = std::move(after);
  }
}

int Controller::Completion() {
  const std::string& shell = options_.words[1];
  const std::string_view script = CompletionScript(shell);
  // CompletionScript returns an empty view for an unknown shell name.
  if (script.empty()) return Usage("completion for bash, zsh or fish, not \"" + shell + "\"");
  out_ << script << std::flush;
  return kExitDone;
}

}  // namespace vexaport::cli
