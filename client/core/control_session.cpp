/*
 * Implements CControlSession over a non-blocking IPv4 TCP socket. The nested SocketSource feeds
 * the BlockReader, which hands complete blocks to the applier, and the dispatch hook set in the
 * constructor records what came: the ACK or NAK answer, which lists arrived, the device status
 * values and a count of applied blocks. Each public step sets deadline_, then ReadUntil alternates
 * ReadBlocks and WaitForSocket until a predicate over that recorded state holds. WaitForSocket
 * sets timedOut_ when the deadline passes, and that flag is what turns a failed wait into Timeout
 * rather than Lost.
 */
#include "client/core/control_session.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/core/local_address.h"
#include "client/core/socket_io.h"
#include "common/utf.h"

namespace vexaport {

// Reads whatever socket the session holds at the moment, so one source object serves every
// reconnection.
ByteSource::Received CControlSession::SocketSource::Receive(std::span<char> into) {
  return ReceiveFromSocket(session_.socket_, into);
}

// Waits under the deadline of the step under way; false when it passes or poll fails, which the
// reader reports as Interrupted.
bool CControlSession::SocketSource::WaitForData() { return session_.WaitForSocket(POLLIN); }

CControlSession::CControlSession(CRouterModel& model) : applier_(model, nullptr) {
  applier_.SetDispatchHook([this](DispatchResult result, std::optional<PortType> list,
                                  const std::vector<std::u16string>& lines) {
    // Every dispatched block passes through here. An answer clears arrived_, so only lists applied
    // after the ACK or NAK count for WaitForList.
    switch (result) {
      case DispatchResult::Acknowledged:
      case DispatchResult::Refused:
        answer_ = result;
        arrived_.reset();
        break;
      case DispatchResult::Applied:
        // blocksApplied_ is what ReadSome watches; a block applied without a list is taken as the
        // device status block.
        ++blocksApplied_;
        if (list) {
          arrived_.set(ToIndex(*list));
        } else {
          deviceStatusArrived_ = true;
          deviceStatus_.clear();
          // The first line is skipped; each later line is split at its first colon with leading
          // blanks of the value dropped, so "Video inputs:  12" gives ("Video inputs", "12"). A
          // line without a colon is skipped, and a key with nothing after the colon gets an empty
          // value.
          for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string line = Utf16ToUtf8(lines[i]);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::size_t value = line.find_first_not_of(' ', colon + 1);
            deviceStatus_.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
          }
        }
        break;
      case DispatchResult::Ignored: break;
    }
  });
}

CControlSession::~CControlSession() { Close(); }

// Resetting the reader keeps bytes left from the old connection out of the next one's lines.
void CControlSession::Close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  reader_.Reset();
}

SessionStatus CControlSession::Fail(SessionStatus status, int error, std::string text) {
  errorCode_ = error;
  errorText_ = std::move(text);
  // Only Unreachable and Lost close the socket; a Timeout leaves it open for the caller to go on.
  if (status == SessionStatus::Unreachable || status == SessionStatus::Lost) Close();
  return status;
}

SessionStatus CControlSession::Connect(const SessionEndpoint& endpoint, std::chrono::milliseconds timeout) {
  Close();
  ForgetArrivals();
  // The applier is prepared for the first dump before any byte of the new connection is read.
  applier_.BeginInitialSync();
  // The deadline bounds only the wait for the connect; getaddrinfo runs without it.
  deadline_ = Clock::now() + timeout;
  const std::string where = Utf16ToUtf8(endpoint.host) + ":" + Utf16ToUtf8(endpoint.port);

  // A server on this computer is reached as "localhost", as the control
  // client reaches it, so that it treats this program as its local client.
  const std::u16string name = endpoint.host == LocalAddress() ? std::u16string(kLocalHostName) : endpoint.host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(Utf16ToUtf8(name).c_str(), Utf16ToUtf8(endpoint.port).c_str(), &hints, &found);
  if (resolved != 0 || found == nullptr) {
    return Fail(SessionStatus::Unreachable, 0,
                "cannot resolve " + where + ": " + (resolved != 0 ? ::gai_strerror(resolved) : "no address"));
  }
  // The hints ask for AF_INET, so the first result holds a sockaddr_in; only that first result is
  // used.
  sockaddr_in target{};
  std::memcpy(&target, found->ai_addr, sizeof target);
  ::freeaddrinfo(found);

  // Non-blocking, so connect, receive and send can each be waited on with poll under the step's
  // deadline.
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket_ < 0) return Fail(SessionStatus::Unreachable, errno, std::string("cannot make a socket: ") + std::strerror(errno));
  if (!endpoint.source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, endpoint.source.c_str(), &local.sin_addr) != 1) {
      return Fail(SessionStatus::Unreachable, EINVAL, "source address " + endpoint.source + " is not an IPv4 address");
    }
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      const int error = errno;
      return Fail(SessionStatus::Unreachable, error,
                  "cannot use source address " + endpoint.source + ": " + std::strerror(error));
    }
  }
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    int error = errno;
    // For a connect still under way, writability says it finished and SO_ERROR says how; EISCONN
    // counts as connected.
    if (error == EINPROGRESS || error == EINTR) {
      if (!WaitForSocket(POLLOUT)) {
        return Fail(SessionStatus::Unreachable, ETIMEDOUT, "cannot connect to " + where + ": no answer in time");
      }
      socklen_t size = sizeof error;
      if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
    if (error != 0 && error != EISCONN) {
      return Fail(SessionStatus::Unreachable, error, "cannot connect to " + where + ": " + std::strerror(error));
    }
  }
  // A success clears the error of any earlier attempt.
  errorCode_ = 0;
  errorText_.clear();
  return SessionStatus::Ok;
}

