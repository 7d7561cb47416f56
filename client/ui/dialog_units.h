// Dialog units: the control client's windows are laid out in units of the
// dialog font, a quarter of its average character width across and an eighth
// of its height down, so a layout keeps its proportions whatever font and
// screen the workstation has.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace vexaport {

// Point size of the dialog font, the same family as the application's font.
inline constexpr int kDialogFontPointSize = 8;

// The application's font at the dialog font's size.
QFont DialogFont();

class DialogUnits {
 public:
  // Base units of `font`: the average width of the 52 Latin letters,
  // rounded, and the line height.
  explicit DialogUnits(const QFont& font);

  // Horizontal and vertical dialog units in pixels, rounded to the nearest.
  int X(int units) const;
  int Y(int units) const;
  QRect Rect(int x, int y, int width, int height) const;
  QSize Size(int width, int height) const;

  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }

 private:
  int baseX_;  // pixels per four horizontal units
  int baseY_;  // pixels per eight vertical units
};

}  // namespace vexaport
