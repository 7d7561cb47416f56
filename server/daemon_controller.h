// The table of client sessions: places each accepted connection in a free
// slot, takes a session out when it asks to be reaped, tells every session
// about changed lists and device status, and stops them all at shutdown.
#pragma once

#include <array>
#include <memory>
#include <mutex>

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

 private:
  template <typename Visit>
  void ForEachSession(Visit&& visit);

  HardwareController& hwc_;
  mutable std::mutex lock_;  // guards count_ and slots_
  int count_ = 0;
  std::array<VexaportClient*, kMaxClients> slots_{};
};

}  // namespace vexaport
