// JTAG ports layer of the XSVF player: turns pin activity into a stream of
// 4-bit clock samples packed two per byte, and hands the image's bytes to the
// player one at a time.
//
// A sample stands for one rising TCK edge: bit 3 = TMS, bit 2 = 0, bit 1 =
// TDI, bit 0 = 1 (the clock). The earlier sample of a pair is the high nibble
// of its byte. Whole blocks of `signalsBufferLength` bytes go out through
// `signalsBlockSender`; the updater points it at the device library, tests at
// a capture buffer. The layer itself does no I/O.
//
// The state is process-wide, as the updater runs one image per process; every
// function here runs on the thread that runs the player.
#pragma once

#include <cstdint>

namespace vexaport {

// Capacity of the sample buffer and so the size of every full block sent to
// the router: 262144 bytes = 524288 samples.
inline constexpr int32_t kSignalsBufferBytes = 0x40000;

// Clock samples per microsecond of wait: the router clocks one sample per
// microsecond.
inline constexpr int32_t kTckCyclesPerMicrosec = 1;

// Waits above this many microseconds are shortened to a tenth (plus the
// remainder of the division by ten); see waitTime.
inline constexpr int32_t kLongWaitMicroseconds = 1000000;

// Port numbers of setPort.
inline constexpr int kPortTck = 0;
inline constexpr int kPortTms = 1;
inline constexpr int kPortTdi = 2;

// Pin bits in `currentSignalState` and in a sample.
inline constexpr int32_t kSignalTms = 0x8;
inline constexpr int32_t kSignalTdi = 0x2;
inline constexpr int32_t kSignalTck = 0x1;

// Sends `length` bytes of samples to the router and returns the device's
// result code (0 = success).
using SignalsBlockSender = int32_t (*)(void* context, const uint8_t* data, uint32_t length);

// Called after every image byte actually read.
using ReadProgressFunction = void (*)();

// The XSVF image being played and the next byte to read.
extern const uint8_t* xsvfDataBuffer;
extern uint32_t xsvfDataLength;
extern uint32_t xsvfDataOffset;

// The sample buffer (owned by the caller, `signalsBufferLength` bytes), the
// number of complete bytes in it, the current pin levels (kSignalTms |
// kSignalTdi) and whether the next sample starts a new byte.
extern uint8_t* signalsBuffer;
extern int32_t signalsBufferLength;
extern int32_t signalsBufferOffset;
extern int32_t currentSignalState;
extern int32_t outputtingHighNibble;
extern int32_t tckCyclesPerMicrosec;

// Where full blocks go, and the first nonzero result of a block send since
// the last xsvfResetPorts (0 while every send succeeded). The player never
// looks at it; the updater does after the run.
extern SignalsBlockSender signalsBlockSender;
extern void* signalsBlockSenderContext;
extern int32_t signalsBlockResult;

// The updater's progress function, or null for none.
extern ReadProgressFunction xsvfReadProgress;

// Prepares a run: the image to play (offset 0), the sample buffer of
// `bufferLength` bytes (empty, next sample in a high nibble, both pins low),
// where full blocks go, and no block failure recorded. The progress function
// is left as it is. `buffer` must hold `bufferLength` bytes, with
// `bufferLength` at least 5, and stay valid for the run.
void xsvfResetPorts(const uint8_t* image, uint32_t imageLength, uint8_t* buffer,
                    int32_t bufferLength, SignalsBlockSender sender, void* senderContext);

// Port 0 = TCK, 1 = TMS, 2 = TDI; value 0 or 1 (any nonzero counts as 1).
// TMS and TDI change the pin levels only; TCK 1 emits one sample, TCK 0 and
// unknown ports do nothing.
void setPort(int port, int value);

// One clock: setPort(TCK, 0) then setPort(TCK, 1), so one sample.
void pulseClock();

// Emits `count` samples of the current pin levels (nothing when count <= 0).
// Same output as `count` pulseClock calls, written a block at a time.
void pulseClockRepeated(int64_t count);

// Emits one sample per bit of `data`, least significant bit first, with the
// current TMS level and TDI set to each bit; TDI is left at the last bit.
// Same output as a setPort(TDI, bit); pulseClock() pair per bit.
// `bits` must not exceed 8 * `byteCount`. The bytes are taken from the last
// one backwards (bit 0 of the last byte first).
void shiftBits(const uint8_t* data, int32_t byteCount, uint32_t bits);

// Stores the next image byte in `data` and advances the offset (then reports
// progress); past the end stores 0 and changes nothing.
void readByte(uint8_t& data);

// The TDO level: the router's TDO is never read, so always 0.
int readTDOBit();

// Emits the samples that stand for a wait of `microseconds`: waits above
// kLongWaitMicroseconds are shortened to t - 9 * (t / 10), then
// t * tckCyclesPerMicrosec clocks are given with the pins unchanged.
void waitTime(int32_t microseconds);

// Sends what the buffer holds after a run: the complete bytes and, after an
// odd number of samples, the byte whose high nibble holds the last sample
// (its low nibble is 0, which carries no clock). Empties the buffer and
// returns the send's result, or 0 when there was nothing to send.
int32_t xsvfFlushSignals();

}  // namespace vexaport
