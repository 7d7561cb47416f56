/*
 * Interprets one received block at a time and writes its values into CRouterModel through the
 * setters, marked as coming from the server. Dispatch passes the lines to Apply, then hands the
 * result and the matched list to the hook. Apply recognises the device status block, ACK and NAK
 * by their header and other lists through MatchHeader. It splits the body into port and value and
 * picks one of four appliers by list family. Each applier posts the list's change code when
 * something changed. During the initial sync nothing is posted until a single AllChanged ends it.
 */
#include "client/core/block_applier.h"

#include "client/core/router_model.h"
#include "client/core/wire_text.h"

namespace vexaport {
namespace {

constexpr std::string_view kAckHeader = "ACK";
constexpr std::string_view kNakHeader = "NAK";
constexpr std::string_view kDevicePresentKey = "Device present";
// The value keeps the blank after the colon.
constexpr std::string_view kDevicePresentTrue = " true";

struct ListTarget {
  PortKind kind;
  ChangeCode code;  // what a change of this list reports
};

// Maps each list to the kind the model stores it under and the code its change reports; processing
// unit routing reports VideoRoutingChanged, and an unlisted value falls back to Input and
// AllChanged.
ListTarget TargetOf(PortType list) {
  switch (list) {
    case PortType::InputLabels: return {PortKind::Input, ChangeCode::InputLabelsChanged};
    case PortType::OutputLabels: return {PortKind::VideoOutput, ChangeCode::OutputLabelsChanged};
    case PortType::MonitoringOutputLabels: return {PortKind::MonitoringOutput, ChangeCode::MonitoringLabelsChanged};
    case PortType::SerialPortLabels: return {PortKind::SerialPort, ChangeCode::SerialLabelsChanged};
    case PortType::FrameLabels: return {PortKind::Frame, ChangeCode::FrameLabelsChanged};
    case PortType::SerialPortDirections: return {PortKind::SerialPort, ChangeCode::SerialDirectionsChanged};
    case PortType::VideoOutputRouting: return {PortKind::VideoOutput, ChangeCode::VideoRoutingChanged};
    case PortType::VideoMonitoringOutputRouting:
      return {PortKind::MonitoringOutput, ChangeCode::MonitoringRoutingChanged};
    case PortType::SerialPortRouting: return {PortKind::SerialPort, ChangeCode::SerialRoutingChanged};
    case PortType::ProcessingUnitRouting: return {PortKind::ProcessingUnit, ChangeCode::VideoRoutingChanged};
    case PortType::FrameBufferRouting: return {PortKind::FrameBuffer, ChangeCode::FrameBufferRoutingChanged};
    case PortType::VideoOutputLocks: return {PortKind::VideoOutput, ChangeCode::OutputLocksChanged};
    case PortType::MonitoringOutputLocks: return {PortKind::MonitoringOutput, ChangeCode::MonitoringLocksChanged};
    case PortType::SerialPortLocks: return {PortKind::SerialPort, ChangeCode::SerialLocksChanged};
    case PortType::ProcessingUnitLocks: return {PortKind::ProcessingUnit, ChangeCode::ProcessingUnitLocksChanged};
    case PortType::FrameBufferLocks: return {PortKind::FrameBuffer, ChangeCode::FrameBufferLocksChanged};
  }
  return {PortKind::Input, ChangeCode::AllChanged};
}

}  // namespace

ServerBlockApplier::ServerBlockApplier(CRouterModel& model, ConnectionObserver* observer)
    : model_(model), observer_(observer) {}

// With no observer the model is still updated and the change goes unreported.
void ServerBlockApplier::Post(ChangeCode code) {
  if (observer_ != nullptr) observer_->OnModelChanged(code);
}

std::vector<ServerBlockApplier::BodyLine> ServerBlockApplier::SplitBody(const std::vector<std::u16string>& lines) {
  std::vector<BodyLine> body;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::u16string_view line = lines[i];
    const std::size_t blank = line.find(u' ');
    if (blank == std::u16string_view::npos) continue;
    // The value is a view into `lines`, so the body must not outlive them.
    body.push_back({ParseSignedDecimal(line.substr(0, blank)), line.substr(blank + 1)});
  }
  return body;
}

DispatchResult ServerBlockApplier::Dispatch(const std::vector<std::u16string>& lines) {
  std::optional<PortType> list;
  // `list` stays nullopt unless Apply matched a list header, which lets the hook tell lists from
  // status blocks and answers.
  const DispatchResult result = Apply(lines, list);
  if (dispatchHook_) dispatchHook_(result, list, lines);
  return result;
}

