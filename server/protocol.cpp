/*
 * Finds where a client's block ends in the receive buffer, then parses it and applies it to the
 * HardwareController, and writes the device status block and the lists in wire form. ParseBlock
 * turns the block into UTF-16 lines with LineTokens, matches the header, splits each line into a
 * port and a value, checks each line's authorisation, and passes the kept lines to one
 * HardwareController setter. BuildList reads a list back through the matching getter into
 * per-thread vectors and writes "index text" or "index value" lines with AppendLines. AssignList
 * sends every list except lock lists through the controller's shared text, so the text is built
 * once for all clients.
 */
#include "server/protocol.h"

#include <charconv>
#include <cstdio>
#include <iterator>
#include <cwctype>
#include <vector>

#include "common/utf.h"
#include "server/debug_log.h"
#include "server/hardware_controller.h"
#include "server/unsigned_text.h"

namespace vexaport {
namespace {

// Room for a list of twelve short labels, so that building one rarely grows
// the text.
constexpr std::size_t kListTextReserveBytes = 256;

// Removes every carriage return in the line, not only the trailing one, so CRLF lines parse like
// LF lines.
void RemoveCarriageReturns(std::u16string& line) { std::erase(line, u'\r'); }

// Only A-Z in `text` are folded to lower case, so `word` must already be lower case; "SLAVE" and
// "Slave" match u"slave", and non-ASCII units must match exactly.
bool EqualsIgnoringAsciiCase(std::u16string_view text, std::u16string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 0x20);
    if (c != word[i]) return false;
  }
  return true;
}

// Splits at line feeds, skipping empty pieces, as the server has always
// tokenised a block.
class LineTokens {
 public:
  explicit LineTokens(std::u16string_view text) : text_(text) {}
  std::optional<std::u16string> Next() {
    while (at_ < text_.size() && text_[at_] == u'\n') ++at_;
    if (at_ >= text_.size()) return std::nullopt;
    // find returns npos when no line feed follows, and min turns that into the text's end, so the
    // last line needs no terminator.
    const std::size_t end = std::min(text_.find(u'\n', at_), text_.size());
    std::u16string line(text_.substr(at_, end - at_));
    at_ = end;
    // With CRLF endings, the block's final "\r" becomes an empty line here, which ParseBlock
    // treats as the end of its commands.
    RemoveCarriageReturns(line);
    return line;
  }

 private:
  std::u16string_view text_;
  std::size_t at_ = 0;
};

// Only the LabelEntry and RoutePair specialisations below are defined, so any other entry type
// fails to link.
template <typename Entry>
void AppendLines(std::string& out, const std::vector<Entry>& entries);

void AppendNumber(std::string& out, long long value) {
  // 24 characters hold any long long, which needs at most 20 including the sign; to_chars writes
  // no terminator, so only [digits, end) is appended.
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

template <>
void AppendLines(std::string& out, const std::vector<LabelEntry>& entries) {
  for (const LabelEntry& e : entries) {
    AppendNumber(out, e.index);
    out += ' ';
    AppendUtf16AsUtf8(out, e.text);
    out += '\n';
  }
}

template <>
void AppendLines(std::string& out, const std::vector<RoutePair>& entries) {
  for (const RoutePair& e : entries) {
    AppendNumber(out, e.index);
    out += ' ';
    AppendNumber(out, e.value);
    out += '\n';
  }
}

}  // namespace

std::size_t FindBlockEnd(const uint8_t* buf, std::size_t oldFill, std::size_t fill) {
  // Scanning resumes at oldFill, but each test looks back up to three bytes, so an end marker
  // split across two reads is still found. Starting at 1 when oldFill is 0 keeps buf[i - 1] in
  // range.
  for (std::size_t i = oldFill == 0 ? 1 : oldFill; i < fill; ++i) {
    if (buf[i - 1] == '\n' && buf[i] == '\n') return i;
    if (i >= 3 && buf[i - 3] == '\r' && buf[i - 2] == '\n' && buf[i - 1] == '\r' && buf[i] == '\n') return i;
  }
  return kNoBlockEnd;
}

