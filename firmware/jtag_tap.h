// The JTAG TAP controller: its sixteen states, numbered as in XSVF images,
// and the state each TMS level leads to on a rising clock. Shared by the
// XSVF player, which walks it, and the emulated router, which follows it.
#pragma once

#include <array>
#include <cstdint>

namespace vexaport {

enum XsvfTapState : uint8_t {
  kTapTestLogicReset = 0,
  kTapRunTestIdle = 1,
  kTapSelectDr = 2,
  kTapCaptureDr = 3,
  kTapShiftDr = 4,
  kTapExit1Dr = 5,
  kTapPauseDr = 6,
  kTapExit2Dr = 7,
  kTapUpdateDr = 8,
  kTapSelectIr = 9,
  kTapCaptureIr = 10,
  kTapShiftIr = 11,
  kTapExit1Ir = 12,
  kTapPauseIr = 13,
  kTapExit2Ir = 14,
  kTapUpdateIr = 15,
};
inline constexpr uint8_t kTapLastState = kTapUpdateIr;
inline constexpr uint8_t kTapStateCount = 16;

// kTapNextState[state][tms]: the IEEE 1149.1 transitions.
inline constexpr std::array<std::array<uint8_t, 2>, kTapStateCount> kTapNextState = {{
    {kTapRunTestIdle, kTapTestLogicReset},  // Test-Logic-Reset
    {kTapRunTestIdle, kTapSelectDr},        // Run-Test/Idle
    {kTapCaptureDr, kTapSelectIr},          // Select-DR-Scan
    {kTapShiftDr, kTapExit1Dr},             // Capture-DR
    {kTapShiftDr, kTapExit1Dr},             // Shift-DR
    {kTapPauseDr, kTapUpdateDr},            // Exit1-DR
    {kTapPauseDr, kTapExit2Dr},             // Pause-DR
    {kTapShiftDr, kTapUpdateDr},            // Exit2-DR
    {kTapRunTestIdle, kTapSelectDr},        // Update-DR
    {kTapCaptureIr, kTapTestLogicReset},    // Select-IR-Scan
    {kTapShiftIr, kTapExit1Ir},             // Capture-IR
    {kTapShiftIr, kTapExit1Ir},             // Shift-IR
    {kTapPauseIr, kTapUpdateIr},            // Exit1-IR
    {kTapPauseIr, kTapExit2Ir},             // Pause-IR
    {kTapShiftIr, kTapUpdateIr},            // Exit2-IR
    {kTapRunTestIdle, kTapSelectDr},        // Update-IR
}};

inline constexpr std::array<const char*, kTapStateCount> kTapStateNames = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR", "Shift-DR", "Exit1-DR",
    "Pause-DR",         "Exit2-DR",      "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
    "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR"};

}  // namespace vexaport
