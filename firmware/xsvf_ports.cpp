#include "firmware/xsvf_ports.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vexaport {

const uint8_t* xsvfDataBuffer = nullptr;
uint32_t xsvfDataLength = 0;
uint32_t xsvfDataOffset = 0;

uint8_t* signalsBuffer = nullptr;
int32_t signalsBufferLength = kSignalsBufferBytes;
int32_t signalsBufferOffset = 0;
int32_t currentSignalState = 0;
int32_t outputtingHighNibble = 1;
int32_t tckCyclesPerMicrosec = kTckCyclesPerMicrosec;

SignalsBlockSender signalsBlockSender = nullptr;
void* signalsBlockSenderContext = nullptr;
int32_t signalsBlockResult = 0;

ReadProgressFunction xsvfReadProgress = nullptr;

namespace {

// Bytes that shiftBits writes for 8 samples, plus one for a pending nibble:
// the fast path runs only while that many bytes fit before the block's end,
// so it never has to send a block in the middle of a byte of data.
constexpr int32_t kFastPathRoomBytes = 5;

// For each data byte, its 8 TDI levels as 8 nibbles, bit 0 of the byte in
// the most significant nibble (the earliest sample), clock and TMS clear.
constexpr std::array<uint32_t, 256> MakeTdiNibbleTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t nibbles = 0;
    for (uint32_t bit = 0; bit < 8; ++bit) {
      nibbles |= ((byte >> bit) & 1U) * static_cast<uint32_t>(kSignalTdi) << (28 - 4 * bit);
    }
    table[byte] = nibbles;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kTdiNibbles = MakeTdiNibbleTable();

// The sample that a clock gives with the current pin levels.
inline uint32_t CurrentSample() {
  return (static_cast<uint32_t>(currentSignalState) & 0xFFU) | static_cast<uint32_t>(kSignalTck);
}

// Sends the full buffer and starts the next block at offset 0.
void SendFullBlock() {
  if (signalsBlockSender != nullptr) {
    const int32_t result = signalsBlockSender(signalsBlockSenderContext, signalsBuffer,
                                              static_cast<uint32_t>(signalsBufferOffset));
    if (result != 0 && signalsBlockResult == 0) signalsBlockResult = result;
  }
  signalsBufferOffset = 0;
}

// Packs one sample: a new byte's high nibble, or the low nibble that
// completes the byte (sending the buffer once it is full).
inline void EmitSample(uint32_t sample) {
  if (outputtingHighNibble != 0) {
    signalsBuffer[signalsBufferOffset] = static_cast<uint8_t>(sample << 4);
    outputtingHighNibble = 0;
  } else {
    signalsBuffer[signalsBufferOffset] |= static_cast<uint8_t>(sample & 0xFU);
    outputtingHighNibble = 1;
    if (++signalsBufferOffset == signalsBufferLength) SendFullBlock();
  }
}

inline void StoreBigEndian32(uint8_t* at, uint32_t value) {
  const std::array<uint8_t, 4> bytes = {static_cast<uint8_t>(value >> 24),
                                        static_cast<uint8_t>(value >> 16),
                                        static_cast<uint8_t>(value >> 8),
                                        static_cast<uint8_t>(value)};
  std::memcpy(at, bytes.data(), bytes.size());
}

// Packs 8 samples given as nibbles (earliest first) when at least
// kFastPathRoomBytes bytes remain in the block.
inline void EmitEightSamples(uint32_t nibbles) {
  uint8_t* at = signalsBuffer + signalsBufferOffset;
  if (outputtingHighNibble != 0) {
    StoreBigEndian32(at, nibbles);
  } else {
    at[0] |= static_cast<uint8_t>(nibbles >> 28);
    StoreBigEndian32(at + 1, nibbles << 4);
  }
  // Either way four bytes are completed and the nibble phase is unchanged.
  signalsBufferOffset += 4;
}

}  // namespace

