#include "common/format_text.h"

#include <cstdio>

namespace vexaport {

std::string FormatTextV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    // vsnprintf writes the terminator one past the end, into the string's own.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  return text;
}

}  // namespace vexaport
