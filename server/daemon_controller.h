// The table of client sessions: places each accepted connection in a free
// slot, takes a session out when it asks to be reaped, tells every session
// about changed lists and device status, and stops them all at shutdown.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "common/wait.h"
#include "server/router_types.h"

namespace vexaport {

class HardwareController;
class VexaportClient;

inline constexpr int kMaxClients = 256;
// How long shutdown waits for each session to end.
inline constexpr int kSessionExitWaitMs = 5000;

class DaemonController : public ListAnnouncer, public std::enable_shared_from_this<DaemonController> {
 public:
  explicit DaemonController(HardwareController& hwc);
  ~DaemonController() override;

  // Serves a newly accepted connection, or closes it when every slot is taken.
  void PlaceClient(int socket);
  // A session that is ending leaves its slot (once).
  void RequestReap(VexaportClient* session);
  void QueueListForAll(PortType type) override;
  void QueueDeviceStatusForAll();
  void QueueFramesForAll(bool withRouting) override;
  // Asks every session to end and waits up to kSessionExitWaitMs for each.
  void ShutDownClients();

  int ClientCount() const;

  // Set once for every announcement to all sessions; each session waits on
  // it edge-triggered beside its own wake event. One write then wakes every
  // session, where a write per session would cost a system call and a
  // wake-up each.
  WaitItem BroadcastWake() const { return {broadcastWake_.fd(), POLLIN, false, true}; }

 private:
  // Marks with `mark` under ClientFlagLock in every session, then wakes them all.
  template <typename Mark>
  void AnnounceToAll(Mark&& mark);

  HardwareController& hwc_;
  mutable std::mutex lock_;  // guards count_ and slots_
  int count_ = 0;
  std::array<VexaportClient*, kMaxClients> slots_{};
  Event broadcastWake_{Event::Reset::Manual, false};
};

}  // namespace vexaport
