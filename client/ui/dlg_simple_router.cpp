#include "client/ui/dlg_simple_router.h"

#include <QComboBox>
#include <QPushButton>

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
    : CInterfaceView(model, QString::fromLatin1(kTitle), kWidth, kHeight), settingsDir_(std::move(settingsDir)) {
  output_ = LayOutRouteRow(Canvas(), kRowLayout, QStringLiteral(" To Destination "), kOutputGroupTop,
                           kSimpleOutputSourceList, kSimpleOutputDestinationList, kSimpleOutputLockButton);
  monitoring_ = LayOutRouteRow(Canvas(), kRowLayout, QStringLiteral(" To Monitoring "), kMonitoringGroupTop,
                               kSimpleMonitoringSourceList, kSimpleMonitoringDestinationList,
                               kSimpleMonitoringLockButton);
  serial_ = LayOutRouteRow(Canvas(), kRowLayout, QStringLiteral(" Deck Control Connections "), kSerialGroupTop,
                           kSimpleSerialSourceList, kSimpleSerialDestinationList, kSimpleSerialLockButton);

  ReadChoices(settingsDir_, kSimpleRouterSection, Choices());

  for (QComboBox* list : {output_.source, output_.destination}) {
    QObject::connect(list, &QComboBox::activated, this,
                     [this, list] { PickInRouteRow(list, output_, outDst_, outType_); });
  }
  for (QComboBox* list : {monitoring_.source, monitoring_.destination}) {
    QObject::connect(list, &QComboBox::activated, this,
                     [this, list] { PickInRouteRow(list, monitoring_, monDst_, monType_); });
  }
  for (QComboBox* list : {serial_.source, serial_.destination}) {
    QObject::connect(list, &QComboBox::activated, this, [this, list] { PickInSerialRow(list, serial_, serDst_); });
  }
  QObject::connect(output_.lock, &QPushButton::clicked, this,
                   [this] { ToggleLock(static_cast<PortKind>(outType_), outDst_); });
  QObject::connect(monitoring_.lock, &QPushButton::clicked, this,
                   [this] { ToggleLock(static_cast<PortKind>(monType_), monDst_); });
  QObject::connect(serial_.lock, &QPushButton::clicked, this, [this] { ToggleLock(PortKind::SerialPort, serDst_); });
}

void CDlgSimpleRouter::OnViewDestroy() {
  CInterfaceView::OnViewDestroy();
  WriteChoices(settingsDir_, kSimpleRouterSection, Choices());
}

std::array<RememberedChoice, 5> CDlgSimpleRouter::Choices() {
  // In the order they are written.
  return {{
      {"OutDst", &outDst_, 0},
      {"MonDst", &monDst_, 0},
      {"SerDst", &serDst_, 0},
      {"OutType", &outType_, static_cast<int32_t>(PortKind::VideoOutput)},
      {"MonType", &monType_, static_cast<int32_t>(PortKind::MonitoringOutput)},
  }};
}

void CDlgSimpleRouter::InitLockButtons() {
  CInterfaceView::InitLockButtons();
  ShowLocked({&output_, &monitoring_, &serial_});
}

void CDlgSimpleRouter::UpdateFromModel(ChangeCode code) {
  CInterfaceView::UpdateFromModel(code);
  // The router's presence first, then the locks, so that a destination
  // another client holds stays disabled.
  if (code == ChangeCode::AllChanged || code == ChangeCode::DeviceStatusChanged) {
    for (const RouteRow* row : {&output_, &monitoring_, &serial_}) {
      EnableIfPresent(row->source);
      EnableIfPresent(row->destination);
      EnableIfPresent(row->lock);
    }
  }
  UpdateLockButtons();
  if (!Model().IsDevicePresent()) return;
  RebuildLists();
  ShowChoices();
}

void CDlgSimpleRouter::UpdateLockButtons() {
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
    AddSerialItem(serial_.destination, i, kNoSlavePort);
    AddSerialItem(serial_.source, i, serDst_);
  }
  for (int32_t unit = 0; unit < kProcessingUnitCount; ++unit) {
    for (QComboBox* list : {output_.source, output_.destination, monitoring_.source}) {
      AddPortItem(list, PortKind::ProcessingUnit, unit, true);
    }
  }
  AddSerialItem(serial_.source, kNoPortIndex, 0);
}

void CDlgSimpleRouter::ShowChoices() {
  const auto show = [this](const RouteRow& row, PortKind kind, int32_t index) {
    SelectEntry(row.destination, PortItem{index, kind});
    ShowRoute(row.source, kind, index);
  };
  show(output_, static_cast<PortKind>(outType_), outDst_);
  show(monitoring_, static_cast<PortKind>(monType_), monDst_);
  show(serial_, PortKind::SerialPort, serDst_);
}

}  // namespace vexaport
