#include "client/ui/view_icons.h"

#include <initializer_list>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vexaport {
namespace {

// Every icon is drawn on a grid of this many units a side and scaled to the
// pixmap's size.
constexpr double kGridUnits = 16.0;
// How much of a drawing shows on a disabled control.
constexpr double kDisabledOpacity = 0.45;

using Drawing = void (*)(QPainter&);

// The drawing at each of `sizes` pixels, so that every size is sharp.
QIcon Draw(std::initializer_list<int> sizes, Drawing drawing) {
  QIcon icon;
  for (const int size : sizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kGridUnits, size / kGridUnits);
    drawing(painter);
    painter.end();
    icon.addPixmap(pixmap, QIcon::Normal);
    // Disabled, the drawing keeps its colours, faded, so that a lock held
    // elsewhere still reads as a closed padlock.
    QPixmap faded(size, size);
    faded.fill(Qt::transparent);
    QPainter fading(&faded);
    fading.setOpacity(kDisabledOpacity);
    fading.drawPixmap(0, 0, pixmap);
    fading.end();
    icon.addPixmap(faded, QIcon::Disabled);
  }
  return icon;
}

// A padlock body with a keyhole, and its shackle, closed or swung open.
void DrawPadlock(QPainter& painter, bool closed) {
  QPen shackle(QColor(0x55, 0x5B, 0x66), 1.8);
  shackle.setCapStyle(Qt::FlatCap);
  painter.setPen(shackle);
  painter.setBrush(Qt::NoBrush);
  QPainterPath path;
  if (closed) {
    path.moveTo(4.8, 7.5);
    path.lineTo(4.8, 5.0);
    path.arcTo(QRectF(4.8, 1.6, 6.4, 6.8), 180.0, -180.0);
    path.lineTo(11.2, 7.5);
  } else {
    // The right leg is out of its hole and the shackle turned up and left.
    path.moveTo(4.8, 7.5);
    path.lineTo(4.8, 4.2);
    path.arcTo(QRectF(4.8, 0.8, 6.4, 6.8), 180.0, -180.0);
    path.lineTo(11.2, 5.2);
  }
  painter.drawPath(path);

  const QColor body = closed ? QColor(0xC2, 0x3B, 0x22) : QColor(0x2E, 0x8B, 0x57);
  painter.setPen(QPen(body.darker(140), 0.8));
  painter.setBrush(body);
  painter.drawRoundedRect(QRectF(2.6, 7.2, 10.8, 7.8), 1.4, 1.4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x20, 0x20, 0x20));
  painter.drawEllipse(QRectF(7.1, 9.2, 1.8, 1.8));
  painter.drawRect(QRectF(7.6, 10.6, 0.8, 2.4));
}

void DrawLocked(QPainter& painter) { DrawPadlock(painter, true); }
void DrawUnlocked(QPainter& painter) { DrawPadlock(painter, false); }

// A router front: a dark panel, three sources on the left routed across to
// three destinations on the right.
void DrawRouter(QPainter& painter) {
  painter.setPen(QPen(QColor(0x10, 0x22, 0x3A), 0.6));
  painter.setBrush(QColor(0x1F, 0x4E, 0x8C));
  painter.drawRoundedRect(QRectF(0.8, 2.0, 14.4, 12.0), 2.0, 2.0);

  constexpr double kRows[] = {5.0, 8.0, 11.0};
  painter.setPen(QPen(QColor(0xFF, 0xC8, 0x3D), 1.0));
  painter.drawLine(QPointF(4.0, kRows[0]), QPointF(12.0, kRows[2]));
  painter.drawLine(QPointF(4.0, kRows[1]), QPointF(12.0, kRows[0]));
  painter.drawLine(QPointF(4.0, kRows[2]), QPointF(12.0, kRows[1]));
  painter.setPen(Qt::NoPen);
  for (const double row : kRows) {
    painter.setBrush(QColor(0xF2, 0xF2, 0xF2));
    painter.drawEllipse(QPointF(3.6, row), 1.3, 1.3);
    painter.setBrush(QColor(0x7E, 0xE0, 0x8A));
    painter.drawEllipse(QPointF(12.4, row), 1.3, 1.3);
  }
}

}  // namespace

QIcon ApplicationIcon() { return Draw({16, 24, 32, 48, 64}, DrawRouter); }

QIcon LockedIcon() { return Draw({16, 32}, DrawLocked); }

QIcon UnlockedIcon() { return Draw({16, 32}, DrawUnlocked); }

}  // namespace vexaport
