// The router's state as the API and the panel receive it: the state of the
// session's client model, and how the session's connection to the router
// server stands.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "client/core/connection_observer.h"
#include "client/core/router_model.h"
#include "web/router_link.h"

namespace vexaport::web {

// "connecting", "syncing" or "connected".
const char* LinkStateName(LinkState state);
// The JSON name of what changed ("videoRouting", "outputLocks", ...; "all"
// for the whole state).
const char* ChangeName(ChangeCode code);

// The router as `model` shows it.
nlohmann::json RouterStateJson(const CRouterModel& model);

// {"connection": ..., "router": RouterStateJson}
nlohmann::json StateDocument(const RouterLink& link);

}  // namespace vexaport::web
