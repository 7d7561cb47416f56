/*
 * Holds the fixed table of request kinds and maps between a request, its index in that table and
 * its name. The array's order is what the index constants rely on: open first, control codes at 1
 * through 11, selector n at 12 + n, and unknown last. A compile-time check confirms the selector
 * part. RequestKindIndex turns a decoded request into an index, and FindRequestKind looks up a
 * kind by the name used in fault commands.
 */
#include "emulator/request_kinds.h"

#include <array>

namespace vexaport {
namespace {

using F = RequestForm;
namespace cc = control_code;
namespace sel = selector;

// A list longer than kRequestKindCount does not compile. The final "unknown" entry shares the form
// and code of "open", but no lookup reaches it: RequestKindIndex returns kOpenKindIndex first for
// that pair, and FindRequestKind stops before it.
constexpr std::array<RequestKindInfo, kRequestKindCount> kKinds = {{
    {"open", F::Open, 0},
    {"DownloadVexaPortFramebuffer", F::ControlCode, cc::kDownloadVexaPortFramebuffer},
    {"WriteDeviceRegister", F::ControlCode, cc::kWriteDeviceRegister},
    {"ReadDeviceRegister", F::ControlCode, cc::kReadDeviceRegister},
    {"SetVideoOutputSource", F::ControlCode, cc::kSetVideoOutputSource},
    {"SetVideoMonitoringSource", F::ControlCode, cc::kSetVideoMonitoringSource},
    {"SetDeckControlConnection", F::ControlCode, cc::kSetDeckControlConnection},
    {"GetVideoOutputSources", F::ControlCode, cc::kGetVideoOutputSources},
    {"GetVideoMonitoringSources", F::ControlCode, cc::kGetVideoMonitoringSources},
    {"GetDeckControlConnections", F::ControlCode, cc::kGetDeckControlConnections},
    {"SetProcessingOutputSource", F::ControlCode, cc::kSetProcessingOutputSource},
    {"GetProcessingOutputSources", F::ControlCode, cc::kGetProcessingOutputSources},
    {"sel:DownloadVexaPortFirmware", F::SelectorStructure, sel::kDownloadVexaPortFirmware},
    {"sel:DownloadVexaPortFramebuffer", F::SelectorStructure, sel::kDownloadVexaPortFramebuffer},
    {"sel:ReadVexaPortGammaTable", F::SelectorStructure, sel::kReadVexaPortGammaTable},
    {"sel:ProgramVexaPortEEPROMIdentity", F::SelectorScalar, sel::kProgramVexaPortEEPROMIdentity},
    {"sel:WriteSettingsToEEPROM", F::SelectorScalar, sel::kWriteSettingsToEEPROM},
    {"sel:ReadSettingsFromEEPROM", F::SelectorScalar, sel::kReadSettingsFromEEPROM},
    {"sel:IsFPGARunning", F::SelectorScalar, sel::kIsFPGARunning},
    {"sel:GetProductID", F::SelectorScalar, sel::kGetProductID},
    {"sel:GetFPGAVersion", F::SelectorScalar, sel::kGetFPGAVersion},
    {"sel:SetFPGAVersion", F::SelectorScalar, sel::kSetFPGAVersion},
    {"sel:SetVideoOutputSource", F::SelectorScalar, sel::kSetVideoOutputSource},
    {"sel:SetVideoMonitoringSource", F::SelectorScalar, sel::kSetVideoMonitoringSource},
    {"sel:SetDeckControlConnection", F::SelectorScalar, sel::kSetDeckControlConnection},
    {"sel:SetProcessingOutputSource", F::SelectorScalar, sel::kSetProcessingOutputSource},
    {"sel:GetVideoOutputSources", F::SelectorScalar, sel::kGetVideoOutputSources},
    {"sel:GetVideoMonitoringSources", F::SelectorScalar, sel::kGetVideoMonitoringSources},
    {"sel:GetDeckControlConnections", F::SelectorScalar, sel::kGetDeckControlConnections},
    {"sel:GetProcessingOutputSources", F::SelectorScalar, sel::kGetProcessingOutputSources},
    {"sel:BeginFirmwareDownload", F::SelectorScalar, sel::kBeginFirmwareDownload},
    {"sel:EndFirmwareDownload", F::SelectorScalar, sel::kEndFirmwareDownload},
    {"sel:SetFrameStoreGlobalAlpha", F::SelectorScalar, sel::kSetFrameStoreGlobalAlpha},
    {"unknown", F::Open, 0},
}};

// Control codes occupy the half-open range [1, 12), which RequestKindIndex scans; selectors start
// where that range ends.
constexpr std::size_t kFirstControlCodeIndex = 1;
constexpr std::size_t kFirstSelectorIndex = 12;

// Selector n sits at kFirstSelectorIndex + n.
constexpr bool SelectorsInOrder() {
  for (uint32_t n = 0; n < selector::kCount; ++n) {
    if (kKinds[kFirstSelectorIndex + n].code != n || kKinds[kFirstSelectorIndex + n].form == F::ControlCode) {
      return false;
    }
  }
  return true;
}
static_assert(SelectorsInOrder());

}  // namespace

std::span<const RequestKindInfo> RequestKinds() { return kKinds; }

std::size_t RequestKindIndex(RequestKind kind) {
  switch (kind.form) {
    case RequestForm::Open:
      // An open request with any code but 0 counts as unknown.
      return kind.code == 0 ? kOpenKindIndex : kUnknownKindIndex;
    case RequestForm::ControlCode:
      // Linear search of the eleven control code entries; a code not among them counts as unknown.
      for (std::size_t i = kFirstControlCodeIndex; i < kFirstSelectorIndex; ++i) {
        if (kKinds[i].code == kind.code) return i;
      }
      return kUnknownKindIndex;
    case RequestForm::SelectorScalar:
    case RequestForm::SelectorStructure:
      // Either selector form lands on the same slot: selector 3 maps to index 15 whether sent as
      // scalar or structure. Codes at or past selector::kCount are unknown.
      return kind.code < selector::kCount ? kFirstSelectorIndex + kind.code : kUnknownKindIndex;
  }
  // Reached only for a form value outside the named enumerators.
  return kUnknownKindIndex;
}

// Exact, case-sensitive match over every entry but the last, so "unknown" is never found; the
// first match wins.
std::optional<std::size_t> FindRequestKind(std::string_view name) {
  for (std::size_t i = 0; i < kUnknownKindIndex; ++i) {
    if (kKinds[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace vexaport
