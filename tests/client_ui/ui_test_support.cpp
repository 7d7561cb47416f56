#include "tests/client_ui/ui_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "client/core/local_address.h"
#include "client/core/router_model.h"
#include "client/core/router_types.h"
#include "common/settings_store.h"
#include "common/utf.h"

namespace vexaport::testing {
namespace {

// How long a rig waits for another server on this computer to end, and
// how often it tries again.
constexpr int kServerWaitMs = 240000;
// The rig retries every 250 ms and gives up after 240 s.
constexpr int kServerRetryMs = 250;

// Points the emulator at the server's device folder, so both processes use the same one.
EmulatorOptions RouterIn(const std::filesystem::path& deviceDir) {
  EmulatorOptions options;
  options.deviceDir = deviceDir;
  return options;
}

}  // namespace

// router_ is built from server_.DeviceDir(); this works because server_ is declared before router_
// and is therefore constructed first.
RouterRig::RouterRig() : router_(RouterIn(server_.DeviceDir())) {
  // One converted frame, with the image it came from so that it is kept.
  std::filesystem::create_directories(dir_.path() / "frames");
  std::filesystem::create_directories(dir_.path() / "converted");
  WriteFile(dir_.path() / "frames" / "Logo.png", "not decoded: already converted");
  WriteFile(dir_.path() / "converted" / kRigFrameName, std::string("\0\1\0\1\xFF\x10\x20\x30", 8));
}

RouterRig::~RouterRig() {
  server_.Stop();
  router_.Stop();
}

bool RouterRig::Start(bool withRouter) {
  // The router starts first, and a failure leaves its message in failure_.
  if (withRouter && !router_.Start(&failure_)) return false;
  // One server runs on a computer at a time (the driver mutex), and other
  // test runs on this computer may hold it for a while: wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerWaitMs);
  while (!server_.Start()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      failure_ = "the server did not start: " + server_.Notifications();
      return false;
    }
    QTest::qSleep(kServerRetryMs);
  }
  // The server reports that it runs a moment before it listens.
  const TestClient probe("127.0.0.1", server_.port());
  if (!probe.Connected()) {
    failure_ = "the server takes no connections";
    return false;
  }
  return true;
}

bool RouterRig::Reset(bool withRouter) {
  const auto list = [](const char* header, int ports, const auto& value) {
    // Builds a block from a header, one "i value" line per port, and a closing empty line. For
    // example, two ports with fixed("U") give "X\n0 U\n1 U\n\n".
    std::string block = std::string(header) + "\n";
    for (int i = 0; i < ports; ++i) block += std::to_string(i) + " " + value(i) + "\n";
    return block + "\n";
  };
  // device(first) labels port i as "Device first+i", so device(1) gives "Device 1" for port 0.
  const auto device = [](int first) { return [first](int i) { return "Device " + std::to_string(first + i); }; };
  const auto fixed = [](const char* text) { return [text](int) { return std::string(text); }; };
  std::vector<std::string> blocks = {
      list("VIDEO OUTPUT LOCKS:", kPortsPerKind, fixed("U")),
      list("MONITORING OUTPUT LOCKS:", kPortsPerKind, fixed("U")),
      list("SERIAL PORT LOCKS:", kPortsPerKind, fixed("U")),
      list("PROCESSING UNIT LOCKS:", kProcessingUnitCount, fixed("U")),
      list("FRAME BUFFER LOCKS:", kFrameBufferCount, fixed("U")),
      list("INPUT LABELS:", kPortsPerKind, device(1)),
      list("OUTPUT LABELS:", kPortsPerKind, device(1)),
      list("MONITORING OUTPUT LABELS:", kPortsPerKind, device(kPortsPerKind + 1)),
      list("SERIAL PORT LABELS:", kPortsPerKind, device(1)),
      list("SERIAL PORT DIRECTIONS:", kPortsPerKind, fixed("control")),
  };
  if (withRouter) {
    const auto same = [](int i) { return std::to_string(i); };
    blocks.push_back(list("VIDEO OUTPUT ROUTING:", kPortsPerKind, same));
    blocks.push_back(list("VIDEO MONITORING OUTPUT ROUTING:", kPortsPerKind, same));
    // "-1" means no serial connection for every port.
    blocks.push_back(list("SERIAL PORT ROUTING:", kPortsPerKind, fixed("-1")));
    blocks.push_back(list("PROCESSING UNIT ROUTING:", kProcessingUnitCount, fixed("0")));
  }
  TestClient local("127.0.0.1", server_.port());
  if (!local.Connected()) return false;
  // The server's first dump ends with the frame buffer locks, so it is skipped before any block is
  // sent.
  local.ReadUntil("FRAME BUFFER LOCKS:");
  for (const std::string& block : blocks) {
    local.Send(block);
    std::string answer;
    // Other blocks that arrive in between are skipped. An empty read, meaning no answer, ends the
    // loop and counts as a refusal.
    do {
      answer = local.ReadBlock();
    } while (!answer.empty() && answer != "ACK\n\n" && answer != "NAK\n\n");
    if (answer != "ACK\n\n") {
      failure_ = "the server did not take " + block;
      return false;
    }
  }
  return true;
}

