// VexaportInst: the command-line front of the installer helper, for the
// packages' maintainer scripts.
//
//   VexaportInst install [CustomActionData]
//   VexaportInst uninstall [CustomActionData]
//
// Without the data on the command line, the environment variable
// CustomActionData is read. Exit status 0 on success, 1 when the install
// failed, 2 for a command line it does not know.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "common/program_info.h"
#include "installer/vexaport_inst.h"

namespace {

constexpr const char* kUsage =
    "usage: VexaportInst install [CustomActionData]\n"
    "       VexaportInst uninstall [CustomActionData]\n"
    "Without CustomActionData on the command line, the environment variable\n"
    "CustomActionData is read. Exit status: 0 done, 1 the install failed,\n"
    "2 a wrong command line.\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto status = vexaport::AnswerInfoOption(argc, argv, "VexaportInst", kUsage)) return *status;
  const char* data = argc > 2 ? argv[2] : nullptr;
  if (argc < 2 || argc > 3 || (std::strcmp(argv[1], "install") != 0 && std::strcmp(argv[1], "uninstall") != 0)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  ::openlog("VexaportInst", LOG_PID, LOG_USER);
  int status = 0;
  if (std::strcmp(argv[1], "install") == 0) {
    const uint32_t result = Install(data);
    if (result != 0) {
      std::fprintf(stderr, "VexaportInst: install failed (error %u).\n", static_cast<unsigned>(result));
      status = 1;
    }
  } else {
    Uninstall(data);
  }
  ::closelog();
  return status;
}
