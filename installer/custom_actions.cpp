/*
 * Runs the helper's install and uninstall actions. RunInstall picks server or client mode from the
 * first character of the CustomActionData, and RunUninstall treats the data as the install
 * directory. The log, paths, device source, sharing manager factory and command wait all come from
 * the InstallerSystem, so the same steps run against scratch folders and doubles as against the
 * system.
 */
#include "installer/custom_actions.h"

#include "installer/custom_action_data.h"
#include "installer/driver_package.h"
#include "installer/installation_settings.h"
#include "installer/server_command.h"

namespace vexaport::installer {
namespace {

// Server port numbers a client may be given.
constexpr uint32_t kLowestPort = 1;
constexpr uint32_t kHighestPort = 65535;

// Install and uninstall both call this when the data is nullopt, which covers both absent data and
// data longer than kMaxCustomActionDataUnits UTF-16 units.
void LogNoData(InstallLog& log) {
  log.Logf("VPCSINSTALL: No CustomActionData (missing, or longer than %zu characters).\n", kMaxCustomActionDataUnits);
}

uint32_t InstallServer(const std::string& data, InstallerSystem& system) {
  InstallLog& log = system.log;
  const ServerInstallData server = ParseServerData(data, log);
  DeleteClientSettings(system.locations.clientSettingsDir);
  WriteServerSettings(server.installDirectory, system.locations.serverSettingsDir, log);
  // By now the client settings are deleted and the server settings written, so a failure here
  // returns without undoing them and before any service, driver or firewall step.
  if (!OpenConvertedFrameDirectory(server.installDirectory, log)) return kInstallFailure;
  if (server.installDirectory.empty()) return kInstallFailure;

  // This is plain string concatenation, so the directory must end with a slash:
  // "/usr/lib/teamstead-vexaport/" gives
  // "/usr/lib/teamstead-vexaport/Server/TeamsteadVexaportServer".
  const std::string program = server.installDirectory + kServerProgramName;
  const ServerCommand install = ServiceInstallCommand(server);
  log.Logf("VPCSINSTALL: Service install executable [%s], args [%s]\n", program.c_str(), install.logText.c_str());
  log.Logf("VPCSINSTALL: Installing service ...\n");
  RunServerCommand(program, install, log, system.serverCommandWait);

  InstallDriverPackage(server.installDirectory, system.locations.udevRulesDir, log);

  log.Logf("VPCSINSTALL: Starting service ...\n");
  RunServerCommand(program, SimpleServerCommand("-s"), log, system.serverCommandWait);

  log.Logf("VPCSINSTALL: Changing firewall (firewalld, ufw or nftables) settings ...\n");
  ChangeFirewallPortMapping(true, system.makeSharingManager, log);
  return kInstallSuccess;
}

uint32_t InstallClient(const std::string& data, InstallerSystem& system) {
  InstallLog& log = system.log;
  const ClientInstallData client = ParseClientData(data, log);
  if (client.address.empty()) return kInstallSuccess;
  const std::filesystem::path& settings = system.locations.clientSettingsDir;
  log.Logf("VPCINSTALL: Writing valid server address to the client settings.\n");
  WriteClientSetting(settings, "ServerAddr", client.address, log);
  // The default is written first, so a missing or out-of-range port still leaves "9990"; a valid
  // port then overwrites the same value.
  WriteClientSetting(settings, "ServerPort", kDefaultServerPort, log);
  const uint32_t port = LeadingDecimal(client.port);
  // The range check uses the leading decimal number, but the text as given is what gets written.
  if (port >= kLowestPort && port <= kHighestPort) {
    log.Logf("VPCINSTALL: Writing valid server port to the client settings.\n");
    WriteClientSetting(settings, "ServerPort", client.port, log);
  }
  return kInstallSuccess;
}

}  // namespace

uint32_t RunInstall(const std::optional<std::string>& data, InstallerSystem& system) {
  if (!data) {
    LogNoData(system.log);
    return kInstallFailure;
  }
  // Only the first character chooses the mode; the whole string, marker included, goes to the
  // parser.
  if (!data->empty() && (*data)[0] == '1') return InstallServer(*data, system);
  if (!data->empty() && (*data)[0] == '2') return InstallClient(*data, system);
  system.log.Logf("VPCSINSTALL: CustomActionData names no installation mode ('1' server, '2' client).\n");
  return kInstallFailure;
}

void RunUninstall(const std::optional<std::string>& data, InstallerSystem& system) {
  InstallLog& log = system.log;
  // This runs before the data check, so the client settings are deleted even when no data could be
  // read.
  DeleteClientSettings(system.locations.clientSettingsDir);
  if (!data) {
    LogNoData(log);
    return;
  }
  const std::string program = *data + kServerProgramName;

  log.Logf("VPCSINSTALL: Changing firewall (firewalld, ufw or nftables) settings ...\n");
  ChangeFirewallPortMapping(false, system.makeSharingManager, log);

  log.Logf("VPCSINSTALL: Stopping service ...\n");
  RunServerCommand(program, SimpleServerCommand("-k"), log, system.serverCommandWait);
  log.Logf("VPCSINSTALL: Removing service ...\n");
  RunServerCommand(program, SimpleServerCommand("-d"), log, system.serverCommandWait);

  RemoveDriverPackage(system.locations.udevRulesDir, log);
  RemoveDeviceNodes(kRouterHardwareId, system.devices, log);
  DeleteDriverFile(system.locations.udevRulesDir, kDriverFileName, log);
}

}  // namespace vexaport::installer
