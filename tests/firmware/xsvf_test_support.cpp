/*
 * Implements the player test helpers. Play points the ports layer at a new sample buffer and a
 * BlockCapture, runs the player and flushes even after an error. It then hands back the result
 * together with every block sent. Pack and Unpack convert between hex-digit sample strings and
 * packed nibbles, high nibble first.
 */
#include "tests/firmware/xsvf_test_support.h"

#include <cctype>

#include "firmware/xsvf_player.h"

namespace vexaport::testing {

namespace {
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& blocks) {
  std::vector<uint8_t> stream;
  for (const auto& block : blocks) stream.insert(stream.end(), block.begin(), block.end());
  return stream;
}
}  // namespace

int32_t BlockCapture::Send(void* context, const uint8_t* data, uint32_t length) {
  auto* capture = static_cast<BlockCapture*>(context);
  capture->blocks.emplace_back(data, data + length);
  // Only the first send returns failFirstWith, which is 0 unless a test sets it, so by default
  // every send succeeds.
  if (capture->blocks.size() == 1) return capture->failFirstWith;
  return 0;
}

std::vector<uint8_t> BlockCapture::Stream() const { return Join(blocks); }

std::vector<uint8_t> PlayResult::Stream() const { return Join(blocks); }

PlayResult Play(const std::vector<uint8_t>& image, int32_t bufferBytes) {
  BlockCapture capture;
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferBytes));
  xsvfResetPorts(image.data(), static_cast<uint32_t>(image.size()), buffer.data(), bufferBytes,
                 &BlockCapture::Send, &capture);
  PlayResult result;
  result.error = xsvfExecute();
  // Flushed even after an error, so samples played before a failure still reach the blocks.
  xsvfFlushSignals();
  result.blocks = std::move(capture.blocks);
  return result;
}

std::vector<uint8_t> Pack(std::string_view samples) {
  std::vector<uint8_t> bytes;
  bool high = true;
  for (char c : samples) {
    if (c == ' ') continue;
    // Upper-case letters map to 10-15. Spaces are skipped before the nibble toggle, so they never
    // change how samples pair into bytes.
    const auto digit = static_cast<uint8_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
    if (high) {
      bytes.push_back(static_cast<uint8_t>(digit << 4));
    } else {
      bytes.back() |= digit;
    }
    high = !high;
  }
  return bytes;
}

std::vector<uint8_t> Unpack(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> samples;
  samples.reserve(stream.size() * 2);
  for (uint8_t byte : stream) {
    samples.push_back(static_cast<uint8_t>(byte >> 4));
    samples.push_back(static_cast<uint8_t>(byte & 0xF));
  }
  return samples;
}

}  // namespace vexaport::testing
