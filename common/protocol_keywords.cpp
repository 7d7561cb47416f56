/*
 * Maps each PortType to its wire block header and its two log names through one table whose row
 * index is the enum's value, and matches a received UTF-16 line back to a PortType. Rows must stay
 * in PortType order: the lookups index by ToIndex and MatchHeader casts a row index straight back
 * to the enum.
 */
#include "protocol_keywords.h"

#include <array>

namespace vexaport {
namespace {

struct Keyword {
  std::string_view header;
  std::string_view sendName;
  std::string_view parseName;  // empty: never sent by a client
};

// Row i belongs to PortType i; the empty parseName of FRAME LABELS is what makes MatchHeader skip
// it for client headers.
constexpr std::array<Keyword, kPortTypeCount> kKeywords{{
    {"INPUT LABELS:", "INPUT LABELS", "INPUT LABELS"},
    {"OUTPUT LABELS:", "OUTPUT LABELS", "OUTPUT LABELS"},
    {"MONITORING OUTPUT LABELS:", "MONITORING LABELS", "MONITORING LABELS"},
    {"SERIAL PORT LABELS:", "SERIAL LABELS", "SERIAL PORT LABELS"},
    {"SERIAL PORT DIRECTIONS:", "SERIAL DIRECTIONS", "SERIAL DIRECTIONS"},
    {"VIDEO OUTPUT ROUTING:", "OUTPUT ROUTING", "OUTPUT ROUTING"},
    {"VIDEO MONITORING OUTPUT ROUTING:", "MONITORING ROUTING", "MONITORING ROUTING"},
    {"SERIAL PORT ROUTING:", "SERIAL ROUTING", "SERIAL ROUTING"},
    {"PROCESSING UNIT ROUTING:", "PROCESSOR ROUTING", "PROCESSOR ROUTING"},
    {"FRAME LABELS:", "FRAME LABELS", ""},
    {"FRAME BUFFER ROUTING:", "FRAME BUFFER ROUTING", "FRAME BUFFER ROUTING"},
    {"VIDEO OUTPUT LOCKS:", "VIDEO OUTPUT LOCKS", "VIDEO OUTPUT LOCKS"},
    {"MONITORING OUTPUT LOCKS:", "MONITORING OUTPUT LOCKS", "MONITORING OUTPUT LOCKS"},
    {"SERIAL PORT LOCKS:", "SERIAL PORT LOCKS", "SERIAL PORT LOCKS"},
    {"PROCESSING UNIT LOCKS:", "PROCESSING UNIT LOCKS", "PROCESSING UNIT LOCKS"},
    {"FRAME BUFFER LOCKS:", "FRAME BUFFER LOCKS", "FRAME BUFFER LOCKS"},
}};

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }

bool EqualsIgnoringAsciiCase(std::u16string_view line, std::string_view keyword) {
  if (line.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The keywords are upper-case ASCII, so only the line is folded; each keyword byte is widened
    // through unsigned char, so a line unit above 0xFF never matches.
    if (FoldAscii(line[i]) != static_cast<char16_t>(static_cast<unsigned char>(keyword[i]))) return false;
  }
  return true;
}

}  // namespace

// at() throws std::out_of_range for a value outside the table's kPortTypeCount rows.
std::string_view HeaderText(PortType type) { return kKeywords.at(ToIndex(type)).header; }
std::string_view SendLogName(PortType type) { return kKeywords.at(ToIndex(type)).sendName; }
std::string_view ParseLogName(PortType type) { return kKeywords.at(ToIndex(type)).parseName; }

// For example, "frame labels:" yields FrameLabels only when clientHeadersOnly is false.
std::optional<PortType> MatchHeader(std::u16string_view line, bool clientHeadersOnly) {
  for (uint32_t i = 0; i < kPortTypeCount; ++i) {
    if (clientHeadersOnly && kKeywords[i].parseName.empty()) continue;
    if (EqualsIgnoringAsciiCase(line, kKeywords[i].header)) return static_cast<PortType>(i);
  }
  return std::nullopt;
}

}  // namespace vexaport
