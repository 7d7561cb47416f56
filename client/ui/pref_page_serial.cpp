/*
 * Builds the serial-connections preferences page: one row per serial port with a caption, a label
 * edit and a two-item direction list. The constructor copies the given labels and directions into
 * the controls. Labels and Directions read the controls back when asked. The two methods only map
 * between the model's types and the shown text, and they may be called any time after
 * construction.
 */
#include "client/ui/pref_page_serial.h"

#include <QComboBox>
#include <QLineEdit>

#include "client/ui/dialog_canvas.h"
#include "client/ui/elided_text.h"

namespace vexaport {
namespace {

// Layout in dialog units.
constexpr int kWidth = 243;
constexpr int kHeight = 230;
constexpr int kGroupLeft = 7;
constexpr int kGroupTop = 7;
constexpr int kGroupWidth = 229;
constexpr int kGroupHeight = 216;
constexpr int kFirstRowTop = 20;
constexpr int kRowPitch = 17;
constexpr int kCaptionLeft = 14;
constexpr int kCaptionWidth = 36;
constexpr int kEditLeft = 52;
constexpr int kEditWidth = 70;
constexpr int kDirectionLeft = 126;
constexpr int kDirectionWidth = 106;

}  // namespace

// Row i sits at y = 20 + 17·i, so row 11 lands at 207, inside the group box that ends at 7 + 216 =
// 223. Each edit's id is kSerialLabelEdit + i and each list's id is kSerialDirectionList + i.
CPrefPageSerial::CPrefPageSerial(const PortTexts& labels, const PortDirections& directions) {
  DialogCanvas canvas(this, kWidth, kHeight);
  canvas.GroupBox(QStringLiteral(" Serial Control Port Labels and Directions "), kGroupLeft, kGroupTop, kGroupWidth,
                  kGroupHeight);
  for (int i = 0; i < kPortsPerKind; ++i) {
    const int y = kFirstRowTop + kRowPitch * i;
    canvas.RowText(0, QStringLiteral("Device %1").arg(i + 1), kCaptionLeft, y, kCaptionWidth);
    labels_[i] = canvas.Edit(kSerialLabelEdit + i, kEditLeft, y, kEditWidth);
    ShowFromStart(labels_[i], QString::fromStdU16String(labels[i]));
    directions_[i] = canvas.DropDownList(kSerialDirectionList + i, kDirectionLeft, y, kDirectionWidth);
    directions_[i]->setEnabled(true);
    // The two items in sorted order.
    directions_[i]->addItem(QString::fromLatin1(kControlDirectionText));
    directions_[i]->addItem(QString::fromLatin1(kSlaveDirectionText));
    // Any direction other than kDirectionControl is shown as slave, so an unknown value still
    // selects an item.
    const char* shown = directions[i] == kDirectionControl ? kControlDirectionText : kSlaveDirectionText;
    // MatchFixedString compares case-insensitively, which matches how Directions reads the choice
    // back.
    directions_[i]->setCurrentIndex(directions_[i]->findText(QString::fromLatin1(shown), Qt::MatchFixedString));
  }
}

PortTexts CPrefPageSerial::Labels() const {
  PortTexts texts;
  // The result has one entry per edit, in port order.
  for (int i = 0; i < kPortsPerKind; ++i) texts[i] = labels_[i]->text().toStdU16String();
  return texts;
}

PortDirections CPrefPageSerial::Directions() const {
  // Zero-initialised so that every slot is defined before the loop writes it.
  PortDirections directions{};
  for (int i = 0; i < kPortsPerKind; ++i) {
    // The list's text is compared rather than its index, so the result does not depend on the
    // order in which the items were added.
    const bool control =
        directions_[i]->currentText().compare(QString::fromLatin1(kControlDirectionText), Qt::CaseInsensitive) == 0;
    directions[i] = control ? kDirectionControl : kDirectionSlave;
  }
  return directions;
}

}  // namespace vexaport
