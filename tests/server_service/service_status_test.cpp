// The running service's status reports, received on a notification socket
// of the test's own, and the manager's reading of them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "server/service_control.h"
#include "server/service_notification.h"
#include "server/service_process.h"

namespace vexaport {
namespace {

// A datagram socket on an abstract address, named in NOTIFY_SOCKET while
// the test runs.
class NotificationSocket {
 public:
  // name{} leaves sun_path[0] zero, which makes the address abstract. The length counts that zero
  // byte plus the name, with no terminator, and NOTIFY_SOCKET spells the zero byte as "@". The pid
  // suffix keeps concurrent runs apart.
  NotificationSocket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const std::string address = "vexaport-status-test-" + std::to_string(::getpid());
    address.copy(name.sun_path + 1, address.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&name), length) == 0;
    ::setenv("NOTIFY_SOCKET", ("@" + address).c_str(), 1);
  }
  // Only the environment is reset here; UniqueFd closes the socket.
  ~NotificationSocket() { ::unsetenv("NOTIFY_SOCKET"); }

  bool bound() const { return bound_; }
  void Close() { fd_.Reset(); }

  // MSG_DONTWAIT makes an empty queue return an empty string instead of blocking. A datagram
  // longer than 1024 bytes is cut short.
  std::string Receive() {
    std::array<char, 1024> buffer{};
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
  }

 private:
  UniqueFd fd_;
  bool bound_ = false;
};

// The exit code is passed with every state, but only Stopped yields an exitStatus. 0xFFFFFFFF
// comes through unchanged.
TEST(ServiceStatusTest, EachStateReachesTheManager) {
  NotificationSocket socket;
  ASSERT_TRUE(socket.bound());
  ASSERT_TRUE(ServiceManagerPresent());
  struct Case {
    ServiceState state;
    uint32_t exitCode;
    bool ready;
    bool stopping;
    std::optional<uint32_t> exitStatus;
  };
  const std::vector<Case> cases = {
      {ServiceState::StartPending, 7, false, false, std::nullopt},
      {ServiceState::Running, 7, true, false, std::nullopt},
      {ServiceState::StopPending, 7, false, true, std::nullopt},
      {ServiceState::Stopped, 0, false, false, 0},
      {ServiceState::Stopped, 1, false, false, 1},
      {ServiceState::Stopped, 0xFFFFFFFF, false, false, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    ASSERT_TRUE(ReportServiceStatus(c.state, c.exitCode));
    const StatusNotification got = ParseStatusNotification(socket.Receive());
    EXPECT_EQ(got.ready, c.ready);
    EXPECT_EQ(got.stopping, c.stopping);
    EXPECT_EQ(got.exitStatus, c.exitStatus);
    ASSERT_TRUE(got.status.has_value());
    EXPECT_FALSE(got.status->empty());
  }
}

// Without NOTIFY_SOCKET the manager is absent and the report fails. Once the socket is closed, the
// address is no longer bound and sending fails too.
TEST(ServiceStatusTest, AReportWithoutAManagerFails) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(ServiceManagerPresent());
  EXPECT_FALSE(ReportServiceStatus(ServiceState::Running, 0));

  NotificationSocket socket;
  socket.Close();
  EXPECT_FALSE(ReportServiceStatus(ServiceState::Running, 0)) << "nobody listens on the socket any more";
}

// A line is taken only in its exact form: READY=0, STOPPING=yes, 12x and an empty EXIT_STATUS are
// all rejected, and MAINPID is ignored. STATUS keeps everything after its first '=', and
// 4294967296, which needs 33 bits, is refused.
TEST(ServiceStatusTest, TheManagerReadsOnlyWellFormedLines) {
  const StatusNotification got =
      ParseStatusNotification("READY=0\nSTOPPING=yes\nEXIT_STATUS=12x\nMAINPID=4\nSTATUS=a=b\n\nEXIT_STATUS=");
  EXPECT_FALSE(got.ready);
  EXPECT_FALSE(got.stopping);
  EXPECT_FALSE(got.exitStatus.has_value());
  EXPECT_EQ(got.status, "a=b");
  EXPECT_FALSE(ParseStatusNotification("EXIT_STATUS=4294967296").exitStatus.has_value()) << "beyond 32 bits";
  EXPECT_EQ(ParseStatusNotification("STATUS=x\nEXIT_STATUS=4294967295\nREADY=1").exitStatus, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vexaport
