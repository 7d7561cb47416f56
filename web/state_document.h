// The live updates the API and the panel receive: the state of the
// session's client model, what changed, and how the session's connection to
// the router server stands.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "client/core/connection_observer.h"
#include "client/core/router_model.h"
#include "web/json_text.h"
#include "web/router_link.h"

namespace vexaport::web {

// "connecting", "syncing" or "connected".
const char* LinkStateName(LinkState state);
// The JSON name of what changed ("videoRouting", "outputLocks", ...; "all"
// for the whole state).
const char* ChangeName(ChangeCode code);

// What a live update (server-sent event or WebSocket message) carries:
// {"change": what changed, "connection": LinkStateName, "state": the state
// document of docs/state-json.md, as GET /api/v1/state answers it}.
nlohmann::json LiveMessage(const RouterLink& link, const std::string& change);

// The members of the state document (StateMember bits) whose own list a
// change of the model touches; a change of the router's presence or a new
// first dump touches them all. An input's label also shows as the label of
// the sources that take that input: an update leaves those to the reader,
// who has the new label in "inputs".
uint32_t ChangedMembers(ChangeCode code);

// The panel's lighter live update: {"change", "connection", "update": a
// state document of only the `members` that changed}.
nlohmann::json LiveUpdate(const RouterLink& link, const std::string& change, uint32_t members);

}  // namespace vexaport::web
