/*
 * Creates each control as a direct child of the page and converts its dialog-unit rectangle to
 * pixels through DialogUnits. Place then sets the geometry and stores any nonzero id as the object
 * name. The constructor gives the page the dialog font and its fixed size and measures the row
 * height once. Every list, edit and row text then takes that height, and icon buttons are centred
 * within it. Lists come out not editable and disabled, and icon buttons come out disabled and not
 * auto-default.
 */
#include "client/ui/dialog_canvas.h"

#include <algorithm>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "client/ui/elided_text.h"

namespace vexaport {
namespace {

// Lines a list shows dropped down before it scrolls.
constexpr int kDroppedDownLines = 16;

}  // namespace

DialogCanvas::DialogCanvas(QWidget* page, int width, int height) : page_(page), units_(DialogFont()) {
  page_->setFont(DialogFont());
  page_->setFixedSize(units_.Size(width, height));
  // A list is as high as its font needs, but never lower than a row.
  QComboBox sample;
  sample.setFont(DialogFont());
  // For example, with a 13-pixel line height, 12 units are (156 + 4) / 8 = 20 pixels; if the
  // sample combo box asks for 22, every row is 22 pixels.
  rowPixels_ = std::max(units_.Y(kRowHeightUnits), sample.sizeHint().height());
}

void DialogCanvas::Place(QWidget* control, int id, int xPixels, int yPixels, int widthPixels,
                         int heightPixels) const {
  // With id 0 the object name stays unset, so such a control cannot be found by id.
  if (id != 0) control->setObjectName(QString::number(id));
  control->setGeometry(xPixels, yPixels, widthPixels, heightPixels);
}

QGroupBox* DialogCanvas::GroupBox(const QString& title, int x, int y, int width, int height) {
  auto* box = new QGroupBox(title, page_);
  box->setGeometry(units_.Rect(x, y, width, height));
  return box;
}

QComboBox* DialogCanvas::DropDownList(int id, int x, int y, int width) {
  auto* list = new CElidingComboBox(page_);
  list->setEditable(false);
  list->setInsertPolicy(QComboBox::NoInsert);
  list->setMaxVisibleItems(kDroppedDownLines);
  list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  list->setEnabled(false);
  // Only the height is not converted from units: it is the measured row height.
  Place(list, id, units_.X(x), units_.Y(y), units_.X(width), rowPixels_);
  return list;
}

QPushButton* DialogCanvas::IconButton(int id, int x, int y, int width, int height) {
  auto* button = new QPushButton(page_);
  button->setIconSize(QSize(kButtonIconPixels, kButtonIconPixels));
  // Not auto-default, so focusing it does not make it take Enter from the dialog's default button.
  button->setAutoDefault(false);
  button->setEnabled(false);
  // The unit height is raised to at least the icon plus 4 pixels and then capped at the row. For
  // example, 10 units at a 13-pixel line are 16 pixels, raised to 20; in a 22-pixel row the button
  // sits (22 - 20) / 2 = 1 pixel down.
  const int heightPixels = std::min(std::max(units_.Y(height), kButtonIconPixels + 4), rowPixels_);
  Place(button, id, units_.X(x), units_.Y(y) + (rowPixels_ - heightPixels) / 2, units_.X(width), heightPixels);
  return button;
}

QPushButton* DialogCanvas::TextButton(const QString& text, int x, int y, int width, int height) {
  auto* button = new QPushButton(text, page_);
  // Unlike the other controls, this one takes no id and its whole rectangle comes straight from
  // units, so its height is not tied to the row.
  button->setGeometry(units_.Rect(x, y, width, height));
  return button;
}

QLabel* DialogCanvas::RowText(int id, const QString& text, int x, int y, int width, Qt::Alignment alignment) {
  auto* label = new QLabel(text, page_);
  // Vertical centring is always added to the caller's alignment, so the text lines up with the
  // middle of the lists beside it.
  label->setAlignment(alignment | Qt::AlignVCenter);
  Place(label, id, units_.X(x), units_.Y(y), units_.X(width), rowPixels_);
  return label;
}

QLabel* DialogCanvas::Text(int id, const QString& text, int x, int y, int width, int height) {
  auto* label = new QLabel(text, page_);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const QRect rect = units_.Rect(x, y, width, height);
  Place(label, id, rect.x(), rect.y(), rect.width(), rect.height());
  return label;
}

QLineEdit* DialogCanvas::Edit(int id, int x, int y, int width) {
  auto* edit = new QLineEdit(page_);
  // The tooltip follows every change of the text, whether typed or set by code; the connection's
  // context is the edit itself, so it ends when the edit does.
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    edit->setToolTip(PlainToolTip(text));
  });
  Place(edit, id, units_.X(x), units_.Y(y), units_.X(width), rowPixels_);
  return edit;
}

}  // namespace vexaport
