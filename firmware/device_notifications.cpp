#include "firmware/device_notifications.h"

#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/device_transport.h"

namespace vexaport {

namespace {
// Room for a batch of inotify events (each at most the header plus a name
// of NAME_MAX bytes and its terminator).
constexpr size_t kInotifyBufferBytes = 16 * (sizeof(inotify_event) + 256);
}  // namespace

bool VexaPortNotificationPort::EventLoopAvailable() {
  return QAbstractEventDispatcher::instance(QThread::currentThread()) != nullptr;
}

VexaPortNotificationPort::VexaPortNotificationPort(const std::filesystem::path& directory, ArrivalHandler onArrival)
    : directory_(directory), onArrival_(std::move(onArrival)) {
  inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd_ < 0) return;
  // A driver binds its socket under a temporary name and renames it into
  // place, so a router shows up as a rename; a plain create counts too.
  if (::inotify_add_watch(inotifyFd_, directory_.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    ::close(inotifyFd_);
    inotifyFd_ = -1;
    return;
  }
  notifier_ = new QSocketNotifier(inotifyFd_, QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { ReadEvents(); });
}

VexaPortNotificationPort::~VexaPortNotificationPort() {
  delete notifier_;
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
}

void VexaPortNotificationPort::ReadEvents() {
  std::vector<std::filesystem::path> arrived;
  alignas(inotify_event) char buffer[kInotifyBufferBytes];
  for (;;) {
    const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
    if (length <= 0) break;  // EAGAIN: all read
    for (ssize_t at = 0; at < length;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      if (event.len > 0 && IsDeviceInterfaceName(std::string_view(name, ::strnlen(name, event.len)))) {
        arrived.push_back(directory_ / std::string(name, ::strnlen(name, event.len)));
      }
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  if (!arrived.empty()) onArrival_(arrived);
}

VexaPortInterestNotification::VexaPortInterestNotification(int connectionFd, std::function<void()> onTerminated)
    : fd_(connectionFd), onTerminated_(std::move(onTerminated)),
      notifier_(new QSocketNotifier(connectionFd, QSocketNotifier::Read)) {
  QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { OnReadable(); });
}

VexaPortInterestNotification::~VexaPortInterestNotification() {
  *alive_ = false;
  notifier_->setEnabled(false);
  if (notifying_) {
    notifier_->deleteLater();
  } else {
    delete notifier_;
  }
}

void VexaPortInterestNotification::OnReadable() {
  // Between requests the driver sends nothing, so a readable connection is
  // one the driver closed (end of stream), one that failed, or one carrying
  // bytes nobody asked for, which leaves it out of step for good.
  char byte = 0;
  const ssize_t peeked = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  notifier_->setEnabled(false);
  notifying_ = true;
  const std::shared_ptr<bool> alive = alive_;
  onTerminated_();
  if (*alive) notifying_ = false;
}

}  // namespace vexaport
