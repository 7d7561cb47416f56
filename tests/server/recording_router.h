// A router double that records every request and answers from tables the
// test sets.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "server/router_device.h"

namespace vexaport::testing {

// Stands in for the router. Each setter and register write is recorded and succeeds. The table
// getters copy from the public vectors, and register reads come from a 256-byte array.
class RecordingRouter : public RouterDevice {
 public:
  // kind names the call, a and b are its two arguments, and the default equality lets tests
  // compare whole request lists.
  struct Request {
    std::string kind;
    int64_t a = 0;
    int64_t b = 0;
    friend bool operator==(const Request&, const Request&) = default;
  };

  std::vector<Request> requests;
  std::vector<uint8_t> outputs = Identity(12);
  std::vector<uint8_t> monitors = Identity(12);
  std::vector<uint8_t> serial = Identity(12);  // every port joined to itself: free
  // Two processing units, both fed from input 0.
  std::vector<uint8_t> processing = std::vector<uint8_t>(2, 0);
  // Indexed by the low byte of the register number, so any register number stays in bounds.
  uint8_t registers[256] = {};
  std::vector<uint8_t> frameBuffer;
  int frameDownloads = 0;
  // Makes only the four table getters fail. Register access and frame downloads still succeed.
  bool failReads = false;

  static std::vector<uint8_t> Identity(uint8_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t i = 0; i < n; ++i) v[i] = i;
    return v;
  }

  // The requests of one kind, in order.
  std::vector<Request> Of(const std::string& kind) const {
    std::vector<Request> out;
    for (const auto& r : requests) {
      if (r.kind == kind) out.push_back(r);
    }
    return out;
  }

  // Keeps a copy of the last frame and counts downloads; downloads are not added to requests.
  bool DownloadVexaPortFramebuffer(const uint8_t* buffer, uint32_t size) override {
    frameBuffer.assign(buffer, buffer + size);
    ++frameDownloads;
    return true;
  }
  // Stored as well as recorded, so a later read returns the written value.
  bool WriteDeviceRegister(uint32_t reg, uint8_t value) override {
    requests.push_back({"write", reg, value});
    registers[reg & 0xFF] = value;
    return true;
  }
  bool ReadDeviceRegister(uint32_t reg, uint8_t& value) override {
    value = registers[reg & 0xFF];
    return true;
  }
  bool SetVideoOutputSource(uint32_t output, int32_t source) override { return Record("output", output, source); }
  bool SetVideoMonitoringSource(uint32_t monitor, int32_t source) override { return Record("monitor", monitor, source); }
  bool SetDeckControlConnection(uint32_t first, uint32_t second) override { return Record("deck", first, second); }
  bool SetProcessingOutputSource(uint32_t unit, uint32_t input) override { return Record("processing", unit, input); }
  bool GetVideoOutputSources(uint8_t* buffer, uint32_t size, uint32_t& returned) override {
    return Answer(outputs, buffer, size, returned);
  }
  bool GetVideoMonitoringSources(uint8_t* buffer, uint32_t size, uint32_t& returned) override {
    return Answer(monitors, buffer, size, returned);
  }
  bool GetDeckControlConnections(uint8_t* buffer, uint32_t size, uint32_t& returned) override {
    return Answer(serial, buffer, size, returned);
  }
  bool GetProcessingOutputSources(uint8_t* buffer, uint32_t size, uint32_t& returned) override {
    return Answer(processing, buffer, size, returned);
  }

 private:
  bool Record(const char* kind, int64_t a, int64_t b) {
    requests.push_back({kind, a, b});
    return true;
  }
  // Copies at most size bytes and reports how many it copied. A table resized to 8 therefore
  // returns 8 entries, which is how the arrival test sets the output count.
  bool Answer(const std::vector<uint8_t>& table, uint8_t* buffer, uint32_t size, uint32_t& returned) {
    if (failReads) return false;
    returned = static_cast<uint32_t>(std::min<std::size_t>(size, table.size()));
    std::memcpy(buffer, table.data(), returned);
    return true;
  }
};

}  // namespace vexaport::testing
