// The Main Router against the real server and the emulated router: what a
// pick sends, what the view shows when the server's lists come back, locks
// held here and elsewhere, the serial partner lists, the frame list and the
// router going away.
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "client/core/router_model.h"
#include "client/ui/pref_page_serial.h"
#include "client/ui/pref_page_video.h"
#include "client/ui/preferences_sheet.h"
#include "client/ui/teamstead_vexaport_dlg.h"
#include "tests/client_ui/ui_test_support.h"

namespace vexaport::testing {
namespace {

// The lock button and the source list of a destination, by its lock list's
// header and port.
struct Destination {
  // Header of the lock block that the onlooker sends for this destination.
  const char* locksHeader;
  // Port number written on the line of that block.
  int port;
  // Object ids of the destination's lock button and source list in the Main Router.
  int lockButton;
  int sourceList;
};

}  // namespace
}  // namespace vexaport::testing

// QTest::addColumn<Destination> and QFETCH need the type registered. The macro belongs at global
// scope, which is why the namespaces are closed and reopened around it.
Q_DECLARE_METATYPE(vexaport::testing::Destination)

namespace vexaport::testing {

// The emulated router rig is shared by every test: it is started once in initTestCase() and reset
// in cleanupTestCase(). The settings folder, the onlooker and a Main Router client are new for
// each test.
class TestMainRouter : public QObject {
  Q_OBJECT

 private:
  QWidget* View() { return &client_->Controller().MainRouter(); }
  CRouterModel& Model() { return client_->Controller().Model(); }
  // Find() looks widgets up by numeric id; callers use the result without a null check.
  QComboBox* List(int id) { return Find<QComboBox>(View(), id); }
  QPushButton* Button(int id) { return Find<QPushButton>(View(), id); }
  QLabel* Text(int id) { return Find<QLabel>(View(), id); }
  bool ShowsLocked(int id) {
    // Equal cache keys mean the button holds the very icon the view keeps for the locked state,
    // not merely one that looks alike.
    return Button(id)->icon().cacheKey() == client_->Controller().MainRouter().LockedIconImage().cacheKey();
  }
  bool ShowsUnlocked(int id) {
    return Button(id)->icon().cacheKey() == client_->Controller().MainRouter().UnlockedIconImage().cacheKey();
  }
  // Every list and lock button of the view.
  std::vector<QWidget*> PortControls() {
    // For each of the kPortsPerKind ports there are three lists, plus the keyer, down converter
    // and frame lists. Then come every id from kOutputLockButton through kFrameBufferLockButton
    // inclusive, so every id in that range must name a lock button.
    std::vector<QWidget*> controls;
    for (int i = 0; i < kPortsPerKind; ++i) {
      for (const int id : {kOutputSourceList + i, kMonitoringSourceList + i, kSerialSourceList + i}) {
        controls.push_back(List(id));
      }
    }
    for (const int id : {kKeyerSourceList, kDownConverterSourceList, kFrameList}) controls.push_back(List(id));
    for (int id = kOutputLockButton; id <= kFrameBufferLockButton; ++id) controls.push_back(Button(id));
    return controls;
  }

  RigSetup setup_;
  std::unique_ptr<RouterRig>& rig_ = setup_.rig;
  std::unique_ptr<TempDir>& settings_ = setup_.settings;
  std::unique_ptr<UiClient>& client_ = setup_.client;
  std::unique_ptr<TestClient>& onlooker_ = setup_.onlooker;

 private slots:
  // The rig starts once for the whole class; on failure, Failure() gives the reason printed with
  // the check.
  void initTestCase() { QVERIFY2(setup_.StartRig(), setup_.Failure().c_str()); }
  // Resetting the rig stops it after the last test.
  void cleanupTestCase() { setup_.rig.reset(); }

  void init() {
    QVERIFY2(setup_.Open(), setup_.Failure().c_str());
    // Every test starts from the Main Router, connected to the real server on the rig's port.
    client_ = StartClient(settings_->path(), rig_->Port(), CTeamsteadVexaportDlg::kDialogId);
    QVERIFY(client_ != nullptr);
  }

  void cleanup() { setup_.Close(); }

