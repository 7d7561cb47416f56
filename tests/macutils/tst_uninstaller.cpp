// The uninstaller's alerts and course, driven through real message boxes
// with an authorization double.
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "macutils/authorization.h"
#include "macutils/uninstaller.h"
#include "macutils/uninstaller_alerts.h"

namespace vexaport {
namespace {

// Calls and alerts in the order they happened.
using EventLog = QStringList;

// The authorization double: answers each step as told and logs each call.
class FakeAuthorization final : public Authorization {
 public:
  // The log is held by reference, so it must outlive this double.
  explicit FakeAuthorization(EventLog& log) : log_(log) {}

  AuthorizationStatus Create(AuthorizationFlags flags) override {
    log_ << QStringLiteral("Create");
    createFlags = flags;
    return createResult;
  }
  AuthorizationStatus CopyRights(const std::vector<std::string>& asked, AuthorizationFlags flags) override {
    log_ << QStringLiteral("CopyRights");
    rights = asked;
    copyFlags = flags;
    return copyResult;
  }
  AuthorizationStatus ExecuteWithPrivileges(const std::string& path, const std::vector<std::string>& args) override {
    log_ << QStringLiteral("Execute");
    toolPath = path;
    arguments = args;
    return executeResult;
  }
  // Free always reports success; the tests only look at its flags and its place in the log.
  AuthorizationStatus Free(AuthorizationFlags flags) override {
    log_ << QStringLiteral("Free");
    freeFlags = flags;
    return AuthorizationStatus::Success;
  }

  AuthorizationStatus createResult = AuthorizationStatus::Success;
  AuthorizationStatus copyResult = AuthorizationStatus::Success;
  AuthorizationStatus executeResult = AuthorizationStatus::Success;
  // All bits are set until Create stores its flags, so the flags check cannot pass just because
  // the value started at zero.
  AuthorizationFlags createFlags = ~0u;
  AuthorizationFlags copyFlags = 0;
  AuthorizationFlags freeFlags = 0;
  std::vector<std::string> rights;
  std::string toolPath;
  // Starts non-empty, so `arguments.empty()` passes only after Execute stored an empty list.
  std::vector<std::string> arguments = {"never called"};

 private:
  EventLog& log_;
};

// The message text is compared with the uninstaller's constants. Any other text is logged as
// "alert:unknown", so it shows up in the log comparison.
QString AlertName(const QMessageBox* box) {
  if (box->text() == QLatin1String(kConfirmationMessage)) return QStringLiteral("alert:confirmation");
  if (box->text() == QLatin1String(kSuccessMessage)) return QStringLiteral("alert:success");
  if (box->text() == QLatin1String(kFailureMessage)) return QStringLiteral("alert:failure");
  return QStringLiteral("alert:unknown");
}

// Null when no button has exactly that text.
QAbstractButton* ButtonNamed(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Keys go where the keyboard focus of the alert is, as typed keys would.
void Type(QMessageBox* box, Qt::Key key) {
  // Falls back to the box itself when nothing in it has focus yet.
  QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
  QTest::keyClick(target, key);
}

// Answers each modal alert, as it appears, with the next scripted action,
// logging it first. An alert beyond the script is logged as unexpected and
// answered with its default button, so that a wrong course cannot hang.
class AlertDriver : public QObject {
 public:
  using Action = std::function<void(QMessageBox*)>;

  // A timer is used because RunUninstaller blocks in each alert's modal loop. That loop still runs
  // the timer, so Poll gets a chance to answer every 10 ms.
  AlertDriver(EventLog& log, QList<Action> actions) : log_(log), actions_(std::move(actions)) {
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(10);
  }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // handled_ stops an alert from being answered twice while it is closing. QPointer becomes null
    // once the box is destroyed, so a later box at the same address is still treated as new.
    if (box == nullptr || !box->isVisible() || box == handled_) return;
    handled_ = box;
    log_ << AlertName(box);
    if (actions_.isEmpty()) {
      log_ << QStringLiteral("unexpected");
      // Clicking the default button ends the modal loop, so an unscripted alert cannot stall the
      // test.
      box->defaultButton()->click();
      return;
    }
    // The action is removed from the list as it runs, so the next alert gets the next action.
    actions_.takeFirst()(box);
  }

  EventLog& log_;
  QList<Action> actions_;
  QTimer timer_;
  QPointer<QMessageBox> handled_;
};

// Types the key into the alert's focus widget, so the button the keyboard would pick is the one
// that acts.
AlertDriver::Action Press(Qt::Key key) {
  return [key](QMessageBox* box) { Type(box, key); };
}
// Clicks the button whose text matches exactly.
AlertDriver::Action Click(const char* text) {
  return [text](QMessageBox* box) { ButtonNamed(box, QString::fromUtf8(text))->click(); };
}

}  // namespace
}  // namespace vexaport

// The metatype lets a list of actions be a QTest data column.
Q_DECLARE_METATYPE(QList<vexaport::AlertDriver::Action>)

using namespace vexaport;

class TestUninstaller : public QObject {
  Q_OBJECT