void xsvfResetPorts(const uint8_t* image, uint32_t imageLength, uint8_t* buffer,
                    int32_t bufferLength, SignalsBlockSender sender, void* senderContext) {
  xsvfDataBuffer = image;
  xsvfDataLength = imageLength;
  xsvfDataOffset = 0;
  signalsBuffer = buffer;
  signalsBufferLength = bufferLength;
  signalsBufferOffset = 0;
  currentSignalState = 0;
  outputtingHighNibble = 1;
  tckCyclesPerMicrosec = kTckCyclesPerMicrosec;
  signalsBlockSender = sender;
  signalsBlockSenderContext = senderContext;
  signalsBlockResult = 0;
}

void setPort(int port, int value) {
  switch (port) {
    case kPortTck:
      if (value != 0) EmitSample(CurrentSample());
      break;
    case kPortTms:
      currentSignalState = value != 0 ? (currentSignalState | kSignalTms) : (currentSignalState & ~kSignalTms);
      break;
    case kPortTdi:
      currentSignalState = value != 0 ? (currentSignalState | kSignalTdi) : (currentSignalState & ~kSignalTdi);
      break;
    default:
      break;
  }
}

void pulseClock() {
  setPort(kPortTck, 0);
  setPort(kPortTck, 1);
}

void pulseClockRepeated(int64_t count) {
  if (count <= 0) return;
  const uint32_t sample = CurrentSample();
  if (outputtingHighNibble == 0) {
    EmitSample(sample);
    --count;
  }
  // Whole bytes of two equal samples, a block's remainder at a time.
  const auto pair = static_cast<uint8_t>(sample << 4 | sample);
  while (count >= 2) {
    const int64_t room = signalsBufferLength - signalsBufferOffset;
    const int64_t bytes = std::min(room, count / 2);
    std::memset(signalsBuffer + signalsBufferOffset, pair, static_cast<size_t>(bytes));
    signalsBufferOffset += static_cast<int32_t>(bytes);
    count -= 2 * bytes;
    if (signalsBufferOffset == signalsBufferLength) SendFullBlock();
  }
  if (count != 0) EmitSample(sample);
}

void shiftBits(const uint8_t* data, int32_t byteCount, uint32_t bits) {
  if (bits == 0) return;
  const uint32_t base = (static_cast<uint32_t>(currentSignalState) & 0xFFU & ~static_cast<uint32_t>(kSignalTdi)) |
                        static_cast<uint32_t>(kSignalTck);
  const uint32_t baseNibbles = base * 0x11111111U;
  int32_t index = byteCount - 1;
  uint32_t remaining = bits;
  uint32_t lastBit = 0;
  for (; remaining >= 8; remaining -= 8, --index) {
    const uint32_t byte = data[index];
    if (signalsBufferLength - signalsBufferOffset >= kFastPathRoomBytes) {
      EmitEightSamples(baseNibbles | kTdiNibbles[byte]);
    } else {
      for (uint32_t bit = 0; bit < 8; ++bit) EmitSample(base | (((byte >> bit) & 1U) << 1));
    }
    lastBit = byte >> 7;
  }
  for (uint32_t bit = 0; bit < remaining; ++bit) {
    lastBit = (static_cast<uint32_t>(data[index]) >> bit) & 1U;
    EmitSample(base | (lastBit << 1));
  }
  setPort(kPortTdi, static_cast<int>(lastBit));
}

void readByte(uint8_t& data) {
  if (xsvfDataOffset < xsvfDataLength) {
    data = xsvfDataBuffer[xsvfDataOffset];
    ++xsvfDataOffset;
    if (xsvfReadProgress != nullptr) xsvfReadProgress();
  } else {
    data = 0;
  }
}

int readTDOBit() { return 0; }

void waitTime(int32_t microseconds) {
  int64_t time = microseconds;
  if (time > kLongWaitMicroseconds) time -= 9 * (time / 10);
  pulseClockRepeated(time * tckCyclesPerMicrosec);
}

int32_t xsvfFlushSignals() {
  const int32_t bytes = signalsBufferOffset + (outputtingHighNibble != 0 ? 0 : 1);
  signalsBufferOffset = 0;
  outputtingHighNibble = 1;
  if (bytes == 0 || signalsBlockSender == nullptr) return 0;
  return signalsBlockSender(signalsBlockSenderContext, signalsBuffer, static_cast<uint32_t>(bytes));
}

}  // namespace vexaport
