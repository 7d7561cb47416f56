#include "client/core/state_json.h"

#include <utility>

#include "client/core/router_model.h"
#include "common/utf.h"

namespace vexaport {
namespace {

using nlohmann::json;

// The longest label the server keeps; longer ones are cut on receipt.
constexpr std::size_t kMaxLabelCharacters = 255;

// The members that hold each kind of port, in document order.
constexpr std::string_view kInputs = "inputs";
constexpr std::string_view kOutputs = "outputs";
constexpr std::string_view kMonitoringOutputs = "monitoringOutputs";
constexpr std::string_view kSerialPorts = "serialPorts";
constexpr std::string_view kProcessingUnits = "processingUnits";
constexpr std::string_view kFrameBuffers = "frameBuffers";

std::string_view SourceKindName(PortKind kind) { return kind == PortKind::ProcessingUnit ? "processingUnit" : "input"; }

json Text(const std::u16string& text) { return Utf16ToUtf8(text); }

// The source of a video or monitoring output or of a processing unit.
json Source(const CRouterModel& model, const PortRoute& route, bool withLabel) {
  json source = {{"kind", SourceKindName(route.sourceKind)}, {"index", route.sourceIndex}};
  if (withLabel) source["label"] = Text(model.GetPortLabel(route.sourceKind, route.sourceIndex));
  return source;
}

json Destination(const CRouterModel& model, PortKind kind, int32_t index, const StateJsonParts& parts) {
  json port = {{"index", index}};
  if (parts.labels) port["label"] = Text(model.GetPortLabel(kind, index));
  if (parts.routing) {
    port["source"] = model.IsDevicePresent() ? Source(model, model.GetPortRoute(kind, index), parts.labels) : json();
  }
  if (parts.locks) port["lock"] = LockStateName(model.GetPortLock(kind, index));
  return port;
}

json SerialPort(const CRouterModel& model, int32_t index, const StateJsonParts& parts) {
  json port = {{"index", index}};
  if (parts.labels) {
    port["label"] = Text(model.GetPortLabel(PortKind::SerialPort, index));
    port["direction"] = DirectionName(model.GetSerialDirection(index));
  }
  if (parts.routing) {
    const int32_t partner = model.GetPortRoute(PortKind::SerialPort, index).sourceIndex;
    port["connectedTo"] = model.IsDevicePresent() && partner >= 0 ? json(partner) : json();
  }
  if (parts.locks) port["lock"] = LockStateName(model.GetPortLock(PortKind::SerialPort, index));
  return port;
}

json FrameBuffer(const CRouterModel& model, const StateJsonParts& parts) {
  json port = {{"index", 0}};
  if (parts.routing) {
    const std::u16string frame = model.GetPortRoute(PortKind::FrameBuffer, 0).label;
    port["frame"] = model.IsDevicePresent() && !frame.empty() ? Text(frame) : json();
  }
  if (parts.locks) port["lock"] = LockStateName(model.GetPortLock(PortKind::FrameBuffer, 0));
  return port;
}

// Reading a salvo: every check names the place it looked at, and the first
// failure is the one reported.
class SalvoReader {
 public:
  bool Read(const json& document, Salvo& salvo) {
    if (!document.is_object()) return Fail("", "is not a JSON object");
    if (!document.contains("format") || document["format"] != kStateJsonFormat) {
      return Fail("format", "is not \"" + std::string(kStateJsonFormat) + "\"");
    }
    if (!document.contains("version") || !document["version"].is_number_integer()) {
      return Fail("version", "is missing or not a whole number");
    }
    if (document["version"].get<int64_t>() > kStateJsonVersion) {
      return Fail("version", "is newer than this program reads (" + std::to_string(kStateJsonVersion) + ")");
    }
    return Ports(document, kInputs, kPortsPerKind,
                 [&](const json& port, int32_t i, const std::string& at) {
                   return Label(port, at, salvo.inputLabels[i]);
                 }) &&
           Ports(document, kOutputs, kPortsPerKind,
                 [&](const json& port, int32_t i, const std::string& at) {
                   return Label(port, at, salvo.outputLabels[i]) && Source(port, at, salvo.outputs[i], true);
                 }) &&
           Ports(document, kMonitoringOutputs, kPortsPerKind,
                 [&](const json& port, int32_t i, const std::string& at) {
                   return Label(port, at, salvo.monitoringLabels[i]) &&
                          Source(port, at, salvo.monitoringOutputs[i], true);
                 }) &&
           Ports(document, kSerialPorts, kPortsPerKind,
                 [&](const json& port, int32_t i, const std::string& at) {
                   return Label(port, at, salvo.serialLabels[i]) && Direction(port, at, salvo.directions[i]) &&
                          Partner(port, i, at, salvo.serialPorts[i]);
                 }) &&
           Ports(document, kProcessingUnits, kProcessingUnitCount,
                 [&](const json& port, int32_t i, const std::string& at) {
                   return Source(port, at, salvo.processingUnits[i], false);
                 }) &&
           Ports(document, kFrameBuffers, kFrameBufferCount,
                 [&](const json& port, int32_t, const std::string& at) { return Frame(port, at, salvo.frameBuffer); });
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& at, const std::string& why) {
    error_ = at.empty() ? "the document " + why : at + " " + why;
    return false;
  }

