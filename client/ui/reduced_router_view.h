// What the Simple and Personal Routers share: rows in which the right list
// chooses a destination and the left one its source, the destinations
// remembered in a section of the user's settings, and one order of update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "client/ui/interface_view.h"
#include "client/ui/remembered_choices.h"
#include "client/ui/route_row.h"

namespace vexaport {

class CReducedRouterView : public CInterfaceView {
 public:
  // Every code refreshes the lock buttons and, while the router is present,
  // rebuilds the lists and selects the remembered destinations and their
  // sources. AllChanged and DeviceStatusChanged first enable or disable
  // every control by the router's presence; the lock buttons then disable
  // what another client holds.
  void UpdateFromModel(ChangeCode code) final;

 protected:
  // `section`: where the choices live below the client's settings key in
  // the store at `settingsDir` (none: defaults, nothing written).
  CReducedRouterView(CRouterModel& model, const QString& title, int width, int height,
                     std::optional<std::filesystem::path> settingsDir, std::string_view section);

  // Lays out a row and keeps it among the view's rows.
  RouteRow LayOutRow(const RouteRowLayout& layout, const QString& title, int groupTop, int sourceId,
                     int destinationId, int lockId);
  // Reads the remembered choices into the derived view's fields; run by the
  // derived view's constructor.
  void ReadRememberedChoices();
  // Makes a video or monitoring row work: a pick in either list changes
  // the route (ChangeRoute) and remembers the destination chosen in
  // (`index`, `kind`); the lock button toggles that destination's lock.
  // The row and the fields belong to the derived view.
  void ConnectRouteRow(const RouteRow& row, int32_t& index, int32_t& kind);
  // The same for a deck control row, which remembers its serial port.
  void ConnectSerialRow(const RouteRow& row, int32_t& port);

  // The remembered choices, in the order they are written.
  virtual std::vector<RememberedChoice> Choices() = 0;
  // UpdateLockButton for every row, from its remembered destination.
  virtual void UpdateLockButtons() = 0;
  virtual void RebuildLists() = 0;
  // Selects the remembered destinations and shows their sources.
  virtual void ShowChoices() = 0;

  // Writes the remembered choices.
  void OnViewDestroy() override;
  // Every row's lock button shows the locked icon.
  void InitLockButtons() override;

 private:
  void PickInRouteRow(const QComboBox* changedList, const RouteRow& row, int32_t& index, int32_t& kind) const;
  void PickInSerialRow(const QComboBox* changedList, const RouteRow& row, int32_t& port) const;

  const std::optional<std::filesystem::path> settingsDir_;
  const std::string_view section_;
  std::vector<RouteRow> rows_;
};

}  // namespace vexaport
