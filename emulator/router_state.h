// The emulated router itself: what a Vexaport holds and how each request
// changes it. No I/O here; the request handler decodes requests into these
// calls and the device server moves the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/device_transport.h"
#include "common/frame_buffer.h"
#include "emulator/tap_decoder.h"

namespace vexaport {

inline constexpr uint32_t kRouterInputs = 12;
inline constexpr uint32_t kRouterOutputs = 12;
inline constexpr uint32_t kRouterMonitors = 12;
inline constexpr uint32_t kRouterDeckPorts = 12;
inline constexpr uint32_t kRouterUnits = 2;
inline constexpr uint32_t kRouterRegisters = 256;

// The frame buffer (common/frame_buffer.h); the picture is its top-left
// 1920 x 1080.
inline constexpr std::size_t kPictureWidth = 1920;
inline constexpr std::size_t kPictureHeight = kFrameRows;

// A deck port that has never been connected reads as 0xFF; one freed by a
// disconnection reads as itself, as the hardware loops it back.
inline constexpr uint8_t kDeckPortUnset = 0xFF;

// Registers the frame store uses, and their values at power-up.
inline constexpr uint32_t kFrameStoreControlRegister = 0x40;
inline constexpr uint32_t kFrameStoreKeyRegister = 0x41;
inline constexpr uint8_t kFrameStoreControlPowerUp = 0x01;
inline constexpr uint8_t kFrameStoreKeyPowerUp = 0x80;

inline constexpr uint32_t kRouterProductId = 0x0A50;
inline constexpr std::size_t kGammaTableBytes = 4096;

// SHA-256 of `bytes` in lower-case hex, as the state report gives the frame
// buffer's; empty if the digest cannot be computed.
std::string Sha256Hex(std::span<const uint8_t> bytes);

enum class RouterTable : uint8_t { Outputs, Monitors, Decks, Units };
inline constexpr std::size_t kRouterTableCount = 4;

class RouterState {
 public:
  explicit RouterState(uint32_t fpgaVersion);

  // ---- Routing. Each returns Ok, BadArgument for an index or value out of
  // range (nothing changes), or NotReady while the logic is being loaded.
  enum class Result : uint8_t { Ok, BadArgument, NotReady };

  // source: 0-11 an input, -1 or -2 processing unit 0 or 1.
  Result SetVideoOutputSource(uint32_t output, int32_t source);
  Result SetVideoMonitoringSource(uint32_t monitor, int32_t source);
  // Joins two ports; a port joined to itself is disconnected, and so is its
  // partner. A port joined to a new partner leaves its old one, and so does
  // the new partner: connections always stay symmetric.
  Result SetDeckControlConnection(uint32_t first, uint32_t second);
  Result SetProcessingOutputSource(uint32_t unit, uint32_t input);

  // The table as the router reports it: one byte per port.
  std::span<const uint8_t> Table(RouterTable table) const;

  // ---- Registers: 0x00-0xFF, one byte each.
  Result WriteRegister(uint32_t reg, uint32_t value);
  Result ReadRegister(uint32_t reg, uint8_t& value) const;
  // The register as it is, whatever the logic is doing (reg below 256).
  uint8_t Register(uint8_t reg) const { return registers_[reg]; }

  // ---- Frame buffer.
  // Loads `image` (kFrameBufferBytes) into the frame buffer; an image that
  // was written into the frame buffer itself (FrameBufferForWriting) is
  // taken where it is. BadArgument for another size.
  Result LoadFrameBuffer(std::span<const uint8_t> image);
  // The frame buffer, for a download that writes straight into it. What is
  // written shows at once, as in the router's frame store, so a download
  // cut off midway leaves part of the new frame. Empty while the logic is
  // being loaded.
  std::span<uint8_t> FrameBufferForWriting();
  std::span<const uint8_t> FrameBuffer() const { return frame_; }
  // SHA-256 of the frame buffer in lower-case hex; kept until the next load.
  const std::string& FrameBufferSha256() const;

  // ---- The logic (FPGA) and its firmware.
  bool FpgaRunning() const { return fpgaRunning_; }
  uint32_t FpgaVersion() const { return fpgaVersion_; }
  void SetFpgaVersion(uint32_t version) { fpgaVersion_ = version; }
  // Starts loading new logic: the logic stops and the byte count restarts.
  void BeginFirmwareDownload();
  // One block of the JTAG sample stream. NotReady outside a download.
  Result DownloadFirmwareBlock(std::span<const uint8_t> block);
  // Ends the download; the logic runs again. NotReady outside a download.
  Result EndFirmwareDownload();
  bool FirmwareDownloading() const { return downloading_; }
  // Bytes of the sample stream received since the last Begin.
  uint64_t FirmwareBytes() const { return firmwareBytes_; }
  // The sample stream received since the last Begin, decoded as JTAG.
  const TapDecoder& FirmwareStream() const { return firmwareStream_; }

  // ---- The rest of the router.
  void ProgramEepromIdentity() { eepromIdentityProgrammed_ = true; }
  bool EepromIdentityProgrammed() const { return eepromIdentityProgrammed_; }
  void WriteEepromSettings(uint32_t value) { eepromSettings_ = value; }
  uint32_t EepromSettings() const { return eepromSettings_; }
  Result SetGlobalAlpha(uint32_t alpha);
  uint8_t GlobalAlpha() const { return globalAlpha_; }
  // The gamma table: 1024 little-endian 32-bit entries, an identity ramp.
  void ReadGammaTable(std::span<uint8_t, kGammaTableBytes> out) const;

 private:
  // Requests that need the logic fail while it is being loaded.
  bool LogicReady() const { return !downloading_; }
  void FreeDeckPort(uint8_t port);

  std::array<uint8_t, kRouterOutputs> outputs_{};
  std::array<uint8_t, kRouterMonitors> monitors_{};
  std::array<uint8_t, kRouterDeckPorts> decks_{};
  std::array<uint8_t, kRouterUnits> units_{};
  std::array<uint8_t, kRouterRegisters> registers_{};
  std::vector<uint8_t> frame_;
  mutable std::optional<std::string> frameSha256_;
  bool fpgaRunning_ = true;
  uint32_t fpgaVersion_;
  bool downloading_ = false;
  uint64_t firmwareBytes_ = 0;
  TapDecoder firmwareStream_;
  bool eepromIdentityProgrammed_ = false;
  uint32_t eepromSettings_ = 0;
  uint8_t globalAlpha_ = 0xFF;
};

}  // namespace vexaport
