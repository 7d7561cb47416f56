// Labels longer than their controls, against a scripted server: every view
// and the preferences show them from their start, cut at the end with an
// ellipsis, and give the whole label as the control's tooltip; a label that
// looks like markup shows as written.
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "client/core/router_model.h"
#include "client/ui/dlg_personal_router.h"
#include "client/ui/dlg_simple_router.h"
#include "client/ui/elided_text.h"
#include "client/ui/pref_page_serial.h"
#include "client/ui/pref_page_video.h"
#include "client/ui/preferences_sheet.h"
#include "client/ui/teamstead_vexaport_dlg.h"
#include "tests/client/fake_server.h"
#include "tests/client_ui/ui_test_support.h"

namespace vexaport::testing {

namespace {

const QString kLongOutput = QStringLiteral("Output label long enough to clip");
const QString kLongInput = QStringLiteral("Input label long enough to be cut in any list");
const QString kLongSerial = QStringLiteral("Serial label long enough to be cut in its edit");
const QString kMarkup = QStringLiteral("<b>VTR</b>");
const QChar kEllipsis(0x2026);

// `shown` is `whole` cut at its end: a start of it followed by an ellipsis.
bool IsCutAtItsEnd(const QString& shown, const QString& whole) {
  return shown.size() > 1 && shown.size() < whole.size() && shown.endsWith(kEllipsis) &&
         whole.startsWith(shown.chopped(1));
}

}  // namespace

class TestLongLabels : public QObject {
  Q_OBJECT

 private:
  CInterfaceController& Controller() { return client_->Controller(); }

  // Connects with `dialogId` on screen and has the server rename output 0
  // and 1, input 0 and serial port 0.
  bool Connect(int dialogId) {
    setup_.client = StartClient(setup_.settings->path(), *server_, dialogId, true);
    client_ = setup_.client.get();
    if (client_ == nullptr) return false;
    const std::string blocks = "OUTPUT LABELS:\n0 " + kLongOutput.toStdString() + "\n1 " + kMarkup.toStdString() +
                               "\n\nINPUT LABELS:\n0 " + kLongInput.toStdString() + "\n\nSERIAL PORT LABELS:\n0 " +
                               kLongSerial.toStdString() + "\n\n";
    return server_->Send(blocks) && client_->WaitHandled(ChangeCode::SerialLabelsChanged);
  }

  // Every list of `view` whose chosen item is `whole` shows it cut at its
  // end, with the whole label as its tooltip; false when none shows it.
  static bool ListsShowCut(QWidget* view, const QString& whole) {
    int found = 0;
    for (CElidingComboBox* list : view->findChildren<CElidingComboBox*>()) {
      if (list->currentText() != whole) continue;
      ++found;
      const QString shown = list->DisplayedText();
      if (!IsCutAtItsEnd(shown, whole)) {
        qWarning() << list->objectName() << "shows" << shown;
        return false;
      }
      if (list->toolTip() != whole || list->itemData(list->currentIndex(), Qt::ToolTipRole) != whole) {
        qWarning() << list->objectName() << "has the tooltip" << list->toolTip();
        return false;
      }
    }
    return found > 0;
  }

  // A fresh scripted server, settings folder and client for each test.
  ScriptedSetup setup_;
  FakeServer* server_ = nullptr;
  UiClient* client_ = nullptr;

 private slots:
  void init() {
    QVERIFY(setup_.Open());
    server_ = setup_.server.get();
  }
  void cleanup() { setup_.Close(); }

  void theMainRouterCutsLabelsAtTheirEnd() {
    QVERIFY(Connect(CTeamsteadVexaportDlg::kDialogId));
    QWidget* view = &Controller().MainRouter();
    auto* output = Find<QLabel>(view, kOutputLabelText + 0);
    QVERIFY(IsCutAtItsEnd(output->text(), kLongOutput));
    QCOMPARE(output->toolTip(), kLongOutput);
    QVERIFY(output->fontMetrics().horizontalAdvance(output->text()) <= output->contentsRect().width());
    // A label that fits shows whole; one that looks like markup as written.
    auto* markup = Find<QLabel>(view, kOutputLabelText + 1);
    QCOMPARE(markup->text(), kMarkup);
    QCOMPARE(markup->textFormat(), Qt::PlainText);
    QVERIFY(markup->toolTip().contains(QStringLiteral("&lt;b&gt;VTR&lt;/b&gt;")));
    QCOMPARE(Find<QLabel>(view, kOutputLabelText + 2)->text(), QStringLiteral("Device 3"));
    // Output 0 is fed by input 0, the serial ports connect to no partner.
    QVERIFY(ListsShowCut(view, kLongInput));
    // Renamed back: the whole label again, and its tooltip with it.
    client_->Forget();
    QVERIFY(server_->Send("OUTPUT LABELS:\n0 Main\n\n"));
    QVERIFY(client_->WaitHandled(ChangeCode::OutputLabelsChanged));
    QCOMPARE(output->text(), QStringLiteral("Main"));
    QCOMPARE(output->toolTip(), QStringLiteral("Main"));
  }

  void theReducedRoutersCutLabelsAtTheirEnd_data() {
    QTest::addColumn<int>("dialogId");
    QTest::newRow("Simple Router") << CDlgSimpleRouter::kDialogId;
    QTest::newRow("Personal Router") << CDlgPersonalRouter::kDialogId;
  }
  void theReducedRoutersCutLabelsAtTheirEnd() {
    QFETCH(int, dialogId);
    QVERIFY(Connect(dialogId));
    QWidget* view = Controller().CurrentView();
    // The first rows choose output 0 fed by input 0.
    QVERIFY(ListsShowCut(view, kLongOutput));
    QVERIFY(ListsShowCut(view, kLongInput));
  }

  void thePreferencesShowLabelsFromTheirStart() {
    QVERIFY(Connect(CTeamsteadVexaportDlg::kDialogId));
    CPreferencesSheet sheet(Controller().Model(), Controller().CurrentView());
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    for (const auto& [id, whole] : {std::pair{kOutputLabelEdit + 0, kLongOutput}, std::pair{kInputLabelEdit + 0, kLongInput},
                                    std::pair{kSerialLabelEdit + 0, kLongSerial}}) {
      auto* edit = Find<QLineEdit>(&sheet, id);
      QVERIFY(edit != nullptr);
      QCOMPARE(edit->text(), whole);
      QVERIFY(edit->fontMetrics().horizontalAdvance(whole) > edit->width());
      QCOMPARE(edit->cursorPosition(), 0);
      QCOMPARE(edit->toolTip(), whole);
    }
    // The tooltip follows what the user types.
    auto* edit = Find<QLineEdit>(&sheet, kOutputLabelEdit + 0);
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Programme"));
    QCOMPARE(edit->toolTip(), QStringLiteral("Programme"));
    sheet.reject();
  }
};

}  // namespace vexaport::testing

QTEST_MAIN(vexaport::testing::TestLongLabels)
#include "tst_long_labels.moc"
