// Plays arbitrary bytes as an XSVF image into a null sink. Every run must
// end with one of the player's results and leave the sample buffer's
// bookkeeping inside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/xsvf_player.h"
#include "firmware/xsvf_ports.h"

namespace {
int32_t DiscardBlock(void* /*context*/, const uint8_t* /*data*/, uint32_t /*length*/) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexaport;
  static std::vector<uint8_t> buffer(kSignalsBufferBytes);
  xsvfResetPorts(data, static_cast<uint32_t>(size), buffer.data(), kSignalsBufferBytes, &DiscardBlock, nullptr);
  const int32_t result = xsvfExecute();
  if (result != kXsvfErrorNone && result != kXsvfErrorIllegalCommand && result != kXsvfErrorIllegalState &&
      result != kXsvfErrorDataOverflow) {
    std::abort();
  }
  if (signalsBufferOffset < 0 || signalsBufferOffset >= signalsBufferLength || xsvfDataOffset > size) std::abort();
  xsvfFlushSignals();
  return 0;
}
