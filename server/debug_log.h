// The server's one log function and its process-wide objects.
//
// DebugLog appends a formatted message to vexalog.log in $VEXAPORT_LOG_DIR,
// else $LOGS_DIRECTORY (set by systemd), else /tmp, when the message's level
// reaches the threshold read from the server's "DebugLvl" setting (256 until
// read, so nothing is written by default). The file is opened and closed for
// every message, so it may be moved or deleted while the server runs, and
// it is rotated at a size. When it cannot be opened (or, in a folder others
// may write to, it is a link or another user's file), a fixed line goes to
// standard error instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "common/wait.h"

namespace vexaport {

inline constexpr uint32_t kLogTrace = 0;    // what the server does
inline constexpr uint32_t kLogProblem = 1;  // a problem the server survives
inline constexpr uint32_t kLogFailure = 7;  // a failure that stops the service or the listener
inline constexpr uint32_t kDefaultLogThreshold = 256;
// The log is moved aside once it would grow past "DebugLogRotateKB"
// kilobytes (0: never), keeping "DebugLogKeptFiles" old logs
// (vexalog.log.1 the newest); so even a server logging everything for
// months holds at most (kept + 1) times the limit.
inline constexpr uint32_t kDefaultLogRotateKB = 10240;
inline constexpr uint32_t kDefaultLogKeptFiles = 3;
inline constexpr uint32_t kMostLogKeptFiles = 99;

// The server's settings key, under the account's settings directory.
inline constexpr const char* kServerKeyPath = "Software\\Veltrane Design\\Veltrane Teamstead Vexaport Daemon";

// Sets the threshold from the "DebugLvl" REG_DWORD of the server's key
// (256 when the key or value is missing or of another type).
void ReadLogThreshold();
// Sets the threshold directly (tests).
void SetLogThreshold(uint32_t threshold);
// Sets the rotation size in bytes (0: never) and the old logs kept.
void SetLogRotation(uint64_t rotateBytes, uint32_t keptFiles);
uint32_t LogThreshold();

// The log file's path, from the environment at the time of the call.
std::filesystem::path LogFilePath();

// printf-style; the format and %s arguments are UTF-8. Never fails towards
// its caller. Each message is one uninterrupted append.
void DebugLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Process-wide objects shared by the server's parts. They live until the
// process ends.
Event& StopEvent();             // manual reset: the service is stopping
WaitableTimer& SettingsTimer(); // armed when settings changed; the listener saves when it fires
std::mutex& ClientFlagLock();   // guards every session's pending flags and wake event

}  // namespace vexaport
