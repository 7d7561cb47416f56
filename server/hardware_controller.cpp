/*
 * Implements the controller's queries, permission checks, routing and label changes, and router
 * arrival and removal. Nearly every method takes the recursive lock through Lock(). The non-const
 * overload returns a ChangeGuard that raises the generation when it is released, so SharedListText
 * rebuilds its cached texts after any mutating call, while const readers leave them valid. Routing
 * lives in optional int8 caches: ReadRoutingTables fills them on arrival and FlushCaches empties
 * them on removal. Setters ask the router first and store only what it accepted, and they read a
 * table back when it refuses. Serial connections are kept symmetric, with -1 for a free port, and
 * two ports of the same direction are never left joined.
 */
#include "server/hardware_controller.h"

#include <algorithm>

#include "common/utf.h"
#include "server/debug_log.h"

namespace vexaport {
namespace {


// Turns a routing cache into index/value pairs. An absent cache gives an empty list, and values
// keep their sign, so {3, -1} becomes (0,3), (1,-1).
void CopyRouting(const std::optional<std::vector<int8_t>>& table, std::vector<RoutePair>& out) {
  out.clear();
  if (!table) return;
  for (std::size_t i = 0; i < table->size(); ++i) {
    out.push_back({static_cast<int32_t>(i), static_cast<int32_t>((*table)[i])});
  }
}

}  // namespace

// When the options give no timer, the process-wide SettingsTimer() is used. The routing caches
// stay empty until OnDeviceArrival.
HardwareController::HardwareController(std::unique_ptr<RouterDevice> device, Options options)
    : device_(std::move(device)),
      settingsDirectory_(std::move(options.settingsDirectory)),
      settingsTimer_(options.settingsTimer != nullptr ? options.settingsTimer : &SettingsTimer()) {
  // Fills the label, direction, lock and frame-route vectors that the getters, LockTableOf and
  // IsClientAuthorised index.
  ReadPreferences();
}

HardwareController::~HardwareController() {
  // Saving before flushing keeps edits whose delayed save has not fired yet.
  SavePreferences();
  FlushCaches();
  DebugLog(kLogTrace, "HWC: Destroyed.\n");
}

void HardwareController::SetAnnouncer(ListAnnouncer* announcer) {
  auto guard = Lock();
  announcer_ = announcer;
}

void HardwareController::SetFrameStore(const FrameStoreLocation* frameStore) {
  auto guard = Lock();
  frameStore_ = frameStore;
}

// Takes no lock of its own, since callers such as CutSameDirectionPairs already hold it. With no
// announcer the notice is dropped.
void HardwareController::Announce(PortType type) {
  if (announcer_ != nullptr) announcer_->QueueListForAll(type);
}

// ---- queries ----

bool HardwareController::IsDevicePresent() const {
  // The const Lock() is a plain lock_guard, so reads never raise the generation or retire cached
  // list texts.
  auto guard = Lock();
  return devicePresent_;
}

void HardwareController::GetInputLabels(std::vector<LabelEntry>& out) const {
  auto guard = Lock();
  out = inputLabels_;
}

void HardwareController::GetOutputLabels(std::vector<LabelEntry>& out) const {
  auto guard = Lock();
  out = outputLabels_;
}

void HardwareController::GetMonitoringOutputLabels(std::vector<LabelEntry>& out) const {
  auto guard = Lock();
  out = monitoringLabels_;
}

void HardwareController::GetSerialPortLabels(std::vector<LabelEntry>& out) const {
  auto guard = Lock();
  out = serialLabels_;
}

void HardwareController::GetSerialPortDirections(std::vector<LabelEntry>& out) const {
  auto guard = Lock();
  out.clear();
  for (std::size_t i = 0; i < directions_.size(); ++i) {
    // Only the value 1 reads as slave; every other byte is reported as control.
    out.push_back({static_cast<int32_t>(i), directions_[i] == 1 ? u"slave" : u"control"});
  }
}

void HardwareController::GetFrameLabels(std::vector<LabelEntry>& out) const {
  auto guard = Lock();
  out.clear();
  for (std::size_t i = 0; i < frameLabels_.size(); ++i) {
    // Frame names go through CutText on the way out, just as client labels do on the way in.
    out.push_back({static_cast<int32_t>(i), CutText(frameLabels_[i])});
  }
}

void HardwareController::GetFrameBufferRouting(std::vector<LabelEntry>& out) const {
  auto guard = Lock();
  out.clear();
  // Routes are kept in the settings, but they are listed only while the router is present.
  if (!devicePresent_) return;
  for (std::size_t i = 0; i < frameBufferRoutes_.size(); ++i) {
    out.push_back({static_cast<int32_t>(i), frameBufferRoutes_[i]});
  }
}

void HardwareController::GetLocks(PortType type, std::vector<LabelEntry>& out, ClientKey client) const {
  auto guard = Lock();
  out.clear();
  if (!IsLockList(type)) return;
  const auto table = LockTableOf(type);
  if (!table) return;
  for (std::size_t i = 0; i < table->owners->size(); ++i) {
    const LockOwner owner = (*table->owners)[i];
    // Default "L" means locked by someone else. The order matters: the client's own lock gives
    // "O", a free port gives "U", and the local client sees every other lock as its own.
    const char16_t* text = u"L";
    if (owner == client) text = u"O";
    else if (owner == kUnlocked) text = u"U";
    else if (client == kLocalClient) text = u"O";
    out.push_back({static_cast<int32_t>(i), text});
  }
}

void HardwareController::GetVideoOutputRouting(std::vector<RoutePair>& out) const {
  auto guard = Lock();
  CopyRouting(outputRouting_, out);
}

void HardwareController::GetMonitoringOutputRouting(std::vector<RoutePair>& out) const {
  auto guard = Lock();
  CopyRouting(monitoringRouting_, out);
}

void HardwareController::GetSerialPortRouting(std::vector<RoutePair>& out) const {
  auto guard = Lock();
  CopyRouting(serialRouting_, out);
}

void HardwareController::GetProcessingUnitRouting(std::vector<RoutePair>& out) const {
  auto guard = Lock();
  CopyRouting(processingRouting_, out);
}

std::shared_ptr<const std::string> HardwareController::SharedListText(PortType type, ListTextBuilder build) const {
  auto guard = Lock();
  // A kept generation of 0 never equals generation_, which starts at 1, so the first call always
  // builds. at() throws if ToIndex falls outside the array.
  ListText& kept = listTexts_.at(ToIndex(type));
  if (kept.generation != generation_) {
    // The builder runs under the const lock and may call the getters, which is possible because
    // the mutex is recursive. A nullopt is cached as nullptr, so a failed build is not retried
    // until the next change.
    std::optional<std::string> text = build(type, *this);
    kept.text = text ? std::make_shared<const std::string>(std::move(*text)) : nullptr;
    kept.generation = generation_;
  }
  return kept.text;
}

// ---- authorisation ----

std::optional<HardwareController::LockTable> HardwareController::LockTableOf(PortType type) {
  // The label, routing and lock lists of one port kind share a single lock table, so a lock on an
  // output also guards its label and routing. Input and frame labels have no table.
  switch (type) {
    case PortType::OutputLabels:
    case PortType::VideoOutputRouting:
    case PortType::VideoOutputLocks:
      return LockTable{&outputLocks_, outputCount_};
    case PortType::MonitoringOutputLabels:
    case PortType::VideoMonitoringOutputRouting:
    case PortType::MonitoringOutputLocks:
      return LockTable{&monitoringLocks_, monitoringCount_};
    case PortType::SerialPortLabels:
    case PortType::SerialPortDirections:
    case PortType::SerialPortRouting:
    case PortType::SerialPortLocks:
      return LockTable{&serialLocks_, serialCount_};
    case PortType::ProcessingUnitRouting:
    case PortType::ProcessingUnitLocks:
      return LockTable{&processingLocks_, processingCount_};
    case PortType::FrameBufferRouting:
    case PortType::FrameBufferLocks:
      return LockTable{&frameBufferLocks_, frameBufferCount_};
    case PortType::InputLabels:
    case PortType::FrameLabels:
      break;
  }
  return std::nullopt;
}

int32_t HardwareController::SerialPartner(int32_t port) const {
  // Gives -1 while the cache is absent or the port is out of range; otherwise it gives the stored
  // partner, which is itself -1 for a free port.
  if (!serialRouting_ || port < 0 || static_cast<std::size_t>(port) >= serialRouting_->size()) return -1;
  return (*serialRouting_)[static_cast<std::size_t>(port)];
}

bool HardwareController::SerialPortFreeFor(int32_t port, ClientKey client) const {
  // A port outside the lock table, including the -1 from SerialPartner, counts as free, so a
  // missing partner never blocks a change.
  if (port < 0 || static_cast<std::size_t>(port) >= serialLocks_.size()) return true;
  return OwnedOrFree(serialLocks_[static_cast<std::size_t>(port)], client);
}

bool HardwareController::IsClientAuthorised(uint32_t port, PortType type, int32_t value, ClientKey client) const {
  // These two checks come before the lock, so they never wait on it.
  if (client == kLocalClient) return true;
  if (type == PortType::InputLabels) return true;
  auto guard = Lock();
  const auto table = LockTableOf(type);
  // A port beyond the live count or beyond the lock vector is refused rather than skipped.
  if (!table || port >= table->count || port >= table->owners->size()) return false;
  if (!OwnedOrFree((*table->owners)[port], client)) return false;
  if (type != PortType::SerialPortRouting || !serialRouting_) return true;

  // A connection touches the port's partner, the target and the target's
  // partner too: each must be free or held by this client.
  const int32_t p = static_cast<int32_t>(port);
  // Example: port 2 joined to 7 asks for 5, which is joined to 9. The locks on 2, 7, 5 and 9 must
  // all pass. A target of -1 (disconnect) checks only 2 and 7.
  const bool targetValid = value >= 0 && static_cast<uint32_t>(value) < serialCount_;
  return SerialPortFreeFor(SerialPartner(p), client) &&
         (!targetValid || SerialPortFreeFor(value, client)) &&
         (!targetValid || SerialPortFreeFor(SerialPartner(value), client));
}

// ---- changes ----

void HardwareController::SetLabels(std::vector<LabelEntry>& labels, const std::vector<LabelEntry>& entries) {
  // Labels are matched by their stored index, not by position in the vector. Entries with no match
  // are dropped, and when an index repeats, the last entry wins. Each match schedules a save.
  auto guard = Lock();
  for (const LabelEntry& entry : entries) {
    for (LabelEntry& label : labels) {
      if (label.index != entry.index) continue;
      label.text = CutText(entry.text);
      ScheduleSettingsSave();
      break;
    }
  }
}

void HardwareController::SetInputLabels(const std::vector<LabelEntry>& entries) { SetLabels(inputLabels_, entries); }
void HardwareController::SetOutputLabels(const std::vector<LabelEntry>& entries) { SetLabels(outputLabels_, entries); }
void HardwareController::SetMonitoringOutputLabels(const std::vector<LabelEntry>& entries) {
  SetLabels(monitoringLabels_, entries);
}
void HardwareController::SetSerialPortLabels(const std::vector<LabelEntry>& entries) { SetLabels(serialLabels_, entries); }

void HardwareController::ApplySourceRouting(std::optional<std::vector<int8_t>>& table, uint32_t count,
                                            const std::vector<RoutePair>& entries, int32_t lowest,
                                            bool (HardwareController::*request)(uint32_t, int32_t),
                                            TableRead read) {
  auto guard = Lock();
  if (!table) return;
  // Accepted sources run from lowest to inputs-1. For outputs with 2 processing units and 12
  // inputs, that is -2..11.
  const int32_t inputs = static_cast<int32_t>(inputCount_.load());
  bool refused = false;
  for (const RoutePair& pair : entries) {
    const auto i = static_cast<uint32_t>(pair.index);
    // The cache may be shorter than count when the router answered with fewer bytes, so both
    // bounds are checked.
    if (i >= count || i >= table->size()) continue;
    if (pair.value < lowest || pair.value >= inputs) continue;
    // The cache keeps only what the router took, so every list shows the
    // router as it is.
    if ((this->*request)(i, pair.value)) {
      (*table)[i] = static_cast<int8_t>(pair.value);
    } else {
      refused = true;
    }
  }
  // A single read-back after all entries repairs every refused port at once.
  if (refused) RereadTable(table, read);
}

bool HardwareController::RequestOutputSource(uint32_t port, int32_t source) {
  return device_->SetVideoOutputSource(port, source);
}
bool HardwareController::RequestMonitoringSource(uint32_t port, int32_t source) {
  return device_->SetVideoMonitoringSource(port, source);
}
bool HardwareController::RequestProcessingInput(uint32_t unit, int32_t input) {
  // The cast cannot meet a negative value, because processing routing passes a lowest of 0.
  return device_->SetProcessingOutputSource(unit, static_cast<uint32_t>(input));
}

void HardwareController::SetVideoOutputRouting(const std::vector<RoutePair>& entries) {
  // Output and monitoring sources may go as low as minus the processing unit count; processing
  // units start at 0.
  ApplySourceRouting(outputRouting_, outputCount_, entries, -static_cast<int32_t>(processingCount_.load()),
                     &HardwareController::RequestOutputSource, &RouterDevice::GetVideoOutputSources);
}

void HardwareController::SetMonitoringOutputRouting(const std::vector<RoutePair>& entries) {
  ApplySourceRouting(monitoringRouting_, monitoringCount_, entries, -static_cast<int32_t>(processingCount_.load()),
                     &HardwareController::RequestMonitoringSource, &RouterDevice::GetVideoMonitoringSources);
}

void HardwareController::SetProcessingUnitRouting(const std::vector<RoutePair>& entries) {
  ApplySourceRouting(processingRouting_, processingCount_, entries, 0, &HardwareController::RequestProcessingInput,
                     &RouterDevice::GetProcessingOutputSources);
}

// Callers hold the lock.
void HardwareController::RereadTable(std::optional<std::vector<int8_t>>& table, TableRead read) {
  if (!table) return;
  // The buffer matches the cache size, and only the bytes the router returned are copied, so any
  // entries past its answer keep their cached values.
  std::vector<int8_t> fresh(table->size(), 0);
  uint32_t returned = 0;
  // The int8 cache is filled as raw bytes, so a byte 0xFF reads back as -1.
  if (!(device_.get()->*read)(reinterpret_cast<uint8_t*>(fresh.data()), static_cast<uint32_t>(fresh.size()), returned)) {
    DebugLog(kLogProblem, "HWC: The router refused a change and its table could not be read back.\n");
    return;
  }
  std::copy_n(fresh.begin(), std::min<std::size_t>(returned, fresh.size()), table->begin());
  // The serial table is recognised by its address, so its raw self-joined entries are turned back
  // into -1.
  if (&table == &serialRouting_) FreeUnpairedSerialPorts();
}

// Requires serialRouting_ to be engaged. Example: {0:3, 1:1, 2:20} with 12 ports becomes {0:3,
// 1:-1, 2:-1}. Symmetry is not checked here.
void HardwareController::FreeUnpairedSerialPorts() {
  // A free port reads as joined to itself (or 0xFF). A partner outside the
  // table is no connection this server could keep track of: free it too.
  auto& serial = *serialRouting_;
  for (std::size_t i = 0; i < serial.size(); ++i) {
    const int32_t partner = serial[i];
    if (partner < 0 || static_cast<std::size_t>(partner) == i || static_cast<std::size_t>(partner) >= serial.size()) {
      serial[i] = -1;
    }
  }
}

void HardwareController::SetSerialPortRouting(const std::vector<RoutePair>& entries) {
  auto guard = Lock();
  if (!serialRouting_) return;
  const auto count = static_cast<int32_t>(serialCount_.load());
  for (const RoutePair& pair : entries) {
    const auto i = static_cast<uint32_t>(pair.index);
    if (i >= serialCount_ || i >= serialRouting_->size()) continue;
    // -1 is allowed and disconnects. Entries run in order, so each one sees the partners that
    // earlier entries changed.
    if (pair.value < -1 || pair.value >= count) continue;
    ConnectSerialPort(static_cast<int32_t>(i), pair.value);
  }
}

// Connects port p to target t (t = -1 disconnects p), control port first,
// cutting the old partners of both. The cache follows only what the router
// took: a refused join changes nothing, a refused cut is read back.
void HardwareController::ConnectSerialPort(int32_t p, int32_t t) {
  auto& table = *serialRouting_;
  auto store = [&](int32_t port, int32_t partner) { table[static_cast<std::size_t>(port)] = static_cast<int8_t>(partner); };
  auto direction = [&](int32_t port) { return directions_[static_cast<std::size_t>(port)]; };
  auto cut = [&](int32_t port) { return device_->SetDeckControlConnection(static_cast<uint32_t>(port), static_cast<uint32_t>(port)); };

  // Disconnecting skips this check, so a port can always be freed.
  if (t != -1 && direction(p) == direction(t)) return;  // two control or two slave ports never join
  const int32_t a = SerialPartner(p);
  const int32_t b = t == -1 ? -1 : SerialPartner(t);
  // Covers joining a pair that is already joined, and also freeing a port that is already free (-1
  // == -1).
  if (t == a) return;

  int32_t first = p;
  int32_t second = t;
  // The control port goes first. For p=4 (slave) and t=9 (control), the router gets (9,4).
  if (t != -1 && direction(p) == 1) std::swap(first, second);
  // A disconnection is sent as the port joined to itself, e.g. (4,4).
  if (!device_->SetDeckControlConnection(static_cast<uint32_t>(first),
                                         static_cast<uint32_t>(second == -1 ? first : second))) {
    RereadTable(serialRouting_, &RouterDevice::GetDeckControlConnections);
    return;
  }
  store(first, second);
  if (second == -1) second = first;  // a disconnection is a port joined to itself
  else store(second, first);

  bool refused = false;
  // After 2 joins 5, 2's old partner 7 and 5's old partner 9 are stored as -1 and sent as (7,7)
  // and (9,9), unless they are one of the ports just joined.
  if (a != -1 && a != first) {
    store(a, -1);
    refused |= !cut(a);
  }
  if (b != -1 && b != first && b != second) {
    store(b, -1);
    refused |= !cut(b);
  }
  // Joins and cuts are stored before the router answers the cuts, so a refusal needs the read-back
  // to match the router again.
  if (refused) RereadTable(serialRouting_, &RouterDevice::GetDeckControlConnections);
}

void HardwareController::SetSerialPortDirections(const std::vector<RoutePair>& entries) {
  auto guard = Lock();
  for (const RoutePair& pair : entries) {
    const auto i = static_cast<uint32_t>(pair.index);
    if (i >= serialCount_ || i >= directions_.size()) continue;
    // A save is scheduled for each valid entry, even when the value is unchanged.
    if (pair.value != 0 && pair.value != 1) continue;
    ScheduleSettingsSave();
    directions_[i] = static_cast<uint8_t>(pair.value);
  }
  // Takes the recursive lock a second time, so the generation rises twice.
  CutSameDirectionPairs();
}

void HardwareController::CutSameDirectionPairs() {
  auto guard = Lock();
  if (!serialRouting_) return;
  auto& table = *serialRouting_;
  bool cut = false;
  bool refused = false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const int32_t c = table[i];
    if (c < 0 || static_cast<std::size_t>(c) >= table.size()) continue;
    // When pair i–c is cut, c is stored as -1, so the pair is not visited again when the loop
    // reaches c.
    if (directions_[i] != directions_[static_cast<std::size_t>(c)]) continue;
    const bool first = device_->SetDeckControlConnection(static_cast<uint32_t>(i), static_cast<uint32_t>(i));
    const bool second = device_->SetDeckControlConnection(static_cast<uint32_t>(c), static_cast<uint32_t>(c));
    if (!first || !second) {
      refused = true;
      continue;
    }
    table[i] = -1;
    table[static_cast<std::size_t>(c)] = -1;
    cut = true;
  }
  if (refused) {
    RereadTable(serialRouting_, &RouterDevice::GetDeckControlConnections);
    // Clients did not ask for these cuts, so the routing list is announced to all of them.
    cut = true;
  }
  if (cut) Announce(PortType::SerialPortRouting);
}

