/*
 * Turns a router link's connection state and a model change into the JSON names and payloads sent
 * to live listeners. LinkStateName and ChangeName map enums to wire strings, and ChangedMembers
 * maps a change to StateMember bits. LiveUpdate serializes only the members given in those bits,
 * while LiveMessage serializes the whole model.
 */
#include "web/state_document.h"

#include "client/core/state_json.h"

namespace vexaport::web {

using nlohmann::json;

const char* LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::Connecting: return "connecting";
    case LinkState::Syncing: return "syncing";
    case LinkState::Connected: return "connected";
  }
  // Reached only when state holds a value outside the three enumerators; it then falls back to
  // "connecting".
  return "connecting";
}

const char* ChangeName(ChangeCode code) {
  switch (code) {
    case ChangeCode::AllChanged:
    // StartupRefresh shares the name "all" with AllChanged, so a reader cannot tell a first dump
    // from a full change by name alone.
    case ChangeCode::StartupRefresh: return "all";
    case ChangeCode::InputLabelsChanged: return "inputLabels";
    case ChangeCode::OutputLabelsChanged: return "outputLabels";
    case ChangeCode::MonitoringLabelsChanged: return "monitoringLabels";
    case ChangeCode::FrameLabelsChanged: return "frameLabels";
    case ChangeCode::SerialLabelsChanged: return "serialLabels";
    case ChangeCode::VideoRoutingChanged: return "videoRouting";
    case ChangeCode::MonitoringRoutingChanged: return "monitoringRouting";
    case ChangeCode::SerialRoutingChanged: return "serialRouting";
    case ChangeCode::FrameBufferRoutingChanged: return "frameBufferRouting";
    case ChangeCode::SerialDirectionsChanged: return "serialDirections";
    case ChangeCode::DeviceStatusChanged: return "deviceStatus";
    case ChangeCode::OutputLocksChanged: return "outputLocks";
    case ChangeCode::MonitoringLocksChanged: return "monitoringLocks";
    case ChangeCode::SerialLocksChanged: return "serialLocks";
    case ChangeCode::ProcessingUnitLocksChanged: return "processingUnitLocks";
    case ChangeCode::FrameBufferLocksChanged: return "frameBufferLocks";
  }
  // Out-of-range codes fall back to "all", matching ChangedMembers, which resends everything for
  // them.
  return "all";
}

// For example, OutputLocksChanged yields kOutputsMember alone, while VideoRoutingChanged yields
// kOutputsMember | kProcessingUnitsMember, so both lists are resent.
uint32_t ChangedMembers(ChangeCode code) {
  switch (code) {
    case ChangeCode::InputLabelsChanged: return kInputsMember;
    case ChangeCode::OutputLabelsChanged:
    case ChangeCode::OutputLocksChanged: return kOutputsMember;
    // The processing units' routing comes as a video routing change too.
    case ChangeCode::VideoRoutingChanged: return kOutputsMember | kProcessingUnitsMember;
    case ChangeCode::MonitoringLabelsChanged:
    case ChangeCode::MonitoringRoutingChanged:
    case ChangeCode::MonitoringLocksChanged: return kMonitoringOutputsMember;
    case ChangeCode::SerialLabelsChanged:
    case ChangeCode::SerialDirectionsChanged:
    case ChangeCode::SerialRoutingChanged:
    case ChangeCode::SerialLocksChanged: return kSerialPortsMember;
    case ChangeCode::ProcessingUnitLocksChanged: return kProcessingUnitsMember;
    case ChangeCode::FrameLabelsChanged: return kFramesMember;
    case ChangeCode::FrameBufferRoutingChanged:
    case ChangeCode::FrameBufferLocksChanged: return kFrameBuffersMember;
    case ChangeCode::AllChanged:
    case ChangeCode::StartupRefresh:
    // These cases, and any unlisted value, leave the switch and return kAllStateMembers, so a
    // device status change resends every member.
    case ChangeCode::DeviceStatusChanged: break;
  }
  return kAllStateMembers;
}

// Both the link state and the model are read when this is called, so "connection" shows the
// current state rather than the state at the time of the change.
json LiveUpdate(const RouterLink& link, const std::string& change, uint32_t members) {
  return json{{"change", change},
              {"connection", LinkStateName(link.State())},
              {"update", StateMembersToJson(link.Model(), members)}};
}

// Unlike LiveUpdate, this puts the full model under "state" instead of "update", running a
// complete StateToJson for every message.
json LiveMessage(const RouterLink& link, const std::string& change) {
  return json{{"change", change}, {"connection", LinkStateName(link.State())}, {"state", StateToJson(link.Model())}};
}

}  // namespace vexaport::web
