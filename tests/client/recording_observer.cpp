/*
 * Turns each observer callback into a short text note and appends it to notes_ under lock_. Add
 * wakes every thread blocked in WaitFor, which rechecks the list. Taken copies the notes, and Take
 * hands them over and empties the list. FirstDumpNotes builds the exact sequence a server's first
 * dump is expected to produce.
 */
#include "tests/client/recording_observer.h"

#include <algorithm>

namespace vexaport::testing {

// The code's numeric value is the text: a code of 13 gives "model 13".
std::string ModelNote(ChangeCode code) { return "model " + std::to_string(static_cast<int>(code)); }

Notes FirstDumpNotes(bool routerPresent, bool withFrames) {
  // Order matters, because tests compare the whole list.
  Notes notes{ModelNote(ChangeCode::AllChanged)};
  if (withFrames) notes.push_back(ModelNote(ChangeCode::FrameLabelsChanged));
  if (routerPresent) notes.push_back(ModelNote(ChangeCode::FrameBufferRoutingChanged));
  for (const ChangeCode code : {ChangeCode::OutputLocksChanged, ChangeCode::MonitoringLocksChanged,
                                ChangeCode::SerialLocksChanged, ChangeCode::ProcessingUnitLocksChanged,
                                ChangeCode::FrameBufferLocksChanged}) {
    notes.push_back(ModelNote(code));
  }
  return notes;
}

void RecordingObserver::Add(std::string note) {
  {
    std::lock_guard guard(lock_);
    notes_.push_back(std::move(note));
  }
  // Notifying after the guard is released spares a woken waiter from blocking straight away on the
  // mutex.
  added_.notify_all();
}

Notes RecordingObserver::Taken() const {
  std::lock_guard guard(lock_);
  return notes_;
}

Notes RecordingObserver::Take() {
  std::lock_guard guard(lock_);
  Notes taken;
  taken.swap(notes_);
  return taken;
}

bool RecordingObserver::WaitFor(const std::string& note, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  // The predicate is rechecked on every wake, spurious ones included. A note already removed by
  // Take no longer satisfies it.
  return added_.wait_for(guard, timeout, [&] { return std::find(notes_.begin(), notes_.end(), note) != notes_.end(); });
}

}  // namespace vexaport::testing
