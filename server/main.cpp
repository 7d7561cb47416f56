// TeamsteadVexaportServer: with no arguments the router server runs as the
// service its manager started; with arguments it runs one service-manager
// command and ends.
#include "common/program_info.h"
#include "server/service_control.h"
#include "server/service_host.h"
#include "server/service_manager.h"

int main(int argc, char** argv) {
  // --help prints the service's own help text, as "-h" does.
  if (auto status = vexaport::AnswerInfoOption(argc, argv, "TeamsteadVexaportServer",
                                               vexaport::ServiceHelpText().c_str())) {
    return *status;
  }
  if (argc > 1) return vexaport::RunServiceCommand(argc, argv);
  return vexaport::RunAsService();
}
