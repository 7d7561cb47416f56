/*
 * Builds the video-connections preferences page: three side-by-side columns of label edits, for
 * inputs, video outputs and monitoring outputs. A Column record drives one lambda that lays out
 * each column and fills the matching member array. The three public getters then read the arrays
 * back through Texts.
 */
#include "client/ui/pref_page_video.h"

#include <QLineEdit>

#include "client/ui/dialog_canvas.h"
#include "client/ui/elided_text.h"

namespace vexaport {
namespace {

// Layout in dialog units.
constexpr int kWidth = 425;
constexpr int kHeight = 230;
constexpr int kGroupTop = 7;
constexpr int kGroupHeight = 216;
constexpr int kFirstRowTop = 20;
constexpr int kRowPitch = 17;
constexpr int kCaptionIndent = 5;
constexpr int kEditWidth = 70;
constexpr int kEditMargin = 4;  // from the edit's right end to the group's

// Describes one column of the page; the constructor's lambda is the only code that reads it.
struct Column {
  const char* title;
  const char* caption;  // with the port's number, counted from 1 plus the offset
  // The number shown for row 0; each following row adds 1.
  int firstNumber;
  int left;
  int width;
  int editId;
};
constexpr Column kInputsColumn = {" Source (Router Input) Labels ", "Source %1", 1, 7, 118, kInputLabelEdit};
constexpr Column kOutputsColumn = {" Destination (Router Output) Labels ", "Destination %1", 1, 129, 132,
                                   kOutputLabelEdit};
// Monitoring captions continue from the outputs' numbering, so the first row reads "Destination "
// followed by kPortsPerKind + 1.
constexpr Column kMonitoringColumn = {" Monitor Destination (Router Output) Labels ", "Destination %1",
                                      kPortsPerKind + 1, 265, 153, kMonitoringLabelEdit};

}  // namespace

CPrefPageVideo::CPrefPageVideo(const PortTexts& inputs, const PortTexts& outputs, const PortTexts& monitoring) {
  DialogCanvas canvas(this, kWidth, kHeight);
  const auto column = [&canvas](const Column& layout, const PortTexts& texts, Edits& edits) {
    canvas.GroupBox(QString::fromLatin1(layout.title), layout.left, kGroupTop, layout.width, kGroupHeight);
    // Right-aligns the edits within the column. For the inputs column this gives 7 + 118 − 4 − 70
    // = 51; the caption then gets 51 − 7 − 5 = 39 units of width. For monitoring the edit starts
    // at 265 + 153 − 74 = 344.
    const int editLeft = layout.left + layout.width - kEditMargin - kEditWidth;
    for (int i = 0; i < kPortsPerKind; ++i) {
      const int y = kFirstRowTop + kRowPitch * i;
      canvas.RowText(0, QString::fromLatin1(layout.caption).arg(layout.firstNumber + i),
                     layout.left + kCaptionIndent, y, editLeft - layout.left - kCaptionIndent);
      edits[i] = canvas.Edit(layout.editId + i, editLeft, y, kEditWidth);
      // Captured by reference, so each call fills the member array passed in as `edits`.
      ShowFromStart(edits[i], QString::fromStdU16String(texts[i]));
    }
  };
  column(kInputsColumn, inputs, inputs_);
  column(kOutputsColumn, outputs, outputs_);
  column(kMonitoringColumn, monitoring, monitoring_);
}

// Static because it needs only the given edits. The result's entries follow the edits' order.
PortTexts CPrefPageVideo::Texts(const Edits& edits) {
  PortTexts texts;
  for (int i = 0; i < kPortsPerKind; ++i) texts[i] = edits[i]->text().toStdU16String();
  return texts;
}

}  // namespace vexaport
