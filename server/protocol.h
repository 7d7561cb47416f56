// The server's side of the control protocol, kept apart from sockets so it
// can be tested and fuzzed on its own: finding where a client's block ends,
// judging the block and applying it, and writing the device status block
// and the lists in wire form for one client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/protocol_keywords.h"
#include "server/router_types.h"

namespace vexaport {

class HardwareController;

inline constexpr std::size_t kReceiveBufferBytes = 4096;
inline constexpr std::size_t kNoBlockEnd = static_cast<std::size_t>(-1);

// Position of the first block end among the bytes [oldFill, fill) of `buf`
// (from 1 when oldFill is 0): a position i where bytes i-1 and i are both
// line feeds, or i >= 3 and bytes i-3..i are CR LF CR LF. kNoBlockEnd when
// there is none.
std::size_t FindBlockEnd(const uint8_t* buf, std::size_t oldFill, std::size_t fill);

enum class Reply : uint8_t { None, Ack, Nak };

struct ParseOutcome {
  Reply reply = Reply::Nak;
  // The list every session must send again, when the block was applied.
  std::optional<PortType> changed;
};

// Judges one block (the bytes before its end position; a zero byte ends it
// early) from the client at `client`, hands the authorised lines to the
// HardwareController and says what to answer and which list changed.
// `slot` numbers the session in log lines.
ParseOutcome ParseBlock(std::string_view block, ClientKey client, int slot, HardwareController& hwc);

// The device status block as the HardwareController reports it now.
std::string BuildDeviceStatus(const HardwareController& hwc);

// The whole list of `type` in wire form as `client` sees it, or nullopt for
// a routing list that is empty (the router is absent).
std::optional<std::string> BuildList(PortType type, const HardwareController& hwc, ClientKey client);

// The same text, put into `out`; false when there is none. Lists that every
// client sees alike are built once after each change and then copied, so a
// broadcast to every session builds each list once.
bool AssignList(PortType type, const HardwareController& hwc, ClientKey client, std::string& out);

}  // namespace vexaport
