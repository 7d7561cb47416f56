// vexaportctl's command line: the options that may stand anywhere, the
// command and its arguments, and the exit statuses every command shares.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexaport::cli {

// Exit statuses, as --help and the manual page list them.
enum ExitStatus : int {
  kExitDone = 0,
  kExitRefused = 1,      // the server refused something ("NAK" or a line dropped without a word)
  kExitUsage = 2,        // the command line is wrong (also an unknown or ambiguous label)
  kExitUnreachable = 3,  // the server cannot be reached, or the connection was lost
  kExitRouterAbsent = 4,
  kExitTimeout = 5,      // the server did not answer in time
};

inline constexpr double kDefaultTimeoutSeconds = 5.0;

struct Options {
  std::optional<std::string> host;  // unset: the control client's setting
  std::optional<std::string> port;
  std::string source;               // local address to connect from
  double timeoutSeconds = kDefaultTimeoutSeconds;
  bool json = false;
  bool zeroBased = false;  // numbers as on the wire, from 0
  bool labels = false;     // save: labels and directions too
  bool dryRun = false;     // recall: show what would change, send nothing
  bool help = false;
  bool version = false;
  std::vector<std::string> words;  // the command and its arguments
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;  // why there are none
};

// Reads the arguments after the program name. Options may come before or
// after the command; "--" ends them (a label may then begin with "-").
ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

// The text of --help.
std::string UsageText();

}  // namespace vexaport::cli
