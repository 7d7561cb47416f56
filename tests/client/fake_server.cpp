/*
 * Provides a loopback TCP server that tests script by hand, plus helpers that probe ports and
 * build a server's opening text. The constructor binds and listens, then reads back the port
 * actually bound. Accept swaps in a new client socket. Send, ReadBlock and WaitForClientClose then
 * act on that one client, each bounded by a deadline checked through poll. Bytes the client sends
 * are kept in received_ between calls, so a block split over several segments, or two blocks in
 * one segment, both come out whole. CloseClient and Close reset descriptors to -1, so calling them
 * again, or from the destructor, does nothing.
 */
#include "tests/client/fake_server.h"
#include "tests/support/deadline.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vexaport::testing {
namespace {

using Clock = std::chrono::steady_clock;

// True only when poll reports the descriptor ready before the deadline. A hang-up also counts as
// ready, and callers then see it as recv returning 0. A timeout or a poll error, including EINTR,
// counts as not readable.
bool WaitReadable(int fd, Clock::time_point deadline) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, MillisecondsLeft(deadline)) == 1;
}

}  // namespace

// On any failure listener_ stays -1 and port_ stays 0, so Listening() reports false.
FakeServer::FakeServer(const char* address, uint16_t port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &bound.sin_addr);
  // getsockname takes the length in and writes it back, so it needs its own variable.
  socklen_t size = sizeof bound;
  // The short-circuit order matters: listen runs only after bind succeeds, and getsockname only
  // after listen succeeds.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    Close();
    return;
  }
  // getsockname overwrote bound, so with port 0 this is the port the system picked, not 0.
  port_ = ntohs(bound.sin_port);
}

FakeServer::~FakeServer() { Close(); }

std::u16string FakeServer::PortText() const { return testing::PortText(port_); }

// Retries a real connect every 20 ms, so the server under test may see a client that connects and
// leaves at once.
bool WaitUntilListening(uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (;;) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool accepted = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (accepted) return true;
    // Checked after the attempt, so even a zero timeout makes one probe.
    if (Clock::now() >= deadline) return false;
    ::usleep(20000);
  }
}

std::u16string PortText(uint16_t port) {
  const std::string text = std::to_string(port);
  // Widens each ASCII digit to one UTF-16 unit: 9990 becomes u"9990".
  return std::u16string(text.begin(), text.end());
}

bool FakeServer::Accept(std::chrono::milliseconds timeout) {
  // Runs first, so the previous client is dropped even when no new one arrives.
  CloseClient();
  if (listener_ < 0 || !WaitReadable(listener_, Clock::now() + timeout)) return false;
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  // Leftover bytes from the previous client must not prefix the new client's first block.
  received_.clear();
  return client_ >= 0;
}

bool FakeServer::WaitForQueuedClient(std::chrono::milliseconds timeout) {
  // A readable listener means a connection is waiting in the backlog; it stays queued for a later
  // Accept.
  return listener_ >= 0 && WaitReadable(listener_, Clock::now() + timeout);
}

bool FakeServer::Send(std::string_view bytes) {
  std::size_t sent = 0;
  while (client_ >= 0 && sent < bytes.size()) {
    // send may write only part of the buffer, so the loop resends the rest. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE.
    const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  return client_ >= 0;
}

// Looks in the buffer before reading. With received_ holding "A\n\nB\n\n", the first call returns
// "A\n\n" and the second returns "B\n\n" without waiting.
std::optional<std::string> FakeServer::ReadBlock(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // end is the first of the two newlines, so end + 2 takes the empty line as well.
    if (const std::size_t end = received_.find("\n\n"); end != std::string::npos) {
      std::string block = received_.substr(0, end + 2);
      received_.erase(0, end + 2);
      return block;
    }
    // One deadline covers every iteration, so the whole call waits at most timeout, not timeout
    // per chunk.
    if (client_ < 0 || !WaitReadable(client_, deadline)) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::recv(client_, chunk, sizeof chunk, 0);
    // End of stream or an error gives nullopt; bytes already buffered stay for a later call.
    if (n <= 0) return std::nullopt;
    received_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool FakeServer::WaitForClientClose(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Data arriving before the close is appended to received_, so ReadBlock can still return it
  // afterwards; the client socket stays open.
  while (client_ >= 0 && WaitReadable(client_, deadline)) {
    char chunk[4096];
    const ssize_t n = ::recv(client_, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return true;
    received_.append(chunk, static_cast<std::size_t>(n));
  }
  return false;
}

void FakeServer::CloseClient() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
}

void FakeServer::Close() {
  CloseClient();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

// The probe's destructor closes the listener, freeing the port on return, though the system may
// hand it out again.
uint16_t UnusedPort() {
  FakeServer probe;
  return probe.Port();
}

std::string ServerDump(bool routerPresent, int frameCount) {
  // Writes one block: "X:", 2 and same give "X:\n0 0\n1 1\n\n", with the trailing empty line
  // ending the block.
  auto list = [](const std::string& header, int ports, const auto& value) {
    std::string block = header + "\n";
    for (int i = 0; i < ports; ++i) block += std::to_string(i) + " " + value(i) + "\n";
    return block + "\n";
  };
  // Labels are one-based: index 0 gives "Device 1".
  auto device = [](int i) { return "Device " + std::to_string(i + 1); };
  auto same = [](int i) { return std::to_string(i); };
  auto unlocked = [](int) { return std::string("U"); };
  std::string dump = routerPresent ? "VEXAPORT DEVICE:\nDevice present: true\nVideo inputs: 12\nVideo processing units: 2\n"
                                     "Video outputs: 12\nVideo monitoring outputs: 12\nSerial ports: 12\n\n"
                                   : "VEXAPORT DEVICE:\nDevice present: false\n\n";
  dump += list("INPUT LABELS:", 12, device);
  dump += list("OUTPUT LABELS:", 12, device);
  // Monitoring labels continue after the twelve outputs: index 0 gives "Device 13".
  dump += list("MONITORING OUTPUT LABELS:", 12, [](int i) { return "Device " + std::to_string(i + 13); });
  dump += list("SERIAL PORT LABELS:", 12, device);
  dump += list("SERIAL PORT DIRECTIONS:", 12, [](int) { return std::string("control"); });
  // These routing lists only go out when the router is present.
  if (routerPresent) {
    dump += list("VIDEO OUTPUT ROUTING:", 12, same);
    dump += list("VIDEO MONITORING OUTPUT ROUTING:", 12, same);
    dump += list("SERIAL PORT ROUTING:", 12, [](int) { return std::string("-1"); });
    dump += list("PROCESSING UNIT ROUTING:", 2, [](int) { return std::string("0"); });
  }
  // A frameCount of 0 still sends the header, as "FRAME LABELS:\n\n".
  dump += list("FRAME LABELS:", frameCount, [](int i) { return "Frame " + std::to_string(i); });
  if (routerPresent) dump += list("FRAME BUFFER ROUTING:", 1, [](int) { return std::string("-1"); });
  // Every lock list goes out in every case, all unlocked.
  dump += list("VIDEO OUTPUT LOCKS:", 12, unlocked);
  dump += list("MONITORING OUTPUT LOCKS:", 12, unlocked);
  dump += list("SERIAL PORT LOCKS:", 12, unlocked);
  dump += list("PROCESSING UNIT LOCKS:", 2, unlocked);
  dump += list("FRAME BUFFER LOCKS:", 1, unlocked);
  return dump;
}

}  // namespace vexaport::testing
