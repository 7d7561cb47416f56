// Administrator rights for the uninstaller, in the shape of the system
// authorization services it was written against: create an authorization
// reference, copy rights into it (the system may ask for a password), run
// a tool with those rights, free the reference. One object holds at most
// one reference at a time. The real backend is polkit's pkexec
// (PkexecAuthorization); tests use a double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexaport {

using AuthorizationFlags = uint32_t;
inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1u << 0;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 1u << 1;
inline constexpr AuthorizationFlags kAuthorizationFlagPartialRights = 1u << 2;
inline constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 1u << 3;
inline constexpr AuthorizationFlags kAuthorizationFlagPreAuthorize = 1u << 4;

// The right to act as the system's administrator.
inline constexpr char kAdminRight[] = "system.privilege.admin";

enum class AuthorizationStatus : uint8_t {
  Success,
  Canceled,               // the user dismissed the password dialog
  Denied,                 // the rights were refused
  InteractionNotAllowed,  // a password is needed but asking was not allowed
  InvalidRef,             // no reference, or one already made
  ToolExecuteFailure,     // the tool could not be started
  Internal,               // the authorization machinery itself failed
};

std::string_view AuthorizationStatusName(AuthorizationStatus status);

class Authorization {
 public:
  virtual ~Authorization() = default;

  // Makes the reference, holding no rights yet.
  virtual AuthorizationStatus Create(AuthorizationFlags flags) = 0;
  // Obtains `rights` for the reference; with
  // kAuthorizationFlagInteractionAllowed the system may ask the user.
  virtual AuthorizationStatus CopyRights(const std::vector<std::string>& rights, AuthorizationFlags flags) = 0;
  // Starts the program `toolPath` (absolute) with `arguments` and the
  // administrator rights, and returns once it has started (or failed to),
  // without waiting for it to finish. The tool's own outcome is not known.
  virtual AuthorizationStatus ExecuteWithPrivileges(const std::string& toolPath,
                                                    const std::vector<std::string>& arguments) = 0;
  // Frees the reference; kAuthorizationFlagDestroyRights also drops any
  // rights the system keeps for it.
  virtual AuthorizationStatus Free(AuthorizationFlags flags) = 0;
};

}  // namespace vexaport