bool CControlSession::WaitForSocket(short events) {
  timedOut_ = false;
  for (;;) {
    int waitMs = -1;
    if (deadline_) {
      // The time left is rounded up, so 0.3 ms left polls for 1 ms instead of spinning with 0; no
      // deadline polls with -1, without a limit.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
      if (left <= 0) {
        timedOut_ = true;
        return false;
      }
      waitMs = static_cast<int>(left);
    }
    pollfd item{socket_, events, 0};
    const int ready = ::poll(&item, 1, waitMs);
    // Any ready event counts, an error or hang-up included, leaving the following receive or
    // getsockopt to report it; EINTR and a poll timeout loop back to recompute the time left.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

SessionStatus CControlSession::ReadUntil(const std::function<bool()>& done,
                                          std::optional<Clock::time_point> deadline) {
  deadline_ = deadline;
  if (socket_ < 0) return Fail(SessionStatus::Lost, ENOTCONN, "not connected");
  for (;;) {
    // Checked before reading, so a condition already met returns without touching the socket.
    if (done()) return SessionStatus::Ok;
    switch (reader_.ReadBlocks()) {
      case ReadResult::Acknowledged:
      case ReadResult::Refused:
      case ReadResult::Nothing: break;
      case ReadResult::Closed:
        // Blocks read just before the close may already have met the condition.
        if (done()) return SessionStatus::Ok;
        return Fail(SessionStatus::Lost, 0, "the server closed the connection");
      case ReadResult::Failed:
        return Fail(SessionStatus::Lost, errno, "the connection failed while reading");
      case ReadResult::Interrupted:
        // An interrupted wait is a Timeout only when it ended at the deadline.
        if (timedOut_) return Fail(SessionStatus::Timeout, ETIMEDOUT, "the server did not answer in time");
        return Fail(SessionStatus::Lost, errno, "the connection failed while reading");
    }
    if (done()) return SessionStatus::Ok;
    if (!WaitForSocket(POLLIN)) {
      if (timedOut_) return Fail(SessionStatus::Timeout, ETIMEDOUT, "the server did not answer in time");
      return Fail(SessionStatus::Lost, errno, "the connection failed while waiting");
    }
  }
}

SessionStatus CControlSession::ReadFirstDump(std::chrono::milliseconds timeout) {
  // The dump is complete once the device status block and the FRAME BUFFER LOCKS list have arrived
  // since Connect forgot the earlier arrivals.
  return ReadUntil([this] { return deviceStatusArrived_ && arrived_.test(ToIndex(PortType::FrameBufferLocks)); },
                   Clock::now() + timeout);
}

SessionStatus CControlSession::SendAndWait(std::u16string_view block, std::chrono::milliseconds timeout) {
  // One deadline covers both the send and the wait for the answer.
  deadline_ = Clock::now() + timeout;
  if (socket_ < 0) return Fail(SessionStatus::Lost, ENOTCONN, "not connected");
  // Cleared before sending so that an answer from an earlier block is not taken for this one's.
  answer_.reset();
  switch (SendToSocket(socket_, Utf16ToUtf8(block), [this] { return WaitForSocket(POLLOUT); })) {
    case SendResult::Sent: break;
    case SendResult::WaitEnded:
      if (timedOut_) return Fail(SessionStatus::Timeout, ETIMEDOUT, "the server did not take the block in time");
      return Fail(SessionStatus::Lost, errno, "the connection failed while sending");
    case SendResult::Failed: {
      const int error = errno;
      return Fail(SessionStatus::Lost, error, std::string("the connection failed while sending: ") + std::strerror(error));
    }
  }
  const SessionStatus status = ReadUntil([this] { return answer_.has_value(); }, deadline_);
  if (status != SessionStatus::Ok) return status;
  // Any answer other than ACK, that is a NAK, is reported as Refused.
  return *answer_ == DispatchResult::Acknowledged ? SessionStatus::Ok : SessionStatus::Refused;
}

SessionStatus CControlSession::WaitForList(PortType list, std::chrono::milliseconds timeout) {
  return ReadUntil([this, list] { return arrived_.test(ToIndex(list)); }, Clock::now() + timeout);
}

SessionStatus CControlSession::ReadSome(std::optional<std::chrono::milliseconds> timeout) {
  // Ok once the applied count moves past this snapshot; a nullopt timeout gives ReadUntil no
  // deadline.
  const uint64_t before = blocksApplied_;
  return ReadUntil([this, before] { return blocksApplied_ != before; },
                   timeout ? std::optional(Clock::now() + *timeout) : std::nullopt);
}

}  // namespace vexaport
