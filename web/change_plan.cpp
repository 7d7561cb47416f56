/*
 * Turns JSON change requests into router protocol blocks and judges their outcome. ParseChange and
 * ParseSalvo check request bodies through ReadChange, which fills a Change with port, source,
 * text, direction or lock flag and keeps the body for echoing; a salvo document goes through the
 * shared salvo parser and is expanded into labels, then directions, then routes. PlanChange maps
 * one Change to WireBlocks against the model as it stands. After the server has answered those
 * blocks, JudgeChange compares the model with the request and, when they differ, WhyNotApplied
 * infers a reason from locks, serial directions and frame names; VerdictJson packages the result.
 */
#include "web/change_plan.h"

#include <array>

#include "client/core/outgoing_blocks.h"
#include "client/core/state_json.h"
#include "client/core/wire_text.h"
#include "common/utf.h"

namespace vexaport::web {
namespace {

using nlohmann::json;

struct KindInfo {
  PortKind kind;
  const char* name;
  int32_t count;  // ports of this kind
};

// One row per kind, read both ways: KindName and KindFromName use the JSON name, CountOf the index
// range. Frame has count 0, so ReadPort refuses every frame index and the frame buffer's source is
// named by text instead.
constexpr std::array<KindInfo, 7> kKinds = {{
    {PortKind::Input, "input", kPortsPerKind},
    {PortKind::VideoOutput, "output", kPortsPerKind},
    {PortKind::MonitoringOutput, "monitoringOutput", kPortsPerKind},
    {PortKind::SerialPort, "serialPort", kPortsPerKind},
    {PortKind::ProcessingUnit, "processingUnit", kProcessingUnitCount},
    {PortKind::FrameBuffer, "frameBuffer", kFrameBufferCount},
    {PortKind::Frame, "frame", 0},
}};

// Linear search over the seven rows; a kind not listed gets 0, which puts every index out of
// range.
int32_t CountOf(PortKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info.count;
  }
  return 0;
}

// Always returns false, so parsers can write return Fail(...); with a null error pointer the
// message is dropped.
bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// Reads {"kind": ..., "index": ...} naming a port of one of `allowed`.
bool ReadPort(const json& body, const char* member, std::initializer_list<PortKind> allowed, PortRef& out,
              std::string* error) {
  const auto it = body.find(member);
  if (it == body.end() || !it->is_object()) {
    return Fail(error, std::string("\"") + member + "\" must be an object with \"kind\" and \"index\"");
  }
  const auto kind = it->find("kind");
  const auto index = it->find("index");
  // Both the missing-member case and the wrong-type case give the same message.
  if (kind == it->end() || !kind->is_string() || index == it->end() || !index->is_number_integer()) {
    return Fail(error, std::string("\"") + member + "\" must be an object with \"kind\" and \"index\"");
  }
  const auto parsed = KindFromName(kind->get<std::string>());
  bool ok = false;
  // An unknown kind name leaves parsed empty and ok false; parsed is tested before it is
  // dereferenced.
  for (PortKind k : allowed) ok = ok || (parsed && *parsed == k);
  if (!ok) return Fail(error, std::string("\"") + member + "\" cannot be of kind \"" + kind->get<std::string>() + "\"");
  // Read as 64 bits so that a huge JSON integer is range-checked before narrowing; with a count of
  // N the valid indices are 0 to N-1.
  const int64_t value = index->get<int64_t>();
  if (value < 0 || value >= CountOf(*parsed)) {
    return Fail(error, std::string("the router has no ") + KindName(*parsed) + " " + std::to_string(value));
  }
  // The cast keeps the value, since it already lies in [0, count).
  out = PortRef{*parsed, static_cast<int32_t>(value)};
  return true;
}

// A label or frame name as the server will store it: leading white space
// goes (the server drops it), at most kMaxLabelUnits characters stay.
bool ReadText(const json& body, const char* member, std::u16string& out, std::string* error) {
  const auto it = body.find(member);
  if (it == body.end() || !it->is_string()) return Fail(error, std::string("\"") + member + "\" must be a string");
  const std::string& utf8 = it->get_ref<const std::string&>();
  // Checks the raw UTF-8 bytes: every byte below 0x20 and 0x7F is refused; bytes of multi-byte
  // sequences are 0x80 or above and pass.
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == 0x7F) return Fail(error, std::string("\"") + member + "\" must not hold control characters");
  }
  std::u16string text = Utf8ToUtf16(utf8);
  // Only leading spaces are stripped; a string of spaces alone becomes empty and is refused below.
  const std::size_t first = text.find_first_not_of(u' ');
  text.erase(0, first == std::u16string::npos ? text.size() : first);
  if (text.empty()) return Fail(error, std::string("\"") + member + "\" must not be empty");
  // Truncation counts UTF-16 code units of the stripped text: a label of kMaxLabelUnits + 3 units
  // loses its last 3.
  if (text.size() > kMaxLabelUnits) text.resize(kMaxLabelUnits);
  out = std::move(text);
  return true;
}

