// vexaportctl's commands: each connects, reads the server's state into a
// model, does its one job and returns the exit status.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "client/cli/cli_options.h"
#include "client/cli/port_names.h"
#include "client/core/control_session.h"
#include "client/core/router_model.h"
#include "client/core/salvo_plan.h"

namespace vexaport::cli {

class Controller {
 public:
  Controller(Options options, std::ostream& out, std::ostream& err);
  // Runs the command; the exit status.
  int Run();

 private:
  int Status();
  int Show();
  int Route();
  int SetLabel();
  int SetDirection();
  int SetLock(bool lock);
  int Watch();
  int Save();
  int Recall();
  int Completion();

  // Connects and reads the first dump; kExitDone, or the failure reported.
  int Open();
  // Sends each block, waits for its answer and for the list it changed,
  // and reports every change that did not take; kExitRefused when one did not.
  int Apply(const std::vector<SalvoBlock>& blocks);
  // Reconnects after a lost connection with the control client's retry
  // rules; kExitDone once connected again with the first dump read.
  int Reconnect();

  // A message on standard error, "vexaportctl: " first.
  void Say(const std::string& message);
  // Say, then return `status`.
  int Fail(int status, const std::string& message);
  int FailSession(SessionStatus status);
  int Usage(const std::string& message);
  bool Arguments(std::size_t least, std::size_t most, const char* form);
  // Ends with kExitRouterAbsent when the router is absent.
  bool RouterPresent(int& status);

  std::string ChangePort(const SalvoChange& change) const;
  std::string ChangeValue(const SalvoChange& change, bool wanted) const;
  std::chrono::milliseconds Timeout() const;
  std::string Where() const;

  Options options_;
  std::ostream& out_;
  std::ostream& err_;
  SessionEndpoint endpoint_;
  CRouterModel model_{nullptr, std::nullopt};
  CControlSession session_{model_};
  PortNames names_;
};

}  // namespace vexaport::cli
