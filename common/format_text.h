// printf-style formatting into a std::string.
#pragma once

#include <cstdarg>
#include <string>

namespace vexaport {

// The text `format` makes of `args`, sized exactly; empty when the format
// is bad. `args` is consumed.
std::string FormatTextV(const char* format, va_list args);

}  // namespace vexaport
