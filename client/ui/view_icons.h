// The control client's icons, drawn by the program itself: the application
// icon and the two states of a lock button. Each call draws the icon anew;
// a window keeps the icons it uses.
#pragma once

#include <QIcon>

namespace vexaport {

// The router with its crossing routes; 16 to 64 pixels.
QIcon ApplicationIcon();
// A closed padlock: the port is locked (by this client or another).
QIcon LockedIcon();
// An open padlock: the port is free.
QIcon UnlockedIcon();

}  // namespace vexaport
