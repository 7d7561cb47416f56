#include "client/ui/pref_page_server.h"

#include <QLabel>
#include <QLineEdit>
#include <QValidator>

#include "client/ui/dialog_canvas.h"

namespace vexaport {
namespace {

// Layout in dialog units.
constexpr int kWidth = 222;
constexpr int kHeight = 59;
constexpr int kGroupLeft = 7;
constexpr int kGroupTop = 7;
constexpr int kGroupWidth = 208;
constexpr int kGroupHeight = 45;
constexpr int kCaptionLeft = 14;
constexpr int kCaptionWidth = 72;
constexpr int kFieldLeft = 88;
constexpr int kHostWidth = 119;
constexpr int kHostTop = 18;
constexpr int kPortTop = 33;
constexpr int kPortWidth = 40;

// Turns every letter typed into an edit into lower case.
class LowerCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Rewrites the input in place and accepts it, so no text is ever refused, only lower-cased.
  State validate(QString& input, int& /*position*/) const override {
    input = input.toLower();
    return Acceptable;
  }
};

}  // namespace

// Builds the server preferences page: an editable host field and a read-only port field inside one
// group box. LowerCaseValidator lower-cases the host as it is typed. Host returns the edit's
// current text; the port is only shown.
CPrefPageServer::CPrefPageServer(const ServerAddress& server) {
  DialogCanvas canvas(this, kWidth, kHeight);
  canvas.GroupBox(QStringLiteral(" Vexaport Server "), kGroupLeft, kGroupTop, kGroupWidth, kGroupHeight);
  canvas.RowText(0, QStringLiteral("Vexaport Server Host"), kCaptionLeft, kHostTop, kCaptionWidth);
  host_ = canvas.Edit(kServerHostEdit, kFieldLeft, kHostTop, kHostWidth);
  // The validator is parented to the edit and goes away with it. QLineEdit does not validate text
  // passed to setText, so a stored host with capitals is shown unchanged until the user types.
  host_->setValidator(new LowerCaseValidator(host_));
  host_->setText(QString::fromStdU16String(server.host));
  canvas.RowText(0, QStringLiteral("Port"), kCaptionLeft, kPortTop, kCaptionWidth);
  // The port is a label, not an edit, so the page has no way to change it. Its sunken frame and
  // mouse selection let it look like a field and be copied.
  QLabel* port = canvas.RowText(kServerPortText, QString::fromStdU16String(server.port), kFieldLeft, kPortTop,
                                kPortWidth);
  port->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  port->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

std::u16string CPrefPageServer::Host() const { return host_->text().toStdU16String(); }

}  // namespace vexaport
