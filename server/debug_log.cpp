#include "server/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/format_text.h"
#include "common/settings_store.h"

namespace vexaport {
namespace {

std::atomic<uint32_t> g_threshold{kDefaultLogThreshold};
std::atomic<uint64_t> g_rotateBytes{uint64_t{kDefaultLogRotateKB} * 1024};
std::atomic<uint32_t> g_keptFiles{kDefaultLogKeptFiles};

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

const char* NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

std::filesystem::path OldLogPath(const std::filesystem::path& path, uint32_t n) {
  return path.string() + "." + std::to_string(n);
}

// Opens the log for appending. In a folder that others may write to (as
// /tmp), a link planted under the log's name is not followed and a file
// that another user owns is refused, so the log never writes elsewhere.
int OpenLogFile(const std::filesystem::path& path) {
  struct stat folder{};
  const bool shared = ::stat(path.parent_path().c_str(), &folder) == 0 && (folder.st_mode & S_IWOTH) != 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (shared ? O_NOFOLLOW : 0), 0644);
  if (fd < 0) return -1;
  struct stat file{};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || (shared && file.st_uid != ::geteuid())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Moves the log to vexalog.log.1 (and each older one a number up, the
// oldest beyond the kept count dropped). A log that cannot be moved is
// emptied instead, so the log never outgrows its limit.
void RotateLog(const std::filesystem::path& path, int fd, uint32_t kept) {
  bool moved = false;
  if (kept > 0) {
    for (uint32_t n = kept - 1; n >= 1; --n) ::rename(OldLogPath(path, n).c_str(), OldLogPath(path, n + 1).c_str());
    moved = ::rename(path.c_str(), OldLogPath(path, 1).c_str()) == 0;
  }
  if (!moved) {
    [[maybe_unused]] const int ignored = ::ftruncate(fd, 0);  // a log that cannot be emptied is still written
  }
}

}  // namespace

void ReadLogThreshold() {
  uint32_t threshold = kDefaultLogThreshold;
  uint32_t rotateKB = kDefaultLogRotateKB;
  uint32_t kept = kDefaultLogKeptFiles;
  if (auto key = SettingsKey::Open(kServerKeyPath)) {
    if (auto level = key->ReadDword("DebugLvl")) threshold = *level;
    if (auto value = key->ReadDword("DebugLogRotateKB")) rotateKB = *value;
    if (auto value = key->ReadDword("DebugLogKeptFiles")) kept = std::min(*value, kMostLogKeptFiles);
  }
  g_threshold = threshold;
  SetLogRotation(uint64_t{rotateKB} * 1024, kept);
}

void SetLogRotation(uint64_t rotateBytes, uint32_t keptFiles) {
  g_rotateBytes = rotateBytes;
  g_keptFiles = keptFiles;
}

void SetLogThreshold(uint32_t threshold) { g_threshold = threshold; }
uint32_t LogThreshold() { return g_threshold; }

std::filesystem::path LogFilePath() {
  std::filesystem::path dir = "/tmp";
  if (const char* v = NonEmptyEnv("VEXAPORT_LOG_DIR")) {
    dir = v;
  } else if (const char* logs = NonEmptyEnv("LOGS_DIRECTORY")) {
    // systemd lists one folder per LogsDirectory= entry, separated by colons.
    const std::string all = logs;
    dir = all.substr(0, all.find(':'));
  }
  return dir / "vexalog.log";
}

void DebugLog(uint32_t level, const char* format, ...) {
  if (level < g_threshold.load(std::memory_order_relaxed)) return;

  va_list args;
  va_start(args, format);
  const std::string message = FormatTextV(format, args);
  va_end(args);

  const std::filesystem::path path = LogFilePath();
  std::lock_guard<std::mutex> guard(LogLock());
  int fd = OpenLogFile(path);
  if (fd < 0) {
    std::fputs("VEXAPORT ERROR: Can't open debug log for writing!\n", stderr);
    return;
  }
  const uint64_t limit = g_rotateBytes;
  struct stat file{};
  if (limit > 0 && ::fstat(fd, &file) == 0 && file.st_size > 0 &&
      static_cast<uint64_t>(file.st_size) + message.size() > limit) {
    RotateLog(path, fd, g_keptFiles);
    ::close(fd);
    fd = OpenLogFile(path);
    if (fd < 0) {
      std::fputs("VEXAPORT ERROR: Can't open debug log for writing!\n", stderr);
      return;
    }
  }
  for (std::size_t written = 0; written < message.size();) {
    const ssize_t n = ::write(fd, message.data() + written, message.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk costs this message only
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

Event& StopEvent() {
  static Event event(Event::Reset::Manual, false);
  return event;
}

WaitableTimer& SettingsTimer() {
  static WaitableTimer timer;
  return timer;
}

std::mutex& ClientFlagLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace vexaport
