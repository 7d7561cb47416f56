// The uninstaller's course: confirm, obtain administrator rights, start the
// uninstall script with them, and say whether it could be started.
#pragma once

#include <QString>

#include "macutils/authorization.h"

namespace vexaport {

// The script that does the removal, shipped among the program's resources.
inline constexpr char kUninstallScriptName[] = "UninstallScript";
// Where the resources lie, relative to the folder of the program: an
// installed program in <prefix>/bin has them in <prefix>/share/vexaport
// (and so has one in the build's bin folder).
inline constexpr char kResourceDirFromProgramDir[] = "../share/vexaport";

// The resource folder of a program that lives in `programDir`.
QString ResourceDirectory(const QString& programDir);
// The absolute path of the resource `name` in `resourceDir`, or an empty
// string when there is no such file.
QString FindResource(const QString& resourceDir, const QString& name);

enum class UninstallOutcome : uint8_t {
  Declined,  // the user answered "No"
  Started,   // the script was started; the success alert was shown
  Failed,    // rights or start failed; the failure alert was shown
};

// Shows the confirmation; on "Yes" creates an authorization, asks for the
// administrator right (the user may be asked for a password), starts the
// resource script of `resourceDir` with it and no arguments, without
// waiting for it, and shows the success or failure alert. The steps after
// a failed one are skipped. The authorization is freed, destroying its
// rights, after the alert when one was created. The arrow cursor is shown
// throughout.
UninstallOutcome RunUninstaller(Authorization& authorization, const QString& resourceDir);

}  // namespace vexaport
