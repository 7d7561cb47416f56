// What the control client's interface tests share: a router rig (the real
// server with the emulated router and an onlooker connected from another
// address), the client's settings, the controller run as the program runs
// it, and the user's hand on the lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "client/core/connection_observer.h"
#include "client/ui/interface_controller.h"
#include "tests/client/fake_server.h"
#include "tests/emulator/emulator_process.h"
#include "tests/integration/server_process.h"
#include "tests/support/temp_dir.h"

namespace vexaport::testing {

// How long a test waits for the server's answer to reach the views.
inline constexpr int kAnswerTimeoutMs = 10000;
// How long a test waits to be sure that nothing more arrives.
inline constexpr int kQuietMs = 400;

// The name of the frame the rig's server offers.
inline constexpr char kRigFrameName[] = "Logo";

// The server and, when asked for, the emulated router, each with folders
// of their own; the server offers one converted frame. One server runs on a
// computer at a time, so a test program starts its rig once and puts the
// router back as it was before each test (Reset).
class RouterRig {
 public:
  RouterRig();
  ~RouterRig();

  // Starts the router (unless `withRouter` is false) and the server, and
  // waits until the server takes connections. False with a message in
  // Failure() otherwise.
  bool Start(bool withRouter = true);
  // Puts back, from the computer's own address (which may change anything),
  // what the tests change: every lock released, the default labels, every
  // serial port in control direction, every output fed by the input of its
  // number, no serial connection, both processing units fed by input 0. The
  // frame buffer's route stays: a route back to no frame is refused. False
  // when the server refused a block.
  bool Reset(bool withRouter = true);
  const std::string& Failure() const { return failure_; }
  uint16_t Port() const { return server_.port(); }
  EmulatorProcess& Router() { return router_; }

  // A client connected from 127.0.0.2 that has read its first dump: it sees
  // every list the server sends, and what it locks is locked by another
  // address for the client under test.
  std::unique_ptr<TestClient> Onlooker();

 private:
  TempDir dir_;
  ServerProcess server_{dir_.path()};
  EmulatorProcess router_;
  std::string failure_;
};

// The server host a client under test is given. The server treats a client
// on 127.0.0.1 as the computer's own, which sees every lock as its own; a
// workstation reaches it from its network address instead. So this is the
// computer's first network address (written as one number, since the client
// takes that address written as usual for the computer itself and connects
// to "localhost" then), or "127.0.0.1" when the computer has none.
std::string ClientServerHost();
// True when ClientServerHost() reaches the server from a network address.
bool ClientIsRemote();

// Writes the client's settings into `settingsDir`: the server at
// `host`:`port`, and the view on screen.
void WriteClientSettings(const std::filesystem::path& settingsDir, uint16_t port, int32_t currentDialog = 101,
                         const std::string& host = ClientServerHost());

// The client as the program runs it: the controller on settings of its own,
// started, with a record of every change the views have handled.
class UiClient {
 public:
  explicit UiClient(std::filesystem::path settingsDir);
  ~UiClient();

  // Starts the controller; false when its connection could not start.
  bool Start();
  // Waits until the views have handled `code` since the last Forget; false
  // after `timeoutMs`.
  bool WaitHandled(ChangeCode code, int timeoutMs = kAnswerTimeoutMs);
  // Waits for the whole first dump of a server (it ends with the frame
  // buffer locks) and forgets it.
  bool WaitFirstDump();
  void Forget() { handled_.clear(); }
  const std::vector<ChangeCode>& Handled() const { return handled_; }

  CInterfaceController& Controller() { return *controller_; }
  // Destroys the controller as the program's end does (the choices and the
  // settings are saved).
  void End();

 private:
  std::filesystem::path settingsDir_;
  std::unique_ptr<CInterfaceController> controller_;
  std::vector<ChangeCode> handled_;
};

// What a test against the scripted server starts from, fresh for each test:
// the server, a settings folder, and the client under test once started.
struct ScriptedSetup {
  std::unique_ptr<FakeServer> server;
  std::unique_ptr<TempDir> settings;
  std::unique_ptr<UiClient> client;

  // A new server, listening, and a new settings folder; false when the
  // server cannot listen.
  bool Open();
  // The client first (it saves into the folder), then the folder, then the
  // server.
  void Close();
};

// What a test against the real server starts from: the rig, started once
// for the test program, and for each test a router put back as it was, a
// settings folder, the onlooker, and the client under test once started.
struct RigSetup {
  std::unique_ptr<RouterRig> rig;
  std::unique_ptr<TempDir> settings;
  std::unique_ptr<UiClient> client;
  std::unique_ptr<TestClient> onlooker;

  // Starts the rig; false with the reason in Failure().
  bool StartRig();
  // Resets the router, makes a new settings folder and connects the
  // onlooker; false with the reason in Failure().
  bool Open();
  void Close();
  std::string Failure() const { return rig ? rig->Failure() : "no rig"; }
};

// A client on `settingsDir` for the server at `host`:`port`, with the view
// `dialogId` on screen, started and through its first dump; null when it
// did not get there.
std::unique_ptr<UiClient> StartClient(const std::filesystem::path& settingsDir, uint16_t port, int32_t dialogId,
                                      const std::string& host = ClientServerHost());
// The same against the scripted `server` on 127.0.0.1, which sends the
// first dump of a server with or without the router.
std::unique_ptr<UiClient> StartClient(const std::filesystem::path& settingsDir, FakeServer& server, int32_t dialogId,
                                      bool routerPresent);

// Presses `key` with `modifiers` in `view` (made the active window first),
// for a shortcut that opens a modal window; `act` gets that window while it
// is open, and is to close it. False when `view` could not be made active
// or no modal window opened.
bool OpenModal(QWidget* view, Qt::Key key, Qt::KeyboardModifiers modifiers, const std::function<void(QWidget*)>& act);

// The control `id` of `view`, or null.
template <typename Control>
Control* Find(QWidget* view, int id) {
  return view->findChild<Control*>(QString::number(id));
}

// The user accepts the item showing `text` in `list`; false when there is
// none or the list is disabled.
bool Pick(QComboBox* list, const QString& text);
QStringList Items(const QComboBox* list);

// Every line of `block` after its header, without the empty line.
std::vector<std::string> BodyLines(const std::string& block);
std::string Header(const std::string& block);

// The top-level message boxes now open, as "caption|text".
QStringList OpenMessageBoxes();
// Closes them.
void CloseMessageBoxes();

}  // namespace vexaport::testing
