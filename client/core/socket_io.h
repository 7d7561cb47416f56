// Receiving from and sending to a connected non-blocking socket, shared by
// the client core's connections.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "client/core/block_reader.h"

namespace vexaport {

// Data, WouldBlock, Closed (the peer closed: the socket was readable and
// nothing came) or Failed; interrupted receives are repeated.
ByteSource::Received ReceiveFromSocket(int socket, std::span<char> into);

enum class SendResult { Sent, WaitEnded, Failed };
// Sends all of `bytes`, calling `waitWritable` whenever the socket's send
// buffer is full; WaitEnded when that returns false, Failed (errno says
// why) on a send error.
SendResult SendToSocket(int socket, std::string_view bytes, const std::function<bool()>& waitWritable);

// Connection errors worth retrying after a pause, as the control client
// does: the server may simply not be up yet, or the network not there yet.
bool IsRetryableConnectError(int error);

}  // namespace vexaport
