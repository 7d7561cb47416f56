// What recalling a salvo sends: for each list, the lines that make the
// router's state (as a model holds it) what the salvo wants, and afterwards,
// with the server's lists back in the model, which of them took and why a
// line the server dropped without a word was dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/state_json.h"
#include "common/protocol_keywords.h"

namespace vexaport {

class CRouterModel;

// One port's wanted value in one list.
struct SalvoChange {
  PortType list;
  int32_t index = 0;
  int32_t value = 0;    // routes (wire form), serial partners (-1 none), directions
  std::u16string text;  // labels, the frame buffer's frame
};

struct SalvoBlock {
  PortType list;
  std::u16string text;  // the block as sent
  std::vector<SalvoChange> changes;
};

// The lists a recall sends, in the order it sends them: labels first, then
// the directions (which decide which serial ports may be connected), the
// routing, and the serial connections after the directions they depend on.
inline constexpr std::array<PortType, 10> kRecallOrder{
    PortType::InputLabels,         PortType::OutputLabels,
    PortType::MonitoringOutputLabels, PortType::SerialPortLabels,
    PortType::SerialPortDirections, PortType::VideoOutputRouting,
    PortType::VideoMonitoringOutputRouting, PortType::ProcessingUnitRouting,
    PortType::SerialPortRouting,   PortType::FrameBufferRouting,
};

// The blocks for `list` that bring `model` to what `salvo` wants: only ports
// whose value differs, unless `includeUnchanged` (then every port the salvo
// names, so that the server judges each). Usually one block; none when
// nothing is to change; more only when the lines do not fit one block.
// Serial connections: disconnections first, then connections, each pair
// once.
std::vector<SalvoBlock> PlanList(PortType list, const Salvo& salvo, const CRouterModel& model,
                                 bool includeUnchanged = false);

// Whether the model now shows the change made.
bool ChangeTook(const SalvoChange& change, const CRouterModel& model);

// Why the server dropped a change without a word, judged from the state it
// sent back: a lock held by another workstation on a port the change
// touches, two serial ports of the same direction, a frame the server does
// not have, the router being absent; else "refused by the server".
std::string RefusalReason(const SalvoChange& change, const CRouterModel& model);

}  // namespace vexaport
