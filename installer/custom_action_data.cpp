/*
 * Reads the installer's CustomActionData and splits it into key and value tokens. ForEachToken
 * cuts the text at commas and passes each token's key and value to a visitor. ParseServerData and
 * ParseClientData use that visitor to fill their structs and log what they found.
 */
#include "installer/custom_action_data.h"

#include <cstdlib>

#include "common/utf.h"
#include "installer/install_layout.h"

namespace vexaport::installer {

std::optional<std::string> ReadCustomActionData(const char* given) {
  const char* data = given != nullptr ? given : std::getenv(kCustomActionDataVariable);
  if (data == nullptr) return std::nullopt;
  std::string text(data);
  // The limit is checked against the size of the text after Utf8ToUtf16 converts it, not against
  // the UTF-8 byte count.
  if (Utf8ToUtf16(text).size() > kMaxCustomActionDataUnits) return std::nullopt;
  return text;
}

void ForEachToken(std::string_view data, const std::function<void(char key, std::string_view value)>& visit) {
  std::size_t start = 0;
  // The <= lets the token after the last comma be visited. Example: "A=host,P=80" gives ('A',
  // "host") and then ('P', "80"). A trailing comma adds one more token, which is empty and
  // skipped.
  while (start <= data.size()) {
    std::size_t end = data.find(',', start);
    if (end == std::string_view::npos) end = data.size();
    const std::string_view token = data.substr(start, end - start);
    if (!token.empty()) visit(token[0], token.size() > 2 ? token.substr(2) : std::string_view());
    start = end + 1;
  }
}

uint32_t LeadingDecimal(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // The check runs after each digit, so the 64-bit value never exceeds 10 * UINT32_MAX + 9.
    // Example: "4294967296" returns UINT32_MAX.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

StartType StartTypeFromText(std::string_view text, StartType current) {
  if (text.empty()) return current;
  const uint32_t number = LeadingDecimal(text);
  // Only the number 2 gives OnDemand, so "2x" gives OnDemand. "1", "7" and the UINT32_MAX of an
  // overflow all give Automatic.
  return number == static_cast<uint32_t>(StartType::OnDemand) ? StartType::OnDemand : StartType::Automatic;
}

ServerInstallData ParseServerData(std::string_view data, InstallLog& log) {
  ServerInstallData result;
  ForEachToken(data, [&](char key, std::string_view value) {
    const std::string text(value);
    switch (key) {
      case 'A':
        result.account = text;
        log.Logf("VPCSINSTALL: Found service account: %s\n", text.c_str());
        break;
      case 'P':
        result.password = text;
        // Only the fixed mask is logged, never the value itself.
        log.Logf("VPCSINSTALL: Found service password: %s\n", kMaskedPassword);
        break;
      case 'S':
        // The raw value is passed so that an empty one keeps the start type already set.
        result.startType = StartTypeFromText(value, result.startType);
        log.Logf("VPCSINSTALL: Found start type %d\n", static_cast<int>(result.startType));
        break;
      case 'D':
        result.installDirectory = text;
        log.Logf("VPCSINSTALL: Found install path: %s\n", text.c_str());
        break;
      default:
        break;
    }
  });
  return result;
}

ClientInstallData ParseClientData(std::string_view data, InstallLog& log) {
  ClientInstallData result;
  ForEachToken(data, [&](char key, std::string_view value) {
    const std::string text(value);
    if (key == 'A') {
      result.address = text;
      log.Logf("VPCINSTALL: Found server address: %s\n", text.c_str());
    } else if (key == 'P') {
      result.port = text;
      log.Logf("VPCINSTALL: Found server port: %s\n", text.c_str());
    }
  });
  return result;
}

}  // namespace vexaport::installer
