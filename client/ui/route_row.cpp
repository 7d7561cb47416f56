/*
 * Lays out one reduced-view row inside its own group box and returns pointers to the row's three
 * interactive controls for the caller to wire. The arrow text gets id 0 and is not returned.
 */
#include "client/ui/route_row.h"

#include "client/ui/dialog_canvas.h"

namespace vexaport {
namespace {

// From the group's top to its row of controls, below the title.
constexpr int kRowOffset = 14;
constexpr int kArrowWidth = 12;
constexpr int kLockWidth = 13;

}  // namespace

RouteRow LayOutRouteRow(DialogCanvas& canvas, const RouteRowLayout& layout, const QString& title, int groupTop,
                        int sourceId, int destinationId, int lockId) {
  canvas.GroupBox(title, layout.groupLeft, groupTop, layout.groupWidth, layout.groupHeight);
  // Every control of the row shares this top. With groupTop 7 the controls sit at 21.
  const int y = groupTop + kRowOffset;
  RouteRow row;
  row.source = canvas.DropDownList(sourceId, layout.sourceLeft, y, layout.listWidth);
  canvas.RowText(0, QStringLiteral("->"), layout.arrowLeft, y, kArrowWidth);
  row.destination = canvas.DropDownList(destinationId, layout.destinationLeft, y, layout.listWidth);
  // The lock button is given the row height so that it lines up with the lists.
  row.lock = canvas.IconButton(lockId, layout.lockLeft, y, kLockWidth, kRowHeightUnits);
  return row;
}

}  // namespace vexaport
