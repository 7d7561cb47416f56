/*
 * Maps each AuthorizationStatus to fixed lowercase text for the log.
 */
#include "macutils/authorization.h"

namespace vexaport {

std::string_view AuthorizationStatusName(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::Success: return "success";
    case AuthorizationStatus::Canceled: return "canceled";
    case AuthorizationStatus::Denied: return "denied";
    case AuthorizationStatus::InteractionNotAllowed: return "interaction not allowed";
    case AuthorizationStatus::InvalidRef: return "invalid reference";
    case AuthorizationStatus::ToolExecuteFailure: return "tool execute failure";
    case AuthorizationStatus::Internal: return "internal failure";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from another
  // integer.
  return "unknown";
}

}  // namespace vexaport