// Inputs can be labelled but not locked; processing units and the frame buffer can be locked but
// not labelled.
constexpr std::initializer_list<PortKind> kLabelledKinds = {PortKind::Input, PortKind::VideoOutput,
                                                            PortKind::MonitoringOutput, PortKind::SerialPort};
// Also the set of route destinations, as ReadRoute uses it.
constexpr std::initializer_list<PortKind> kLockableKinds = {PortKind::VideoOutput, PortKind::MonitoringOutput,
                                                            PortKind::SerialPort, PortKind::ProcessingUnit,
                                                            PortKind::FrameBuffer};

bool ReadRoute(const json& body, Change& change, std::string* error) {
  // The destination's kind decides which sources are allowed below.
  if (!ReadPort(body, "destination", kLockableKinds, change.port, error)) return false;
  const auto source = body.find("source");
  if (source == body.end()) return Fail(error, "\"source\" is missing");
  switch (change.port.kind) {
    case PortKind::SerialPort:
      // A null source on a serial port means disconnect, kept as serial port -1; RouteShown then
      // expects source index -1.
      if (source->is_null()) {
        change.source = PortRef{PortKind::SerialPort, -1};
        return true;
      }
      if (!ReadPort(body, "source", {PortKind::SerialPort}, change.source, error)) return false;
      if (change.source.index == change.port.index) return Fail(error, "a serial port cannot be connected to itself");
      return true;
    case PortKind::FrameBuffer:
      // Tested as an object before value() is called; value falls back to "" when "kind" is
      // missing.
      if (!source->is_object() || source->value("kind", "") != "frame") {
        return Fail(error, "\"source\" must be {\"kind\": \"frame\", \"name\": ...}");
      }
      // The source index is fixed at 0; the frame's name goes into change.text.
      change.source = PortRef{PortKind::Frame, 0};
      return ReadText(*source, "name", change.text, error);
    // A processing unit takes only inputs; video and monitoring outputs take inputs or processing
    // units.
    case PortKind::ProcessingUnit: return ReadPort(body, "source", {PortKind::Input}, change.source, error);
    default: return ReadPort(body, "source", {PortKind::Input, PortKind::ProcessingUnit}, change.source, error);
  }
}

