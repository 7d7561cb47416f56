// The shell completion scripts, as installed with the package and as
// `vexaportctl completion SHELL` prints them.
#pragma once

#include <string_view>

namespace vexaport::cli {

// The script for "bash", "zsh" or "fish"; empty for any other shell.
std::string_view CompletionScript(std::string_view shell);

}  // namespace vexaport::cli
