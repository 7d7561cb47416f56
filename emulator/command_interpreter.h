// The emulator's console: one command a line on standard input, one reply
// line for each (see emulator/README.md for the commands).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "emulator/device_server.h"
#include "emulator/fault_plan.h"
#include "emulator/request_handler.h"
#include "emulator/router_state.h"

namespace vexaport {

class CommandInterpreter {
 public:
  CommandInterpreter(const RouterState& router, const RequestHandler& handler, FaultPlan& faults,
                     DeviceServer& server)
      : router_(router), handler_(handler), faults_(faults), server_(server) {}

  // Runs one command line and returns its reply without the line feed: the
  // state as one line of JSON, "ok", or "error: " and the reason.
  std::string Execute(std::string_view line);

  // The router's state as the "state" command reports it.
  nlohmann::json State() const;

 private:
  const RouterState& router_;
  const RequestHandler& handler_;
  FaultPlan& faults_;
  DeviceServer& server_;
};

}  // namespace vexaport
