/*
 * Compares two whole state documents and turns each difference into a small JSON event, then
 * renders events as text lines. StateEvents walks the port arrays in kMembers order and visits the
 * indices of the after document. It reads both sides through Field, which gives a null JSON for a
 * missing array, index or field, so an entry added on one side compares as a change. EventText
 * reverses the encoding: it maps kind words back through KindFromWord and describes ports with
 * PortNames.
 */
#include "client/cli/watch_events.h"

#include <array>
#include <string_view>

#include "client/core/router_types.h"

namespace vexaport::cli {
namespace {

using nlohmann::json;

struct Member {
  const char* name;  // array in the state document
  PortKind kind;
};
// This table's order sets the order of events across kinds; the frame list is not here and is
// compared whole after all ports.
constexpr std::array<Member, 6> kMembers{{
    {"inputs", PortKind::Input},
    {"outputs", PortKind::VideoOutput},
    {"monitoringOutputs", PortKind::MonitoringOutput},
    {"serialPorts", PortKind::SerialPort},
    {"processingUnits", PortKind::ProcessingUnit},
    {"frameBuffers", PortKind::FrameBuffer},
}};

const json& Field(const json& document, const char* array, std::size_t i, const char* name) {
  // A shared null returned by reference, so a missing field never hands out a reference to a
  // temporary.
  static const json kNothing;
  if (!document.contains(array) || i >= document[array].size()) return kNothing;
  const json& port = document[array][i];
  const auto found = port.find(name);
  return found == port.end() ? kNothing : *found;
}

// A source without its label: a label change is reported as a label event.
json Bare(const json& source) {
  if (!source.is_object()) return source;
  // Only kind and index are kept, so a source whose label alone changed compares equal; a missing
  // kind or index becomes "" or 0, and a non-object such as null passes through unchanged.
  return {{"kind", source.value("kind", "")}, {"index", source.value("index", 0)}};
}

json PortEvent(const char* event, PortKind kind, std::size_t index) {
  return {{"event", event}, {"kind", KindWord(kind)}, {"index", index}};
}

}  // namespace

std::vector<json> StateEvents(const json& before, const json& after) {
  std::vector<json> events;
  const bool wasPresent = before.value("routerPresent", false);
  const bool present = after.value("routerPresent", false);
  if (wasPresent != present) events.push_back({{"event", "router"}, {"present", present}});
  for (const auto& [array, kind] : kMembers) {
    // Only indices present in `after` are visited; an entry that exists only in `before` produces
    // no event.
    const std::size_t count = after.contains(array) ? after[array].size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
      const auto changed = [&](const char* name) { return Field(before, array, i, name) != Field(after, array, i, name); };
      if (kind != PortKind::ProcessingUnit && changed("label")) {
        json event = PortEvent("label", kind, i);
        event["label"] = Field(after, array, i, "label");
        events.push_back(std::move(event));
      }
      if (changed("direction")) {
        json event = PortEvent("direction", kind, i);
        event["direction"] = Field(after, array, i, "direction");
        events.push_back(std::move(event));
      }
      // Routes are compared only when the router is present in both, so a router appearing or
      // vanishing yields one router event rather than a route event per port.
      if (wasPresent && present) {
        for (const char* name : {"source", "connectedTo", "frame"}) {
          const json& now = Field(after, array, i, name);
          // Sources are compared and reported bare, so relabelling the source port gives a label
          // event only; connectedTo and frame are compared as they are.
          if (name == std::string_view("source") ? Bare(Field(before, array, i, name)) != Bare(now) : changed(name)) {
            json event = PortEvent("route", kind, i);
            event[name] = name == std::string_view("source") ? Bare(now) : now;
            events.push_back(std::move(event));
          }
        }
      }
      if (changed("lock")) {
        json event = PortEvent("lock", kind, i);
        event["lock"] = Field(after, array, i, "lock");
        events.push_back(std::move(event));
      }
    }
  }
  // A missing frames member counts as an empty array, so it equals an explicit [].
  if (before.value("frames", json::array()) != after.value("frames", json::array())) {
    events.push_back({{"event", "frames"}, {"frames", after.value("frames", json::array())}});
  }
  return events;
}

std::string EventText(const json& event, const PortNames& names) {
  const std::string type = event.value("event", "");
  if (type == "router") return event.value("present", false) ? "router present" : "router absent";
  if (type == "frames") {
    std::string text = "frames";
    // The first frame follows a blank and later ones a comma, e.g. ["A","B"] gives "frames A, B".
    for (const json& frame : event["frames"]) text += (text == "frames" ? " " : ", ") + frame.get<std::string>();
    return text;
  }
  const std::optional<PortKind> kind = KindFromWord(event.value("kind", ""));
  const auto index = event.value("index", 0);
  // A kind word KindFromWord does not know is printed as it stands instead of being described.
  const std::string port = kind ? names.Describe(*kind, index) : std::string(event.value("kind", ""));
  if (type == "label") return "label " + port;
  if (type == "direction") return "direction " + port + " " + event.value("direction", "");
  if (type == "lock") return "lock " + port + " " + event.value("lock", "");
  if (event.contains("source")) {
    const json& source = event["source"];
    if (!source.is_object()) return "route " + port + " <- nothing";
    // Only a source kind of "processingUnit" names a processing unit; any other kind is described
    // as an input.
    const PortKind sourceKind = source.value("kind", "") == "processingUnit" ? PortKind::ProcessingUnit : PortKind::Input;
    return "route " + port + " <- " + names.Describe(sourceKind, source.value("index", 0));
  }
  if (event.contains("connectedTo")) {
    const json& partner = event["connectedTo"];
    // A partner that is not an integer, such as null, reads as disconnected.
    if (!partner.is_number_integer()) return "route " + port + " disconnected";
    return "route " + port + " <-> " + names.Describe(PortKind::SerialPort, partner.get<int32_t>());
  }
  // Route events with neither source nor connectedTo are taken as frame routes; a frame that is
  // not a string shows as nothing.
  const json& frame = event.value("frame", json());
  return "route " + port + " <- " + (frame.is_string() ? "frame " + frame.get<std::string>() : std::string("nothing"));
}

}  // namespace vexaport::cli
