// The Simple and Personal Routers against the real server and the emulated
// router: what they show on a first start, a destination chosen and then
// its source, the deck row following the serial directions, the choices
// remembered across a restart, and a destination locked elsewhere.
#include <QPushButton>
#include <QTest>

#include "client/core/router_model.h"
#include "client/ui/dlg_personal_router.h"
#include "client/ui/dlg_simple_router.h"
#include "common/settings_store.h"
#include "tests/client_ui/ui_test_support.h"

namespace vexaport::testing {

// Drives the Simple and Personal Router views of a client connected to the rig's real server, and
// checks what they show, what they send through the server to the onlooker, and what they save for
// the next start.
class TestReducedRouters : public QObject {
  Q_OBJECT

 private:
  // Starts a client on screen with the view `dialogId`, on the settings
  // folder of this test (kept across restarts).
  bool StartClient(int dialogId) {
    // Connects to the rig's port at ClientServerHost(), the default host, so that the server can
    // tell this client's locks from the onlooker's.
    client_ = testing::StartClient(settings_->path(), rig_->Port(), dialogId);
    return client_ != nullptr;
  }
  QWidget* Simple() { return &client_->Controller().SimpleRouter(); }
  QWidget* Personal() { return &client_->Controller().PersonalRouter(); }
  CRouterModel& Model() { return client_->Controller().Model(); }
  QComboBox* List(QWidget* view, int id) { return Find<QComboBox>(view, id); }
  QPushButton* Button(QWidget* view, int id) { return Find<QPushButton>(view, id); }
  // A remembered choice as the settings store holds it after the end.
  std::optional<int32_t> Remembered(std::string_view section, std::string_view name) {
    // Reads a DWORD saved under the client's key plus "\\" and `section` in this test's settings
    // folder. It gives nullopt when either the key or the value is missing, and otherwise reads
    // the value back as signed.
    const std::optional<SettingsKey> key =
        SettingsKey::Open(std::string(kClientSettingsKey) + "\\" + std::string(section), nullptr, settings_->path());
    if (!key) return std::nullopt;
    const std::optional<uint32_t> value = key->ReadDword(name);
    if (!value) return std::nullopt;
    return static_cast<int32_t>(*value);
  }

  RigSetup setup_;
  std::unique_ptr<RouterRig>& rig_ = setup_.rig;
  std::unique_ptr<TempDir>& settings_ = setup_.settings;
  std::unique_ptr<UiClient>& client_ = setup_.client;
  std::unique_ptr<TestClient>& onlooker_ = setup_.onlooker;

 private slots:
  // The rig is started once for the whole program, since only one server can run on a computer at
  // a time.
  void initTestCase() { QVERIFY2(setup_.StartRig(), setup_.Failure().c_str()); }
  void cleanupTestCase() { setup_.rig.reset(); }

  void init() {
    // Before each test the router is reset to its defaults and the onlooker is connected again.
    QVERIFY2(setup_.Open(), setup_.Failure().c_str());
  }

  void cleanup() { setup_.Close(); }

  void aFirstStartShowsThePortsOfNumberZero() {
    QVERIFY(StartClient(CDlgSimpleRouter::kDialogId));
    QVERIFY(Simple()->isVisible());
    // On a first start each list shows port 0. Monitoring labels are numbered from kPortsPerKind +
    // 1 by Reset, so monitoring port 0 shows "Device 13".
    QCOMPARE(List(Simple(), kSimpleOutputDestinationList)->currentText(), QString("Device 1"));
    QCOMPARE(List(Simple(), kSimpleOutputSourceList)->currentText(), QString("Device 1"));
    QCOMPARE(List(Simple(), kSimpleMonitoringDestinationList)->currentText(), QString("Device 13"));
    QCOMPARE(List(Simple(), kSimpleSerialDestinationList)->currentText(), QString("Device 1"));
    // Every port is a workstation port: nothing to connect port 0 to.
    QCOMPARE(Items(List(Simple(), kSimpleSerialSourceList)), QStringList({"Disconnect"}));
    QCOMPARE(List(Simple(), kSimpleSerialSourceList)->currentText(), QString("Disconnect"));
    QCOMPARE(Items(List(Simple(), kSimpleOutputDestinationList)).last(), QString("Down Converter"));

    QCOMPARE(List(Personal(), kPersonalWorkstationDestinationList)->currentText(), QString("Device 1"));
    QCOMPARE(List(Personal(), kPersonalDeckDestinationList)->currentText(), QString("Device 1"));
    QCOMPARE(List(Personal(), kPersonalMonitoringDestinationList)->currentText(), QString("Device 13"));
    // The workstation list offers both video and monitoring outputs. On the monitoring list the
    // item at kPortsPerKind is video output 0, so that list puts the monitoring outputs first.
    QCOMPARE(Items(List(Personal(), kPersonalWorkstationDestinationList)).size(), 2 * kPortsPerKind);
    QCOMPARE(List(Personal(), kPersonalMonitoringDestinationList)->itemText(kPortsPerKind), QString("Device 1"));
    // No deck port yet.
    QCOMPARE(List(Personal(), kPersonalSerialDestinationList)->count(), 0);
    QVERIFY(!Button(Personal(), kPersonalSerialLockButton)->isEnabled());
  }

