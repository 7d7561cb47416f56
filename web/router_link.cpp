#include "web/router_link.h"

#include <QHostAddress>
#include <QTimer>

#include "common/utf.h"

namespace vexaport::web {

RouterLink::RouterLink(LinkTarget target, QObject* parent) : QObject(parent), target_(std::move(target)) {
  reconnect_.setSingleShot(true);
  reconnect_.setInterval(kReconnectMs);
  connect(&reconnect_, &QTimer::timeout, this, &RouterLink::Connect);
  answerTimer_.setSingleShot(true);
  answerTimer_.setInterval(kAnswerTimeoutMs);
  connect(&answerTimer_, &QTimer::timeout, this, [this] {
    // The server owes an answer or a list and stays silent: give the
    // change up and start afresh, so that no later answer is taken for
    // the next block's.
    FinishBlock(BlockAnswer::NoAnswer);
    if (socket_ != nullptr) socket_->abort();
  });
}

RouterLink::~RouterLink() {
  if (socket_ != nullptr) {
    socket_->disconnect(this);
    socket_->abort();
  }
}

void RouterLink::Start() { Connect(); }

void RouterLink::Connect() {
  if (socket_ != nullptr) {
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
  }
  socket_ = new QTcpSocket(this);
  connect(socket_, &QTcpSocket::connected, this, &RouterLink::OnConnected);
  connect(socket_, &QTcpSocket::disconnected, this, &RouterLink::OnDisconnected);
  connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
    if (socket_->state() != QAbstractSocket::ConnectedState) OnDisconnected();
  });
  connect(socket_, &QTcpSocket::readyRead, this, &RouterLink::OnReadyRead);
  received_.clear();
  block_.clear();
  blockBytes_ = 0;
  droppingBlock_ = false;
  if (!target_.localAddress.isEmpty() && !socket_->bind(QHostAddress(target_.localAddress))) {
    // The configured address is not this computer's (any more): try again
    // later, the interface may come up.
    reconnect_.start();
    return;
  }
  socket_->connectToHost(target_.serverHost, target_.serverPort);
}

void RouterLink::OnConnected() {
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  applier_.BeginInitialSync();
  listsSeen_ = 0;
  SetState(LinkState::Syncing);
}

void RouterLink::OnDisconnected() {
  if (reconnect_.isActive()) return;
  FailAllJobs(BlockAnswer::NoAnswer);
  const bool wasPresent = model_.IsDevicePresent();
  model_.SetDevicePresent(false);
  SetState(LinkState::Connecting);
  if (wasPresent) emit ModelChanged(static_cast<int>(ChangeCode::DeviceStatusChanged));
  reconnect_.start();
}

void RouterLink::OnReadyRead() {
  received_ += socket_->readAll().toStdString();
  std::size_t start = 0;
  for (std::size_t end; (end = received_.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end - start >= kMaxLineBytes) {
      block_.clear();
      droppingBlock_ = true;
      continue;
    }
    HandleLine(std::string_view(received_).substr(start, end - start));
  }
  received_.erase(0, start);
  // A line that grows past the limit without ending is dropped, as the
  // control client drops it, together with the block it belonged to.
  if (received_.size() >= kMaxLineBytes) {
    received_.clear();
    block_.clear();
    droppingBlock_ = true;
  }
  emit BlocksApplied();
}

void RouterLink::HandleLine(std::string_view line) {
  if (!line.empty()) {
    blockBytes_ += line.size() + 1;
    if (blockBytes_ > kMaxBlockBytes) {
      block_.clear();
      droppingBlock_ = true;
    }
    if (!droppingBlock_) block_.push_back(Utf8ToUtf16(line));
    return;
  }
  if (!block_.empty()) HandleBlock();
  block_.clear();
  blockBytes_ = 0;
  droppingBlock_ = false;
}

