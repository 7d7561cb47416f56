// The firmware updater's Qt views: alerts as QMessageBox, and the progress
// window.
#pragma once

#include <QWidget>

#include "firmware/updater_views.h"

class QProgressBar;

namespace vexaport {

class QtAlertPanel : public AlertPanel {
 public:
  // Title and message become the box's text and informative text; the
  // default button accepts, the alternate one rejects (and Escape chooses it).
  // The box is as wide as its texts on one line each, up to about 90
  // characters, and wraps them beyond.
  bool Show(Style style, const std::string& title, const std::string& message, const std::string& defaultButton,
            const std::string& alternateButton) override;
};

class QtProgressWindow : public QWidget, public ProgressDisplay {
 public:
  // Present shows the window in the middle of the screen.
  QtProgressWindow();

  void Present() override;
  void SetValue(double percent) override;

 private:
  // Draws the window at once: the update gives the event loop no turn.
  void DrawNow();

  QProgressBar* bar_;
};

}  // namespace vexaport
