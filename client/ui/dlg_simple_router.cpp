/*
 * Builds the Simple Router on CReducedRouterView with three rows: video output, monitoring output
 * and deck control. The constructor lays out the rows, reads the five remembered choices listed by
 * Choices, and then binds each row to its destination and kind members. RebuildLists fills the
 * lists from the model, ShowChoices selects the remembered destinations and shows the sources
 * routed to them, and UpdateLockButtons refreshes each lock button from the same members.
 */
#include "client/ui/dlg_simple_router.h"

#include <QComboBox>

#include "client/core/router_model.h"

namespace vexaport {
namespace {

constexpr char kTitle[] = "Veltrane Teamstead Vexaport - Simple Router";
// Layout in dialog units.
constexpr int kWidth = 298;
constexpr int kHeight = 126;
constexpr RouteRowLayout kRowLayout = {
    .groupLeft = 7,
    .groupWidth = 284,
    .groupHeight = 34,
    .sourceLeft = 14,
    .listWidth = 113,
    .arrowLeft = 136,
    .destinationLeft = 155,
    .lockLeft = 274,
};
constexpr int kOutputGroupTop = 7;
constexpr int kMonitoringGroupTop = 44;
constexpr int kSerialGroupTop = 82;

}  // namespace

CDlgSimpleRouter::CDlgSimpleRouter(CRouterModel& model, std::optional<std::filesystem::path> settingsDir)
    : CReducedRouterView(model, QString::fromLatin1(kTitle), kWidth, kHeight, std::move(settingsDir),
                         kSimpleRouterSection) {
  output_ = LayOutRow(kRowLayout, QStringLiteral(" To Destination "), kOutputGroupTop, kSimpleOutputSourceList,
                      kSimpleOutputDestinationList, kSimpleOutputLockButton);
  monitoring_ = LayOutRow(kRowLayout, QStringLiteral(" To Monitoring "), kMonitoringGroupTop,
                          kSimpleMonitoringSourceList, kSimpleMonitoringDestinationList, kSimpleMonitoringLockButton);
  serial_ = LayOutRow(kRowLayout, QStringLiteral(" Deck Control Connections "), kSerialGroupTop,
                      kSimpleSerialSourceList, kSimpleSerialDestinationList, kSimpleSerialLockButton);
  ReadRememberedChoices();

  ConnectRouteRow(output_, outDst_, outType_);
  ConnectRouteRow(monitoring_, monDst_, monType_);
  ConnectSerialRow(serial_, serDst_);
}

// Each entry pairs a settings name with its member and its default. Here the deck port defaults to
// 0, the first serial port, and not to kNoSlavePort as in the Personal Router.
std::vector<RememberedChoice> CDlgSimpleRouter::Choices() {
  // In the order they are written.
  return {
      {"OutDst", &outDst_, 0},
      {"MonDst", &monDst_, 0},
      {"SerDst", &serDst_, 0},
      {"OutType", &outType_, static_cast<int32_t>(PortKind::VideoOutput)},
      {"MonType", &monType_, static_cast<int32_t>(PortKind::MonitoringOutput)},
  };
}

void CDlgSimpleRouter::UpdateLockButtons() {
  // Kinds are cast back from their stored numbers, so each row's lock follows the output kind its
  // destination was chosen from.
  UpdateLockButton(static_cast<PortKind>(outType_), outDst_, output_.lock, output_.source);
  UpdateLockButton(static_cast<PortKind>(monType_), monDst_, monitoring_.lock, monitoring_.source);
  UpdateLockButton(PortKind::SerialPort, serDst_, serial_.lock, serial_.source);
}

void CDlgSimpleRouter::RebuildLists() {
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    AddPortItem(output_.source, PortKind::Input, i, false);
    AddPortItem(monitoring_.source, PortKind::Input, i, false);
    AddPortItem(output_.destination, PortKind::VideoOutput, i, false);
    AddPortItem(monitoring_.destination, PortKind::MonitoringOutput, i, false);
    // Every serial port goes into both serial lists whatever its direction. The destination list
    // is built with kNoSlavePort as the last argument, and the source list with the current
    // serDst_.
    AddSerialItem(serial_.destination, i, kNoSlavePort);
    AddSerialItem(serial_.source, i, serDst_);
  }
  // Processing units are added to both source lists and to the video destination list, but not to
  // the monitoring destination list.
  for (int32_t unit = 0; unit < kProcessingUnitCount; ++unit) {
    for (QComboBox* list : {output_.source, output_.destination, monitoring_.source}) {
      AddPortItem(list, PortKind::ProcessingUnit, unit, true);
    }
  }
  // The serial source list ends with the kNoPortIndex entry, after all serial ports.
  AddSerialItem(serial_.source, kNoPortIndex, 0);
}

void CDlgSimpleRouter::ShowChoices() {
  // The deck row is shown like the other two: serDst_ is selected as stored, and SelectEntry's
  // result is not written back, unlike in the Personal Router.
  const auto show = [this](const RouteRow& row, PortKind kind, int32_t index) {
    SelectEntry(row.destination, PortItem{index, kind});
    ShowRoute(row.source, kind, index);
  };
  show(output_, static_cast<PortKind>(outType_), outDst_);
  show(monitoring_, static_cast<PortKind>(monType_), monDst_);
  show(serial_, PortKind::SerialPort, serDst_);
}

}  // namespace vexaport