void HardwareController::SetLocks(const std::vector<LabelEntry>& entries, PortType type, ClientKey client) {
  auto guard = Lock();
  if (!IsLockList(type)) return;
  const auto table = LockTableOf(type);
  if (!table) return;
  for (const LabelEntry& entry : entries) {
    const auto i = static_cast<uint32_t>(entry.index);
    if (i >= table->count || i >= table->owners->size()) continue;
    (*table->owners)[i] = entry.text == u"O" ? client : kUnlocked;
    ScheduleSettingsSave();
  }
}

// ---- presence ----

void HardwareController::FlushCaches() {
  auto guard = Lock();
  // nullopt makes the routing getters return empty lists and the routing setters return early.
  outputRouting_.reset();
  monitoringRouting_.reset();
  serialRouting_.reset();
  processingRouting_.reset();
}

bool HardwareController::ReadRoutingTables() {
  struct Table {
    std::optional<std::vector<int8_t>>& cache;
    std::atomic<uint32_t>& count;
    bool (RouterDevice::*read)(uint8_t*, uint32_t, uint32_t&);
    const char* failure;
  };
  // Read in this order: outputs, monitoring outputs, processing units, serial ports.
  Table tables[] = {
      {outputRouting_, outputCount_, &RouterDevice::GetVideoOutputSources, "Can't read video output routing from hardware.\n"},
      {monitoringRouting_, monitoringCount_, &RouterDevice::GetVideoMonitoringSources,
       "Can't read monitoring output routing from hardware.\n"},
      {processingRouting_, processingCount_, &RouterDevice::GetProcessingOutputSources,
       "Can't read processing unit routing from hardware.\n"},
      {serialRouting_, serialCount_, &RouterDevice::GetDeckControlConnections, "Can't read deck control routing from hardware.\n"},
  };
  // Every cache is sized before any read, so on a failure later tables are left zero-filled and
  // the caller must flush.
  for (Table& t : tables) t.cache.emplace(t.count.load(), int8_t{0});
  for (Table& t : tables) {
    uint32_t returned = 0;
    auto* bytes = reinterpret_cast<uint8_t*>(t.cache->data());
    if (!(device_.get()->*t.read)(bytes, static_cast<uint32_t>(t.cache->size()), returned)) {
      DebugLog(kLogProblem, "HWC: %s", t.failure);
      return false;
    }
    // A short answer shrinks both the cache and the live count, e.g. from 12 to 8, until the next
    // arrival resets it.
    if (returned < t.cache->size()) t.cache->resize(returned);
    t.count = static_cast<uint32_t>(t.cache->size());
  }
  return true;
}