  void theFirstDumpFillsEveryRow() {
    // An output's source list offers every input plus every processing unit.
    QCOMPARE(Items(List(kOutputSourceList + 3)).size(), kPortsPerKind + kProcessingUnitCount);
    // Default labels count from 1, so port 3 shows "Device 4".
    QCOMPARE(List(kOutputSourceList + 3)->currentText(), QString("Device 4"));
    QCOMPARE(List(kMonitoringSourceList + 11)->currentText(), QString("Device 12"));
    QCOMPARE(Text(kMonitoringLabelText)->text(), QString("Device 13"));
    QCOMPARE(Text(kSerialArrowText + 5)->text(), QString("->"));
    // The keyer's list offers inputs only, with no processing units.
    QCOMPARE(Items(List(kKeyerSourceList)).size(), kPortsPerKind);
    for (QWidget* control : PortControls()) QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(ShowsUnlocked(kOutputLockButton));
  }

  void theDownConverterGoesAsMinusTwoAndShowsWhenTheListComesBack() {
    // Picking "Down Converter" sends source -2. For example, output 0 is sent as the line "0 -2".
    QVERIFY(Pick(List(kOutputSourceList + 0), "Down Converter"));
    const std::string block = onlooker_->ReadBlock();
    QCOMPARE(Header(block), std::string("VIDEO OUTPUT ROUTING:"));
    QCOMPARE(BodyLines(block).front(), std::string("0 -2"));
    // The model and the list change only once the server's routing list comes back, not at the
    // pick itself.
    QVERIFY(client_->WaitHandled(ChangeCode::VideoRoutingChanged));
    QCOMPARE(Model().GetPortRoute(PortKind::VideoOutput, 0).sourceKind, PortKind::ProcessingUnit);
    QCOMPARE(List(kOutputSourceList + 0)->currentText(), QString("Down Converter"));
    // The emulated router itself now routes output 0 from -2.
    QCOMPARE(rig_->Router().State()["videoOutputs"][0].get<int>(), -2);
  }

  void aDestinationLockedElsewhereIsDisabledUntilReleased_data() {
    QTest::addColumn<Destination>("destination");
    QTest::newRow("video output 5") << Destination{"VIDEO OUTPUT LOCKS:", 5, kOutputLockButton + 5,
                                                   kOutputSourceList + 5};
    QTest::newRow("monitoring output 3")
        << Destination{"MONITORING OUTPUT LOCKS:", 3, kMonitoringLockButton + 3, kMonitoringSourceList + 3};
    QTest::newRow("serial port 2") << Destination{"SERIAL PORT LOCKS:", 2, kSerialLockButton + 2,
                                                  kSerialSourceList + 2};
    QTest::newRow("down converter") << Destination{"PROCESSING UNIT LOCKS:", 1, kDownConverterLockButton,
                                                   kDownConverterSourceList};
    QTest::newRow("frame buffer") << Destination{"FRAME BUFFER LOCKS:", 0, kFrameBufferLockButton, kFrameList};
  }
  void aDestinationLockedElsewhereIsDisabledUntilReleased() {
    QFETCH(Destination, destination);
    const auto send = [&](const char* state) {
      onlooker_->Send(std::string(destination.locksHeader) + "\n" + std::to_string(destination.port) + " " + state +
                      "\n\n");
    };
    // The lock must look as if another client holds it. Without a network address that tells the
    // onlooker from this client, the test is skipped.
    if (!ClientIsRemote()) QSKIP("this computer has no network address to tell this client from another");
    send("O");
    // The lock arrives asynchronously, so the state is polled until the deadline.
    QTRY_VERIFY_WITH_TIMEOUT(!Button(destination.lockButton)->isEnabled(), kAnswerTimeoutMs);
    QVERIFY(!List(destination.sourceList)->isEnabled());
    QVERIFY(ShowsLocked(destination.lockButton));
    // Only that destination.
    for (QWidget* control : PortControls()) {
      if (control != Button(destination.lockButton) && control != List(destination.sourceList)) {
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
      }
    }

    // "U" releases the lock; the destination must become usable again, with the unlocked icon.
    send("U");
    QTRY_VERIFY_WITH_TIMEOUT(Button(destination.lockButton)->isEnabled(), kAnswerTimeoutMs);
    QVERIFY(List(destination.sourceList)->isEnabled());
    QVERIFY(ShowsUnlocked(destination.lockButton));
  }