bool ReadChange(ChangeType type, const json& body, Change& change, std::string* error) {
  if (!body.is_object()) return Fail(error, "a change must be a JSON object");
  change.type = type;
  // Kept as given so that VerdictJson can echo it in the answer.
  change.request = body;
  switch (type) {
    case ChangeType::Route: return ReadRoute(body, change, error);
    case ChangeType::Label:
      return ReadPort(body, "port", kLabelledKinds, change.port, error) && ReadText(body, "label", change.text, error);
    case ChangeType::Direction: {
      if (!ReadPort(body, "port", {PortKind::SerialPort}, change.port, error)) return false;
      // value() with a null default tests the member without operator[] creating it; anything not
      // a string becomes "" and fails below.
      const std::string direction = body.value("direction", json()).is_string() ? body["direction"].get<std::string>() : "";
      if (direction != DirectionName(kDirectionControl) && direction != DirectionName(kDirectionSlave)) {
        return Fail(error, "\"direction\" must be \"control\" or \"slave\"");
      }
      change.direction = direction == DirectionName(kDirectionSlave) ? kDirectionSlave : kDirectionControl;
      return true;
    }
    case ChangeType::Lock: {
      if (!ReadPort(body, "port", kLockableKinds, change.port, error)) return false;
      const auto locked = body.find("locked");
      if (locked == body.end() || !locked->is_boolean()) return Fail(error, "\"locked\" must be true or false");
      change.locked = locked->get<bool>();
      return true;
    }
  }
  // Reached only for a type value outside the enum.
  return false;
}

// Whether the model shows the route the change asks for.
bool RouteShown(const Change& change, const CRouterModel& model) {
  const PortRoute route = model.GetPortRoute(change.port.kind, change.port.index);
  // For the frame buffer the route's label is compared with the requested frame name, ignoring
  // case; other ports compare source kind and index.
  if (change.port.kind == PortKind::FrameBuffer) return EqualsIgnoringCase(route.label, change.text);
  return route.sourceIndex == change.source.index && route.sourceKind == change.source.kind;
}

std::string PortName(PortRef port) { return std::string(KindName(port.kind)) + " " + std::to_string(port.index); }

Verdict Refused(std::string reason, std::string detail) { return Verdict{false, std::move(reason), std::move(detail)}; }

// Why the server left a port as it was, as far as the model tells.
Verdict WhyNotApplied(const Change& change, const CRouterModel& model) {
  // Input labels are open to every workstation; everything else follows the
  // lock of its port.
  const bool lockApplies = !(change.type == ChangeType::Label && change.port.kind == PortKind::Input);
  // The lock is checked first, so a locked port reports "locked" even when other causes also hold.
  if (lockApplies && model.GetPortLock(change.port.kind, change.port.index) == LockState::LockedElsewhere) {
    return Refused("locked", PortName(change.port) + " is locked by another workstation");
  }
  if (change.type == ChangeType::Route && change.port.kind == PortKind::SerialPort) {
    const int32_t target = change.source.index;
    // A disconnect has target -1 and skips this check; a connection needs the two ports in
    // different directions.
    if (target >= 0 && model.GetSerialDirection(target) == model.GetSerialDirection(change.port.index)) {
      return Refused("same-direction", "serial ports " + std::to_string(change.port.index) + " and " +
                                           std::to_string(target) + " have the same direction");
    }
    // The ports whose connection the change would cut must be free as well.
    std::vector<int32_t> involved = {model.GetPortRoute(PortKind::SerialPort, change.port.index).sourceIndex, target};
    // The new partner's current partner, whose connection the change would also cut.
    if (target >= 0) involved.push_back(model.GetPortRoute(PortKind::SerialPort, target).sourceIndex);
    for (int32_t port : involved) {
      if (port >= 0 && model.GetPortLock(PortKind::SerialPort, port) == LockState::LockedElsewhere) {
        return Refused("locked", "serial port " + std::to_string(port) + " is locked by another workstation");
      }
    }
  }
  if (change.type == ChangeType::Route && change.port.kind == PortKind::FrameBuffer) {
    bool listed = false;
    // Exact comparison with every frame name the model lists.
    for (int32_t i = 0; i < model.GetFrameCount(); ++i) listed = listed || model.GetPortLabel(PortKind::Frame, i) == change.text;
    if (!listed) return Refused("unknown-frame", "the server has no frame of that name");
  }
  // None of the known causes holds, so the refusal stays general.
  return Refused("not-applied", "the router server did not make the change");
}

