/*
 * Turns a salvo into the lines a recall sends, and judges the outcome afterwards. For one list,
 * Changes compares each port the salvo names with the model's current value, or keeps every named
 * port when includeUnchanged. LineValue renders each change as the text of a list line, ListBlocks
 * packs the lines into blocks, and PlanList hands each block the changes its lines came from. Once
 * the server's lists are back in the model, ChangeTook rereads the same values, and RefusalReason
 * looks for a lock, direction, frame or absent router that explains a dropped change.
 */
#include "client/core/salvo_plan.h"

#include <utility>

#include "client/core/outgoing_blocks.h"
#include "client/core/router_model.h"
#include "client/core/wire_text.h"
#include "common/protocol_keywords.h"

namespace vexaport {
namespace {

// The port kind whose label, route or lock a list carries.
PortKind KindOf(PortType list) {
  // Each list maps to the kind whose ports it addresses; any list not named here, the serial-port
  // lists among them, falls to SerialPort.
  switch (list) {
    case PortType::InputLabels: return PortKind::Input;
    case PortType::OutputLabels:
    case PortType::VideoOutputRouting:
    case PortType::VideoOutputLocks: return PortKind::VideoOutput;
    case PortType::MonitoringOutputLabels:
    case PortType::VideoMonitoringOutputRouting:
    case PortType::MonitoringOutputLocks: return PortKind::MonitoringOutput;
    case PortType::ProcessingUnitRouting:
    case PortType::ProcessingUnitLocks: return PortKind::ProcessingUnit;
    case PortType::FrameBufferRouting:
    case PortType::FrameBufferLocks: return PortKind::FrameBuffer;
    case PortType::FrameLabels: return PortKind::Frame;
    default: return PortKind::SerialPort;
  }
}

// Only the four per-port label lists have a Texts array. Null sends Changes on to its switch, so
// frame labels produce no changes.
const Salvo::Texts* LabelsOf(const Salvo& salvo, PortType list) {
  switch (list) {
    case PortType::InputLabels: return &salvo.inputLabels;
    case PortType::OutputLabels: return &salvo.outputLabels;
    case PortType::MonitoringOutputLabels: return &salvo.monitoringLabels;
    case PortType::SerialPortLabels: return &salvo.serialLabels;
    default: return nullptr;
  }
}

// A source as the wire carries it: input n as n, processing unit u as ~u.
int32_t WireSource(const PortRoute& route) {
  // Example: input 5 goes out as 5, processing unit 0 as -1 and unit 1 as -2, so unit sources
  // never collide with input numbers.
  return route.sourceKind == PortKind::ProcessingUnit ? ~route.sourceIndex : route.sourceIndex;
}

// The model's current value of a port in a list with numeric values.
int32_t CurrentValue(PortType list, int32_t index, const CRouterModel& model) {
  // Directions come from the serial port's entry, and every other numeric list compares against
  // the route. Processing-unit routing compares the plain source index; the other lists compare
  // the wire form, so a unit feeding a video output reads as ~u.
  if (list == PortType::SerialPortDirections) return model.GetSerialDirection(index);
  const PortRoute route = model.GetPortRoute(KindOf(list), index);
  return list == PortType::ProcessingUnitRouting ? route.sourceIndex : WireSource(route);
}

std::vector<SalvoChange> LabelChanges(PortType list, const Salvo::Texts& wanted, const CRouterModel& model,
                                      bool includeUnchanged) {
  std::vector<SalvoChange> changes;
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    const auto& text = wanted[static_cast<std::size_t>(i)];
    // Ports the salvo leaves unset are skipped. Labels compare exactly, so a change of letter case
    // alone counts as a change.
    if (text && (includeUnchanged || *text != model.GetPortLabel(KindOf(list), i))) {
      changes.push_back({list, i, 0, *text});
    }
  }
  return changes;
}

// A template over the array length, so one loop serves salvo arrays of any size; an entry's
// position is the port index of its change.
template <std::size_t N>
std::vector<SalvoChange> ValueChanges(PortType list, const std::array<std::optional<int32_t>, N>& wanted,
                                      const CRouterModel& model, bool includeUnchanged) {
  std::vector<SalvoChange> changes;
  for (std::size_t i = 0; i < N; ++i) {
    const auto index = static_cast<int32_t>(i);
    if (wanted[i] && (includeUnchanged || *wanted[i] != CurrentValue(list, index, model))) {
      changes.push_back({list, index, *wanted[i], {}});
    }
  }
  return changes;
}

// Disconnections first, so that they cannot cut a connection made in the
// same block; then each wanted pair once. The server keeps connections
// symmetric and cuts the old partners of both ends itself.
std::vector<SalvoChange> SerialChanges(const Salvo& salvo, const CRouterModel& model, bool includeUnchanged) {
  // partner[p] starts as serial port p's current partner in the model (-1 when none). It is kept
  // up to date as lines are planned, so later decisions see the connections that earlier lines
  // make or cut.
  std::array<int32_t, kPortsPerKind> partner{};
  for (int32_t i = 0; i < kPortsPerKind; ++i) partner[i] = model.GetPortRoute(PortKind::SerialPort, i).sourceIndex;
  // Cutting a port also clears the far end, as connections are symmetric: cutting 2 while 2<->5
  // leaves both 2 and 5 at -1.
  const auto cut = [&partner](int32_t port) {
    if (partner[port] >= 0) partner[partner[port]] = -1;
    partner[port] = -1;
  };
  std::vector<SalvoChange> changes;
  for (int32_t a = 0; a < kPortsPerKind; ++a) {
    const std::optional<int32_t> wanted = salvo.serialPorts[a];
    // A wanted disconnection is sent only when the port is connected now, unless every named port
    // is to go out.
    if (wanted && *wanted < 0 && (includeUnchanged || partner[a] >= 0)) {
      changes.push_back({PortType::SerialPortRouting, a, -1, {}});
      cut(a);
    }
  }
  for (int32_t a = 0; a < kPortsPerKind; ++a) {
    const std::optional<int32_t> wanted = salvo.serialPorts[a];
    if (!wanted || *wanted < 0) continue;
    const int32_t b = *wanted;
    // Its partner's own line, when it has one, says the same: once is enough.
    if (b < a && salvo.serialPorts[b] == a) continue;
    // Skips a pair that the partner table already shows as connected.
    if (!includeUnchanged && partner[a] == b) continue;
    changes.push_back({PortType::SerialPortRouting, a, b, {}});
    // Example: with 2<->5 connected and 7 free, planning 2 -> 7 cuts 2 and 5, leaves 7 as it was,
    // then links 2 and 7, so a later line for port 5 sees it free.
    cut(a);
    cut(b);
    partner[a] = b;
    partner[b] = a;
  }
  return changes;
}

std::vector<SalvoChange> Changes(PortType list, const Salvo& salvo, const CRouterModel& model,
                                 bool includeUnchanged) {
  // The four per-port label lists are served through LabelsOf, and every other list by the switch.
  if (const Salvo::Texts* labels = LabelsOf(salvo, list)) {
    return LabelChanges(list, *labels, model, includeUnchanged);
  }
  switch (list) {
    case PortType::SerialPortDirections: return ValueChanges(list, salvo.directions, model, includeUnchanged);
    case PortType::VideoOutputRouting: return ValueChanges(list, salvo.outputs, model, includeUnchanged);
    case PortType::VideoMonitoringOutputRouting:
      return ValueChanges(list, salvo.monitoringOutputs, model, includeUnchanged);
    case PortType::ProcessingUnitRouting: return ValueChanges(list, salvo.processingUnits, model, includeUnchanged);
    case PortType::SerialPortRouting: return SerialChanges(salvo, model, includeUnchanged);
    case PortType::FrameBufferRouting:
      // The frame buffer compares its frame name ignoring case, the same way SetPortRoute decides
      // whether to store it; it yields at most one change, for index 0.
      if (salvo.frameBuffer &&
          (includeUnchanged ||
           !EqualsIgnoringCase(*salvo.frameBuffer, model.GetPortRoute(PortKind::FrameBuffer, 0).label))) {
        return {{list, 0, 0, *salvo.frameBuffer}};
      }
      return {};
    // Lists that a salvo cannot set yield no changes, and so no blocks.
    default: return {};
  }
}

std::u16string LineValue(const SalvoChange& change) {
  if (change.list == PortType::SerialPortDirections) {
    // Directions travel as keyword texts rather than numbers: the slave text for kDirectionSlave,
    // the control text for any other value.
    return AsciiToUtf16(change.value == kDirectionSlave ? kDirectionSlaveText : kDirectionControlText);
  }
  // Routes and serial partners go out as decimal numbers, so a disconnection is sent as "-1".
  if (IsLabelList(change.list) || change.list == PortType::FrameBufferRouting) return change.text;
  return DecimalText(change.value);
}

bool LockedElsewhere(PortKind kind, int32_t index, const CRouterModel& model) {
  // A negative index (no partner) never counts as locked, so RefusalReason can pass a -1 partner
  // without checking it first.
  return index >= 0 && model.GetPortLock(kind, index) == LockState::LockedElsewhere;
}

// Ports are numbered from 1 in messages: index 0 reads "serial port 1".
std::string PortWord(int32_t index) { return "serial port " + std::to_string(index + 1); }

}  // namespace

