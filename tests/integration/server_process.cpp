/*
 * Runs the server binary as a child process for tests and talks to it over loopback TCP. A
 * ServerProcess creates its folders under the root, binds a Unix datagram socket at root/notify,
 * writes the settings, and starts a reader thread that drains that socket into notifications_,
 * waking waiters through a condition variable. Start forks the binary with NOTIFY_SOCKET pointing
 * at that socket and polls the collected text for READY=1, while Exited and Stop reap the child
 * and keep its exit status. ConnectFrom binds a chosen loopback source before connecting, and
 * TestClient buffers what arrives and splits it into blocks that end at an empty line.
 */
#include "tests/integration/server_process.h"
#include "tests/support/deadline.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <utility>
#include "common/settings_store.h"
#include "server/debug_log.h"

namespace vexaport::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// The port is chosen here, so the settings written below and port() agree before any start, and
// every Start and Stop cycle of this object reuses the same port.
ServerProcess::ServerProcess(std::filesystem::path root, uint32_t debugLevel)
    : root_(std::move(root)), port_(FreePort()), debugLevel_(debugLevel) {
  for (const char* dir : {"settings", "devices", "logs", "frames", "converted"}) std::filesystem::create_directories(root_ / dir);
  // This datagram socket plays the service manager's notification socket for every server this
  // object spawns.
  notify_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (root_ / "notify").string();
  // At most sizeof sun_path - 1 bytes are copied, and address{} zeroed the rest, so the path stays
  // terminated even when it is cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ::unlink(path.c_str());  // left by an earlier server process object in the same folder
  ::bind(notify_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  WriteSettings();
  // The reader starts last, once the socket is bound and the settings are on disk.
  reader_ = std::thread([this] { ReadNotifications(); });
}

// A running child gets SIGTERM and up to 10 s before SIGKILL. The reader notices stopReading_
// within one 50 ms poll, so the join returns promptly.
ServerProcess::~ServerProcess() {
  if (pid_ > 0) Stop(true, 10000);
  stopReading_ = true;
  reader_.join();
  if (notify_ >= 0) ::close(notify_);
}

// The 50 ms poll bounds how long the thread runs after stopReading_ is set. The lock covers only
// the drain, and waiters are woken after it is released.
void ServerProcess::ReadNotifications() {
  while (!stopReading_) {
    pollfd p{notify_, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    bool came = false;
    {
      std::lock_guard<std::mutex> guard(notificationsLock_);
      came = TakeNotificationsLocked();
    }
    if (came) notificationsCame_.notify_all();
  }
}

// Callers hold notificationsLock_. MSG_DONTWAIT makes the loop end when the queue is empty. Each
// datagram is followed by a newline, so "READY=1" and a later "STOPPING=1" never run together in
// the text.
bool ServerProcess::TakeNotificationsLocked() {
  char message[4096];
  bool came = false;
  for (ssize_t n; (n = ::recv(notify_, message, sizeof message, MSG_DONTWAIT)) > 0; came = true) {
    notifications_.append(message, static_cast<std::size_t>(n));
    notifications_ += '\n';
  }
  return came;
}

// Without VEXAPORT_BIN_DIR, the binary is looked for in the current directory.
std::filesystem::path ServerProcess::BinaryPath() {
  const char* dir = std::getenv("VEXAPORT_BIN_DIR");
  return std::filesystem::path(dir != nullptr ? dir : ".") / "TeamsteadVexaportServer";
}

// The counter starts at pid × 7919, so parallel test processes begin at different ports, and each
// call advances it. For example, pid 1000 gives 7919000 % 12000 = 11000, which is port 31000. The
// next calls give 31001 and so on, wrapping from 31999 back to 20000.
uint16_t ServerProcess::FreePort() {
  // A port below the kernel's ephemeral range (32768 and up), so that no
  // outgoing connection of another test takes it as its local port between
  // this choice and the server's bind.
  constexpr int kFirstPort = 20000;
  constexpr int kPortCount = 12000;
  static std::atomic<unsigned> turn{static_cast<unsigned>(::getpid()) * 7919u};
  for (int attempt = 0; attempt < kPortCount; ++attempt) {
    const auto port = static_cast<uint16_t>(kFirstPort + static_cast<int>(turn++ % kPortCount));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // A successful bind shows only that no one holds the port at this moment. The probe socket is
    // closed at once, and 0 is returned if all 12000 ports are busy.
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// The server reads these values when it starts, so they must be written before Spawn.
void ServerProcess::WriteSettings() const {
  auto key = SettingsKey::Create(kServerKeyPath, nullptr, SettingsDir());
  key->SetDword("ServerPort", port_);
  key->SetDword("DebugLvl", debugLevel_);
  key->SetString("FrameDirectory", (root_ / "frames").string());
  key->SetString("ConvertedFrameDirectory", (root_ / "converted").string());
}

// The old text is cleared first, so a READY=1 left over from an earlier run cannot satisfy Start.
void ServerProcess::Spawn(const std::filesystem::path& notifySocket) {
  {
    std::lock_guard<std::mutex> guard(notificationsLock_);
    notifications_.clear();
  }
  pid_ = ::fork();
  // The child inherits standard output and error from the test, and only standard input is pointed
  // at /dev/null.
  if (pid_ == 0) {
    ::setenv("VEXAPORT_SETTINGS_DIR", SettingsDir().c_str(), 1);
    ::setenv("VEXAPORT_DEVICE_DIR", DeviceDir().c_str(), 1);
    ::setenv("VEXAPORT_LOG_DIR", (root_ / "logs").c_str(), 1);
    ::setenv("NOTIFY_SOCKET", notifySocket.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    // The limit is set only after SetOpenFileLimit was given a soft limit above 0. Exit status 126
    // (limit refused) is kept distinct from 127 (exec failed).
    if (fileLimitSoft_ > 0) {
      const rlimit limit{static_cast<rlim_t>(fileLimitSoft_), static_cast<rlim_t>(fileLimitHard_)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    const std::string binary = BinaryPath().string();
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

// WNOHANG makes this a check that never blocks. A child killed by a signal is recorded as -1.
bool ServerProcess::Exited() {
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return pid_ <= 0;
}

// Each pass waits up to 50 ms for new notifications. When the child exits first, its status stays
// in exitStatus_, and a later Stop(false) returns it, as the busy-port test expects with 1.
bool ServerProcess::Start() {
  Spawn(root_ / "notify");
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (Notifications(50).find("READY=1") != std::string::npos) return true;
    if (Exited()) return false;
  }
  return false;
}

// No socket is bound at that path, so readiness is judged by a TCP connection instead. That
// connection is retried for up to 20 s while the port refuses.
bool ServerProcess::StartUnreported() {
  Spawn(root_ / "nobody-listens");
  // Connecting retries while the port is still closed.
  const TestClient probe("127.0.0.1", port_);
  return probe.Connected() && !Exited();
}

// Pending datagrams are taken here directly, so a caller need not wait for the reader thread.
// Otherwise the call waits until the text grows or waitMs passes.
std::string ServerProcess::Notifications(int waitMs) {
  std::unique_lock<std::mutex> lock(notificationsLock_);
  const std::size_t before = notifications_.size();
  if (TakeNotificationsLocked()) return notifications_;
  notificationsCame_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return notifications_.size() != before; });
  return notifications_;
}

int ServerProcess::Stop(bool terminate, int timeoutMs) {
  // A process that has ended already: its exit status, as seen then.
  if (pid_ <= 0) return std::exchange(exitStatus_, -1);
  if (terminate) ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  // The child is polled every 10 ms until it is reaped or the deadline passes.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    ::usleep(10000);
  }
  pid_ = -1;
  // This collects the last datagrams sent before exit, such as STOPPING=1.
  Notifications();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The parent closes its write end, so the read loop ends at EOF once the child has closed its
// standard output. The arguments are copied because execv needs mutable char pointers.
std::string RunAndCapture(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    std::vector<std::string> copies = arguments;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(name.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

// Binding the source address before connect makes the server see the connection as coming from
// `source`. With retryMs 0, the do-while still makes exactly one attempt.
int ConnectFrom(const std::string& source, uint16_t port, int retryMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(retryMs);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  do {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
      return fd;
    }
    // errno is read before close can change it. Only a refused connection is retried, 20 ms apart,
    // and any other failure returns -1 at once.
    const bool refused = errno == ECONNREFUSED;
    ::close(fd);
    if (!refused || Clock::now() >= deadline) return -1;
    ::usleep(20000);
  } while (Clock::now() < deadline);
  return -1;
}

TestClient::TestClient(const std::string& source, uint16_t port) {
  // A server that was just started may still be opening its port.
  fd_ = ConnectFrom(source, port, 20000);
}

TestClient::~TestClient() {
  if (fd_ >= 0) ::close(fd_);
}

void TestClient::Send(const std::string& bytes) {
  if (fd_ >= 0) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void TestClient::StopSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// A complete block already in the buffer is returned without touching the socket, so several
// blocks from one recv come out one per call. The timeout covers the whole call, not each poll.
// Once the connection is closed, an unfinished block left in the buffer is never returned.
std::string TestClient::ReadBlock(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::size_t end = buffer_.find("\n\n");
    if (end != std::string::npos) {
      std::string block = buffer_.substr(0, end + 2);
      buffer_.erase(0, end + 2);
      return block;
    }
    if (closed_ || fd_ < 0) return {};
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, MillisecondsLeft(deadline)) != 1) return {};
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Marking the client closed and looping once more lets a complete block still in the buffer be
    // returned before the empty result.
    if (n <= 0) {
      closed_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Headers are returned without their newline. The list is shorter than n when a read timed out or
// the connection closed.
std::vector<std::string> TestClient::ReadHeaders(std::size_t n, int timeoutMs) {
  std::vector<std::string> headers;
  while (headers.size() < n) {
    const std::string block = ReadBlock(timeoutMs);
    if (block.empty()) break;
    headers.push_back(block.substr(0, block.find('\n')));
  }
  return headers;
}

// Blocks that do not start with `header` are discarded.
std::string TestClient::ReadUntil(const std::string& header, int timeoutMs) {
  for (;;) {
    std::string block = ReadBlock(timeoutMs);
    if (block.empty() || block.rfind(header, 0) == 0) return block;
  }
}

// Any data that arrives is discarded. A client that never connected counts as closed at once.
bool TestClient::WaitClosed(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!closed_ && fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, MillisecondsLeft(deadline)) != 1) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) closed_ = true;
  }
  return true;
}

}  // namespace vexaport::testing
