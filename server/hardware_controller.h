// The server's single owner of the router state: labels, routing, serial
// directions, the frame routed to the frame buffer and a lock per port. It
// checks a client's right to change a port, applies changes to the router,
// schedules settings saves and announces lists it changed by itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/frame_buffer.h"
#include "common/image_memory.h"
#include "common/protocol_keywords.h"
#include "common/settings_store.h"
#include "common/wait.h"
#include "server/router_device.h"
#include "server/router_types.h"

namespace vexaport {

// The router's fixed shape; counts are set to these at construction and on
// every arrival (the routing tables the router returns may shorten them).
inline constexpr uint32_t kInputCount = 12;
inline constexpr uint32_t kOutputCount = 12;
inline constexpr uint32_t kMonitoringOutputCount = 12;
inline constexpr uint32_t kSerialPortCount = 12;
inline constexpr uint32_t kProcessingUnitCount = 2;
inline constexpr uint32_t kFrameBufferCount = 1;

// Settings are saved this long after the first unsaved change.
inline constexpr std::chrono::milliseconds kSettingsSaveDelay{10000};

inline constexpr uint32_t kMaxFrameWidth = 1920;
inline constexpr uint32_t kMaxFrameHeight = 1080;

struct HardwareControllerOptions {
  std::filesystem::path settingsDirectory = DefaultSettingsDirectory();
  WaitableTimer* settingsTimer = nullptr;  // nullptr: the process-wide SettingsTimer()
};

class HardwareController {
 public:
  using Options = HardwareControllerOptions;

  // Reads the settings (labels, directions, locks, frame routes). The router
  // starts absent; `device` carries every request to it.
  explicit HardwareController(std::unique_ptr<RouterDevice> device, Options options = Options());
  // Saves the settings a last time and drops the routing caches.
  ~HardwareController();
  HardwareController(const HardwareController&) = delete;
  HardwareController& operator=(const HardwareController&) = delete;

  // Who hears about lists this object changed by itself; nullptr: nobody.
  void SetAnnouncer(ListAnnouncer* announcer);
  // Where converted frames are; nullptr: the frame store is disabled.
  void SetFrameStore(const FrameStoreLocation* frameStore);
  RouterDevice& Device() { return *device_; }

  // ---- queries (list getters empty `out` first) ----
  bool IsDevicePresent() const;
  uint32_t GetInputCount() const { return inputCount_; }
  uint32_t GetOutputCount() const { return outputCount_; }
  uint32_t GetMonitoringOutputCount() const { return monitoringCount_; }
  uint32_t GetSerialPortCount() const { return serialCount_; }
  uint32_t GetProcessingUnitCount() const { return processingCount_; }

  void GetInputLabels(std::vector<LabelEntry>& out) const;
  void GetOutputLabels(std::vector<LabelEntry>& out) const;
  void GetMonitoringOutputLabels(std::vector<LabelEntry>& out) const;
  void GetSerialPortLabels(std::vector<LabelEntry>& out) const;
  // "slave" for ports in slave mode, "control" for the others.
  void GetSerialPortDirections(std::vector<LabelEntry>& out) const;
  void GetFrameLabels(std::vector<LabelEntry>& out) const;
  // Empty while the router is absent.
  void GetFrameBufferRouting(std::vector<LabelEntry>& out) const;
  // "O", "U" or "L" per port of the lock table of `type` (11 to 15), as
  // `client` sees them; empty for a type without a lock table.
  void GetLocks(PortType type, std::vector<LabelEntry>& out, ClientKey client) const;
  // Empty while the router is absent.
  void GetVideoOutputRouting(std::vector<RoutePair>& out) const;
  void GetMonitoringOutputRouting(std::vector<RoutePair>& out) const;
  void GetSerialPortRouting(std::vector<RoutePair>& out) const;
  void GetProcessingUnitRouting(std::vector<RoutePair>& out) const;

  // The text `build` makes of list `type`, shared by every caller until the
  // state changes: built under the lock by the first call after a change
  // and kept with the state it shows. For lists that every client sees
  // alike (not the lock lists). nullptr when `build` made no text.
  using ListTextBuilder = std::optional<std::string> (*)(PortType type, const HardwareController& hwc);
  std::shared_ptr<const std::string> SharedListText(PortType type, ListTextBuilder build) const;

