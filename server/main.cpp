// TeamsteadVexaportServer: with no arguments the router server runs as the
// service its manager started; with arguments it runs one service-manager
// command and ends.
#include "server/service_control.h"
#include "server/service_host.h"

int main(int argc, char** argv) {
  if (argc > 1) return vexaport::RunServiceCommand(argc, argv);
  return vexaport::RunAsService();
}
