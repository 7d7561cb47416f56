// The changes the JSON API takes (a route, a label, a direction, a lock, or
// a salvo of them): reading them from a request, turning each into the
// protocol blocks the control client would send, and judging from the lists
// the server sent back whether the server made it and, if not, why. A line
// the server refuses is silent on the wire, so the judgement compares the
// router's state after the answer with what was asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/core/router_model.h"
#include "client/core/router_types.h"
#include "web/router_link.h"

namespace vexaport::web {

// Changes one salvo may hold.
inline constexpr std::size_t kMaxSalvoChanges = 100;

enum class ChangeType { Route, Label, Direction, Lock };

struct PortRef {
  PortKind kind = PortKind::Input;
  int32_t index = 0;
};

struct Change {
  ChangeType type = ChangeType::Route;
  PortRef port;             // destination, labelled, serial or locked port
  PortRef source;           // route: the source; serial disconnect: serial port -1
  std::u16string text;      // label text, or the frame routed to the frame buffer
  int32_t direction = kDirectionControl;
  bool locked = false;
  nlohmann::json request;   // the change as the request gave it, echoed in the answer
};

// The JSON name of a kind ("input", "output", "monitoringOutput",
// "serialPort", "processingUnit", "frameBuffer", "frame").
const char* KindName(PortKind kind);
std::optional<PortKind> KindFromName(const std::string& name);

// The change type of a "type" member or a route: "route", "label",
// "direction" or "lock"; nothing for any other name.
std::optional<ChangeType> ChangeTypeFromName(std::string_view name);

// Reads one change of `type` from its JSON object. nullopt with `error` (one
// sentence for the 400 answer) when a member is missing, of the wrong type,
// or names a port or source the router does not have.
std::optional<Change> ParseChange(ChangeType type, const nlohmann::json& body, std::string* error);
// Reads a salvo: a list {"changes": [{"type": "route", ...}, ...]}, or a
// salvo document as `vexaportctl save` writes it (docs/state-json.md); at
// most kMaxSalvoChanges changes.
std::optional<std::vector<Change>> ParseSalvo(const nlohmann::json& body, std::string* error);

// The blocks the control client sends for this change, given the router as
// the model shows it now: a route to a destination that this workstation
// has locked first releases the lock when the source changes, as the
// control client's views do.
std::vector<WireBlock> PlanChange(const Change& change, const CRouterModel& model);

struct Verdict {
  bool accepted = false;
  std::string reason;  // when refused: "locked", "router-absent", "same-direction", "unknown-frame",
                       // "rejected", "not-connected", "no-answer" or "not-applied"
  std::string detail;  // one sentence for people
};

// Judges the change from the answers to its blocks and the router's state
// afterwards.
Verdict JudgeChange(const Change& change, const std::vector<BlockAnswer>& answers, const CRouterModel& model);

// {"change": ..., "accepted": bool[, "reason": ..., "detail": ...]}
nlohmann::json VerdictJson(const Change& change, const Verdict& verdict);

}  // namespace vexaport::web
