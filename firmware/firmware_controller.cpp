/*
 * Drives one firmware update from the connect to the final alert. Run checks the router, asks the
 * user and reads the image. Program then gives the image, a sample buffer and SendSamples to the
 * XSVF ports layer, plays it with xsvfExecute and flushes what is left, all between
 * BeginFirmwareDownload and EndFirmwareDownload. Progress reaches the window through the
 * gProgressBar and lastProgressPercent globals and the xsvfReadProgress hook: Run and Program set
 * them before the play, and Program clears the hook after it.
 */
#include "firmware/firmware_controller.h"

#include <syslog.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "firmware/xsvf_player.h"
#include "firmware/xsvf_ports.h"

namespace vexaport {

ProgressDisplay* gProgressBar = nullptr;
// Program sets this back to 0 before each play. UpdateProgressValue compares with it, so the bar
// is redrawn only when the whole percentage changes.
uint32_t lastProgressPercent = 0;

namespace {

constexpr const char* kNoRouterTitle = "There is no Vexaport connected to this computer.";
constexpr const char* kNoRouterMessage = "Please connect your Vexaport through the USB port before running this program.";
constexpr const char* kCurrentTitle = "Firmware Current";
constexpr const char* kCurrentMessage =
    "Your Teamstead Vexaport is already running the latest firmware, there is no need to run this program.";
constexpr const char* kAskTitle = "Do you wish to update the firmware on your Vexaport?";
constexpr const char* kErrorTitle = "An error has occurred.";
constexpr const char* kErrorMessage = "Your Vexaport firmware has not been updated.";
constexpr const char* kUpdatedTitle =
    "Vexaport Firmware Updated Successfully! Please turn your Vexaport off and then back on.";
constexpr const char* kQuit = "Quit";
constexpr const char* kYes = "Yes";
constexpr const char* kNo = "No";
constexpr const char* kOk = "OK";

constexpr uint32_t kPercent = 100;

// The whole file, or nothing when it cannot be read (an empty file is an
// empty image, which is still played: it resets the TAP).
std::optional<std::vector<uint8_t>> ReadImage(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Reading to the end sets eof and fail, so only bad() marks a real read error. The size cap is
  // needed because the ports layer takes the length as uint32_t.
  if (file.bad() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return bytes;
}

// The sender given to the ports layer. Its context is the instance passed to xsvfResetPorts, and
// the download's status goes back unchanged.
int32_t SendSamples(void* context, const uint8_t* data, uint32_t length) {
  return DownloadVexaPortFirmware(static_cast<VexaPortInstance*>(context), data, length);
}

}  // namespace

void UpdateProgressValue() {
  // An empty image would divide by zero, so the bar stays where it was.
  if (xsvfDataLength == 0) return;
  // In 64 bits, so that images above 42 MB do not wrap the percentage.
  const auto percent = static_cast<uint32_t>(uint64_t{xsvfDataOffset} * kPercent / xsvfDataLength);
  // For example, offset 512 of 2048 gives 25, and every byte up to offset 532 also gives 25 and is
  // skipped, since SetValue repaints the window each time.
  if (percent == lastProgressPercent) return;
  if (gProgressBar != nullptr) gProgressBar->SetValue(percent);
  lastProgressPercent = percent;
}

FirmwareController::FirmwareController(VexaPortInstance& instance, AlertPanel& alerts, ProgressDisplay& progress,
                                       std::filesystem::path imagePath, BufferAllocator allocator)
    : instance_(instance), alerts_(alerts), progress_(progress), imagePath_(std::move(imagePath)),
      allocator_(std::move(allocator)) {
  // The result is not checked here: Run's connect initialises again and fails then.
  InitialiseVexaPortInstance(&instance_);
}

std::unique_ptr<uint8_t[]> FirmwareController::DefaultAllocator(size_t bytes) {
  // With nothrow a failed allocation gives null instead of an exception, and Program treats null
  // as a failed update.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

FirmwareController::Outcome FirmwareController::Run() {
  gProgressBar = &progress_;
  if (!ConnectToVexaPortDriverCore(&instance_)) {
    alerts_.Show(AlertPanel::Style::Critical, kNoRouterTitle, kNoRouterMessage, kQuit, "");
    return Outcome::NoRouter;
  }
  if (RunningCurrentFirmware()) {
    alerts_.Show(AlertPanel::Style::Critical, kCurrentTitle, kCurrentMessage, kQuit, "");
    return Outcome::FirmwareCurrent;
  }
  // Any answer but the default Yes button declines, with no further alert.
  if (!alerts_.Show(AlertPanel::Style::Critical, kAskTitle, "", kYes, kNo)) return Outcome::Declined;
  progress_.Present();

  const auto image = ReadImage(imagePath_);
  if (!image || !Program(*image)) return ShowError();
  // The version is recorded only after a fully successful play.
  if (SetFPGAVersion(&instance_, kFirmwareVersion) != kIOReturnSuccess) return ShowError();
  alerts_.Show(AlertPanel::Style::Informational, kUpdatedTitle, "", kOk, "");
  return Outcome::Updated;
}

bool FirmwareController::RunningCurrentFirmware() {
  uint32_t running = 0;
  uint32_t version = 0;
  if (IsFPGARunning(&instance_, &running) != kIOReturnSuccess) running = 0;
  // For example, running 1 with version 1 gives false, so the user is asked. Running 0 skips the
  // version request.
  if (running != 0 && GetFPGAVersion(&instance_, &version) != kIOReturnSuccess) running = 0;
  syslog(LOG_NOTICE, "fpgaRunning: %d", static_cast<int>(running));
  return running != 0 && version == kFirmwareVersion;
}

bool FirmwareController::Program(const std::vector<uint8_t>& image) {
  const std::unique_ptr<uint8_t[]> samples = allocator_(static_cast<size_t>(kSignalsBufferBytes));
  if (samples == nullptr) return false;
  // End is reached only after a successful Begin. A failed Begin returns before there is any
  // download to end.
  if (BeginFirmwareDownload(&instance_) != kIOReturnSuccess) return false;

  // The first redraw of this play then compares with 0, not with the percentage an earlier play
  // stopped at.
  lastProgressPercent = 0;
  xsvfResetPorts(image.data(), static_cast<uint32_t>(image.size()), samples.get(), kSignalsBufferBytes,
                 &SendSamples, &instance_);
  xsvfReadProgress = &UpdateProgressValue;
  const int32_t played = xsvfExecute();
  // What the player left in the buffer goes out even after an error: the
  // router receives every clock the player gave.
  const IOReturn flushed = xsvfFlushSignals();
  const int32_t blocks = signalsBlockResult;
  xsvfReadProgress = nullptr;
  // Clears the hook and the ports' pointers into the image and into samples; samples is freed when
  // Program returns.
  xsvfResetPorts(nullptr, 0, nullptr, kSignalsBufferBytes, nullptr, nullptr);

  // The download is ended whatever happened, so the router does not stay in
  // it; only a run in which everything succeeded counts as programmed.
  const IOReturn ended = EndFirmwareDownload(&instance_);
  return played == kXsvfErrorNone && blocks == kIOReturnSuccess && flushed == kIOReturnSuccess &&
         ended == kIOReturnSuccess;
}

FirmwareController::Outcome FirmwareController::ShowError() {
  alerts_.Show(AlertPanel::Style::Critical, kErrorTitle, kErrorMessage, kQuit, "");
  return Outcome::Failed;
}

}  // namespace vexaport
