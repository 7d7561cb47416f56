/*
 * Appends XSVF commands to a byte vector. Each public method writes a command code and its
 * operands and returns the writer, so chained calls come out in play order. Number writes
 * fixed-width numbers with the most significant byte first, and Value copies byte values
 * unchanged.
 */
#include "firmware/xsvf_writer.h"

#include "firmware/xsvf_player.h"

namespace vexaport {

namespace {
// The largest length a one-byte XSIR operand can hold. Longer instruction shifts need XSIR2 and
// its two-byte length.
constexpr uint32_t kLongestXsirBits = 255;
}  // namespace

void XsvfWriter::Command(uint8_t code) { bytes_.push_back(code); }

void XsvfWriter::Number(uint32_t number, int bytes) {
  // Starts at the top byte of the requested width and works down. Number(0x01020304, 4) appends 01
  // 02 03 04, and Number(count, 1) appends only the low byte; bits above the width are dropped.
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(number >> shift));
}

// There is no length check, so the caller must pass exactly the byte count that the command's
// length operand or the current XSDRSIZE implies.
void XsvfWriter::Value(std::span<const uint8_t> value) { bytes_.insert(bytes_.end(), value.begin(), value.end()); }

XsvfWriter& XsvfWriter::Complete() {
  Command(XCOMPLETE);
  return *this;
}

XsvfWriter& XsvfWriter::Repeat(uint8_t count) {
  Command(XREPEAT);
  Number(count, 1);
  return *this;
}

XsvfWriter& XsvfWriter::RunTest(uint32_t microseconds) {
  Command(XRUNTEST);
  Number(microseconds, 4);
  return *this;
}

XsvfWriter& XsvfWriter::SdrSize(uint32_t bits) {
  Command(XSDRSIZE);
  Number(bits, 4);
  return *this;
}

XsvfWriter& XsvfWriter::EndIr(uint8_t endCode) {
  Command(XENDIR);
  Number(endCode, 1);
  return *this;
}

XsvfWriter& XsvfWriter::EndDr(uint8_t endCode) {
  Command(XENDDR);
  Number(endCode, 1);
  return *this;
}

XsvfWriter& XsvfWriter::State(uint8_t tapState) {
  Command(XSTATE);
  Number(tapState, 1);
  return *this;
}

XsvfWriter& XsvfWriter::Wait(uint8_t waitState, uint8_t endState, uint32_t microseconds) {
  Command(XWAIT);
  Number(waitState, 1);
  Number(endState, 1);
  Number(microseconds, 4);
  return *this;
}

XsvfWriter& XsvfWriter::Comment(std::string_view text) {
  Command(XCOMMENT);
  for (char c : text) {
    // NUL characters are left out because the appended 0 is what ends the comment; a NUL kept
    // inside would end it early.
    if (c != '\0') bytes_.push_back(static_cast<uint8_t>(c));
  }
  bytes_.push_back(0);
  return *this;
}

XsvfWriter& XsvfWriter::Sir(uint32_t bits, std::span<const uint8_t> value) {
  // Example: 300 bits gives XSIR2 followed by the length bytes 01 2C, while 255 bits still fits
  // XSIR's one-byte length FF.
  if (bits > kLongestXsirBits) {
    Command(XSIR2);
    Number(bits, 2);
  } else {
    Command(XSIR);
    Number(bits, 1);
  }
  Value(value);
  return *this;
}

XsvfWriter& XsvfWriter::Sdr(std::span<const uint8_t> tdi) {
  Command(XSDR);
  Value(tdi);
  return *this;
}

XsvfWriter& XsvfWriter::SdrTdo(std::span<const uint8_t> tdi, std::span<const uint8_t> expected) {
  Command(XSDRTDO);
  Value(tdi);
  Value(expected);
  return *this;
}

XsvfWriter& XsvfWriter::SdrB(std::span<const uint8_t> tdi) {
  Command(XSDRB);
  Value(tdi);
  return *this;
}

XsvfWriter& XsvfWriter::SdrC(std::span<const uint8_t> tdi) {
  Command(XSDRC);
  Value(tdi);
  return *this;
}

XsvfWriter& XsvfWriter::SdrE(std::span<const uint8_t> tdi) {
  Command(XSDRE);
  Value(tdi);
  return *this;
}

}  // namespace vexaport
