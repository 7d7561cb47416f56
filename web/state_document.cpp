#include "web/state_document.h"

#include "common/utf.h"
#include "web/change_plan.h"

namespace vexaport::web {
namespace {

using nlohmann::json;

const char* LockName(LockState lock) {
  switch (lock) {
    case LockState::OwnedHere: return "owned";
    case LockState::Unlocked: return "unlocked";
    case LockState::LockedElsewhere: return "lockedElsewhere";
  }
  return "lockedElsewhere";
}

std::string Text(const std::u16string& text) { return Utf16ToUtf8(text); }

json Source(const PortRoute& route) {
  return json{{"kind", KindName(route.sourceKind)}, {"index", route.sourceIndex}};
}

json Destinations(const CRouterModel& model, PortKind kind, int32_t count) {
  json list = json::array();
  for (int32_t i = 0; i < count; ++i) {
    json port = {{"index", i}, {"label", Text(model.GetPortLabel(kind, i))}};
    if (kind == PortKind::ProcessingUnit) port["label"] = i == 0 ? "Frame Store" : "Down Converter";
    port["source"] = Source(model.GetPortRoute(kind, i));
    port["lock"] = LockName(model.GetPortLock(kind, i));
    list.push_back(std::move(port));
  }
  return list;
}

}  // namespace

const char* LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::Connecting: return "connecting";
    case LinkState::Syncing: return "syncing";
    case LinkState::Connected: return "connected";
  }
  return "connecting";
}

const char* ChangeName(ChangeCode code) {
  switch (code) {
    case ChangeCode::AllChanged:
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
  return "all";
}

json RouterStateJson(const CRouterModel& model) {
  json state;
  state["devicePresent"] = model.IsDevicePresent();
  json inputs = json::array();
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    inputs.push_back({{"index", i}, {"label", Text(model.GetPortLabel(PortKind::Input, i))}});
  }
  state["inputs"] = std::move(inputs);
  state["videoOutputs"] = Destinations(model, PortKind::VideoOutput, kPortsPerKind);
  state["monitoringOutputs"] = Destinations(model, PortKind::MonitoringOutput, kPortsPerKind);
  json serial = json::array();
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    const int32_t partner = model.GetPortRoute(PortKind::SerialPort, i).sourceIndex;
    serial.push_back({{"index", i},
                      {"label", Text(model.GetPortLabel(PortKind::SerialPort, i))},
                      {"direction", model.GetSerialDirection(i) == kDirectionSlave ? "slave" : "control"},
                      {"partner", partner >= 0 ? json(partner) : json()},
                      {"lock", LockName(model.GetPortLock(PortKind::SerialPort, i))}});
  }
  state["serialPorts"] = std::move(serial);
  state["processingUnits"] = Destinations(model, PortKind::ProcessingUnit, kProcessingUnitCount);
  state["frameBuffer"] = {{"frame", Text(model.GetPortRoute(PortKind::FrameBuffer, 0).label)},
                          {"lock", LockName(model.GetPortLock(PortKind::FrameBuffer, 0))}};
  json frames = json::array();
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) frames.push_back(Text(model.GetPortLabel(PortKind::Frame, i)));
  state["frames"] = std::move(frames);
  return state;
}

json StateDocument(const RouterLink& link) {
  return json{{"connection", LinkStateName(link.State())}, {"router", RouterStateJson(link.Model())}};
}

}  // namespace vexaport::web
