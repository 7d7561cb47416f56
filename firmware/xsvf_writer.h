// Builds XSVF images command by command: used to make the firmware image the
// updater ships and large images for measurements.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vexaport {

class XsvfWriter {
 public:
  // Each call appends one command with its operands; numbers are written
  // big-endian and values as given (most significant byte first).
  XsvfWriter& Complete();
  XsvfWriter& Repeat(uint8_t count);
  XsvfWriter& RunTest(uint32_t microseconds);
  XsvfWriter& SdrSize(uint32_t bits);
  XsvfWriter& EndIr(uint8_t endCode);
  XsvfWriter& EndDr(uint8_t endCode);
  XsvfWriter& State(uint8_t tapState);
  XsvfWriter& Wait(uint8_t waitState, uint8_t endState, uint32_t microseconds);
  XsvfWriter& Comment(std::string_view text);
  // `value` holds ceiling(bits / 8) bytes; XSIR2 is chosen above 255 bits.
  XsvfWriter& Sir(uint32_t bits, std::span<const uint8_t> value);
  // DR commands take a value of the current XSDRSIZE length.
  XsvfWriter& Sdr(std::span<const uint8_t> tdi);
  XsvfWriter& SdrTdo(std::span<const uint8_t> tdi, std::span<const uint8_t> expected);
  XsvfWriter& SdrB(std::span<const uint8_t> tdi);
  XsvfWriter& SdrC(std::span<const uint8_t> tdi);
  XsvfWriter& SdrE(std::span<const uint8_t> tdi);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  void Command(uint8_t code);
  void Number(uint32_t number, int bytes);
  void Value(std::span<const uint8_t> value);

  std::vector<uint8_t> bytes_;
};

}  // namespace vexaport
