/*
 * Keeps a fixed table of up to kMaxClients session pointers, plus count_ of occupied slots, both
 * guarded by lock_. PlaceClient fills the first empty slot and counts the session only once
 * StartProcessing succeeds. RequestReap and ShutDownClients empty a slot and decrement the count
 * only if the slot still holds that session, so each session leaves once. Announcements lock lock_
 * and then ClientFlagLock, in that order, and set broadcastWake_ once both are released.
 */
#include "server/daemon_controller.h"

#include <unistd.h>

#include <new>

#include "common/wait.h"
#include "server/debug_log.h"
#include "server/vexaport_client.h"

namespace vexaport {

using Guard = std::lock_guard<std::mutex>;

DaemonController::DaemonController(HardwareController& hwc) : hwc_(hwc) {}

DaemonController::~DaemonController() = default;

int DaemonController::ClientCount() const {
  Guard guard(lock_);
  return count_;
}

void DaemonController::PlaceClient(int socket) {
  {
    Guard guard(lock_);
    // A full table falls through to the "no free slots" message below, and the socket is closed.
    if (count_ < kMaxClients) {
      int slot = -1;
      for (int i = 0; i < kMaxClients && slot < 0; ++i) {
        if (slots_[static_cast<std::size_t>(i)] == nullptr) slot = i;
      }
      if (slot >= 0) {
        DebugLog(kLogTrace, "VEXAPORTDC: Placing incoming client at slot %d. %d/%d slots now used.\n", slot, count_ + 1,
                 kMaxClients);
        // shared_from_this requires that this controller is already owned by a shared_ptr.
        VexaportClient* session = new (std::nothrow) VexaportClient(socket, slot, shared_from_this(), hwc_);
        if (session == nullptr) {
          DebugLog(kLogProblem, "VEXAPORTDC: Failed to insert client at slot %d, out of memory?\n", slot);
          ::close(socket);
          return;
        }
        slots_[static_cast<std::size_t>(slot)] = session;
        // A session that fails to start leaves its slot empty and is not counted.
        if (session->StartProcessing()) ++count_;
        else slots_[static_cast<std::size_t>(slot)] = nullptr;
        return;
      }
      DebugLog(kLogProblem, "VEXAPORTDC: Unable to accept incoming connection, free slots reported (%d/%d clients) but none found!\n",
               count_, kMaxClients);
    }
  }
  DebugLog(kLogProblem, "VEXAPORTDC: Unable to accept incoming connection, no free slots!\n");
  ::close(socket);
}

void DaemonController::RequestReap(VexaportClient* session) {
  // The slot number is read before locking. The identity check under the lock turns a second reap,
  // or a slot now held by another session, into a no-op.
  const int slot = session->Slot();
  Guard guard(lock_);
  if (slot < 0 || slot >= kMaxClients || slots_[static_cast<std::size_t>(slot)] != session) return;
  DebugLog(kLogTrace, "VEXAPORTDC: Client %d requested reap, discarding references and signaling for exit.\n", slot);
  session->SignalExit(nullptr);
  slots_[static_cast<std::size_t>(slot)] = nullptr;
  --count_;
}

template <typename Mark>
void DaemonController::AnnounceToAll(Mark&& mark) {
  {
    Guard guard(lock_);
    std::lock_guard<std::mutex> flags(ClientFlagLock());
    int visited = 0;
    for (VexaportClient* session : slots_) {
      // The loop stops once count_ sessions have been marked, which avoids scanning the empty rest
      // of the table.
      if (visited >= count_) break;
      if (session == nullptr) continue;
      mark(*session);
      ++visited;
    }
  }
  broadcastWake_.Set();
}

void DaemonController::QueueListForAll(PortType type) {
  AnnounceToAll([type](VexaportClient& s) { s.MarkListPending(type); });
}

void DaemonController::QueueDeviceStatusForAll() {
  DebugLog(kLogTrace, "VEXAPORTDC: Device status has changed, informing %d clients.\n", ClientCount());
  AnnounceToAll([](VexaportClient& s) {
    s.MarkDeviceStatusPending();
    for (PortType t : {PortType::VideoOutputRouting, PortType::VideoMonitoringOutputRouting, PortType::SerialPortRouting,
                       PortType::ProcessingUnitRouting, PortType::FrameBufferRouting}) {
      s.MarkListPending(t);
    }
  });
}

void DaemonController::QueueFramesForAll(bool withRouting) {
  AnnounceToAll([withRouting](VexaportClient& s) {
    s.MarkListPending(PortType::FrameLabels);
    if (withRouting) s.MarkListPending(PortType::FrameBufferRouting);
  });
}

void DaemonController::ShutDownClients() {
  DebugLog(kLogTrace, "VEXAPORTDC: Signaling all clients to exit.\n");
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    // Each session gets a notice of its own, so one that ends late cannot
    // cut the wait for the next one short.
    auto notice = std::make_shared<Event>(Event::Reset::Manual, false);
    {
      Guard guard(lock_);
      if (slots_[i] == nullptr) continue;
      slots_[i]->SignalExit(notice);
    }
    // The wait runs with lock_ released so the session can call RequestReap in the meantime. If it
    // did, the slot is already null and count_ is not decremented twice.
    notice->Wait(kSessionExitWaitMs);
    Guard guard(lock_);
    if (slots_[i] != nullptr) {
      slots_[i] = nullptr;
      --count_;
    }
  }
  DebugLog(kLogTrace, "VEXAPORTDC: All clients exited or will be terminated forcefully.\n");
  DebugLog(kLogTrace, "VEXAPORTDC: Destroyed.\n");
}

}  // namespace vexaport
