/*
 * Turns the argument list after the program name into an Options value or an error text, and holds
 * the --help text. ParseOptions walks the arguments once, left to right. Anything not shaped like
 * an option becomes a command word, and flags set booleans. The four valued options are matched by
 * Named, fetched by TakeValue and then checked. The first bad argument ends the walk with no
 * options and a message, and a later valued option overwrites an earlier one.
 */
#include "client/cli/cli_options.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vexaport::cli {
namespace {

// Options that take a value, as "--name VALUE" or "--name=VALUE".
bool TakeValue(std::string_view name, const std::vector<std::string>& arguments, std::size_t& i,
               std::string& value, std::string& error) {
  // Both forms give a value. "--port=9990" yields the text after the equals sign, which may be
  // empty. "--port 9990" takes the next argument and advances i past it, so the caller's loop does
  // not read it again as a word.
  const std::string& argument = arguments[i];
  const std::string prefix = std::string(name) + "=";
  if (argument.rfind(prefix, 0) == 0) {
    value = argument.substr(prefix.size());
    return true;
  }
  // A valued option given as the last argument has nothing to take, as in {"status", "--host"}.
  if (i + 1 >= arguments.size()) {
    error = "option " + std::string(name) + " needs a value";
    return false;
  }
  value = arguments[++i];
  return true;
}

// Matches the bare name or the name followed by '='. So "--port=80" matches "--port", while
// "--portal" does not and falls through to the unknown-option error.
bool Named(std::string_view argument, std::string_view name) {
  return argument == name || (argument.size() > name.size() && argument.rfind(name, 0) == 0 &&
                              argument[name.size()] == '=');
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  std::string error;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Arguments that are too short or don't start with '-' are words, so a lone "-" stays a word
    // for save and recall. So does a '-' followed by a digit, such as "-3", and every argument
    // after "--".
    if (optionsEnded || argument.size() < 2 || argument[0] != '-' ||
        (argument[1] >= '0' && argument[1] <= '9')) {
      options.words.push_back(argument);
      continue;
    }
    std::string value;
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--zero-based") {
      options.zeroBased = true;
    } else if (argument == "--labels") {
      options.labels = true;
    } else if (argument == "--dry-run" || argument == "-n") {
      options.dryRun = true;
    } else if (Named(argument, "--host")) {
      if (!TakeValue("--host", arguments, i, value, error)) return {std::nullopt, error};
      // "--host=" gives an empty value, which TakeValue accepts but a host cannot be.
      if (value.empty()) return {std::nullopt, "option --host needs a host name or address"};
      options.host = value;
    } else if (Named(argument, "--port")) {
      if (!TakeValue("--port", arguments, i, value, error)) return {std::nullopt, error};
      char* end = nullptr;
      // The whole text must parse as a decimal number from 1 to 65535. For "80x", end stops at
      // 'x', and "0" or "70000" fall outside the range. The option keeps the text as given, not
      // the parsed number.
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 1 || port > 65535) {
        return {std::nullopt, "option --port needs a port number from 1 to 65535, not \"" + value + "\""};
      }
      options.port = value;
    } else if (Named(argument, "--source")) {
      if (!TakeValue("--source", arguments, i, value, error)) return {std::nullopt, error};
      options.source = value;
    } else if (Named(argument, "--timeout")) {
      if (!TakeValue("--timeout", arguments, i, value, error)) return {std::nullopt, error};
      char* end = nullptr;
      // strtod also reads forms such as "1e1" or "0.25", and isfinite shuts out infinities and
      // NaN. The accepted range is above 0 up to 86400, so "0" and "90000" both fail.
      const double seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
        return {std::nullopt, "option --timeout needs a number of seconds above 0, not \"" + value + "\""};
      }
      options.timeoutSeconds = seconds;
    } else {
      // Any other argument made of '-' and a non-digit ends parsing here, including combined short
      // flags such as "-nh".
      return {std::nullopt, "unknown option " + argument};
    }
  }
  // An empty words list is not an error here; the caller decides what no command means.
  return {options, {}};
}

std::string UsageText() {
  // The commands, options and exit statuses described here are the ones Run dispatches on,
  // ParseOptions accepts and ExitStatus defines, so a change to any of them needs the same change
  // in this text.
  return R"(Usage: vexaportctl [OPTIONS] COMMAND [ARGUMENTS]

Controls a Teamstead Vexaport router through its server, from the shell.

Commands:
  status                          server reached, router present, port counts
  show [routes|labels|locks|serial|frames|all]
                                  the state as a table (--json: one document)
  route output|monitor DEST SOURCE
  route serial DEST PORT|disconnect
  route processing UNIT INPUT
  route framebuffer 1 FRAME       route a source to a destination
  label input|output|monitor|serial N TEXT
  direction N control|slave       set a serial port's direction
  lock output|monitor|serial|processing|framebuffer N
  unlock output|monitor|serial|processing|framebuffer N
  watch                           print each change as it arrives, until interrupted
  save FILE [--labels]            write the routing (and labels, directions) as a salvo
  recall FILE [--dry-run]         make the routing what the salvo says
  completion bash|zsh|fish        print a completion script

Ports go by number, counted from 1 as the control client's captions count
(--zero-based: from 0, as on the wire), or by label (exact, ignoring case).
"Frame Store" and "Down Converter" are sources of outputs and monitors.

Options (before or after the command):
  --host HOST        server (default: the control client's setting, else this computer)
  --port PORT        TCP port (default: the control client's setting, else 9990)
  --source ADDRESS   connect from this local address (the server knows
                     a workstation, and its locks, by its address)
  --timeout SECONDS  wait at most this long for each step (default 5)
  --json             machine-readable output (show, status, watch)
  --zero-based       port numbers from 0
  --labels           save labels and serial directions too
  -n, --dry-run      recall: print what would change, send nothing
  -h, --help         this text
      --version      the program's version

Exit status:
  0  done
  1  the server refused something ("NAK", or a line it dropped without a
     word, such as a port locked by another workstation); each is named on
     standard error
  2  usage: a wrong command line, an unknown or ambiguous label
  3  the server cannot be reached, or the connection was lost
  4  the router is absent
  5  timeout: the server did not answer in time
)";
}

}  // namespace vexaport::cli