std::vector<SalvoBlock> PlanList(PortType list, const Salvo& salvo, const CRouterModel& model,
                                 bool includeUnchanged) {
  // Lines follow the changes one for one and in the same order; the block split below depends on
  // that.
  const std::vector<SalvoChange> changes = Changes(list, salvo, model, includeUnchanged);
  std::vector<ListLine> lines;
  for (const SalvoChange& change : changes) lines.emplace_back(change.index, LineValue(change));
  std::vector<SalvoBlock> blocks;
  std::size_t next = 0;
  for (std::u16string& text : ListBlocks(list, lines)) {
    // Each block holds the next lines in order: as many as it has lines.
    std::size_t count = 0;
    // The count assumes a block is a header line, one line per change and a closing empty line. A
    // block of three lines holds five line ends, and 5 - 2 = 3 changes.
    for (char16_t c : text) count += c == u'\n' ? 1 : 0;
    count -= 2;  // the header's line end and the empty line
    SalvoBlock block{list, std::move(text), {}};
    // Blocks come back in line order, so each block's changes are the next count changes, starting
    // at next.
    block.changes.assign(changes.begin() + static_cast<std::ptrdiff_t>(next),
                         changes.begin() + static_cast<std::ptrdiff_t>(next + count));
    next += count;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

bool ChangeTook(const SalvoChange& change, const CRouterModel& model) {
  if (IsLabelList(change.list)) {
    // Labels must match exactly and the frame buffer's frame ignoring case. Values go through the
    // same CurrentValue that the plan compared against.
    return model.GetPortLabel(KindOf(change.list), change.index) == change.text;
  }
  if (change.list == PortType::FrameBufferRouting) {
    return EqualsIgnoringCase(model.GetPortRoute(PortKind::FrameBuffer, 0).label, change.text);
  }
  return CurrentValue(change.list, change.index, model) == change.value;
}

std::string RefusalReason(const SalvoChange& change, const CRouterModel& model) {
  constexpr const char* kLocked = "locked by another workstation";
  const bool routing = IsRoutingList(change.list);
  // The checks run in this order, and the first match is the reason given. A routing change needs
  // the router, and its absence is reported before any lock.
  if (routing && !model.IsDevicePresent()) return "the router is absent";
  // Input labels are not checked for locks; every other change looks at the lock of the port it
  // addresses.
  if (change.list != PortType::InputLabels && LockedElsewhere(KindOf(change.list), change.index, model)) {
    return kLocked;
  }
  if (change.list == PortType::SerialPortRouting) {
    // partner is the port's present partner, whom both a new connection and a disconnection would
    // cut; it is -1 when there is none.
    const int32_t partner = model.GetPortRoute(PortKind::SerialPort, change.index).sourceIndex;
    if (LockedElsewhere(PortKind::SerialPort, partner, model)) {
      return "its partner " + PortWord(partner) + " is " + kLocked;
    }
    // Connecting also touches the target port and its present partner, and needs the two ports to
    // have different directions.
    if (change.value >= 0) {
      if (LockedElsewhere(PortKind::SerialPort, change.value, model)) return PortWord(change.value) + " is " + kLocked;
      const int32_t theirs = model.GetPortRoute(PortKind::SerialPort, change.value).sourceIndex;
      if (LockedElsewhere(PortKind::SerialPort, theirs, model)) {
        return "the partner of " + PortWord(change.value) + ", " + PortWord(theirs) + ", is " + kLocked;
      }
      const int32_t direction = model.GetSerialDirection(change.index);
      // Example: ports 2 and 7 both in control direction give "both ports are control ports".
      if (direction == model.GetSerialDirection(change.value)) {
        return std::string("both ports are ") + (direction == kDirectionSlave ? "slave" : "control") + " ports";
      }
    }
  }
  if (change.list == PortType::FrameBufferRouting) {
    bool known = false;
    // The frame is looked for among the server's frames ignoring case, the same comparison the
    // plan uses.
    for (int32_t f = 0; f < model.GetFrameCount() && !known; ++f) {
      known = EqualsIgnoringCase(model.GetPortLabel(PortKind::Frame, f), change.text);
    }
    if (!known) return "the server has no such frame";
  }
  // Nothing in the model explains the drop.
  return "refused by the server";
}

}  // namespace vexaport
