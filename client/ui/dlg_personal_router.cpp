/*
 * Builds the Personal Router on CReducedRouterView. The constructor lays out four rows, reads the
 * remembered choices, and then binds each row's lists to the members holding its destination and
 * kind. The overrides supply what the base class needs: Choices names the seven remembered values
 * and their defaults, and RebuildLists fills the lists from the model. ShowChoices selects the
 * remembered destinations and shows the sources routed to them, and UpdateLockButtons refreshes
 * each row's lock button from the same members. The deck row is the one whose lists depend on each
 * serial port's current direction.
 */
#include "client/ui/dlg_personal_router.h"

#include <QComboBox>

#include "client/core/router_model.h"

namespace vexaport {
namespace {

constexpr char kTitle[] = "Veltrane Teamstead Vexaport - Personal Router";
// Layout in dialog units.
constexpr int kWidth = 298;
constexpr int kHeight = 169;
constexpr RouteRowLayout kRowLayout = {
    .groupLeft = 7,
    .groupWidth = 284,
    .groupHeight = 34,
    .sourceLeft = 14,
    .listWidth = 108,
    .arrowLeft = 137,
    .destinationLeft = 162,
    .lockLeft = 274,
};
constexpr int kWorkstationGroupTop = 7;
constexpr int kDeckGroupTop = 44;
constexpr int kMonitoringGroupTop = 82;
constexpr int kSerialGroupTop = 119;

}  // namespace

CDlgPersonalRouter::CDlgPersonalRouter(CRouterModel& model, std::optional<std::filesystem::path> settingsDir)
    : CReducedRouterView(model, QString::fromLatin1(kTitle), kWidth, kHeight, std::move(settingsDir),
                         kPersonalRouterSection) {
  workstation_ = LayOutRow(kRowLayout, QStringLiteral(" To My Workstation "), kWorkstationGroupTop,
                           kPersonalWorkstationSourceList, kPersonalWorkstationDestinationList,
                           kPersonalWorkstationLockButton);
  broadcastDeck_ = LayOutRow(kRowLayout, QStringLiteral(" To My Broadcast Deck "), kDeckGroupTop,
                             kPersonalDeckSourceList, kPersonalDeckDestinationList, kPersonalDeckLockButton);
  monitoring_ = LayOutRow(kRowLayout, QStringLiteral(" To My Monitoring "), kMonitoringGroupTop,
                          kPersonalMonitoringSourceList, kPersonalMonitoringDestinationList,
                          kPersonalMonitoringLockButton);
  serial_ = LayOutRow(kRowLayout, QStringLiteral(" Deck Control Connections "), kSerialGroupTop,
                      kPersonalSerialSourceList, kPersonalSerialDestinationList, kPersonalSerialLockButton);
  // This fills wkDst_ through serDst_ through the pointers Choices returns, before any row is
  // connected to them.
  ReadRememberedChoices();
  ConnectRouteRow(workstation_, wkDst_, wkType_);
  ConnectRouteRow(broadcastDeck_, bdDst_, bdType_);
  ConnectRouteRow(monitoring_, monDst_, monType_);
  ConnectSerialRow(serial_, serDst_);
}

// Each entry pairs a settings name with the member it fills and the default used when nothing is
// stored. The deck port defaults to kNoSlavePort, which ShowChoices reads as the first slave port;
// each kind defaults to the row's own output kind.
std::vector<RememberedChoice> CDlgPersonalRouter::Choices() {
  // In the order they are written.
  return {
      {"WkDst", &wkDst_, 0},
      {"BdDst", &bdDst_, 0},
      {"MonDst", &monDst_, 0},
      {"SerDst", &serDst_, kNoSlavePort},
      {"WkType", &wkType_, static_cast<int32_t>(PortKind::VideoOutput)},
      {"BdType", &bdType_, static_cast<int32_t>(PortKind::VideoOutput)},
      {"MonType", &monType_, static_cast<int32_t>(PortKind::MonitoringOutput)},
  };
}

void CDlgPersonalRouter::UpdateLockButtons() {
  // The stored kind number is cast back to PortKind, so a row follows whichever output kind its
  // destination was chosen from; the deck row is always a serial port.
  UpdateLockButton(static_cast<PortKind>(wkType_), wkDst_, workstation_.lock, workstation_.source);
  UpdateLockButton(static_cast<PortKind>(bdType_), bdDst_, broadcastDeck_.lock, broadcastDeck_.source);
  UpdateLockButton(static_cast<PortKind>(monType_), monDst_, monitoring_.lock, monitoring_.source);
  UpdateLockButton(PortKind::SerialPort, serDst_, serial_.lock, serial_.source);
}

void CDlgPersonalRouter::RebuildLists() {
  QComboBox* const sources[] = {workstation_.source, broadcastDeck_.source, monitoring_.source};
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    for (QComboBox* list : sources) AddPortItem(list, PortKind::Input, i, false);
    // Within one pass over the indices, the three source lists get every input and each
    // destination list gets its row's own output kind.
    AddPortItem(workstation_.destination, PortKind::VideoOutput, i, false);
    AddPortItem(broadcastDeck_.destination, PortKind::VideoOutput, i, false);
    AddPortItem(monitoring_.destination, PortKind::MonitoringOutput, i, false);
  }
  // Then the other kind of output, after the row's own.
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    AddPortItem(workstation_.destination, PortKind::MonitoringOutput, i, true);
    AddPortItem(broadcastDeck_.destination, PortKind::MonitoringOutput, i, true);
    AddPortItem(monitoring_.destination, PortKind::VideoOutput, i, true);
  }
  // Workstation (control) ports on the left, deck (slave) ports on the right.
  EmptyList(serial_.source);
  EmptyList(serial_.destination);
  // Each serial port goes to one side by its current direction, and a port in neither direction
  // appears in neither list. The two serial lists are emptied first because which port belongs
  // where changes with direction.
  for (int32_t port = 0; port < kPortsPerKind; ++port) {
    const int32_t direction = Model().GetSerialDirection(port);
    QComboBox* list = direction == kDirectionControl ? serial_.source
                      : direction == kDirectionSlave ? serial_.destination
                                                     : nullptr;
    if (list != nullptr) {
      // Serial entries carry the model's port label together with the port index and kind.
      AddComboItem(list, QString::fromStdU16String(Model().GetPortLabel(PortKind::SerialPort, port)), port,
                   PortKind::SerialPort);
    }
  }
  // After the control ports, the source list gets one kNoPortIndex entry: the "Disconnect" choice
  // named in the list's id comment.
  AddSerialItem(serial_.source, kNoPortIndex, 0);
  // Processing units come after every input in all three source lists, and never in a destination
  // list.
  for (int32_t unit = 0; unit < kProcessingUnitCount; ++unit) {
    for (QComboBox* list : sources) AddPortItem(list, PortKind::ProcessingUnit, unit, true);
  }
}

