/*
 * Carries the row wiring, lock handling, update order and persistence shared by the reduced router
 * views; derived views supply the rows' contents through the pure virtual hooks. LayOutRow keeps
 * every row in rows_ so the update and lock code can reach them all. A pick in either list of a
 * row changes the route and writes the chosen destination into fields owned by the derived view.
 * ReadRememberedChoices fills those fields at construction and OnViewDestroy writes them back.
 * UpdateFromModel runs the hooks in a fixed order: locks, then lists, then choices.
 */
#include "client/ui/reduced_router_view.h"

#include <QComboBox>
#include <QPushButton>

#include "client/core/router_model.h"

namespace vexaport {

// Only a string_view of `section` is kept, so the caller's characters must outlive the view.
CReducedRouterView::CReducedRouterView(CRouterModel& model, const QString& title, int width, int height,
                                       std::optional<std::filesystem::path> settingsDir, std::string_view section)
    : CInterfaceView(model, title, width, height), settingsDir_(std::move(settingsDir)), section_(section) {}

RouteRow CReducedRouterView::LayOutRow(const RouteRowLayout& layout, const QString& title, int groupTop,
                                       int sourceId, int destinationId, int lockId) {
  const RouteRow row = LayOutRouteRow(Canvas(), layout, title, groupTop, sourceId, destinationId, lockId);
  rows_.push_back(row);
  return row;
}

void CReducedRouterView::ReadRememberedChoices() { ReadChoices(settingsDir_, section_, Choices()); }

// The lambdas hold `row`, `index` and `kind` by reference, so these must outlive the connections.
void CReducedRouterView::ConnectRouteRow(const RouteRow& row, int32_t& index, int32_t& kind) {
  for (QComboBox* list : {row.source, row.destination}) {
    QObject::connect(list, &QComboBox::activated, this,
                     [this, list, &row, &index, &kind] { PickInRouteRow(list, row, index, kind); });
  }
  QObject::connect(row.lock, &QPushButton::clicked, this,
                   [this, &index, &kind] { ToggleLock(static_cast<PortKind>(kind), index); });
}

void CReducedRouterView::ConnectSerialRow(const RouteRow& row, int32_t& port) {
  for (QComboBox* list : {row.source, row.destination}) {
    QObject::connect(list, &QComboBox::activated, this, [this, list, &row, &port] { PickInSerialRow(list, row, port); });
  }
  QObject::connect(row.lock, &QPushButton::clicked, this, [this, &port] { ToggleLock(PortKind::SerialPort, port); });
}

void CReducedRouterView::PickInRouteRow(const QComboBox* changedList, const RouteRow& row, int32_t& index,
                                        int32_t& kind) const {
  // Without a selection nothing changed, and the row keeps its choice.
  if (const std::optional<PortItem> destination = ChangeRoute(changedList, row.destination, row.source)) {
    index = destination->index;
    kind = static_cast<int32_t>(destination->kind);
  }
  // Runs whether or not anything changed, so the lock button always reflects the destination that
  // is remembered now.
  UpdateLockButton(static_cast<PortKind>(kind), index, row.lock, row.source);
}

void CReducedRouterView::PickInSerialRow(const QComboBox* changedList, const RouteRow& row, int32_t& port) const {
  if (const std::optional<int32_t> destination = ChangeSerialRoute(changedList, row.destination, row.source)) {
    port = *destination;
  }
  UpdateLockButton(PortKind::SerialPort, port, row.lock, row.source);
}

void CReducedRouterView::OnViewDestroy() {
  // The base class runs first, then the fields as they stand are written; a write failure is
  // ignored here.
  CInterfaceView::OnViewDestroy();
  WriteChoices(settingsDir_, section_, Choices());
}

void CReducedRouterView::InitLockButtons() {
  CInterfaceView::InitLockButtons();
  // Rows are laid out through LayOutRow, so every row receives the icon.
  for (const RouteRow& row : rows_) row.lock->setIcon(LockedIconImage());
}

void CReducedRouterView::UpdateFromModel(ChangeCode code) {
  CInterfaceView::UpdateFromModel(code);
  if (code == ChangeCode::AllChanged || code == ChangeCode::DeviceStatusChanged) {
    for (const RouteRow& row : rows_) {
      EnableIfPresent(row.source);
      EnableIfPresent(row.destination);
      EnableIfPresent(row.lock);
    }
  }
  UpdateLockButtons();
  // With the router absent the lists are left as they are, and only the enabled state and the
  // locks above are refreshed.
  if (!Model().IsDevicePresent()) return;
  RebuildLists();
  ShowChoices();
}

}  // namespace vexaport