  void theLockButtonTakesAndReleasesTheLock() {
    // ReadUntil skips other blocks up to the lock block. Its body carries a line for each port in
    // order, so entry 7 is port 7.
    QTest::mouseClick(Button(kOutputLockButton + 7), Qt::LeftButton);
    QCOMPARE(BodyLines(onlooker_->ReadUntil("VIDEO OUTPUT LOCKS:"))[7], std::string("7 L"));
    QVERIFY(client_->WaitHandled(ChangeCode::OutputLocksChanged));
    // A lock held here keeps both the button and the list enabled, unlike a lock held elsewhere.
    QCOMPARE(Model().GetPortLock(PortKind::VideoOutput, 7), LockState::OwnedHere);
    QVERIFY(ShowsLocked(kOutputLockButton + 7));
    QVERIFY(Button(kOutputLockButton + 7)->isEnabled());
    QVERIFY(List(kOutputSourceList + 7)->isEnabled());

    // This is called before waiting a second time for OutputLocksChanged, so the wait below should
    // match the release rather than the earlier take.
    client_->Forget();
    QTest::mouseClick(Button(kOutputLockButton + 7), Qt::LeftButton);
    QCOMPARE(BodyLines(onlooker_->ReadUntil("VIDEO OUTPUT LOCKS:"))[7], std::string("7 U"));
    QVERIFY(client_->WaitHandled(ChangeCode::OutputLocksChanged));
    QVERIFY(ShowsUnlocked(kOutputLockButton + 7));
  }

  // Picking another source for a port held here sends an unlock, then the route; picking the same
  // source sends only the route. "Device 10" is source index 9, hence "3 9"; "Device 4" is index
  // 3.
  void aRouteToAPortHeldHere_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("releasedFirst");
    QTest::addColumn<QString>("routeLine");
    QTest::newRow("another source: unlock, then route") << QString("Device 10") << true << QString("3 9");
    QTest::newRow("the same source: only the route") << QString("Device 4") << false << QString("3 3");
  }
  void aRouteToAPortHeldHere() {
    QFETCH(QString, source);
    QFETCH(bool, releasedFirst);
    QFETCH(QString, routeLine);
    // This takes the lock on output 3 first and drains its echo from the onlooker.
    QTest::mouseClick(Button(kOutputLockButton + 3), Qt::LeftButton);
    onlooker_->ReadUntil("VIDEO OUTPUT LOCKS:");
    QVERIFY(client_->WaitHandled(ChangeCode::OutputLocksChanged));
    QCOMPARE(Model().GetPortLock(PortKind::VideoOutput, 3), LockState::OwnedHere);

    QVERIFY(Pick(List(kOutputSourceList + 3), source));
    std::string block = onlooker_->ReadBlock();
    if (releasedFirst) {
      QCOMPARE(Header(block), std::string("VIDEO OUTPUT LOCKS:"));
      QCOMPARE(BodyLines(block)[3], std::string("3 U"));
      block = onlooker_->ReadBlock();
    }
    QCOMPARE(Header(block), std::string("VIDEO OUTPUT ROUTING:"));
    QCOMPARE(BodyLines(block)[3], routeLine.toStdString());
    // Nothing more arrives within kQuietMs; in particular, no block re-takes the lock.
    QCOMPARE(onlooker_->ReadBlock(kQuietMs), std::string());
    QVERIFY(client_->WaitHandled(ChangeCode::VideoRoutingChanged));
    // After the unlock-then-route case the port stays unlocked; in the same-source case it is
    // still held here.
    QCOMPARE(Model().GetPortLock(PortKind::VideoOutput, 3), releasedFirst ? LockState::Unlocked : LockState::OwnedHere);
    QCOMPARE(List(kOutputSourceList + 3)->currentText(), source);
  }