void RouterLink::HandleBlock() {
  const std::optional<PortType> list = MatchHeader(block_.front(), false);
  const DispatchResult result = applier_.Dispatch(block_);
  // The first dump is complete once every list that the server always
  // sends has come: the routing lists are missing while the router is
  // absent, and the lock lists come after the processing unit routing.
  if (state_ == LinkState::Syncing && list) {
    listsSeen_ |= 1u << ToIndex(*list);
    constexpr uint32_t kAlwaysSent = [] {
      uint32_t mask = 0;
      for (uint32_t i = 0; i < kPortTypeCount; ++i) {
        if (!IsRoutingList(static_cast<PortType>(i))) mask |= 1u << i;
      }
      return mask;
    }();
    if ((listsSeen_ & kAlwaysSent) == kAlwaysSent) SetState(LinkState::Connected);
  }
  if (waiting_ == Waiting::Answer && (result == DispatchResult::Acknowledged || result == DispatchResult::Refused)) {
    if (result == DispatchResult::Refused) {
      FinishBlock(BlockAnswer::Refused);
      return;
    }
    const Job& job = jobs_.front();
    if (!job.blocks[job.answers.size()].expectsList) {
      FinishBlock(BlockAnswer::Accepted);
      return;
    }
    waiting_ = Waiting::List;
    answerTimer_.start();
    return;
  }
  if (waiting_ == Waiting::List && list && *list == jobs_.front().blocks[jobs_.front().answers.size()].list) {
    FinishBlock(BlockAnswer::Accepted);
  }
}

void RouterLink::OnModelChanged(ChangeCode code) { emit ModelChanged(static_cast<int>(code)); }

void RouterLink::SetState(LinkState state) {
  if (state_ == state) return;
  state_ = state;
  emit StateChanged();
}

void RouterLink::Send(std::vector<WireBlock> blocks, BlocksDone done) {
  jobs_.push_back(Job{std::move(blocks), {}, std::move(done)});
  // Answer from the event loop, so that a caller never sees its callback
  // run inside Send.
  if (jobs_.size() == 1) QTimer::singleShot(0, this, &RouterLink::SendNext);
}

void RouterLink::SendNext() {
  while (!jobs_.empty() && waiting_ == Waiting::Nothing) {
    Job& job = jobs_.front();
    if (job.answers.size() == job.blocks.size()) {
      Job finished = std::move(job);
      jobs_.pop_front();
      finished.done(std::move(finished.answers));
      continue;
    }
    if (socket_ == nullptr || socket_->state() != QAbstractSocket::ConnectedState || state_ != LinkState::Connected) {
      while (job.answers.size() < job.blocks.size()) job.answers.push_back(BlockAnswer::NotSent);
      continue;
    }
    const std::string bytes = Utf16ToUtf8(job.blocks[job.answers.size()].text);
    socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    waiting_ = Waiting::Answer;
    answerTimer_.start();
  }
}

void RouterLink::FinishBlock(BlockAnswer answer) {
  if (jobs_.empty() || waiting_ == Waiting::Nothing) return;
  answerTimer_.stop();
  waiting_ = Waiting::Nothing;
  Job& job = jobs_.front();
  job.answers.push_back(answer);
  // The rest of a change is not sent after a block that did not go through.
  const BlockAnswer rest = answer == BlockAnswer::Refused ? BlockAnswer::NotSent : answer;
  if (answer != BlockAnswer::Accepted) {
    while (job.answers.size() < job.blocks.size()) job.answers.push_back(rest);
  }
  QTimer::singleShot(0, this, &RouterLink::SendNext);
}

void RouterLink::FailAllJobs(BlockAnswer answer) {
  answerTimer_.stop();
  waiting_ = Waiting::Nothing;
  for (Job& job : jobs_) {
    while (job.answers.size() < job.blocks.size()) job.answers.push_back(answer);
  }
  if (!jobs_.empty()) QTimer::singleShot(0, this, &RouterLink::SendNext);
}

}  // namespace vexaport::web
