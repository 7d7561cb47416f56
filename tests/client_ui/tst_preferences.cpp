// The preferences sheet against a scripted server, which shows the exact
// blocks the client sends: the pages offered, only what changed sent on OK,
// nothing on Cancel, the host typed in lower case and the reconnection it
// brings, and the sheet opened from the Edit shortcut.
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "client/core/router_model.h"
#include "client/ui/pref_page_serial.h"
#include "client/ui/pref_page_server.h"
#include "client/ui/pref_page_video.h"
#include "client/ui/preferences_sheet.h"
#include "client/ui/teamstead_vexaport_dlg.h"
#include "tests/client/fake_server.h"
#include "tests/client_ui/ui_test_support.h"

namespace vexaport::testing {
namespace {

using Edits = QList<QPair<int, QString>>;  // control id, new text
using Directions = QList<int>;             // serial ports turned to slave

// Collects the tab texts in tab order, so that one comparison checks both which pages the sheet
// offers and their order.
QStringList TabTitles(const CPreferencesSheet& sheet) {
  QStringList titles;
  for (int tab = 0; tab < sheet.Tabs()->count(); ++tab) titles << sheet.Tabs()->tabText(tab);
  return titles;
}

// Clicks the `which` button of the first QDialogButtonBox found under `sheet`, so `sheet` must
// hold a button box.
void PressButton(const QWidget& sheet, QDialogButtonBox::StandardButton which) {
  QTest::mouseClick(sheet.findChild<QDialogButtonBox*>()->button(which), Qt::LeftButton);
}

}  // namespace
}  // namespace vexaport::testing

// Registering these list types lets QTest::addColumn and QFETCH carry them as columns of the data
// rows.
Q_DECLARE_METATYPE(vexaport::testing::Edits)
Q_DECLARE_METATYPE(vexaport::testing::Directions)

namespace vexaport::testing {

class TestPreferences : public QObject {
  Q_OBJECT

 private:
  // A client connected to the scripted server, which has sent its first
  // dump, with or without the router.
  bool Connect(bool routerPresent) {
    client_ = StartClient(settings_->path(), *server_, CTeamsteadVexaportDlg::kDialogId, routerPresent);
    return client_ != nullptr;
  }
  CRouterModel& Model() { return client_->Controller().Model(); }
  QWidget* View() { return &client_->Controller().MainRouter(); }
  // The blocks the client sends, each answered "ACK", until it is quiet.
  QStringList Sent() {
    QStringList blocks;
    // Each block is answered with "ACK", as the real server answers every block. Reading stops at
    // the first wait of kQuietMs in which nothing arrives, so an empty list means the client
    // stayed silent.
    while (std::optional<std::string> block = server_->ReadBlock(std::chrono::milliseconds(kQuietMs))) {
      blocks << QString::fromStdString(*block);
      server_->Send("ACK\n\n");
    }
    return blocks;
  }

  // The references below bind to members of setup_, which is declared before them and therefore
  // built first.
  ScriptedSetup setup_;
  std::unique_ptr<FakeServer>& server_ = setup_.server;
  std::unique_ptr<TempDir>& settings_ = setup_.settings;
  std::unique_ptr<UiClient>& client_ = setup_.client;

 private slots:
  // Runs before every test, so each test gets a fresh listening server and an empty settings
  // folder.
  void init() { QVERIFY(setup_.Open()); }
  void cleanup() { setup_.Close(); }

  void thePagesFollowTheRouter_data() {
    QTest::addColumn<bool>("routerPresent");
    QTest::addColumn<QStringList>("tabs");
    QTest::newRow("router present") << true
                                    << QStringList({"Video Connections", "Serial Connections", "Vexaport Server"});
    QTest::newRow("router absent") << false << QStringList({"Vexaport Server"});
  }
  void thePagesFollowTheRouter() {
    QFETCH(bool, routerPresent);
    QFETCH(QStringList, tabs);
    QVERIFY(Connect(routerPresent));
    // The sheet is built on the connected model without being shown, which is enough to read its
    // pages.
    const CPreferencesSheet sheet(Model(), View());
    QCOMPARE(sheet.windowTitle(), QString("Veltrane Teamstead Vexaport Preferences"));
    QCOMPARE(TabTitles(sheet), tabs);
    QCOMPARE(Find<QLineEdit>(sheet.Tabs()->widget(sheet.Tabs()->count() - 1), kServerHostEdit)->text(), QString("127.0.0.1"));
    QCOMPARE(Find<QLabel>(sheet.Tabs()->widget(sheet.Tabs()->count() - 1), kServerPortText)->text(),
             QString::number(server_->Port()));
  }

