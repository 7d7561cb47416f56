#include "server/stillpress_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include "server/debug_log.h"

extern char** environ;

namespace vexaport {
namespace {

using Clock = std::chrono::steady_clock;

// What in the frame directory wakes the watcher: names created, deleted or
// moved in or out, and files closed after writing.
constexpr uint32_t kFrameDirectoryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;
// Room for many change records per read; they are only drained, not kept.
constexpr std::size_t kChangeBufferBytes = 16 * 1024;
// How often a converter's end is checked where it cannot be waited for
// directly (no pidfd).
constexpr std::chrono::milliseconds kReapPollInterval{10};

std::string JoinPath(const std::string& directory, const std::string& name) { return directory + "/" + name; }

std::string DefaultConverterProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return kStillPressProgramName;
  return (self.parent_path() / kStillPressProgramName).string();
}

std::string ReadPathSetting(const std::optional<SettingsKey>& key, const char* name, const std::string& fallback) {
  uint32_t error = kErrorInvalidData;  // what a closed key reads as
  if (key) {
    if (std::optional<std::string> value = key->ReadString(name, &error, kMaxPathSettingUnits)) return *value;
  }
  DebugLog(kLogTrace, "STILLPRESS: Used default [%s] for label [%s] as registry value not found. (0x%08X)\n",
           fallback.c_str(), name, error);
  return fallback;
}

// Whether the entry `name` of the open directory `dirFd` is a directory,
// following symbolic links (a dangling link counts as a file).
bool IsDirectoryEntry(int dirFd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::fstatat(dirFd, entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

int OpenProcessHandle(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Ends the converter `pid` at once and reaps it.
void KillConverter(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

enum class ConverterEnd { Exited, CannotReap, TimedOut, Stopped };

// Waits for the converter `pid` to end, at most until `deadline`, and only
// until `stop` is set. Exited leaves the wait status in `status`; TimedOut
// and Stopped leave the process killed and reaped.
ConverterEnd AwaitConverter(pid_t pid, Clock::time_point deadline, const Event& stop, int& status) {
  const int processFd = OpenProcessHandle(pid);
  ConverterEnd end = ConverterEnd::TimedOut;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
      end = ConverterEnd::Exited;
      break;
    }
    if (reaped < 0 && errno != EINTR) {
      end = ConverterEnd::CannotReap;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      KillConverter(pid);
      end = ConverterEnd::TimedOut;
      break;
    }
    const std::array<WaitItem, 2> items{stop.Item(), WaitItem{processFd, POLLIN, false}};
    const auto wait = processFd >= 0 ? left : std::min(left, kReapPollInterval);
    if (WaitForAny(std::span(items), static_cast<int>(wait.count())) == 0) {
      KillConverter(pid);
      end = ConverterEnd::Stopped;
      break;
    }
  }
  if (processFd >= 0) ::close(processFd);
  return end;
}

// Starts `argv[0]` with `argv` as a detached child: standard streams on
// /dev/null, no descriptor of the server's inherited, default signal
// handling and an empty signal mask. Returns the error number of a failed
// start (including the program failing to execute), 0 on success.
int SpawnDetached(const std::array<const char*, 4>& argv, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv.data()), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

StillPressSettings ReadStillPressSettings(const std::filesystem::path& settingsDir) {
  const std::optional<SettingsKey> key = SettingsKey::Open(kServerKeyPath, nullptr, settingsDir);
  if (!key) DebugLog(kLogProblem, "STILLPRESS: Unable to open [%s] registry key for reading.\n", kServerKeyPath);
  StillPressSettings settings;
  settings.frameDirectory = ReadPathSetting(key, "FrameDirectory", kDefaultFrameDirectory);
  settings.convertedFrameDirectory = ReadPathSetting(key, "ConvertedFrameDirectory", kDefaultConvertedFrameDirectory);
  settings.converterProgram = ReadPathSetting(key, "ConverterProgram", DefaultConverterProgram());
  return settings;
}

std::string FrameBaseName(std::string_view imageName) {
  const std::size_t dot = imageName.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(imageName);
  return std::string(imageName.substr(0, dot));
}

bool ListDirectoryFiles(const std::string& directory, std::vector<std::string>& names) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return false;
  const std::size_t first = names.size();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || IsDirectoryEntry(::dirfd(listing), *entry)) continue;
    names.emplace_back(name);
  }
  ::closedir(listing);
  // The order entries come in depends on the file system; sorting makes the
  // order of conversions the same everywhere.
  std::sort(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
  return true;
}

StillPressWatcher::StillPressWatcher(StillPressSettings settings, std::chrono::milliseconds converterTimeLimit)
    : settings_(std::move(settings)), converterTimeLimit_(converterTimeLimit) {
  std::vector<std::string> names;
  if (!ListDirectoryFiles(settings_.frameDirectory, names)) {
    DebugLog(kLogProblem, "STILLPRESS: Frame directory [%s] does not exist, disabling framestore functionality.\n",
             settings_.frameDirectory.c_str());
    return;
  }
  if (!ListDirectoryFiles(settings_.convertedFrameDirectory, names)) {
    DebugLog(kLogProblem,
             "STILLPRESS: Converted frame directory [%s] does not exist, disabling framestore functionality.\n",
             settings_.convertedFrameDirectory.c_str());
    return;
  }
  // The watch is set up before the first scan, so that nothing dropped
  // between the scan and the start of the thread goes unnoticed.
  changeFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (changeFd_ >= 0 && ::inotify_add_watch(changeFd_, settings_.frameDirectory.c_str(),
                                            kFrameDirectoryChanges | IN_ONLYDIR) < 0) {
    changeError_ = errno;
    ::close(changeFd_);
    changeFd_ = -1;
  } else if (changeFd_ < 0) {
    changeError_ = errno;
  }
  ScanFrameDirectory();
  enabled_ = true;
}

StillPressWatcher::~StillPressWatcher() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
  if (changeFd_ >= 0) ::close(changeFd_);
  DebugLog(kLogTrace, "STILLPRESS: Destroyed.\n");
}

