// The server's network front and housekeeping loop: the listening socket,
// the daemon controller, the StillPress watcher, and the ListenerThread that
// accepts connections, saves settings when the settings timer fires and has
// the frames rescanned when the watcher says they changed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/wait.h"
#include "server/hardware_controller.h"
#include "server/router_types.h"

namespace vexaport {

class DaemonController;
class StillPressWatcher;

inline constexpr uint16_t kDefaultServerPort = 9990;
inline constexpr int kListenBacklog = 256;
inline constexpr int kWatcherStopWaitMs = 10000;
// Descriptors each client session holds: its connection, its exit and wake
// events and its wait set.
inline constexpr unsigned kDescriptorsPerSession = 4;
// Descriptors beside the sessions: the listener and its reserve, the
// router's connection and watchers, the StillPress watcher, settings and
// log files being written, the events and timers, and a margin.
inline constexpr unsigned kDescriptorsBesideSessions = 64;
// After an accept() that failed (descriptors or memory short), the
// listener waits this long before it accepts again.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// The TCP port to listen on: the "ServerPort" REG_DWORD of the server's key
// (its low 16 bits), else 9990.
uint16_t ReadServerPort(const std::filesystem::path& settingsDir = DefaultSettingsDirectory());

class VexaportServer : public FrameStoreLocation {
 public:
  struct Options {
    std::filesystem::path settingsDirectory = DefaultSettingsDirectory();
    HardwareController::DeviceRegistrar deviceRegistrar;  // empty: no router events
  };

  VexaportServer(HardwareController& hwc, Event& stopEvent, Options options);
  ~VexaportServer() override;
  VexaportServer(const VexaportServer&) = delete;
  VexaportServer& operator=(const VexaportServer&) = delete;

  // Makes the watcher, builds the frame list, starts the watcher's and the
  // listener's threads. False when the listener thread cannot start.
  bool StartListener();
  // Set once the listener thread has finished and cleaned up.
  Event& ListenerDoneEvent() { return listenerDone_; }
  // Set once the listening socket takes connections; never set when the
  // listener fails before that.
  Event& ListeningEvent() { return listening_; }
  // True once the listener thread has ended on a fatal error rather than a
  // stop request (read after ListenerDoneEvent is set).
  bool ListenerFailed() const { return listenerFailed_.load(); }
  // The daemon controller while the listener runs, else nullptr.
  std::shared_ptr<DaemonController> Controller() const;

  bool FrameStoreEnabled() const override;
  std::string ConvertedFrameDirectory() const override;

 private:
  void ListenerThread();
  // Sets up and runs the loop; returns the text of a fatal error, or empty
  // after a stop request.
  std::string RunListener();
  void CleanUp();

  HardwareController& hwc_;
  Event& stopEvent_;
  Options options_;
  std::unique_ptr<StillPressWatcher> watcher_;
  mutable std::mutex controllerLock_;  // guards controller_ against the service control handler
  std::shared_ptr<DaemonController> controller_;
  int listenSocket_ = -1;
  std::thread listener_;
  Event listenerDone_{Event::Reset::Manual, false};
  Event listening_{Event::Reset::Manual, false};
  std::atomic<bool> listenerFailed_{false};
};

}  // namespace vexaport
