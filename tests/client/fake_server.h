// A scripted stand-in for the router server: a real listening TCP socket on
// a loopback address, one accepted client at a time, and whatever bytes the
// test chooses to send, in whatever segments.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexaport::testing {

using namespace std::chrono_literals;

class FakeServer {
 public:
  // Listens on `address` and `port` (0: a free port chosen by the system).
  explicit FakeServer(const char* address = "127.0.0.1", uint16_t port = 0);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool Listening() const { return listener_ >= 0; }
  uint16_t Port() const { return port_; }
  std::u16string PortText() const;

  // Waits for the next client, dropping the current one.
  bool Accept(std::chrono::milliseconds timeout = 10s);
  // Waits until a client's connection waits in the listener's queue, without
  // accepting it.
  bool WaitForQueuedClient(std::chrono::milliseconds timeout = 10s);
  // Sends bytes as one segment.
  bool Send(std::string_view bytes);
  // The next block the client sent, up to and including its empty line;
  // nullopt when none arrived within `timeout` or the client closed.
  std::optional<std::string> ReadBlock(std::chrono::milliseconds timeout = 10s);
  // True once the client closed its end within `timeout`.
  bool WaitForClientClose(std::chrono::milliseconds timeout = 10s);
  // Closes the current client's connection.
  void CloseClient();
  // Stops listening as well.
  void Close();

 private:
  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  std::string received_;  // bytes from the client not yet returned as a block
};

// A TCP port on which nothing listens right now.
uint16_t UnusedPort();
// Waits until something accepts connections on 127.0.0.1:`port` (a server
// reports itself ready a moment before its listener is up); false when
// nothing did within `timeout`. The probing connection is closed again.
bool WaitUntilListening(uint16_t port, std::chrono::milliseconds timeout = 10s);
// A port number as the model keeps it.
std::u16string PortText(uint16_t port);

// The blocks a server sends a new client: the device status, then every list
// from input labels to frame buffer locks, with the router's start-up state.
// Without the router the routing lists and frame buffer routing are left out.
std::string ServerDump(bool routerPresent, int frameCount = 2);

}  // namespace vexaport::testing
