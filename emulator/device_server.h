// The emulated router's side of the device transport: its socket in the
// device directory, the connections of the programs that opened it, and the
// movement of request and answer bytes. Single-threaded: the emulator's
// event loop asks for the descriptors to wait on and hands back the one
// that became ready.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/device_transport.h"
#include "common/wait.h"
#include "emulator/fault_plan.h"
#include "emulator/request_handler.h"

namespace vexaport {

class DeviceServer {
 public:
  // Connections beyond this many are closed as soon as they are accepted.
  static constexpr std::size_t kMaxConnections = 64;

  DeviceServer(std::filesystem::path socketPath, RequestHandler& handler, const FaultPlan& faults);
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  // Creates the socket, as plugging the router in does. False (with
  // `error`) when already plugged in or the socket cannot be made.
  bool Plug(std::string* error);
  // Closes every connection and removes the socket, as pulling the cable
  // does. False when not plugged in.
  bool Unplug(std::string* error);
  bool Plugged() const { return listenFd_ >= 0; }
  std::size_t Connections() const { return connections_.size(); }
  const std::filesystem::path& SocketPath() const { return socketPath_; }

  // Appends what the server waits for to `items`; OnReady later gets the
  // position among the appended items of the one that became ready. The
  // connections take turns at being first, so a busy one cannot starve
  // the others.
  void AppendWaitItems(std::vector<WaitItem>& items);
  void OnReady(std::size_t position, short revents);
  // Milliseconds until the next held-back answer is due; kWaitForever when
  // none is held back.
  int TimeoutMs() const;
  // Sends the held-back answers that are due.
  void SendDueAnswers();

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection;

  void Accept();
  // Reads what arrived; false when the connection is to be dropped.
  bool Receive(Connection& connection);
  // Answers the complete (or malformed) request of `connection`, at once or
  // when its delay is over; false when the connection is to be dropped.
  bool Answer(Connection& connection);
  // Sends what is left of the answer; false when the connection is to be
  // dropped.
  bool SendAnswer(Connection& connection);
  void Drop(std::size_t index);

  std::filesystem::path socketPath_;
  RequestHandler& handler_;
  const FaultPlan& faults_;
  int listenFd_ = -1;
  std::vector<std::unique_ptr<Connection>> connections_;
  // What each appended wait item stands for: -1 the listening socket,
  // otherwise the index of a connection.
  std::vector<std::ptrdiff_t> waitTargets_;
  std::size_t turn_ = 0;
};

}  // namespace vexaport
