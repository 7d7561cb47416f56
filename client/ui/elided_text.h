// Texts that may be longer than their control: a port's label in a list, in
// a row of the Main Router or in an edit of the preferences. Such a text is
// shown from its start and cut at its end with an ellipsis, as desktop
// programs do, and the whole text is the control's tooltip.
#pragma once

#include <QComboBox>
#include <QString>

class QLabel;
class QLineEdit;
class QPaintEvent;

namespace vexaport {

// A drop-down list whose closed box shows the chosen item cut at its end
// when it is wider than the box, with the chosen item's whole text as the
// box's tooltip.
class CElidingComboBox : public QComboBox {
 public:
  explicit CElidingComboBox(QWidget* parent = nullptr);

  // What the closed box shows of the chosen item at its present width.
  QString DisplayedText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// `text` as a tooltip: plain text even when it looks like markup, so that a
// label such as "<b>VTR</b>" shows as written.
QString PlainToolTip(const QString& text);

// Shows `text` in `label`, cut at its end to the label's width, as plain
// text (never as markup); the whole text becomes the tooltip.
void ShowElided(QLabel* label, const QString& text);

// Puts `text` in `edit` showing its start (an edit otherwise scrolls to the
// cursor at the end); the edit's tooltip follows its text (DialogCanvas).
void ShowFromStart(QLineEdit* edit, const QString& text);

}  // namespace vexaport
