// The gateway's protocol connection against a scripted server on loopback:
// it connects from the configured address, counts as connected once the
// whole first dump is in, waits for each answer and the list after it, and
// survives what a server should not send.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <optional>
#include <string>

#include "web/router_link.h"

namespace vexaport::web {
namespace {

// Every list the server sends a new client while the router is absent.
std::string FirstDump() {
  std::string dump = "VEXAPORT DEVICE:\nDevice present: false\n\n";
  for (const char* header : {"INPUT LABELS:", "OUTPUT LABELS:", "MONITORING OUTPUT LABELS:", "SERIAL PORT LABELS:",
                             "SERIAL PORT DIRECTIONS:", "FRAME LABELS:", "VIDEO OUTPUT LOCKS:", "MONITORING OUTPUT LOCKS:",
                             "SERIAL PORT LOCKS:", "PROCESSING UNIT LOCKS:"}) {
    dump += std::string(header) + "\n0 x\n\n";
  }
  return dump;
}

class RouterLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    link = std::make_unique<RouterLink>(LinkTarget{"127.0.0.1", server.serverPort(), "127.0.0.2"});
    link->Start();
    ASSERT_TRUE(Until([this] { return server.hasPendingConnections(); }));
    peer.reset(server.nextPendingConnection());
  }

  template <typename Condition>
  bool Until(Condition condition, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
  }
  void Send(const std::string& bytes) { peer->write(bytes.data(), static_cast<qint64>(bytes.size())); }
  std::string Received() {
    Until([this] { return peer->bytesAvailable() > 0; });
    return peer->readAll().toStdString();
  }
  void SendBlocks(std::vector<WireBlock> blocks) {
    answers.reset();
    link->Send(std::move(blocks), [this](std::vector<BlockAnswer> a) { answers = std::move(a); });
  }

  QTcpServer server;
  std::unique_ptr<RouterLink> link;
  std::unique_ptr<QTcpSocket> peer;
  std::optional<std::vector<BlockAnswer>> answers;
};

TEST_F(RouterLinkTest, ConnectsFromTheConfiguredAddressAndSyncsOnTheWholeDump) {
  EXPECT_EQ(peer->peerAddress(), QHostAddress("127.0.0.2"));
  ASSERT_TRUE(Until([this] { return link->State() == LinkState::Syncing; }));
  const std::string dump = FirstDump();
  Send(dump.substr(0, dump.size() - 20));
  Until([] { return false; }, 100);
  EXPECT_EQ(link->State(), LinkState::Syncing);
  Send(dump.substr(dump.size() - 20) + "FRAME BUFFER LOCKS:\n0 L\n\n");
  ASSERT_TRUE(Until([this] { return link->State() == LinkState::Connected; }));
  EXPECT_EQ(link->Model().GetPortLock(PortKind::FrameBuffer, 0), LockState::LockedElsewhere);
}

TEST_F(RouterLinkTest, OneBlockAtATimeEachWithItsAnswerAndList) {
  Send(FirstDump() + "FRAME BUFFER LOCKS:\n0 U\n\n");
  ASSERT_TRUE(Until([this] { return link->State() == LinkState::Connected; }));
  SendBlocks({{u"VIDEO OUTPUT LOCKS:\n3 O\n\n", PortType::VideoOutputLocks, true},
              {u"INPUT LABELS:\n1 Cam\n\n", PortType::InputLabels, true}});
  EXPECT_EQ(Received(), "VIDEO OUTPUT LOCKS:\n3 O\n\n");
  // The answer alone does not finish the block: the list must follow, and
  // a list of another kind does not count.
  Send("ACK\n\nOUTPUT LABELS:\n0 a\n\n");
  Until([] { return false; }, 100);
  EXPECT_EQ(peer->bytesAvailable(), 0);
  Send("VIDEO OUTPUT LOCKS:\n3 O\n\n");
  EXPECT_EQ(Received(), "INPUT LABELS:\n1 Cam\n\n");
  Send("NAK\n\n");
  ASSERT_TRUE(Until([this] { return answers.has_value(); }));
  EXPECT_EQ(*answers, (std::vector<BlockAnswer>{BlockAnswer::Accepted, BlockAnswer::Refused}));
  EXPECT_EQ(link->Model().GetPortLock(PortKind::VideoOutput, 3), LockState::OwnedHere);
}

TEST_F(RouterLinkTest, OverlongLinesAreDroppedAndLossReconnects) {
  Send(FirstDump() + "FRAME BUFFER LOCKS:\n0 U\n\n");
  ASSERT_TRUE(Until([this] { return link->State() == LinkState::Connected; }));
  Send("INPUT LABELS:\n0 " + std::string(3000, 'y') + "\n1 z\n\nINPUT LABELS:\n2 kept\n\n");
  ASSERT_TRUE(Until([this] { return link->Model().GetPortLabel(PortKind::Input, 2) == u"kept"; }));
  EXPECT_NE(link->Model().GetPortLabel(PortKind::Input, 1), u"z");
  // A change waiting for its answer ends when the connection is lost.
  SendBlocks({{u"INPUT LABELS:\n1 a\n\n", PortType::InputLabels, true}});
  Received();
  peer->abort();
  ASSERT_TRUE(Until([this] { return answers.has_value(); }));
  EXPECT_EQ(*answers, std::vector<BlockAnswer>{BlockAnswer::NoAnswer});
  EXPECT_EQ(link->State(), LinkState::Connecting);
  // While there is no connection nothing is sent.
  SendBlocks({{u"INPUT LABELS:\n1 a\n\n", PortType::InputLabels, true}});
  ASSERT_TRUE(Until([this] { return answers.has_value(); }));
  EXPECT_EQ(*answers, std::vector<BlockAnswer>{BlockAnswer::NotSent});
  ASSERT_TRUE(Until([this] { return server.hasPendingConnections(); }, 3000));
}

}  // namespace
}  // namespace vexaport::web

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
