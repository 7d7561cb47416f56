// vexaportctl: the router from the shell. See `vexaportctl --help` and
// vexaportctl(1).
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "client/cli/cli_options.h"
#include "client/cli/controller.h"
#include "common/program_info.h"

int main(int argc, char** argv) {
  using namespace vexaport::cli;
  // Labels are matched ignoring case beyond ASCII too.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::cerr << "vexaportctl: " << parsed.error << " (see vexaportctl --help)" << std::endl;
    return kExitUsage;
  }
  if (parsed.options->help) {
    std::cout << UsageText();
    return kExitDone;
  }
  if (parsed.options->version) {
    std::cout << "vexaportctl " << vexaport::kProductVersion << '\n';
    return kExitDone;
  }
  return Controller(*parsed.options, std::cout, std::cerr).Run();
}
