/*
 * Keeps the client's TCP link to the server on a single communications thread. Connect records the
 * target under lock_ and signals connect_. CommsThread waits on the quit, connect and send events
 * and the socket, and dispatches to one of three handlers. ServeConnect makes a non-blocking
 * connect whose end shows as POLLOUT, ServeSocket reads incoming blocks through reader_ into
 * applier_, and ServeSendQueue sends queued blocks one at a time, each awaiting the server's
 * answer. The Queue methods build blocks from the model on the caller's thread and pass them over
 * through sendQueue_. The target, its generation, the error flag and the queue are shared under
 * lock_, and Stop, which the destructor calls, ends the thread and drops whatever is still queued.
 */
#include "client/core/server_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "client/core/local_address.h"
#include "client/core/socket_io.h"
#include "client/core/outgoing_blocks.h"
#include "client/core/router_model.h"
#include "common/utf.h"

namespace vexaport {
namespace {

// Pause before waiting again when poll() itself failed (out of memory): the
// thread neither spins nor gives up.
constexpr int kWaitFailedPauseMs = 5;

}  // namespace

// Reads from the owner's current socket_, so the source follows each reconnection without being
// rebuilt.
ByteSource::Received CServerConnection::SocketSource::Receive(std::span<char> into) {
  return ReceiveFromSocket(connection_.socket_, into);
}

// True when the socket has data; false when quit was signalled, which ends the read.
bool CServerConnection::SocketSource::WaitForData() { return connection_.WaitForSocket(POLLIN); }

// reader_ reads through source_ and hands what it reads to applier_, which is built on the same
// model and observer.
CServerConnection::CServerConnection(ConnectionObserver* observer, CRouterModel& model)
    : model_(model), observer_(observer), applier_(model, observer), reader_(source_, applier_) {}

CServerConnection::~CServerConnection() { Stop(); }

bool CServerConnection::Connect(std::u16string_view host, std::u16string_view port) {
  // Refused after Stop, or when any of the three events could not be created.
  if (stopped_ || !quit_.Valid() || !connect_.Valid() || !send_.Valid()) return false;
  {
    std::lock_guard guard(lock_);
    targetHost_ = host;
    targetPort_ = port;
    connectErrorShown_ = false;
    // Bumping the generation marks every attempt for an earlier target as stale (see
    // HandleConnectError). Clearing connectErrorShown_ lets the new target report its first
    // failure.
    ++targetGeneration_;
    connect_.Set();
  }
  // The thread is started once. Later calls only signal connect_, and the thread picks up the new
  // target.
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread([this] { CommsThread(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CServerConnection::Stop() {
  // Set first, so that a later Connect refuses.
  stopped_ = true;
  if (quit_.Valid()) quit_.Set();
  if (thread_.joinable()) thread_.join();
  std::lock_guard guard(lock_);
  // Blocks still queued are discarded, since no thread is left to send them.
  sendQueue_.clear();
}

void CServerConnection::CommsThread() {
  for (;;) {
    // The switch below takes WaitForAny's result as the position of the ready item: 0 quit, 1
    // connect, 2 send, 3 the socket.
    const std::array<WaitItem, 4> items{
        quit_.Item(),
        connect_.Item(),
        send_.Item(),
        // While connecting the socket is watched for the end of the attempt,
        // once connected for data and the close.
        WaitItem{connectPending_ || connected_ ? socket_ : -1, static_cast<short>(connectPending_ ? POLLOUT : POLLIN)},
    };
    short revents = 0;
    bool keepRunning = true;
    switch (WaitForAny(items, kWaitForever, &revents)) {
      case 0: keepRunning = false; break;
      case 1: keepRunning = ServeConnect(); break;
      case 2: keepRunning = ServeSendQueue(); break;
      case 3: keepRunning = ServeSocket(revents); break;
      // Any other result is a failed wait: the thread pauses kWaitFailedPauseMs and ends only if
      // quit is signalled during the pause.
      default: keepRunning = !quit_.Wait(kWaitFailedPauseMs); break;
    }
    if (!keepRunning) break;
  }
  // However the loop ended, the socket is closed on this thread before it exits.
  CloseSocket();
}

bool CServerConnection::ServeConnect() {
  std::u16string host;
  std::u16string port;
  {
    // Reading the target, recording its generation and clearing connect_ happen under one lock, so
    // a Connect that arrives after this point sets connect_ again and is not lost.
    std::lock_guard guard(lock_);
    host = targetHost_;
    port = targetPort_;
    attemptGeneration_ = targetGeneration_;
    connect_.Clear();
  }
  // The router counts as absent until the server says otherwise. No DeviceStatusChanged is sent
  // while the applier is still in its initial sync.
  model_.SetDevicePresent(false);
  if (!applier_.InInitialSync()) NotifyChange(ChangeCode::DeviceStatusChanged);
  const OpenResult opened = OpenSocket(host, port);
  switch (opened.outcome) {
    case OpenOutcome::Connected: return OnConnected();
    // Pending: the socket is now watched for POLLOUT, and ServeSocket finishes the attempt.
    case OpenOutcome::Pending: return true;
    case OpenOutcome::ConnectError: return HandleConnectError(opened.error, attemptGeneration_);
    case OpenOutcome::Failed: break;
  }
  // No socket or no address for the host: reported every time, and not
  // retried until the target changes.
  NotifyConnectFailed();
  return true;
}

CServerConnection::OpenResult CServerConnection::OpenSocket(std::u16string_view host, std::u16string_view port) {
  // Any earlier socket is closed first, which also resets reader_ and the connection flags.
  CloseSocket();
  // Non-blocking, so connect returns at once and the thread stays free to see quit and new targets
  // while the attempt runs.
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socket_ < 0) return {OpenOutcome::Failed};
  // A server on this computer is reached as "localhost", so that it treats
  // this client as its local client.
  const std::u16string name = host == LocalAddress() ? std::u16string(kLocalHostName) : std::u16string(host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (::getaddrinfo(Utf16ToUtf8(name).c_str(), Utf16ToUtf8(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    CloseSocket();
    return {OpenOutcome::Failed};
  }
  int result = ::connect(socket_, found->ai_addr, found->ai_addrlen);
  // errno is taken before freeaddrinfo, which may change it.
  const int error = errno;
  ::freeaddrinfo(found);
  if (result == 0 || error == EISCONN) return {OpenOutcome::Connected};
  // On a non-blocking socket an interrupted connect carries on in the background, so EINTR is
  // treated like EINPROGRESS.
  if (error == EINPROGRESS || error == EINTR) {
    connectPending_ = true;
    return {OpenOutcome::Pending};
  }
  return {OpenOutcome::ConnectError, error};
}

bool CServerConnection::ServeSocket(short revents) {
  if (connectPending_) {
    connectPending_ = false;
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the outcome of the background connect; if it cannot be read, getsockopt's
    // errno is taken as the error.
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0 || error == EISCONN) return OnConnected();
    return HandleConnectError(error, attemptGeneration_);
  }
  // Socket readiness with neither a connection nor an attempt is ignored.
  if (!connected_) return true;
  return AfterRead(reader_.ReadBlocks(), revents);
}

bool CServerConnection::OnConnected() {
  // The initial sync begins before the first read, so the first lists are read while the applier
  // is in it; the read right away takes whatever has already arrived.
  applier_.BeginInitialSync();
  connected_ = true;
  return AfterRead(reader_.ReadBlocks(), 0);
}

bool CServerConnection::AfterRead(ReadResult result, short revents) {
  // Interrupted means quit was signalled during the read, and the thread ends.
  if (result == ReadResult::Interrupted) return false;
  // A receive error on a socket that reports an error or a hang-up is the
  // end of the connection, as is the close itself.
  if (result == ReadResult::Closed || (result == ReadResult::Failed && (revents & (POLLERR | POLLHUP)) != 0)) {
    HandleConnectionLost();
  }
  // A failed receive with no error or hang-up reported keeps the connection. OnConnected passes 0,
  // so a failure there never drops it.
  return true;
}

bool CServerConnection::HandleConnectError(int error, uint64_t attempt) {
  CloseSocket();
  // Retryable errors are tried again after kRetryPauseMs; any other error waits for the next
  // Connect.
  const bool retry = IsRetryableConnectError(error);
  bool report = false;
  {
    std::lock_guard guard(lock_);
    // A new target chosen meanwhile gets its own first message; this
    // attempt's failure no longer matters.
    if (attempt == targetGeneration_) {
      // Retried failures are reported once per target, the others every time.
      report = !retry || !connectErrorShown_;
      connectErrorShown_ = true;
    }
  }
  if (report) NotifyConnectFailed();
  if (retry) {
    // The pause ends early on quit, which ends the thread. Otherwise connect_ sends the thread
    // back through ServeConnect, which rereads the target, so a target changed during the pause is
    // the one used.
    if (quit_.Wait(kRetryPauseMs)) return false;
    connect_.Set();
  }
  return true;
}

void CServerConnection::HandleConnectionLost() {
  // The observer hears of the loss and the router is marked absent and announced. Then the socket
  // is closed and connect_ set, so the thread reconnects to the same target on its next turn.
  if (observer_ != nullptr) observer_->OnConnectionLost();
  model_.SetDevicePresent(false);
  NotifyChange(ChangeCode::DeviceStatusChanged);
  CloseSocket();
  connect_.Set();
}

bool CServerConnection::ServeSendQueue() {
  std::deque<std::u16string> blocks;
  {
    std::lock_guard guard(lock_);
    // send_ is cleared and the whole queue taken under the lock, so a block queued while these are
    // being sent sets send_ again and goes out on the next turn.
    send_.Clear();
    blocks.swap(sendQueue_);
  }
  // The outcome of a block is not used further: a refused or failed block
  // is simply gone, and the server's lists show what it kept.
  for (const std::u16string& block : blocks) {
    switch (SendAndWait(block)) {
      case SendOutcome::Interrupted: return false;
      // After a loss socket_ is -1, so SendAndWait drops each remaining block of this batch
      // without sending it.
      case SendOutcome::Lost: HandleConnectionLost(); break;
      default: break;
    }
  }
  return true;
}

CServerConnection::SendOutcome CServerConnection::SendAndWait(std::u16string_view block) {
  // Nothing goes out before the connection is up; the block is dropped, not kept for later.
  if (socket_ < 0 || !connected_) return SendOutcome::Dropped;
  const SendOutcome sent = SendAll(Utf16ToUtf8(block));
  if (sent != SendOutcome::Accepted) return sent;
  // Blocks the server sends before its answer are applied as usual.
  for (;;) {
    switch (reader_.ReadBlocks()) {
      case ReadResult::Acknowledged: return SendOutcome::Accepted;
      case ReadResult::Refused: return SendOutcome::Refused;
      case ReadResult::Failed: return SendOutcome::Failed;
      case ReadResult::Closed: return SendOutcome::Lost;
      case ReadResult::Interrupted: return SendOutcome::Interrupted;
      // Nothing complete has been read yet, so the thread waits for more data. The loop ends only
      // on an acknowledgement, a refusal, a failure, the close or quit, so blocks go out strictly
      // one at a time.
      case ReadResult::Nothing:
        if (!WaitForSocket(POLLIN)) return SendOutcome::Interrupted;
        break;
    }
  }
}

CServerConnection::SendOutcome CServerConnection::SendAll(std::string_view bytes) {
  // The callback lets SendToSocket wait for room to write; WaitEnded means quit came during that
  // wait.
  switch (SendToSocket(socket_, bytes, [this] { return WaitForSocket(POLLOUT); })) {
    case SendResult::Sent: return SendOutcome::Accepted;
    case SendResult::WaitEnded: return SendOutcome::Interrupted;
    case SendResult::Failed: break;
  }
  return SendOutcome::Failed;
}

bool CServerConnection::WaitForSocket(short events) {
  const std::array<WaitItem, 2> items{quit_.Item(), WaitItem{socket_, events}};
  switch (WaitForAny(items, kWaitForever)) {
    case 0: return false;
    case 1: return true;
    // A failed wait pauses kWaitFailedPauseMs and then reports ready unless quit came, so the
    // caller simply tries its read or write again.
    default: return !quit_.Wait(kWaitFailedPauseMs);
  }
}

void CServerConnection::CloseSocket() {
  // The flags and reader_ are reset along with the descriptor, so the reader starts afresh on the
  // next connection.
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  connected_ = false;
  connectPending_ = false;
  reader_.Reset();
}

void CServerConnection::Enqueue(std::optional<std::u16string> block) {
  // An empty optional queues nothing and leaves send_ as it is.
  if (!block) return;
  std::lock_guard guard(lock_);
  sendQueue_.push_back(std::move(*block));
  // Set under the lock, paired with ServeSendQueue's clear under the same lock, so no queued block
  // goes unnoticed.
  send_.Set();
}

void CServerConnection::NotifyChange(ChangeCode code) {
  if (observer_ != nullptr) observer_->OnModelChanged(code);
}

void CServerConnection::NotifyConnectFailed() {
  if (observer_ != nullptr) observer_->OnConnectFailed();
}

void CServerConnection::QueueRoute(PortKind destinationKind, int32_t destinationIndex, PortKind sourceKind,
                                   int32_t sourceIndex, std::u16string_view sourceName) {
  Enqueue(RouteBlock(destinationKind, destinationIndex, sourceKind, sourceIndex, sourceName));
}

void CServerConnection::QueueLock(PortKind kind, int32_t index, LockState state) {
  Enqueue(LockBlock(kind, index, state));
}

void CServerConnection::QueueLabelSets(const PortTexts& inputs, const PortTexts& outputs,
                                       const PortTexts& monitoring, const PortTexts& serial) {
  const std::array<std::pair<PortKind, const PortTexts*>, 4> sets{{
      {PortKind::Input, &inputs},
      {PortKind::VideoOutput, &outputs},
      {PortKind::MonitoringOutput, &monitoring},
      {PortKind::SerialPort, &serial},
  }};
  // Four blocks go out, one per kind, in the order inputs, outputs, monitoring outputs, serial
  // ports. Each is built from the wanted texts and the labels the model holds at queue time.
  for (const auto& [kind, wanted] : sets) Enqueue(LabelBlock(kind, *wanted, model_.GetPortLabels(kind)));
}

void CServerConnection::QueueDirectionSet(const PortDirections& directions) {
  // The block is built against the model's directions at queue time, not at send time.
  Enqueue(DirectionBlock(directions, model_.GetSerialDirections()));
}

}  // namespace vexaport