  // Whether `client` may set `port` of list `type` to `value`: the local
  // client always, input labels always, otherwise when every port the change
  // touches is free or held by the client's own address.
  bool IsClientAuthorised(uint32_t port, PortType type, int32_t value, ClientKey client) const;

  // ---- changes (already authorised; out-of-range entries are skipped) ----
  void SetInputLabels(const std::vector<LabelEntry>& entries);
  void SetOutputLabels(const std::vector<LabelEntry>& entries);
  void SetMonitoringOutputLabels(const std::vector<LabelEntry>& entries);
  void SetSerialPortLabels(const std::vector<LabelEntry>& entries);
  // Values 1 slave, 0 control; then cuts connected pairs of one direction.
  void SetSerialPortDirections(const std::vector<RoutePair>& entries);
  void SetVideoOutputRouting(const std::vector<RoutePair>& entries);
  void SetMonitoringOutputRouting(const std::vector<RoutePair>& entries);
  void SetSerialPortRouting(const std::vector<RoutePair>& entries);
  void SetProcessingUnitRouting(const std::vector<RoutePair>& entries);
  // Routes frames to frame buffers and loads them; ignored while the router
  // is absent. A name that is not a valid frame leaves the route unchanged.
  void SetFrameBufferRouting(const std::vector<LabelEntry>& entries);
  // "O" takes the lock for `client`, any other text releases it.
  void SetLocks(const std::vector<LabelEntry>& entries, PortType type, ClientKey client);

  // ---- settings ----
  // Fills directions, locks, labels and frame routes from the settings, each
  // value that is missing or unreadable from its default.
  void ReadPreferences();
  // Arms the settings timer once per unsaved period.
  void ScheduleSettingsSave();
  // Writes the settings; false when the key could not be written.
  bool SavePreferences();
  bool IsSavePending() const;

  // ---- router presence ----
  // Registers for the router's arrival and removal through `registrar`,
  // which opens a router already attached and runs the arrival callback at
  // once. True when interest is registered (also when it already was).
  using DeviceRegistrar = std::function<bool(std::function<void()> arrival, std::function<void()> removal)>;
  bool RegisterDeviceInterest(const DeviceRegistrar& registrar);
  // Fills the routing caches from the router, tidies serial connections,
  // prepares the frame store registers and loads the frame buffer.
  void OnDeviceArrival();
  void OnDeviceRemoval();
  // Drops the routing tables; labels, directions, locks and frames stay.
  void FlushCaches();

  // ---- frame store ----
  // Rebuilds the frame list from the converted frame directory; false only
  // when the frame store is disabled. Announces FRAME LABELS on a change.
  bool RescanConvertedFrames();
  // Loads frame buffer `index` from its route; true when the route names a
  // valid frame. `loaded` (when given) says whether the router took a frame.
  bool LoadFrameBuffer(uint32_t index, bool loadIfListed, bool loadBlackIfMissing, bool* loaded = nullptr);

 private:
  struct LockTable {
    std::vector<LockOwner>* owners;
    uint32_t count;
  };

  std::optional<LockTable> LockTableOf(PortType type);
  std::optional<LockTable> LockTableOf(PortType type) const {
    return const_cast<HardwareController*>(this)->LockTableOf(type);
  }
  bool OwnedOrFree(LockOwner owner, ClientKey client) const { return owner == kUnlocked || owner == client; }
  bool SerialPortFreeFor(int32_t port, ClientKey client) const;
  int32_t SerialPartner(int32_t port) const;

