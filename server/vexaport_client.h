// One client session: a thread that reads the client's blocks, applies them
// through the HardwareController, answers "ACK" or "NAK" and writes the
// device status block and the lists waiting for this client. Other threads
// only mark lists waiting and wake it. The session frees itself when its
// thread ends.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/protocol_keywords.h"
#include "common/wait.h"
#include "server/protocol.h"
#include "server/router_types.h"

namespace vexaport {

class DaemonController;
class HardwareController;

class VexaportClient {
 public:
  // Takes over `socket`. A new session owes its client the device status
  // block and all sixteen lists.
  VexaportClient(int socket, int slot, std::shared_ptr<DaemonController> controller, HardwareController& hwc);
  VexaportClient(const VexaportClient&) = delete;
  VexaportClient& operator=(const VexaportClient&) = delete;

  // Starts ProcessingThread. On failure the session has closed its
  // connection and destroyed itself; the caller must forget it.
  bool StartProcessing();

  // Any thread: mark the device status block or one list waiting, and wake.
  void QueueDeviceStatus();
  void QueueList(PortType type);
  // The same marks without the wake, for a caller that holds ClientFlagLock
  // and wakes the session itself (the DaemonController's broadcast event).
  void MarkDeviceStatusPending() { deviceStatusPending_ = true; }
  void MarkListPending(PortType type);
  // Any thread: ask the session to end; `notify` is set once it has.
  void SignalExit(std::shared_ptr<Event> notify);

  int Slot() const { return slot_; }
  ClientKey Key() const { return clientKey_; }

 private:
  ~VexaportClient();

  void ProcessingThread();
  void ReadSocket();
  // Moves the pending flags to the queued ones, under ClientFlagLock.
  void TakePendingFlags();
  void SendPending();
  // Builds the next waiting list, round robin from the one after the last
  // sent. False when none was waiting.
  bool BuildNextList();
  bool FlushWriteBuffer();
  void RequestReap();

  sockaddr_in peer_{};
  ClientKey clientKey_ = 0;
  int socket_;
  bool overflow_ = false;
  bool endOfStream_ = false;  // the client sent everything it will send
  std::array<uint8_t, kReceiveBufferBytes> receive_{};
  std::size_t fill_ = 0;
  std::string write_;          // one encoded message
  std::size_t writePosition_ = 0;
  int slot_;
  std::shared_ptr<DaemonController> controller_;
  HardwareController& hwc_;
  Event exitEvent_{Event::Reset::Manual, false};
  std::shared_ptr<Event> exitNotify_;  // guarded by ClientFlagLock
  Event wakeEvent_{Event::Reset::Manual, true};
  Reply pendingReply_ = Reply::None;
  // Pending flags are set by anyone under ClientFlagLock; the queued ones
  // belong to the session's thread.
  bool deviceStatusQueued_ = true;
  bool deviceStatusPending_ = true;
  std::array<bool, kPortTypeCount> listPending_{};
  std::array<bool, kPortTypeCount> listQueued_{};
  uint32_t lastListSent_ = kPortTypeCount - 1;
};

}  // namespace vexaport
