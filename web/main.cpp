// VexaportWeb: the router in a web browser, and a JSON API, bridged to the
// router server over its control protocol.
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "client/ui/termination_signals.h"
#include "common/atomic_file.h"
#include "common/program_info.h"
#include "web/access_control.h"
#include "web/gateway.h"
#include "web/gateway_config.h"

namespace {

using namespace vexaport::web;

constexpr char kUsage[] =
    "Usage: VexaportWeb [--config FILE]\n"
    "       VexaportWeb --set-password [--config FILE]\n"
    "       VexaportWeb --help | --version\n"
    "\n"
    "Serves the Teamstead Vexaport web control panel and its JSON API (/api/v1),\n"
    "bridged to the router server over its control protocol.\n"
    "\n"
    "  --config FILE    the JSON configuration (default /etc/vexaport/web.json)\n"
    "  --set-password   read a new access password from standard input (asked\n"
    "                   twice on a terminal) and store its hash in the configuration\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status: 0 success, 1 failure (configuration, listening port, password),\n"
    "2 wrong command line.\n";

// Reads one line from standard input, without echo on a terminal.
std::string ReadSecretLine(const char* prompt) {
  // On a terminal, the prompt goes to stderr and echo is off only during getline. The saved
  // settings are then restored, and a newline is printed for the unechoed one. Piped input is read
  // with no prompt.
  const bool terminal = ::isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal) {
    std::fputs(prompt, stderr);
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\n", stderr);
  }
  // Drops a trailing carriage return, so a line ending in CRLF gives the same password as one
  // ending in LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Returns the exit status. The password is asked for twice only on a terminal. A missing or
// unreadable configuration file is read as empty text. The result replaces the file atomically
// with mode 0640: owner read-write, group read.
int SetPassword(const std::string& configPath) {
  const std::string password = ReadSecretLine("New password: ");
  if (password.empty()) {
    std::cerr << "VexaportWeb: the password must not be empty\n";
    return 1;
  }
  if (::isatty(STDIN_FILENO) != 0 && ReadSecretLine("Repeat the password: ") != password) {
    std::cerr << "VexaportWeb: the passwords differ\n";
    return 1;
  }
  const auto hash = HashPassword(password);
  if (!hash) {
    std::cerr << "VexaportWeb: hashing the password failed (out of memory?)\n";
    return 1;
  }
  std::string existing;
  if (std::ifstream in(configPath, std::ios::binary); in) {
    std::stringstream text;
    text << in.rdbuf();
    existing = text.str();
  }
  std::string error;
  const auto text = WithPasswordHash(existing, *hash, &error);
  if (!text) {
    std::cerr << "VexaportWeb: " << configPath << ": " << error << "\n";
    return 1;
  }
  // The hash is no secret by itself, but there is no reason to show it.
  if (!vexaport::ReplaceFileAtomically(configPath, *text, 0640)) {
    std::cerr << "VexaportWeb: cannot write " << configPath << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

// Arguments are read left to right, and --help or --version ends the program at once. "--config"
// as the last argument has no value, so it falls to the unknown-argument case and exits with 2.
// "--config=FILE" takes the text after its 9-character prefix.
int main(int argc, char* argv[]) {
  std::string configPath = kDefaultConfigPath;
  bool setPassword = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (argument == "--version") {
      std::cout << "VexaportWeb " << vexaport::kProductVersion << "\n";
      return 0;
    }
    if (argument == "--set-password") {
      setPassword = true;
    } else if (argument == "--config" && i + 1 < argc) {
      configPath = argv[++i];
    } else if (argument.rfind("--config=", 0) == 0) {
      configPath = argument.substr(9);
    } else {
      std::cerr << "VexaportWeb: unknown argument \"" << argument << "\"\n" << kUsage;
      return 2;
    }
  }
  // Runs before both branches, since hashing a password and serving both need the crypto library.
  if (!InitialiseCrypto()) {
    std::cerr << "VexaportWeb: libsodium cannot be started\n";
    return 1;
  }
  if (setPassword) return SetPassword(configPath);

  std::string error;
  const auto config = LoadGatewayConfig(configPath, &error);
  if (!config) {
    std::cerr << "VexaportWeb: " << error << "\n";
    return 1;
  }
  // This is only a warning: the server still starts.
  if (config->requirePassword && config->passwordHash.empty()) {
    std::cerr << "VexaportWeb: no password is set: nobody can log in until `VexaportWeb --set-password` sets one\n";
  }

  // The Qt application is created only after the configuration has loaded, so a bad configuration
  // exits before any event loop exists.
  QCoreApplication application(argc, argv);
  Gateway gateway(*config);
  if (!gateway.Start(&error)) {
    std::cerr << "VexaportWeb: " << error << "\n";
    return 1;
  }
  // A termination signal quits the event loop, so exec returns and the gateway and application are
  // destroyed in order.
  vexaport::TerminationSignals termination([] { QCoreApplication::quit(); });
  std::cerr << "VexaportWeb: serving on " << config->listenAddress << " port " << gateway.Port() << " for "
            << config->serverHost << " port " << config->serverPort << "\n";
  return QCoreApplication::exec();
}
