// Turns one request read from a connection into the router's answer: checks
// the kind, the form and the lengths, applies injected failures, runs the
// request on the RouterState and counts it. No I/O here.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/device_transport.h"
#include "emulator/fault_plan.h"
#include "emulator/request_kinds.h"
#include "emulator/router_state.h"

namespace vexaport {

class RequestHandler {
 public:
  RequestHandler(RouterState& router, FaultPlan& faults) : router_(router), faults_(faults) {}

  // Where the input of a request whose header just arrived is best read:
  // the frame buffer itself for a frame download that will be taken (so
  // the frame is not copied again), else nothing (the reader's own buffer).
  std::span<uint8_t> InputDestination(const RequestHeader& header, bool opened);

  // Answers one complete request. `opened` is the connection's open flag:
  // an accepted open request sets it, and every other request is refused
  // while it is clear. The output goes into `output` (never more than the
  // request's capacity). Returns the answer's status.
  uint32_t Handle(const RequestHeader& header, std::span<const uint8_t> input, bool& opened,
                  std::vector<uint8_t>& output);
  // The answer to a request whose header could not be read (it counts as
  // "unknown"); the connection is dropped after it.
  uint32_t HandleMalformed();

  // Requests received, by kind index (see request_kinds.h).
  const std::array<uint64_t, kRequestKindCount>& Counts() const { return counts_; }

 private:
  uint32_t HandleControlCode(const RequestHeader& header, std::span<const uint8_t> input,
                             std::vector<uint8_t>& output);
  uint32_t HandleSelector(const RequestHeader& header, std::span<const uint8_t> input, std::vector<uint8_t>& output);
  // Answers a routing table, cut short when a fault says so; `capacity` is
  // what the caller can take.
  uint32_t AnswerTable(RequestForm form, RouterTable table, uint32_t capacity, std::vector<uint8_t>& output);

  RouterState& router_;
  FaultPlan& faults_;
  std::array<uint64_t, kRequestKindCount> counts_{};
};

}  // namespace vexaport
