#include "server/vexaport_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "server/daemon_controller.h"
#include "server/debug_log.h"
#include "server/hardware_controller.h"

namespace vexaport {

VexaportClient::VexaportClient(int socket, int slot, std::shared_ptr<DaemonController> controller, HardwareController& hwc)
    : socket_(socket), slot_(slot), controller_(std::move(controller)), hwc_(hwc) {
  socklen_t length = sizeof peer_;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&peer_), &length) == 0) clientKey_ = peer_.sin_addr.s_addr;
  listPending_.fill(true);
  listQueued_.fill(true);
}

VexaportClient::~VexaportClient() {
  if (socket_ >= 0) ::close(socket_);
}

bool VexaportClient::StartProcessing() {
  try {
    std::thread([this] { ProcessingThread(); }).detach();
    return true;
  } catch (const std::system_error& e) {
    DebugLog(kLogProblem, "VEXAPORTCLIENT[%d]: Unable to start processing thread. (0x%08X)\n", slot_,
             static_cast<unsigned>(e.code().value()));
    DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Destroyed.\n", slot_);
    delete this;
    return false;
  }
}

// The flag is set under ClientFlagLock and the event after it is released.
// The session waits for its wake events edge-triggered and moves the flags
// under the same lock after every wake-up, so a flag set after the move is
// always followed by another wake-up (at worst one too many), and the woken
// session never starts by waiting for the lock its waker still holds.
void VexaportClient::QueueDeviceStatus() {
  {
    std::lock_guard<std::mutex> guard(ClientFlagLock());
    MarkDeviceStatusPending();
  }
  wakeEvent_.Set();
}

void VexaportClient::MarkListPending(PortType type) {
  if (ToIndex(type) < kPortTypeCount) listPending_[ToIndex(type)] = true;
}

void VexaportClient::QueueList(PortType type) {
  if (ToIndex(type) >= kPortTypeCount) return;
  {
    std::lock_guard<std::mutex> guard(ClientFlagLock());
    MarkListPending(type);
  }
  wakeEvent_.Set();
}

void VexaportClient::SignalExit(std::shared_ptr<Event> notify) {
  {
    std::lock_guard<std::mutex> guard(ClientFlagLock());
    if (notify) exitNotify_ = std::move(notify);
  }
  exitEvent_.Set();
}

void VexaportClient::RequestReap() {
  DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Requesting DaemonController reap.\n", slot_);
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  controller_->RequestReap(this);
}

void VexaportClient::ProcessingThread() {
  char address[INET_ADDRSTRLEN] = "0.0.0.0";
  ::inet_ntop(AF_INET, &peer_.sin_addr, address, sizeof address);
  DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Processing thread started for client from %s (0x%08X).\n", slot_, address,
           clientKey_);
  ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
  // Every message is handed over whole in one send; an answer followed at
  // once by its list must not wait for the client's delayed acknowledgement.
  const int noDelay = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

  // Both wake events are edge-triggered and never drained: every Set is a
  // new edge, and the pending flags, not the events, say what is owed.
  const WaitItem items[] = {{socket_, POLLIN | POLLRDHUP}, exitEvent_.Item(), {wakeEvent_.fd(), POLLIN, false, true},
                            controller_->BroadcastWake()};
  WaitSet waits(items);
  for (bool running = true; running && socket_ >= 0;) {
    short revents = 0;
    switch (waits.Wait(kWaitForever, &revents)) {
      case 0:
        if (revents & POLLNVAL) {
          DebugLog(kLogProblem, "VEXAPORTCLIENT[%d]: WSAEnumNetworkEvents() returned error 0x%08X. Exiting processing loop.\n",
                   slot_, static_cast<unsigned>(EBADF));
          running = false;
          break;
        }
        if (revents & POLLIN) ReadSocket();
        if (socket_ >= 0 && (endOfStream_ || (revents & (POLLRDHUP | POLLHUP | POLLERR)))) {
          DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Client closed connection, exiting processing loop.\n", slot_);
          // A client that only stopped sending still reads: it gets what it
          // is owed (its first dump, say) before the session ends, however
          // its close and the session's first wake-up fell in time.
          if (!(revents & (POLLHUP | POLLERR))) {
            TakePendingFlags();
            SendPending();
          }
          running = false;
        }
        break;
      case 1:
        DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Received stop event from DaemonController, exiting processing loop.\n", slot_);
        running = false;
        break;
      case 2:
      case 3:
        TakePendingFlags();
        SendPending();
        break;
      default:
        DebugLog(kLogProblem, "VEXAPORTCLIENT[%d]: WSAEnumNetworkEvents() returned error 0x%08X. Exiting processing loop.\n",
                 slot_, static_cast<unsigned>(errno));
        running = false;
        break;
    }
  }

  RequestReap();
  std::shared_ptr<Event> notify;
  {
    std::lock_guard<std::mutex> guard(ClientFlagLock());
    notify = std::move(exitNotify_);
  }
  if (notify) {
    DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: DaemonController requested notification of our exit, signaling.\n", slot_);
    notify->Set();
  }
  DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Destroyed.\n", slot_);
  delete this;
}

