// The device transport: how programs reach a router's driver.
//
// Each attached router is a Unix stream socket in the device directory
// ($VEXAPORT_DEVICE_DIR, default /run/vexaport) whose file name begins with
// the router's device interface class GUID. Listing those sockets enumerates
// the present routers; connecting to one and sending the open request opens
// it. A driver (the emulator, or a user-space driver for real hardware)
// serves the sockets.
//
// On a connection the client sends one request at a time and waits for its
// answer. All fields are 32-bit little-endian.
//
//   request: magic "VXRQ", form, code, input length, output capacity,
//            then the input bytes
//   answer:  magic "VXAN", status, output length, then the output bytes
//
// The first request on a connection is the open request (form Open); the
// driver refuses every other request on a connection that is not open.
// A control-code request carries the Windows driver's control code. A
// selector request carries the firmware library's selector, in its scalar
// form (inputs are 32-bit scalars, outputs are 32-bit scalars) or its
// structure form. Data that the driver would move straight to or from the
// caller's memory travels in the message instead: a buffer the driver reads
// is the request's input bytes (the frame image, a firmware block), and a
// buffer the driver fills comes back as the answer's output bytes (the
// routing tables, the gamma table). The scalar table requests of the
// firmware library keep their two scalars (table address, table size); the
// address means nothing to the driver and the table comes back as output.
//
// Status 0 is success. Control-code and open requests fail with Windows
// system error codes, selector requests with IOKit return codes, so each
// caller sees the codes its original platform used.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexaport {

// ---- Where routers are ----------------------------------------------------

// The router's device interface class.
inline constexpr std::string_view kDeviceInterfaceGuid = "{5F1C2D8A-7B3E-4A96-9C41-2E8D6B0F7A53}";
inline constexpr const char* kDeviceDirEnvVar = "VEXAPORT_DEVICE_DIR";
inline constexpr const char* kDefaultDeviceDir = "/run/vexaport";
// The group whose members may connect to the router's sockets and write the
// converted frames, and the system account the service runs as (the
// package makes both).
inline constexpr const char* kRouterGroup = "vexaport";

// The device directory from the environment at the time of the call.
std::filesystem::path DeviceDirectory();

// Whether a file name in the device directory names a router interface: it
// begins with the class GUID (hex digits compared without regard to case).
bool IsDeviceInterfaceName(std::string_view fileName);

// The router sockets present in `dir`, sorted by file name (byte order).
// Empty when the directory is missing or unreadable.
std::vector<std::filesystem::path> ListDeviceInterfaces(const std::filesystem::path& dir);

// ---- The driver mutex -----------------------------------------------------

// The driver mutex is an abstract Unix socket name, held while bound; it
// vanishes with the process, so a crash leaves nothing stale behind. It
// guards one router, so its name is made from the device directory: a
// server and the firmware updater on the same router exclude each other,
// while a server with a private device directory runs beside an installed
// one. A directory too long for the name is represented by its hash.
std::string DriverMutexName(const std::filesystem::path& deviceDir);

// Binds `fd` (an AF_UNIX stream socket) to the abstract name `name`.
// Returns 0, or the errno of the failure (EADDRINUSE: someone holds it).
int BindAbstractName(int fd, std::string_view name);

// ---- Request kinds --------------------------------------------------------

// The Windows driver's control codes: CTL_CODE(FILE_DEVICE_UNKNOWN, function,
// method, FILE_ANY_ACCESS).
namespace control_code {
inline constexpr uint32_t kDownloadVexaPortFramebuffer = 0x222006;  // 0x801, METHOD_OUT_DIRECT
inline constexpr uint32_t kWriteDeviceRegister = 0x222014;          // 0x805
inline constexpr uint32_t kReadDeviceRegister = 0x222018;           // 0x806
inline constexpr uint32_t kSetVideoOutputSource = 0x222020;         // 0x808
inline constexpr uint32_t kSetVideoMonitoringSource = 0x222024;     // 0x809
inline constexpr uint32_t kSetDeckControlConnection = 0x222028;     // 0x80A
inline constexpr uint32_t kGetVideoOutputSources = 0x22202C;        // 0x80B
inline constexpr uint32_t kGetVideoMonitoringSources = 0x222030;    // 0x80C
inline constexpr uint32_t kGetDeckControlConnections = 0x222034;    // 0x80D
inline constexpr uint32_t kSetProcessingOutputSource = 0x222038;    // 0x80E
inline constexpr uint32_t kGetProcessingOutputSources = 0x22203C;   // 0x80F
}  // namespace control_code