json PortJson(PortKind kind, int32_t index) { return json{{"kind", KindName(kind)}, {"index", index}}; }

// The changes a salvo document (docs/state-json.md) asks for: labels and
// directions first, since a serial connection needs opposite directions,
// then the routes; a serial pair is connected once.
std::optional<std::vector<Change>> ChangesOfSalvoDocument(const json& body, std::string* error) {
  // The shared parser checks the document; its error text becomes this call's error.
  const SalvoParse parse = ::vexaport::ParseSalvo(body);
  if (!parse.salvo) {
    Fail(error, parse.error);
    return std::nullopt;
  }
  const Salvo& salvo = *parse.salvo;
  std::vector<Change> changes;
  auto addLabels = [&changes](PortKind kind, const Salvo::Texts& texts) {
    for (int32_t i = 0; i < kPortsPerKind; ++i) {
      const auto& text = texts[static_cast<std::size_t>(i)];
      // A missing or empty label asks for no change.
      if (!text || text->empty()) continue;
      Change change;
      change.type = ChangeType::Label;
      change.port = {kind, i};
      change.text = *text;
      // Rebuilt in the single-change request's shape, so verdicts of a salvo document echo the
      // same form as those of a change list.
      change.request = {{"type", "label"}, {"port", PortJson(kind, i)}, {"label", Utf16ToUtf8(*text)}};
      changes.push_back(std::move(change));
    }
  };
  addLabels(PortKind::Input, salvo.inputLabels);
  addLabels(PortKind::VideoOutput, salvo.outputLabels);
  addLabels(PortKind::MonitoringOutput, salvo.monitoringLabels);
  addLabels(PortKind::SerialPort, salvo.serialLabels);
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    const auto& direction = salvo.directions[static_cast<std::size_t>(i)];
    if (!direction) continue;
    Change change;
    change.type = ChangeType::Direction;
    change.port = {PortKind::SerialPort, i};
    change.direction = *direction;
    change.request = {{"type", "direction"},
                      {"port", PortJson(PortKind::SerialPort, i)},
                      {"direction", DirectionName(*direction)}};
    changes.push_back(std::move(change));
  }
  auto addRoute = [&changes](PortRef destination, PortRef source, const std::u16string& frame) {
    Change change;
    change.type = ChangeType::Route;
    change.port = destination;
    change.source = source;
    change.text = frame;
    // A serial disconnect, index below 0, becomes a null source, as ReadRoute reads it.
    json sourceJson = source.kind == PortKind::Frame ? json{{"kind", "frame"}, {"name", Utf16ToUtf8(frame)}}
                      : source.index < 0             ? json()
                                                     : PortJson(source.kind, source.index);
    change.request = {{"type", "route"}, {"destination", PortJson(destination.kind, destination.index)}, {"source", sourceJson}};
    changes.push_back(std::move(change));
  };
  auto videoSource = [](int32_t value) {
    // Negative values stand for processing units as a bitwise complement: -1 is unit 0, -3 is unit
    // 2.
    return value >= 0 ? PortRef{PortKind::Input, value} : PortRef{PortKind::ProcessingUnit, ~value};
  };
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    if (const auto& v = salvo.outputs[static_cast<std::size_t>(i)]) addRoute({PortKind::VideoOutput, i}, videoSource(*v), {});
  }
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    if (const auto& v = salvo.monitoringOutputs[static_cast<std::size_t>(i)]) {
      addRoute({PortKind::MonitoringOutput, i}, videoSource(*v), {});
    }
  }
  for (int32_t u = 0; u < kProcessingUnitCount; ++u) {
    if (const auto& v = salvo.processingUnits[static_cast<std::size_t>(u)]) {
      addRoute({PortKind::ProcessingUnit, u}, {PortKind::Input, *v}, {});
    }
  }
  // The frame buffer is always index 0; its frame travels as text.
  if (salvo.frameBuffer) addRoute({PortKind::FrameBuffer, 0}, {PortKind::Frame, 0}, *salvo.frameBuffer);
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    const auto& partner = salvo.serialPorts[static_cast<std::size_t>(i)];
    if (!partner) continue;
    // The pair's other half asks for the same connection.
    if (*partner >= 0 && *partner < i && salvo.serialPorts[static_cast<std::size_t>(*partner)] == i) continue;
    addRoute({PortKind::SerialPort, i}, {PortKind::SerialPort, *partner}, {});
  }
  // Counted after expansion, so labels and directions count toward the limit as well as routes.
  if (changes.size() > kMaxSalvoChanges) {
    Fail(error, "a salvo holds at most " + std::to_string(kMaxSalvoChanges) + " changes");
    return std::nullopt;
  }
  return changes;
}

}  // namespace