  // Walks the array `name` (absent or null: nothing wanted), checking each
  // element's index against `count` before handing it to `each`.
  template <typename Each>
  bool Ports(const json& document, std::string_view name, int32_t count, Each each) {
    const std::string key(name);
    if (!document.contains(key) || document[key].is_null()) return true;
    const json& ports = document[key];
    if (!ports.is_array()) return Fail(key, "is not an array");
    for (std::size_t n = 0; n < ports.size(); ++n) {
      const std::string at = key + "[" + std::to_string(n) + "]";
      const json& port = ports[n];
      if (!port.is_object()) return Fail(at, "is not an object");
      int32_t index = 0;
      if (!Index(port, at + ".index", count, index)) return false;
      if (!each(port, index, at)) return false;
    }
    return true;
  }

  bool Index(const json& object, const std::string& at, int32_t count, int32_t& index) {
    const auto found = object.find("index");
    if (found == object.end() || !found->is_number_integer()) return Fail(at, "is missing or not a whole number");
    const int64_t value = found->get<int64_t>();
    if (value < 0 || value >= count) return Fail(at, "is out of range (0 to " + std::to_string(count - 1) + ")");
    index = static_cast<int32_t>(value);
    return true;
  }

  bool Label(const json& port, const std::string& at, std::optional<std::u16string>& out) {
    const auto found = port.find("label");
    if (found == port.end() || found->is_null()) return true;
    if (!found->is_string()) return Fail(at + ".label", "is not a string");
    std::u16string text = Utf8ToUtf16(found->get<std::string>());
    if (text.size() > kMaxLabelCharacters) return Fail(at + ".label", "is longer than 255 characters");
    out = std::move(text);
    return true;
  }

  bool Direction(const json& port, const std::string& at, std::optional<int32_t>& out) {
    const auto found = port.find("direction");
    if (found == port.end() || found->is_null()) return true;
    if (*found == DirectionName(kDirectionControl)) {
      out = kDirectionControl;
    } else if (*found == DirectionName(kDirectionSlave)) {
      out = kDirectionSlave;
    } else {
      return Fail(at + ".direction", "is not \"control\" or \"slave\"");
    }
    return true;
  }

  // The source of an output (an input or a processing unit) or, without
  // `unitsAllowed`, of a processing unit (an input only).
  bool Source(const json& port, const std::string& at, std::optional<int32_t>& out, bool unitsAllowed) {
    const auto found = port.find("source");
    if (found == port.end() || found->is_null()) return true;
    const std::string where = at + ".source";
    if (!found->is_object()) return Fail(where, "is not an object");
    const json kind = found->value("kind", json());
    int32_t index = 0;
    if (kind == "input") {
      if (!Index(*found, where + ".index", kPortsPerKind, index)) return false;
      out = index;
    } else if (kind == "processingUnit" && unitsAllowed) {
      if (!Index(*found, where + ".index", kProcessingUnitCount, index)) return false;
      out = ~index;
    } else {
      return Fail(where + ".kind", unitsAllowed ? "is not \"input\" or \"processingUnit\"" : "is not \"input\"");
    }
    return true;
  }

