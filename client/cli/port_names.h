// Ports as people name them on the command line: a kind word ("output",
// "monitor", ...) and a number counted from 1 (or from 0 with --zero-based),
// or a label, matched whole and ignoring case; and the same ports described
// back in messages and tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/router_types.h"

namespace vexaport {
class CRouterModel;
}

namespace vexaport::cli {

struct PortRef {
  PortKind kind;
  int32_t index;
  friend bool operator==(const PortRef&, const PortRef&) = default;
};

struct Resolved {
  std::optional<PortRef> port;
  std::string error;  // unknown, ambiguous (with the candidates) or out of range
};

// "input", "output", "monitor", "serial", "processing", "framebuffer" (and
// "frame" for the frame list); nullopt for any other word.
std::optional<PortKind> KindFromWord(std::string_view word);
std::string_view KindWord(PortKind kind);
// Ports of a kind: 12, 2 processing units, 1 frame buffer, the frame list's length.
int32_t PortCount(PortKind kind, const CRouterModel& model);

class PortNames {
 public:
  PortNames(const CRouterModel& model, bool zeroBased) : model_(model), zeroBased_(zeroBased) {}

  // A port of one of `kinds` named by `text`: a number names a port of the
  // first kind; a label may belong to any of them.
  Resolved Resolve(const std::vector<PortKind>& kinds, std::string_view text) const;
  Resolved Resolve(PortKind kind, std::string_view text) const { return Resolve(std::vector{kind}, text); }

  // The number people see: index+1, or the index with --zero-based.
  int32_t Number(int32_t index) const { return zeroBased_ ? index : index + 1; }
  // "output 3" / "output 3 (TX)" when the port has a label.
  std::string Describe(PortKind kind, int32_t index) const;
  std::string Label(PortKind kind, int32_t index) const;

 private:
  const CRouterModel& model_;
  bool zeroBased_;
};

// Case-blind equality of two UTF-8 texts (Unicode simple case folding of
// the characters the C library knows).
bool SameLabel(std::string_view a, std::string_view b);

}  // namespace vexaport::cli
