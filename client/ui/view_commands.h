// The commands of the control client's menus and shortcuts. The numbers are
// the command ids every view and the controller answer to.
#pragma once

namespace vexaport {

enum class ViewCommand : int {
  About = 16,            // "About Teamstead Vexaport Controller ..."
  PersonalRouter = 144,  // Mode > Personal Router, Ctrl+P
  SimpleRouter = 146,    // Mode > Simple Router, Ctrl+S
  Preferences = 148,     // Edit > Preferences, Ctrl+E
  MainRouter = 149,      // Mode > Main Router, Ctrl+M
  Exit = 155,            // Mode > Exit, Alt+F4
};

}  // namespace vexaport
