// The frame store inside the HardwareController: the list of valid frames,
// routing a frame to the frame buffer and loading it (or black) into the
// router.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>

#include "common/image_memory.h"
#include "common/utf.h"
#include "server/debug_log.h"
#include "server/frame_file.h"
#include "server/hardware_controller.h"

namespace vexaport {
namespace {

// Closes the descriptor on every return path of DownloadFrameFile. A negative descriptor is left
// alone.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

bool HardwareController::FrameStoreEnabled() const {
  return frameStore_ != nullptr && frameStore_->FrameStoreEnabled();
}

bool HardwareController::IsFrameListed(const std::u16string& name) const {
  return std::find(frameLabels_.begin(), frameLabels_.end(), name) != frameLabels_.end();
}

// Rebuilds frameLabels_ from the non-directory entries of the converted frame directory. Old
// labels keep their order, then new files follow in directory order. Returns false only when the
// frame store is disabled. A directory that cannot be opened leaves the list as it was and still
// returns true.
bool HardwareController::RescanConvertedFrames() {
  bool changed = false;
  ListAnnouncer* announcer = nullptr;
  {
    auto guard = Lock();
    if (!FrameStoreEnabled()) {
      DebugLog(kLogTrace, "HWC: Would scan converted frame directory but framebuffer functionality disabled.\n");
      return false;
    }
    const std::string dir = frameStore_->ConvertedFrameDirectory();
    DebugLog(kLogTrace, "HWC: Rescanning converted frame directory [%s].\n", dir.c_str());

    std::vector<std::u16string> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (!ec) {
      // An iteration error ends the listing early. The frames found up to that point are still
      // used for the rebuild below.
      for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        // When an entry's type cannot be read, is_directory gives false, so the entry is listed as
        // a frame.
        if (it->is_directory(typeError)) continue;
        const std::string name = it->path().filename().string();
        DebugLog(kLogTrace, "HWC: Added valid frame file [%s] to valid list.\n", name.c_str());
        found.push_back(Utf8ToUtf16(name));
      }

      std::vector<std::u16string> kept;
      for (const std::u16string& frame : frameLabels_) {
        const std::string name = Utf16ToUtf8(frame);
        bool keep = std::find(found.begin(), found.end(), frame) != found.end();
        if (!keep) {
          DebugLog(kLogTrace, "HWC: Frame '%s' has been deleted, checking whether still referenced in route.\n", name.c_str());
          // A deleted file stays listed while some framebuffer route still names it.
          keep = std::find(frameBufferRoutes_.begin(), frameBufferRoutes_.end(), frame) != frameBufferRoutes_.end();
        }
        if (keep) {
          DebugLog(kLogTrace, "HWC: Retaining frame '%s' as valid file or still referenced in route.\n", name.c_str());
          kept.push_back(frame);
        } else {
          DebugLog(kLogTrace, "HWC: Not retaining frame '%s' as no references exist.\n", name.c_str());
          changed = true;
        }
      }
      for (const std::u16string& file : found) {
        if (std::find(frameLabels_.begin(), frameLabels_.end(), file) != frameLabels_.end()) continue;
        DebugLog(kLogTrace, "HWC: Retaining newly added frame '%s'.\n", Utf16ToUtf8(file).c_str());
        kept.push_back(file);
        changed = true;
      }
      frameLabels_ = std::move(kept);
    }
    // The announcer is copied under the lock and called only after the lock is released.
    announcer = announcer_;
  }
  if (changed && announcer != nullptr) announcer->QueueFramesForAll(false);
  return true;
}

// Reads the frame file behind `route` into `image`. True when the image is
// to be downloaded.
bool HardwareController::DownloadFrameFile(const std::u16string& route, std::span<uint8_t> image) {
  const std::string name = Utf16ToUtf8(route);
  const std::string path = frameStore_->ConvertedFrameDirectory() + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  FileCloser closer(fd);

  const FrameFileResult result = ReadFrameImage(fd, image);
  switch (result.status) {
    case FrameFileStatus::Composed:
      return true;
    case FrameFileStatus::SizeUnknown:
      DebugLog(kLogProblem, "HWC: Unable to determine the size of frame file. Load aborted.\n");
      return false;
    case FrameFileStatus::ReadFailed:
      DebugLog(kLogProblem, "HWC: Can't read frame file, ReadFile() returned 0x%08X.\n", static_cast<unsigned>(result.error));
      return false;
    case FrameFileStatus::Truncated:
      DebugLog(kLogProblem, "HWC: Frame file '%s' holds %zu bytes but its header needs %zu. Load aborted.\n", name.c_str(),
               result.fileBytes, result.bytesNeeded);
      return false;
    // Refused without logging here, unlike the other failures.
    case FrameFileStatus::TooLarge:
      return false;
  }
  return false;
}

// The return value says whether the route's frame is listed, not whether anything reached the
// router; `*loaded` reports a successful download. An unlisted route is reset even when no black
// frame is loaded.
bool HardwareController::LoadFrameBuffer(uint32_t index, bool loadIfListed, bool loadBlackIfMissing, bool* loaded) {
  if (loaded != nullptr) *loaded = false;
  if (!FrameStoreEnabled()) {
    DebugLog(kLogTrace, "HWC: Would load framebuffer but framebuffer functionality disabled.\n");
    return false;
  }
  auto guard = Lock();
  // One image, in huge pages where the kernel has them, serves every load:
  // it stays mapped, so a load costs the reading of the file and the
  // download, not fresh memory.
  if (frameImage_.Empty()) frameImage_ = ImageMemory::Allocate(kFrameBufferBytes);
  if (frameImage_.Empty()) {
    DebugLog(kLogProblem, "HWC: Unable to allocate memory for local frame buffer.\n");
    return false;
  }
  const std::span<uint8_t> image(frameImage_.Data(), frameImage_.Size());
  if (index >= frameBufferRoutes_.size()) return false;
  std::u16string& route = frameBufferRoutes_[index];
  DebugLog(kLogTrace, "HWC: Loading framebuffer [%u] with frame file '%s'.\n", index, Utf16ToUtf8(route).c_str());

  bool listed = false;
  bool download = false;
  if (IsFrameListed(route)) {
    listed = true;
    if (loadIfListed && devicePresent_) {
      DebugLog(kLogTrace, "HWC: Frame file exists, loading into framebuffer.\n");
      download = DownloadFrameFile(route, image);
    }
  } else {
    DebugLog(kLogTrace, "HWC: Frame file specified in route no longer exists! Resetting route.\n");
    // This reset persists unless the caller restores the previous route, as SetFrameBufferRouting
    // does.
    route = u"-1";
    if (loadBlackIfMissing && devicePresent_) {
      DebugLog(kLogTrace, "\tHWC: Also loading black.\n");
      // The whole image is cleared because the shared image still holds the previously loaded
      // frame.
      std::fill(image.begin(), image.end(), uint8_t{0});
      download = true;
    }
  }
  if (download) {
    if (device_->DownloadVexaPortFramebuffer(image.data(), kFrameBufferBytes)) {
      DebugLog(kLogTrace, "HWC: Hardware framebuffer loaded.\n");
      if (loaded != nullptr) *loaded = true;
    } else {
      DebugLog(kLogProblem, "HWC: Unable to load the hardware framebuffer.\n");
    }
  }
  return listed;
}

// Ignored when no device is present. Entries with an out-of-range index, empty text or an
// unchanged route are skipped. A settings save is scheduled only when at least one new route was
// downloaded.
void HardwareController::SetFrameBufferRouting(const std::vector<LabelEntry>& entries) {
  auto guard = Lock();
  if (!devicePresent_) return;
  bool changed = false;
  for (const LabelEntry& entry : entries) {
    const auto i = static_cast<uint32_t>(entry.index);
    if (i >= frameBufferCount_ || i >= frameBufferRoutes_.size() || entry.text.empty()) continue;
    if (entry.text == frameBufferRoutes_[i]) continue;
    const std::u16string previous = frameBufferRoutes_[i];
    // The new route must be in place first, because LoadFrameBuffer reads it by index.
    frameBufferRoutes_[i] = CutText(entry.text);
    bool loaded = false;
    // Loading black is disabled here, so an unknown name loads nothing. The "-1" that
    // LoadFrameBuffer leaves in the route is then replaced by `previous` below.
    if (LoadFrameBuffer(i, true, false, &loaded)) {
      if (loaded) {
        changed = true;
        RescanConvertedFrames();
      } else {
        // The route names only what the router holds.
        DebugLog(kLogProblem, "HWC: Frame '%s' was not loaded into framebuffer [%d]. Route unchanged.\n",
                 Utf16ToUtf8(entry.text).c_str(), entry.index);
        frameBufferRoutes_[i] = previous;
      }
    } else {
      DebugLog(kLogProblem, "HWC: Client specified invalid frame '%s' when rerouting framebuffer [%d]. Route unchanged.\n",
               Utf16ToUtf8(entry.text).c_str(), entry.index);
      frameBufferRoutes_[i] = previous;
    }
  }
  if (changed) ScheduleSettingsSave();
}

}  // namespace vexaport
