/*
 * Counts down planned failures per request kind and caps table lengths in fixed arrays indexed by
 * kind or table; at() throws std::out_of_range for an index past either array.
 */
#include "emulator/fault_plan.h"

#include <algorithm>

namespace vexaport {

bool FaultPlan::TakeFailure(std::size_t kindIndex) {
  uint32_t& left = failures_.at(kindIndex);
  if (left == 0) return false;
  --left;
  return true;
}

void FaultPlan::SetTableLength(RouterTable table, std::optional<std::size_t> length) {
  tableLengths_.at(static_cast<std::size_t>(table)) = length;
}

std::size_t FaultPlan::TableLength(RouterTable table, std::size_t fullLength) const {
  const auto& length = tableLengths_.at(static_cast<std::size_t>(table));
  // A cap never lengthens a table: a cap of 100 on a 60-byte table still gives 60.
  return length ? std::min(*length, fullLength) : fullLength;
}

void FaultPlan::Clear() { *this = FaultPlan(); }

}  // namespace vexaport
