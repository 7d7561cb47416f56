/*
 * Builds the shipped XSVF image in memory. FirmwareBitstreamChunks makes the configuration data
 * from a fixed seed, so every build yields the same bytes, and writes a readable header into its
 * first chunk. MakeFirmwareImage then writes the TAP and instruction sequence around those chunks
 * with XsvfWriter and returns the encoded bytes.
 */
#include "firmware/firmware_image.h"

#include <string_view>

#include "firmware/xsvf_player.h"
#include "firmware/xsvf_writer.h"

namespace vexaport {

namespace {

// Microseconds the logic needs: to clear after JPROGRAM, and to start after
// JSTART.
constexpr uint32_t kClearMicroseconds = 10000;
constexpr uint32_t kStartMicroseconds = 2000;

constexpr std::string_view kBitstreamHeader = "VEXAPORT LOGIC 2";
constexpr uint32_t kBitstreamSeed = 0x56584C32;  // "VXL2"

}  // namespace

std::vector<std::vector<uint8_t>> FirmwareBitstreamChunks() {
  std::vector<std::vector<uint8_t>> chunks(kBitstreamChunks, std::vector<uint8_t>(kBitstreamChunkBytes));
  // The state carries on across chunks, so each chunk continues the sequence instead of repeating
  // the first.
  uint32_t state = kBitstreamSeed;
  for (auto& chunk : chunks) {
    for (auto& byte : chunk) {
      // xorshift32: a fixed, well-mixed stand-in for configuration frames.
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<uint8_t>(state);
    }
  }
  // The header overwrites the first 16 generated bytes of chunk 0.
  for (size_t i = 0; i < kBitstreamHeader.size(); ++i) chunks.front()[i] = static_cast<uint8_t>(kBitstreamHeader[i]);
  return chunks;
}

std::vector<uint8_t> MakeFirmwareImage() {
  const std::vector<uint8_t> noBits(4, 0);
  // Most significant byte first, the order LenVal keeps: a value 0x12345678 would give 12 34 56
  // 78.
  const std::vector<uint8_t> expectedId = {kExpectedIdcode >> 24, (kExpectedIdcode >> 16) & 0xFF,
                                           (kExpectedIdcode >> 8) & 0xFF, kExpectedIdcode & 0xFF};
  XsvfWriter image;
  // Each RunTest sets the wait after the shifts that follow it. So the clear time comes after the
  // JPROGRAM instruction, and the wait is back to 0 for CFG_IN.
  image.Comment("Teamstead Vexaport logic, version 2")
      .Repeat(0)
      .EndIr(0)
      .EndDr(0)
      .State(kTapTestLogicReset)
      .State(kTapRunTestIdle)
      .RunTest(0)
      .Sir(kIrBits, std::vector<uint8_t>{kIrIdcode})
      .SdrSize(32)
      .SdrTdo(noBits, expectedId)
      .RunTest(kClearMicroseconds)
      .Sir(kIrBits, std::vector<uint8_t>{kIrJprogram})
      .RunTest(0)
      .Sir(kIrBits, std::vector<uint8_t>{kIrCfgIn})
      .SdrSize(kBitstreamChunkBytes * 8);
  const auto chunks = FirmwareBitstreamChunks();
  for (size_t i = 0; i < chunks.size(); ++i) {
    // With 16 chunks, one XSDRB opens the shift, fourteen XSDRC continue it and one XSDRE ends it.
    if (i == 0) {
      image.SdrB(chunks[i]);
    } else if (i + 1 < chunks.size()) {
      image.SdrC(chunks[i]);
    } else {
      image.SdrE(chunks[i]);
    }
  }
  image.Sir(kIrBits, std::vector<uint8_t>{kIrJstart})
      .Wait(kTapRunTestIdle, kTapRunTestIdle, kStartMicroseconds)
      .Sir(kIrBits, std::vector<uint8_t>{kIrBypass})
      .Complete();
  return image.Bytes();
}

}  // namespace vexaport
