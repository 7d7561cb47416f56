// --help and --version, as every program of the product answers them:
// usage or "<program> <version>" on standard output, exit status 0, nothing
// else done (a window-based program answers before it opens a window).
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>

namespace vexaport {

#ifndef VEXAPORT_VERSION
#error "VEXAPORT_VERSION is not defined: link the target with vexaport_options"
#endif
inline constexpr const char* kProductVersion = VEXAPORT_VERSION;

// When the only argument is "--help" or "--version", prints `usage` (which
// ends with a line feed) or the program's name and version and returns the
// exit status 0; otherwise returns nothing and prints nothing.
inline std::optional<int> AnswerInfoOption(int argc, const char* const* argv, const char* program,
                                           const char* usage) {
  if (argc != 2) return std::nullopt;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", program, kProductVersion);
  } else {
    return std::nullopt;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace vexaport
