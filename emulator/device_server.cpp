#include "emulator/device_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace vexaport {
namespace {

// The rest of a request input at least this large is read in one blocking
// read that waits for all of it (a frame arrives in one read instead of one
// wake-up per socket buffer), for at most kBulkReadTimeoutMs: a sender that
// stalls holds up the other connections and the console no longer than that
// before the loop serves them again.
constexpr std::size_t kBulkReadBytes = 64 * 1024;
constexpr int kBulkReadTimeoutMs = 50;

}  // namespace

struct DeviceServer::Connection {
  explicit Connection(int socket) : fd(socket) {}
  ~Connection() { ::close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd;
  bool opened = false;
  RequestReader reader;
  // The answer being sent: header, then output.
  bool answering = false;
  bool dropAfterAnswer = false;
  Clock::time_point due;
  AnswerHeaderBytes answerHeader{};
  std::vector<uint8_t> output;
  std::size_t sent = 0;
};

DeviceServer::DeviceServer(std::filesystem::path socketPath, RequestHandler& handler, const FaultPlan& faults)
    : socketPath_(std::move(socketPath)), handler_(handler), faults_(faults) {}

DeviceServer::~DeviceServer() {
  if (Plugged()) Unplug(nullptr);
}

bool DeviceServer::Plug(std::string* error) {
  if (Plugged()) {
    if (error != nullptr) *error = "already plugged in";
    return false;
  }
  listenFd_ = ListenDeviceSocket(socketPath_, error);
  return listenFd_ >= 0;
}

bool DeviceServer::Unplug(std::string* error) {
  if (!Plugged()) {
    if (error != nullptr) *error = "not plugged in";
    return false;
  }
  ::unlink(socketPath_.c_str());
  ::close(listenFd_);
  listenFd_ = -1;
  connections_.clear();
  return true;
}

void DeviceServer::AppendWaitItems(std::vector<WaitItem>& items) {
  waitTargets_.clear();
  if (Plugged()) {
    items.push_back({listenFd_, POLLIN, false});
    waitTargets_.push_back(-1);
  }
  const std::size_t count = connections_.size();
  if (count > 0) turn_ = (turn_ + 1) % count;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = (turn_ + k) % count;
    const Connection& connection = *connections_[i];
    short events = POLLIN;
    // While an answer is held back only a hang-up matters (always reported).
    if (connection.answering) events = Clock::now() >= connection.due ? POLLOUT : 0;
    items.push_back({connection.fd, events, false});
    waitTargets_.push_back(static_cast<std::ptrdiff_t>(i));
  }
}

void DeviceServer::OnReady(std::size_t position, short revents) {
  if (position >= waitTargets_.size()) return;
  const std::ptrdiff_t target = waitTargets_[position];
  waitTargets_.clear();  // connection indices may change below
  if (target < 0) {
    Accept();
    return;
  }
  const auto index = static_cast<std::size_t>(target);
  Connection& connection = *connections_[index];
  bool keep = true;
  if (connection.answering) {
    // A peer that hung up while its answer was held back is forgotten.
    keep = (revents & (POLLHUP | POLLERR)) == 0 && (Clock::now() < connection.due || SendAnswer(connection));
  } else {
    keep = Receive(connection);
  }
  if (!keep) Drop(index);
}

int DeviceServer::TimeoutMs() const {
  int timeout = kWaitForever;
  const auto now = Clock::now();
  for (const auto& connection : connections_) {
    if (!connection->answering) continue;
    // An answer that fell due since the wait items were made is sent at
    // once: its connection may be waited on for nothing but a hang-up.
    if (connection->due <= now) {
      if (connection->sent == 0) return 0;
      continue;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection->due - now).count();
    const int ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    timeout = timeout == kWaitForever ? ms : std::min(timeout, ms);
  }
  return timeout;
}

void DeviceServer::SendDueAnswers() {
  const auto now = Clock::now();
  for (std::size_t i = connections_.size(); i-- > 0;) {
    Connection& connection = *connections_[i];
    if (connection.answering && connection.sent == 0 && connection.due <= now && !SendAnswer(connection)) Drop(i);
  }
}

void DeviceServer::Accept() {
  for (;;) {
    // Blocking sockets, so that a bulk read can wait; every other read and
    // write passes MSG_DONTWAIT.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nobody else waiting; anything else: try at the next wake
    }
    if (connections_.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    const timeval bulkTimeout{0, kBulkReadTimeoutMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bulkTimeout, sizeof bulkTimeout);
    connections_.push_back(std::make_unique<Connection>(fd));
  }
}

bool DeviceServer::Receive(Connection& connection) {
  for (;;) {
    const std::span<uint8_t> space = connection.reader.Space();
    const bool bulk = !connection.reader.ReadingHeader() && space.size() >= kBulkReadBytes;
    const ssize_t got = ::recv(connection.fd, space.data(), space.size(), bulk ? MSG_WAITALL : MSG_DONTWAIT);
    if (got == 0) return false;  // the peer went away, perhaps mid-request: forget it
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    const bool hadHeader = !connection.reader.ReadingHeader();
    const ReadProgress progress = connection.reader.Commit(static_cast<std::size_t>(got));
    if (!hadHeader && progress == ReadProgress::NeedMore && !connection.reader.ReadingHeader()) {
      // The header just arrived: a frame goes straight into the frame buffer.
      const auto destination = handler_.InputDestination(connection.reader.Header(), connection.opened);
      if (!destination.empty()) connection.reader.SetInputDestination(destination);
    }
    if (progress != ReadProgress::NeedMore) {
      // One request at a time: the next is read once this one is answered.
      return Answer(connection);
    }
    if (bulk) return true;  // a bulk read that timed out: serve the others first
  }
}

bool DeviceServer::Answer(Connection& connection) {
  RequestReader& reader = connection.reader;
  uint32_t status = kStatusSuccess;
  connection.output.clear();
  if (reader.Progress() == ReadProgress::Malformed) {
    status = handler_.HandleMalformed();
    connection.dropAfterAnswer = true;  // the rest of the stream cannot be framed
  } else {
    status = handler_.Handle(reader.Header(), reader.Input(), connection.opened, connection.output);
  }
  connection.answerHeader = EncodeAnswerHeader({status, static_cast<uint32_t>(connection.output.size())});
  connection.sent = 0;
  connection.answering = true;
  connection.due = Clock::now() + faults_.AnswerDelay();
  return faults_.AnswerDelay().count() > 0 || SendAnswer(connection);
}

bool DeviceServer::SendAnswer(Connection& connection) {
  const std::size_t total = connection.answerHeader.size() + connection.output.size();
  while (connection.sent < total) {
    iovec parts[2];
    std::size_t count = 0;
    const std::size_t headerLeft =
        connection.sent < connection.answerHeader.size() ? connection.answerHeader.size() - connection.sent : 0;
    if (headerLeft > 0) parts[count++] = {connection.answerHeader.data() + connection.sent, headerLeft};
    const std::size_t outputAt = connection.sent - (connection.answerHeader.size() - headerLeft);
    if (outputAt < connection.output.size()) {
      parts[count++] = {connection.output.data() + outputAt, connection.output.size() - outputAt};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(connection.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;  // the rest when the socket can take it
    }
    connection.sent += static_cast<std::size_t>(sent);
  }
  connection.answering = false;
  connection.reader.Next();
  return !connection.dropAfterAnswer;
}

void DeviceServer::Drop(std::size_t index) { connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index)); }

}  // namespace vexaport
