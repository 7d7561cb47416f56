#include "client/ui/about_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/ui/dialog_canvas.h"
#include "client/ui/view_icons.h"

namespace vexaport {
namespace {

// Layout in dialog units.
constexpr int kWidth = 303;
constexpr int kHeight = 46;
constexpr int kIconLeft = 11;
constexpr int kIconTop = 12;
constexpr int kIconUnits = 21;  // a 32-pixel icon's room
constexpr int kIconPixels = 32;
constexpr int kNameLeft = 40;
constexpr int kNameTop = 12;
constexpr int kNameWidth = 106;
constexpr int kCopyrightTop = 22;
constexpr int kCopyrightWidth = 199;
constexpr int kVersionLeft = 148;
constexpr int kVersionWidth = 90;
constexpr int kTextHeight = 9;
constexpr int kOkLeft = 246;
constexpr int kOkTop = 15;
constexpr int kOkWidth = 50;
constexpr int kOkHeight = 16;

}  // namespace

VersionInfo BuiltVersionInfo() {
  return VersionInfo{QStringLiteral(VEXAPORT_FILE_VERSION), QStringLiteral(VEXAPORT_LEGAL_COPYRIGHT)};
}

QString ShownVersion(const QString& fileVersion) {
  QString shown = fileVersion;
  return shown.replace(QStringLiteral(", "), QStringLiteral("."));
}

CAboutDlg::CAboutDlg(QWidget* parent, const VersionInfo& version) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Veltrane Teamstead Vexaport"));
  auto* page = new QWidget(this);
  DialogCanvas canvas(page, kWidth, kHeight);
  // The icon is a label with id 0 and no text, so it gets no object name; its 21-unit square holds
  // the 32-pixel pixmap set next.
  QLabel* icon = canvas.Text(0, QString(), kIconLeft, kIconTop, kIconUnits, kIconUnits);
  icon->setPixmap(ApplicationIcon().pixmap(kIconPixels, kIconPixels));
  canvas.Text(0, QString::fromLatin1(kApplicationTitle), kNameLeft, kNameTop, kNameWidth, kTextHeight);
  canvas.Text(kAboutCopyrightText, version.legalCopyright, kNameLeft, kCopyrightTop, kCopyrightWidth, kTextHeight);
  // The version sits on the name's row, to its right: the name ends at 40 + 106 = 146 units and
  // the version starts at 148.
  canvas.Text(kAboutVersionText, ShownVersion(version.fileVersion), kVersionLeft, kNameTop, kVersionWidth,
              kTextHeight);
  QPushButton* ok = canvas.TextButton(QStringLiteral("OK"), kOkLeft, kOkTop, kOkWidth, kOkHeight);
  // As the default button it takes Enter.
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page);
  // The page already has a fixed size; with zero margins and a fixed-size constraint, the dialog
  // takes exactly that size.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace vexaport
