// Starting a service detached under a monitor process: the built-in
// manager's counterpart of what systemd does for a Type=notify unit.
//
// The monitor is a small process of its own (a fork of the starting
// command, in a new session, its standard streams on /dev/null) that owns
// the service's notification socket for the service's whole life. It starts
// the service program with no arguments and the given environment plus
// NOTIFY_SOCKET, accepts status messages from the service's own process
// only, hands every state change to a sink (the service record), tells the
// starting command when the service is ready or has ended, and reaps the
// service when it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/service_control.h"
#include "server/service_process.h"

namespace vexaport {

// Called inside the monitor process when the service reports READY=1
// (Running), STOPPING=1 (StopPending) and when it has ended (Stopped, with
// its Win32 exit code: the EXIT_STATUS it reported last, else its exit
// status, else kErrorProcessAborted when a signal killed it).
using ServiceStateSink =
    std::function<void(pid_t pid, uint64_t startTime, ServiceState state, uint32_t win32ExitCode)>;

// The account a service runs as: its user and group ids and every group it
// is a member of, looked up before the start.
struct ServiceIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

class ServiceLaunch {
 public:
  // Starts `imagePath` with `environment` ("NAME=value" entries; any
  // NOTIFY_SOCKET among them is replaced) under a new monitor process, and
  // returns once the program runs. nullopt with a Windows error code when
  // the monitor could not be made or the program could not be executed
  // (kErrorFileNotFound for a missing program file; kErrorAccessDenied when
  // it could not take on `identity`). With `identity` the program runs as
  // that account, the monitor stays as the caller.
  static std::optional<ServiceLaunch> Start(const std::string& imagePath, const std::vector<std::string>& environment,
                                            ServiceStateSink sink, uint32_t* error,
                                            const std::optional<ServiceIdentity>& identity = std::nullopt);

  pid_t pid() const { return pid_; }
  uint64_t startTime() const { return startTime_; }

  // Waits up to `timeout` for the service to report READY=1. 0 when it did;
  // the service's nonzero Win32 exit code when it ended first, or
  // kErrorProcessAborted when it ended first without one;
  // kErrorServiceRequestTimeout when the time ran out (it keeps running).
  uint32_t WaitUntilReady(std::chrono::milliseconds timeout);

 private:
  ServiceLaunch(UniqueFd channel, pid_t pid, uint64_t startTime)
      : channel_(std::move(channel)), pid_(pid), startTime_(startTime) {}

  UniqueFd channel_;  // from the monitor: one record per event
  pid_t pid_;
  uint64_t startTime_;
};

}  // namespace vexaport
