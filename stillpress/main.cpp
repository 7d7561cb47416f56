// StillPress: turns one still image into a frame file.
#include "stillpress/still_press.h"

int main(int argc, char* argv[]) { return vexaport::RunStillPress(argc, argv); }