// The firmware library's selectors.
namespace selector {
inline constexpr uint32_t kDownloadVexaPortFirmware = 0;
inline constexpr uint32_t kDownloadVexaPortFramebuffer = 1;
inline constexpr uint32_t kReadVexaPortGammaTable = 2;
inline constexpr uint32_t kProgramVexaPortEEPROMIdentity = 3;
inline constexpr uint32_t kWriteSettingsToEEPROM = 4;
inline constexpr uint32_t kReadSettingsFromEEPROM = 5;
inline constexpr uint32_t kIsFPGARunning = 6;
inline constexpr uint32_t kGetProductID = 7;
inline constexpr uint32_t kGetFPGAVersion = 8;
inline constexpr uint32_t kSetFPGAVersion = 9;
inline constexpr uint32_t kSetVideoOutputSource = 10;
inline constexpr uint32_t kSetVideoMonitoringSource = 11;
inline constexpr uint32_t kSetDeckControlConnection = 12;
inline constexpr uint32_t kSetProcessingOutputSource = 13;
inline constexpr uint32_t kGetVideoOutputSources = 14;
inline constexpr uint32_t kGetVideoMonitoringSources = 15;
inline constexpr uint32_t kGetDeckControlConnections = 16;
inline constexpr uint32_t kGetProcessingOutputSources = 17;
inline constexpr uint32_t kBeginFirmwareDownload = 18;
inline constexpr uint32_t kEndFirmwareDownload = 19;
inline constexpr uint32_t kSetFrameStoreGlobalAlpha = 20;
inline constexpr uint32_t kCount = 21;
}  // namespace selector

enum class RequestForm : uint32_t {
  Open = 0,               // open the router (code 0); first on every connection
  ControlCode = 1,        // a Windows control code
  SelectorScalar = 2,     // a firmware library selector, scalar form
  SelectorStructure = 3,  // a firmware library selector, structure form
};
inline constexpr uint32_t kRequestFormCount = 4;

struct RequestKind {
  RequestForm form = RequestForm::Open;
  uint32_t code = 0;
  friend bool operator==(const RequestKind&, const RequestKind&) = default;
};

// ---- Status codes ---------------------------------------------------------

inline constexpr uint32_t kStatusSuccess = 0;

// Why a driver refused a request; FailureStatus gives the code its caller's
// platform used for it.
enum class DeviceFailure : uint8_t {
  UnknownRequest,   // no such control code or selector, or the wrong form
  BadArgument,      // wrong input length, value out of range
  BufferTooSmall,   // output capacity below what the answer needs
  NotOpen,          // a request before the open request
  NotReady,         // the router cannot do it now (firmware download state)
  DeviceError,      // the router failed
  Busy,             // the router refuses to be opened now
  Malformed,        // the request could not be read (bad magic or length)
};

// Windows system error codes.
inline constexpr uint32_t kWinErrorInvalidFunction = 1;
inline constexpr uint32_t kWinErrorInvalidHandle = 6;
inline constexpr uint32_t kWinErrorInvalidData = 13;
inline constexpr uint32_t kWinErrorNotReady = 21;
inline constexpr uint32_t kWinErrorGenFailure = 31;
inline constexpr uint32_t kWinErrorInvalidParameter = 87;
inline constexpr uint32_t kWinErrorInsufficientBuffer = 122;
inline constexpr uint32_t kWinErrorBusy = 170;

// IOKit return codes.
inline constexpr uint32_t kIOReturnBadArgument = 0xE00002C2;
inline constexpr uint32_t kIOReturnUnsupported = 0xE00002C7;
inline constexpr uint32_t kIOReturnIOError = 0xE00002CA;
inline constexpr uint32_t kIOReturnNotOpen = 0xE00002CD;
inline constexpr uint32_t kIOReturnBusy = 0xE00002D5;
inline constexpr uint32_t kIOReturnNotReady = 0xE00002D8;

