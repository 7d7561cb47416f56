// Places the controls of a dialog on a widget from their dialog-unit
// rectangles, the way a dialog template does: every control is a direct
// child of the page (group boxes only frame the controls laid over them),
// and a control with an id carries it as its object name, so that it can be
// found by id.
#pragma once

#include <QString>
#include <Qt>

#include "client/ui/dialog_units.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vexaport {

// Height of one row of a dialog (a drop-down list, a lock button, an edit).
inline constexpr int kRowHeightUnits = 12;
// Drawn size of the lock buttons' icons, in pixels.
inline constexpr int kButtonIconPixels = 16;

class DialogCanvas {
 public:
  // Lays controls out on `page`, in units of the page's font (the dialog
  // font, which it is given here); the page takes the size of `width` ×
  // `height` units.
  DialogCanvas(QWidget* page, int width, int height);

  const DialogUnits& Units() const { return units_; }
  QWidget* Page() const { return page_; }

  QGroupBox* GroupBox(const QString& title, int x, int y, int width, int height);
  // A drop-down list (not editable, not sorted; long lists scroll), disabled
  // until the router is known. Its height is the list's own: the row height
  // of the dialog font. The chosen item is cut at its end to fit and is the
  // list's tooltip (CElidingComboBox).
  QComboBox* DropDownList(int id, int x, int y, int width);
  // A push button that shows an icon instead of text; disabled.
  QPushButton* IconButton(int id, int x, int y, int width, int height);
  QPushButton* TextButton(const QString& text, int x, int y, int width, int height);
  // A text in a row of lists: as high as a list, centred on it. Id 0: none.
  QLabel* RowText(int id, const QString& text, int x, int y, int width,
                  Qt::Alignment alignment = Qt::AlignLeft);
  // A text at the top of its rectangle. Id 0: none.
  QLabel* Text(int id, const QString& text, int x, int y, int width, int height);
  // A single-line edit as high as a list, scrolling as the text grows; its
  // whole text is its tooltip.
  QLineEdit* Edit(int id, int x, int y, int width);

  // Pixels of one row: the height of a drop-down list in the dialog font.
  int RowPixels() const { return rowPixels_; }

 private:
  void Place(QWidget* control, int id, int xPixels, int yPixels, int widthPixels, int heightPixels) const;

  QWidget* page_;
  DialogUnits units_;
  int rowPixels_;
};

}  // namespace vexaport
