// What the firmware updater shows the user: modal alerts and the progress
// window. Interfaces, so that the update can run against test doubles; the
// Qt backends live in qt_updater_views.h.
#pragma once

#include <string>

namespace vexaport {

class AlertPanel {
 public:
  enum class Style { Critical, Informational };

  virtual ~AlertPanel() = default;
  // Shows a modal alert with `title`, `message` (may be empty), a default
  // button and, when `alternateButton` is not empty, an alternate one.
  // Returns true when the user chose the default button.
  virtual bool Show(Style style, const std::string& title, const std::string& message,
                    const std::string& defaultButton, const std::string& alternateButton) = 0;
};

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  // Brings the progress window to the front as the active window.
  virtual void Present() = 0;
  // Sets the bar (0 to 100) and redraws it at once.
  virtual void SetValue(double percent) = 0;
};

}  // namespace vexaport
