#include "client/ui/teamstead_vexaport_app.h"

#include <QApplication>
#include <QMessageBox>

#include "client/ui/about_dlg.h"
#include "client/ui/interface_controller.h"
#include "client/ui/termination_signals.h"
#include "client/ui/view_icons.h"
#include "common/settings_store.h"

namespace vexaport {

int RunTeamsteadVexaport(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  QApplication::setWindowIcon(ApplicationIcon());
  // The program ends with Exit, not when a view is hidden.
  QApplication::setQuitOnLastWindowClosed(false);

  int status = 0;
  {
    // Settings live in the user's own store (the model's and the views').
    CInterfaceController controller(DefaultSettingsDirectory());
    QObject::connect(&controller, &CInterfaceController::quitRequested, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const TerminationSignals termination([&controller] { controller.Exit(); });
    if (!controller.Start()) {
      QMessageBox::warning(nullptr, QString::fromLatin1(kApplicationTitle),
                           QStringLiteral("Unable to start communications thread!"));
      return 1;
    }
    status = QApplication::exec();
  }
  return status;
}

}  // namespace vexaport
