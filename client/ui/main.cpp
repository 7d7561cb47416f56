// TeamsteadVexaport: the control client of the Teamstead Vexaport router.
#include "common/program_info.h"
#include "client/ui/teamstead_vexaport_app.h"

int main(int argc, char** argv) {
  // When the information call yields a status, the program ends with it and the client never
  // starts.
  if (auto status = vexaport::AnswerInfoOption(
          argc, argv, "TeamsteadVexaport",
          "usage: TeamsteadVexaport\n"
          "The control client of the Teamstead Vexaport router: connects to the server set\n"
          "in Edit > Preferences (this computer, port 9990, by default).\n")) {
    return *status;
  }
  // Otherwise the client's own run gives the exit status.
  return vexaport::RunTeamsteadVexaport(argc, argv);
}
