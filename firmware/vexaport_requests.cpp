// The driver requests of the device library: one selector call each.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "firmware/vexaport_device.h"

namespace vexaport {

namespace {

// Sends one selector call on the instance's connection and returns the
// driver's status; `outputBytes` receives how much output came back.
IOReturn Call(VexaPortInstance* instance, RequestForm form, uint32_t code, std::span<const uint8_t> input,
              std::span<uint8_t> output, uint32_t* outputBytes = nullptr) {
  // Checked before any transport work: a missing or closed connection gives kIOReturnNotOpenResult
  // and leaves `output` and `outputBytes` untouched.
  if (instance->connection == nullptr || !instance->connection->IsOpen()) return kIOReturnNotOpenResult;
  // The form and selector code together name the request to the channel.
  const CallResult result = instance->connection->Call({form, code}, input, output);
  // An undelivered call means the connection failed, so no driver status exists to look at;
  // `outputBytes` keeps whatever the caller set.
  if (!result.delivered) return kIOReturnNoDevice;
  if (outputBytes != nullptr) *outputBytes = result.outputBytes;
  // Reached once the call was delivered, whatever the driver answered: `outputBytes` is filled
  // even for a nonzero status, and that status is passed back unchanged.
  return static_cast<IOReturn>(result.status);
}

// Scalars as the request's input: 32-bit little-endian words in order.
std::array<uint8_t, 8> EncodeScalars(std::span<const uint32_t> inputs) {
  std::array<uint8_t, 8> bytes{};
  // Each word goes into its own four-byte slot and inputs past the second are dropped; for {7, 3}
  // the bytes are 07 00 00 00 03 00 00 00.
  for (size_t i = 0; i < inputs.size() && i < 2; ++i) StoreLe32(bytes.data() + 4 * i, inputs[i]);
  return bytes;
}

// The scalar form: up to two 32-bit inputs, at most one 32-bit output.
IOReturn CallScalar(VexaPortInstance* instance, uint32_t code, std::initializer_list<uint32_t> inputs,
                    uint32_t* output = nullptr) {
  // Only four bytes per given input are sent: {} sends none, {settings} sends four, {output,
  // source} sends all eight.
  const auto in = EncodeScalars(std::span<const uint32_t>(inputs.begin(), inputs.size()));
  std::array<uint8_t, 4> out{};
  // With no output pointer the span is empty, so the driver is asked for no output at all.
  const std::span<uint8_t> outSpan = output != nullptr ? std::span<uint8_t>(out) : std::span<uint8_t>();
  uint32_t received = 0;
  const IOReturn status =
      Call(instance, RequestForm::SelectorScalar, code, std::span(in.data(), 4 * inputs.size()), outSpan, &received);
  // `*output` is written only on success with exactly four bytes back; on any failure it keeps its
  // old value.
  if (status == kIOReturnSuccess && output != nullptr) {
    // A success without the value is an answer out of step with the request.
    if (received != out.size()) return static_cast<IOReturn>(kIOReturnIOError);
    *output = LoadLe32(out.data());
  }
  return status;
}

// A routing table request: the table's address (where the driver would
// write) and size go as scalars, and the table comes back as output.
IOReturn GetTable(VexaPortInstance* instance, uint32_t code, void* table, uint32_t tableSize) {
  // The table's address goes first and its size second, both as 32-bit scalars.
  const std::array<uint32_t, 2> scalars = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)), tableSize};
  // The same memory is also the output span, so the driver's reply lands in `table`, at most
  // `tableSize` bytes of it.
  return Call(instance, RequestForm::SelectorScalar, code, EncodeScalars(scalars),
              std::span(static_cast<uint8_t*>(table), tableSize));
}

}  // namespace

IOReturn DownloadVexaPortFirmware(VexaPortInstance* instance, const void* buffer, uint32_t length) {
  // The firmware bytes travel as the structure input and no output is expected; a zero length
  // sends an empty structure.
  return Call(instance, RequestForm::SelectorStructure, selector::kDownloadVexaPortFirmware,
              std::span(static_cast<const uint8_t*>(buffer), length), {});
}

IOReturn DownloadVexaPortFramebuffer(VexaPortInstance* instance, const void* buffer, uint32_t length) {
  return Call(instance, RequestForm::SelectorStructure, selector::kDownloadVexaPortFramebuffer,
              std::span(static_cast<const uint8_t*>(buffer), length), {});
}

