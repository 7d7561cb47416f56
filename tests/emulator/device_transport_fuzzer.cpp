// Feeds arbitrary bytes to the emulator's request reader and handler, or to
// the device access layer's answer reader. The first byte picks which, how
// the bytes are cut into reads and whether the connection starts open; the
// second is the answer reader's output capacity.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/device_transport.h"
#include "emulator/fault_plan.h"
#include "emulator/request_handler.h"
#include "emulator/router_state.h"

namespace {

using namespace vexaport;

void FeedRequests(const uint8_t* data, std::size_t size, std::size_t chunk, bool opened) {
  // One router for the whole run: building one clears an 8 MiB frame.
  static RouterState router(1);
  static FaultPlan faults;
  static RequestHandler handler(router, faults);
  RequestReader reader;
  std::vector<uint8_t> output;
  std::size_t at = 0;
  while (at < size) {
    const std::span<uint8_t> space = reader.Space();
    const std::size_t n = std::min({chunk, space.size(), size - at});
    std::memcpy(space.data(), data + at, n);
    at += n;
    const bool hadHeader = !reader.ReadingHeader();
    const ReadProgress progress = reader.Commit(n);
    if (!hadHeader && progress == ReadProgress::NeedMore && !reader.ReadingHeader()) {
      reader.SetInputDestination(handler.InputDestination(reader.Header(), opened));
    }
    if (progress == ReadProgress::Malformed) {
      handler.HandleMalformed();
      return;
    }
    if (progress == ReadProgress::Complete) {
      handler.Handle(reader.Header(), reader.Input(), opened, output);
      if (output.size() > reader.Header().outputCapacity) std::abort();  // an answer must fit its request
      reader.Next();
    }
  }
}

void FeedAnswer(const uint8_t* data, std::size_t size, std::size_t chunk, std::size_t capacity) {
  std::vector<uint8_t> buffer(capacity);
  AnswerReader reader(buffer);
  std::array<std::span<uint8_t>, 2> spaces;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t count = reader.Spaces(spaces);
    if (count == 0) return;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count && n < chunk && at + n < size; ++i) {
      const std::size_t part = std::min({spaces[i].size(), chunk - n, size - at - n});
      std::memcpy(spaces[i].data(), data + at + n, part);
      n += part;
      if (part < spaces[i].size()) break;
    }
    at += n;
    const ReadProgress progress = reader.Commit(n);
    if (progress == ReadProgress::Complete && reader.Header().outputBytes > capacity) std::abort();
    if (progress != ReadProgress::NeedMore) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t chunk = 1 + (data[0] & 0x3F);
  const bool opened = (data[0] & 0x80) != 0;
  const bool answer = (data[0] & 0x40) != 0;
  const std::size_t capacity = data[1];
  if (answer) {
    FeedAnswer(data + 2, size - 2, chunk, capacity);
  } else {
    FeedRequests(data + 2, size - 2, chunk, opened);
  }
  return 0;
}
