// The device library's notices on the Qt event loop: arrival of routers in
// the device directory (inotify) and termination of an open connection (the
// driver closing its end).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace vexaport {

// Watches the device directory for router sockets that appear in it.
class VexaPortNotificationPort {
 public:
  using ArrivalHandler = std::function<void(const std::vector<std::filesystem::path>& arrived)>;

  // Whether the current thread has a Qt event loop to deliver notices on.
  static bool EventLoopAvailable();

  // Starts watching `directory`; `onArrival` runs on the event loop with the
  // router sockets that appeared since the last notice. Valid() says
  // whether the watch could be set up.
  VexaPortNotificationPort(const std::filesystem::path& directory, ArrivalHandler onArrival);
  ~VexaPortNotificationPort();
  VexaPortNotificationPort(const VexaPortNotificationPort&) = delete;
  VexaPortNotificationPort& operator=(const VexaPortNotificationPort&) = delete;

  bool Valid() const { return notifier_ != nullptr; }

 private:
  void ReadEvents();

  std::filesystem::path directory_;
  ArrivalHandler onArrival_;
  int inotifyFd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

// Watches an open connection for the driver closing it. The handler runs
// once, on the event loop; it may destroy this watch.
class VexaPortInterestNotification {
 public:
  VexaPortInterestNotification(int connectionFd, std::function<void()> onTerminated);
  ~VexaPortInterestNotification();
  VexaPortInterestNotification(const VexaPortInterestNotification&) = delete;
  VexaPortInterestNotification& operator=(const VexaPortInterestNotification&) = delete;

 private:
  void OnReadable();

  int fd_;
  std::function<void()> onTerminated_;
  QSocketNotifier* notifier_;
  // Set while the handler runs, so that a watch destroyed by its own
  // handler leaves the notifier's deletion until its signal has returned.
  bool notifying_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vexaport
