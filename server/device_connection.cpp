#include "server/device_connection.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/wait.h"

namespace vexaport {
namespace {

// Handles are unique in the process, so no two connections ever share one.
std::atomic<DeviceHandle> gLastHandle{kInvalidDeviceHandle};

constexpr uint32_t kInterfaceEvents = IN_CREATE | IN_MOVED_TO;
// Room for a batch of inotify events with file names.
constexpr std::size_t kInotifyBufferBytes = 16 * 1024;
// After a failed wait (out of memory), the thread tries again this much later.
constexpr auto kWaitRetryDelay = std::chrono::milliseconds(100);

}  // namespace

// The notification thread: waits for router sockets to appear in the device
// directory and for the open connection to hang up, and hands both to the
// recipient as device events. It watches its own duplicate of the
// connection's socket, so the connection can be closed on any thread while
// the thread still polls; the duplicate is closed by the thread itself.
class DeviceConnection::Notifier {
 public:
  Notifier(DeviceEventRecipient recipient, std::filesystem::path dir)
      : recipient_(std::move(recipient)), dir_(std::move(dir)), inotifyFd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    thread_ = std::thread([this] { Run(); });
  }

  ~Notifier() {
    Stop();
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (watchFd_ >= 0) ::close(watchFd_);
    for (int fd : retired_) ::close(fd);
  }

  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Watches the device directory for router sockets that appear. False
  // when it cannot.
  bool WatchDirectory() {
    return inotifyFd_ >= 0 && ::inotify_add_watch(inotifyFd_, dir_.c_str(), kInterfaceEvents) >= 0;
  }

  // Watches the connection `fd` for a hang-up, reported with `handle`. Any
  // connection watched before is forgotten.
  void WatchHandle(int fd, DeviceHandle handle) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;  // the open goes on unwatched, as a failed registration does
    {
      std::lock_guard lock(mutex_);
      RetireLocked();
      watchFd_ = copy;
      watchHandle_ = handle;
    }
    wake_.Set();
  }

  // Announces the router present in the directory again `delay` from now
  // (nothing when none is there then); re-arming moves the time.
  void ScheduleRetry(std::chrono::milliseconds delay) { retry_.ArmOnce(delay); }
  void CancelRetry() { retry_.Cancel(); }

  // Stops watching the connection of `handle`, if it is the one watched.
  void ForgetHandle(DeviceHandle handle) {
    {
      std::lock_guard lock(mutex_);
      if (watchHandle_ != handle) return;
      RetireLocked();
    }
    wake_.Set();
  }

  void Stop() {
    if (!thread_.joinable()) return;
    stop_.Set();
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();  // misuse from the recipient: the thread ends on its own
    } else {
      thread_.join();
    }
  }

 private:
  // Moves the watched descriptor to the ones the thread closes.
  void RetireLocked() {
    if (watchFd_ >= 0) retired_.push_back(watchFd_);
    watchFd_ = -1;
    watchHandle_ = kInvalidDeviceHandle;
  }

  void Run() {
    std::vector<WaitItem> items;
    for (;;) {
      int watchFd = -1;
      DeviceHandle watchHandle = kInvalidDeviceHandle;
      {
        std::lock_guard lock(mutex_);
        for (int fd : retired_) ::close(fd);
        retired_.clear();
        watchFd = watchFd_;
        watchHandle = watchHandle_;
      }
      items = {stop_.Item(), wake_.Item(), {inotifyFd_, POLLIN, false}, retry_.Item()};
      if (watchFd >= 0) items.push_back({watchFd, POLLRDHUP, false});
      const int ready = WaitForAny(items, kWaitForever);
      if (ready == 0) return;
      if (ready == kWaitFailed) {
        std::this_thread::sleep_for(kWaitRetryDelay);
      } else if (ready == 2) {
        ReadInterfaceEvents();
      } else if (ready == 3) {
        const auto present = ListDeviceInterfaces(dir_);
        if (!present.empty()) AnnounceInterface(present.back(), true);
      } else if (ready == 4) {
        {
          std::lock_guard lock(mutex_);
          if (watchHandle_ == watchHandle) RetireLocked();  // reported once
        }
        DeviceEventData data;
        data.kind = DeviceEventData::Kind::Handle;
        data.handle = watchHandle;
        recipient_(kDeviceRemoveComplete, &data);
      }
    }
  }

  void ReadInterfaceEvents() {
    alignas(inotify_event) std::array<char, kInotifyBufferBytes> buffer;
    for (;;) {
      const ssize_t got = ::read(inotifyFd_, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          // Events were lost: every router present may be one that arrived.
          for (const auto& path : ListDeviceInterfaces(dir_)) AnnounceInterface(path, false);
        } else if ((event->mask & kInterfaceEvents) != 0 && event->len > 0 && IsDeviceInterfaceName(event->name)) {
          AnnounceInterface(dir_ / event->name, false);
        }
      }
    }
  }

  void AnnounceInterface(const std::filesystem::path& path, bool retry) {
    DeviceEventData data;
    data.kind = DeviceEventData::Kind::DeviceInterface;
    data.interfacePath = path;
    data.retry = retry;
    recipient_(kDeviceArrival, &data);
  }

  const DeviceEventRecipient recipient_;
  const std::filesystem::path dir_;
  const int inotifyFd_;
  Event stop_{Event::Reset::Manual, false};
  Event wake_{Event::Reset::Auto, false};
  WaitableTimer retry_;
  std::mutex mutex_;  // guards watchFd_, watchHandle_ and retired_
  int watchFd_ = -1;
  DeviceHandle watchHandle_ = kInvalidDeviceHandle;
  std::vector<int> retired_;
  std::thread thread_;
};

