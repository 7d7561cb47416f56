// The client's frame against a scripted server: the Mode shortcuts, the
// view that opens at the next start, Exit by closing a window, the
// connection messages and the About box.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "client/core/router_model.h"
#include "client/ui/about_dlg.h"
#include "client/ui/dlg_personal_router.h"
#include "client/ui/dlg_simple_router.h"
#include "client/ui/teamstead_vexaport_dlg.h"
#include "common/settings_store.h"
#include "tests/client/fake_server.h"
#include "tests/client_ui/ui_test_support.h"

namespace vexaport::testing {

// Each test gets a fresh scripted server, settings folder and client from setup_, opened in init()
// and closed in cleanup(). The reference members below are aliases into setup_, so a test that
// replaces client_ replaces the client that cleanup() closes.
class TestApplication : public QObject {
  Q_OBJECT

 private:
  // A client on screen with the view `dialogId`, connected to the scripted
  // server, which has sent its first dump.
  bool Connect(int dialogId) {
    // The client reads its settings from the temporary folder, so the view it opens is `dialogId`.
    // Assigning through the alias hands ownership to setup_.
    client_ = StartClient(settings_->path(), *server_, dialogId, true);
    return client_ != nullptr;
  }
  // client_ is dereferenced without a check, so this is only called after Connect() succeeded or
  // client_ was started.
  CInterfaceController& Controller() { return client_->Controller(); }
  QWidget* ViewOf(int dialogId) {
    // Any id other than the two reduced routers falls to the Main Router; this is why Connect(999)
    // can still be checked through Shown().
    switch (dialogId) {
      case CDlgSimpleRouter::kDialogId: return &Controller().SimpleRouter();
      case CDlgPersonalRouter::kDialogId: return &Controller().PersonalRouter();
      default: return &Controller().MainRouter();
    }
  }
  // The ids of the views on screen.
  QList<int> Shown() {
    // Visible views are collected in the fixed order main, simple, personal. Tests compare against
    // one-element lists, so exactly one view must be visible; after quitting, the list must be
    // empty.
    QList<int> shown;
    for (const int id : {CTeamsteadVexaportDlg::kDialogId, CDlgSimpleRouter::kDialogId, CDlgPersonalRouter::kDialogId}) {
      if (ViewOf(id)->isVisible()) shown << id;
    }
    return shown;
  }
  // Presses `key` with `modifiers` in the view on screen.
  bool Press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* view = Controller().CurrentView();
    // Key clicks reach the active window only. Without activating and waiting, the shortcut could
    // land elsewhere and the view would simply not change. Returning false lets QVERIFY report the
    // focus failure instead.
    view->activateWindow();
    if (!QTest::qWaitForWindowActive(view)) return false;
    QTest::keyClick(view, key, modifiers);
    return true;
  }
  int32_t SavedDialog() {
    // The key path is the preferences section under the client key, inside the temporary settings
    // folder.
    const std::optional<SettingsKey> key = SettingsKey::Open(
        std::string(kClientSettingsKey) + "\\" + std::string(kPreferencesSection), nullptr, settings_->path());
    // A missing key or value reads as 0, so a comparison against a real dialog id fails rather
    // than crashing.
    return key ? static_cast<int32_t>(key->ReadDword("CurrentDialog").value_or(0)) : 0;
  }

  ScriptedSetup setup_;
  // These references are initialised after setup_, because members are built in declaration order,
  // so setup_ exists when they bind.
  std::unique_ptr<FakeServer>& server_ = setup_.server;
  std::unique_ptr<TempDir>& settings_ = setup_.settings;
  std::unique_ptr<UiClient>& client_ = setup_.client;

 private slots:
  // A failed Open() fails only this test; cleanup() still runs afterwards.
  void init() { QVERIFY(setup_.Open()); }
  void cleanup() { setup_.Close(); }