 private slots:
  void alerts_data();
  void alerts();
  void cancelKeyLeavesTheConfirmationOpen();
  void course_data();
  void course();
  void scriptPathAndArgumentsGivenToTheBackend();
  void resourcesLieBesideTheProgram();

 private:
  // A resource folder holding the uninstall script, or an empty one.
  static std::unique_ptr<QTemporaryDir> MakeResources(bool withScript);
};

// Only the script's presence matters to these tests, so its content is just a shell line.
std::unique_ptr<QTemporaryDir> TestUninstaller::MakeResources(bool withScript) {
  auto dir = std::make_unique<QTemporaryDir>();
  if (withScript) {
    QFile script(dir->filePath(QString::fromUtf8(kUninstallScriptName)));
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\n");
  }
  return dir;
}

// "which" picks the factory: 0 for confirmation, 1 for success, 2 for failure.
void TestUninstaller::alerts_data() {
  QTest::addColumn<int>("which");
  QTest::addColumn<int>("icon");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("explanation");
  QTest::addColumn<QStringList>("buttons");
  QTest::addColumn<QString>("defaultButton");

  // The confirmation defaults to No, so Return declines the uninstall.
  QTest::newRow("confirmation")
      << 0 << int(QMessageBox::Information)
      << QStringLiteral("This utility removes the driver, client and server utilities for Veltrane Teamstead "
                        "Vexaport.  Do you wish to continue?")
      << QString() << QStringList{"Yes", "No"} << QStringLiteral("No");
  QTest::newRow("success") << 1 << int(QMessageBox::Information)
                           << QStringLiteral("Teamstead Vexaport has been successfully uninstalled.") << QString()
                           << QStringList{"OK"} << QStringLiteral("OK");
  QTest::newRow("failure") << 2 << int(QMessageBox::Critical)
                           << QStringLiteral("Unable to uninstall Veltrane Teamstead Vexaport")
                           << QStringLiteral("An error has prevented Veltrane Teamstead Vexaport from being "
                                             "uninstalled.")
                           << QStringList{"OK"} << QStringLiteral("OK");
}

void TestUninstaller::alerts() {
  QFETCH(int, which);
  QFETCH(int, icon);
  QFETCH(QString, text);
  QFETCH(QString, explanation);
  QFETCH(QStringList, buttons);
  QFETCH(QString, defaultButton);

  std::unique_ptr<AlertBox> box = which == 0 ? MakeConfirmationAlert() : which == 1 ? MakeSuccessAlert()
                                                                                     : MakeFailureAlert();
  QCOMPARE(int(box->icon()), icon);
  QCOMPARE(box->text(), text);
  QCOMPARE(box->informativeText(), explanation);
  QStringList shown;
  // The buttons are compared in the order the box lists them.
  for (QAbstractButton* button : box->buttons()) shown << button->text();
  QCOMPARE(shown, buttons);
  QVERIFY(box->defaultButton() != nullptr);
  QCOMPARE(box->defaultButton()->text(), defaultButton);
}

// After Escape the confirmation still shows, and only the No click closes it. The log holds no
// Create, so nothing was started.
void TestUninstaller::cancelKeyLeavesTheConfirmationOpen() {
  EventLog log;
  FakeAuthorization authorization(log);
  auto resources = MakeResources(true);
  AlertDriver driver(log, {[&log](QMessageBox* box) {
                             Type(box, Qt::Key_Escape);
                             log << (box->isVisible() ? QStringLiteral("still open") : QStringLiteral("closed"));
                             ButtonNamed(box, QStringLiteral("No"))->click();
                           }});
  QCOMPARE(RunUninstaller(authorization, resources->path()), UninstallOutcome::Declined);
  QCOMPARE(log, (QStringList{"alert:confirmation", "still open"}));
}

