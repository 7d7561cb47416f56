// make_unit_file OUTPUT PROGRAM: writes the systemd unit of the server's
// service for the default account, the router group joined and PROGRAM as
// the program it starts. Used by the build for the packaged unit.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "server/service_control.h"
#include "server/service_manager_systemd.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_unit_file OUTPUT PROGRAM\n";
    return 2;
  }
  vexaport::ServiceDefinition service;
  service.name = vexaport::kServiceName;
  service.displayName = vexaport::kServiceName;
  service.binaryPath = argv[2];
  service.account = vexaport::kDefaultServiceAccount;
  uint32_t error = 0;
  const auto text = vexaport::UnitFileText(service, &error, true);
  if (!text) {
    std::cerr << "make_unit_file: no unit for " << argv[2] << " (error " << error << ")\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << *text;
  out.close();
  return out ? 0 : 1;
}
