// The control client's one connection to the router server. A worker thread
// (the communications thread) owns the socket: it connects and reconnects,
// applies every block the server sends to the model and reports what
// changed, and sends the user's changes one block at a time, each after the
// previous one's answer. The user-interface thread only queues blocks.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "client/core/block_applier.h"
#include "client/core/block_reader.h"
#include "client/core/connection_observer.h"
#include "client/core/router_types.h"
#include "common/wait.h"

namespace vexaport {

class CRouterModel;

class CServerConnection {
 public:
  // Pause before retrying a connection that was refused, timed out, found
  // the network unreachable or was reset while being made.
  static constexpr int kRetryPauseMs = 3000;

  // Makes the events; opens no socket and starts no thread. The model is not
  // owned and must outlive the connection; `observer` may be null.
  CServerConnection(ConnectionObserver* observer, CRouterModel& model);
  // Stop.
  ~CServerConnection();
  CServerConnection(const CServerConnection&) = delete;
  CServerConnection& operator=(const CServerConnection&) = delete;

  // Makes (host, port) the target and has the communications thread connect
  // to it now, dropping the current connection; a new target may report a
  // connection failure once again. Starts the thread on the first call.
  // False only when the thread cannot be started (or after Stop).
  bool Connect(std::u16string_view host, std::u16string_view port);

  // Asks the communications thread to end and waits for it: every wait of
  // the thread (for an answer, for the rest of a block, before a retry)
  // gives way to the request, so this returns promptly, unless name
  // resolution is under way (it then returns when that ends). Queued blocks
  // are dropped. The connection cannot be started again.
  void Stop();

  // The queue operations build a block and append it to the send queue;
  // they never wait for the network and may be called while disconnected
  // (a block whose turn comes while there is no connection is dropped).

  // One route (a processing-unit source goes as the complement of its
  // number, a serial disconnect as -1). Destinations of other kinds: nothing.
  void QueueRoute(PortKind destinationKind, int32_t destinationIndex, PortKind sourceKind, int32_t sourceIndex,
                  std::u16string_view sourceName);
  // One lock: "O" for OwnedHere, "U" for any other state.
  void QueueLock(PortKind kind, int32_t index, LockState state);
  // Up to four blocks, inputs, outputs, monitoring outputs, serial ports,
  // each holding only the labels that differ from the model's.
  void QueueLabelSets(const PortTexts& inputs, const PortTexts& outputs, const PortTexts& monitoring,
                      const PortTexts& serial);
  // At most one block holding the directions (1 control, 0 slave) that
  // differ from the model's.
  void QueueDirectionSet(const PortDirections& directions);

 private:
  // The socket as the block reader sees it.
  class SocketSource : public ByteSource {
   public:
    explicit SocketSource(CServerConnection& connection) : connection_(connection) {}
    Received Receive(std::span<char> into) override;
    bool WaitForData() override;

   private:
    CServerConnection& connection_;
  };

  enum class OpenOutcome {
    Connected,     // the connection completed at once
    Pending,       // it completes later: the socket becomes writable
    ConnectError,  // the connection attempt itself failed with `error`
    Failed,        // no socket, or the host and port did not resolve
  };
  struct OpenResult {
    OpenOutcome outcome;
    int error = 0;  // errno of a ConnectError
  };

  enum class SendOutcome { Accepted, Refused, Failed, Dropped, Lost, Interrupted };

  // The thread's loop and what it serves; each returns false when the thread
  // is to end.
  void CommsThread();
  bool ServeConnect();
  bool ServeSendQueue();
  bool ServeSocket(short revents);

  OpenResult OpenSocket(std::u16string_view host, std::u16string_view port);
  // The connection is made: the server's first dump follows.
  bool OnConnected();
  // What a read of the socket found: the close, or the thread stopping.
  bool AfterRead(ReadResult result, short revents);
  // A connection attempt failed with `error` (an errno value).
  bool HandleConnectError(int error, uint64_t attempt);
  void HandleConnectionLost();
  SendOutcome SendAndWait(std::u16string_view block);
  // Sends all of `bytes`, waiting while the socket's send buffer is full.
  SendOutcome SendAll(std::string_view bytes);
  // Waits until the socket has `events` or the thread is asked to stop;
  // false for the stop.
  bool WaitForSocket(short events);
  void CloseSocket();

  void Enqueue(std::optional<std::u16string> block);
  void NotifyChange(ChangeCode code);
  void NotifyConnectFailed();

  CRouterModel& model_;
  ConnectionObserver* const observer_;

  Event quit_{Event::Reset::Manual, false};     // end the thread
  Event connect_{Event::Reset::Manual, false};  // (re)connect to the target now
  Event send_{Event::Reset::Manual, false};     // the send queue is not empty

  std::mutex lock_;  // guards the four fields below
  std::deque<std::u16string> sendQueue_;  // complete blocks, oldest first
  std::u16string targetHost_;
  std::u16string targetPort_;
  bool connectErrorShown_ = false;  // the failure message was given for this target
  uint64_t targetGeneration_ = 0;   // counts Connect calls

  std::thread thread_;  // owned by the user-interface thread
  bool stopped_ = false;

  // The communications thread's own state.
  int socket_ = -1;
  bool connected_ = false;
  bool connectPending_ = false;
  uint64_t attemptGeneration_ = 0;  // the target generation being connected to
  SocketSource source_{*this};
  ServerBlockApplier applier_;
  BlockReader reader_;
};

}  // namespace vexaport
