// VexaportUninstaller: removes the product from this computer. Asks the
// user to confirm, obtains administrator rights through pkexec and starts
// the uninstall script from the program's resources. Always exits with 0.
#include <QApplication>

#include "common/program_info.h"
#include "macutils/pkexec_authorization.h"
#include "macutils/uninstaller.h"

int main(int argc, char** argv) {
  if (auto status = vexaport::AnswerInfoOption(
          argc, argv, "VexaportUninstaller",
          "usage: VexaportUninstaller\n"
          "Asks for confirmation, gets administrator rights through pkexec and starts\n"
          "share/vexaport/UninstallScript, which removes Teamstead Vexaport.\n")) {
    return *status;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Teamstead Vexaport Uninstaller"));
  vexaport::PkexecAuthorization authorization;
  vexaport::RunUninstaller(authorization, vexaport::ResourceDirectory(QCoreApplication::applicationDirPath()));
  return 0;
}
