// One protocol connection to the router server, as one browser session (or
// the API's shared session) uses it: it connects from the configured local
// address, keeps its own copy of the router in a client model, reconnects by
// itself, and sends changes strictly one block at a time, each after the
// previous one's answer and the list that the server sends back for it.
// Runs on the gateway's event loop; nothing here blocks.
#pragma once

#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "client/core/block_applier.h"
#include "client/core/connection_observer.h"
#include "client/core/router_model.h"
#include "common/protocol_keywords.h"
#include "web/gateway_config.h"

namespace vexaport::web {

struct LinkTarget {
  QString serverHost;
  uint16_t serverPort = kDefaultServerPort;
  QString localAddress;  // the address the connection comes from
};

enum class LinkState {
  Connecting,  // no connection (yet, or again)
  Syncing,     // connected; the server's first dump is arriving
  Connected,   // the model holds the server's state
};

// One block to send and the list the server sends back after accepting it
// (none when `expectsList` is false, as for a routing block while the
// router is absent).
struct WireBlock {
  std::u16string text;
  PortType list = PortType::InputLabels;
  bool expectsList = true;
};

enum class BlockAnswer {
  Accepted,  // "ACK", and the list came back
  Refused,   // "NAK"
  NoAnswer,  // no answer in time, or the connection was lost meanwhile
  NotSent,   // there was no connection
};

class RouterLink : public QObject, private ConnectionObserver {
  Q_OBJECT

 public:
  // Pause before the next attempt after a failed or lost connection.
  static constexpr int kReconnectMs = 1000;
  // How long a sent block waits for its answer, and an accepted one for its list.
  static constexpr int kAnswerTimeoutMs = 5000;
  // A line from the server must be shorter than this (as in the control client).
  static constexpr std::size_t kMaxLineBytes = 1024;
  // A block from the server holds at most this many bytes (the frame list,
  // the longest, has one line per frame); a longer one is dropped whole.
  static constexpr std::size_t kMaxBlockBytes = 1024 * 1024;

  using BlocksDone = std::function<void(std::vector<BlockAnswer>)>;

  RouterLink(LinkTarget target, QObject* parent = nullptr);
  ~RouterLink() override;

  // Starts connecting.
  void Start();
  LinkState State() const { return state_; }
  const CRouterModel& Model() const { return model_; }

  // Sends `blocks` in order after every change sent before them, and calls
  // `done` (on the event loop, never from within Send) with one answer per
  // block. After a refused or unanswered block the rest are not sent.
  void Send(std::vector<WireBlock> blocks, BlocksDone done);

 signals:
  // The model changed; `code` is a ChangeCode.
  void ModelChanged(int code);
  // Every whole block in the bytes read from the server in one go has been
  // applied (after their ModelChanged signals).
  void BlocksApplied();
  void StateChanged();

 private:
  struct Job {
    std::vector<WireBlock> blocks;
    std::vector<BlockAnswer> answers;
    BlocksDone done;
  };
  enum class Waiting { Nothing, Answer, List };

  void OnConnectionLost() override {}
  void OnModelChanged(ChangeCode code) override;
  void OnConnectFailed() override {}

  void Connect();
  void OnConnected();
  void OnDisconnected();
  void OnReadyRead();
  void HandleLine(std::string_view line);
  void HandleBlock();
  void SetState(LinkState state);
  void SendNext();
  void FinishBlock(BlockAnswer answer);
  void FailAllJobs(BlockAnswer answer);

  const LinkTarget target_;
  CRouterModel model_{nullptr, std::nullopt};
  ServerBlockApplier applier_{model_, this};
  QTcpSocket* socket_ = nullptr;
  QTimer reconnect_;
  QTimer answerTimer_;
  LinkState state_ = LinkState::Connecting;

  std::string received_;                 // bytes not yet split into lines
  std::vector<std::u16string> block_;    // lines of the block being received
  std::size_t blockBytes_ = 0;           // their size as received
  bool droppingBlock_ = false;           // the block grew too long: skip to its end
  std::deque<Job> jobs_;                 // the front job is being sent
  Waiting waiting_ = Waiting::Nothing;
  uint32_t listsSeen_ = 0;  // bit per PortType received since the connection was made
};

}  // namespace vexaport::web
