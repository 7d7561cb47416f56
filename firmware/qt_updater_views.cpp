#include "firmware/qt_updater_views.h"

#include <algorithm>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace vexaport {

namespace {
constexpr const char* kWindowTitle = "Vexaport Firmware Updater";
constexpr int kProgressMaximum = 100;
constexpr int kProgressWindowWidth = 420;
// How long the progress window waits to be put on screen before it draws.
constexpr int kExposeWaitMs = 1000;
// The widest an alert's text runs before it wraps, in average characters of
// its font: a long line is hard to read; and never more than this share of
// the screen's width.
constexpr int kAlertMaxTextChars = 90;
constexpr int kAlertMaxScreenPercent = 75;

// The screen a window without a parent opens on.
QRect AvailableScreenArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

// Makes the texts of `box` as wide as they need to be on one line each, up
// to the limits above, so that a short title does not squeeze a long message
// into a narrow column (the box otherwise takes its width from the title).
void SizeToText(QMessageBox& box) {
  for (QLabel* label : box.findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;  // the icon
    const QFontMetrics metrics = label->fontMetrics();
    int limit = kAlertMaxTextChars * metrics.averageCharWidth();
    if (const QRect screen = AvailableScreenArea(); screen.isValid()) {
      limit = std::min(limit, screen.width() * kAlertMaxScreenPercent / 100);
    }
    // Around the text: the label's contents margins, its margin and its indent.
    const QMargins margins = label->contentsMargins();
    const int around = margins.left() + margins.right() + 2 * label->margin() + std::max(label->indent(), 0);
    label->setMinimumWidth(std::min(limit, metrics.horizontalAdvance(label->text())) + around + 1);
  }
}

}  // namespace

bool QtAlertPanel::Show(Style style, const std::string& title, const std::string& message,
                        const std::string& defaultButton, const std::string& alternateButton) {
  const QString titleText = QString::fromStdString(title);
  const QString messageText = QString::fromStdString(message);
  QMessageBox box(style == Style::Critical ? QMessageBox::Critical : QMessageBox::Information, kWindowTitle,
                  titleText);
  if (!messageText.isEmpty()) box.setInformativeText(messageText);
  QPushButton* accept = box.addButton(QString::fromStdString(defaultButton), QMessageBox::AcceptRole);
  box.setDefaultButton(accept);
  if (!alternateButton.empty()) {
    box.setEscapeButton(box.addButton(QString::fromStdString(alternateButton), QMessageBox::RejectRole));
  } else {
    box.setEscapeButton(accept);
  }
  SizeToText(box);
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
  // In the middle of the screen, where the alerts before it were: placed
  // before it shows, and again once shown, when its frame is known.
  const auto centre = [this] {
    const QRect screen = AvailableScreenArea();
    if (!screen.isValid()) return;
    QRect frame(QPoint(0, 0), isVisible() ? frameGeometry().size() : sizeHint().expandedTo(minimumSize()));
    frame.moveCenter(screen.center());
    move(frame.topLeft());
  };
  centre();
  show();
  centre();
  raise();
  activateWindow();
  // The update runs outside the event loop, so the window is drawn here,
  // once the window system has put it on screen (it comes up blank
  // otherwise).
  QElapsedTimer waited;
  waited.start();
  while (windowHandle() != nullptr && !windowHandle()->isExposed() && waited.elapsed() < kExposeWaitMs) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, kExposeWaitMs);
  }
  DrawNow();
}

void QtProgressWindow::SetValue(double percent) {
  bar_->setValue(static_cast<int>(percent));
  DrawNow();
}

void QtProgressWindow::DrawNow() {
  // Paints what is owed (the bar's new value, and the window after it was
  // uncovered), taking no input from the user meanwhile.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  repaint();
}

}  // namespace vexaport