  // Each row gives the starting view, the key pressed with Ctrl and the view expected. The last
  // two rows press the shortcut of the view already shown.
  void theModeShortcutsSwitchTheView_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to");
    const int main = CTeamsteadVexaportDlg::kDialogId;
    const int simple = CDlgSimpleRouter::kDialogId;
    const int personal = CDlgPersonalRouter::kDialogId;
    QTest::newRow("Ctrl+S from the Main Router") << main << int(Qt::Key_S) << simple;
    QTest::newRow("Ctrl+P from the Main Router") << main << int(Qt::Key_P) << personal;
    QTest::newRow("Ctrl+M from the Simple Router") << simple << int(Qt::Key_M) << main;
    QTest::newRow("Ctrl+P from the Simple Router") << simple << int(Qt::Key_P) << personal;
    QTest::newRow("Ctrl+S from the Personal Router") << personal << int(Qt::Key_S) << simple;
    QTest::newRow("Ctrl+M on the Main Router changes nothing") << main << int(Qt::Key_M) << main;
    QTest::newRow("Ctrl+P on the Personal Router changes nothing") << personal << int(Qt::Key_P) << personal;
  }
  void theModeShortcutsSwitchTheView() {
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    QVERIFY(Connect(from));
    QCOMPARE(Shown(), QList<int>({from}));
    QVERIFY(Press(static_cast<Qt::Key>(key), Qt::ControlModifier));
    QCOMPARE(Shown(), QList<int>({to}));
    // The model's current dialog follows the view, and it is this value that the program's end
    // writes out.
    QCOMPARE(Controller().Model().GetCurrentDialog(), to);
    // Quitting and starting again opens the same view.
    client_->End();
    // End() must come first, because the dialog id is written only when the program ends.
    QCOMPARE(SavedDialog(), to);
    // The new client reads the same settings folder, so it must open `to` again.
    client_ = std::make_unique<UiClient>(settings_->path());
    QVERIFY(client_->Start());
    QCOMPARE(Shown(), QList<int>({to}));
  }

  void anUnknownViewOpensTheMainRouter() {
    // 999 matches no view.
    QVERIFY(Connect(999));
    QCOMPARE(Shown(), QList<int>({CTeamsteadVexaportDlg::kDialogId}));
  }

  void closingAViewOrAltF4EndsTheProgram_data() {
    QTest::addColumn<bool>("byShortcut");
    QTest::newRow("the window's close button") << false;
    QTest::newRow("Alt+F4") << true;
  }
  void closingAViewOrAltF4EndsTheProgram() {
    QFETCH(bool, byShortcut);
    QVERIFY(Connect(CDlgPersonalRouter::kDialogId));
    // The spy is attached before the window closes, so the single emission is counted.
    QSignalSpy quit(&Controller(), &CInterfaceController::quitRequested);
    if (byShortcut) {
      QVERIFY(Press(Qt::Key_F4, Qt::AltModifier));
    } else {
      Controller().PersonalRouter().close();
    }
    QCOMPARE(quit.count(), 1);
    // No view stays visible once quitting has been requested.
    QCOMPARE(Shown(), QList<int>());
    // The views wrote their choices when their windows ended.
    const std::filesystem::path preferences =
        SubkeyFolderPath(std::string(kClientSettingsKey) + "\\" + std::string(kPreferencesSection), settings_->path());
    // Both reduced views wrote their files, even though only the Personal Router was on screen.
    QVERIFY(std::filesystem::exists(preferences / "SimpleRouter.json"));
    QVERIFY(std::filesystem::exists(preferences / "PersonalRouter.json"));
    // The program's end saves the settings.
    client_->End();
    QCOMPARE(SavedDialog(), CDlgPersonalRouter::kDialogId);
  }

  void theProgramEndsInOrderWhenAskedTo() {
    // The program itself, asked to end as a session's end or a service
    // manager asks: it exits and has saved what it keeps.
    WriteClientSettings(settings_->path(), server_->Port(), CDlgSimpleRouter::kDialogId, "127.0.0.1");
    // This runs the built program as a separate process, found through VEXAPORT_BIN_DIR, rather
    // than the in-process UiClient.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VEXAPORT_SETTINGS_DIR", QString::fromStdString(settings_->path().string()));
    // The offscreen platform lets the program run without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    // The child's error output is forwarded to the test's own output.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(qEnvironmentVariable("VEXAPORT_BIN_DIR") + "/TeamsteadVexaport", QStringList());
    QVERIFY(program.waitForStarted());
    // The program must be connected and have its first dump before it is told to end, so that it
    // holds state worth saving.
    QVERIFY(server_->Accept());
    QVERIFY(server_->Send(ServerDump(true)));
    // terminate() asks the process to end rather than killing it. A normal exit with code 0 shows
    // that the program handled the request and ended in order.
    program.terminate();
    QVERIFY(program.waitForFinished(kAnswerTimeoutMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(SavedDialog(), CDlgSimpleRouter::kDialogId);
    const std::filesystem::path preferences =
        SubkeyFolderPath(std::string(kClientSettingsKey) + "\\" + std::string(kPreferencesSection), settings_->path());
    QVERIFY(std::filesystem::exists(preferences / "SimpleRouter.json"));
    QVERIFY(std::filesystem::exists(preferences / "Labels.json"));
  }

  void aServerThatCannotBeReachedIsReported() {
    // Nothing listens on UnusedPort(), so the connection attempt fails.
    WriteClientSettings(settings_->path(), UnusedPort(), CTeamsteadVexaportDlg::kDialogId, "127.0.0.1");
    client_ = std::make_unique<UiClient>(settings_->path());
    QVERIFY(client_->Start());
    // The comparison is polled until it matches or times out. Each entry is the box's title and
    // text, joined by "|".
    QTRY_COMPARE_WITH_TIMEOUT(OpenMessageBoxes(),
                              QStringList({"Error|Unable to connect to specified server, please check settings."}),
                              kAnswerTimeoutMs);
  }

  void everyLostConnectionIsReported() {
    QVERIFY(Connect(CTeamsteadVexaportDlg::kDialogId));
    // Dropping the connection from the server side is what triggers the lost-connection box.
    server_->CloseClient();
    const QString lost = "Error|Lost connection to server, trying to re-establish ...";
    QTRY_COMPARE_WITH_TIMEOUT(OpenMessageBoxes(), QStringList({lost}), kAnswerTimeoutMs);
    QVERIFY(!Controller().Model().IsDevicePresent());
    // The client reconnects at once; losing that connection too opens a
    // second box beside the first.
    QVERIFY(server_->Accept());
    QVERIFY(server_->Send(ServerDump(true)));
    QVERIFY(client_->WaitFirstDump());
    QVERIFY(Controller().Model().IsDevicePresent());
    server_->CloseClient();
    // The first box is never closed, so the second loss shows as a second entry beside it.
    QTRY_COMPARE_WITH_TIMEOUT(OpenMessageBoxes(), QStringList({lost, lost}), kAnswerTimeoutMs);
  }

  void theAboutBoxShowsTheBuildsVersion() {
    QVERIFY(Connect(CTeamsteadVexaportDlg::kDialogId));
    // The action is found by an object name that is the number of ViewCommand::About.
    auto* about = Controller().MainRouter().findChild<QAction*>(QString::number(int(ViewCommand::About)));
    QVERIFY(about != nullptr);
    QCOMPARE(about->text(), QString("About Teamstead Vexaport Controller ..."));
    QString title;
    QString copyright;
    QString version;
    // The About box is modal and runs its own event loop inside trigger(). The zero-delay timer
    // therefore fires inside that loop, reads the box and closes it, which lets trigger() return.
    QTimer::singleShot(0, this, [&] {
      QWidget* box = QApplication::activeModalWidget();
      QVERIFY(box != nullptr);
      title = box->windowTitle();
      copyright = Find<QLabel>(box, kAboutCopyrightText)->text();
      version = Find<QLabel>(box, kAboutVersionText)->text();
      box->close();
    });
    about->trigger();
    QCOMPARE(title, QString("About Veltrane Teamstead Vexaport"));
    QVERIFY(copyright.startsWith("Copyright (C) "));
    // The expected version is the project version with ".0" appended.
    QCOMPARE(version, QString(VEXAPORT_TEST_PROJECT_VERSION ".0"));
  }
};

}  // namespace vexaport::testing

// QTEST_MAIN creates the QApplication that the widgets need and runs every private slot.
QTEST_MAIN(vexaport::testing::TestApplication)
#include "tst_application.moc"
