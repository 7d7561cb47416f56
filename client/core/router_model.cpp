/*
 * Holds the client's view of the router: a table of port entries for each kind and port number
 * plus the two processing units and the frame buffer, the list of frame names, and the server
 * address, with lock_ guarding the entry fields and frames_. Setters take fromServer and ask
 * Stores whether to keep the value; route and lock changes that are not kept are queued on the
 * connection instead. Construction resets defaults and then loads labels and preferences from the
 * settings directory, and destruction saves them before stopping the connection.
 */
#include "client/core/router_model.h"

#include <string>

#include "client/core/local_address.h"
#include "client/core/server_connection.h"
#include "client/core/wire_text.h"
#include "common/utf.h"

namespace vexaport {
namespace {

constexpr char16_t kFrameStoreLabel[] = u"Frame Store";
constexpr char16_t kDownConverterLabel[] = u"Down Converter";

// Value names and default labels of the label cache. The names count from 0,
// the default texts from 1; the monitoring outputs go on from 13.
struct LabelSetting {
  PortKind kind;
  const char* valueName;  // printf form with the port number
  int32_t firstDefaultNumber;
};
// Monitoring defaults continue after the inputs' numbers: monitoring port 0 falls back to "Device
// " followed by kPortsPerKind + 1.
constexpr int32_t kMonitoringFirstDefaultNumber = kPortsPerKind + 1;
// In the order the labels are read; they are written with inputs, outputs,
// monitoring outputs, serial ports.
constexpr LabelSetting kLoadOrder[] = {
    {PortKind::Input, "Source_%d", 1},
    {PortKind::MonitoringOutput, "Monitor_%d", kMonitoringFirstDefaultNumber},
    {PortKind::VideoOutput, "Destination_%d", 1},
    {PortKind::SerialPort, "Serial_%d", 1},
};
// Values are looked up by name, so only the order they are written in changes: inputs, outputs,
// monitoring outputs, serial ports.
constexpr LabelSetting kSaveOrder[] = {kLoadOrder[0], kLoadOrder[2], kLoadOrder[1], kLoadOrder[3]};

constexpr std::string_view kCurrentDialogValue = "CurrentDialog";
constexpr std::string_view kServerAddrValue = "ServerAddr";
constexpr std::string_view kServerPortValue = "ServerPort";

std::string ValueName(const char* form, int32_t port) {
  std::string name(form);
  // Replaces the first "%d", which every form in kLoadOrder has: "Source_%d" with port 3 gives
  // "Source_3".
  name.replace(name.find("%d"), 2, std::to_string(port));
  return name;
}

std::string SectionPath(std::string_view section) {
  return std::string(kClientSettingsKey) + "\\" + std::string(section);
}

// A text value of `key`, or `fallback` when the key or the value is missing
// or the value is not text.
std::u16string ReadText(const std::optional<SettingsKey>& key, std::string_view name, std::u16string_view fallback) {
  if (key) {
    // Both a missing key and a missing or non-text value fall back.
    if (std::optional<std::string> text = key->ReadString(name)) return Utf8ToUtf16(*text);
  }
  return std::u16string(fallback);
}

}  // namespace

CRouterModel::CRouterModel(ConnectionObserver* observer, std::optional<std::filesystem::path> settingsDir)
    : observer_(observer), settingsDir_(std::move(settingsDir)) {
  // ResetDefaults goes first: LoadSettings uses the default host as its fallback and needs table
  // entries to put labels into.
  ResetDefaults();
  LoadSettings();
}

CRouterModel::~CRouterModel() {
  // Saved while the connection still exists, before it is stopped.
  SaveSettings();
  if (connection_) connection_->Stop();
  connection_.reset();
}

void CRouterModel::ResetDefaults() {
  // The table is built outside the lock and moved into place under it, so readers see either the
  // old table or the whole new one.
  std::vector<PortEntry> table;
  table.reserve(kPortTableEntries);
  const auto add = [&table](PortKind kind, int32_t index, int32_t sourceIndex, PortKind sourceKind) -> PortEntry& {
    PortEntry& entry = table.emplace_back();
    entry.kind = kind;
    entry.index = index;
    entry.sourceIndex = sourceIndex;
    entry.sourceKind = sourceKind;
    return entry;
  };
  for (int32_t a = 0; a < kPortsPerKind; ++a) {
    add(PortKind::Input, a, 0, PortKind::Input);
    // Each output and monitoring output starts routed to the input of the same number; serial
    // ports start with source -1 and the control direction.
    add(PortKind::VideoOutput, a, a, PortKind::Input);
    add(PortKind::MonitoringOutput, a, a, PortKind::Input);
    add(PortKind::SerialPort, a, -1, PortKind::SerialPort).direction = kDirectionControl;
  }
  add(PortKind::ProcessingUnit, 0, 0, PortKind::Input).label = kFrameStoreLabel;
  add(PortKind::ProcessingUnit, 1, 0, PortKind::Input).label = kDownConverterLabel;
  add(PortKind::FrameBuffer, 0, -1, PortKind::Frame);
  {
    std::lock_guard guard(lock_);
    portTable_ = std::move(table);
  }
  server_ = {LocalAddress(), kDefaultServerPort};
}

bool CRouterModel::StartConnection() {
  // Any earlier connection is stopped and discarded before the new one is made.
  if (connection_) {
    connection_->Stop();
    connection_.reset();
  }
  connection_ = std::make_unique<CServerConnection>(observer_, *this);
  return connection_->Connect(server_.host, server_.port);
}

void CRouterModel::SetServer(std::u16string_view host, std::u16string_view port) {
  bool changed = false;
  if (server_.host != host) {
    server_.host = host;
    changed = true;
  }
  if (server_.port != port) {
    server_.port = port;
    changed = true;
  }
  // With no connection yet, the new address is only recorded and used by the next StartConnection.
  if (changed && connection_) connection_->Connect(server_.host, server_.port);
}

ServerAddress CRouterModel::GetServer() const { return server_; }

// Linear search; nullptr for a kind and index the table does not hold.
PortEntry* CRouterModel::Find(PortKind kind, int32_t index) {
  for (PortEntry& entry : portTable_) {
    if (entry.kind == kind && entry.index == index) return &entry;
  }
  return nullptr;
}

const PortEntry* CRouterModel::Find(PortKind kind, int32_t index) const {
  return const_cast<CRouterModel*>(this)->Find(kind, index);
}

bool CRouterModel::SetPortLabel(PortKind kind, int32_t index, std::u16string_view text, bool fromServer) {
  if (!Stores(fromServer)) return false;
  // A frame name is appended whatever its index, so frames_ keeps names in arrival order until
  // ClearFrames empties it.
  if (kind == PortKind::Frame && index >= 0) {
    std::lock_guard guard(lock_);
    frames_.emplace_back(text);
    return true;
  }
  if (!IsPerPortKind(kind) || !IsPortNumber(index)) return false;
  PortEntry* entry = Find(kind, index);
  if (entry == nullptr) return false;
  std::lock_guard guard(lock_);
  // False when the label is unchanged, so true means the label changed.
  if (entry->label == text) return false;
  entry->label = text;
  return true;
}

std::u16string CRouterModel::GetPortLabel(PortKind kind, int32_t index) const {
  std::lock_guard guard(lock_);
  if (kind == PortKind::Frame) {
    // An index outside the frame list gives an empty name.
    if (index < 0 || static_cast<std::size_t>(index) >= frames_.size()) return {};
    return frames_[static_cast<std::size_t>(index)];
  }
  const PortEntry* entry = Find(kind, index);
  return entry != nullptr ? entry->label : std::u16string();
}

PortTexts CRouterModel::GetPortLabels(PortKind kind) const {
  PortTexts labels;
  for (int32_t i = 0; i < kPortsPerKind; ++i) labels[static_cast<std::size_t>(i)] = GetPortLabel(kind, i);
  return labels;
}

bool CRouterModel::SetPortRoute(PortKind destinationKind, int32_t destinationIndex, PortKind sourceKind,
                                int32_t sourceIndex, std::u16string_view sourceName, bool fromServer) {
  // A negative source index is accepted only for a serial port, whose table default is -1.
  if (sourceIndex < 0 && destinationKind != PortKind::SerialPort) return false;
  if (!Stores(fromServer)) {
    connection_->QueueRoute(destinationKind, destinationIndex, sourceKind, sourceIndex, sourceName);
    return false;
  }
  PortEntry* entry = Find(destinationKind, destinationIndex);
  if (entry == nullptr) return true;
  std::lock_guard guard(lock_);
  if (destinationKind == PortKind::FrameBuffer) {
    // The frame buffer keeps its frame's name as its label; a name equal but for case leaves the
    // entry, source kind included, untouched.
    if (!EqualsIgnoringCase(entry->label, sourceName)) {
      entry->label = sourceName;
      entry->sourceKind = sourceKind;
    }
  } else {
    entry->sourceIndex = sourceIndex;
    entry->sourceKind = sourceKind;
  }
  return true;
}

PortRoute CRouterModel::GetPortRoute(PortKind kind, int32_t index) const {
  const PortEntry* entry = Find(kind, index);
  if (entry == nullptr) return {};
  std::lock_guard guard(lock_);
  return {entry->label, entry->sourceIndex, entry->sourceKind};
}

bool CRouterModel::SetPortLock(PortKind kind, int32_t index, LockState state, bool fromServer) {
  // Checked before Stores, so a lock on an invalid port number is never queued.
  if (!IsPortNumber(index)) return false;
  if (!Stores(fromServer)) {
    connection_->QueueLock(kind, index, state);
    return false;
  }
  if (PortEntry* entry = Find(kind, index)) {
    std::lock_guard guard(lock_);
    entry->lock = state;
  }
  return true;
}

LockState CRouterModel::GetPortLock(PortKind kind, int32_t index) const {
  const PortEntry* entry = Find(kind, index);
  // A port not in the table is reported as locked elsewhere.
  if (entry == nullptr) return LockState::LockedElsewhere;
  std::lock_guard guard(lock_);
  return entry->lock;
}

bool CRouterModel::SetSerialDirection(int32_t index, int32_t direction, bool fromServer) {
  if (!Stores(fromServer) || !IsPortNumber(index)) return false;
  PortEntry* entry = Find(PortKind::SerialPort, index);
  if (entry == nullptr) return false;
  std::lock_guard guard(lock_);
  // False when the direction is unchanged.
  if (entry->direction == direction) return false;
  entry->direction = direction;
  return true;
}

int32_t CRouterModel::GetSerialDirection(int32_t index) const {
  const PortEntry* entry = IsPortNumber(index) ? Find(PortKind::SerialPort, index) : nullptr;
  // An invalid port number, or one not in the table, gives kNoSuchDirection.
  if (entry == nullptr) return kNoSuchDirection;
  std::lock_guard guard(lock_);
  return entry->direction;
}

PortDirections CRouterModel::GetSerialDirections() const {
  PortDirections directions{};
  for (int32_t i = 0; i < kPortsPerKind; ++i) directions[static_cast<std::size_t>(i)] = GetSerialDirection(i);
  return directions;
}

int32_t CRouterModel::GetFrameCount() const {
  std::lock_guard guard(lock_);
  return static_cast<int32_t>(frames_.size());
}

void CRouterModel::ClearFrames() {
  std::lock_guard guard(lock_);
  frames_.clear();
}

void CRouterModel::LoadSettings() {
  std::optional<SettingsKey> preferences;
  std::optional<SettingsKey> labels;
  if (settingsDir_) {
    preferences = SettingsKey::Open(SectionPath(kPreferencesSection), nullptr, *settingsDir_);
    labels = SettingsKey::Open(SectionPath(kLabelsSection), nullptr, *settingsDir_);
  }
  std::optional<uint32_t> dialog;
  if (preferences) dialog = preferences->ReadDword(kCurrentDialogValue);
  // The stored number is read back as the signed id it was written from.
  currentDialog_ = dialog ? static_cast<int32_t>(*dialog) : kMainRouterDialog;
  // The stored host falls back to the current one, this computer's address from ResetDefaults; the
  // port falls back to kDefaultServerPort.
  server_.host = ReadText(preferences, kServerAddrValue, server_.host);
  server_.port = ReadText(preferences, kServerPortValue, kDefaultServerPort);
  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    for (const LabelSetting& setting : kLoadOrder) {
      // Input 0 falls back to "Device 1", since the default numbers count from firstDefaultNumber.
      const std::u16string fallback = u"Device " + DecimalText(i + setting.firstDefaultNumber);
      SetPortLabel(setting.kind, i, ReadText(labels, ValueName(setting.valueName, i), fallback), false);
    }
  }
}

bool CRouterModel::SaveSettings() {
  if (!settingsDir_) return false;
  std::optional<SettingsKey> preferences = SettingsKey::Create(SectionPath(kPreferencesSection), nullptr, *settingsDir_);
  std::optional<SettingsKey> labels = SettingsKey::Create(SectionPath(kLabelsSection), nullptr, *settingsDir_);
  if (preferences) {
    // Written as unsigned, and cast back to the signed id by LoadSettings.
    preferences->SetDword(kCurrentDialogValue, static_cast<uint32_t>(currentDialog_));
    preferences->SetString(kServerAddrValue, Utf16ToUtf8(server_.host));
    preferences->SetString(kServerPortValue, Utf16ToUtf8(server_.port));
  }
  if (labels) {
    for (int32_t i = 0; i < kPortsPerKind; ++i) {
      for (const LabelSetting& setting : kSaveOrder) {
        labels->SetString(ValueName(setting.valueName, i), Utf16ToUtf8(GetPortLabel(setting.kind, i)));
      }
    }
  }
  // True only when both keys were created and both flushed.
  const bool preferencesWritten = preferences && preferences->Flush();
  const bool labelsWritten = labels && labels->Flush();
  return preferencesWritten && labelsWritten;
}

}  // namespace vexaport