  void SetLabels(std::vector<LabelEntry>& labels, const std::vector<LabelEntry>& entries);
  using TableRead = bool (RouterDevice::*)(uint8_t*, uint32_t, uint32_t&);
  // Sets each entry whose source lies in lowest..inputs-1 through `request`;
  // when the router refuses one, the table is read back through `read`.
  void ApplySourceRouting(std::optional<std::vector<int8_t>>& table, uint32_t count,
                          const std::vector<RoutePair>& entries, int32_t lowest,
                          bool (HardwareController::*request)(uint32_t, int32_t), TableRead read);
  bool RequestOutputSource(uint32_t port, int32_t source);
  bool RequestMonitoringSource(uint32_t port, int32_t source);
  bool RequestProcessingInput(uint32_t unit, int32_t input);
  // Replaces the cached `table` with what the router holds (as far as it
  // answers); a failed read leaves the cache as it is.
  void RereadTable(std::optional<std::vector<int8_t>>& table, TableRead read);
  // Frees every serial port whose partner is itself, none or out of range.
  void FreeUnpairedSerialPorts();
  void ConnectSerialPort(int32_t port, int32_t target);
  void CutSameDirectionPairs();
  bool ReadRoutingTables();
  void ReadLabels(const SettingsKey* key, const char* prefix, uint32_t count, uint32_t firstDefault,
                  std::vector<LabelEntry>& out);
  void ReadLocks(const SettingsKey* key, const char* prefix, std::vector<LockOwner>& owners);
  std::optional<std::u16string> ReadLabelValue(const SettingsKey* key, const std::string& name,
                                               const std::string& defaultText);
  static std::u16string CutText(const std::u16string& text);
  bool IsFrameListed(const std::u16string& name) const;
  bool FrameStoreEnabled() const;
  bool DownloadFrameFile(const std::u16string& route, std::span<uint8_t> image);
  void Announce(PortType type);

  // Holds the lock for a method that may change the state. Every change
  // ends a generation, which retires the list texts made before it.
  class ChangeGuard {
   public:
    explicit ChangeGuard(HardwareController& owner) : owner_(owner) { owner_.lock_.lock(); }
    ~ChangeGuard() {
      ++owner_.generation_;
      owner_.lock_.unlock();
    }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

   private:
    HardwareController& owner_;
  };
  // Every method takes the lock through these: a method that may change the
  // state gets a ChangeGuard without asking for it.
  [[nodiscard]] ChangeGuard Lock() { return ChangeGuard(*this); }
  [[nodiscard]] std::lock_guard<std::recursive_mutex> Lock() const { return std::lock_guard<std::recursive_mutex>(lock_); }

  mutable std::recursive_mutex lock_;  // guards everything below

  struct ListText {
    uint64_t generation = 0;  // 0: never made
    std::shared_ptr<const std::string> text;
  };
  uint64_t generation_ = 1;
  mutable std::array<ListText, kPortTypeCount> listTexts_{};

  std::vector<LabelEntry> outputLabels_;
  std::vector<LabelEntry> monitoringLabels_;
  std::vector<LabelEntry> inputLabels_;
  std::vector<LabelEntry> serialLabels_;
  std::vector<std::u16string> frameLabels_;

  std::atomic<uint32_t> inputCount_{kInputCount};
  std::atomic<uint32_t> outputCount_{kOutputCount};
  std::optional<std::vector<int8_t>> outputRouting_;
  std::atomic<uint32_t> monitoringCount_{kMonitoringOutputCount};
  std::optional<std::vector<int8_t>> monitoringRouting_;
  std::atomic<uint32_t> serialCount_{kSerialPortCount};
  std::optional<std::vector<int8_t>> serialRouting_;  // partner, or -1
  std::vector<uint8_t> directions_;                   // 0 control, 1 slave
  std::atomic<uint32_t> processingCount_{kProcessingUnitCount};
  std::optional<std::vector<int8_t>> processingRouting_;
  uint32_t frameBufferCount_ = kFrameBufferCount;
  std::vector<std::u16string> frameBufferRoutes_;

  std::vector<LockOwner> outputLocks_;
  std::vector<LockOwner> monitoringLocks_;
  std::vector<LockOwner> serialLocks_;
  std::vector<LockOwner> processingLocks_;
  std::vector<LockOwner> frameBufferLocks_;

  bool interestRegistered_ = false;
  bool devicePresent_ = false;
  bool savePending_ = false;

  std::unique_ptr<RouterDevice> device_;
  std::filesystem::path settingsDirectory_;
  WaitableTimer* settingsTimer_;
  ListAnnouncer* announcer_ = nullptr;
  const FrameStoreLocation* frameStore_ = nullptr;
  ImageMemory frameImage_;  // the image every frame buffer load is composed in
};

}  // namespace vexaport