ParseOutcome ParseBlock(std::string_view block, ClientKey client, int slot, HardwareController& hwc) {
  const ParseOutcome nak{Reply::Nak, std::nullopt};
  // The block is read as a zero-terminated string.
  block = block.substr(0, block.find('\0'));
  const std::u16string text = Utf8ToUtf16(block);
  LineTokens lines(text);

  // An empty block yields an empty header, which goes to MatchHeader like any other header.
  const std::u16string header = lines.Next().value_or(u"");
  const std::optional<PortType> type = MatchHeader(header, /*clientHeadersOnly=*/true);
  if (!type) {
    DebugLog(kLogProblem, "VEXAPORTCLIENT[%d]: Unknown command (%s), aborting parse.\n", slot, Utf16ToUtf8(header).c_str());
    return nak;
  }
  DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Parsing %s command block.\n", slot, std::string(ParseLogName(*type)).c_str());
  // This answers ACK but sets no changed list, so nothing is applied and nothing is broadcast.
  if (IsRoutingList(*type) && !hwc.IsDevicePresent()) {
    DebugLog(kLogProblem,
             "VEXAPORTCLIENT[%d]: Short-circuiting and returning ACK for routing table update when device absent.\n", slot);
    return {Reply::Ack, std::nullopt};
  }

  std::vector<RoutePair> routes;
  std::vector<LabelEntry> labels;
  // Types with index 5 to 8 store the parsed number as the route value; the other types are
  // handled by the branches below.
  const bool numeric = ToIndex(*type) >= 5 && ToIndex(*type) <= 8;
  while (std::optional<std::u16string> line = lines.Next()) {
    // An empty line ends the commands, and any lines after it are ignored.
    if (line->empty()) break;
    // The port is the first run of non-blanks; the value starts after the
    // one blank that follows it, leading white space removed.
    const std::size_t start = line->find_first_not_of(u' ');
    const std::size_t portEnd = start == std::u16string::npos ? std::u16string::npos : line->find(u' ', start);
    // "  3 Cam" gives start 2, portEnd 3 and value "Cam". Both "3" (no blank) and "3 " (nothing
    // after the blank) abort the whole block with NAK, and lines already parsed are dropped. "3  "
    // passes this test but leaves an empty value.
    if (start == std::u16string::npos || portEnd == std::u16string::npos || portEnd + 1 >= line->size()) {
      DebugLog(kLogProblem, "VEXAPORTCLIENT[%d]: Invalid command in command set, no whitespace (%s), aborting parse.\n", slot,
               Utf16ToUtf8(*line).c_str());
      return nak;
    }
    const std::u16string_view portText = std::u16string_view(*line).substr(start, portEnd - start);
    std::u16string_view valueText = std::u16string_view(*line).substr(portEnd + 1);
    while (!valueText.empty() && std::iswspace(static_cast<wint_t>(valueText.front()))) valueText.remove_prefix(1);

    const uint32_t port = ReadUnsigned(portText);
    const auto value = static_cast<int32_t>(ReadUnsigned(valueText));
    // An unauthorised line is skipped without a NAK, and the block's other lines are still
    // applied.
    if (!hwc.IsClientAuthorised(port, *type, value, client)) {
      DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Client not authorised to change port %u for port type %u.\n", slot, port,
               ToIndex(*type));
      continue;
    }
    const auto index = static_cast<int32_t>(port);
    if (numeric) {
      routes.push_back({index, value});
    } else if (*type == PortType::SerialPortDirections) {
      // The whole trimmed value is compared, so only "slave" in any ASCII case gives 1; trailing
      // blanks or any other text give 0.
      routes.push_back({index, EqualsIgnoringAsciiCase(valueText, u"slave") ? 1 : 0});
    } else {
      // Labels longer than 255 UTF-16 units are cut to that length, and shorter ones are kept
      // whole.
      labels.push_back({index, std::u16string(valueText.substr(0, kMaxLabelUnits))});
    }
  }

  DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Parsed %d commands from block, updating HardwareController caches.\n", slot,
           static_cast<int>(routes.size() + labels.size()));
  // Each setter receives the whole parsed vector, even when it is empty because every line was
  // skipped.
  switch (*type) {
    case PortType::InputLabels: hwc.SetInputLabels(labels); break;
    case PortType::OutputLabels: hwc.SetOutputLabels(labels); break;
    case PortType::MonitoringOutputLabels: hwc.SetMonitoringOutputLabels(labels); break;
    case PortType::SerialPortLabels: hwc.SetSerialPortLabels(labels); break;
    case PortType::SerialPortDirections: hwc.SetSerialPortDirections(routes); break;
    case PortType::VideoOutputRouting: hwc.SetVideoOutputRouting(routes); break;
    case PortType::VideoMonitoringOutputRouting: hwc.SetMonitoringOutputRouting(routes); break;
    case PortType::SerialPortRouting: hwc.SetSerialPortRouting(routes); break;
    case PortType::ProcessingUnitRouting: hwc.SetProcessingUnitRouting(routes); break;
    case PortType::FrameBufferRouting: hwc.SetFrameBufferRouting(labels); break;
    case PortType::FrameLabels: return nak;  // never matched: the server alone sends it
    // The remaining header types go to SetLocks together with the sending client.
    default: hwc.SetLocks(labels, *type, client); break;
  }
  DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Updated hardware state, broadcasting change to other clients.\n", slot);
  return {Reply::Ack, *type};
}

