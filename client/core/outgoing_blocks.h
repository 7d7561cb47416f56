// The blocks the client sends to the server, as text: one route, one lock,
// the labels of one kind or the directions that differ from the model. Every
// line ends with a line feed and every block with an empty line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/core/router_types.h"
#include "common/protocol_keywords.h"

namespace vexaport {

// The list a block for ports of this kind goes to (and the server answers
// with): the routing of a destination, the locks of a lockable kind, the
// labels of a labelled kind. Nothing for kinds without such a list.
std::optional<PortType> RoutingList(PortKind destinationKind);
std::optional<PortType> LockList(PortKind kind);
std::optional<PortType> LabelList(PortKind kind);

// One route to a destination: "%d %d" with the source index, a processing
// unit written as the complement of its number (unit 1 as -2), or for the
// frame buffer "%d %s" with the frame's name. Nothing for destinations of
// another kind.
std::optional<std::u16string> RouteBlock(PortKind destinationKind, int32_t destinationIndex, PortKind sourceKind,
                                         int32_t sourceIndex, std::u16string_view sourceName);

// One lock: "O" to take it (OwnedHere), "U" to release it (any other state).
// Nothing for kinds that have no lock list.
std::optional<std::u16string> LockBlock(PortKind kind, int32_t index, LockState state);

// The labels of one of the four labelled kinds that differ (exactly) from
// `current`, one line each in port order; nothing when none differs or the
// kind has no label list.
std::optional<std::u16string> LabelBlock(PortKind kind, const PortTexts& wanted, const PortTexts& current);

// The serial directions that differ from `current`, "control" or "slave";
// a wanted direction other than 0 or 1 is left out. Nothing when no line.
std::optional<std::u16string> DirectionBlock(const PortDirections& wanted, const PortDirections& current);

// The server's receive buffer: a block must fit it whole, empty line included.
inline constexpr std::size_t kMaxBlockBytes = 4096;

// "port value" lines of one list, as few blocks as hold them with each block
// within `maxBlockBytes` of UTF-8 (one block unless the lines are long). No
// block when there are no lines.
using ListLine = std::pair<int32_t, std::u16string>;
std::vector<std::u16string> ListBlocks(PortType list, const std::vector<ListLine>& lines,
                                       std::size_t maxBlockBytes = kMaxBlockBytes);

}  // namespace vexaport
