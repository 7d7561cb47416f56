// Feeds arbitrary server bytes through the line reader, the block reader and
// the block applier into a model, cut into segments the input chooses, with
// a close or a receive error at the end. Afterwards every getter must still
// answer sensibly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/block_reader.h"
#include "client/core/connection_observer.h"
#include "client/core/router_model.h"
#include "tests/client/scripted_source.h"

namespace {

using vexaport::ChangeCode;

class CountingObserver : public vexaport::ConnectionObserver {
 public:
  void OnConnectionLost() override { ++notes; }
  void OnModelChanged(ChangeCode code) override {
    if (code == ChangeCode::StartupRefresh) __builtin_trap();
    ++notes;
  }
  void OnConnectFailed() override { ++notes; }
  std::size_t notes = 0;
};

// The first byte picks the segment length (1 to 256 bytes) and how the
// script ends; the rest is what the server sends.
std::vector<std::string> Segments(const uint8_t* data, std::size_t size, std::size_t length) {
  std::vector<std::string> segments;
  for (std::size_t at = 0; at < size; at += length) {
    const std::size_t n = size - at < length ? size - at : length;
    segments.emplace_back(reinterpret_cast<const char*>(data + at), n);
  }
  return segments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t length = (data[0] & 0x7F) * 2 + 1;
  const auto end = (data[0] & 0x80) != 0 ? vexaport::testing::ScriptedSource::End::Fail
                                         : vexaport::testing::ScriptedSource::End::Close;
  CountingObserver observer;
  vexaport::CRouterModel model(&observer, std::nullopt);
  vexaport::ServerBlockApplier applier(model, &observer);
  vexaport::testing::ScriptedSource source(Segments(data + 1, size - 1, length), end);
  vexaport::BlockReader reader(source, applier);
  // Every read makes progress, so the script's end (a close, or a failure
  // once everything was delivered) comes after at most one read per byte.
  for (std::size_t reads = 0; reads <= size + 2; ++reads) {
    const vexaport::ReadResult result = reader.ReadBlocks();
    if (result == vexaport::ReadResult::Closed) break;
    if (result == vexaport::ReadResult::Failed && source.Finished()) break;
    source.Arrive();
  }
  // The table keeps its shape whatever arrived.
  for (int32_t i = -1; i <= vexaport::kPortsPerKind; ++i) {
    for (int32_t kind = 0; kind <= 6; ++kind) {
      const auto k = static_cast<vexaport::PortKind>(kind);
      (void)model.GetPortLabel(k, i);
      (void)model.GetPortRoute(k, i);
      const vexaport::LockState lock = model.GetPortLock(k, i);
      if (static_cast<int32_t>(lock) < -1 || static_cast<int32_t>(lock) > 1) __builtin_trap();
    }
    const int32_t direction = model.GetSerialDirection(i);
    if (direction != vexaport::kDirectionSlave && direction != vexaport::kDirectionControl &&
        direction != vexaport::kNoSuchDirection) {
      __builtin_trap();
    }
  }
  if (model.GetFrameCount() < 0) __builtin_trap();
  return 0;
}
