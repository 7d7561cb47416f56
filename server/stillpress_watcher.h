// The StillPress watcher. Users drop still images into the frame directory;
// the watcher turns each new one into a frame file in the converted frame
// directory by running the StillPress program, deletes frame files whose
// image has gone, and sets its notify event once the converted frames have
// settled, so that the listener has the HardwareController rescan them.
//
// A frame file is named by its image's base name: the image's name up to,
// not including, the first "."; the whole name when it has no dot or begins
// with one. Conversions run at once on every change, one after another on
// the watcher's thread; the notify event is set kFrameNotifyDelay after the
// first change that converted or deleted something, however many follow.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/settings_store.h"
#include "common/wait.h"

namespace vexaport {

// From the first change that converted or deleted a frame to the notify event.
inline constexpr std::chrono::milliseconds kFrameNotifyDelay{5000};
// How long one run of the converter may take before it is ended and the
// conversion counts as failed.
inline constexpr std::chrono::milliseconds kConverterTimeLimit{60000};
// Longest path setting, in UTF-16 units (a value buffer of 8188 bytes).
inline constexpr std::size_t kMaxPathSettingUnits = 8188 / 2 - 1;

inline constexpr const char* kDefaultFrameDirectory = "/var/lib/vexaport/FrameStore";
inline constexpr const char* kDefaultConvertedFrameDirectory = "/var/lib/vexaport/ConvertedFrameStore";
inline constexpr const char* kStillPressProgramName = "StillPress";

struct StillPressSettings {
  std::string frameDirectory;           // "FrameDirectory"
  std::string convertedFrameDirectory;  // "ConvertedFrameDirectory"
  std::string converterProgram;         // "ConverterProgram"
};

// Reads "FrameDirectory", "ConvertedFrameDirectory" and "ConverterProgram"
// from the server's key under `settingsDir`. A value that is missing, not a
// string or too long takes its default (the converter's default is the
// StillPress beside the running program), and each default taken is logged.
StillPressSettings ReadStillPressSettings(const std::filesystem::path& settingsDir = DefaultSettingsDirectory());

// The base name of an image file name, which names its frame file.
std::string FrameBaseName(std::string_view imageName);

// Appends the names of the entries of `directory` that are not directories
// ("." and ".." excluded) to `names`, sorted by byte value. False only when
// the directory cannot be opened; an empty directory lists nothing.
bool ListDirectoryFiles(const std::string& directory, std::vector<std::string>& names);

class StillPressWatcher {
 public:
  // Checks that both directories can be listed; if so, starts watching the
  // frame directory, scans it once (converting and deleting as needed, on
  // the calling thread) and enables the frame store. A missing directory
  // disables the frame store for the watcher's whole life.
  explicit StillPressWatcher(StillPressSettings settings,
                             std::chrono::milliseconds converterTimeLimit = kConverterTimeLimit);
  // Stops the watcher thread if it runs (ending a conversion in progress)
  // and waits for it.
  ~StillPressWatcher();
  StillPressWatcher(const StillPressWatcher&) = delete;
  StillPressWatcher& operator=(const StillPressWatcher&) = delete;

  // Starts the watcher thread. False when it was started before, the frame
  // store is disabled, or the thread cannot be made.
  bool Start();
  // Asks the watcher thread to end. It ends a conversion in progress, sets
  // the notify event and exits promptly; no wait here.
  void RequestStop();

  // Whether both directories were there at construction and the frame
  // directory is still being watched. Never turns true again once false.
  bool IsFrameStoreEnabled() const { return enabled_.load(); }
  // Whether the watcher thread runs; the notify event is set right after
  // it turns false.
  bool IsWatcherRunning() const { return running_.load(); }

  const std::string& FrameDirectory() const { return settings_.frameDirectory; }
  const std::string& ConvertedFrameDirectory() const { return settings_.convertedFrameDirectory; }
  const std::string& ConverterProgram() const { return settings_.converterProgram; }

  // Auto-reset: set after a settled change of the converted frames and when
  // the watcher thread ends. The listener waits on NotifyItem().
  Event& NotifyEvent() { return notify_; }
  WaitItem NotifyItem() const { return notify_.Item(); }

 private:
  // One pass over both directories: converts each image without a frame,
  // deletes each frame without an image. True when a frame was converted or
  // deleted. Leaves off early once a stop is requested.
  bool ScanFrameDirectory();
  // Lists both directories, logging which one failed.
  bool ListBothDirectories(std::vector<std::string>& images, std::vector<std::string>& frames) const;
  // Runs the converter on `inputPath` with the output `baseName` in the
  // converted directory and waits for it, at most the time limit (and only
  // until a stop is requested). True when it exited with 0.
  bool RunConverter(const std::string& inputPath, const std::string& baseName);
  // Reads the pending change notifications. Returns 0, or the error that
  // ended the watch (the watch itself gone counts as ENOENT); `relevant`
  // tells whether a change calls for a scan: anything but subdirectories
  // and files that were only just created and are still being written.
  int ReadChanges(bool& relevant);
  // Whether the entry `name` just created in the frame directory is whole
  // already (a link) rather than a file its writer is still filling.
  bool IsCompleteOnCreation(const char* name) const;
  void WatchLoop();

  const StillPressSettings settings_;
  const std::chrono::milliseconds converterTimeLimit_;
  Event stop_{Event::Reset::Manual, false};
  Event notify_{Event::Reset::Auto, false};
  WaitableTimer notifyTimer_;
  bool timerArmed_ = false;  // watcher thread only
  std::atomic<bool> enabled_{false};
  std::atomic<bool> running_{false};
  int changeFd_ = -1;     // inotify watch on the frame directory; -1 when it could not be set up
  int changeError_ = 0;   // why changeFd_ is -1
  std::thread thread_;
};

}  // namespace vexaport
