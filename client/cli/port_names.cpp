/*
 * Turns the port names typed on the command line into model indices, and describes ports back for
 * messages. Resolve first tries the text as a number of up to nine digits. It shifts that number
 * by the zero-based flag and checks it against PortCount for the first kind. Otherwise it compares
 * the text with the label of every port of every given kind, and it accepts only a single match.
 * Labels are read live from the model and converted from UTF-16, so results follow the model's
 * current state.
 */
#include "client/cli/port_names.h"

#include <cwctype>

#include "client/core/router_model.h"
#include "common/utf.h"

namespace vexaport::cli {
namespace {

// Lowercases each UTF-16 unit with towlower, which follows the LC_CTYPE locale; surrogate units
// are left as they are, so characters outside the basic plane only match with identical code
// units.
std::u16string Folded(std::string_view text) {
  std::u16string units = Utf8ToUtf16(text);
  for (char16_t& c : units) {
    if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
  }
  return units;
}

bool AllDigits(std::string_view text) {
  // Nine digits at most keeps std::stoi inside the int range (999999999 fits); empty or longer
  // text falls through to label matching.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool SameLabel(std::string_view a, std::string_view b) { return Folded(a) == Folded(b); }

std::optional<PortKind> KindFromWord(std::string_view word) {
  if (word == "input") return PortKind::Input;
  if (word == "output") return PortKind::VideoOutput;
  if (word == "monitor") return PortKind::MonitoringOutput;
  if (word == "serial") return PortKind::SerialPort;
  if (word == "processing") return PortKind::ProcessingUnit;
  if (word == "framebuffer") return PortKind::FrameBuffer;
  if (word == "frame") return PortKind::Frame;
  return std::nullopt;
}

std::string_view KindWord(PortKind kind) {
  switch (kind) {
    case PortKind::Input: return "input";
    case PortKind::VideoOutput: return "output";
    case PortKind::MonitoringOutput: return "monitor";
    case PortKind::SerialPort: return "serial";
    case PortKind::ProcessingUnit: return "processing";
    case PortKind::FrameBuffer: return "framebuffer";
    case PortKind::Frame: return "frame";
  }
  // Reached only for a value outside the listed enumerators.
  return "port";
}

int32_t PortCount(PortKind kind, const CRouterModel& model) {
  switch (kind) {
    case PortKind::ProcessingUnit: return kProcessingUnitCount;
    case PortKind::FrameBuffer: return kFrameBufferCount;
    // The frame count comes from the model and can be zero, in which case Resolve's error gives no
    // range.
    case PortKind::Frame: return model.GetFrameCount();
    default: return kPortsPerKind;
  }
}

std::string PortNames::Label(PortKind kind, int32_t index) const {
  return Utf16ToUtf8(model_.GetPortLabel(kind, index));
}

std::string PortNames::Describe(PortKind kind, int32_t index) const {
  std::string text = std::string(KindWord(kind)) + " " + std::to_string(Number(index));
  // The frame buffer's "label" is the frame it shows, not a name of its own.
  const std::string label = kind == PortKind::FrameBuffer ? std::string() : Label(kind, index);
  if (!label.empty()) text += " (" + label + ")";
  return text;
}

Resolved PortNames::Resolve(const std::vector<PortKind>& kinds, std::string_view text) const {
  if (AllDigits(text)) {
    // A number always names a port of kinds.front(), so `kinds` must not be empty.
    const PortKind kind = kinds.front();
    const int32_t count = PortCount(kind, model_);
    // Example: "3" gives index 2 without --zero-based and index 3 with it; "0" without it gives -1
    // and is rejected.
    const int32_t index = std::stoi(std::string(text)) - (zeroBased_ ? 0 : 1);
    if (index < 0 || index >= count) {
      if (count == 0) return {std::nullopt, "there is no " + std::string(KindWord(kind)) + " " + std::string(text)};
      // The range is shown in the user's numbering, e.g. "1 to 12" for twelve ports, or "0 to 11"
      // with --zero-based.
      return {std::nullopt, "there is no " + std::string(KindWord(kind)) + " " + std::string(text) + " (" +
                                std::to_string(Number(0)) + " to " + std::to_string(Number(count - 1)) + ")"};
    }
    return {PortRef{kind, index}, {}};
  }
  std::vector<PortRef> found;
  // Every port of every listed kind is compared, so one label on two ports, even of different
  // kinds, is reported as ambiguous rather than picking one.
  for (const PortKind kind : kinds) {
    for (int32_t i = 0; i < PortCount(kind, model_); ++i) {
      if (SameLabel(Label(kind, i), text)) found.push_back({kind, i});
    }
  }
  if (found.size() == 1) return {found.front(), {}};
  std::string what;
  // Example: kinds {Input, ProcessingUnit} give "input or processing".
  for (const PortKind kind : kinds) what += (what.empty() ? "" : " or ") + std::string(KindWord(kind));
  if (found.empty()) return {std::nullopt, "no " + what + " is labelled \"" + std::string(text) + "\""};
  std::string candidates;
  for (const PortRef& port : found) {
    candidates += (candidates.empty() ? "" : ", ") + std::string(KindWord(port.kind)) + " " +
                  std::to_string(Number(port.index));
  }
  return {std::nullopt, "the label \"" + std::string(text) + "\" is ambiguous: " + candidates};
}

}  // namespace vexaport::cli