void TestUninstaller::course_data() {
  QTest::addColumn<int>("createResult");
  QTest::addColumn<int>("copyResult");
  QTest::addColumn<int>("executeResult");
  QTest::addColumn<bool>("scriptThere");
  QTest::addColumn<QList<AlertDriver::Action>>("answers");
  QTest::addColumn<QStringList>("expectedLog");
  QTest::addColumn<int>("expectedOutcome");

  const int ok = int(AuthorizationStatus::Success);
  const int declined = int(UninstallOutcome::Declined);
  const int started = int(UninstallOutcome::Started);
  const int failed = int(UninstallOutcome::Failed);
  // Yes at the confirmation, then Return answers the next alert with its OK button.
  const QList<AlertDriver::Action> yesThenReturn{Click("Yes"), Press(Qt::Key_Return)};

  QTest::newRow("Return at the confirmation answers No")
      << ok << ok << ok << true << QList<AlertDriver::Action>{Press(Qt::Key_Return)}
      << QStringList{"alert:confirmation"} << declined;
  QTest::newRow("No at the confirmation")
      << ok << ok << ok << true << QList<AlertDriver::Action>{Click("No")} << QStringList{"alert:confirmation"}
      << declined;
  // The script is still running (the double never ends it) when the
  // success alert shows; the reference is freed once it is answered.
  QTest::newRow("script started") << ok << ok << ok << true << yesThenReturn
                                  << QStringList{"alert:confirmation", "Create", "CopyRights", "Execute",
                                                 "alert:success", "Free"}
                                  << started;
  // A cancelled password dialog still leads to the failure alert and then Free.
  QTest::newRow("password dialog cancelled")
      << ok << int(AuthorizationStatus::Canceled) << ok << true << yesThenReturn
      << QStringList{"alert:confirmation", "Create", "CopyRights", "alert:failure", "Free"} << failed;
  QTest::newRow("rights denied") << ok << int(AuthorizationStatus::Denied) << ok << true << yesThenReturn
                                 << QStringList{"alert:confirmation", "Create", "CopyRights", "alert:failure",
                                                "Free"}
                                 << failed;
  QTest::newRow("no reference created")
      << int(AuthorizationStatus::Internal) << ok << ok << true << yesThenReturn
      << QStringList{"alert:confirmation", "Create", "alert:failure"} << failed;
  QTest::newRow("script could not be started")
      << ok << ok << int(AuthorizationStatus::ToolExecuteFailure) << true << yesThenReturn
      << QStringList{"alert:confirmation", "Create", "CopyRights", "Execute", "alert:failure", "Free"} << failed;
  QTest::newRow("script missing from the resources")
      << ok << ok << ok << false << yesThenReturn
      << QStringList{"alert:confirmation", "Create", "CopyRights", "alert:failure", "Free"} << failed;
}

void TestUninstaller::course() {
  QFETCH(int, createResult);
  QFETCH(int, copyResult);
  QFETCH(int, executeResult);
  QFETCH(bool, scriptThere);
  QFETCH(QList<AlertDriver::Action>, answers);
  QFETCH(QStringList, expectedLog);
  QFETCH(int, expectedOutcome);

  EventLog log;
  FakeAuthorization authorization(log);
  authorization.createResult = AuthorizationStatus(createResult);
  authorization.copyResult = AuthorizationStatus(copyResult);
  authorization.executeResult = AuthorizationStatus(executeResult);
  auto resources = MakeResources(scriptThere);
  // The driver is created before RunUninstaller blocks, and its timer answers the alerts from
  // inside their modal loops.
  AlertDriver driver(log, answers);

  const UninstallOutcome outcome = RunUninstaller(authorization, resources->path());
  QCOMPARE(log, expectedLog);
  QCOMPARE(int(outcome), expectedOutcome);
  // No busy cursor is left set after any course.
  QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TestUninstaller::scriptPathAndArgumentsGivenToTheBackend() {
  EventLog log;
  FakeAuthorization authorization(log);
  auto resources = MakeResources(true);
  AlertDriver driver(log, {Click("Yes"), Press(Qt::Key_Return)});
  QCOMPARE(RunUninstaller(authorization, resources->path()), UninstallOutcome::Started);

  // Flags and rights as the backend received them along the successful course.
  QCOMPARE(authorization.createFlags, kAuthorizationFlagDefaults);
  QCOMPARE(authorization.rights, std::vector<std::string>{"system.privilege.admin"});
  QCOMPARE(authorization.copyFlags, kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
                                        kAuthorizationFlagPreAuthorize);
  // The tool path is the absolute path of UninstallScript inside the resource folder.
  const QString script = QDir(resources->path()).absoluteFilePath(QStringLiteral("UninstallScript"));
  QCOMPARE(QString::fromStdString(authorization.toolPath), script);
  // Execute replaced the "never called" placeholder with an empty list, so the script was started
  // with no arguments.
  QVERIFY(authorization.arguments.empty());
  QCOMPARE(authorization.freeFlags, kAuthorizationFlagDestroyRights);
}

void TestUninstaller::resourcesLieBesideTheProgram() {
  // ResourceDirectory maps a bin folder to its sibling share/vexaport, for example
  // /opt/vexaport/bin to /opt/vexaport/share/vexaport.
  QCOMPARE(ResourceDirectory(QStringLiteral("/opt/vexaport/bin")), QStringLiteral("/opt/vexaport/share/vexaport"));
  // FindResource gives an empty string when the file is not in the folder.
  QCOMPARE(FindResource(QStringLiteral("/nonexistent"), QStringLiteral("UninstallScript")), QString());
  // The build puts the script where the built program looks for it.
  const QString binDir = qEnvironmentVariable("VEXAPORT_BIN_DIR");
  QVERIFY2(!binDir.isEmpty(), "VEXAPORT_BIN_DIR is not set");
  const QString script = FindResource(ResourceDirectory(binDir), QStringLiteral("UninstallScript"));
  QVERIFY2(!script.isEmpty(), qPrintable(ResourceDirectory(binDir)));
  // The installed script must be executable, because the backend starts it directly.
  QVERIFY(QFileInfo(script).isExecutable());
}

int main(int argc, char** argv) {
  // Alerts need no display: run offscreen unless told otherwise.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication is constructed after the platform choice, which it reads when it starts.
  QApplication app(argc, argv);
  TestUninstaller test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_uninstaller.moc"
