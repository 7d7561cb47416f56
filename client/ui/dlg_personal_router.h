// The Personal Router: "my workstation", "my broadcast deck", "my
// monitoring" and one deck control connection. As in the Simple Router the
// right list of a row chooses the destination and the left one its source,
// and the destinations chosen are remembered for the next start. The deck
// row connects a workstation (control) port to a deck (slave) port.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "client/ui/reduced_router_view.h"

namespace vexaport {

// Control ids of the Personal Router.
inline constexpr int kPersonalSerialSourceList = 1011;       // control ports and "Disconnect"
inline constexpr int kPersonalSerialDestinationList = 1012;  // slave ports
inline constexpr int kPersonalWorkstationSourceList = 1083;
inline constexpr int kPersonalWorkstationDestinationList = 1084;
inline constexpr int kPersonalDeckSourceList = 1085;
inline constexpr int kPersonalDeckDestinationList = 1086;
inline constexpr int kPersonalMonitoringSourceList = 1087;
inline constexpr int kPersonalMonitoringDestinationList = 1088;
inline constexpr int kPersonalWorkstationLockButton = 4039;
inline constexpr int kPersonalDeckLockButton = 4040;
inline constexpr int kPersonalMonitoringLockButton = 4041;
inline constexpr int kPersonalSerialLockButton = 4042;

// Section of the remembered choices below the client's settings key.
inline constexpr std::string_view kPersonalRouterSection = "Preferences\\PersonalRouter";

class CDlgPersonalRouter : public CReducedRouterView {
 public:
  static constexpr int kDialogId = 131;

  // Reads the remembered choices from the settings store at `settingsDir`
  // (none: the defaults, and nothing is written at the end).
  CDlgPersonalRouter(CRouterModel& model, std::optional<std::filesystem::path> settingsDir);

 protected:
  std::vector<RememberedChoice> Choices() override;
  void UpdateLockButtons() override;
  void RebuildLists() override;
  // The deck row shows the remembered deck port while it is in slave
  // direction and the first slave port otherwise.
  void ShowChoices() override;

 private:
  RouteRow workstation_;
  RouteRow broadcastDeck_;
  RouteRow monitoring_;
  RouteRow serial_;
  // Remembered choices: destination indices and kinds (PortKind numbers);
  // a deck port of kNoSlavePort means the first slave port.
  int32_t wkDst_ = 0;
  int32_t wkType_ = 0;
  int32_t bdDst_ = 0;
  int32_t bdType_ = 0;
  int32_t monDst_ = 0;
  int32_t monType_ = 0;
  int32_t serDst_ = kNoSlavePort;
};

}  // namespace vexaport
