/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls on the event loop: the handler writes one byte per
 * signal to a nonblocking pipe, and a socket notifier on the read end drains it and runs the
 * callback once per byte. The static handler reaches the pipe only through the shared atomic write
 * end, so the constructor publishes it before installing the handlers, and the destructor puts the
 * default handlers back before clearing it.
 */
#include "client/ui/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include <QSocketNotifier>

namespace vexaport {
namespace {

constexpr std::array kSignals = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler; -1 while no instance exists.
std::atomic<int> writeEnd{-1};

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  writeEnd.store(pipe_[1]);
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    char received = 0;
    // The read end is nonblocking, so the loop ends with -1 once the pipe is empty instead of
    // waiting for more.
    while (::read(pipe_[0], &received, 1) == 1) {
      if (onSignal_) onSignal_();
    }
  });
  struct sigaction action {};
  action.sa_handler = &TerminationSignals::Handle;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (notifier_ == nullptr) return;
  for (const int signal : kSignals) ::signal(signal, SIG_DFL);
  writeEnd.store(-1);
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void TerminationSignals::Handle(int signal) {
  const int fd = writeEnd.load();
  if (fd < 0) return;
  const char note = static_cast<char>(signal);
  // Only async-signal-safe calls here; a full pipe already holds a request.
  [[maybe_unused]] const ssize_t written = ::write(fd, &note, 1);
}

}  // namespace vexaport
