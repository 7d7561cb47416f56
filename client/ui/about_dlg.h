// The About box: the program's name, the copyright notice and the version
// of this build.
#pragma once

#include <QDialog>
#include <QString>

namespace vexaport {

inline constexpr int kAboutCopyrightText = 1138;
inline constexpr int kAboutVersionText = 1139;
inline constexpr char kApplicationTitle[] = "Veltrane Teamstead Vexaport";

// The build's file version in its "2, 0, 0, 0" form and its copyright.
struct VersionInfo {
  QString fileVersion;
  QString legalCopyright;
};

// The version information built into this program.
VersionInfo BuiltVersionInfo();
// The version as it is shown: every ", " of the file version becomes ".".
QString ShownVersion(const QString& fileVersion);

class CAboutDlg : public QDialog {
 public:
  static constexpr int kDialogId = 100;

  explicit CAboutDlg(QWidget* parent = nullptr, const VersionInfo& version = BuiltVersionInfo());
};

}  // namespace vexaport