DeviceConnection::DeviceConnection() : deviceDir_(DeviceDirectory()) {}

DeviceConnection::~DeviceConnection() {
  StopNotifications();
  notifier_.reset();
}

void DeviceConnection::InitDeviceConnection(DeviceEventRecipient recipient, std::filesystem::path deviceDir) {
  notifier_.reset();
  channel_.Close();
  handle_ = kInvalidDeviceHandle;
  openPath_.clear();
  recipient_ = std::move(recipient);
  deviceDir_ = std::move(deviceDir);
  interfaceRegistered_ = false;
  arrival_ = nullptr;
  removal_ = nullptr;
}

DeviceConnection::Notifier& DeviceConnection::EnsureNotifier() {
  if (!notifier_) notifier_ = std::make_unique<Notifier>(recipient_, deviceDir_);
  return *notifier_;
}

void DeviceConnection::StopNotifications() {
  if (notifier_) notifier_->Stop();
}

void DeviceConnection::ScheduleArrivalRetry(std::chrono::milliseconds delay) {
  if (interfaceRegistered_) EnsureNotifier().ScheduleRetry(delay);
}

void DeviceConnection::CancelArrivalRetry() {
  if (notifier_) notifier_->CancelRetry();
}

bool DeviceConnection::RegisterDeviceCallbacks(DeviceCallback arrival, DeviceCallback removal) {
  arrival_ = std::move(arrival);
  removal_ = std::move(removal);
  if (!recipient_) return false;
  if (!interfaceRegistered_) {
    std::error_code ignored;  // a directory that cannot be made fails the watch below
    std::filesystem::create_directories(deviceDir_, ignored);
    if (!EnsureNotifier().WatchDirectory()) return false;
    interfaceRegistered_ = true;
  }
  OpenAndAnnounce(std::nullopt);
  return true;
}

bool DeviceConnection::FindAndOpenDevice() {
  const auto interfaces = ListDeviceInterfaces(deviceDir_);
  return !interfaces.empty() && OpenDevicePath(interfaces.back());
}

bool DeviceConnection::OpenDevicePath(const std::filesystem::path& path) {
  if (IsOpen() || !channel_.Open(path)) return false;
  handle_ = ++gLastHandle;
  openPath_ = path;
  if (recipient_) EnsureNotifier().WatchHandle(channel_.fd(), handle_);
  return true;
}

bool DeviceConnection::OpenAndAnnounce(const std::optional<std::filesystem::path>& path) {
  const bool opened = path ? OpenDevicePath(*path) : FindAndOpenDevice();
  if (opened && arrival_) arrival_();
  return opened;
}

