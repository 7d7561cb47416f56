// A row of the reduced views: a group box holding the source list, an arrow,
// the destination list and the destination's lock button.
#pragma once

#include <QString>

class QComboBox;
class QPushButton;

namespace vexaport {

class DialogCanvas;

struct RouteRow {
  QComboBox* source = nullptr;
  QComboBox* destination = nullptr;
  QPushButton* lock = nullptr;
};

// Where a view puts the parts of its rows, in dialog units.
struct RouteRowLayout {
  int groupLeft;
  int groupWidth;
  int groupHeight;
  int sourceLeft;
  int listWidth;
  int arrowLeft;
  int destinationLeft;
  int lockLeft;
};

// Lays out one row in a group box titled `title` whose top is `groupTop`.
RouteRow LayOutRouteRow(DialogCanvas& canvas, const RouteRowLayout& layout, const QString& title, int groupTop,
                        int sourceId, int destinationId, int lockId);

}  // namespace vexaport