std::unique_ptr<TestClient> RouterRig::Onlooker() {
  auto client = std::make_unique<TestClient>("127.0.0.2", server_.port());
  if (client->Connected()) client->ReadUntil("FRAME BUFFER LOCKS:");
  return client;
}

std::string ClientServerHost() {
  const std::string address = Utf16ToUtf8(LocalAddress());
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return "127.0.0.1";
  return std::to_string(ntohl(parsed.s_addr));
}

bool ClientIsRemote() { return ClientServerHost() != "127.0.0.1"; }

void WriteClientSettings(const std::filesystem::path& settingsDir, uint16_t port, int32_t currentDialog,
                         const std::string& host) {
  std::optional<SettingsKey> key =
      SettingsKey::Create(std::string(kClientSettingsKey) + "\\" + std::string(kPreferencesSection), nullptr,
                          settingsDir);
  key->SetString("ServerAddr", host);
  key->SetString("ServerPort", std::to_string(port));
  key->SetDword("CurrentDialog", static_cast<uint32_t>(currentDialog));
  key->Flush();
}

UiClient::UiClient(std::filesystem::path settingsDir)
    : settingsDir_(std::move(settingsDir)), controller_(std::make_unique<CInterfaceController>(settingsDir_)) {
  // Every handled code is appended, and the record is kept until Forget clears it.
  QObject::connect(controller_.get(), &CInterfaceController::modelChangeHandled,
                   [this](ChangeCode code) { handled_.push_back(code); });
}

UiClient::~UiClient() { End(); }

bool UiClient::Start() { return controller_->Start(); }

bool UiClient::WaitHandled(ChangeCode code, int timeoutMs) {
  // The whole record is scanned, so a code handled before the wait began also counts.
  const auto seen = [this, code] {
    for (const ChangeCode handled : handled_) {
      if (handled == code) return true;
    }
    return false;
  };
  return QTest::qWaitFor(seen, timeoutMs);
}

bool UiClient::WaitFirstDump() {
  // The frame buffer locks come last in a dump. Forgetting afterwards keeps the dump's codes out
  // of later waits.
  const bool complete = WaitHandled(ChangeCode::FrameBufferLocksChanged);
  Forget();
  return complete;
}

void UiClient::End() {
  // Visible message boxes are closed before the controller is destroyed.
  CloseMessageBoxes();
  controller_.reset();
}

bool ScriptedSetup::Open() {
  server = std::make_unique<FakeServer>();
  settings = std::make_unique<TempDir>();
  return server->Listening();
}

