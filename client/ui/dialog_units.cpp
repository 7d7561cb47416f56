/*
 * Converts dialog units to pixels for one font. The constructor measures the font's average letter
 * width and line height once, and X and Y scale by them with rounding.
 */
#include "client/ui/dialog_units.h"

#include <QApplication>
#include <QFontMetrics>

namespace vexaport {
namespace {

constexpr int kUnitsPerBaseX = 4;
constexpr int kUnitsPerBaseY = 8;
constexpr char kAverageWidthSample[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kAverageWidthSampleLength = 52;

// a × b / c, rounded to the nearest integer.
int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

}  // namespace

QFont DialogFont() {
  QFont font = QApplication::font();
  font.setPointSize(kDialogFontPointSize);
  return font;
}

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int sampleWidth = metrics.horizontalAdvance(QString::fromLatin1(kAverageWidthSample));
  // The sample width divided by 26 is twice the average width, truncated; (that + 1) / 2 rounds
  // it. For example, a 312-pixel sample gives 12, then (12 + 1) / 2 = 6.
  baseX_ = (sampleWidth / (kAverageWidthSampleLength / 2) + 1) / 2;
  baseY_ = metrics.height();
}

// For example, 100 units at a base of 6 are (600 + 2) / 4 = 150 pixels.
int DialogUnits::X(int units) const { return MulDiv(units, baseX_, kUnitsPerBaseX); }

int DialogUnits::Y(int units) const { return MulDiv(units, baseY_, kUnitsPerBaseY); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
  return QRect(X(x), Y(y), X(width), Y(height));
}

QSize DialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }

}  // namespace vexaport
