// Administrator rights through polkit's pkexec. pkexec asks for the
// password itself when it starts a program, so the rights are checked and
// the password asked for at ExecuteWithPrivileges(); CopyRights() only
// checks that the right asked for is one pkexec can give and that pkexec is
// there to give it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "macutils/authorization.h"

namespace vexaport {

inline constexpr char kPkexecPath[] = "/usr/bin/pkexec";
// pkexec's exit status when the user dismissed the password dialog, and
// when the rights were refused or could not be asked for.
inline constexpr int kPkexecDismissedExit = 126;
inline constexpr int kPkexecNotAuthorizedExit = 127;
// The descriptor on which pkexec is given the write end of the start
// notice pipe. pkexec marks every descriptor from 3 up close-on-exec, so
// the pipe reads end-of-file once pkexec has started the tool or exited.
inline constexpr int kStartNoticeFd = 3;
// How long an exiting pkexec may take, after its descriptors closed, to be
// reported by the keeper; past this the tool is known to be running.
inline constexpr std::chrono::milliseconds kPkexecExitSettleTime{250};

class PkexecAuthorization final : public Authorization {
 public:
  explicit PkexecAuthorization(std::string pkexecPath = kPkexecPath);

  // InvalidRef when a reference is already held.
  AuthorizationStatus Create(AuthorizationFlags flags) override;
  // InvalidRef without a reference; Denied for any right but kAdminRight;
  // InteractionNotAllowed when the caller is not root and may not be asked
  // for a password; Internal when pkexec cannot be run.
  AuthorizationStatus CopyRights(const std::vector<std::string>& rights, AuthorizationFlags flags) override;
  // Runs "pkexec toolPath arguments..." (an argument vector, no shell) and
  // waits only until pkexec has either started the tool or given up.
  // Canceled when the password dialog was dismissed, Denied when the rights
  // were refused (or pkexec could not be run), ToolExecuteFailure for a
  // relative path or a pkexec killed by a signal, Internal when no process
  // could be started; Success once the tool runs (or has already finished).
  // pkexec ends the tool with SIGTERM when pkexec's parent ends, so pkexec
  // is started from a small keeper process that waits for it; the tool thus
  // outlives this process, and the keeper is reaped when it ends.
  AuthorizationStatus ExecuteWithPrivileges(const std::string& toolPath,
                                            const std::vector<std::string>& arguments) override;
  // pkexec keeps no rights between runs, so there is nothing to destroy.
  AuthorizationStatus Free(AuthorizationFlags flags) override;

 private:
  std::string pkexec_;
  bool created_ = false;
  bool granted_ = false;
};

}  // namespace vexaport
