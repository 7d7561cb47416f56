// vexaportctl as a script runs it, measured in one run:
//   (a) `vexaportctl route output N S` as a whole process, from its start to
//       its exit with the change acknowledged and seen in the server's list,
//       against `redis-cli SET` as a whole process against a Redis server
//       started for the purpose (goal: at most 1.5 times);
//   (b) `vexaportctl recall` of a salvo that changes every output,
//       monitoring output and serial port, as a whole process, against the
//       same three blocks sent over one connection (connect, first dump,
//       each block's answer and the list it changed) by a bare process made
//       for the purpose (this program again, with --raw-recall) (goal: at
//       most 2 times). The same work done inside this process, without a
//       process start, is printed beside it for scale.
// As in server_load: everything pinned to CPU 0, then the servers on CPU 1
// and the clients on CPU 0; the two sides are measured moments apart within
// each repetition and the median of the paired ratios is reported.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/load_support.h"
#include "tests/integration/server_process.h"

extern char** environ;

namespace {

using nlohmann::json;
using namespace vexaport::bench;
using vexaport::testing::ServerProcess;

constexpr int kRoutes = 100;   // processes of each kind per repetition
constexpr int kRecalls = 40;
constexpr int kRepetitions = 5;
constexpr char kWorkstation[] = "127.0.0.2";  // a workstation, not the server's own computer

// Runs a program to its end with its output thrown away; the elapsed time,
// or a negative value when it did not exit with status 0.
double TimedRun(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = arguments;
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double us = Micros(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? us : -1;
}

// Salvo `shift`: output and monitoring output i fed by input i+shift,
// control port c (0-5) connected to slave port 6+(c+shift)%6.
json Salvo(int shift) {
  json outputs = json::array();
  json serial = json::array();
  for (int i = 0; i < 12; ++i) {
    outputs.push_back({{"index", i}, {"source", {{"kind", "input"}, {"index", (i + shift) % 12}}}});
  }
  for (int c = 0; c < 6; ++c) {
    const int s = 6 + (c + shift) % 6;
    serial.push_back({{"index", c}, {"connectedTo", s}});
    serial.push_back({{"index", s}, {"connectedTo", c}});
  }
  return {{"format", "vexaport-state"}, {"version", 1}, {"outputs", outputs}, {"monitoringOutputs", outputs},
          {"serialPorts", serial}};
}

// The blocks a recall of Salvo(shift) sends over a state that differs in
// every port.
std::vector<std::string> SalvoBlocks(int shift) {
  std::string outputs;
  std::string serial;
  for (int i = 0; i < 12; ++i) outputs += std::to_string(i) + " " + std::to_string((i + shift) % 12) + "\n";
  for (int c = 0; c < 6; ++c) serial += std::to_string(c) + " " + std::to_string(6 + (c + shift) % 6) + "\n";
  return {"VIDEO OUTPUT ROUTING:\n" + outputs + "\n", "VIDEO MONITORING OUTPUT ROUTING:\n" + outputs + "\n",
          "SERIAL PORT ROUTING:\n" + serial + "\n"};
}

// Sends one block and reads its answer and the list it changed.
bool SendAndRead(int fd, std::string& buffer, const std::string& block) {
  ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
  return ReadThrough(fd, buffer, "ACK\n\n") && ReadThrough(fd, buffer, block.substr(0, block.find('\n') + 1)) &&
         ReadThrough(fd, buffer, "\n\n");
}

// The same work as a recall, over one connection of this process.
double RawRecall(uint16_t port, int shift) {
  const auto start = Clock::now();
  const int fd = Connect(port, kWorkstation);
  if (fd < 0 || !ReadDump(fd)) return -1;
  std::string buffer;
  for (const std::string& block : SalvoBlocks(shift)) {
    if (!SendAndRead(fd, buffer, block)) return -1;
  }
  ::close(fd);
  return Micros(Clock::now() - start);
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // --raw-recall PORT SHIFT: the bare process of (b).
  if (argc == 4 && std::string(argv[1]) == "--raw-recall") {
    return RawRecall(static_cast<uint16_t>(std::stoi(argv[2])), std::stoi(argv[3])) < 0 ? 1 : 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("vexaportctl as a process, against redis-cli and raw blocks (%d repetitions)\n", kRepetitions);
  for (const bool split : {false, true}) {
    LoadRig rig(split ? 1 : 0);
    if (!rig.Started("vexaportctl_bench")) return 1;
    ServerProcess& server = rig.server();

    const std::vector<std::string> ctl{VEXAPORT_CTL_PATH, "--host", "127.0.0.1", "--port",
                                       std::to_string(server.port()), "--source", kWorkstation};
    const std::string redisPort = std::to_string(rig.redis().port());
    // Ports 0-5 drive decks on ports 6-11, so that each can be connected.
    {
      const int fd = Connect(server.port(), kWorkstation);
      std::string buffer;
      std::string directions = "SERIAL PORT DIRECTIONS:\n";
      for (int p = 0; p < 12; ++p) directions += std::to_string(p) + (p < 6 ? " control\n" : " slave\n");
      if (fd < 0 || !ReadDump(fd) || !SendAndRead(fd, buffer, directions + "\n")) {
        std::fprintf(stderr, "vexaportctl_bench: could not set the serial directions (%s)\n",
                     fd < 0 ? "no connection" : "no answer");
        return 1;
      }
      ::close(fd);
    }
    const std::string salvo = (rig.dir() / "salvo.json").string();
    std::ofstream(salvo) << Salvo(1).dump(2);

    std::vector<Pair> routes;
    std::vector<Pair> recalls;
    std::vector<double> inProcess;
    for (int rep = 0; rep < kRepetitions; ++rep) {
      std::vector<double> ours;
      std::vector<double> reference;
      for (int i = 0; i < kRoutes; ++i) {
        std::vector<std::string> route = ctl;
        route.insert(route.end(), {"route", "output", "1", std::to_string(1 + i % 12)});
        ours.push_back(TimedRun(route));
        reference.push_back(TimedRun({"redis-cli", "-p", redisPort, "SET", "output1", std::to_string(i)}));
        if (ours.back() < 0 || reference.back() < 0) {
          std::fprintf(stderr, "vexaportctl_bench: a route or SET failed\n");
          return 1;
        }
      }
      routes.push_back({Median(ours), Median(reference)});

      ours.clear();
      reference.clear();
      // vexaportctl recalls salvo 1 over the state the raw side's blocks of
      // salvo 2 left, and the other way round: each changes every port.
      for (int i = 0; i < kRecalls; ++i) {
        std::vector<std::string> recall = ctl;
        recall.insert(recall.end(), {"recall", salvo});
        ours.push_back(TimedRun(recall));
        reference.push_back(TimedRun({"/proc/self/exe", "--raw-recall", std::to_string(server.port()), "2"}));
        if (ours.back() < 0 || reference.back() < 0) {
          std::fprintf(stderr, "vexaportctl_bench: a recall failed\n");
          return 1;
        }
        if (i % 4 == 0) {
          TimedRun(recall);  // back to salvo 1, untimed
          inProcess.push_back(RawRecall(server.port(), 2));
        }
      }
      recalls.push_back({Median(ours), Median(reference)});
    }
    std::printf("%s\n", split ? "servers on CPU 1, clients on CPU 0:" : "everything on CPU 0:");
    Report("(a) route process vs redis-cli SET", routes, 1.5, "redis-cli");
    Report("(b) recall process vs raw process", recalls, 2.0, "raw");
    std::printf("  %-34s %9.1f us (no process start)\n", "    the raw blocks in this process", Median(inProcess));
  }
  return 0;
}
