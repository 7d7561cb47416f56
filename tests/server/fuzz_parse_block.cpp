// Feeds arbitrary bytes through the session's framing and the block parser,
// against a controller whose router is present. After every block each list
// a session would send must be the text a fresh build gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "server/hardware_controller.h"
#include "server/protocol.h"
#include "tests/server/recording_router.h"
#include "tests/support/temp_dir.h"

namespace {

vexaport::HardwareController& Controller() {
  static vexaport::testing::TempDir settings;
  static vexaport::WaitableTimer timer;
  static auto hwc = [] {
    vexaport::HardwareController::Options options;
    options.settingsDirectory = settings.path();
    options.settingsTimer = &timer;
    auto c = std::make_unique<vexaport::HardwareController>(std::make_unique<vexaport::testing::RecordingRouter>(), options);
    c->OnDeviceArrival();
    return c;
  }();
  return *hwc;
}

void ExpectSessionListsFresh(const vexaport::HardwareController& hwc, vexaport::ClientKey client) {
  for (uint32_t t = 0; t < vexaport::kPortTypeCount; ++t) {
    const auto type = static_cast<vexaport::PortType>(t);
    std::string sent;
    const bool made = vexaport::AssignList(type, hwc, client, sent);
    const std::optional<std::string> fresh = vexaport::BuildList(type, hwc, client);
    if (made != fresh.has_value() || (fresh && sent != *fresh)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& hwc = Controller();
  // The first byte picks the client: the local one or a remote one.
  const vexaport::ClientKey client = (size > 0 && (data[0] & 1)) ? vexaport::kLocalClient : 0x0200007Fu;
  std::size_t start = 0;
  while (start < size) {
    const std::size_t fill = std::min(size - start, vexaport::kReceiveBufferBytes);
    const std::size_t end = vexaport::FindBlockEnd(data + start, 0, fill);
    if (end == vexaport::kNoBlockEnd) break;
    vexaport::ParseBlock(std::string_view(reinterpret_cast<const char*>(data + start), end), client, 0, hwc);
    ExpectSessionListsFresh(hwc, client);
    start += end + 1;
  }
  // The router records every request; forget them, or a long run grows
  // without end.
  static_cast<vexaport::testing::RecordingRouter&>(hwc.Device()).requests.clear();
  return 0;
}