void HardwareController::OnDeviceArrival() {
  DebugLog(kLogTrace, "HWC: USB device has been detected, reading settings into caches.\n");
  auto guard = Lock();
  FlushCaches();
  // Resetting the counts first undoes any shortening from an earlier arrival.
  inputCount_ = kInputCount;
  outputCount_ = kOutputCount;
  processingCount_ = kProcessingUnitCount;
  monitoringCount_ = kMonitoringOutputCount;
  serialCount_ = kSerialPortCount;

  // The routing tables are read before the device is marked present.
  if (!ReadRoutingTables()) {
    FlushCaches();
    devicePresent_ = false;
    DebugLog(kLogProblem, "HWC: USB device not properly detected, unable to accessed by clients.\n");
    return;
  }

  // Freeing self-joined ports first keeps CutSameDirectionPairs from seeing a port as its own
  // same-direction partner and sending needless cuts.
  FreeUnpairedSerialPorts();
  CutSameDirectionPairs();

  uint8_t reg40 = 0;
  uint8_t reg41 = 0;
  // Read-modify-write: OR sets bits and keeps the others in each register.
  device_->ReadDeviceRegister(0x40, reg40);
  device_->ReadDeviceRegister(0x41, reg41);
  device_->WriteDeviceRegister(0x40, static_cast<uint8_t>(reg40 | 0x80));
  device_->WriteDeviceRegister(0x41, static_cast<uint8_t>(reg41 | 0x7F));

  // Marked present only after the tables are read and the serial ports tidied. Then every frame
  // buffer is loaded with both flags set.
  devicePresent_ = true;
  for (uint32_t i = 0; i < frameBufferCount_; ++i) LoadFrameBuffer(i, true, true);
}

bool HardwareController::RegisterDeviceInterest(const DeviceRegistrar& registrar) {
  // A repeated call returns true without registering twice.
  if (interestRegistered_) return true;
  DebugLog(kLogTrace, "HWC: Registering service interest in device change events.\n");
  // The registrar may run the arrival callback at once, on this thread, while the callbacks
  // capture this.
  if (!registrar([this] { OnDeviceArrival(); }, [this] { OnDeviceRemoval(); })) {
    DebugLog(kLogProblem, "HWC: Unable to register interest! Clients unable to modify device.\n");
    return false;
  }
  DebugLog(kLogTrace, "HWC: Interest registered. Callbacks will be called on status change.\n");
  // Set only on success, so a failed registration can be tried again.
  interestRegistered_ = true;
  return true;
}

void HardwareController::OnDeviceRemoval() {
  DebugLog(kLogTrace, "HWC: USB device has been removed, flushing caches.\n");
  auto guard = Lock();
  // Labels, directions, locks and frame routes stay for the next arrival.
  FlushCaches();
  devicePresent_ = false;
}

}  // namespace vexaport
