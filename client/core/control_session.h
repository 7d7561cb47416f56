// One connection to the router server driven step by step by its caller, for
// programs that do one thing and end (the command line) rather than keep a
// window up to date: connect, read the server's first dump into a model,
// send a block and wait for its answer and for the list it changed, each
// step within a time limit. The blocks are read and applied by the same
// reader and applier as the control client's.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/core/block_applier.h"
#include "client/core/block_reader.h"
#include "common/protocol_keywords.h"

namespace vexaport {

class CRouterModel;

// Where to connect, and from which local address.
struct SessionEndpoint {
  std::u16string host;    // name or dotted address; this computer's own address is reached as "localhost"
  std::u16string port;    // TCP port, as text
  std::string source;     // local IPv4 address to connect from; empty: the system's choice
};

enum class SessionStatus {
  Ok,
  Refused,      // the server answered "NAK"
  Unreachable,  // no connection could be made (errorCode says why)
  Lost,         // the server closed the connection, or a receive or send failed
  Timeout,      // the time ran out
};

class CControlSession {
 public:
  using Clock = std::chrono::steady_clock;

  // The model receives every block the server sends; it must have no
  // connection of its own (so that it stores them) and outlive the session.
  explicit CControlSession(CRouterModel& model);
  ~CControlSession();
  CControlSession(const CControlSession&) = delete;
  CControlSession& operator=(const CControlSession&) = delete;

  // Resolves the host and connects, within `timeout`. Unreachable with
  // ErrorText() naming the cause (the host did not resolve, the source
  // address could not be bound, the connection was refused, or the time ran
  // out); ErrorCode() is then the errno value, or 0 for a name that did not
  // resolve. Any earlier connection is closed first.
  SessionStatus Connect(const SessionEndpoint& endpoint, std::chrono::milliseconds timeout);

  // Reads until the server's first dump is in: the device status block and
  // every list up to the last one it sends a new connection (FRAME BUFFER
  // LOCKS). Lost or Timeout otherwise.
  SessionStatus ReadFirstDump(std::chrono::milliseconds timeout);

  // Sends one block and waits for its answer: Ok for "ACK", Refused for
  // "NAK". Lists that arrive meanwhile are applied; only those that arrive
  // after the answer count as arrived for WaitForList, so a list waited for
  // afterwards shows the state the block left.
  SessionStatus SendAndWait(std::u16string_view block, std::chrono::milliseconds timeout);

  // Waits until `list` arrives (counting only arrivals since the last
  // ForgetArrivals), applying whatever comes meanwhile.
  SessionStatus WaitForList(PortType list, std::chrono::milliseconds timeout);

  // Waits for the next blocks and applies them; Ok once at least one block
  // was applied. With no time limit when `timeout` is nullopt.
  SessionStatus ReadSome(std::optional<std::chrono::milliseconds> timeout);

  // The device status block's values by key ("Video inputs" -> "12"), blank
  // after the colon removed; empty before the first such block.
  const std::vector<std::pair<std::string, std::string>>& DeviceStatus() const { return deviceStatus_; }

  void Close();
  int ErrorCode() const { return errorCode_; }
  const std::string& ErrorText() const { return errorText_; }

 private:
  class SocketSource : public ByteSource {
   public:
    explicit SocketSource(CControlSession& session) : session_(session) {}
    Received Receive(std::span<char> into) override;
    bool WaitForData() override;

   private:
    CControlSession& session_;
  };

  // Reads until `done` holds or the deadline passes (no deadline: nullopt).
  SessionStatus ReadUntil(const std::function<bool()>& done, std::optional<Clock::time_point> deadline);
  // Waits until the socket has `events` or the deadline passes.
  bool WaitForSocket(short events);
  SessionStatus Fail(SessionStatus status, int error, std::string text);
  // Forgets which lists have arrived.
  void ForgetArrivals() { arrived_.reset(); deviceStatusArrived_ = false; }

  ServerBlockApplier applier_;
  SocketSource source_{*this};
  BlockReader reader_{source_, applier_};

  int socket_ = -1;
  std::optional<Clock::time_point> deadline_;  // of the step under way
  bool timedOut_ = false;  // the last wait ended at the deadline
  std::bitset<kPortTypeCount> arrived_;
  bool deviceStatusArrived_ = false;
  std::optional<DispatchResult> answer_;  // ACK or NAK seen while reading
  uint64_t blocksApplied_ = 0;  // lists and device status blocks applied so far
  std::vector<std::pair<std::string, std::string>> deviceStatus_;
  int errorCode_ = 0;
  std::string errorText_;
};

}  // namespace vexaport