IOReturn ReadVexaPortGammaTable(VexaPortInstance* instance, void* buffer) {
  // The output span is always kVexaPortGammaTableBytes long, and how many bytes actually came back
  // is not reported to the caller.
  return Call(instance, RequestForm::SelectorStructure, selector::kReadVexaPortGammaTable, {},
              std::span(static_cast<uint8_t*>(buffer), kVexaPortGammaTableBytes));
}

IOReturn ProgramVexaPortEEPROMIdentity(VexaPortInstance* instance) {
  // No scalars in either direction; only the driver's status comes back.
  return CallScalar(instance, selector::kProgramVexaPortEEPROMIdentity, {});
}

IOReturn WriteSettingsToEEPROM(VexaPortInstance* instance, uint32_t settings) {
  return CallScalar(instance, selector::kWriteSettingsToEEPROM, {settings});
}

IOReturn ReadSettingsFromEEPROM(VexaPortInstance* instance, uint32_t* settings) {
  // On any failure `*settings` is left unchanged, so the result must be checked before the value
  // is used.
  return CallScalar(instance, selector::kReadSettingsFromEEPROM, {}, settings);
}

IOReturn IsFPGARunning(VexaPortInstance* instance, uint32_t* running) {
  return CallScalar(instance, selector::kIsFPGARunning, {}, running);
}

IOReturn GetProductID(VexaPortInstance* instance, uint32_t* productId) {
  return CallScalar(instance, selector::kGetProductID, {}, productId);
}

IOReturn GetFPGAVersion(VexaPortInstance* instance, uint32_t* version) {
  return CallScalar(instance, selector::kGetFPGAVersion, {}, version);
}

IOReturn SetFPGAVersion(VexaPortInstance* instance, uint32_t version) {
  return CallScalar(instance, selector::kSetFPGAVersion, {version});
}

IOReturn SetVideoOutputSource(VexaPortInstance* instance, uint32_t output, uint32_t source) {
  // Scalars keep argument order, output first and then source; the three paired setters below
  // follow the same order.
  return CallScalar(instance, selector::kSetVideoOutputSource, {output, source});
}

IOReturn SetVideoMonitoringSource(VexaPortInstance* instance, uint32_t monitor, uint32_t source) {
  return CallScalar(instance, selector::kSetVideoMonitoringSource, {monitor, source});
}

IOReturn SetDeckControlConnection(VexaPortInstance* instance, uint32_t firstPort, uint32_t secondPort) {
  return CallScalar(instance, selector::kSetDeckControlConnection, {firstPort, secondPort});
}

IOReturn SetProcessingOutputSource(VexaPortInstance* instance, uint32_t unit, uint32_t input) {
  return CallScalar(instance, selector::kSetProcessingOutputSource, {unit, input});
}

IOReturn GetVideoOutputSources(VexaPortInstance* instance, void* table, uint32_t tableSize) {
  // The four table getters differ only in their selector and share GetTable's encoding.
  return GetTable(instance, selector::kGetVideoOutputSources, table, tableSize);
}

IOReturn GetVideoMonitoringSources(VexaPortInstance* instance, void* table, uint32_t tableSize) {
  return GetTable(instance, selector::kGetVideoMonitoringSources, table, tableSize);
}

IOReturn GetDeckControlConnections(VexaPortInstance* instance, void* table, uint32_t tableSize) {
  return GetTable(instance, selector::kGetDeckControlConnections, table, tableSize);
}

IOReturn GetProcessingOutputSources(VexaPortInstance* instance, void* table, uint32_t tableSize) {
  return GetTable(instance, selector::kGetProcessingOutputSources, table, tableSize);
}

IOReturn BeginFirmwareDownload(VexaPortInstance* instance) {
  // Like EndFirmwareDownload, this carries no scalars and returns only the driver's status.
  return CallScalar(instance, selector::kBeginFirmwareDownload, {});
}

IOReturn EndFirmwareDownload(VexaPortInstance* instance) {
  return CallScalar(instance, selector::kEndFirmwareDownload, {});
}

IOReturn SetFrameStoreGlobalAlpha(VexaPortInstance* instance, uint32_t alpha) {
  // `alpha` goes as one scalar unchanged; no range is checked on this side.
  return CallScalar(instance, selector::kSetFrameStoreGlobalAlpha, {alpha});
}

}  // namespace vexaport