  void aSerialListOffersOnlyThePortsOfTheOtherDirection() {
    // Ports 4 and 7 become deck ports.
    onlooker_->Send("SERIAL PORT DIRECTIONS:\n4 slave\n7 slave\n\n");
    QVERIFY(client_->WaitHandled(ChangeCode::SerialDirectionsChanged));
    // Port 0 keeps its direction, so its list offers only the opposite-direction ports 4 and 7
    // ("Device 5" and "Device 8"), plus Disconnect.
    QCOMPARE(Items(List(kSerialSourceList + 0)), QStringList({"Device 5", "Device 8", "Disconnect"}));
    QStringList workstations;
    // A slave port's list offers every port of the other direction, which here is every port
    // except 4 and 7.
    for (int port = 0; port < kPortsPerKind; ++port) {
      if (port != 4 && port != 7) workstations << QString("Device %1").arg(port + 1);
    }
    QCOMPARE(Items(List(kSerialSourceList + 4)), workstations << "Disconnect");
    QCOMPARE(Text(kSerialArrowText + 4)->text(), QString("<-"));
    QCOMPARE(Text(kSerialArrowText + 0)->text(), QString("->"));

    // A connection picked in the list comes back from the server.
    QVERIFY(Pick(List(kSerialSourceList + 0), "Device 8"));
    QVERIFY(client_->WaitHandled(ChangeCode::SerialRoutingChanged));
    // "Device 8" is port index 7.
    QCOMPARE(Model().GetPortRoute(PortKind::SerialPort, 0).sourceIndex, 7);
    QCOMPARE(List(kSerialSourceList + 0)->currentText(), QString("Device 8"));
    // The partner shows the same link from its side: port 7 now lists port 0, "Device 1".
    QCOMPARE(List(kSerialSourceList + 7)->currentText(), QString("Device 1"));
  }

  void noImageIsOfferedOnlyWhileNoFrameIsRouted() {
    // With no frame routed, the frame buffer route's label is "-1".
    QCOMPARE(Model().GetPortRoute(PortKind::FrameBuffer, 0).label, std::u16string(u"-1"));
    // "No Image" is offered only while no frame is routed.
    QCOMPARE(Items(List(kFrameList)), QStringList({kRigFrameName, "No Image"}));
    QCOMPARE(List(kFrameList)->currentText(), QString("No Image"));

    QVERIFY(Pick(List(kFrameList), kRigFrameName));
    const std::string block = onlooker_->ReadUntil("FRAME BUFFER ROUTING:");
    // The frame is sent by name, as "0 " followed by the name.
    QCOMPARE(BodyLines(block), std::vector<std::string>({std::string("0 ") + kRigFrameName}));
    QVERIFY(client_->WaitHandled(ChangeCode::FrameBufferRoutingChanged));
    // Once a frame is routed, "No Image" leaves the list.
    QCOMPARE(Items(List(kFrameList)), QStringList({kRigFrameName}));
    QCOMPARE(List(kFrameList)->currentText(), QString(kRigFrameName));
  }

  void outputLabelsChangeOnlyTheLabelTexts() {
    // The user has moved list 7101 without accepting: an update that rebuilt
    // or reselected it would put it back.
    List(kOutputSourceList + 1)->setCurrentIndex(5);
    onlooker_->Send("OUTPUT LABELS:\n1 Studio A\n\n");
    QVERIFY(client_->WaitHandled(ChangeCode::OutputLabelsChanged));
    QCOMPARE(Text(kOutputLabelText + 1)->text(), QString("Studio A"));
    QCOMPARE(List(kOutputSourceList + 1)->currentIndex(), 5);
    // The list keeps its full size, so it was not rebuilt.
    QCOMPARE(Items(List(kOutputSourceList + 1)).size(), kPortsPerKind + kProcessingUnitCount);
  }

  void inputLabelsRebuildTheSourceListsAndReselectTheRoutes() {
    // Here the moved index must be discarded, since input labels rebuild the list.
    List(kOutputSourceList + 1)->setCurrentIndex(5);
    onlooker_->Send("INPUT LABELS:\n1 Camera 2\n\n");
    QVERIFY(client_->WaitHandled(ChangeCode::InputLabelsChanged));
    for (const int id : {kOutputSourceList + 1, kMonitoringSourceList + 1, kKeyerSourceList, kDownConverterSourceList}) {
      // Item 1 of each list is input 1, whatever the list.
      QCOMPARE(List(id)->itemText(1), QString("Camera 2"));
    }
    // Output 1 is routed from input 1, so the rebuilt list reselects it and drops the user's move
    // to index 5.
    QCOMPARE(List(kOutputSourceList + 1)->currentText(), QString("Camera 2"));
  }

