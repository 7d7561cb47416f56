// Helpers for playing small XSVF images in tests and looking at the samples.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "firmware/xsvf_ports.h"

namespace vexaport::testing {

// Every block the ports layer sent, in order; fails sends on request.
struct BlockCapture {
  std::vector<std::vector<uint8_t>> blocks;
  int32_t failFirstWith = 0;  // result of the first send; later ones succeed

  static int32_t Send(void* context, const uint8_t* data, uint32_t length);
  std::vector<uint8_t> Stream() const;  // all blocks joined
};

struct PlayResult {
  int32_t error = 0;
  std::vector<std::vector<uint8_t>> blocks;  // including the final flush
  std::vector<uint8_t> Stream() const;
};

// Plays `image` with a sample buffer of `bufferBytes`, then flushes.
PlayResult Play(const std::vector<uint8_t>& image, int32_t bufferBytes = kSignalsBufferBytes);

// Packs samples written as hex digits ("999999 1911", spaces ignored) two
// per byte, an odd last one in a high nibble.
std::vector<uint8_t> Pack(std::string_view samples);

// The samples of a stream, one per nibble (the zero padding nibble after an
// odd last sample included).
std::vector<uint8_t> Unpack(const std::vector<uint8_t>& stream);

}  // namespace vexaport::testing
