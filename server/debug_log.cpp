#include "server/debug_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/format_text.h"
#include "common/settings_store.h"

namespace vexaport {
namespace {

std::atomic<uint32_t> g_threshold{kDefaultLogThreshold};

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

const char* NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

void ReadLogThreshold() {
  uint32_t threshold = kDefaultLogThreshold;
  if (auto key = SettingsKey::Open(kServerKeyPath)) {
    if (auto level = key->ReadDword("DebugLvl")) threshold = *level;
  }
  g_threshold = threshold;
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
  if (std::FILE* file = std::fopen(path.c_str(), "ae")) {
    std::fwrite(message.data(), 1, message.size(), file);
    std::fclose(file);
  } else {
    std::fputs("VEXAPORT ERROR: Can't open debug log for writing!\n", stderr);
  }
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