DispatchResult ServerBlockApplier::Apply(const std::vector<std::u16string>& lines, std::optional<PortType>& list) {
  if (lines.empty()) return DispatchResult::Ignored;
  const std::u16string_view header = lines.front();
  if (EqualsIgnoringCase(header, kDeviceStatusHeader)) {
    ApplyDeviceStatus(lines);
    return DispatchResult::Applied;
  }
  // Answers change nothing in the model and post nothing.
  if (EqualsIgnoringCase(header, kAckHeader)) return DispatchResult::Acknowledged;
  if (EqualsIgnoringCase(header, kNakHeader)) return DispatchResult::Refused;
  list = MatchHeader(header, /*clientHeadersOnly=*/false);
  if (!list) return DispatchResult::Ignored;
  const std::vector<BodyLine> body = SplitBody(lines);
  // Only label lists, the directions list and lock lists are named; every other matched list is
  // applied as routing.
  if (IsLabelList(*list)) {
    ApplyLabels(*list, body);
  } else if (*list == PortType::SerialPortDirections) {
    ApplyDirections(body);
  } else if (IsLockList(*list)) {
    ApplyLocks(*list, body);
  } else {
    ApplyRouting(*list, body);
  }
  return DispatchResult::Applied;
}

void ServerBlockApplier::ApplyDeviceStatus(const std::vector<std::u16string>& lines) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::u16string_view line = lines[i];
    const std::size_t colon = line.find(u':');
    if (colon == std::u16string_view::npos) continue;
    if (EqualsIgnoringCase(line.substr(0, colon), kDevicePresentKey)) {
      // The whole text after the colon must equal " true" ignoring case, so "true" without the
      // blank, or with a trailing blank, marks the router absent.
      model_.SetDevicePresent(EqualsIgnoringCase(line.substr(colon + 1), kDevicePresentTrue));
    }
  }
  // A status block posts even when presence did not change; during the initial sync it only
  // updates the model.
  if (!initialSync_) Post(ChangeCode::DeviceStatusChanged);
}

void ServerBlockApplier::ApplyLabels(PortType list, const std::vector<BodyLine>& body) {
  const ListTarget target = TargetOf(list);
  bool changed = false;
  if (target.kind == PortKind::Frame) {
    // An empty list that replaces frames the views still show is a change
    // too: without it they would go on offering frames that are gone.
    changed = model_.GetFrameCount() > 0;
    // Frame labels replace the whole list: the frames are cleared and rebuilt from the body, so a
    // frame missing from the block disappears.
    model_.ClearFrames();
  }
  for (const BodyLine& line : body) {
    // The setter is called before `||`, so every line is applied even after an earlier one changed
    // something.
    changed = model_.SetPortLabel(target.kind, line.port, line.value, true) || changed;
  }
  if (changed && !initialSync_) Post(target.code);
}

void ServerBlockApplier::ApplyDirections(const std::vector<BodyLine>& body) {
  bool changed = false;
  for (const BodyLine& line : body) {
    // Any value other than the slave text, an empty one included, counts as control.
    const int32_t direction = EqualsIgnoringCase(line.value, kDirectionSlaveText) ? kDirectionSlave : kDirectionControl;
    changed = model_.SetSerialDirection(line.port, direction, true) || changed;
  }
  if (initialSync_) {
    // Without the router the server sends no routing lists, so the
    // directions are the last of its first dump that the views need.
    if (!model_.IsDevicePresent()) {
      initialSync_ = false;
      Post(ChangeCode::AllChanged);
    }
  } else if (changed) {
    Post(ChangeCode::SerialDirectionsChanged);
  }
}

void ServerBlockApplier::ApplyRouting(PortType list, const std::vector<BodyLine>& body) {
  const ListTarget target = TargetOf(list);
  bool applied = false;
  for (const BodyLine& line : body) {
    PortKind sourceKind = PortKind::Input;
    int32_t sourceIndex = 0;
    std::u16string_view sourceName;
    // Frame buffers are routed by frame name, carried as text with index 0.
    if (target.kind == PortKind::FrameBuffer) {
      sourceKind = PortKind::Frame;
      sourceName = line.value;
    } else {
      const int32_t v = ParseSignedDecimal(line.value);
      sourceIndex = v;
      // A serial port's value names the serial port it is connected to.
      if (target.kind == PortKind::SerialPort) {
        sourceKind = PortKind::SerialPort;
      } else if (v < 0 && target.kind != PortKind::ProcessingUnit) {
        sourceKind = PortKind::ProcessingUnit;
        sourceIndex = ~v;
      }
    }
    applied = model_.SetPortRoute(target.kind, line.port, sourceKind, sourceIndex, sourceName, true) || applied;
  }
  if (initialSync_) {
    // With the router present, processing unit routing is the last list of
    // the first dump that the views need for their full refresh.
    if (list == PortType::ProcessingUnitRouting) {
      initialSync_ = false;
      Post(ChangeCode::AllChanged);
    }
  } else if (applied) {
    Post(target.code);
  }
}

void ServerBlockApplier::ApplyLocks(PortType list, const std::vector<BodyLine>& body) {
  const ListTarget target = TargetOf(list);
  bool applied = false;
  for (const BodyLine& line : body) {
    // Any value other than the owned or free text counts as locked elsewhere.
    LockState state = LockState::LockedElsewhere;
    if (EqualsIgnoringCase(line.value, kLockOwnedText)) {
      state = LockState::OwnedHere;
    } else if (EqualsIgnoringCase(line.value, kLockFreeText)) {
      state = LockState::Unlocked;
    }
    applied = model_.SetPortLock(target.kind, line.port, state, true) || applied;
  }
  // Lock changes during the initial sync are folded into the AllChanged that ends it.
  if (applied && !initialSync_) Post(target.code);
}

}  // namespace vexaport
