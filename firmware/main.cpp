// VexaportFirmwareUpdater: reprograms the router's logic with the XSVF image
// shipped beside the program, then quits. Exit status 0 when the router is
// up to date (updated now or already current) or the user declined, 1 when
// no router was found or the update failed.
#include <QApplication>

#include "common/program_info.h"

#include "firmware/firmware_controller.h"
#include "firmware/firmware_resources.h"
#include "firmware/qt_updater_views.h"

int main(int argc, char** argv) {
  if (auto status = vexaport::AnswerInfoOption(
          argc, argv, "VexaportFirmwareUpdater",
          "usage: VexaportFirmwareUpdater\n"
          "Checks the router's logic version and, when the operator agrees, reprograms it\n"
          "from share/vexaport/resources/Data1.bin. Exit status: 0 up to date or declined,\n"
          "1 no router or the update failed.\n")) {
    return *status;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("VexaportFirmwareUpdater");
  vexaport::VexaPortInstance vexaPortInstance;
  vexaport::QtAlertPanel alerts;
  vexaport::QtProgressWindow progressWindow;
  vexaport::FirmwareController controller(
      vexaPortInstance, alerts, progressWindow,
      vexaport::FirmwareImagePath(QApplication::applicationDirPath().toStdString()));
  using Outcome = vexaport::FirmwareController::Outcome;
  const Outcome outcome = controller.Run();
  return outcome == Outcome::NoRouter || outcome == Outcome::Failed ? 1 : 0;
}
