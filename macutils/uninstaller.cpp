/*
 * Runs the uninstall flow. RunUninstaller keeps the arrow cursor up, asks for confirmation, and on
 * "Yes" has StartScript create the authorization, request the administrator right, find the script
 * in the resource folder and execute it. StartScript stops at the first failed step and reports
 * through `created` whether creation succeeded. RunUninstaller then frees the authorization only
 * in that case, and only after the result alert has been dismissed.
 */
#include "macutils/uninstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include "macutils/uninstaller_alerts.h"

namespace vexaport {

namespace {

// Shows the arrow cursor for as long as it lives.
class ArrowCursor {
 public:
  ArrowCursor() { QGuiApplication::setOverrideCursor(Qt::ArrowCursor); }
  ~ArrowCursor() { QGuiApplication::restoreOverrideCursor(); }
  ArrowCursor(const ArrowCursor&) = delete;
  ArrowCursor& operator=(const ArrowCursor&) = delete;
};

constexpr AuthorizationFlags kAdminRightFlags =
    kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize;

// Creation, rights and start; true when the script was started.
// `*created` tells whether a reference now needs freeing.
bool StartScript(Authorization& authorization, const QString& resourceDir, bool* created) {
  *created = authorization.Create(kAuthorizationFlagDefaults) == AuthorizationStatus::Success;
  // When creation fails there is nothing to free; *created is already false for the caller.
  if (!*created) return false;
  if (authorization.CopyRights({kAdminRight}, kAdminRightFlags) != AuthorizationStatus::Success) return false;
  // An empty path means the script is not a regular file in resourceDir, and the run counts as
  // failed.
  const QString script = FindResource(resourceDir, QString::fromUtf8(kUninstallScriptName));
  if (script.isEmpty()) return false;
  return authorization.ExecuteWithPrivileges(QFile::encodeName(script).toStdString(), {}) ==
         AuthorizationStatus::Success;
}

}  // namespace

QString ResourceDirectory(const QString& programDir) {
  // For example, a programDir of /opt/x/bin gives /opt/x/share/vexaport, because cleanPath
  // resolves the "..".
  return QDir::cleanPath(QDir(programDir).absoluteFilePath(QString::fromUtf8(kResourceDirFromProgramDir)));
}

QString FindResource(const QString& resourceDir, const QString& name) {
  const QFileInfo file(QDir(resourceDir), name);
  return file.isFile() ? file.absoluteFilePath() : QString();
}

UninstallOutcome RunUninstaller(Authorization& authorization, const QString& resourceDir) {
  ArrowCursor cursor;
  if (!AskToUninstall()) return UninstallOutcome::Declined;
  bool created = false;
  const bool started = StartScript(authorization, resourceDir, &created);
  ShowUninstallResult(started);
  // Freeing comes after ShowUninstallResult returns, so the rights are destroyed only once the
  // user has closed the alert.
  if (created) authorization.Free(kAuthorizationFlagDestroyRights);
  return started ? UninstallOutcome::Started : UninstallOutcome::Failed;
}

}  // namespace vexaport