const char* KindName(PortKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info.name;
  }
  return "unknown";
}

// Exact, case-sensitive match against the table names.
std::optional<PortKind> KindFromName(const std::string& name) {
  for (const KindInfo& info : kKinds) {
    if (name == info.name) return info.kind;
  }
  return std::nullopt;
}

// Names match exactly; the route path names reach here too.
std::optional<ChangeType> ChangeTypeFromName(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ChangeType>, 4> kTypes = {{
      {"route", ChangeType::Route}, {"label", ChangeType::Label}, {"direction", ChangeType::Direction},
      {"lock", ChangeType::Lock}}};
  for (const auto& [typeName, type] : kTypes) {
    if (name == typeName) return type;
  }
  return std::nullopt;
}

std::optional<Change> ParseChange(ChangeType type, const json& body, std::string* error) {
  Change change;
  if (!ReadChange(type, body, change, error)) return std::nullopt;
  return change;
}

std::optional<std::vector<Change>> ParseSalvo(const json& body, std::string* error) {
  // Any object with a "format" member is taken as a salvo document; everything else must be the
  // change-list form.
  if (body.is_object() && body.contains("format")) return ChangesOfSalvoDocument(body, error);
  const auto changes = body.is_object() ? body.find("changes") : body.end();
  // A non-object body, a missing or non-array "changes", or an empty list all fail with the same
  // message.
  if (!body.is_object() || changes == body.end() || !changes->is_array() || changes->empty()) {
    Fail(error, "a salvo is {\"changes\": [...]} with at least one change");
    return std::nullopt;
  }
  // The size limit is checked before any item is read.
  if (changes->size() > kMaxSalvoChanges) {
    Fail(error, "a salvo holds at most " + std::to_string(kMaxSalvoChanges) + " changes");
    return std::nullopt;
  }
  std::vector<Change> result;
  for (std::size_t i = 0; i < changes->size(); ++i) {
    const json& item = (*changes)[i];
    // A non-object item, or a missing or non-string type, yields "", which no type name matches.
    const std::string typeName = item.is_object() && item.value("type", json()).is_string() ? item["type"].get<std::string>() : "";
    const std::optional<ChangeType> type = ChangeTypeFromName(typeName);
    std::string why;
    // Set here only for a bad type; otherwise ReadChange writes its own reason into why.
    if (!type) why = "\"type\" must be \"route\", \"label\", \"direction\" or \"lock\"";
    Change change;
    if (type && ReadChange(*type, item, change, &why)) {
      result.push_back(std::move(change));
      continue;
    }
    // The first bad change rejects the whole salvo, naming its position: the third item fails as
    // "change 2: ...".
    Fail(error, "change " + std::to_string(i) + ": " + why);
    return std::nullopt;
  }
  return result;
}

