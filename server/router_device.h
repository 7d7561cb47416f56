// The requests the server sends to the router. `DeviceConnection` carries
// them to the router's driver; tests put a recording double in its place.
#pragma once

#include <cstdint>

namespace vexaport {

class RouterDevice {
 public:
  virtual ~RouterDevice() = default;

  // Each request returns whether the router accepted it.
  virtual bool DownloadVexaPortFramebuffer(const uint8_t* buffer, uint32_t size) = 0;
  virtual bool WriteDeviceRegister(uint32_t reg, uint8_t value) = 0;
  // On failure `value` is left unchanged.
  virtual bool ReadDeviceRegister(uint32_t reg, uint8_t& value) = 0;
  // source: 0-11 an input, -1 or -2 processing unit 0 or 1.
  virtual bool SetVideoOutputSource(uint32_t output, int32_t source) = 0;
  virtual bool SetVideoMonitoringSource(uint32_t monitor, int32_t source) = 0;
  // Connects control port `first` to slave port `second`; the same port
  // twice disconnects it.
  virtual bool SetDeckControlConnection(uint32_t first, uint32_t second) = 0;
  virtual bool SetProcessingOutputSource(uint32_t unit, uint32_t input) = 0;
  // The "Get" requests fill `buffer` (at most `size` bytes) with one byte per
  // port and report how many bytes the router returned.
  virtual bool GetVideoOutputSources(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) = 0;
  virtual bool GetVideoMonitoringSources(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) = 0;
  virtual bool GetDeckControlConnections(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) = 0;
  virtual bool GetProcessingOutputSources(uint8_t* buffer, uint32_t size, uint32_t& bytesReturned) = 0;
};

}  // namespace vexaport
