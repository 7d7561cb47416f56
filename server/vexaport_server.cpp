/*
 * Runs the server's listener thread: it raises the open-file limit, publishes a DaemonController,
 * opens a non-blocking TCP socket on the configured port, then loops over four wait items in fixed
 * positions (listening socket, stop event, settings timer, watcher notification), handing accepted
 * connections to the controller, saving preferences and rescanning frames. CleanUp is reached both
 * at the end of the listener thread and from the destructor; a second call finds the socket at -1,
 * the controller already moved out and the watcher reset, so it releases nothing twice.
 * Controller() reads the controller under controllerLock_, so other threads see it only while the
 * listener runs.
 */
#include "server/vexaport_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "server/daemon_controller.h"
#include "server/debug_log.h"
#include "server/stillpress_watcher.h"

namespace vexaport {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Raises the soft open-file limit to what kMaxClients sessions and the rest
// of the server need, as far as the hard limit allows. A hard limit below
// that is logged: the sessions that do not fit are refused at accept.
void RaiseOpenFileLimit() {
  // Each session takes kDescriptorsPerSession (4) descriptors, plus 64 for everything else.
  constexpr rlim_t kNeeded = static_cast<rlim_t>(kMaxClients) * kDescriptorsPerSession + kDescriptorsBesideSessions;
  rlimit limit{};
  // Nothing changes when the limit cannot be read, is unlimited, or already covers the need.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kNeeded) return;
  // Capped by the hard limit: with a need of 1000 and a hard limit of 800, the soft limit becomes
  // 800 and the warning below still fires.
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kNeeded : std::min(kNeeded, limit.rlim_max);
  if (wanted > limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    // Updated only on success, so the check below reports the limit actually in force.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur < kNeeded) {
    DebugLog(kLogProblem,
             "VEXAPORTSERVER: Open file limit is %llu (hard limit %llu) but %d clients need %llu; not every client "
             "will be served.\n",
             static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(limit.rlim_max), kMaxClients,
             static_cast<unsigned long long>(kNeeded));
  }
}

// Takes the oldest pending connection off the backlog and closes it, when
// accept() failed for want of a descriptor: `reserve` is given up for the
// moment, so the client learns at once that it is not served.
void RefusePendingConnection(int listenSocket, int& reserve) {
  // Closing the reserve frees one descriptor so that the accept below can succeed.
  if (reserve >= 0) {
    ::close(reserve);
    reserve = -1;
  }
  const int client = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
  if (client >= 0) ::close(client);
  // If this fails, reserve stays -1 and the next refusal has nothing to close.
  reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

uint16_t ReadServerPort(const std::filesystem::path& settingsDir) {
  if (auto key = SettingsKey::Open(kServerKeyPath, nullptr, settingsDir)) {
    if (auto port = key->ReadDword("ServerPort")) {
      DebugLog(kLogTrace, "VEXAPORTSERVER: Found ServerPort override in registry. Will listen on port %d.\n",
               static_cast<int>(*port));
      // Only the low 16 bits count: 0x12345 gives 0x2345, port 9029.
      return static_cast<uint16_t>(*port & 0xFFFF);
    }
  }
  return kDefaultServerPort;
}

VexaportServer::VexaportServer(HardwareController& hwc, Event& stopEvent, Options options)
    : hwc_(hwc), stopEvent_(stopEvent), options_(std::move(options)) {}

VexaportServer::~VexaportServer() {
  // Joining first keeps this CleanUp from running alongside the listener's own.
  if (listener_.joinable()) listener_.join();
  CleanUp();
  DebugLog(kLogTrace, "VEXAPORTSERVER: Destroyed.\n");
}

std::shared_ptr<DaemonController> VexaportServer::Controller() const {
  std::lock_guard<std::mutex> guard(controllerLock_);
  return controller_;
}

bool VexaportServer::FrameStoreEnabled() const { return watcher_ && watcher_->IsFrameStoreEnabled(); }

std::string VexaportServer::ConvertedFrameDirectory() const {
  return watcher_ ? watcher_->ConvertedFrameDirectory() : std::string();
}

bool VexaportServer::StartListener() {
  if (listener_.joinable()) return true;
  watcher_ = std::make_unique<StillPressWatcher>(ReadStillPressSettings(options_.settingsDirectory));
  hwc_.SetFrameStore(this);
  hwc_.RescanConvertedFrames();
  // A watcher that fails to start is not fatal; the listener still starts.
  if (!watcher_->Start()) {
    DebugLog(kLogTrace, "VEXAPORTSERVER: StillPress failed to start, framebuffer functionality disabled.\n");
  }
  try {
    // std::thread throws std::system_error when no thread can be started.
    listener_ = std::thread([this] { ListenerThread(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void VexaportServer::ListenerThread() {
  DebugLog(kLogTrace, "VEXAPORTSERVER: Started listener thread ...\n");
  const std::string fatal = RunListener();
  if (!fatal.empty()) {
    DebugLog(kLogFailure, "VEXAPORTSERVER: ");
    DebugLog(kLogFailure, "%s", fatal.c_str());
    listenerFailed_ = true;
  }
  // Cleanup finishes before listenerDone_ is set, so a waiter on that event finds everything
  // released.
  CleanUp();
  listenerDone_.Set();
}

std::string VexaportServer::RunListener() {
  RaiseOpenFileLimit();
  auto controller = std::make_shared<DaemonController>(hwc_);
  {
    // Published under the lock so Controller() on another thread sees it.
    std::lock_guard<std::mutex> guard(controllerLock_);
    controller_ = controller;
  }
  hwc_.SetAnnouncer(controller.get());
  // Without a registrar in the options, one that does nothing and reports success is used.
  const auto registrar = options_.deviceRegistrar ? options_.deviceRegistrar
                                                  : HardwareController::DeviceRegistrar(
                                                        [](std::function<void()>, std::function<void()>) { return true; });
  if (!hwc_.RegisterDeviceInterest(registrar)) return "Unable to initialise DaemonController!\n";

  // Non-blocking, so an accept that finds the backlog empty returns EAGAIN instead of stalling the
  // loop.
  listenSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listenSocket_ < 0) return "Unable to create socket!\n";
  // Connections left in TIME_WAIT by a previous run must not keep the port;
  // on Linux this still refuses a second listener on the same port.
  const int on = 1;
  ::setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Listens on every local interface.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(ReadServerPort(options_.settingsDirectory));
  if (::bind(listenSocket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return "Can't bind to specified port!\n";
  }
  if (::listen(listenSocket_, kListenBacklog) != 0) return "Can't listen() on socket!\n";
  // Set only once listen() succeeds, so a failure above leaves it unset.
  listening_.Set();

  // A descriptor kept in reserve, given up to refuse a connection when the
  // descriptors run out; and the time until which accepting pauses after
  // a failed accept, so that a full table never spins the listener.
  int reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Closes whatever descriptor reserve holds on every return from RunListener.
  struct ReserveCloser {
    int& fd;
    ~ReserveCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closeReserve{reserve};
  SteadyClock::time_point acceptPausedUntil{};

  // Stands in a slot that has nothing to wait on, so the positions 0 to 3 always match the switch
  // cases.
  const WaitItem never{-1, 0, false};
  for (;;) {
    int timeoutMs = kWaitForever;
    bool accepting = true;
    // While paused, the socket is not watched and the wait ends when the pause does, rounded up:
    // 40.3 ms left waits 41 ms.
    if (const auto now = SteadyClock::now(); now < acceptPausedUntil) {
      accepting = false;
      timeoutMs = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil - now).count());
    }
    const WaitItem items[] = {accepting ? WaitItem{listenSocket_, POLLIN} : never, stopEvent_.Item(),
                              SettingsTimer().Item(), watcher_ ? watcher_->NotifyItem() : never};
    const int which = WaitForAny(items, timeoutMs);
    // A timeout only ends a pause; the next pass watches the socket again.
    if (which == kWaitTimeout) continue;
    DebugLog(kLogTrace, "VEXAPORTSERVER: Listener thread unblocked due to event occurance.\n");
    switch (which) {
      case 0: {
        const int client = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
          const int error = errno;
          // Transient errors retry at once, without a pause.
          if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) break;
          DebugLog(kLogProblem, "VEXAPORTSERVER: Unable to accept incoming connection. (WSAErr = %d) (Win = 0x%08X)\n",
                   error, static_cast<unsigned>(error));
          // Only descriptor exhaustion refuses a pending connection; any other failure just pauses
          // accepting for kAcceptPause.
          if (error == EMFILE || error == ENFILE) RefusePendingConnection(listenSocket_, reserve);
          acceptPausedUntil = SteadyClock::now() + kAcceptPause;
          break;
        }
        DebugLog(kLogTrace, "VEXAPORTSERVER: Incoming connection accepted, passing to DaemonController.\n");
        controller->PlaceClient(client);
        break;
      }
      case 1:
        DebugLog(kLogTrace, "VEXAPORTSERVER: Exiting after receiving STOP notification from service.\n");
        // An empty result means a stop request, not a failure.
        return {};
      case 2:
        DebugLog(kLogTrace, "VEXAPORTSERVER: Waking up to save settings.\n");
        hwc_.SavePreferences();
        break;
      case 3:
        // A notification from a watcher that is no longer running ends the listener as a fatal
        // error.
        if (!watcher_->IsWatcherRunning()) return "StillPress watcher thread has prematurely exited!\n";
        hwc_.RescanConvertedFrames();
        break;
      default:
        DebugLog(kLogTrace, "VEXAPORTSERVER: Unknown event woke us up, blocking again.\n");
        break;
    }
  }
}

void VexaportServer::CleanUp() {
  DebugLog(kLogTrace, "VEXAPORTSERVER: Cleaning up.\n");
  if (listenSocket_ >= 0) {
    ::close(listenSocket_);
    listenSocket_ = -1;
  }
  std::shared_ptr<DaemonController> controller;
  {
    std::lock_guard<std::mutex> guard(controllerLock_);
    // Moved out under the lock, so Controller() returns nullptr from here on.
    controller = std::move(controller_);
  }
  if (controller) {
    controller->ShutDownClients();
    // The announcer is cleared only after the clients are shut down.
    hwc_.SetAnnouncer(nullptr);
  }
  if (watcher_) {
    watcher_->RequestStop();
    // Waits at most kWatcherStopWaitMs, 10 seconds, on the watcher's notify event before the frame
    // store is unhooked and the watcher destroyed.
    watcher_->NotifyEvent().Wait(kWatcherStopWaitMs);
    hwc_.SetFrameStore(nullptr);
    watcher_.reset();
  }
}

}  // namespace vexaport