  void okSendsOnlyWhatChanged_data() {
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<Directions>("toSlave");
    QTest::addColumn<QStringList>("blocks");
    QTest::newRow("nothing changed") << Edits{} << Directions{} << QStringList{};
    // Typing over the label that input 4 already holds counts as no change, so nothing is sent.
    QTest::newRow("a label typed back as it was")
        << Edits{{kInputLabelEdit + 4, "Device 5"}} << Directions{} << QStringList{};
    QTest::newRow("input 2 and the direction of serial port 7")
        << Edits{{kInputLabelEdit + 2, "Caméra 3"}} << Directions{7}
        << QStringList{"INPUT LABELS:\n2 Caméra 3\n\n", "SERIAL PORT DIRECTIONS:\n7 slave\n\n"};
    // The edits are given out of order, yet the blocks arrive in a fixed order of kinds, and
    // within a block the ports ascend (output 0 before output 5).
    QTest::newRow("a label of every kind, inputs first and serial ports last")
        << Edits{{kSerialLabelEdit + 3, "VTR 4"},
                 {kMonitoringLabelEdit + 11, "Wall"},
                 {kOutputLabelEdit + 0, "Air"},
                 {kOutputLabelEdit + 5, "Edit 2"},
                 {kInputLabelEdit + 0, "Camera 1"}}
        << Directions{}
        << QStringList{"INPUT LABELS:\n0 Camera 1\n\n", "OUTPUT LABELS:\n0 Air\n5 Edit 2\n\n",
                       "MONITORING OUTPUT LABELS:\n11 Wall\n\n", "SERIAL PORT LABELS:\n3 VTR 4\n\n"};
  }
  void okSendsOnlyWhatChanged() {
    QFETCH(Edits, edits);
    QFETCH(Directions, toSlave);
    QFETCH(QStringList, blocks);
    QVERIFY(Connect(true));
    CPreferencesSheet sheet(Model(), View());
    sheet.show();
    // Selecting all and then inserting replaces the whole text, as typing over it would.
    for (const auto& [id, text] : edits) {
      QLineEdit* edit = Find<QLineEdit>(&sheet, id);
      edit->selectAll();
      edit->insert(text);  // as typed, in any alphabet
    }
    for (const int port : toSlave) {
      QComboBox* list = Find<QComboBox>(&sheet, kSerialDirectionList + port);
      list->setCurrentIndex(list->findText(kSlaveDirectionText));
    }
    // OK only accepts the sheet. The blocks go out when ApplyTo is called with the model.
    PressButton(sheet, QDialogButtonBox::Ok);
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    sheet.ApplyTo(Model());
    QCOMPARE(Sent(), blocks);
    // Nothing changes here until the server's lists come back.
    QCOMPARE(Model().GetPortLabel(PortKind::Input, 2), std::u16string(u"Device 3"));
    // The model keeps the server's values (input 2 "Device 3", port 7 in control direction)
    // because it changes only when the server sends its lists back.
    QCOMPARE(Model().GetSerialDirection(7), kDirectionControl);
    // And the connection is kept.
    QVERIFY(!server_->WaitForClientClose(std::chrono::milliseconds(kQuietMs)));
  }

  void cancelSendsNothing() {
    QVERIFY(Connect(true));
    // Through the Edit shortcut, as the user opens it.
    QVERIFY(OpenModal(View(), Qt::Key_E, Qt::ControlModifier, [](QWidget* sheet) {
      QLineEdit* edit = Find<QLineEdit>(sheet, kOutputLabelEdit + 1);
      edit->selectAll();
      QTest::keyClicks(edit, "Air");
      Find<QComboBox>(sheet, kSerialDirectionList + 2)->setCurrentIndex(1);
      // Appends "x" to the host without selecting, so Cancel must drop a host change too: no
      // reconnection and the old host, as checked below.
      QTest::keyClicks(Find<QLineEdit>(sheet, kServerHostEdit), "x");
      PressButton(*sheet, QDialogButtonBox::Cancel);
    }));
    QCOMPARE(Sent(), QStringList{});
    QVERIFY(!server_->WaitForClientClose(std::chrono::milliseconds(kQuietMs)));
    QCOMPARE(Model().GetServer().host, std::u16string(u"127.0.0.1"));
  }

  void theEditShortcutOpensTheSheetAndOkSends() {
    QVERIFY(Connect(true));
    QVERIFY(OpenModal(View(), Qt::Key_E, Qt::ControlModifier, [](QWidget* sheet) {
      QLineEdit* edit = Find<QLineEdit>(sheet, kOutputLabelEdit + 1);
      edit->selectAll();
      QTest::keyClicks(edit, "Air");
      PressButton(*sheet, QDialogButtonBox::Ok);
    }));
    // Only the one changed output label is sent, as a single block.
    QCOMPARE(Sent(), QStringList{"OUTPUT LABELS:\n1 Air\n\n"});
  }

  void theHostIsTypedInLowerCaseAndANewHostReconnects() {
    // Without the router the sheet has only the server page, which is all this test needs.
    QVERIFY(Connect(false));
    CPreferencesSheet sheet(Model(), View());
    sheet.show();
    QLineEdit* host = Find<QLineEdit>(&sheet, kServerHostEdit);
    host->selectAll();
    QTest::keyClicks(host, "LocalHost");
    // Mixed-case typing shows up in the edit as lower case.
    QCOMPARE(host->text(), QString("localhost"));
    PressButton(sheet, QDialogButtonBox::Ok);
    sheet.ApplyTo(Model());
    QCOMPARE(Model().GetServer().host, std::u16string(u"localhost"));
    // The port stays as it was; only the host changed.
    QCOMPARE(Model().GetServer().port, server_->PortText());
    // The client drops the old connection and connects again, to the new
    // host, and sends nothing else.
    QVERIFY(server_->Accept());
    QVERIFY(server_->Send(ServerDump(false)));
    QVERIFY(client_->WaitFirstDump());
    QCOMPARE(Sent(), QStringList{});
  }
};

}  // namespace vexaport::testing

QTEST_MAIN(vexaport::testing::TestPreferences)
#include "tst_preferences.moc"
