// Where the installer helper reports: one line per message, each beginning
// "VPCSINSTALL: " (server side) or "VPCINSTALL: " (client side). The system
// log writes every line to standard error and to syslog; tests collect them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexaport::installer {

class InstallLog {
 public:
  virtual ~InstallLog() = default;

  // printf-style; the format carries its own "\n". Control characters in
  // the formatted text (other than the final line feed) are replaced by
  // '?', so a value taken from the installation cannot forge further lines.
  void Logf(const char* format, ...) __attribute__((format(printf, 2, 3)));

 protected:
  // One finished line, ending in "\n".
  virtual void Write(std::string_view line) = 0;
};

// Standard error and syslog (facility user, level info).
class SystemInstallLog final : public InstallLog {
 protected:
  void Write(std::string_view line) override;
};

// Keeps every line, for tests and for callers that show them later.
class CollectingInstallLog final : public InstallLog {
 public:
  const std::vector<std::string>& Lines() const { return lines_; }
  // Every line joined, in order.
  std::string Text() const;

 protected:
  void Write(std::string_view line) override;

 private:
  std::vector<std::string> lines_;
};

}  // namespace vexaport::installer
