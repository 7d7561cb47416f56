#include "server/service_host.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/device_transport.h"
#include "server/daemon_controller.h"
#include "server/debug_log.h"
#include "server/device_connection.h"
#include "server/hardware_controller.h"
#include "server/service_control.h"
#include "server/vexaport_server.h"

namespace vexaport {
namespace {

// A router that is plugged in but whose arrival failed is tried again after
// this long, twice as long after each further failure, up to the most.
constexpr std::chrono::milliseconds kFirstArrivalRetryDelay{1000};
constexpr std::chrono::milliseconds kMostArrivalRetryDelay{5000};

class ServiceHost {
 public:
  void ServiceMain();
  uint32_t ControlHandler(uint32_t control, uint32_t eventType, const DeviceEventData* data);
  uint32_t ExitCode() const { return exitCode_; }

 private:
  bool InitialiseService();
  bool AcquireDriverMutex();
  bool Report(ServiceState state, uint32_t exitCode = 0);
  void PassDeviceEvent(uint32_t eventType, const DeviceEventData* data);
  void RetryArrivalUnlessPresent();

  std::recursive_mutex controlLock_;  // one control at a time, as the dispatcher delivers them
  ServiceState state_ = ServiceState::StartPending;
  uint32_t exitCode_ = 0;
  int driverMutex_ = -1;
  uint32_t lastDeviceEvent_ = 0;
  std::chrono::milliseconds arrivalRetryDelay_ = kFirstArrivalRetryDelay;
  bool acceptDeviceEvents_ = true;
  DeviceConnection* device_ = nullptr;  // owned by the HardwareController
  std::unique_ptr<HardwareController> hwc_;
  std::unique_ptr<VexaportServer> server_;
};

bool ServiceHost::Report(ServiceState state, uint32_t exitCode) {
  state_ = state;
  if (state == ServiceState::Stopped) exitCode_ = exitCode;
  return ReportServiceStatus(state, exitCode);
}

bool ServiceHost::AcquireDriverMutex() {
  driverMutex_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (driverMutex_ < 0) {
    DebugLog(kLogFailure, "SERVICE: Failed to create/open system wide driver protection mutex. (0x%08X)\n",
             static_cast<unsigned>(errno));
    return false;
  }
  const int error = BindAbstractName(driverMutex_, DriverMutexName(DeviceDirectory()));
  if (error == 0) return true;
  if (error == EADDRINUSE) {
    DebugLog(kLogFailure, "SERVICE: Driver mutex already exists -- is firmware updater running?\n");
  } else {
    DebugLog(kLogFailure, "SERVICE: Failed to create/open system wide driver protection mutex. (0x%08X)\n",
             static_cast<unsigned>(error));
  }
  return false;
}

bool ServiceHost::InitialiseService() {
  if (!AcquireDriverMutex()) return false;
  ClientFlagLock();
  if (!StopEvent().Valid()) {
    DebugLog(kLogFailure, "SERVICE: Failed to create service stop event object. (0x%08X)\n", static_cast<unsigned>(errno));
    return false;
  }
  if (!SettingsTimer().Valid()) {
    DebugLog(kLogFailure, "SERVICE: Failed to create waitable timer object. (0x%08X)\n", static_cast<unsigned>(errno));
    return false;
  }
  auto device = std::make_unique<DeviceConnection>();
  device_ = device.get();
  device_->InitDeviceConnection([this](uint32_t type, const DeviceEventData* data) {
    ControlHandler(kControlDeviceEvent, type, data);
  });
  hwc_ = std::make_unique<HardwareController>(std::move(device));

  VexaportServer::Options options;
  options.deviceRegistrar = [this](std::function<void()> arrival, std::function<void()> removal) {
    // Device events wait until the first open is done, so a router that
    // arrives meanwhile is never opened on two threads at once.
    std::lock_guard<std::recursive_mutex> guard(controlLock_);
    if (!device_->RegisterDeviceCallbacks(std::move(arrival), std::move(removal))) return false;
    RetryArrivalUnlessPresent();
    return true;
  };
  server_ = std::make_unique<VexaportServer>(*hwc_, StopEvent(), std::move(options));
  if (!server_->StartListener()) {
    DebugLog(kLogFailure, "SERVICE: Unable to start VexaportServer listener thread.\n");
    return false;
  }
  return true;
}

void ServiceHost::ServiceMain() {
  {
    std::lock_guard<std::recursive_mutex> guard(controlLock_);
    Report(ServiceState::StartPending);
  }
  DebugLog(kLogTrace, "\n\n%s\n", std::string(80, '*').c_str());
  DebugLog(kLogTrace, "SERVICE: %s (Version %s) started.\n", kServiceName, kServiceVersion);

  if (!InitialiseService()) {
    DebugLog(kLogFailure, "SERVICE: Failed to initialise service, stopping service. (0x%08X)\n", static_cast<unsigned>(errno));
    std::lock_guard<std::recursive_mutex> guard(controlLock_);
    Report(ServiceState::Stopped, 1);
    return;
  }
  // RUNNING (READY=1) only once the port takes connections, so that what is
  // ordered after the service finds it listening. A listener that fails
  // before that (port taken, router folder unusable) ends the service
  // without ever reporting it running.
  const WaitItem startup[] = {server_->ListeningEvent().Item(), server_->ListenerDoneEvent().Item()};
  const bool listening = WaitForAny(startup, kWaitForever) == 0;
  {
    std::lock_guard<std::recursive_mutex> guard(controlLock_);
    if (listening && state_ == ServiceState::StartPending && !Report(ServiceState::Running)) {
      DebugLog(kLogFailure, "SERVICE: Can't set service state after initialisation. (0x%08X)\n", static_cast<unsigned>(errno));
      Report(ServiceState::Stopped, 1);
    }
  }
  DebugLog(kLogTrace, "SERVICE: Service fully initialised, main thread blocking until workers complete.\n");
  server_->ListenerDoneEvent().Wait(kWaitForever);
  DebugLog(kLogTrace, "SERVICE: All worker threads finished, destroying global objects.\n");
  {
    // Device events stop reaching objects that are going away. The
    // notification thread may be waiting for the control lock, so it is
    // stopped without holding it.
    std::lock_guard<std::recursive_mutex> guard(controlLock_);
    acceptDeviceEvents_ = false;
  }
  device_->StopNotifications();
  const bool listenerFailed = server_->ListenerFailed();
  server_.reset();
  hwc_.reset();
  DebugLog(kLogTrace, "SERVICE: Main thread terminated. FINISHED.\n");
  std::lock_guard<std::recursive_mutex> guard(controlLock_);
  // A listener that ended on a fatal error is a failure: the exit status
  // says so, so that the service manager sees it and restarts the service.
  Report(ServiceState::Stopped, listenerFailed ? 1 : 0);
}

uint32_t ServiceHost::ControlHandler(uint32_t control, uint32_t eventType, const DeviceEventData* data) {
  std::lock_guard<std::recursive_mutex> guard(controlLock_);
  switch (control) {
    case kControlStop:
    case kControlShutdown:
      DebugLog(kLogTrace, "SERVICE: STOP opcode received, signalling threads to exit.\n");
      StopEvent().Set();
      // A service reported stopped still runs when its report of RUNNING
      // failed after start-up: the stop ends it all the same (or only
      // SIGKILL would), and nothing more is reported.
      if (state_ == ServiceState::Stopped) return 0;
      state_ = ServiceState::StopPending;
      break;
    case kControlPause:
      DebugLog(kLogProblem, "SERVICE: PAUSE opcode received but not supported.\n");
      return kErrorCallNotImplemented;
    case kControlContinue:
      DebugLog(kLogProblem, "SERVICE: CONTINUE opcode received but not supported.\n");
      return kErrorCallNotImplemented;
    case kControlInterrogate:
      break;
    case kControlDeviceEvent:
      PassDeviceEvent(eventType, data);
      break;
    default:
      DebugLog(kLogProblem, "SERVICE: Unrecognised control opcode received.\n");
      break;
  }
  if (!Report(state_)) {
    DebugLog(kLogProblem, "SERVICE: Can't set service status after receiving opcode. (0x%08X)\n", static_cast<unsigned>(errno));
  }
  return 0;
}

// Passes a device event on to the device layer and tells every client,
// unless it repeats the type of the last event passed on. An arrival that
// left the router absent (its open or a table read failed) does not count
// as passed on, and the router is tried again after a back-off while it
// stays plugged in: one failed arrival never loses the router for good.
// A retry that changed nothing tells nobody. Called under controlLock_.
void ServiceHost::PassDeviceEvent(uint32_t eventType, const DeviceEventData* data) {
  if (!hwc_ || !acceptDeviceEvents_ || eventType == lastDeviceEvent_) return;
  const bool arrival = eventType == kDeviceArrival;
  const bool wasPresent = hwc_->IsDevicePresent();
  // The handle a failed arrival kept gives way to a fresh open.
  if (arrival && !wasPresent && device_->IsOpen()) device_->CloseDevice();
  device_->HandleDeviceEvent(eventType, data);
  const bool present = hwc_->IsDevicePresent();
  const bool retry = data != nullptr && data->retry;
  if (!retry || present != wasPresent) {
    if (server_) {
      if (auto controller = server_->Controller()) controller->QueueDeviceStatusForAll();
    }
  }
  lastDeviceEvent_ = eventType;
  if (arrival) RetryArrivalUnlessPresent();
}

// Schedules the next try of a router that is plugged in but absent, with a
// growing delay; a present router resets the delay.
void ServiceHost::RetryArrivalUnlessPresent() {
  if (hwc_->IsDevicePresent()) {
    device_->CancelArrivalRetry();
    arrivalRetryDelay_ = kFirstArrivalRetryDelay;
    return;
  }
  lastDeviceEvent_ = 0;
  device_->ScheduleArrivalRetry(arrivalRetryDelay_);
  arrivalRetryDelay_ = std::min(arrivalRetryDelay_ * 2, kMostArrivalRetryDelay);
}

}  // namespace

int RunAsService() {
  ReadLogThreshold();
  if (!ServiceManagerPresent()) {
    DebugLog(kLogFailure, "SERVICE: Unable to start service dispatcher! (0x%08X)\n", kErrorFailedServiceControllerConnect);
    return 1;
  }
  // The stop control arrives as a signal, taken here on the dispatcher's
  // thread only: every other thread inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

  ServiceHost host;
  Event finished(Event::Reset::Manual, false);
  std::thread serviceMain([&] {
    host.ServiceMain();
    finished.Set();
  });
  for (;;) {
    const WaitItem items[] = {finished.Item(), {signals, POLLIN}};
    const int which = WaitForAny(items, kWaitForever);
    if (which == 1) {
      signalfd_siginfo info{};
      while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        host.ControlHandler(kControlStop, 0, nullptr);
      }
      continue;
    }
    if (which == 0 || which == kWaitFailed) break;
  }
  serviceMain.join();
  ::close(signals);
  DebugLog(kLogTrace, "SERVICE: Service dispatcher returned.\n");
  return static_cast<int>(host.ExitCode());
}

}  // namespace vexaport
