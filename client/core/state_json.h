// The router's state as one JSON document, and salvos: the routing (and
// optionally the labels and directions) as a document of the same shape that
// can be read back and applied. The command line prints it, the web gateway
// serves it; docs/state-json.md is the one description of the shape.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/core/router_types.h"

namespace vexaport {

class CRouterModel;

// What every document carries, so that a reader can tell what it holds and
// refuse a shape it does not know.
inline constexpr std::string_view kStateJsonFormat = "vexaport-state";
inline constexpr int kStateJsonVersion = 1;

// Which parts of the state a document holds.
struct StateJsonParts {
  bool routing = true;     // sources, serial connections, the frame buffer's frame
  bool labels = true;      // port labels and serial directions
  bool locks = true;       // lock of each destination as this workstation sees it
  bool deviceAndFrames = true;  // whether the router is present, the frame list
};

// The document's members that hold ports, frames or the router's presence,
// one bit each, for a document of only some of them (what one change of the
// server's lists touches).
enum StateMember : uint32_t {
  kRouterPresentMember = 1u << 0,
  kInputsMember = 1u << 1,
  kOutputsMember = 1u << 2,
  kMonitoringOutputsMember = 1u << 3,
  kSerialPortsMember = 1u << 4,
  kProcessingUnitsMember = 1u << 5,
  kFrameBuffersMember = 1u << 6,
  kFramesMember = 1u << 7,
  kAllStateMembers = (1u << 8) - 1,
};

// The whole state (or the chosen parts) of `model`. While the router is
// absent the server sends no routing, so every source, connection and frame
// buffer frame is null.
nlohmann::json StateToJson(const CRouterModel& model, const StateJsonParts& parts = {});

// The same document with only the `members` (StateMember bits) that the
// parts hold; "format" and "version" always.
nlohmann::json StateMembersToJson(const CRouterModel& model, uint32_t members, const StateJsonParts& parts = {});

// The salvo of `model`: its routing, and with `withLabels` its labels and
// serial directions; no locks, no router presence, no frame list.
nlohmann::json SalvoToJson(const CRouterModel& model, bool withLabels);

// Names used in documents and on the command line.
std::string_view LockStateName(LockState state);
std::string_view DirectionName(int32_t direction);

// A salvo as read from a document: what it wants of each port, nothing
// where the document says nothing (or null).
struct Salvo {
  using Values = std::array<std::optional<int32_t>, kPortsPerKind>;
  using Texts = std::array<std::optional<std::u16string>, kPortsPerKind>;
  // Sources in the wire's form: input n as n, processing unit u as ~u.
  Values outputs;
  Values monitoringOutputs;
  Values serialPorts;  // partner, -1 for none
  std::array<std::optional<int32_t>, kProcessingUnitCount> processingUnits;  // input
  std::optional<std::u16string> frameBuffer;  // frame name
  Texts inputLabels;
  Texts outputLabels;
  Texts monitoringLabels;
  Texts serialLabels;
  Values directions;  // kDirectionControl or kDirectionSlave
};

struct SalvoParse {
  std::optional<Salvo> salvo;
  std::string error;  // why there is none: names the place in the document
};

// Reads a salvo (or a whole state document, whose extra members are passed
// over). Refuses another format or a newer version, ports out of range and
// values of the wrong type or out of range, naming the first such place.
SalvoParse ParseSalvo(const nlohmann::json& document);

}  // namespace vexaport
