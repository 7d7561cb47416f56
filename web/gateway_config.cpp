/*
 * Turns the gateway's JSON configuration text into a GatewayConfig, and writes a password hash
 * back into such text. ParseGatewayConfig first checks that the text is a JSON object and that
 * every member name is known. It then reads each known member through small readers. A reader
 * leaves the default in place when its member is absent, and reports the first wrong member
 * through Fail. LoadGatewayConfig wraps the parser for a file path, and WithPasswordHash edits the
 * raw JSON without building a GatewayConfig.
 */
#include "web/gateway_config.h"

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace vexaport::web {
namespace {

using nlohmann::json;

// Always returns false, so a reader can end with return Fail(...) and a caller can assign the
// result to ok. A null error pointer just drops the message.
bool Fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// An absent member leaves out untouched, so the GatewayConfig default stays; only a present member
// that is not a string is an error.
bool ReadString(const json& object, const char* name, std::string& out, std::string* error) {
  const auto it = object.find(name);
  if (it == object.end()) return true;
  if (!it->is_string()) return Fail(error, std::string("\"") + name + "\" must be a string");
  out = it->get<std::string>();
  return true;
}

bool ReadPort(const json& object, const char* name, uint16_t& out, std::string* error) {
  const auto it = object.find(name);
  if (it == object.end()) return true;
  // The type test runs first, so get<int64_t> only ever reads an integer. The values 0, -1 and
  // 65536 fail, and so does 8990.0, which JSON holds as a floating number.
  if (!it->is_number_integer() || it->get<int64_t>() < 1 || it->get<int64_t>() > 65535) {
    return Fail(error, std::string("\"") + name + "\" must be a port number from 1 to 65535");
  }
  out = static_cast<uint16_t>(it->get<int64_t>());
  return true;
}

}  // namespace

std::optional<GatewayConfig> ParseGatewayConfig(const std::string& text, std::string* error) {
  // Parses without exceptions: malformed text gives a discarded value instead of throwing, and the
  // next line catches it.
  const json object = json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    Fail(error, "the configuration is not a JSON object");
    return std::nullopt;
  }
  static const std::set<std::string> kKnown = {"listenAddress", "listenPort",   "serverHost",  "serverPort",
                                                "localAddress",  "passwordHash", "requirePassword",
                                                "tlsCertificate", "tlsKey",      "allowedOrigins"};
  // Any member outside kKnown fails the whole text, so a misspelt name such as listenport is
  // reported instead of silently keeping the default.
  for (const auto& [name, value] : object.items()) {
    if (kKnown.count(name) == 0) {
      Fail(error, "unknown member \"" + name + "\"");
      return std::nullopt;
    }
  }
  GatewayConfig config;
  // The && chain stops at the first reader that fails, so error names only that member and later
  // members are not read.
  bool ok = ReadString(object, "listenAddress", config.listenAddress, error) &&
            ReadPort(object, "listenPort", config.listenPort, error) &&
            ReadString(object, "serverHost", config.serverHost, error) &&
            ReadPort(object, "serverPort", config.serverPort, error) &&
            ReadString(object, "localAddress", config.localAddress, error) &&
            ReadString(object, "passwordHash", config.passwordHash, error) &&
            ReadString(object, "tlsCertificate", config.tlsCertificate, error) &&
            ReadString(object, "tlsKey", config.tlsKey, error);
  if (ok && object.contains("requirePassword")) {
    if (!object["requirePassword"].is_boolean()) {
      ok = Fail(error, "\"requirePassword\" must be true or false");
    } else {
      config.requirePassword = object["requirePassword"].get<bool>();
    }
  }
  if (ok && object.contains("allowedOrigins")) {
    const json& origins = object["allowedOrigins"];
    if (!origins.is_array()) ok = Fail(error, "\"allowedOrigins\" must be a list of strings");
    // When allowedOrigins is not an array, the loop walks an empty array, so ok stays false and
    // the message set above stands.
    for (const json& origin : ok ? origins : json::array()) {
      if (!origin.is_string()) {
        ok = Fail(error, "\"allowedOrigins\" must be a list of strings");
        break;
      }
      config.allowedOrigins.push_back(origin.get<std::string>());
    }
  }
  // Setting only one of the two TLS paths is an error; leaving both empty means plain HTTP.
  if (ok && config.tlsCertificate.empty() != config.tlsKey.empty()) {
    ok = Fail(error, "\"tlsCertificate\" and \"tlsKey\" go together");
  }
  if (!ok) return std::nullopt;
  return config;
}

std::optional<GatewayConfig> LoadGatewayConfig(const std::filesystem::path& path, std::string* error) {
  std::error_code ec;
  // A path that does not exist gives the defaults rather than an error.
  if (!std::filesystem::exists(path, ec)) return GatewayConfig{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Fail(error, "cannot read " + path.string());
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string why;
  // The message gets the path in front, e.g. /etc/vexaport/web.json: unknown member "port".
  auto config = ParseGatewayConfig(text.str(), &why);
  if (!config) Fail(error, path.string() + ": " + why);
  return config;
}

std::optional<std::string> WithPasswordHash(const std::string& existingText, const std::string& hash,
                                            std::string* error) {
  // Empty text starts a new object; any other text must parse to an object, and only passwordHash
  // is replaced in it.
  json object = existingText.empty() ? json::object() : json::parse(existingText, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    Fail(error, "the configuration is not a JSON object");
    return std::nullopt;
  }
  object["passwordHash"] = hash;
  // The text is indented by two spaces and ends with a newline.
  return object.dump(2) + "\n";
}

}  // namespace vexaport::web
