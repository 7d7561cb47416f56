/*
 * Implements a test client for a block protocol over one TCP socket. Pump reads what arrives into
 * buffer_, cuts it into blocks that end in a blank line and hands each block to File. File counts
 * ACK and NAK answers and stores every other block under its first line. The Await and
 * PumpUntilQuiet methods loop over Pump until a deadline, and Value and DevicePresent read the
 * stored blocks back.
 */
#include "bench/campaign_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "bench/load_support.h"
#include "tests/support/deadline.h"

namespace vexaport::campaign {
namespace {

using Clock = std::chrono::steady_clock;
using testing::MillisecondsLeft;

constexpr int kConnectRetryMs = 5000;

}  // namespace

CampaignClient::CampaignClient(const std::string& source, uint16_t port)
    : fd_(bench::Connect(port, source.c_str(), kConnectRetryMs)) {}

CampaignClient::~CampaignClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool CampaignClient::Send(const std::string& bytes) {
  if (!Connected()) return false;
  for (std::size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; after a
    // short send the loop carries on from the new offset.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

int CampaignClient::Pump(int timeoutMs) {
  if (fd_ < 0 || closed_) return -1;
  int filed = 0;
  pollfd p{fd_, POLLIN, 0};
  // Only the first poll waits timeoutMs; once data has come, wait is 0, so the loop drains what is
  // already there and stops at the first empty poll.
  for (int wait = timeoutMs; ::poll(&p, 1, wait) == 1; wait = 0) {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    // Each block ends at the first blank line: "ACK\n\nNAK\n\nX" files two blocks and keeps "X"
    // for a later read.
    for (std::size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
      File(buffer_.substr(0, end + 2));
      buffer_.erase(0, end + 2);
      ++filed;
    }
  }
  // A close still reports the blocks filed in this call; -1 comes only when nothing was filed.
  return closed_ && filed == 0 ? -1 : filed;
}

void CampaignClient::File(const std::string& block) {
  const std::string header = block.substr(0, block.find('\n'));
  if (header == "ACK") {
    ++acks_;
    return;
  }
  if (header == "NAK") {
    ++naks_;
    return;
  }
  lists_[header] = block;
  // An absent device drops every list whose header contains "ROUTING:", so no stale routes remain.
  if (header == "VEXAPORT DEVICE:" && !DevicePresent()) {
    for (auto it = lists_.begin(); it != lists_.end();) {
      it = it->first.find("ROUTING:") != std::string::npos ? lists_.erase(it) : std::next(it);
    }
  }
}

bool CampaignClient::AwaitAnswer(int timeoutMs, bool* timedOut) {
  const uint64_t acks = acks_;
  const uint64_t naks = naks_;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (timedOut != nullptr) *timedOut = false;
  // The counters are compared with the snapshot taken above, so an answer counted before this call
  // does not end the wait.
  while (acks_ == acks && naks_ == naks) {
    const int left = MillisecondsLeft(deadline);
    if (Pump(left) < 0) return false;
    // Tested after a zero-wait pump, so data already waiting at the deadline is still read.
    if (left == 0 && acks_ == acks && naks_ == naks) {
      if (timedOut != nullptr) *timedOut = true;
      return false;
    }
  }
  return acks_ != acks;
}

void CampaignClient::PumpUntilQuiet(int quietMs, int limitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  while (Clock::now() < deadline) {
    // Returns when a pump of at most quietMs files no complete block or finds the connection
    // closed.
    if (Pump(std::min(quietMs, MillisecondsLeft(deadline))) <= 0) return;
  }
}

bool CampaignClient::AwaitFirstDump(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (lists_.count("FRAME BUFFER LOCKS:") == 0) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || Pump(left) < 0) return false;
  }
  return true;
}

std::string CampaignClient::Value(const std::string& header, int port) const {
  const auto it = lists_.find(header);
  if (it == lists_.end()) return {};
  const auto entries = ListEntries(it->second);
  const auto entry = entries.find(port);
  return entry == entries.end() ? std::string() : entry->second;
}

bool CampaignClient::DevicePresent() const {
  const auto it = lists_.find("VEXAPORT DEVICE:");
  return it != lists_.end() && it->second.find("Device present: true") != std::string::npos;
}

std::map<int, std::string> ListEntries(const std::string& block) {
  std::map<int, std::string> entries;
  std::istringstream lines(block);
  std::string line;
  std::getline(lines, line);  // the header
  // Parsing stops at the block's blank line; a line without a space or with a non-numeric index is
  // skipped, and a repeated index keeps its last value.
  while (std::getline(lines, line) && !line.empty()) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    try {
      entries[std::stoi(line.substr(0, space))] = line.substr(space + 1);
    } catch (const std::exception&) {
    }
  }
  return entries;
}

}  // namespace vexaport::campaign