void ScriptedSetup::Close() {
  // The client goes first because it saves into the folder, then the folder, and the server last.
  client.reset();
  settings.reset();
  server.reset();
}

bool RigSetup::StartRig() {
  rig = std::make_unique<RouterRig>();
  return rig->Start();
}

bool RigSetup::Open() {
  // Fails when there is no rig or the reset was refused.
  if (!rig || !rig->Reset()) return false;
  settings = std::make_unique<TempDir>();
  onlooker = rig->Onlooker();
  return onlooker->Connected();
}

void RigSetup::Close() {
  onlooker.reset();
  client.reset();
  settings.reset();
}

std::unique_ptr<UiClient> StartClient(const std::filesystem::path& settingsDir, uint16_t port, int32_t dialogId,
                                      const std::string& host) {
  // The settings are written first, so the new controller finds them in its folder.
  WriteClientSettings(settingsDir, port, dialogId, host);
  auto client = std::make_unique<UiClient>(settingsDir);
  if (!client->Start() || !client->WaitFirstDump()) return nullptr;
  return client;
}

std::unique_ptr<UiClient> StartClient(const std::filesystem::path& settingsDir, FakeServer& server, int32_t dialogId,
                                      bool routerPresent) {
  WriteClientSettings(settingsDir, server.Port(), dialogId, "127.0.0.1");
  auto client = std::make_unique<UiClient>(settingsDir);
  // The order matters: start the client, accept its connection, send the dump, and wait for it to
  // be handled.
  if (!client->Start() || !server.Accept() || !server.Send(ServerDump(routerPresent)) || !client->WaitFirstDump()) {
    return nullptr;
  }
  return client;
}

bool OpenModal(QWidget* view, Qt::Key key, Qt::KeyboardModifiers modifiers, const std::function<void(QWidget*)>& act) {
  view->activateWindow();
  if (!QTest::qWaitForWindowActive(view)) return false;
  bool opened = false;
  // Runs in the modal window's own event loop; gone with this function if
  // no window opened.
  QTimer inside;
  inside.setSingleShot(true);
  QObject::connect(&inside, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    opened = true;
    act(modal);
  });
  inside.start(0);
  QTest::keyClick(view, key, modifiers);
  return opened;
}

bool Pick(QComboBox* list, const QString& text) {
  // Only an item whose text matches exactly is accepted.
  const int item = list->findText(text, Qt::MatchExactly);
  if (item < 0 || !list->isEnabled()) return false;
  list->setCurrentIndex(item);
  // setCurrentIndex alone does not emit activated, which is what the view reacts to as a user's
  // choice.
  emit list->activated(item);
  return true;
}

QStringList Items(const QComboBox* list) {
  QStringList items;
  for (int item = 0; item < list->count(); ++item) items << list->itemText(item);
  return items;
}

// Gives the text before the first newline, or the whole block if it has none.
std::string Header(const std::string& block) { return block.substr(0, block.find('\n')); }

std::vector<std::string> BodyLines(const std::string& block) {
  std::vector<std::string> lines;
  // For example, "H\n0 U\n1 L\n\n" gives {"0 U", "1 L"}. Reading stops at the empty line or at a
  // line that has no newline after it.
  std::size_t start = block.find('\n');
  while (start != std::string::npos) {
    const std::size_t end = block.find('\n', start + 1);
    if (end == std::string::npos || end == start + 1) break;
    lines.push_back(block.substr(start + 1, end - start - 1));
    start = end;
  }
  return lines;
}

QStringList OpenMessageBoxes() {
  QStringList boxes;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Only visible message boxes are listed.
    if (auto* box = qobject_cast<QMessageBox*>(window); box != nullptr && box->isVisible()) {
      boxes << box->windowTitle() + "|" + box->text();
    }
  }
  return boxes;
}

void CloseMessageBoxes() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(window); box != nullptr && box->isVisible()) box->close();
  }
}

}  // namespace vexaport::testing
