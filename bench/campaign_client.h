// A protocol client for the fault campaign: connects from a chosen loopback
// address, sends blocks, and keeps the last copy of every list and of the
// device status that the server sent it, as a control client's screen does.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vexaport::campaign {

class CampaignClient {
 public:
  // Connects from `source` (a 127.x.y.z address) to the port on 127.0.0.1.
  CampaignClient(const std::string& source, uint16_t port);
  ~CampaignClient();
  CampaignClient(const CampaignClient&) = delete;
  CampaignClient& operator=(const CampaignClient&) = delete;

  bool Connected() const { return fd_ >= 0 && !closed_; }
  int fd() const { return fd_; }
  // False when the connection failed or closed.
  bool Send(const std::string& bytes);
  // Reads what arrives within `timeoutMs` (0: only what is there) and files
  // every complete block. Returns the number of blocks filed; -1 once the
  // server closed the connection.
  int Pump(int timeoutMs);
  // Pumps until an "ACK" or "NAK" arrives; true for "ACK". False on
  // timeout or close (then `timedOut` says which).
  bool AwaitAnswer(int timeoutMs, bool* timedOut = nullptr);
  // Pumps until nothing came for `quietMs`, at most `limitMs` in all.
  void PumpUntilQuiet(int quietMs, int limitMs);
  // Pumps until the first dump (through "FRAME BUFFER LOCKS:") has come.
  bool AwaitFirstDump(int timeoutMs);

  // The last block of each header ("VEXAPORT DEVICE:" for the device
  // status). Routing lists are forgotten when the router goes absent, as
  // the server sends none while it is away.
  const std::map<std::string, std::string>& Lists() const { return lists_; }
  // The value of `port` in list `header` ("" when missing).
  std::string Value(const std::string& header, int port) const;
  bool DevicePresent() const;

 private:
  void File(const std::string& block);

  int fd_ = -1;
  bool closed_ = false;
  std::string buffer_;
  std::map<std::string, std::string> lists_;
  uint64_t acks_ = 0;
  uint64_t naks_ = 0;
};

// "i v" lines of a list block, by index; header and end left out.
std::map<int, std::string> ListEntries(const std::string& block);

}  // namespace vexaport::campaign
