// Events, waitable timers and the wait for any of several descriptors,
// served in priority order. An event is an eventfd, a timer a timerfd; one
// poll() watches them all, and the earliest ready item in the list wins.
#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vexaport {

// One thing to wait for. `consume` items are auto-reset: the wait that
// reports one clears it (reading the eventfd or timerfd counter), so each
// signal wakes exactly one waiter.
struct WaitItem {
  int fd = -1;
  short events = POLLIN;
  bool consume = false;
  // For a WaitSet only: watched edge-triggered, so the item is reported
  // once for each change and never needs draining.
  bool edge = false;
};

inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;
inline constexpr int kWaitForever = -1;

// Waits until one of `items` is ready and returns the index of the earliest
// ready item in list order; kWaitTimeout when `timeoutMs` (kWaitForever for
// no limit) ran out first; kWaitFailed when poll() failed (errno says why).
// When `revents` is given it receives the poll events of the returned item.
int WaitForAny(std::span<const WaitItem> items, int timeoutMs, short* revents = nullptr);

// The same wait over a fixed set of items, registered once with an epoll
// instance, for a thread that waits on the same items over and over: each
// wait then costs no registration, which poll() pays on every call.
class WaitSet {
 public:
  // At most kMaxItems items; they must stay open while the set exists.
  static constexpr std::size_t kMaxItems = 8;

  explicit WaitSet(std::span<const WaitItem> items);
  ~WaitSet();
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;

  // False when the epoll instance could not be made or an item could not be
  // added (errno says why); Wait then fails.
  bool Valid() const { return valid_; }
  // As WaitForAny over the items given at construction.
  int Wait(int timeoutMs, short* revents = nullptr);

 private:
  int epoll_;
  bool valid_ = false;
  std::array<WaitItem, kMaxItems> items_{};
  std::array<uint32_t, kMaxItems> heldEdges_{};  // reported, not yet served
  std::size_t count_ = 0;
};

// A Windows-style event on an eventfd. Manual-reset events stay set until
// Reset(); auto-reset events are cleared by the wait that reports them.
class Event {
 public:
  enum class Reset : uint8_t { Manual, Auto };

  Event(Reset mode, bool initiallySet);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // False only when the eventfd could not be made (errno says why).
  bool Valid() const { return fd_ >= 0; }
  void Set();
  void Clear();
  // Whether the event is set, without clearing it.
  bool IsSet() const;
  // Waits for the event alone; true when it was set within the time.
  bool Wait(int timeoutMs);

  WaitItem Item() const { return {fd_, POLLIN, mode_ == Reset::Auto}; }
  int fd() const { return fd_; }

 private:
  int fd_;
  Reset mode_;
};

// A waitable timer on a timerfd: armed for one shot, auto-reset (the wait
// that reports it clears it).
class WaitableTimer {
 public:
  WaitableTimer();
  ~WaitableTimer();
  WaitableTimer(const WaitableTimer&) = delete;
  WaitableTimer& operator=(const WaitableTimer&) = delete;

  bool Valid() const { return fd_ >= 0; }
  // Arms the timer to fire once, `delay` from now; re-arming moves the time.
  bool ArmOnce(std::chrono::milliseconds delay);
  bool Cancel();
  // Whether the timer is armed and has not fired yet.
  bool IsArmed() const;

  WaitItem Item() const { return {fd_, POLLIN, true}; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace vexaport