// The status a driver answers for `failure` of a request of `form`.
uint32_t FailureStatus(RequestForm form, DeviceFailure failure);

// ---- Wire format ----------------------------------------------------------

inline constexpr uint32_t kRequestMagic = 0x51525856;  // "VXRQ" in memory
inline constexpr uint32_t kAnswerMagic = 0x4E415856;   // "VXAN" in memory
inline constexpr std::size_t kRequestHeaderBytes = 20;
inline constexpr std::size_t kAnswerHeaderBytes = 12;
// The largest input a request may carry: the frame image (8,847,360 bytes)
// and firmware blocks (262,144 bytes) fit with room to spare.
inline constexpr uint32_t kMaxRequestInputBytes = 16u << 20;
// The largest output a request may ask for or an answer may carry.
inline constexpr uint32_t kMaxRequestOutputBytes = 16u << 20;

struct RequestHeader {
  RequestKind kind;
  uint32_t inputBytes = 0;
  uint32_t outputCapacity = 0;
};

struct AnswerHeader {
  uint32_t status = kStatusSuccess;
  uint32_t outputBytes = 0;
};

using RequestHeaderBytes = std::array<uint8_t, kRequestHeaderBytes>;
using AnswerHeaderBytes = std::array<uint8_t, kAnswerHeaderBytes>;

RequestHeaderBytes EncodeRequestHeader(const RequestHeader& header);
AnswerHeaderBytes EncodeAnswerHeader(const AnswerHeader& header);

// Decodes a request header. False (and `header` unspecified) when the magic
// is wrong, the form unknown or a length above its limit: the stream cannot
// be trusted after that.
bool DecodeRequestHeader(std::span<const uint8_t, kRequestHeaderBytes> bytes, RequestHeader& header);
// Decodes an answer header. False when the magic is wrong or the output
// length is above `outputCapacity`.
bool DecodeAnswerHeader(std::span<const uint8_t, kAnswerHeaderBytes> bytes, uint32_t outputCapacity,
                        AnswerHeader& header);

// Little-endian 32-bit fields inside request and answer bodies.
uint32_t LoadLe32(const uint8_t* bytes);
void StoreLe32(uint8_t* bytes, uint32_t value);

// ---- Byte block -------------------------------------------------------------

