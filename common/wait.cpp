#include "wait.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

namespace vexaport {
namespace {

// Clears an eventfd or timerfd counter. False when it was already clear,
// that is another waiter took the signal first.
bool Drain(int fd) {
  uint64_t count = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &count, sizeof count);
    if (n == static_cast<ssize_t>(sizeof count)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

using Clock = std::chrono::steady_clock;

}  // namespace

int WaitForAny(std::span<const WaitItem> items, int timeoutMs, short* revents) {
  std::array<pollfd, 8> small{};
  std::vector<pollfd> large;
  pollfd* fds = small.data();
  if (items.size() > small.size()) {
    large.resize(items.size());
    fds = large.data();
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    for (std::size_t i = 0; i < items.size(); ++i) fds[i] = {items[i].fd, items[i].events, 0};
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(items.size()), wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return kWaitFailed;
    }
    if (ready == 0) return kWaitTimeout;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // An auto-reset item that someone else consumed meanwhile is not ready.
      if (items[i].consume && (fds[i].revents & POLLIN) && !Drain(items[i].fd)) continue;
      if (revents != nullptr) *revents = fds[i].revents;
      return static_cast<int>(i);
    }
  }
}

WaitSet::WaitSet(std::span<const WaitItem> items) : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0 || items.size() > kMaxItems) return;
  for (const WaitItem& item : items) {
    epoll_event event{};
    event.events = static_cast<uint32_t>(static_cast<unsigned short>(item.events)) | (item.edge ? EPOLLET : 0u);
    event.data.u64 = count_;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, item.fd, &event) != 0) return;
    items_[count_++] = item;
  }
  valid_ = true;
}

WaitSet::~WaitSet() {
  if (epoll_ >= 0) ::close(epoll_);
}

int WaitSet::Wait(int timeoutMs, short* revents) {
  if (!valid_) {
    errno = EBADF;
    return kWaitFailed;
  }
  // Without a limit the clock is never read.
  const auto deadline = timeoutMs < 0 ? Clock::time_point{} : Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // An edge reported earlier but not yet served is ready now: only look
    // whether something earlier in the list is ready too.
    bool edgeHeld = false;
    for (std::size_t i = 0; i < count_; ++i) edgeHeld = edgeHeld || heldEdges_[i] != 0;
    int wait = edgeHeld ? 0 : timeoutMs;
    if (!edgeHeld && timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    std::array<epoll_event, kMaxItems> ready{};
    const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(count_), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kWaitFailed;
    }
    std::array<uint32_t, kMaxItems> events = heldEdges_;
    for (int k = 0; k < n; ++k) {
      const epoll_event& event = ready[static_cast<std::size_t>(k)];
      events[event.data.u64] |= event.events;
    }
    // epoll reports in its own order: serve the earliest item in list order
    // and keep the edges of the others, which epoll reports only once.
    heldEdges_ = {};
    int chosen = kWaitTimeout;
    for (std::size_t i = 0; i < count_; ++i) {
      if (events[i] == 0) continue;
      if (chosen != kWaitTimeout) {
        if (items_[i].edge) heldEdges_[i] = events[i];
        continue;
      }
      if (items_[i].consume && (events[i] & EPOLLIN) && !Drain(items_[i].fd)) continue;
      if (revents != nullptr) *revents = static_cast<short>(events[i]);
      chosen = static_cast<int>(i);
    }
    // Nothing left when every ready item was an auto-reset one that another
    // waiter took first: wait again.
    if (chosen != kWaitTimeout || n == 0) return chosen;
  }
}

Event::Event(Reset mode, bool initiallySet)
    : fd_(::eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), mode_(mode) {}

Event::~Event() {
  if (fd_ >= 0) ::close(fd_);
}

void Event::Set() {
  const uint64_t one = 1;
  // Writing can only fail when the counter would overflow, which leaves it set.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Event::Clear() { Drain(fd_); }

bool Event::IsSet() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::Wait(int timeoutMs) {
  const WaitItem item = Item();
  return WaitForAny(std::span(&item, 1), timeoutMs) == 0;
}

WaitableTimer::WaitableTimer() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

WaitableTimer::~WaitableTimer() {
  if (fd_ >= 0) ::close(fd_);
}

bool WaitableTimer::ArmOnce(std::chrono::milliseconds delay) {
  itimerspec spec{};
  const auto ms = delay.count() > 0 ? delay.count() : 1;  // zero would disarm
  spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  spec.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return ::timerfd_settime(fd_, 0, &spec, nullptr) == 0;
}

bool WaitableTimer::Cancel() {
  itimerspec spec{};
  return ::timerfd_settime(fd_, 0, &spec, nullptr) == 0;
}

bool WaitableTimer::IsArmed() const {
  itimerspec spec{};
  if (::timerfd_gettime(fd_, &spec) != 0) return false;
  return spec.it_value.tv_sec != 0 || spec.it_value.tv_nsec != 0;
}

}  // namespace vexaport
