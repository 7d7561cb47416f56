// The control client program: starts the controller with the user's
// settings, shows the view the user had last, runs until Exit, and saves the
// settings at the end.
#pragma once

namespace vexaport {

// The program's whole run; its exit status.
int RunTeamsteadVexaport(int argc, char** argv);

}  // namespace vexaport
