/*
 * Implements the emulated router's state changes: routing tables, registers, the frame buffer with
 * a lazily computed SHA-256, and the firmware download that feeds the JTAG decoder. Each routing,
 * register, frame and alpha call first checks that no firmware download is under way, then checks
 * its range, and only then writes, so a refused call leaves the state as it was.
 * BeginFirmwareDownload must come before DownloadFirmwareBlock and EndFirmwareDownload, which
 * otherwise return NotReady.
 */
#include "emulator/router_state.h"

#include <openssl/evp.h>

#include <cstring>

namespace vexaport {
namespace {

// Accepts -2 and -1 (the two processing units) and 0 through 11 (inputs); callers store the result
// as a byte, so -1 becomes 0xFF and -2 becomes 0xFE.
bool ValidSource(int32_t source) {
  return source >= -static_cast<int32_t>(kRouterUnits) && source < static_cast<int32_t>(kRouterInputs);
}

}  // namespace

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest gives an empty string. On success length is 32 for SHA-256, giving 64 hex
  // digits, high nibble first.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

RouterState::RouterState(uint32_t fpgaVersion) : frame_(kFrameBufferBytes, 0), fpgaVersion_(fpgaVersion) {
  // Power-up: output i and monitoring output i show input i, both processing
  // units take input 0, every deck port is free, the frame buffer is black.
  for (uint32_t i = 0; i < kRouterOutputs; ++i) outputs_[i] = static_cast<uint8_t>(i);
  for (uint32_t i = 0; i < kRouterMonitors; ++i) monitors_[i] = static_cast<uint8_t>(i);
  decks_.fill(kDeckPortUnset);
  units_.fill(0);
  // All other registers keep the zero from their initializer.
  registers_[kFrameStoreControlRegister] = kFrameStoreControlPowerUp;
  registers_[kFrameStoreKeyRegister] = kFrameStoreKeyPowerUp;
}

RouterState::Result RouterState::SetVideoOutputSource(uint32_t output, int32_t source) {
  if (!LogicReady()) return Result::NotReady;
  if (output >= kRouterOutputs || !ValidSource(source)) return Result::BadArgument;
  outputs_[output] = static_cast<uint8_t>(source);
  return Result::Ok;
}

RouterState::Result RouterState::SetVideoMonitoringSource(uint32_t monitor, int32_t source) {
  if (!LogicReady()) return Result::NotReady;
  if (monitor >= kRouterMonitors || !ValidSource(source)) return Result::BadArgument;
  monitors_[monitor] = static_cast<uint8_t>(source);
  return Result::Ok;
}

// Freeing writes the port's own number, the loopback value the table then reports; partnerOf
// treats it the same as kDeckPortUnset.
void RouterState::FreeDeckPort(uint8_t port) { decks_[port] = port; }

RouterState::Result RouterState::SetDeckControlConnection(uint32_t first, uint32_t second) {
  if (!LogicReady()) return Result::NotReady;
  if (first >= kRouterDeckPorts || second >= kRouterDeckPorts) return Result::BadArgument;
  const auto a = static_cast<uint8_t>(first);
  const auto b = static_cast<uint8_t>(second);
  // A port is connected when it holds another port; 0xFF and itself are free.
  auto partnerOf = [this](uint8_t port) -> int {
    const uint8_t held = decks_[port];
    return (held == kDeckPortUnset || held == port) ? -1 : held;
  };
  // Both old partners are freed before the new link is written, so no port is left pointing at one
  // that has moved on. For example, with 1 and 2 joined, joining 1 to 3 frees 2 (it then reads 2),
  // then sets decks_[1] = 3 and decks_[3] = 1.
  const int oldA = partnerOf(a);
  const int oldB = partnerOf(b);
  if (oldA >= 0) FreeDeckPort(static_cast<uint8_t>(oldA));
  if (oldB >= 0) FreeDeckPort(static_cast<uint8_t>(oldB));
  // Joining a port to itself only disconnects: its old partner was already freed above, and the
  // port now reads as itself.
  if (a == b) {
    FreeDeckPort(a);
  } else {
    decks_[a] = b;
    decks_[b] = a;
  }
  return Result::Ok;
}

RouterState::Result RouterState::SetProcessingOutputSource(uint32_t unit, uint32_t input) {
  if (!LogicReady()) return Result::NotReady;
  if (unit >= kRouterUnits || input >= kRouterInputs) return Result::BadArgument;
  units_[unit] = static_cast<uint8_t>(input);
  return Result::Ok;
}

std::span<const uint8_t> RouterState::Table(RouterTable table) const {
  switch (table) {
    case RouterTable::Outputs:
      return outputs_;
    case RouterTable::Monitors:
      return monitors_;
    case RouterTable::Decks:
      return decks_;
    case RouterTable::Units:
      return units_;
  }
  return {};
}

RouterState::Result RouterState::WriteRegister(uint32_t reg, uint32_t value) {
  if (!LogicReady()) return Result::NotReady;
  // Values wider than a byte are refused rather than truncated; 0x100 gives BadArgument.
  if (reg >= kRouterRegisters || value > 0xFF) return Result::BadArgument;
  registers_[reg] = static_cast<uint8_t>(value);
  return Result::Ok;
}

RouterState::Result RouterState::ReadRegister(uint32_t reg, uint8_t& value) const {
  if (!LogicReady()) return Result::NotReady;
  if (reg >= kRouterRegisters) return Result::BadArgument;
  value = registers_[reg];
  return Result::Ok;
}

RouterState::Result RouterState::LoadFrameBuffer(std::span<const uint8_t> image) {
  if (!LogicReady()) return Result::NotReady;
  if (image.size() != kFrameBufferBytes) return Result::BadArgument;
  // An image that is the frame buffer itself, obtained from FrameBufferForWriting, is not copied
  // onto itself.
  if (image.data() != frame_.data()) std::memcpy(frame_.data(), image.data(), image.size());
  // The cached digest is dropped so the next FrameBufferSha256 call recomputes it.
  frameSha256_.reset();
  return Result::Ok;
}

std::span<uint8_t> RouterState::FrameBufferForWriting() {
  // An empty span tells the caller the frame buffer cannot be written now. The digest is dropped
  // before the buffer is handed out, since the caller may change any byte.
  if (!LogicReady()) return {};
  frameSha256_.reset();
  return frame_;
}

const std::string& RouterState::FrameBufferSha256() const {
  // Computed on the first call after a change and cached in the mutable member, so repeated
  // reports do not rehash the whole buffer.
  if (!frameSha256_) frameSha256_ = Sha256Hex(frame_);
  return *frameSha256_;
}

// Not gated by LogicReady: calling it during a download restarts the byte count and the decoder.
// The logic counts as stopped until EndFirmwareDownload.
void RouterState::BeginFirmwareDownload() {
  downloading_ = true;
  fpgaRunning_ = false;
  firmwareBytes_ = 0;
  firmwareStream_.Reset();
}

RouterState::Result RouterState::DownloadFirmwareBlock(std::span<const uint8_t> block) {
  if (!downloading_) return Result::NotReady;
  // The byte count and the decoder see every block; an empty block changes neither.
  firmwareBytes_ += block.size();
  firmwareStream_.Feed(block);
  return Result::Ok;
}

// Does not check how many bytes arrived, so any download, even an empty one, ends with the logic
// running.
RouterState::Result RouterState::EndFirmwareDownload() {
  if (!downloading_) return Result::NotReady;
  downloading_ = false;
  fpgaRunning_ = true;
  return Result::Ok;
}

RouterState::Result RouterState::SetGlobalAlpha(uint32_t alpha) {
  if (!LogicReady()) return Result::NotReady;
  if (alpha > 0xFF) return Result::BadArgument;
  globalAlpha_ = static_cast<uint8_t>(alpha);
  return Result::Ok;
}

// Writes 1024 entries whose value equals their index, entry i in bytes 4i to 4i+3; for example,
// entry 2 is 02 00 00 00. The result does not depend on any state.
void RouterState::ReadGammaTable(std::span<uint8_t, kGammaTableBytes> out) const {
  for (std::size_t i = 0; i < kGammaTableBytes / 4; ++i) StoreLe32(&out[i * 4], static_cast<uint32_t>(i));
}

}  // namespace vexaport