void CDlgPersonalRouter::ShowChoices() {
  // Kinds are stored as plain numbers and cast here. SelectEntry's result is not stored for these
  // rows, so the members keep their values whatever it returns.
  const auto show = [this](const RouteRow& row, int32_t kind, int32_t index) {
    SelectEntry(row.destination, PortItem{index, static_cast<PortKind>(kind)});
    ShowRoute(row.source, static_cast<PortKind>(kind), index);
  };
  show(workstation_, wkType_, wkDst_);
  show(broadcastDeck_, bdType_, bdDst_);
  show(monitoring_, monType_, monDst_);
  // A deck port that is no longer in slave direction gives way to the first
  // slave port.
  const int32_t deckBefore = serDst_;
  // Unlike the other rows, the value SelectEntry returns is written back to serDst_, so the member
  // holds the deck port the list now shows.
  const int32_t wanted = serDst_ == kNoSlavePort ? FirstSlavePort() : serDst_;
  serDst_ = SelectEntry(serial_.destination, PortItem{wanted, PortKind::SerialPort});
  ShowRoute(serial_.source, PortKind::SerialPort, serDst_);
  // The row shows the lock of the port it moved to, not of the one it left.
  if (serDst_ != deckBefore) UpdateLockButton(PortKind::SerialPort, serDst_, serial_.lock, serial_.source);
}

}  // namespace vexaport