bool StillPressWatcher::Start() {
  if (thread_.joinable() || !enabled_ || !stop_.Valid() || !notify_.Valid() || !notifyTimer_.Valid()) return false;
  try {
    thread_ = std::thread(&StillPressWatcher::WatchLoop, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void StillPressWatcher::RequestStop() { stop_.Set(); }

bool StillPressWatcher::ListBothDirectories(std::vector<std::string>& images, std::vector<std::string>& frames) const {
  images.clear();
  frames.clear();
  if (!ListDirectoryFiles(settings_.frameDirectory, images)) {
    DebugLog(kLogProblem, "STILLPRESS: Can't get directory contents for frame directory [%s].\n",
             settings_.frameDirectory.c_str());
    return false;
  }
  if (!ListDirectoryFiles(settings_.convertedFrameDirectory, frames)) {
    DebugLog(kLogProblem, "STILLPRESS: Can't get directory contents for converted frame directory [%s].\n",
             settings_.convertedFrameDirectory.c_str());
    return false;
  }
  return true;
}

bool StillPressWatcher::ScanFrameDirectory() {
  std::vector<std::string> images;
  std::vector<std::string> frames;
  if (!ListBothDirectories(images, frames)) return false;

  bool changed = false;
  for (const std::string& image : images) {
    if (stop_.IsSet()) return changed;
    const std::string base = FrameBaseName(image);
    if (std::binary_search(frames.begin(), frames.end(), base)) {
      DebugLog(kLogTrace, "STILLPRESS: Skipping convert of [%s] as already converted.\n", image.c_str());
      continue;
    }
    if (RunConverter(JoinPath(settings_.frameDirectory, image), base)) changed = true;
  }

  // Frames converted a moment ago count as a change even when the second
  // listing fails, so the listener still hears of them.
  if (!ListBothDirectories(images, frames)) return changed;
  std::set<std::string> bases;
  for (const std::string& image : images) bases.insert(FrameBaseName(image));
  for (const std::string& frame : frames) {
    if (bases.contains(frame)) continue;
    DebugLog(kLogTrace, "STILLPRESS: Base file for [%s] no longer exists, removing converted file.\n", frame.c_str());
    ::unlink(JoinPath(settings_.convertedFrameDirectory, frame).c_str());
    changed = true;
  }
  DebugLog(kLogTrace, "STILLPRESS: Finished scanning frame directory.\n");
  return changed;
}

bool StillPressWatcher::RunConverter(const std::string& inputPath, const std::string& baseName) {
  const std::string outputPath = JoinPath(settings_.convertedFrameDirectory, baseName);
  DebugLog(kLogTrace, "STILLPRESS: Starting converter program for '%s'.\n", baseName.c_str());

  const std::array<const char*, 4> argv{settings_.converterProgram.c_str(), inputPath.c_str(), outputPath.c_str(),
                                        nullptr};
  const auto deadline = Clock::now() + converterTimeLimit_;
  pid_t pid = -1;
  if (SpawnDetached(argv, pid) != 0) {
    const std::string commandLine = "\"" + settings_.converterProgram + "\" \"" + inputPath + "\" \"" + outputPath + "\"";
    DebugLog(kLogProblem, "STILLPRESS: Failed to execute converter (%s), file will not be converted.\n",
             commandLine.c_str());
    return false;
  }

  int status = 0;
  switch (AwaitConverter(pid, deadline, stop_, status)) {
    case ConverterEnd::CannotReap:
      DebugLog(kLogProblem, "STILLPRESS: Unable to retrieve return value of converter for file '%s'.\n",
               inputPath.c_str());
      return false;
    case ConverterEnd::TimedOut:
      // A converter ended mid-write leaves a partial frame; it must not be
      // taken for a converted image by later scans.
      ::unlink(outputPath.c_str());
      DebugLog(kLogProblem, "STILLPRESS: Converter did not finish within %lld ms and was ended, file '%s' was not converted.\n",
               static_cast<long long>(converterTimeLimit_.count()), inputPath.c_str());
      return false;
    case ConverterEnd::Stopped:
      ::unlink(outputPath.c_str());
      DebugLog(kLogTrace, "STILLPRESS: Ended converter for file '%s' as the watcher is stopping.\n", inputPath.c_str());
      return false;
    case ConverterEnd::Exited:
      break;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    DebugLog(kLogProblem, "STILLPRESS: Converter returned but failed to convert file '%s'.\n", inputPath.c_str());
    return false;
  }
  DebugLog(kLogTrace, "STILLPRESS: Successfully converted file '%s'.\n", inputPath.c_str());
  return true;
}

bool StillPressWatcher::IsCompleteOnCreation(const char* name) const {
  // A file that was only just created is still being written: a scan now
  // could convert half an image (a cut-off JPEG decodes, grey at the
  // bottom) and later scans would skip it as converted. Its writer's close,
  // or any other change, brings the scan. A link, symbolic or hard, is
  // whole the moment it appears and no close follows it.
  struct stat info {};
  if (::lstat(JoinPath(settings_.frameDirectory, name).c_str(), &info) != 0) return false;
  return S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink > 1);
}

int StillPressWatcher::ReadChanges(bool& relevant) {
  alignas(inotify_event) std::array<char, kChangeBufferBytes> buffer;
  relevant = false;
  for (;;) {
    const ssize_t length = ::read(changeFd_, buffer.data(), buffer.size());
    if (length < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? 0 : errno;
    }
    if (length == 0) return 0;
    for (ssize_t offset = 0; offset < length;) {
      const auto* change = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
      if (change->mask & IN_IGNORED) return ENOENT;  // the directory itself is gone
      // Subdirectories never matter; a lost record (queue overflow) may have
      // been anything.
      if (change->mask & IN_Q_OVERFLOW) {
        relevant = true;
      } else if (!(change->mask & IN_ISDIR)) {
        if (!(change->mask & IN_CREATE) || IsCompleteOnCreation(change->name)) relevant = true;
      }
      offset += static_cast<ssize_t>(sizeof(inotify_event) + change->len);
    }
  }
}

void StillPressWatcher::WatchLoop() {
  running_ = true;
  DebugLog(kLogTrace, "STILLPRESS: Started directory watcher thread.\n");
  if (changeFd_ < 0) {
    DebugLog(kLogProblem,
             "STILLPRESS: Unable to register for directory change notifications, watcher thread exiting. (0x%08X)\n",
             static_cast<unsigned>(changeError_));
  } else {
    constexpr int kStopIndex = 0;
    constexpr int kChangeIndex = 1;
    constexpr int kTimerIndex = 2;
    std::array<WaitItem, 3> items{stop_.Item(), WaitItem{changeFd_, POLLIN, false}, notifyTimer_.Item()};
    for (;;) {
      const int ready = WaitForAny(std::span(items), kWaitForever);
      if (ready == kStopIndex) {
        DebugLog(kLogTrace, "STILLPRESS: Exiting directory watcher thread on parent request.\n");
        break;
      }
      if (ready == kChangeIndex) {
        bool relevant = false;
        const int error = ReadChanges(relevant);
        if (relevant) {
          DebugLog(kLogTrace, "STILLPRESS: Woke up because directory changed.\n");
          if (ScanFrameDirectory()) {
            DebugLog(kLogTrace, "STILLPRESS: Detected legitimate change, setting notify timer.\n");
            if (!timerArmed_) timerArmed_ = notifyTimer_.ArmOnce(kFrameNotifyDelay);
          }
        }
        if (error != 0) {
          DebugLog(kLogProblem,
                   "STILLPRESS: Unable to reset notification event, disabling framestore functionality. (0x%08X)\n",
                   static_cast<unsigned>(error));
          enabled_ = false;
          items[kChangeIndex].fd = -1;  // poll() skips it: only the stop event and the timer remain
        }
        continue;
      }
      if (ready == kTimerIndex) {
        timerArmed_ = false;
        DebugLog(kLogTrace, "STILLPRESS: Woke up to notify parent of directory change.\n");
        notify_.Set();
        continue;
      }
      DebugLog(kLogFailure, "STILLPRESS: Waiting for directory changes failed, watcher thread exiting. (0x%08X)\n",
               static_cast<unsigned>(errno));
      break;
    }
  }
  DebugLog(kLogTrace, "STILLPRESS: Watcher thread exited.\n");
  running_ = false;
  notify_.Set();
}

}  // namespace vexaport
