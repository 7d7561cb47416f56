/*
 * Cuts texts that are wider than their control at the end with an ellipsis and keeps the whole
 * text as the tooltip. The combo box measures its edit field through the style each time it
 * paints, so the cut follows the box's present width. Its tooltip is renewed whenever the current
 * index changes. A label is cut once, to its width at the moment its text is set.
 */
#include "client/ui/elided_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextDocument>

namespace vexaport {
namespace {

// Pixels the style keeps free on either side of the text in a closed box.
constexpr int kComboTextMarginPixels = 2;

}  // namespace

CElidingComboBox::CElidingComboBox(QWidget* parent) : QComboBox(parent) {
  QObject::connect(this, &QComboBox::currentIndexChanged, this,
                   [this] { setToolTip(PlainToolTip(currentText())); });
}

QString CElidingComboBox::DisplayedText() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // Two margins come off the field's width: a 100-pixel field leaves 96 pixels for the text and
  // its ellipsis.
  return fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 2 * kComboTextMarginPixels);
}

void CElidingComboBox::paintEvent(QPaintEvent* /*event*/) {
  // As the list paints itself, with the chosen item's text cut to fit.
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // The frame, arrow and field are drawn from the unaltered option; only the label drawn after
  // them gets the cut text.
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  option.currentText = DisplayedText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

QString PlainToolTip(const QString& text) {
  // Text Qt would not take as rich text comes back unchanged; otherwise it is escaped and wrapped
  // in a space-keeping paragraph, so markup characters show literally.
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void ShowElided(QLabel* label, const QString& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->contentsRect().width()));
  label->setToolTip(PlainToolTip(text));
}

void ShowFromStart(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  edit->setCursorPosition(0);
}

}  // namespace vexaport