std::string BuildDeviceStatus(const HardwareController& hwc) {
  std::string out = std::string(kDeviceStatusHeader) + "\n";
  // Both forms end with a blank line, which is the end marker FindBlockEnd looks for.
  if (!hwc.IsDevicePresent()) return out + "Device present: false\n\n";
  char counts[256];
  std::snprintf(counts, sizeof counts,
                "Device present: true\nVideo inputs: %d\nVideo processing units: %d\nVideo outputs: %d\n"
                "Video monitoring outputs: %d\nSerial ports: %d\n\n",
                static_cast<int>(hwc.GetInputCount()), static_cast<int>(hwc.GetProcessingUnitCount()),
                static_cast<int>(hwc.GetOutputCount()), static_cast<int>(hwc.GetMonitoringOutputCount()),
                static_cast<int>(hwc.GetSerialPortCount()));
  return out + counts;
}

std::optional<std::string> BuildList(PortType type, const HardwareController& hwc, ClientKey client) {
  // Each thread keeps its copies between lists: every getter replaces the
  // whole copy, and assigning into it reuses the room of the last one, so a
  // list costs no allocation but its text.
  thread_local std::vector<LabelEntry> labels;
  thread_local std::vector<RoutePair> routes;
  bool routed = false;
  switch (type) {
    case PortType::InputLabels: hwc.GetInputLabels(labels); break;
    case PortType::OutputLabels: hwc.GetOutputLabels(labels); break;
    case PortType::MonitoringOutputLabels: hwc.GetMonitoringOutputLabels(labels); break;
    case PortType::SerialPortLabels: hwc.GetSerialPortLabels(labels); break;
    // Directions are read back as text entries, although ParseBlock stores them as numeric routes.
    case PortType::SerialPortDirections: hwc.GetSerialPortDirections(labels); break;
    case PortType::VideoOutputRouting: hwc.GetVideoOutputRouting(routes); routed = true; break;
    case PortType::VideoMonitoringOutputRouting: hwc.GetMonitoringOutputRouting(routes); routed = true; break;
    case PortType::SerialPortRouting: hwc.GetSerialPortRouting(routes); routed = true; break;
    case PortType::ProcessingUnitRouting: hwc.GetProcessingUnitRouting(routes); routed = true; break;
    case PortType::FrameLabels: hwc.GetFrameLabels(labels); break;
    case PortType::FrameBufferRouting: hwc.GetFrameBufferRouting(labels); break;
    // Lock lists are read per client, which is why BuildList takes `client`.
    default: hwc.GetLocks(type, labels, client); break;
  }
  // Only routing lists are suppressed when empty. An empty label list still yields its header line
  // followed by a blank line.
  if (IsRoutingList(type) && (routed ? routes.empty() : labels.empty())) return std::nullopt;
  std::string out;
  out.reserve(kListTextReserveBytes);
  out += HeaderText(type);
  out += '\n';
  if (routed) AppendLines(out, routes);
  else AppendLines(out, labels);
  // The closing line feed leaves a blank line after the entries; for example, input label {0,
  // "Cam"} gives the header, "0 Cam" and a blank line.
  out += '\n';
  return out;
}

bool AssignList(PortType type, const HardwareController& hwc, ClientKey client, std::string& out) {
  // Lock lists depend on the client, so they are built fresh for each call and never shared.
  if (IsLockList(type)) {
    std::optional<std::string> list = BuildList(type, hwc, client);
    if (list) out = std::move(*list);
    return list.has_value();
  }
  const auto text = hwc.SharedListText(type, [](PortType shared, const HardwareController& controller) {
    // The shared text is built with kUnlocked because it must not depend on any one client.
    return BuildList(shared, controller, kUnlocked);
  });
  if (text) out = *text;
  return text != nullptr;
}

}  // namespace vexaport
