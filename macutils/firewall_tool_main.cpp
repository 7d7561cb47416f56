// VexaportFirewallTool: opens the server's port in the firewall preference
// domain. Takes no arguments; the outcome is the exit status (0 done or
// already done, 1 firewall preferences missing, 2 could not write them).
#include <cstdio>
#include <cstring>

#include "macutils/firewall_tool.h"
#include "macutils/preference_domain.h"

int main() {
  using namespace vexaport;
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