// A resizable block of bytes that never clears or copies what it holds on a
// resize: growing may lose the contents, shrinking keeps the allocation.
// Request inputs are read straight into one.
class ByteBlock {
 public:
  void Resize(std::size_t size);
  std::size_t size() const { return size_; }
  uint8_t* data() { return data_.get(); }
  std::span<uint8_t> span() { return {data_.get(), size_}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// ---- Incremental readers ----------------------------------------------------

enum class ReadProgress : uint8_t { NeedMore, Complete, Malformed };

// Reads one request at a time from the bytes a driver receives. The I/O
// layer reads into Space() and reports how many bytes arrived with
// Commit(); the reader never asks for a byte beyond the current request, so
// a client that sends its next request early leaves it in the socket.
class RequestReader {
 public:
  // Where the next bytes go: the rest of the header, then the rest of the
  // input. Empty once the request is complete or malformed.
  std::span<uint8_t> Space();
  // Whether the header is still being read (then the input).
  bool ReadingHeader() const { return headerFill_ < kRequestHeaderBytes; }
  // Once the header is in and before any input byte: reads the input
  // straight into `destination` (exactly the input's size) instead of the
  // reader's own buffer, so a large input needs no copy. False, changing
  // nothing, at any other time or for another size.
  bool SetInputDestination(std::span<uint8_t> destination);
  // Takes `count` bytes written at the start of Space(). Complete when the
  // whole request is in; Malformed when the header does not decode (the
  // connection must then be dropped after answering).
  ReadProgress Commit(std::size_t count);
  ReadProgress Progress() const { return progress_; }

  // Valid once complete.
  const RequestHeader& Header() const { return header_; }
  std::span<const uint8_t> Input() const { return target_; }

  // Forgets the current request and waits for the next one.
  void Next();

 private:
  RequestHeaderBytes headerBytes_{};
  std::size_t headerFill_ = 0;
  RequestHeader header_;
  ByteBlock input_;
  std::span<uint8_t> target_;  // where the input goes: input_ or the destination
  std::size_t inputFill_ = 0;
  ReadProgress progress_ = ReadProgress::NeedMore;
};

// Reads one answer into the caller's output buffer. Spaces() gives up to two
// places for a scatter read: while the header is still incomplete, the rest
// of the header and then the whole output buffer (an answer usually arrives
// in one read); afterwards the rest of the output.
class AnswerReader {
 public:
  explicit AnswerReader(std::span<uint8_t> output) : output_(output) {}

  // Fills `spaces` and returns how many of them are used (0 when done).
  std::size_t Spaces(std::array<std::span<uint8_t>, 2>& spaces);
  // Takes `count` bytes written across Spaces() in order. Malformed when the
  // header does not decode, the answer claims more than the output buffer,
  // or more bytes arrived than the answer holds.
  ReadProgress Commit(std::size_t count);

  // Valid once complete.
  const AnswerHeader& Header() const { return header_; }

 private:
  std::span<uint8_t> output_;
  AnswerHeaderBytes headerBytes_{};
  std::size_t headerFill_ = 0;
  std::size_t outputFill_ = 0;
  AnswerHeader header_;
  ReadProgress progress_ = ReadProgress::NeedMore;
};

// ---- Client side ----------------------------------------------------------

// How long a client waits for the driver to take a request or answer it.
inline constexpr int kDeviceAnswerTimeoutMs = 30000;

// The outcome of one request. `delivered` is false when the connection
// failed (the driver went away, did not answer in time, or answered
// nonsense); the channel is then shut down and every later request fails.
struct CallResult {
  bool delivered = false;
  uint32_t status = kStatusSuccess;
  uint32_t outputBytes = 0;

  bool Succeeded() const { return delivered && status == kStatusSuccess; }
};

// One open connection to a router. Not thread-safe: one request at a time.
class DeviceChannel {
 public:
  DeviceChannel() = default;
  ~DeviceChannel();
  DeviceChannel(const DeviceChannel&) = delete;
  DeviceChannel& operator=(const DeviceChannel&) = delete;

  // Connects to the router socket at `path` and opens the router. False when
  // the socket cannot be reached or the driver refuses the open; `error`
  // then says which call failed and why, or the refusal status.
  bool Open(const std::filesystem::path& path, std::string* error = nullptr);
  // Closes the connection (nothing when closed).
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The connected socket, for watching it for a hang-up; -1 when closed.
  int fd() const { return fd_; }

  // Sends one request and waits for its answer. The input goes out without
  // a copy; the output is read straight into `output` (its size is the
  // capacity).
  CallResult Call(RequestKind kind, std::span<const uint8_t> input, std::span<uint8_t> output);

 private:
  bool SendRequest(const RequestHeaderBytes& header, std::span<const uint8_t> input);
  bool ReceiveAnswer(AnswerReader& reader);
  void Break();

  int fd_ = -1;
  bool broken_ = false;
};

// ---- Driver side ----------------------------------------------------------

// The longest socket path a Unix socket address holds.
inline constexpr std::size_t kMaxSocketPathBytes = 107;

// Makes a listening router socket at `path`, non-blocking and close-on-exec.
// The socket is bound under a temporary name in the same directory and
// renamed into place once it listens, so whoever sees the name appear can
// connect at once. Only its owner and the device directory's group may
// connect (mode 0660, the directory's group where this process may give it).
// A stale socket left at `path` by a driver that died is
// replaced; a live one is not (EADDRINUSE). Returns the descriptor, or -1
// with `error` naming the failing call and its reason.
int ListenDeviceSocket(const std::filesystem::path& path, std::string* error);

// "call: strerror(errno)" for error texts.
std::string SystemErrorText(std::string_view call, int errnum);

}  // namespace vexaport
