// JSON text as the gateway sends it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vexaport::web {

// `value` as compact JSON text. Text that is not valid UTF-8 (a request's
// path quoted in an error, say) is replaced rather than thrown on, so that
// a stray byte never ends the program.
inline std::string JsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vexaport::web
