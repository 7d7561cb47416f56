// Ends the program in order when the system asks it to (SIGTERM, SIGINT,
// SIGHUP): the request is carried from the signal handler to the event loop
// through a pipe, and handled there like the Exit command, so the views'
// choices and the settings are saved as on any other exit.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vexaport {

class TerminationSignals {
 public:
  // Installs the handlers; `onSignal` runs on the thread that makes this
  // object, once per signal received. One instance at a time.
  explicit TerminationSignals(std::function<void()> onSignal);
  // Puts the default handlers back.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // False when the pipe could not be made; the signals then keep their
  // default action.
  bool Installed() const { return notifier_ != nullptr; }

 private:
  static void Handle(int signal);

  std::function<void()> onSignal_;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vexaport