  void thePreferencesChangeLabelsAndDirectionsThroughTheServer() {
    // Opened with Ctrl+E, as the user does.
    QVERIFY(OpenModal(View(), Qt::Key_E, Qt::ControlModifier, [](QWidget* sheet) {
      QLineEdit* label = Find<QLineEdit>(sheet, kOutputLabelEdit + 2);
      label->selectAll();
      QTest::keyClicks(label, "Studio C");
      QComboBox* direction = Find<QComboBox>(sheet, kSerialDirectionList + 3);
      direction->setCurrentIndex(direction->findText(kSlaveDirectionText));
      QTest::mouseClick(sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }));
    // Accepting sends exactly two blocks, labels first and then directions, and nothing after
    // them.
    QCOMPARE(onlooker_->ReadHeaders(2), std::vector<std::string>({"OUTPUT LABELS:", "SERIAL PORT DIRECTIONS:"}));
    QCOMPARE(onlooker_->ReadBlock(kQuietMs), std::string());
    // The directions block is sent last, so waiting for its change covers both.
    QVERIFY(client_->WaitHandled(ChangeCode::SerialDirectionsChanged));
    QCOMPARE(Text(kOutputLabelText + 2)->text(), QString("Studio C"));
    QCOMPARE(Text(kSerialArrowText + 3)->text(), QString("<-"));
    // With port 3 a slave, port 0's list offers only "Device 4" plus Disconnect.
    QCOMPARE(Items(List(kSerialSourceList + 0)), QStringList({"Device 4", "Disconnect"}));
    // Port 3's list holds the other kPortsPerKind - 1 ports plus Disconnect.
    QCOMPARE(Items(List(kSerialSourceList + 3)).size(), kPortsPerKind);
  }

  void withoutTheRouterThePreferencesOfferOnlyTheServer() {
    // The emulated router answers "ok" to "unplug".
    QCOMPARE(rig_->Router().Command("unplug"), std::string("ok"));
    QVERIFY(client_->WaitHandled(ChangeCode::DeviceStatusChanged));
    {
      // The sheet is scoped so that it is destroyed before the router is plugged back in.
      const CPreferencesSheet sheet(Model(), View());
      QCOMPARE(sheet.Tabs()->count(), 1);
      QCOMPARE(sheet.Tabs()->tabText(0), QString("Vexaport Server"));
    }
    client_->Forget();
    // The rig is shared by later tests, so the router must be plugged back in before this test
    // ends.
    QCOMPARE(rig_->Router().Command("plug"), std::string("ok"));
    QVERIFY(client_->WaitHandled(ChangeCode::DeviceStatusChanged));
  }

  void withoutTheRouterEveryListIsDisabledAndTheLabelsStay() {
    onlooker_->Send("OUTPUT LABELS:\n2 Studio B\n\n");
    QVERIFY(client_->WaitHandled(ChangeCode::OutputLabelsChanged));
    QCOMPARE(rig_->Router().Command("unplug"), std::string("ok"));
    QVERIFY(client_->WaitHandled(ChangeCode::DeviceStatusChanged));
    QVERIFY(!Model().IsDevicePresent());
    // Without the router, every list and lock button is disabled.
    for (QWidget* control : PortControls()) QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    // Labels and the chosen routes stay as they were; they are not cleared.
    QCOMPARE(Text(kOutputLabelText + 2)->text(), QString("Studio B"));
    QCOMPARE(List(kOutputSourceList + 2)->currentText(), QString("Device 3"));

    client_->Forget();
    QCOMPARE(rig_->Router().Command("plug"), std::string("ok"));
    QVERIFY(client_->WaitHandled(ChangeCode::DeviceStatusChanged));
    QVERIFY(Model().IsDevicePresent());
    // Plugging the router back in enables every control again.
    for (QWidget* control : PortControls()) QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
  }
};

}  // namespace vexaport::testing

// QTEST_MAIN creates the QApplication and runs each private slot, with init() and cleanup() around
// every test.
QTEST_MAIN(vexaport::testing::TestMainRouter)
#include "tst_main_router.moc"
