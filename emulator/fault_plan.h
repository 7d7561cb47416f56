// The faults the emulator has been told to inject: requests of a kind that
// fail, routing tables answered short, and answers held back.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "emulator/request_kinds.h"
#include "emulator/router_state.h"

namespace vexaport {

class FaultPlan {
 public:
  // The next `count` requests of the kind fail (0 cancels).
  void FailNext(std::size_t kindIndex, uint32_t count) { failures_.at(kindIndex) = count; }
  // Whether this request of the kind must fail; counts it off when so.
  bool TakeFailure(std::size_t kindIndex);
  uint32_t PendingFailures(std::size_t kindIndex) const { return failures_.at(kindIndex); }

  // The table is answered with its first `length` bytes only; nullopt
  // answers it whole again.
  void SetTableLength(RouterTable table, std::optional<std::size_t> length);
  // How many bytes of a table of `fullLength` bytes the router answers.
  std::size_t TableLength(RouterTable table, std::size_t fullLength) const;

  // Every answer is sent this long after its request arrived (0: at once).
  void SetAnswerDelay(std::chrono::milliseconds delay) { delay_ = delay; }
  std::chrono::milliseconds AnswerDelay() const { return delay_; }

  // Back to a router without faults.
  void Clear();

 private:
  std::array<uint32_t, kRequestKindCount> failures_{};
  std::array<std::optional<std::size_t>, kRouterTableCount> tableLengths_{};
  std::chrono::milliseconds delay_{0};
};

}  // namespace vexaport
