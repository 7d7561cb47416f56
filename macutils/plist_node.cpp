#include "macutils/plist_node.h"

#include <cmath>
#include <limits>

namespace vexaport {

std::optional<int64_t> PlistWholeNumber(plist_t node) {
  if (PlistIs(node, PLIST_UINT)) {
    uint64_t raw = 0;
    ::plist_get_uint_val(node, &raw);
    // The library keeps a negative integer in two's complement.
    return static_cast<int64_t>(raw);
  }
  if (PlistIs(node, PLIST_REAL)) {
    double real = 0.0;
    ::plist_get_real_val(node, &real);
    if (!std::isfinite(real)) return std::nullopt;
    // 2^63 is exact as a double; anything at or past it is clamped.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (real >= kTwoTo63) return std::numeric_limits<int64_t>::max();
    if (real < -kTwoTo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(real));
  }
  return std::nullopt;
}

}  // namespace vexaport
