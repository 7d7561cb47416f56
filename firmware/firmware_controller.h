// The firmware update, start to end: find the router, see whether it
// already runs this logic, ask, play the image into it with the progress
// bar moving, record the new version, and tell the user how it went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "firmware/updater_views.h"
#include "firmware/vexaport_device.h"

namespace vexaport {

// The version of the logic in the shipped image. Compared with the router's
// version and recorded in the router after an update.
inline constexpr uint32_t kFirmwareVersion = 2;

// The progress bar the ports layer moves while the image is read, and the
// last whole percentage shown on it.
extern ProgressDisplay* gProgressBar;
extern uint32_t lastProgressPercent;

// Called after each image byte read: shows the whole percentage of the
// image read when it differs from the last one shown.
void UpdateProgressValue();

class FirmwareController {
 public:
  enum class Outcome {
    NoRouter,         // no router found, or it could not be opened
    FirmwareCurrent,  // the router already runs this logic
    Declined,         // the user did not confirm
    Updated,          // programmed and the version recorded
    Failed,           // the error alert was shown
  };

  // Allocates the sample buffer; returns null when it cannot.
  using BufferAllocator = std::function<std::unique_ptr<uint8_t[]>(size_t bytes)>;

  // `imagePath` is the XSVF image to play. Initialises `instance` (the
  // result does not matter until the connect).
  FirmwareController(VexaPortInstance& instance, AlertPanel& alerts, ProgressDisplay& progress,
                     std::filesystem::path imagePath, BufferAllocator allocator = DefaultAllocator);

  // Runs the whole update once and returns how it ended. Every path ends
  // after one alert, except a declined update, which ends silently.
  Outcome Run();

  static std::unique_ptr<uint8_t[]> DefaultAllocator(size_t bytes);

 private:
  // Reads the router's state: whether its logic runs, and its version. A
  // failed request counts as logic that does not run.
  bool RunningCurrentFirmware();
  // Plays the image into the router between Begin and End; true when every
  // step succeeded.
  bool Program(const std::vector<uint8_t>& image);
  Outcome ShowError();

  VexaPortInstance& instance_;
  AlertPanel& alerts_;
  ProgressDisplay& progress_;
  std::filesystem::path imagePath_;
  BufferAllocator allocator_;
};

}  // namespace vexaport