void DeviceConnection::CloseDevice() {
  if (!IsOpen()) return;
  if (removal_) removal_();
  if (notifier_) notifier_->ForgetHandle(handle_);
  channel_.Close();
  handle_ = kInvalidDeviceHandle;
  openPath_.clear();
}

bool DeviceConnection::HandleDeviceEvent(uint32_t eventType, const DeviceEventData* data) {
  if (eventType < kFirstDeviceEventType || eventType > kLastDeviceEventType) return true;
  if (data == nullptr) return false;
  if (data->kind == DeviceEventData::Kind::DeviceInterface) {
    if (eventType == kDeviceArrival) OpenAndAnnounce(data->interfacePath);
    return true;
  }
  if (data->kind == DeviceEventData::Kind::Handle) {
    if (!IsOpen() || data->handle != handle_) return false;
    if (eventType >= kDeviceQueryRemove && eventType <= kDeviceRemoveComplete) CloseDevice();
  }
  return true;
}

// ---- Driver requests --------------------------------------------------------

bool DeviceConnection::Control(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output,
                               uint32_t* bytesReturned) {
  if (!IsOpen()) return false;
  const CallResult result = channel_.Call({RequestForm::ControlCode, code}, input, output);
  if (!result.Succeeded()) return false;
  if (bytesReturned != nullptr) *bytesReturned = result.outputBytes;
  return true;
}

bool DeviceConnection::SetPair(uint32_t code, uint32_t first, uint32_t second) {
  std::array<uint8_t, 8> input;
  StoreLe32(&input[0], first);
  StoreLe32(&input[4], second);
  return Control(code, input, {});
}

bool DeviceConnection::GetTable(uint32_t code, uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) {
  if (buffer == nullptr && size > 0) return false;
  return Control(code, {}, {buffer, size}, &bytesReturned);
}

bool DeviceConnection::DownloadVexaPortFramebuffer(const uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr && size > 0) return false;
  // The frame travels to the router as the request's input.
  return Control(control_code::kDownloadVexaPortFramebuffer, {buffer, size}, {});
}

bool DeviceConnection::WriteDeviceRegister(uint32_t reg, uint8_t value) {
  return SetPair(control_code::kWriteDeviceRegister, reg, value);
}

bool DeviceConnection::ReadDeviceRegister(uint32_t reg, uint8_t& value) {
  std::array<uint8_t, 4> input;
  StoreLe32(input.data(), reg);
  std::array<uint8_t, 4> output{};
  uint32_t returned = 0;
  if (!Control(control_code::kReadDeviceRegister, input, output, &returned) || returned < 1) return false;
  value = output[0];
  return true;
}

bool DeviceConnection::SetVideoOutputSource(uint32_t output, int32_t source) {
  return SetPair(control_code::kSetVideoOutputSource, output, static_cast<uint32_t>(source));
}

bool DeviceConnection::SetVideoMonitoringSource(uint32_t monitor, int32_t source) {
  return SetPair(control_code::kSetVideoMonitoringSource, monitor, static_cast<uint32_t>(source));
}

bool DeviceConnection::SetDeckControlConnection(uint32_t first, uint32_t second) {
  return SetPair(control_code::kSetDeckControlConnection, first, second);
}

bool DeviceConnection::SetProcessingOutputSource(uint32_t unit, uint32_t input) {
  return SetPair(control_code::kSetProcessingOutputSource, unit, input);
}

bool DeviceConnection::GetVideoOutputSources(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) {
  return GetTable(control_code::kGetVideoOutputSources, buffer, size, bytesReturned);
}

bool DeviceConnection::GetVideoMonitoringSources(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) {
  return GetTable(control_code::kGetVideoMonitoringSources, buffer, size, bytesReturned);
}

bool DeviceConnection::GetDeckControlConnections(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) {
  return GetTable(control_code::kGetDeckControlConnections, buffer, size, bytesReturned);
}

bool DeviceConnection::GetProcessingOutputSources(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) {
  return GetTable(control_code::kGetProcessingOutputSources, buffer, size, bytesReturned);
}

}  // namespace vexaport
