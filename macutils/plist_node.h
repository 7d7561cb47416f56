// Ownership of libplist nodes. A plist_t is a plain pointer that must be
// released with plist_free(); PlistPtr does that, so a node copied out of a
// domain or built for writing cannot leak on any path.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace vexaport {

struct PlistDeleter {
  void operator()(void* node) const noexcept {
    if (node != nullptr) ::plist_free(node);
  }
};

// An owned plist node (any type), or null.
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// True when `node` is of `type`; false for a null node.
inline bool PlistIs(plist_t node, plist_type type) {
  return node != nullptr && ::plist_get_node_type(node) == type;
}

// The value of a numeric node (integer or real) as a whole number, or
// nullopt when the node is missing, of another type, or a real that is not a
// finite number. Integers are read as signed 64-bit values, as negative
// integers are stored by the plist library; reals are cut toward zero and
// held to the 64-bit range.
std::optional<int64_t> PlistWholeNumber(plist_t node);

}  // namespace vexaport
