// Time left until a deadline, as a poll() timeout.
#pragma once

#include <chrono>

namespace vexaport::testing {

// Milliseconds from now until `deadline`; 0 once it has passed.
inline int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace vexaport::testing
