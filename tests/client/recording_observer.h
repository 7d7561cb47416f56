// Records what the connection reports, in order, as short texts ("lost",
// "failed", "model 13") that tests compare whole, and lets a test wait for a
// report to arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/connection_observer.h"

namespace vexaport::testing {

using Notes = std::vector<std::string>;

std::string ModelNote(ChangeCode code);
// What the server's first dump reports, in order: everything at once, then
// the frames (when the server has some), the frame buffer route (with the
// router) and the five lock lists one by one.
Notes FirstDumpNotes(bool routerPresent, bool withFrames = true);
inline const std::string kLostNote = "lost";
inline const std::string kFailedNote = "failed";

class RecordingObserver : public ConnectionObserver {
 public:
  void OnConnectionLost() override { Add(kLostNote); }
  void OnModelChanged(ChangeCode code) override { Add(ModelNote(code)); }
  void OnConnectFailed() override { Add(kFailedNote); }

  Notes Taken() const;
  // Everything recorded so far, and forgets it.
  Notes Take();
  // Waits until `note` has been recorded (and not yet taken); false when
  // `timeout` ran out first.
  bool WaitFor(const std::string& note, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitFor(ChangeCode code, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitFor(ModelNote(code), timeout);
  }

 private:
  void Add(std::string note);

  mutable std::mutex lock_;  // guards notes_
  std::condition_variable added_;
  Notes notes_;
};

}  // namespace vexaport::testing