void VexaportClient::TakePendingFlags() {
  std::lock_guard<std::mutex> guard(ClientFlagLock());
  if (deviceStatusPending_) {
    deviceStatusQueued_ = true;
    deviceStatusPending_ = false;
  }
  for (uint32_t i = 0; i < kPortTypeCount; ++i) {
    if (listPending_[i]) {
      listQueued_[i] = true;
      listPending_[i] = false;
    }
  }
}

void VexaportClient::ReadSocket() {
  DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Reading input from socket.\n", slot_);
  if (fill_ == receive_.size()) {
    DebugLog(kLogProblem, "VEXAPORTCLIENT[%d]: Read buffer overflow, flushing buffer.\n", slot_);
    // The last four bytes keep a block end that straddles the flush recognisable.
    std::memmove(receive_.data(), receive_.data() + receive_.size() - 4, 4);
    fill_ = 4;
    overflow_ = true;
  }
  const ssize_t n = ::recv(socket_, receive_.data() + fill_, receive_.size() - fill_, 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: No data to read off socket without blocking.\n", slot_);
      return;
    }
    DebugLog(kLogProblem, "VEXAPORTCLIENT[%d]: Requesting termination due to read error. (0x%08X)\n", slot_,
             static_cast<unsigned>(errno));
    RequestReap();
    return;
  }
  if (n == 0) {
    // The loop ends the session once the client got what it is owed: a
    // client that half-closes at once still reads its first dump.
    DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Read zero bytes, connection deemed closed.\n", slot_);
    endOfStream_ = true;
    return;
  }
  const std::size_t oldFill = fill_;
  fill_ += static_cast<std::size_t>(n);
  const std::size_t end = FindBlockEnd(receive_.data(), oldFill, fill_);
  if (end == kNoBlockEnd) return;

  if (overflow_) {
    pendingReply_ = Reply::Nak;
  } else {
    const ParseOutcome outcome =
        ParseBlock(std::string_view(reinterpret_cast<const char*>(receive_.data()), end), clientKey_, slot_, hwc_);
    pendingReply_ = outcome.reply;
    if (outcome.changed) controller_->QueueListForAll(*outcome.changed);
  }
  // Whatever followed the end in this read is thrown away.
  overflow_ = false;
  fill_ = 0;
  receive_.fill(0);
  SendPending();
}

void VexaportClient::SendPending() {
  if (pendingReply_ != Reply::None) {
    const bool ack = pendingReply_ == Reply::Ack;
    DebugLog(kLogTrace, ack ? "VEXAPORTCLIENT[%d]: Sending queued ACK.\n" : "VEXAPORTCLIENT[%d]: Sending queued NAK.\n", slot_);
    write_ = ack ? kAckBlock : kNakBlock;
    writePosition_ = 0;
    FlushWriteBuffer();
    pendingReply_ = Reply::None;
    return;
  }
  if (deviceStatusQueued_) {
    deviceStatusQueued_ = false;
    DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Sending queued DEVICE STATUS list.\n", slot_);
    write_ = BuildDeviceStatus(hwc_);
    writePosition_ = 0;
    if (!FlushWriteBuffer()) return;
  }
  while (BuildNextList()) {
    if (!FlushWriteBuffer()) return;
  }
}

bool VexaportClient::BuildNextList() {
  for (uint32_t k = 1; k <= kPortTypeCount; ++k) {
    const uint32_t candidate = (lastListSent_ + k) % kPortTypeCount;
    if (!listQueued_[candidate]) continue;
    listQueued_[candidate] = false;
    lastListSent_ = candidate;
    const auto type = static_cast<PortType>(candidate);
    DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Sending queued dirty %s list.\n", slot_, std::string(SendLogName(type)).c_str());
    if (!AssignList(type, hwc_, clientKey_, write_)) {
      DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Not populating write buffer as list was empty (device absent?).\n", slot_);
      return true;
    }
    writePosition_ = 0;
    DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Finished populating write buffer with dirty list data.\n", slot_);
    return true;
  }
  DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: No more dirty lists to process.\n", slot_);
  return false;
}

bool VexaportClient::FlushWriteBuffer() {
  if (write_.empty()) return true;
  DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Write buffer contains %d bytes, sending.\n", slot_,
           static_cast<int>(write_.size() - writePosition_));
  while (writePosition_ < write_.size()) {
    const ssize_t n = socket_ < 0 ? -1 : ::send(socket_, write_.data() + writePosition_, write_.size() - writePosition_,
                                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      writePosition_ += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Can't send data without blocking, sleep and retry.\n", slot_);
      // Wait until the peer takes more, but never past a request to exit:
      // a client that stopped reading must not hold up a shutdown.
      const WaitItem items[] = {exitEvent_.Item(), {socket_, POLLOUT}};
      if (WaitForAny(items, kWaitForever) == 0) {
        write_.clear();
        return false;
      }
      continue;
    }
    DebugLog(kLogProblem, "VEXAPORTCLIENT[%d]: Requesting termination due to write error. (0x%08X)\n", slot_,
             static_cast<unsigned>(errno));
    RequestReap();
    write_.clear();
    return false;
  }
  DebugLog(kLogTrace, "VEXAPORTCLIENT[%d]: Successfully emptied write buffer (wrote %d of %d bytes).\n", slot_,
           static_cast<int>(writePosition_), static_cast<int>(write_.size()));
  write_.clear();
  writePosition_ = 0;
  return true;
}

}  // namespace vexaport
