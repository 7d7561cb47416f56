/*
 * Turns the router model into a JSON document of port state and reads a salvo document back into
 * optional per-port values. StateMembersToJson writes a format and version header, then one array
 * per port kind, chosen by a member bitmask and by which parts (routing, labels, locks, device and
 * frames) are asked for; small builders fill each array element. ParseSalvo runs SalvoReader,
 * which checks the header and then each array in a fixed order, stopping at the first failure with
 * a message that names the member path. CheckSerialPairs then checks the serial connections as a
 * whole. Text leaving the model goes through Text, so every string can be written as UTF-8.
 */
#include "client/core/state_json.h"

#include <utility>

#include "client/core/router_model.h"
#include "common/utf.h"

namespace vexaport {
namespace {

using nlohmann::json;

// The members that hold each kind of port, in document order.
constexpr std::string_view kInputs = "inputs";
constexpr std::string_view kOutputs = "outputs";
constexpr std::string_view kMonitoringOutputs = "monitoringOutputs";
constexpr std::string_view kSerialPorts = "serialPorts";
constexpr std::string_view kProcessingUnits = "processingUnits";
constexpr std::string_view kFrameBuffers = "frameBuffers";

// Only processing units get their own name; a source of any other kind is written as "input".
std::string_view SourceKindName(PortKind kind) { return kind == PortKind::ProcessingUnit ? "processingUnit" : "input"; }

// Text as a JSON string. A surrogate without its partner (which the
// server's UTF-8 can carry) has no UTF-8 form of its own and would make the
// document unwritable: it becomes U+FFFD.
json Text(const std::u16string& text) {
  std::u16string clean(text);
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const char16_t c = clean[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    // A high surrogate followed by a low one is a valid pair, and ++i steps over both.
    if (high && i + 1 < clean.size() && clean[i + 1] >= 0xDC00 && clean[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || (c >= 0xDC00 && c <= 0xDFFF)) {
      // A lone half becomes U+FFFD. For example, u"\xD800A" becomes U+FFFD followed by 'A'.
      clean[i] = u'\uFFFD';
    }
  }
  return Utf16ToUtf8(clean);
}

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
    // With no device present, the source is null. The source's label is added only when labels are
    // wanted as well.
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
    // The partner is the route's source index, so a negative index (not connected) and a missing
    // device both give null.
    port["connectedTo"] = model.IsDevicePresent() && partner >= 0 ? json(partner) : json();
  }
  if (parts.locks) port["lock"] = LockStateName(model.GetPortLock(PortKind::SerialPort, index));
  return port;
}

json FrameBuffer(const CRouterModel& model, const StateJsonParts& parts) {
  // There is a single frame buffer, so its index is always 0.
  json port = {{"index", 0}};
  if (parts.routing) {
    const std::u16string frame = model.GetPortRoute(PortKind::FrameBuffer, 0).label;
    // The frame's name is taken from the route label, and an empty name is written as null.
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
    // Only a newer version is refused. Any whole number up to kStateJsonVersion is read.
    if (document["version"].get<int64_t>() > kStateJsonVersion) {
      return Fail("version", "is newer than this program reads (" + std::to_string(kStateJsonVersion) + ")");
    }
    // The arrays are read in this order, and && stops at the first failing check, so error_ holds
    // the first bad place.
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
    // Fail("", "is not a JSON object") gives "the document is not a JSON object", and a path such
    // as "outputs[2].index" is put in front of the reason.
    error_ = at.empty() ? "the document " + why : at + " " + why;
    return false;
  }

  // Walks the array `name` (absent or null: nothing wanted), checking each
  // element's index against `count` before handing it to `each`.
  template <typename Each>
  bool Ports(const json& document, std::string_view name, int32_t count, Each each) {
    const std::string key(name);
    // The salvo's fields for this kind stay unset, so the salvo says nothing about these ports.
    if (!document.contains(key) || document[key].is_null()) return true;
    const json& ports = document[key];
    if (!ports.is_array()) return Fail(key, "is not an array");
    for (std::size_t n = 0; n < ports.size(); ++n) {
      // The path uses the element's position in the array, not its "index" member. The index
      // decides which slot is filled.
      const std::string at = key + "[" + std::to_string(n) + "]";
      const json& port = ports[n];
      if (!port.is_object()) return Fail(at, "is not an object");
      int32_t index = 0;
      if (!Index(port, at + ".index", count, index)) return false;
      // Two elements with the same index write to the same slot, and the later element replaces
      // any value it sets.
      if (!each(port, index, at)) return false;
    }
    return true;
  }

  bool Index(const json& object, const std::string& at, int32_t count, int32_t& index) {
    const auto found = object.find("index");
    if (found == object.end() || !found->is_number_integer()) return Fail(at, "is missing or not a whole number");
    const int64_t value = found->get<int64_t>();
    // With a count of 4, for example, the value 4 fails with "is out of range (0 to 3)".
    if (value < 0 || value >= count) return Fail(at, "is out of range (0 to " + std::to_string(count - 1) + ")");
    index = static_cast<int32_t>(value);
    return true;
  }

  bool Label(const json& port, const std::string& at, std::optional<std::u16string>& out) {
    const auto found = port.find("label");
    if (found == port.end() || found->is_null()) return true;
    if (!found->is_string()) return Fail(at + ".label", "is not a string");
    std::u16string text = Utf8ToUtf16(found->get<std::string>());
    // A \r or \n anywhere in the label is refused before any trimming.
    if (text.find_first_of(u"\r\n") != std::u16string::npos) return Fail(at + ".label", "holds a line break");
    // The server drops the white space a value begins with: a label is
    // wanted as the server will keep it.
    text.erase(0, text.find_first_not_of(u" \t"));
    // The length is counted in UTF-16 units after trimming.
    if (text.size() > kMaxLabelUnits) return Fail(at + ".label", "is longer than 255 characters");
    out = std::move(text);
    return true;
  }

  bool Direction(const json& port, const std::string& at, std::optional<int32_t>& out) {
    const auto found = port.find("direction");
    if (found == port.end() || found->is_null()) return true;
    // The names compared are the ones DirectionName writes, so a document made by
    // StateMembersToJson reads back.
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
    // A missing kind becomes a null json, which matches neither name and fails.
    const json kind = found->value("kind", json());
    int32_t index = 0;
    if (kind == "input") {
      if (!Index(*found, where + ".index", kPortsPerKind, index)) return false;
      out = index;
    } else if (kind == "processingUnit" && unitsAllowed) {
      if (!Index(*found, where + ".index", kProcessingUnitCount, index)) return false;
      // A processing unit is stored as the complement of its index, so unit 2 becomes ~2, which is
      // -3. Inputs stay 0 or more.
      out = ~index;
    } else {
      // "processingUnit" given where units are not allowed fails here with the narrower message.
      return Fail(where + ".kind", unitsAllowed ? "is not \"input\" or \"processingUnit\"" : "is not \"input\"");
    }
    return true;
  }

  bool Partner(const json& port, int32_t self, const std::string& at, std::optional<int32_t>& out) {
    // A salvo says "not connected" with null; a missing member says nothing.
    const auto found = port.find("connectedTo");
    if (found == port.end()) return true;
    if (found->is_null()) {
      // Null becomes -1, which asks for a disconnect. A missing member leaves the slot as nullopt.
      out = -1;
      return true;
    }
    const std::string where = at + ".connectedTo";
    if (!found->is_number_integer()) return Fail(where, "is not a whole number or null");
    const int64_t partner = found->get<int64_t>();
    // A port cannot be connected to itself.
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
    // Any string is accepted, including an empty one.
    out = Utf8ToUtf16(found->get<std::string>());
    return true;
  }

  std::string error_;
};

// Serial connections must pair up: if a wants b, b must want a or nothing.
std::string CheckSerialPairs(const Salvo& salvo) {
  for (int32_t a = 0; a < kPortsPerKind; ++a) {
    const std::optional<int32_t> b = salvo.serialPorts[a];
    // Ports that were not mentioned (nullopt) or are being disconnected (-1) make no claim to
    // check.
    if (!b || *b < 0) continue;
    const std::optional<int32_t> back = salvo.serialPorts[*b];
    // For example, 0→3 passes when 3 is absent or says 0. It fails when 3 says 5 or null (-1). The
    // first failing port in index order is reported.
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
  // Unlocked, and any value outside the listed cases, is named "unlocked".
  return "unlocked";
}

// Any value other than kDirectionSlave is named "control".
std::string_view DirectionName(int32_t direction) { return direction == kDirectionSlave ? "slave" : "control"; }

json StateToJson(const CRouterModel& model, const StateJsonParts& parts) {
  return StateMembersToJson(model, kAllStateMembers, parts);
}

json StateMembersToJson(const CRouterModel& model, uint32_t members, const StateJsonParts& parts) {
  // A member is written only when its bit is set in `members` and the part that supplies its
  // content is asked for.
  const auto wanted = [members](StateMember member, bool held) { return held && (members & member) != 0; };
  const auto ports = [&](int32_t count, auto port) {
    json list = json::array();
    for (int32_t i = 0; i < count; ++i) list.push_back(port(i));
    return list;
  };
  json document = {{"format", kStateJsonFormat}, {"version", kStateJsonVersion}};
  if (wanted(kRouterPresentMember, parts.deviceAndFrames)) document["routerPresent"] = model.IsDevicePresent();
  if (wanted(kInputsMember, parts.labels)) {
    document[std::string(kInputs)] = ports(kPortsPerKind, [&](int32_t i) {
      // Inputs carry only labels, so they appear only when labels are wanted.
      return json{{"index", i}, {"label", Text(model.GetPortLabel(PortKind::Input, i))}};
    });
  }
  // Outputs and serial ports appear when any of their parts is wanted, and each element then holds
  // only the parts asked for.
  const bool destinations = parts.routing || parts.labels || parts.locks;
  if (wanted(kOutputsMember, destinations)) {
    document[std::string(kOutputs)] =
        ports(kPortsPerKind, [&](int32_t i) { return Destination(model, PortKind::VideoOutput, i, parts); });
  }
  if (wanted(kMonitoringOutputsMember, destinations)) {
    document[std::string(kMonitoringOutputs)] =
        ports(kPortsPerKind, [&](int32_t i) { return Destination(model, PortKind::MonitoringOutput, i, parts); });
  }
  if (wanted(kSerialPortsMember, destinations)) {
    document[std::string(kSerialPorts)] = ports(kPortsPerKind, [&](int32_t i) { return SerialPort(model, i, parts); });
  }
  // Processing units and frame buffers have no labels here, so only routing or locks bring them
  // in.
  if (wanted(kProcessingUnitsMember, parts.routing || parts.locks)) {
    document[std::string(kProcessingUnits)] =
        ports(kProcessingUnitCount, [&](int32_t u) { return Destination(model, PortKind::ProcessingUnit, u, parts); });
  }
  if (wanted(kFrameBuffersMember, parts.routing || parts.locks)) {
    document[std::string(kFrameBuffers)] = json::array({FrameBuffer(model, parts)});
  }
  if (wanted(kFramesMember, parts.deviceAndFrames)) {
    // The number of frames comes from the model, and each frame is written as a plain string
    // rather than an object.
    document["frames"] =
        ports(model.GetFrameCount(), [&](int32_t f) { return Text(model.GetPortLabel(PortKind::Frame, f)); });
  }
  return document;
}

json SalvoToJson(const CRouterModel& model, bool withLabels) {
  // A salvo holds routing and, with labels, serial directions as well. It never holds locks or
  // device state, which is the set ParseSalvo reads back.
  return StateToJson(model, StateJsonParts{.routing = true, .labels = withLabels, .locks = false,
                                           .deviceAndFrames = false});
}

SalvoParse ParseSalvo(const json& document) {
  Salvo salvo;
  SalvoReader reader;
  if (!reader.Read(document, salvo)) return {std::nullopt, reader.error()};
  // A salvo that reads cleanly can still fail the pair check. On success the error string is
  // empty.
  if (std::string error = CheckSerialPairs(salvo); !error.empty()) return {std::nullopt, std::move(error)};
  return {std::move(salvo), {}};
}

}  // namespace vexaport
