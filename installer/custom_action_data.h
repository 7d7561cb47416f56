// CustomActionData: the one input of the installer helper, and its tokens.
//
// The data is a list cut at commas; empty tokens are skipped. A token is a
// key letter, one separator character of any kind and the value, so
// "A=host" and "A:host" both give key 'A' and value "host". For Install the
// first character selects the mode: '1' server, '2' client.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "installer/install_log.h"

namespace vexaport::installer {

// The name of the environment variable that carries the data when it is
// not on the command line.
inline constexpr const char* kCustomActionDataVariable = "CustomActionData";

// The data: `given` when it is not null, else the environment variable.
// nullopt when there is none or when it is longer than
// kMaxCustomActionDataUnits UTF-16 units (a value that does not fit counts
// as none at all, never as a truncated one).
std::optional<std::string> ReadCustomActionData(const char* given);

// Calls `visit` for each non-empty token in order with its key letter and
// its value (the token without its first two characters; empty when the
// token is shorter).
void ForEachToken(std::string_view data, const std::function<void(char key, std::string_view value)>& visit);

// The decimal value of the leading digits of `text`: 0 when it does not
// start with a digit, UINT32_MAX when the digits do not fit.
uint32_t LeadingDecimal(std::string_view text);

// Start types the server mode asks for.
enum class StartType : int { Automatic = 1, OnDemand = 2 };

// The start type an S token's value gives: 1 or 2 as written; any other
// number, or text without leading digits, gives Automatic; an empty value
// keeps `current`.
StartType StartTypeFromText(std::string_view text, StartType current);

struct ServerInstallData {
  std::string account;           // A: the service account, empty when none
  std::string password;          // P: its password, empty when none
  StartType startType = StartType::Automatic;  // S
  std::string installDirectory;  // D: ends with a slash
};

struct ClientInstallData {
  std::string address;  // A: the server's host name or address
  std::string port;     // P: the server's TCP port as written
};

// The password as it appears in log lines: asterisks of a fixed length, so
// the line tells neither the password nor its length.
inline constexpr const char* kMaskedPassword = "********";

// Reads the server mode's tokens, logging one "Found ..." line for each
// recognised token (the password masked). A later token of the same key
// replaces the earlier value.
ServerInstallData ParseServerData(std::string_view data, InstallLog& log);

// Reads the client mode's tokens, logging one "Found ..." line for each.
ClientInstallData ParseClientData(std::string_view data, InstallLog& log);

}  // namespace vexaport::installer
