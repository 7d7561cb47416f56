// Received bytes from a script instead of a socket. Bytes are there only
// while the source is ready: one receive delivers (what fits of) the next
// segment, and once a segment is all delivered nothing more is there until
// the reader waits for data or the test calls Arrive(), as when a socket
// becomes readable again. After the last segment the connection closes (or
// fails).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/block_reader.h"

namespace vexaport::testing {

class ScriptedSource : public ByteSource {
 public:
  enum class End { Close, Fail };

  explicit ScriptedSource(std::vector<std::string> segments, End end = End::Close)
      : segments_(std::move(segments)), end_(end) {}

  Received Receive(std::span<char> into) override {
    ++receives_;
    if (!ready_) return {Status::WouldBlock};
    if (next_ == segments_.size()) return {end_ == End::Close ? Status::Closed : Status::Failed};
    const std::string& segment = segments_[next_];
    const std::size_t n = std::min(into.size(), segment.size() - offset_);
    std::memcpy(into.data(), segment.data() + offset_, n);
    offset_ += n;
    if (offset_ == segment.size()) {
      ++next_;
      offset_ = 0;
      ready_ = false;
    }
    return {Status::Data, n};
  }
  bool WaitForData() override {
    ++waits_;
    Arrive();
    return true;
  }
  // The next segment (or the end) is there.
  void Arrive() { ready_ = true; }
  bool Finished() const { return next_ == segments_.size(); }

  int Receives() const { return receives_; }
  int Waits() const { return waits_; }

 private:
  std::vector<std::string> segments_;
  End end_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
  bool ready_ = true;
  int receives_ = 0;
  int waits_ = 0;
};

}  // namespace vexaport::testing
