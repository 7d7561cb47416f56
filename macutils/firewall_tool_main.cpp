// VexaportFirewallTool: opens the server's port in the firewall preference
// domain. Takes no arguments; the outcome is the exit status (0 done or
// already done, 1 firewall preferences missing, 2 could not write them).
#include <cstdio>
#include <cstring>

#include "common/program_info.h"
#include "macutils/firewall_tool.h"
#include "macutils/preference_domain.h"

namespace {

constexpr const char* kUsage =
    "usage: VexaportFirewallTool\n"
    "Adds TCP port 9990 as \"Teamstead Vexaport\" to the firewall preference domain\n"
    "in $VEXAPORT_PREFERENCES_DIR (default /etc/vexaport/preferences).\n"
    "Exit status: 0 done or already done, 1 firewall preferences missing,\n"
    "2 could not write them or a wrong command line.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace vexaport;
  if (auto status = AnswerInfoOption(argc, argv, "VexaportFirewallTool", kUsage)) return *status;
  // It takes no arguments: anything else is a mistake, not a request to
  // change the preferences.
  if (argc > 1) {
    std::fputs(kUsage, stderr);
    return kFirewallToolWriteFailed;
  }
  std::optional<PreferenceDomain> domain = PreferenceDomain::Open(kFirewallDomain);
  if (!domain) return kFirewallToolPreferencesMissing;  // the fixed name is always a plain one
  int writeError = 0;
  const int status = OpenServerPortInFirewall(*domain, &writeError);
  if (status == kFirewallToolWriteFailed) {
    std::fprintf(stderr, "VexaportFirewallTool: cannot write %s: %s\n", domain->FilePath().c_str(),
                 std::strerror(writeError));
  }
  return status;
}
