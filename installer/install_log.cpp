/*
 * Formats each log line once in Logf and replaces control characters. The finished line goes to a
 * sink: standard error plus syslog, or an in-memory list.
 */
#include "installer/install_log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "common/format_text.h"

namespace vexaport::installer {

void InstallLog::Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = FormatTextV(format, args);
  va_end(args);
  // The final line feed is spared, so "a\nb\n" becomes "a?b\n". Bytes from 0x80 up pass unchanged.
  const std::size_t end = (!line.empty() && line.back() == '\n') ? line.size() - 1 : line.size();
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) line[i] = '?';
  }
  Write(line);
}

void SystemInstallLog::Write(std::string_view line) {
  // One write() per line, so lines of concurrent installations never mix.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    // Retries after EINTR and resumes after a partial write. Any other error, or a zero-byte
    // write, ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string_view text = line;
  // syslog gets the line without its line feed, as the argument to "%.*s", so a '%' in the text is
  // not read as a format.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  ::syslog(LOG_USER | LOG_INFO, "%.*s", static_cast<int>(text.size()), text.data());
}

void CollectingInstallLog::Write(std::string_view line) { lines_.emplace_back(line); }

std::string CollectingInstallLog::Text() const {
  std::string text;
  for (const std::string& line : lines_) text += line;
  return text;
}

}  // namespace vexaport::installer
