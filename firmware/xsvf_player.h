// The XSVF player: plays an XSVF image (the byte-coded form of SVF) as JTAG
// pin activity through the ports layer. It only writes: TDO is never read,
// nothing is compared and nothing is retried. All timing is clock samples.
#pragma once

#include <cstdint>

#include "firmware/jtag_tap.h"
#include "firmware/len_val.h"

namespace vexaport {


// Results of a run.
inline constexpr int32_t kXsvfErrorNone = 0;
inline constexpr int32_t kXsvfErrorIllegalCommand = 4;
inline constexpr int32_t kXsvfErrorIllegalState = 5;
inline constexpr int32_t kXsvfErrorDataOverflow = 6;

// Command codes.
enum XsvfCommand : uint8_t {
  XCOMPLETE = 0,
  XTDOMASK = 1,
  XSIR = 2,
  XSDR = 3,
  XRUNTEST = 4,
  XREPEAT = 7,
  XSDRSIZE = 8,
  XSDRTDO = 9,
  XSETSDRMASKS = 10,
  XSDRINC = 11,
  XSDRB = 12,
  XSDRC = 13,
  XSDRE = 14,
  XSDRTDOB = 15,
  XSDRTDOC = 16,
  XSDRTDOE = 17,
  XSTATE = 18,
  XENDIR = 19,
  XENDDR = 20,
  XSIR2 = 21,
  XCOMMENT = 22,
  XWAIT = 23,
};
inline constexpr uint8_t kXsvfCommandCount = 24;

// The context of one run.
struct XsvfInfo {
  uint8_t complete = 0;        // 1 after XCOMPLETE
  uint8_t command = 0;         // command being run
  uint32_t commandCount = 0;   // commands read so far
  int32_t errorCode = 0;       // first error, or 0
  uint8_t tapState = kTapTestLogicReset;
  uint8_t endIR = kTapRunTestIdle;  // after an IR shift: Run-Test/Idle or Pause-IR
  uint8_t endDR = kTapRunTestIdle;  // after a DR shift: Run-Test/Idle or Pause-DR
  uint8_t maxRepeat = 0;            // last XREPEAT; has no effect
  uint32_t runTestTime = 0;         // microseconds in Run-Test/Idle after a shift
  uint32_t shiftLengthBits = 0;     // DR length (XSDRSIZE)
  uint16_t shiftLengthBytes = 0;
  LenVal tdi;
  LenVal tdoExpected;
  LenVal tdoCaptured;
  LenVal tdoMask;
  LenVal addressMask;
  LenVal dataMask;
  LenVal nextData;
};

// Plays the image set up in the ports layer from its current offset to
// XCOMPLETE, the end of the image (read as XCOMPLETE) or the first error, and
// returns kXsvfErrorNone or the error. Samples go to the ports layer's
// buffer; what remains there at the end is left for xsvfFlushSignals.
int32_t xsvfExecute();

// Moves the TAP from `tapState` to `target` and returns 0, or
// kXsvfErrorIllegalState without moving when the target is above
// Update-IR or is Exit2-DR/IR while not in the matching pause state.
// Test-Logic-Reset is always reached by six clocks with TMS 1; a pause state
// that is its own target is left and re-entered (six clocks).
int32_t xsvfGotoTapState(uint8_t& tapState, uint8_t target);

}  // namespace vexaport
