// The Simple Router: one video destination, one monitoring destination and
// one deck control connection. In each row the right list chooses the
// destination and the left one the source routed to it; the destinations
// chosen are remembered for the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "client/ui/reduced_router_view.h"

namespace vexaport {

// Control ids of the Simple Router.
inline constexpr int kSimpleOutputSourceList = 1001;
inline constexpr int kSimpleOutputDestinationList = 1002;
inline constexpr int kSimpleMonitoringSourceList = 1007;
inline constexpr int kSimpleMonitoringDestinationList = 1008;
inline constexpr int kSimpleSerialSourceList = 1009;
inline constexpr int kSimpleSerialDestinationList = 1010;
inline constexpr int kSimpleOutputLockButton = 4043;
inline constexpr int kSimpleMonitoringLockButton = 4044;
inline constexpr int kSimpleSerialLockButton = 4045;

// Section of the remembered choices below the client's settings key.
inline constexpr std::string_view kSimpleRouterSection = "Preferences\\SimpleRouter";

class CDlgSimpleRouter : public CReducedRouterView {
 public:
  static constexpr int kDialogId = 130;

  // Reads the remembered choices from the settings store at `settingsDir`
  // (none: the defaults, and nothing is written at the end).
  CDlgSimpleRouter(CRouterModel& model, std::optional<std::filesystem::path> settingsDir);

 protected:
  std::vector<RememberedChoice> Choices() override;
  void UpdateLockButtons() override;
  void RebuildLists() override;
  void ShowChoices() override;

 private:
  RouteRow output_;
  RouteRow monitoring_;
  RouteRow serial_;
  // Remembered choices: destination indices and kinds (PortKind numbers).
  int32_t outDst_ = 0;
  int32_t outType_ = 0;
  int32_t monDst_ = 0;
  int32_t monType_ = 0;
  int32_t serDst_ = 0;
};

}  // namespace vexaport
