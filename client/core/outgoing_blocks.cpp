/*
 * Builds outgoing blocks as UTF-16 text. Each public builder maps a port kind to its list with
 * RoutingList, LockList or LabelList, gathers body lines, and passes them to Block, which writes
 * the list's header, one "port value" line each with line breaks blanked, and the closing empty
 * line. Builders yield nullopt when the kind has no list or there is nothing to send; ListBlocks
 * instead splits many lines into blocks of bounded UTF-8 size.
 */
#include "client/core/outgoing_blocks.h"

#include <vector>

#include "client/core/wire_text.h"
#include "common/utf.h"
#include "common/protocol_keywords.h"

namespace vexaport {

std::optional<PortType> RoutingList(PortKind destinationKind) {
  switch (destinationKind) {
    case PortKind::VideoOutput: return PortType::VideoOutputRouting;
    case PortKind::MonitoringOutput: return PortType::VideoMonitoringOutputRouting;
    case PortKind::SerialPort: return PortType::SerialPortRouting;
    case PortKind::ProcessingUnit: return PortType::ProcessingUnitRouting;
    case PortKind::FrameBuffer: return PortType::FrameBufferRouting;
    default: return std::nullopt;
  }
}

std::optional<PortType> LockList(PortKind kind) {
  switch (kind) {
    case PortKind::VideoOutput: return PortType::VideoOutputLocks;
    case PortKind::MonitoringOutput: return PortType::MonitoringOutputLocks;
    case PortKind::SerialPort: return PortType::SerialPortLocks;
    case PortKind::ProcessingUnit: return PortType::ProcessingUnitLocks;
    case PortKind::FrameBuffer: return PortType::FrameBufferLocks;
    default: return std::nullopt;
  }
}

std::optional<PortType> LabelList(PortKind kind) {
  switch (kind) {
    case PortKind::Input: return PortType::InputLabels;
    case PortKind::VideoOutput: return PortType::OutputLabels;
    case PortKind::MonitoringOutput: return PortType::MonitoringOutputLabels;
    case PortKind::SerialPort: return PortType::SerialPortLabels;
    default: return std::nullopt;
  }
}

namespace {

// A value as one body line may carry it: a line feed or carriage return in a
// label would end the line (and the block) early on the server's side, so
// each becomes a blank.
std::u16string LineValue(std::u16string_view value) {
  std::u16string out(value);
  for (char16_t& c : out) {
    if (c == u'\n' || c == u'\r') c = u' ';
  }
  return out;
}

// "port value" lines under the list's header, then the empty line; nothing
// when there are no lines.
struct BodyLine {
  int32_t port;
  std::u16string value;
};
// For a header H and the line {3, "Cam"} the block is "H\n3 Cam\n\n".
std::optional<std::u16string> Block(PortType list, const std::vector<BodyLine>& lines) {
  if (lines.empty()) return std::nullopt;
  std::u16string block = AsciiToUtf16(HeaderText(list));
  block += u'\n';
  for (const BodyLine& line : lines) {
    block += DecimalText(line.port);
    block += u' ';
    block += LineValue(line.value);
    block += u'\n';
  }
  block += u'\n';
  return block;
}

}  // namespace

std::optional<std::u16string> RouteBlock(PortKind destinationKind, int32_t destinationIndex, PortKind sourceKind,
                                         int32_t sourceIndex, std::u16string_view sourceName) {
  const std::optional<PortType> list = RoutingList(destinationKind);
  if (!list) return std::nullopt;
  // A frame buffer is routed by the frame's name rather than an index, and sourceKind is not
  // written.
  if (destinationKind == PortKind::FrameBuffer) return Block(*list, {{destinationIndex, std::u16string(sourceName)}});
  // The complement keeps units apart from inputs, whose indices are 0 or more: unit 0 is sent as
  // -1, unit 1 as -2.
  const int32_t value = sourceKind == PortKind::ProcessingUnit ? ~sourceIndex : sourceIndex;
  return Block(*list, {{destinationIndex, DecimalText(value)}});
}

std::optional<std::u16string> LockBlock(PortKind kind, int32_t index, LockState state) {
  const std::optional<PortType> list = LockList(kind);
  if (!list) return std::nullopt;
  // Any state other than OwnedHere releases the lock.
  const std::string_view text = state == LockState::OwnedHere ? kLockOwnedText : kLockFreeText;
  return Block(*list, {{index, AsciiToUtf16(text)}});
}

std::optional<std::u16string> LabelBlock(PortKind kind, const PortTexts& wanted, const PortTexts& current) {
  const std::optional<PortType> list = LabelList(kind);
  if (!list) return std::nullopt;
  std::vector<BodyLine> lines;
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // The comparison is exact, so a change of case alone is sent.
    if (wanted[at] != current[at]) lines.push_back({i, wanted[at]});
  }
  return Block(*list, lines);
}

std::optional<std::u16string> DirectionBlock(const PortDirections& wanted, const PortDirections& current) {
  std::vector<BodyLine> lines;
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    const int32_t d = wanted[static_cast<std::size_t>(i)];
    // Unchanged ports are skipped, and so is any wanted value other than kDirectionControl or
    // kDirectionSlave.
    if (d == current[static_cast<std::size_t>(i)] || (d != kDirectionControl && d != kDirectionSlave)) continue;
    lines.push_back({i, AsciiToUtf16(d == kDirectionControl ? kDirectionControlText : kDirectionSlaveText)});
  }
  return Block(PortType::SerialPortDirections, lines);
}

std::vector<std::u16string> ListBlocks(PortType list, const std::vector<ListLine>& lines, std::size_t maxBlockBytes) {
  std::vector<std::u16string> blocks;
  // Two bytes beyond the header text: the header's line feed and the line feed of the closing
  // empty line.
  const std::size_t frameBytes = HeaderText(list).size() + 2;  // header's line feed and the empty line
  std::vector<BodyLine> body;
  std::size_t bodyBytes = 0;
  for (const auto& [port, value] : lines) {
    BodyLine line{port, value};
    // The port's digits, the space and the line feed (the 2), then the value after blanking, all
    // in UTF-8: port 12 with "Cam" counts 2 + 2 + 3 = 7 bytes.
    const std::size_t bytes = Utf16ToUtf8(DecimalText(port)).size() + 2 + Utf16ToUtf8(LineValue(value)).size();
    // A block is closed only when it already holds a line, so a single line larger than the limit
    // still goes out alone in its own block.
    if (!body.empty() && frameBytes + bodyBytes + bytes > maxBlockBytes) {
      blocks.push_back(*Block(list, body));
      body.clear();
      bodyBytes = 0;
    }
    body.push_back(std::move(line));
    bodyBytes += bytes;
  }
  // Block cannot yield nullopt here because the body is not empty.
  if (!body.empty()) blocks.push_back(*Block(list, body));
  return blocks;
}

}  // namespace vexaport
