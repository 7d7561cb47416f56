#include "firmware/xsvf_player.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "firmware/xsvf_ports.h"

namespace vexaport {

namespace {

// Clocks of the Test-Logic-Reset sequence: TMS 1 for six clocks reaches
// Test-Logic-Reset from any state.
constexpr int kResetClocks = 6;

// Bytes of the count of XSIR2 and of the numbers of XRUNTEST, XSDRSIZE and
// XWAIT.
constexpr int kXsir2CountBytes = 2;
constexpr int kNumberBytes = 4;

// Reads a big-endian number of `bytes` (at most 4) bytes from the image.
uint32_t ReadNumber(int bytes) {
  uint32_t number = 0;
  for (int i = 0; i < bytes; ++i) {
    uint8_t byte = 0;
    readByte(byte);
    number = number << 8 | byte;
  }
  return number;
}

uint8_t ReadOneByte() {
  uint8_t byte = 0;
  readByte(byte);
  return byte;
}

// One TAP transition: TMS to `tms`, then one clock.
void xsvfTmsTransition(int tms) {
  setPort(kPortTms, tms);
  pulseClock();
}

// Sets up the context of a run.
void xsvfInfoInit(XsvfInfo& info) { info = XsvfInfo{}; }

// Nothing is held beyond the run: the values live in the context itself.
void xsvfInfoCleanup(XsvfInfo& /*info*/) {}

// Shifts the first `bits` bits of `tdi` (bit 0 of its last byte first) from
// the current shift state. With `exitAtEnd` the last bit goes out with TMS 1,
// which moves the TAP to Exit1. `captured`, when given, receives what TDO
// gave: as TDO is never read, `tdi`'s length of zero bytes.
void xsvfShiftOnly(uint32_t bits, const LenVal& tdi, LenVal* captured, bool exitAtEnd) {
  if (captured != nullptr) {
    captured->len = tdi.len;
    std::memset(captured->val, readTDOBit(), static_cast<size_t>(std::max<int16_t>(tdi.len, 0)));
  }
  bits = std::min<uint32_t>(bits, 8U * static_cast<uint32_t>(std::max<int16_t>(tdi.len, 0)));
  if (bits == 0) return;
  if (!exitAtEnd) {
    shiftBits(tdi.val, tdi.len, bits);
    return;
  }
  shiftBits(tdi.val, tdi.len, bits - 1);
  const uint32_t last = bits - 1;
  const uint8_t lastByte = tdi.val[static_cast<uint32_t>(tdi.len) - 1 - last / 8];
  setPort(kPortTms, 1);
  setPort(kPortTdi, (lastByte >> (last % 8)) & 1);
  pulseClock();
}

// A complete shift of `bits` bits from `start` (Shift-DR or Shift-IR) ending
// in `end`, then, when `runTest` is nonzero and the TAP left the shift state,
// a wait of `runTest` microseconds in Run-Test/Idle. With no bits there is
// only the wait. Expected values and masks play no part: nothing is
// compared, so a shift cannot fail.
int32_t xsvfShift(uint8_t& tapState, uint8_t start, uint32_t bits, const LenVal& tdi,
                  LenVal* captured, uint8_t end, uint32_t runTest) {
  if (bits == 0) {
    if (runTest != 0) {
      xsvfGotoTapState(tapState, kTapRunTestIdle);
      waitTime(static_cast<int32_t>(runTest));
    }
    return kXsvfErrorNone;
  }
  xsvfGotoTapState(tapState, start);
  xsvfShiftOnly(bits, tdi, captured, start != end);
  if (start == end) return kXsvfErrorNone;
  ++tapState;  // the last bit moved Shift to Exit1 of the same column
  xsvfGotoTapState(tapState, end);
  if (runTest != 0) {
    xsvfGotoTapState(tapState, kTapRunTestIdle);
    waitTime(static_cast<int32_t>(runTest));
  }
  return kXsvfErrorNone;
}

// Reads a DR value (and the expected value, when asked for) of the current
// DR length and shifts it from Shift-DR to `end`.
int32_t xsvfBasicXSDRTDO(XsvfInfo& info, bool withExpected, uint8_t end, uint32_t runTest) {
  readVal(info.tdi, static_cast<int16_t>(info.shiftLengthBytes));
  if (withExpected) readVal(info.tdoExpected, static_cast<int16_t>(info.shiftLengthBytes));
  return xsvfShift(info.tapState, kTapShiftDr, info.shiftLengthBits, info.tdi, &info.tdoCaptured, end,
                   runTest);
}

// tdi += addressMask; then every 1 bit of dataMask, from bit 0 of its last
// byte upwards, takes the next bit of nextData (same order) into the tdi bit
// at its place. Places beyond the start of tdi are passed over.
void xsvfDoSDRMasking(LenVal& tdi, const LenVal& nextData, const LenVal& addressMask,
                      const LenVal& dataMask) {
  addVal(tdi, tdi, addressMask);
  uint32_t nextBit = 0;
  for (int32_t fromEnd = 1; fromEnd <= dataMask.len; ++fromEnd) {
    const uint8_t mask = dataMask.val[dataMask.len - fromEnd];
    for (int bit = 0; bit < 8; ++bit) {
      if (((mask >> bit) & 1) == 0) continue;
      const uint8_t source = nextData.val[nextData.len - 1 - static_cast<int32_t>(nextBit / 8)];
      const bool set = ((source >> (nextBit % 8)) & 1) != 0;
      ++nextBit;
      if (fromEnd > tdi.len) continue;
      uint8_t& target = tdi.val[tdi.len - fromEnd];
      target = static_cast<uint8_t>(set ? (target | (1U << bit)) : (target & ~(1U << bit)));
    }
  }
}

// An IR shift of `bits` bits read from the image, to endIR with the wait.
int32_t ShiftInstruction(XsvfInfo& info, uint32_t bits) {
  const uint32_t bytes = xsvfGetAsNumBytes(bits);
  if (bytes > static_cast<uint32_t>(kLenValMaxBytes)) return kXsvfErrorDataOverflow;
  readVal(info.tdi, static_cast<int16_t>(bytes));
  return xsvfShift(info.tapState, kTapShiftIr, bits, info.tdi, nullptr, info.endIR, info.runTestTime);
}

// A DR shift of the current tdi as XSDR does it.
int32_t ShiftData(XsvfInfo& info) {
  return xsvfShift(info.tapState, kTapShiftDr, info.shiftLengthBits, info.tdi, &info.tdoCaptured,
                   info.endDR, info.runTestTime);
}

// Reads an end state of XENDIR/XENDDR: 0 is Run-Test/Idle, 1 `pauseState`.
int32_t ReadEndState(uint8_t& endState, uint8_t pauseState) {
  switch (ReadOneByte()) {
    case 0:
      endState = kTapRunTestIdle;
      return kXsvfErrorNone;
    case 1:
      endState = pauseState;
      return kXsvfErrorNone;
    default:
      return kXsvfErrorIllegalState;
  }
}

int32_t xsvfDoXCOMPLETE(XsvfInfo& info) {
  info.complete = 1;
  return kXsvfErrorNone;
}

int32_t xsvfDoXTDOMASK(XsvfInfo& info) {
  readVal(info.tdoMask, static_cast<int16_t>(info.shiftLengthBytes));
  return kXsvfErrorNone;
}

int32_t xsvfDoXSIR(XsvfInfo& info) { return ShiftInstruction(info, ReadOneByte()); }

int32_t xsvfDoXSIR2(XsvfInfo& info) { return ShiftInstruction(info, ReadNumber(kXsir2CountBytes)); }

int32_t xsvfDoXSDR(XsvfInfo& info) {
  readVal(info.tdi, static_cast<int16_t>(info.shiftLengthBytes));
  return ShiftData(info);
}

int32_t xsvfDoXRUNTEST(XsvfInfo& info) {
  info.runTestTime = ReadNumber(kNumberBytes);
  return kXsvfErrorNone;
}

int32_t xsvfDoIllegalCmd(XsvfInfo& /*info*/) { return kXsvfErrorIllegalCommand; }

int32_t xsvfDoXREPEAT(XsvfInfo& info) {
  info.maxRepeat = ReadOneByte();
  return kXsvfErrorNone;
}

int32_t xsvfDoXSDRSIZE(XsvfInfo& info) {
  const uint32_t bits = ReadNumber(kNumberBytes);
  const uint32_t bytes = xsvfGetAsNumBytes(bits);
  if (bytes > static_cast<uint32_t>(kLenValMaxBytes)) return kXsvfErrorDataOverflow;
  info.shiftLengthBits = bits;
  info.shiftLengthBytes = static_cast<uint16_t>(bytes);
  return kXsvfErrorNone;
}

int32_t xsvfDoXSDRTDO(XsvfInfo& info) { return xsvfBasicXSDRTDO(info, true, info.endDR, info.runTestTime); }

int32_t xsvfDoXSETSDRMASKS(XsvfInfo& info) {
  readVal(info.addressMask, static_cast<int16_t>(info.shiftLengthBytes));
  readVal(info.dataMask, static_cast<int16_t>(info.shiftLengthBytes));
  return kXsvfErrorNone;
}

int32_t xsvfDoXSDRINC(XsvfInfo& info) {
  readVal(info.tdi, static_cast<int16_t>(info.shiftLengthBytes));
  ShiftData(info);
  uint32_t maskBits = 0;
  for (int32_t i = 0; i < info.dataMask.len; ++i) maskBits += static_cast<uint32_t>(std::popcount(info.dataMask.val[i]));
  const uint8_t increments = ReadOneByte();
  for (uint32_t i = 0; i < increments; ++i) {
    readVal(info.nextData, static_cast<int16_t>(xsvfGetAsNumBytes(maskBits)));
    xsvfDoSDRMasking(info.tdi, info.nextData, info.addressMask, info.dataMask);
    ShiftData(info);
  }
  return kXsvfErrorNone;
}

int32_t xsvfDoXSDRBC(XsvfInfo& info) { return xsvfBasicXSDRTDO(info, false, kTapShiftDr, 0); }

int32_t xsvfDoXSDRE(XsvfInfo& info) { return xsvfBasicXSDRTDO(info, false, info.endDR, 0); }

int32_t xsvfDoXSDRTDOBC(XsvfInfo& info) { return xsvfBasicXSDRTDO(info, true, kTapShiftDr, 0); }

int32_t xsvfDoXSDRTDOE(XsvfInfo& info) { return xsvfBasicXSDRTDO(info, true, info.endDR, 0); }

int32_t xsvfDoXSTATE(XsvfInfo& info) { return xsvfGotoTapState(info.tapState, ReadOneByte()); }

int32_t xsvfDoXENDIR(XsvfInfo& info) { return ReadEndState(info.endIR, kTapPauseIr); }

int32_t xsvfDoXENDDR(XsvfInfo& info) { return ReadEndState(info.endDR, kTapPauseDr); }

int32_t xsvfDoXCOMMENT(XsvfInfo& /*info*/) {
  while (ReadOneByte() != 0) {
  }
  return kXsvfErrorNone;
}

// Goes to the wait state, waits, goes to the end state, and always
// succeeds: a move that fails (an Exit2 state asked for outside its pause
// state, or a number that no TAP state has) leaves the TAP where it is and
// is passed over, and the wait is clocked all the same.
int32_t xsvfDoXWAIT(XsvfInfo& info) {
  const uint8_t waitState = ReadOneByte();
  const uint8_t endState = ReadOneByte();
  const uint32_t time = ReadNumber(kNumberBytes);
  if (info.tapState != waitState) xsvfGotoTapState(info.tapState, waitState);
  waitTime(static_cast<int32_t>(time));
  if (info.tapState != endState) xsvfGotoTapState(info.tapState, endState);
  return kXsvfErrorNone;
}

using CommandHandler = int32_t (*)(XsvfInfo&);

constexpr CommandHandler xsvf_pfDoCmd[kXsvfCommandCount] = {
    xsvfDoXCOMPLETE,    // 0
    xsvfDoXTDOMASK,     // 1
    xsvfDoXSIR,         // 2
    xsvfDoXSDR,         // 3
    xsvfDoXRUNTEST,     // 4
    xsvfDoIllegalCmd,   // 5
    xsvfDoIllegalCmd,   // 6
    xsvfDoXREPEAT,      // 7
    xsvfDoXSDRSIZE,     // 8
    xsvfDoXSDRTDO,      // 9
    xsvfDoXSETSDRMASKS, // 10
    xsvfDoXSDRINC,      // 11
    xsvfDoXSDRBC,       // 12
    xsvfDoXSDRBC,       // 13
    xsvfDoXSDRE,        // 14
    xsvfDoXSDRTDOBC,    // 15
    xsvfDoXSDRTDOBC,    // 16
    xsvfDoXSDRTDOE,     // 17
    xsvfDoXSTATE,       // 18
    xsvfDoXENDIR,       // 19
    xsvfDoXENDDR,       // 20
    xsvfDoXSIR2,        // 21
    xsvfDoXCOMMENT,     // 22
    xsvfDoXWAIT,        // 23
};

// Fills the context and resets the TAP; returns the reset's result.
int32_t xsvfInitialize(XsvfInfo& info) {
  xsvfInfoInit(info);
  info.errorCode = xsvfGotoTapState(info.tapState, kTapTestLogicReset);
  return info.errorCode;
}

// Reads and runs one command; an error of its handler becomes the run's.
int32_t xsvfRun(XsvfInfo& info) {
  info.command = ReadOneByte();
  ++info.commandCount;
  const int32_t result =
      info.command < kXsvfCommandCount ? xsvf_pfDoCmd[info.command](info) : kXsvfErrorIllegalCommand;
  if (result != kXsvfErrorNone) info.errorCode = result;
  return info.errorCode;
}

void xsvfCleanup(XsvfInfo& info) { xsvfInfoCleanup(info); }

// The TMS level of the next step from `state` towards `target`: the way
// through each column to its shift or pause state, out of it through
// Update, and round through Select-DR-Scan to the other column.
int TmsTowards(uint8_t state, uint8_t target) {
  switch (state) {
    case kTapTestLogicReset:
    case kTapSelectIr:
      return 0;
    case kTapSelectDr:
      return target >= kTapSelectIr ? 1 : 0;
    case kTapCaptureDr:
    case kTapExit2Dr:
      return target == kTapShiftDr ? 0 : 1;
    case kTapCaptureIr:
    case kTapExit2Ir:
      return target == kTapShiftIr ? 0 : 1;
    case kTapExit1Dr:
      return target == kTapPauseDr ? 0 : 1;
    case kTapExit1Ir:
      return target == kTapPauseIr ? 0 : 1;
    case kTapUpdateDr:
    case kTapUpdateIr:
      return target == kTapRunTestIdle ? 0 : 1;
    default:  // Run-Test/Idle, the shift and the pause states
      return 1;
  }
}

}  // namespace

int32_t xsvfGotoTapState(uint8_t& tapState, uint8_t target) {
  if (target == kTapTestLogicReset) {
    xsvfTmsTransition(1);
    for (int clock = 1; clock < kResetClocks; ++clock) pulseClock();
    tapState = kTapTestLogicReset;
    return kXsvfErrorNone;
  }
  // No path leads to a state that has no number in the TAP.
  if (target > kTapLastState || tapState > kTapLastState) return kXsvfErrorIllegalState;
  if (target != tapState && ((target == kTapExit2Dr && tapState != kTapPauseDr) ||
                             (target == kTapExit2Ir && tapState != kTapPauseIr))) {
    return kXsvfErrorIllegalState;
  }
  if (tapState == target) {
    // Staying in a pause state means leaving it and coming back round.
    if (tapState == kTapPauseDr) {
      xsvfTmsTransition(1);
      tapState = kTapExit2Dr;
    } else if (tapState == kTapPauseIr) {
      xsvfTmsTransition(1);
      tapState = kTapExit2Ir;
    }
  }
  while (tapState != target) {
    const int tms = TmsTowards(tapState, target);
    xsvfTmsTransition(tms);
    tapState = kTapNextState[tapState][tms];
  }
  return kXsvfErrorNone;
}

int32_t xsvfExecute() {
  XsvfInfo info;
  xsvfInitialize(info);
  while (info.errorCode == kXsvfErrorNone && info.complete == 0) xsvfRun(info);
  xsvfCleanup(info);
  return info.errorCode;
}

}  // namespace vexaport