  bool Partner(const json& port, int32_t self, const std::string& at, std::optional<int32_t>& out) {
    // A salvo says "not connected" with null; a missing member says nothing.
    const auto found = port.find("connectedTo");
    if (found == port.end()) return true;
    if (found->is_null()) {
      out = -1;
      return true;
    }
    const std::string where = at + ".connectedTo";
    if (!found->is_number_integer()) return Fail(where, "is not a whole number or null");
    const int64_t partner = found->get<int64_t>();
    if (partner < 0 || partner >= kPortsPerKind || partner == self) {
      return Fail(where, "is not another serial port (0 to 11)");
    }
    out = static_cast<int32_t>(partner);
    return true;
  }

  bool Frame(const json& port, const std::string& at, std::optional<std::u16string>& out) {
    const auto found = port.find("frame");
    if (found == port.end() || found->is_null()) return true;
    if (!found->is_string()) return Fail(at + ".frame", "is not a string");
    out = Utf8ToUtf16(found->get<std::string>());
    return true;
  }

  std::string error_;
};

// Serial connections must pair up: if a wants b, b must want a or nothing.
std::string CheckSerialPairs(const Salvo& salvo) {
  for (int32_t a = 0; a < kPortsPerKind; ++a) {
    const std::optional<int32_t> b = salvo.serialPorts[a];
    if (!b || *b < 0) continue;
    const std::optional<int32_t> back = salvo.serialPorts[*b];
    if (back && *back != a) {
      return "serialPorts: port " + std::to_string(a) + " is connected to " + std::to_string(*b) +
             ", which is connected elsewhere";
    }
  }
  return {};
}

}  // namespace

std::string_view LockStateName(LockState state) {
  switch (state) {
    case LockState::OwnedHere: return "ownedHere";
    case LockState::LockedElsewhere: return "lockedElsewhere";
    case LockState::Unlocked: break;
  }
  return "unlocked";
}

std::string_view DirectionName(int32_t direction) { return direction == kDirectionSlave ? "slave" : "control"; }

json StateToJson(const CRouterModel& model, const StateJsonParts& parts) {
  json document = {{"format", kStateJsonFormat}, {"version", kStateJsonVersion}};
  if (parts.deviceAndFrames) document["routerPresent"] = model.IsDevicePresent();
  if (parts.labels) {
    json inputs = json::array();
    for (int32_t i = 0; i < kPortsPerKind; ++i) {
      inputs.push_back({{"index", i}, {"label", Text(model.GetPortLabel(PortKind::Input, i))}});
    }
    document[std::string(kInputs)] = std::move(inputs);
  }
  if (parts.routing || parts.labels || parts.locks) {
    json outputs = json::array();
    json monitoring = json::array();
    json serial = json::array();
    for (int32_t i = 0; i < kPortsPerKind; ++i) {
      outputs.push_back(Destination(model, PortKind::VideoOutput, i, parts));
      monitoring.push_back(Destination(model, PortKind::MonitoringOutput, i, parts));
      serial.push_back(SerialPort(model, i, parts));
    }
    document[std::string(kOutputs)] = std::move(outputs);
    document[std::string(kMonitoringOutputs)] = std::move(monitoring);
    document[std::string(kSerialPorts)] = std::move(serial);
  }
  if (parts.routing || parts.locks) {
    json units = json::array();
    for (int32_t u = 0; u < kProcessingUnitCount; ++u) {
      units.push_back(Destination(model, PortKind::ProcessingUnit, u, parts));
    }
    document[std::string(kProcessingUnits)] = std::move(units);
    document[std::string(kFrameBuffers)] = json::array({FrameBuffer(model, parts)});
  }
  if (parts.deviceAndFrames) {
    json frames = json::array();
    for (int32_t f = 0; f < model.GetFrameCount(); ++f) frames.push_back(Text(model.GetPortLabel(PortKind::Frame, f)));
    document["frames"] = std::move(frames);
  }
  return document;
}

json SalvoToJson(const CRouterModel& model, bool withLabels) {
  return StateToJson(model, StateJsonParts{.routing = true, .labels = withLabels, .locks = false,
                                           .deviceAndFrames = false});
}

SalvoParse ParseSalvo(const json& document) {
  Salvo salvo;
  SalvoReader reader;
  if (!reader.Read(document, salvo)) return {std::nullopt, reader.error()};
  if (std::string error = CheckSerialPairs(salvo); !error.empty()) return {std::nullopt, std::move(error)};
  return {std::move(salvo), {}};
}

}  // namespace vexaport
