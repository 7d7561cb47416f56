// Runs the real TeamsteadVexaportServer for a test, with its own settings,
// device and log folders, a free port and a notification socket of the
// test's own standing in for the service manager; and TCP clients that
// connect from a chosen loopback address and read whole blocks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

namespace vexaport::testing {

class ServerProcess {
 public:
  // `root` holds the folders: settings/, devices/, logs/, frames/, converted/.
  // `debugLevel` is the server's "DebugLvl": 0 logs everything, as tests
  // want; 256 logs nothing, as a server in service does.
  explicit ServerProcess(std::filesystem::path root, uint32_t debugLevel = 0);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  static std::filesystem::path BinaryPath();
  static uint16_t FreePort();

  // Writes the server's settings (port, log level 0, frame folders).
  void WriteSettings() const;
  // The open-file limits (soft, hard) the server starts with, as a service
  // manager or a login shell would set them; unset: the test's own.
  void SetOpenFileLimit(uint64_t soft, uint64_t hard) {
    fileLimitSoft_ = soft;
    fileLimitHard_ = hard;
  }
  // Starts the server and waits for READY=1; false when it exited first.
  bool Start();
  // Starts the server with a service manager socket that nobody listens
  // on, so every status report fails, and waits until it accepts
  // connections; false when it exited first.
  bool StartUnreported();
  // Waits for the process to end (after SIGTERM when `terminate`); its
  // exit status, or -1.
  int Stop(bool terminate = true, int timeoutMs = 20000);
  // Everything the server sent to its service manager so far, after waiting
  // up to `waitMs` for something new.
  std::string Notifications(int waitMs = 0);

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  std::filesystem::path root() const { return root_; }
  std::filesystem::path DeviceDir() const { return root_ / "devices"; }
  std::filesystem::path SettingsDir() const { return root_ / "settings"; }
  std::filesystem::path LogFile() const { return root_ / "logs" / "vexalog.log"; }

 private:
  std::filesystem::path root_;
  uint16_t port_;
  uint32_t debugLevel_;
  int notify_ = -1;
  pid_t pid_ = -1;
  int exitStatus_ = -1;  // of a process that Exited() found ended
  // The notifications are read as they come, as a service manager does: a
  // server whose notifications pile up unread blocks in its next report.
  std::mutex notificationsLock_;  // guards notifications_
  std::condition_variable notificationsCame_;
  std::atomic<bool> stopReading_{false};
  std::thread reader_;
  void ReadNotifications();
  // Appends every notification waiting; whether there was one.
  bool TakeNotificationsLocked();
  uint64_t fileLimitSoft_ = 0;
  uint64_t fileLimitHard_ = 0;
  std::string notifications_;

  void Spawn(const std::filesystem::path& notifySocket);
  // Whether the process has ended (it is then reaped).
  bool Exited();
};

// Runs `program` with `arguments` (and the current environment), waits for
// it and returns what it wrote to standard output.
std::string RunAndCapture(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Connects from `source` (a 127.x.y.z address) to `port` on 127.0.0.1,
// trying again for up to `retryMs` while the port refuses (a server that
// was just started may still be opening it). The socket, or -1.
int ConnectFrom(const std::string& source, uint16_t port, int retryMs);

class TestClient {
 public:
  // Connects from `source` (for example "127.0.0.2") to the port on 127.0.0.1.
  TestClient(const std::string& source, uint16_t port);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Send(const std::string& bytes);
  // Closes the sending side only, as `nc` does at the end of its input.
  void StopSending();
  // The next block (up to and including its empty line); empty on timeout
  // or when the connection closed.
  std::string ReadBlock(int timeoutMs = 5000);
  // The headers of the next `n` blocks.
  std::vector<std::string> ReadHeaders(std::size_t n, int timeoutMs = 5000);
  // Reads blocks until one starts with `header`; returns it (empty if none came).
  std::string ReadUntil(const std::string& header, int timeoutMs = 5000);
  // True when the server closed the connection within the time.
  bool WaitClosed(int timeoutMs = 5000);

 private:
  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

}  // namespace vexaport::testing
