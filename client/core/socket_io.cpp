#include "client/core/socket_io.h"

#include <sys/socket.h>

#include <cerrno>

namespace vexaport {

ByteSource::Received ReceiveFromSocket(int socket, std::span<char> into) {
  using Status = ByteSource::Status;
  for (;;) {
    const ssize_t n = ::recv(socket, into.data(), into.size(), 0);
    if (n > 0) return {Status::Data, static_cast<std::size_t>(n)};
    if (n == 0) return {Status::Closed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::WouldBlock};
    return {Status::Failed};
  }
}

SendResult SendToSocket(int socket, std::string_view bytes, const std::function<bool()>& waitWritable) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitWritable()) return SendResult::WaitEnded;
    } else if (errno != EINTR) {
      return SendResult::Failed;
    }
  }
  return SendResult::Sent;
}


// Connection errors worth retrying quietly: the server may simply not be up
// yet, or the network not there yet. A reset while the connection is being
// made belongs here too: the attempt reached a server that was closing its
// listener (it had taken the connection into its queue and then dropped it),
// so the server is going away, as with a refusal.
bool IsRetryableConnectError(int error) {
  return error == ETIMEDOUT || error == ECONNREFUSED || error == ENETUNREACH || error == ECONNRESET ||
         error == ECONNABORTED;
}

}  // namespace vexaport
