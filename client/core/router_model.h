// The control client's copy of the router: label, route, lock and direction
// of every port, the frames the server offers, whether the router is
// attached, and the client's own settings. Everything the user sees is read
// from here; a change the user makes goes to the server instead, and comes
// back into the model with the server's list.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/connection_observer.h"
#include "client/core/router_types.h"
#include "common/settings_store.h"

namespace vexaport {

class CServerConnection;

// The client's settings key and its sections (subkeys).
inline constexpr std::string_view kClientSettingsKey = "Software\\Veltrane Design\\Veltrane Teamstead Vexaport";
inline constexpr std::string_view kPreferencesSection = "Preferences";
inline constexpr std::string_view kLabelsSection = "Preferences\\Labels";

// Ids of the three views; the Main Router is shown by default.
inline constexpr int32_t kMainRouterDialog = 101;
inline constexpr int32_t kSimpleRouterDialog = 130;
inline constexpr int32_t kPersonalRouterDialog = 131;

inline constexpr char16_t kDefaultServerPort[] = u"9990";

// What is routed to a destination, as GetPortRoute reports it.
struct PortRoute {
  std::u16string label;  // the destination's label (for the frame buffer, the frame's name)
  int32_t sourceIndex = -1;
  PortKind sourceKind = PortKind::Input;

  friend bool operator==(const PortRoute&, const PortRoute&) = default;
};

struct ServerAddress {
  std::u16string host;  // host name or dotted address
  std::u16string port;  // TCP port, as text

  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

class CRouterModel {
 public:
  // Builds the default port table and loads the settings kept in
  // `settingsDir` (nullopt: a model that keeps no settings; it starts from
  // the defaults and saves nothing). `observer` receives the connection's
  // notifications, on the communications thread, once StartConnection made
  // one; it may be null, and must outlive the model.
  explicit CRouterModel(ConnectionObserver* observer,
                        std::optional<std::filesystem::path> settingsDir = DefaultSettingsDirectory());
  // Saves the settings, then stops and deletes the connection.
  ~CRouterModel();
  CRouterModel(const CRouterModel&) = delete;
  CRouterModel& operator=(const CRouterModel&) = delete;

  // Replaces the connection with a new one (stopping the old one) and starts
  // it towards the stored server. False only when its communications thread
  // could not be started.
  bool StartConnection();
  // Stores the host and port that differ from the stored ones; when anything
  // changed and a connection exists, it reconnects to the new server.
  void SetServer(std::u16string_view host, std::u16string_view port);
  ServerAddress GetServer() const;
  // The connection, or null before StartConnection. The preferences queue
  // their label and direction sets on it.
  CServerConnection* Connection() const { return connection_.get(); }

  int32_t GetCurrentDialog() const { return currentDialog_; }
  void SetCurrentDialog(int32_t id) { currentDialog_ = id; }
  bool IsDevicePresent() const { return devicePresent_.load(); }
  void SetDevicePresent(bool present) { devicePresent_.store(present); }

  // The setters below take the from-server flag last. A value from the
  // server (or any value while the model has no connection, as when the
  // settings load) is stored; a value from the user is sent to the server
  // where that applies, and the model stays as it is.

  // Label of an input, output, monitoring output or serial port (index
  // 0-11): stores a text that differs from the stored one (exact comparison)
  // and returns true; false when equal. Frame (index 0 or more): appends the
  // text to the frame list and returns true; the index only orders the
  // server's lines. Other kinds and indices, or a user's label: false,
  // nothing stored (labels reach the server through QueueLabelSets).
  bool SetPortLabel(PortKind kind, int32_t index, std::u16string_view text, bool fromServer);
  // The label of a port, or the frame at that position of the frame list;
  // empty when there is no such port or frame.
  std::u16string GetPortLabel(PortKind kind, int32_t index) const;
  // The labels of ports 0-11 of a kind, index = port (empty texts for a kind
  // without such ports).
  PortTexts GetPortLabels(PortKind kind) const;

  // Routes a source to a destination. Refused (false, nothing sent) when the
  // source index is negative and the destination is not a serial port (a
  // serial source of -1 disconnects). Stored: the frame buffer takes the
  // frame's name as its label when it differs ignoring case; other
  // destinations take the source index and kind; true whether or not
  // anything changed, and also when there is no such destination. From the
  // user: queues the route for the server and returns false.
  bool SetPortRoute(PortKind destinationKind, int32_t destinationIndex, PortKind sourceKind, int32_t sourceIndex,
                    std::u16string_view sourceName, bool fromServer);
  // The destination's label and source; sourceIndex -1 when there is no such
  // destination.
  PortRoute GetPortRoute(PortKind kind, int32_t index) const;

  // Lock of a port, index 0-11 (other indices: false, nothing done). Stored:
  // true (also when no port of that kind and index exists). From the user:
  // queues "O" for OwnedHere, "U" otherwise, and returns false.
  bool SetPortLock(PortKind kind, int32_t index, LockState state, bool fromServer);
  // LockedElsewhere when there is no such port.
  LockState GetPortLock(PortKind kind, int32_t index) const;

  // Direction of serial port 0-11: stores a direction that differs and
  // returns true; false when equal, for other indices and for the user
  // (directions reach the server through QueueDirectionSet).
  bool SetSerialDirection(int32_t index, int32_t direction, bool fromServer);
  // kNoSuchDirection for an index that is not a serial port.
  int32_t GetSerialDirection(int32_t index) const;
  // The directions of serial ports 0-11, index = port.
  PortDirections GetSerialDirections() const;

  int32_t GetFrameCount() const;
  void ClearFrames();

  // Reads the view id, the server and the labels from the settings store;
  // a value that is missing or of another type reads as its default.
  void LoadSettings();
  // Writes them back. False when the store could not be written (or the
  // model keeps no settings).
  bool SaveSettings();

 private:
  // Builds the port table as the router starts out (every output fed by the
  // input of its number, serial ports in control direction and not
  // connected, nothing locked, labels empty) and sets the server to this
  // computer's address and port 9990. Construction only: afterwards the
  // table keeps its shape, which the lock-free searches rely on.
  void ResetDefaults();
  // Stores when the value came from the server or there is no connection.
  bool Stores(bool fromServer) const { return fromServer || connection_ == nullptr; }
  // The entry of (kind, index), or null. The table never changes shape after
  // construction, so the search needs no lock; the entry's contents do.
  PortEntry* Find(PortKind kind, int32_t index);
  const PortEntry* Find(PortKind kind, int32_t index) const;

  ConnectionObserver* const observer_;
  const std::optional<std::filesystem::path> settingsDir_;

  int32_t currentDialog_ = kMainRouterDialog;  // user-interface thread only
  std::atomic<bool> devicePresent_{false};
  ServerAddress server_;  // user-interface thread only; the connection keeps its own copy

  mutable std::mutex lock_;  // guards the contents of portTable_ and frames_
  std::vector<PortEntry> portTable_;
  std::vector<std::u16string> frames_;

  std::unique_ptr<CServerConnection> connection_;
};

}  // namespace vexaport
