// VexaportWeb's configuration: where it listens, which router server it
// bridges to and from which local address, the access password's hash and
// the optional TLS files. One JSON file, written by the administrator (and
// by --set-password for the hash).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexaport::web {

// Where the configuration is read from when no --config is given.
inline constexpr char kDefaultConfigPath[] = "/etc/vexaport/web.json";
inline constexpr uint16_t kDefaultListenPort = 8990;
inline constexpr uint16_t kDefaultServerPort = 9990;

struct GatewayConfig {
  std::string listenAddress = "0.0.0.0";  // "0.0.0.0" or "::" for every address
  uint16_t listenPort = kDefaultListenPort;
  std::string serverHost = "127.0.0.1";  // the router server
  uint16_t serverPort = kDefaultServerPort;
  // The address the gateway's server connections come from, and so the
  // workstation whose locks every web user shares. Empty: this computer's
  // first non-loopback IPv4 address (never 127.0.0.1, which the server
  // lets override every lock, unless the administrator writes it here).
  std::string localAddress;
  // crypto_pwhash string of the access password; empty: nobody can log in.
  std::string passwordHash;
  // False only when the administrator turns the password off explicitly.
  bool requirePassword = true;
  std::string tlsCertificate;  // PEM files; both set: HTTPS and WSS only
  std::string tlsKey;
  // Origins (scheme://host[:port]) a WebSocket may come from besides the
  // gateway's own, as the browser's Host header names it.
  std::vector<std::string> allowedOrigins;

  bool UsesTls() const { return !tlsCertificate.empty() && !tlsKey.empty(); }
};

// Reads the configuration from JSON text. Missing members keep their
// defaults; a member of the wrong type, an unknown member or a port out of
// range is an error. nullopt with `error` set (one line naming the member)
// when the text does not parse or is wrong.
std::optional<GatewayConfig> ParseGatewayConfig(const std::string& text, std::string* error);
// Reads the file; a missing file gives the defaults. nullopt with `error`
// when it cannot be read or parsed.
std::optional<GatewayConfig> LoadGatewayConfig(const std::filesystem::path& path, std::string* error);

// The configuration file's text with `hash` as the password hash, every
// other member of `existingText` kept as it is (empty text: a new file).
// nullopt with `error` when the existing text is not a JSON object.
std::optional<std::string> WithPasswordHash(const std::string& existingText, const std::string& hash,
                                            std::string* error);

}  // namespace vexaport::web
