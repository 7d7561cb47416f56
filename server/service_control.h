// The server's service-manager side: its console command line (install,
// delete, start and stop the service, help) and the status reports of the
// running service to the manager that started it.
//
// The command line drives systemd when it runs (/run/systemd/system exists
// and VEXAPORT_SERVICE_DIR is not set) and otherwise the built-in manager,
// which keeps its service records under $VEXAPORT_SERVICE_DIR (default
// /var/lib/vexaport/services); see server/service_manager.h for both and
// for the error codes the commands print.
//
// A running service reports to its manager over the sd_notify protocol: the
// manager names its notification socket in NOTIFY_SOCKET.
#pragma once

#include <cstdint>

namespace vexaport {

inline constexpr const char* kServiceName = "Veltrane Teamstead Vexaport Daemon";
inline constexpr const char* kServiceVersion = "2.00.00";

// Runs the console command selected by argv[1] (argc >= 2): "-i" installs,
// "-d" deletes, "-s" starts, "-k" stops the service; anything else prints the
// help text. Prints the command's one result line to standard output and
// returns the process exit code, which is always 0. Never writes the log.
int RunServiceCommand(int argc, char** argv);

// True when a service manager started this process (NOTIFY_SOCKET is set).
bool ServiceManagerPresent();

enum class ServiceState { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

// Sends `state` to the service manager: always "STATUS=" with a readable
// text; "READY=1" with Running; "STOPPING=1" with StopPending;
// "EXIT_STATUS=<win32ExitCode>" with Stopped (ignored for the other states).
// False when the report could not be sent (no manager, or the socket
// refused it; errno says why).
bool ReportServiceStatus(ServiceState state, uint32_t win32ExitCode);

}  // namespace vexaport