std::vector<WireBlock> PlanChange(const Change& change, const CRouterModel& model) {
  std::vector<WireBlock> blocks;
  // A nullopt from a block builder adds nothing, so a change may plan fewer blocks.
  auto add = [&blocks](std::optional<std::u16string> text, PortType list, bool expectsList = true) {
    if (text) blocks.push_back(WireBlock{std::move(*text), list, expectsList});
  };
  switch (change.type) {
    case ChangeType::Route: {
      // An unlock goes first only when the model does not yet show the asked route and this
      // workstation owns the lock; resending the route already shown keeps the lock.
      if (!RouteShown(change, model) && model.GetPortLock(change.port.kind, change.port.index) == LockState::OwnedHere) {
        add(LockBlock(change.port.kind, change.port.index, LockState::Unlocked), *LockList(change.port.kind));
      }
      // While the router is absent the server acknowledges a routing block
      // and sends no list back.
      add(RouteBlock(change.port.kind, change.port.index, change.source.kind, change.source.index, change.text),
          *RoutingList(change.port.kind), model.IsDevicePresent());
      // The expected-list flag follows the router's presence, so the link does not wait for a list
      // the server will not send.
      break;
    }
    case ChangeType::Label: {
      // The label block gets the whole list of that kind with one entry replaced, alongside the
      // current list.
      const PortTexts current = model.GetPortLabels(change.port.kind);
      PortTexts wanted = current;
      wanted[static_cast<std::size_t>(change.port.index)] = change.text;
      add(LabelBlock(change.port.kind, wanted, current), *LabelList(change.port.kind));
      break;
    }
    case ChangeType::Direction: {
      // As for labels: the whole direction list with one entry replaced, alongside the current
      // one.
      const PortDirections current = model.GetSerialDirections();
      PortDirections wanted = current;
      wanted[static_cast<std::size_t>(change.port.index)] = change.direction;
      add(DirectionBlock(wanted, current), PortType::SerialPortDirections);
      break;
    }
    case ChangeType::Lock:
      // true asks for OwnedHere, false for Unlocked.
      add(LockBlock(change.port.kind, change.port.index, change.locked ? LockState::OwnedHere : LockState::Unlocked),
          *LockList(change.port.kind));
      break;
  }
  return blocks;
}

Verdict JudgeChange(const Change& change, const std::vector<BlockAnswer>& answers, const CRouterModel& model) {
  // Answers are read in block order and the first one other than Accepted decides; only when all
  // were accepted is the model compared.
  for (BlockAnswer answer : answers) {
    switch (answer) {
      case BlockAnswer::Accepted: break;
      case BlockAnswer::Refused: return Refused("rejected", "the router server refused the change");
      case BlockAnswer::NotSent: return Refused("not-connected", "the gateway is not connected to the router server");
      case BlockAnswer::NoAnswer: return Refused("no-answer", "the router server did not answer");
    }
  }
  bool shown = false;
  switch (change.type) {
    case ChangeType::Route:
      // Without the router present the server sends no lists, so the model cannot show the route.
      if (!model.IsDevicePresent()) return Refused("router-absent", "the router is not attached to the server");
      shown = RouteShown(change, model);
      break;
    case ChangeType::Label: shown = model.GetPortLabel(change.port.kind, change.port.index) == change.text; break;
    case ChangeType::Direction: shown = model.GetSerialDirection(change.port.index) == change.direction; break;
    case ChangeType::Lock: {
      const LockState lock = model.GetPortLock(change.port.kind, change.port.index);
      // Locking counts as shown only when this workstation holds the lock; unlocking only when the
      // port is fully unlocked.
      shown = change.locked ? lock == LockState::OwnedHere : lock == LockState::Unlocked;
      break;
    }
  }
  // A change the model shows is accepted with no reason; otherwise WhyNotApplied infers one from
  // the model.
  return shown ? Verdict{true, {}, {}} : WhyNotApplied(change, model);
}

json VerdictJson(const Change& change, const Verdict& verdict) {
  // reason and detail are added only for a refusal.
  json result = {{"change", change.request}, {"accepted", verdict.accepted}};
  if (!verdict.accepted) {
    result["reason"] = verdict.reason;
    result["detail"] = verdict.detail;
  }
  return result;
}

}  // namespace vexaport::web
