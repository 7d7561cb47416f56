// TeamsteadVexaport: the control client of the Teamstead Vexaport router.
#include "client/ui/teamstead_vexaport_app.h"

int main(int argc, char** argv) { return vexaport::RunTeamsteadVexaport(argc, argv); }
