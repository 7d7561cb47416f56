// Running the server program with one of its service commands ("-i", "-s",
// "-k", "-d"), as the installation's steps do.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "installer/custom_action_data.h"
#include "installer/install_log.h"

namespace vexaport::installer {

// One command for the server program: the arguments it gets, and the same
// arguments as the log shows them (each after a space, a password masked).
struct ServerCommand {
  std::vector<std::string> args;
  std::string logText;
};

// A command of one option and no further arguments: " -s" and so on.
ServerCommand SimpleServerCommand(const std::string& option);

// The install command: "-i"; then the account when one was given, and
// after it the password when one was given as well (a password without an
// account is not passed); then "-autostart" for automatic start.
ServerCommand ServiceInstallCommand(const ServerInstallData& data);

// Starts `program` (an absolute path) with the command's arguments, never
// through a shell, and waits for it to end for at most `waitLimit`; a
// program still running then is left running and the caller goes on. Its
// exit code is not looked at. Logs what it runs, whether it could be
// started, and what the program wrote (capped).
void RunServerCommand(const std::string& program, const ServerCommand& command, InstallLog& log,
                      std::chrono::milliseconds waitLimit);

}  // namespace vexaport::installer
