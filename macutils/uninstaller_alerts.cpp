/*
 * Builds the uninstaller's message boxes and runs each one modally. AlertBox can be told to
 * swallow the cancel key. The confirmation uses this so that Escape neither answers "No" nor
 * closes it, while the two notices bind Escape to their "OK" button. AskToUninstall compares the
 * clicked button against the "Yes" button that MakeConfirmationAlert hands out.
 */
#include "macutils/uninstaller_alerts.h"

#include <QKeyEvent>
#include <QPushButton>

namespace vexaport {

void AlertBox::keyPressEvent(QKeyEvent* event) {
  // Accepting the event keeps it from reaching QMessageBox, which would otherwise answer with its
  // escape button.
  if (!cancelKeyAnswered_ && event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  QMessageBox::keyPressEvent(event);
}

namespace {

std::unique_ptr<AlertBox> MakeAlert(QMessageBox::Icon icon, const char* message) {
  auto box = std::make_unique<AlertBox>();
  box->setIcon(icon);
  box->setText(QString::fromUtf8(message));
  // Plain text keeps the message from being interpreted as rich-text markup.
  box->setTextFormat(Qt::PlainText);
  return box;
}

std::unique_ptr<AlertBox> AddOkButton(std::unique_ptr<AlertBox> box) {
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  return box;
}

}  // namespace

std::unique_ptr<AlertBox> MakeConfirmationAlert(QAbstractButton** yes) {
  auto box = MakeAlert(QMessageBox::Information, kConfirmationMessage);
  QPushButton* yesButton = box->addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
  QPushButton* noButton = box->addButton(QStringLiteral("No"), QMessageBox::NoRole);
  box->setDefaultButton(noButton);
  box->SetCancelKeyAnswered(false);
  if (yes != nullptr) *yes = yesButton;
  return box;
}

std::unique_ptr<AlertBox> MakeSuccessAlert() {
  return AddOkButton(MakeAlert(QMessageBox::Information, kSuccessMessage));
}

std::unique_ptr<AlertBox> MakeFailureAlert() {
  auto box = MakeAlert(QMessageBox::Critical, kFailureMessage);
  box->setInformativeText(QString::fromUtf8(kFailureExplanation));
  return AddOkButton(std::move(box));
}

bool AskToUninstall() {
  QAbstractButton* yes = nullptr;
  std::unique_ptr<AlertBox> box = MakeConfirmationAlert(&yes);
  box->exec();
  // Any way of closing the box other than clicking "Yes" counts as a refusal.
  return box->clickedButton() == yes;
}

void ShowUninstallResult(bool succeeded) {
  std::unique_ptr<AlertBox> box = succeeded ? MakeSuccessAlert() : MakeFailureAlert();
  box->exec();
}

}  // namespace vexaport
