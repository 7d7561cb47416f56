// The firmware image the updater ships: the router's logic, version 2, as
// an XSVF image. Made at build time by make_firmware_image into Data1.bin.
//
// The image resets the TAP, reads the device identity, clears the logic
// (JPROGRAM), shifts the configuration bitstream into CFG_IN as one long DR
// shift of chained XSDRB/XSDRC/XSDRE values, starts the logic (JSTART) and
// leaves the TAP in BYPASS, in Run-Test/Idle.
#pragma once

#include <cstdint>
#include <vector>

namespace vexaport {

// Instructions (6-bit IR) the image uses.
inline constexpr uint8_t kIrBits = 6;
inline constexpr uint8_t kIrIdcode = 0x09;
inline constexpr uint8_t kIrJprogram = 0x0B;
inline constexpr uint8_t kIrCfgIn = 0x05;
inline constexpr uint8_t kIrJstart = 0x0C;
inline constexpr uint8_t kIrBypass = 0x3F;

// The identity the image expects (and does not check) when it reads IDCODE.
inline constexpr uint32_t kExpectedIdcode = 0x0A5C0093;

// The bitstream: kBitstreamChunks values of kBitstreamChunkBytes bytes.
inline constexpr uint32_t kBitstreamChunkBytes = 4096;
inline constexpr uint32_t kBitstreamChunks = 16;

// The configuration bitstream's chunks, in the order the image shifts them.
std::vector<std::vector<uint8_t>> FirmwareBitstreamChunks();

// The whole image.
std::vector<uint8_t> MakeFirmwareImage();

}  // namespace vexaport