  void aProcessingUnitChosenAsDestinationGetsItsSourceRouted() {
    QVERIFY(StartClient(CDlgSimpleRouter::kDialogId));
    QVERIFY(Pick(List(Simple(), kSimpleOutputDestinationList), "Down Converter"));
    // After Reset every processing unit is fed by input 0, so the down converter's source shows
    // "Device 1".
    QCOMPARE(List(Simple(), kSimpleOutputSourceList)->currentText(), QString("Device 1"));
    // Choosing a destination sends nothing.
    QCOMPARE(onlooker_->ReadBlock(kQuietMs), std::string());

    QVERIFY(Pick(List(Simple(), kSimpleOutputSourceList), "Device 3"));
    const std::string block = onlooker_->ReadBlock();
    QCOMPARE(Header(block), std::string("PROCESSING UNIT ROUTING:"));
    // The block lists both units: unit 1, the down converter, is now fed by input 2, which is
    // labelled "Device 3".
    QCOMPARE(BodyLines(block), std::vector<std::string>({"0 0", "1 2"}));
    // The view is checked only after the client has handled the routing that the server sent back.
    QVERIFY(client_->WaitHandled(ChangeCode::VideoRoutingChanged));
    QCOMPARE(List(Simple(), kSimpleOutputSourceList)->currentText(), QString("Device 3"));

    // Its lock button now locks the down converter.
    Button(Simple(), kSimpleOutputLockButton)->click();
    // ReadUntil skips any other blocks up to the lock list, in which unit 1 is now "L".
    QCOMPARE(BodyLines(onlooker_->ReadUntil("PROCESSING UNIT LOCKS:")), std::vector<std::string>({"0 U", "1 L"}));
  }

  void thePersonalDeckRowFollowsTheDirections() {
    QVERIFY(StartClient(CDlgPersonalRouter::kDialogId));
    QComboBox* decks = List(Personal(), kPersonalSerialDestinationList);
    QComboBox* workstations = List(Personal(), kPersonalSerialSourceList);
    // Setting ports 3 and 8 to slave turns them into decks, labelled i + 1.
    onlooker_->Send("SERIAL PORT DIRECTIONS:\n3 slave\n8 slave\n\n");
    QVERIFY(client_->WaitHandled(ChangeCode::SerialDirectionsChanged));
    QCOMPARE(Items(decks), QStringList({"Device 4", "Device 9"}));
    // A port that becomes a deck leaves the workstation list, and "Disconnect" stays last.
    QVERIFY(!Items(workstations).contains("Device 4"));
    QCOMPARE(Items(workstations).last(), QString("Disconnect"));
    // The first deck port is the deck of a first start.
    QCOMPARE(decks->currentText(), QString("Device 4"));
    QVERIFY(Button(Personal(), kPersonalSerialLockButton)->isEnabled());

    // Clears the handled codes so that the next wait sees only the new direction change.
    client_->Forget();
    onlooker_->Send("SERIAL PORT DIRECTIONS:\n3 control\n\n");
    QVERIFY(client_->WaitHandled(ChangeCode::SerialDirectionsChanged));
    // When port 3 returns to control direction, port 8 is the only deck left and the deck row
    // moves to it.
    QCOMPARE(Items(decks), QStringList({"Device 9"}));
    QVERIFY(Items(workstations).contains("Device 4"));
    QCOMPARE(decks->currentText(), QString("Device 9"));

    // A workstation connected to the deck row's port.
    QVERIFY(Pick(workstations, "Device 4"));
    QCOMPARE(BodyLines(onlooker_->ReadUntil("SERIAL PORT ROUTING:"))[8], std::string("8 3"));
  }

