#include "firmware/qt_updater_views.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vexaport {

namespace {
constexpr const char* kWindowTitle = "Vexaport Firmware Updater";
constexpr int kProgressMaximum = 100;
constexpr int kProgressWindowWidth = 420;
}  // namespace

bool QtAlertPanel::Show(Style style, const std::string& title, const std::string& message,
                        const std::string& defaultButton, const std::string& alternateButton) {
  QMessageBox box(style == Style::Critical ? QMessageBox::Critical : QMessageBox::Information, kWindowTitle,
                  QString::fromStdString(title));
  if (!message.empty()) box.setInformativeText(QString::fromStdString(message));
  QPushButton* accept = box.addButton(QString::fromStdString(defaultButton), QMessageBox::AcceptRole);
  box.setDefaultButton(accept);
  if (!alternateButton.empty()) {
    box.setEscapeButton(box.addButton(QString::fromStdString(alternateButton), QMessageBox::RejectRole));
  } else {
    box.setEscapeButton(accept);
  }
  box.exec();
  return box.clickedButton() == accept;
}

QtProgressWindow::QtProgressWindow() : bar_(new QProgressBar(this)) {
  setWindowTitle(kWindowTitle);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Updating the Vexaport firmware. Do not disconnect the Vexaport."), this));
  bar_->setRange(0, kProgressMaximum);
  bar_->setValue(0);
  layout->addWidget(bar_);
  setMinimumWidth(kProgressWindowWidth);
}

void QtProgressWindow::Present() {
  show();
  raise();
  activateWindow();
}

void QtProgressWindow::SetValue(double percent) {
  bar_->setValue(static_cast<int>(percent));
  // The update runs outside the event loop: draw now.
  bar_->repaint();
}

}  // namespace vexaport