  // Each row names the list to pick from, the value to pick, and the DWORDs expected afterwards in
  // `section`. An empty kindName means that list saves no kind.
  void theChoicesAreRememberedForTheNextStart_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("list");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("indexName");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("kindName");
    QTest::addColumn<int>("kind");
    const int simple = CDlgSimpleRouter::kDialogId;
    const int personal = CDlgPersonalRouter::kDialogId;
    const QString simpleSection = QString::fromLatin1(kSimpleRouterSection);
    const QString personalSection = QString::fromLatin1(kPersonalRouterSection);
    // The down converter is saved as processing unit 1, the same unit the routing test sees.
    QTest::newRow("simple: the down converter") << simple << kSimpleOutputDestinationList << "Down Converter"
                                                << simpleSection << "OutDst" << 1 << "OutType" << 4;
    // "Device 22" is monitoring output 9, since monitoring labels start at 13.
    QTest::newRow("simple: monitoring output 9") << simple << kSimpleMonitoringDestinationList << "Device 22"
                                                 << simpleSection << "MonDst" << 9 << "MonType" << 2;
    QTest::newRow("simple: serial port 5") << simple << kSimpleSerialDestinationList << "Device 6" << simpleSection
                                           << "SerDst" << 5 << "" << 0;
    QTest::newRow("personal: monitoring output 4 as my workstation")
        << personal << kPersonalWorkstationDestinationList << "Device 17" << personalSection << "WkDst" << 4
        << "WkType" << 2;
    QTest::newRow("personal: video output 2 as my monitoring")
        << personal << kPersonalMonitoringDestinationList << "Device 3" << personalSection << "MonDst" << 2
        << "MonType" << 1;
  }
  void theChoicesAreRememberedForTheNextStart() {
    QFETCH(int, dialog);
    QFETCH(int, list);
    QFETCH(QString, item);
    QFETCH(QString, section);
    QFETCH(QString, indexName);
    QFETCH(int, index);
    QFETCH(QString, kindName);
    QFETCH(int, kind);
    QVERIFY(StartClient(dialog));
    QWidget* view = dialog == CDlgSimpleRouter::kDialogId ? Simple() : Personal();
    QVERIFY(Pick(List(view, list), item));
    // End destroys the controller as the program does at exit, which saves the choices so the
    // store can be read.
    client_->End();
    QCOMPARE(Remembered(section.toStdString(), indexName.toStdString()), std::optional<int32_t>(index));
    if (!kindName.isEmpty()) {
      QCOMPARE(Remembered(section.toStdString(), kindName.toStdString()), std::optional<int32_t>(kind));
    }

    // The second start reuses the same settings folder, so it must come up on the saved choice.
    QVERIFY(StartClient(dialog));
    view = dialog == CDlgSimpleRouter::kDialogId ? Simple() : Personal();
    QCOMPARE(List(view, list)->currentText(), item);
  }

  void aDestinationLockedElsewhereStaysDisabledWhenTheRouterReturns() {
    if (!ClientIsRemote()) QSKIP("this computer has no network address to tell this client from another");
    QVERIFY(StartClient(CDlgSimpleRouter::kDialogId));
    onlooker_->Send("VIDEO OUTPUT LOCKS:\n0 O\n\n");
    QVERIFY(client_->WaitHandled(ChangeCode::OutputLocksChanged));
    QVERIFY(!Button(Simple(), kSimpleOutputLockButton)->isEnabled());
    QVERIFY(!List(Simple(), kSimpleOutputSourceList)->isEnabled());
    // Only the source and lock of the locked row are disabled. Another destination can still be
    // chosen.
    QVERIFY(List(Simple(), kSimpleOutputDestinationList)->isEnabled());

    // Unplugging the emulated router disables the destination lists and lock buttons of every row.
    QCOMPARE(rig_->Router().Command("unplug"), std::string("ok"));
    QVERIFY(client_->WaitHandled(ChangeCode::DeviceStatusChanged));
    QVERIFY(!List(Simple(), kSimpleOutputDestinationList)->isEnabled());
    QVERIFY(!Button(Simple(), kSimpleMonitoringLockButton)->isEnabled());

    // Right when the views have seen the router come back, before any
    // other list arrives.
    bool locked = false;
    bool sourceLocked = false;
    bool otherRowFree = false;
    QObject::connect(&client_->Controller(), &CInterfaceController::modelChangeHandled, this, [&](ChangeCode code) {
      // Only the status change that reports the device present counts.
      if (code != ChangeCode::DeviceStatusChanged || !Model().IsDevicePresent()) return;
      locked = !Button(Simple(), kSimpleOutputLockButton)->isEnabled();
      sourceLocked = !List(Simple(), kSimpleOutputSourceList)->isEnabled();
      otherRowFree = Button(Simple(), kSimpleMonitoringLockButton)->isEnabled();
    });
    client_->Forget();
    QCOMPARE(rig_->Router().Command("plug"), std::string("ok"));
    // otherRowFree can only become true inside the handler, so this wait also proves the handler
    // ran after "plug".
    QVERIFY(QTest::qWaitFor([&] { return Model().IsDevicePresent() && otherRowFree; }, kAnswerTimeoutMs));
    QVERIFY(locked);
    QVERIFY(sourceLocked);
  }
};

}  // namespace vexaport::testing

QTEST_MAIN(vexaport::testing::TestReducedRouters)
#include "tst_reduced_routers.moc"
