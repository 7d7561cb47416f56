/*
 * Carries router requests over Unix stream sockets between a client channel and a driver's
 * listening socket. A request is a header of five little-endian 32-bit fields (magic, form, code,
 * input length, output capacity) followed by the input; an answer is a header of magic, status and
 * output length followed by at most the capacity the request offered. DeviceChannel sends with
 * sendmsg and gathers the answer through an AnswerReader, while the driver side parses what
 * arrives with a RequestReader; each reader is fed piecewise by asking it for space, receiving
 * into that space, then committing the count. The file also finds router sockets in the device
 * directory and builds the abstract name used as a per-directory driver mutex.
 */
#include "common/device_transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace vexaport {
namespace {

// Fills a Unix socket address; false when the path does not fit.
bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string& text = path.native();
  // An empty path or one longer than kMaxSocketPathBytes is refused before anything is copied; the
  // memset leaves zero bytes after a path shorter than sun_path.
  if (text.empty() || text.size() > kMaxSocketPathBytes) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  return true;
}

void SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// Whether a live driver listens on the socket at `path`.
bool SocketIsLive(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (!MakeAddress(path, address)) return false;
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  // A successful connect means some process is accepting on the socket; a socket file left by a
  // driver that is gone refuses the connection and counts as not live.
  const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return live;
}

}  // namespace

// ---- The driver mutex -----------------------------------------------------

std::string DriverMutexName(const std::filesystem::path& deviceDir) {
  std::string name = "com.veltrane-design.vexaport.server";
  std::error_code ec;
  // The same router reached through a link is still the same router.
  std::filesystem::path dir = std::filesystem::weakly_canonical(std::filesystem::absolute(deviceDir, ec), ec);
  // If absolute or weakly_canonical fails, the directory is used as passed in; it is still
  // normalised and stripped of trailing slashes below.
  if (ec) dir = deviceDir;
  std::string text = dir.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // The abstract name lives in sun_path after its leading NUL.
  if (name.size() + 1 + text.size() <= kMaxSocketPathBytes - 1) return name + ":" + text;
  // When prefix, colon and directory would not fit after the abstract name's leading NUL, the
  // directory is replaced by its 64-bit hash printed as 16 hex digits, with '#' instead of ':' so
  // a hashed name can never equal a plain one.
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a, 64 bits
  for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return name + "#" + hex;
}

// Binds in the abstract namespace: sun_path starts with a NUL and the name follows. Returns 0 on
// success or the errno value, not the usual -1.
int BindAbstractName(int fd, std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The length covers exactly the family, the leading NUL and the name, because every byte inside
  // the length is part of an abstract name.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
}

// ---- Where routers are ----------------------------------------------------

std::filesystem::path DeviceDirectory() {
  const char* dir = std::getenv(kDeviceDirEnvVar);
  // An unset or empty environment variable falls back to the default directory.
  return (dir != nullptr && *dir != '\0') ? std::filesystem::path(dir) : std::filesystem::path(kDefaultDeviceDir);
}

// Matches when the file name begins with kDeviceInterfaceGuid, ignoring ASCII case; anything may
// follow the prefix, and a name shorter than it never matches.
bool IsDeviceInterfaceName(std::string_view fileName) {
  if (fileName.size() < kDeviceInterfaceGuid.size()) return false;
  for (std::size_t i = 0; i < kDeviceInterfaceGuid.size(); ++i) {
    const auto a = static_cast<unsigned char>(fileName[i]);
    const auto b = static_cast<unsigned char>(kDeviceInterfaceGuid[i]);
    if (std::toupper(a) != std::toupper(b)) return false;
  }
  return true;
}

std::vector<std::filesystem::path> ListDeviceInterfaces(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  // Errors arrive through error_code, so a missing or unreadable directory yields an empty list
  // instead of an exception.
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return found;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    // An error while advancing ends the scan but keeps the entries already found.
    if (ec) break;
    const auto& entry = *it;
    std::error_code typeError;
    // An entry whose type cannot be read is skipped rather than ending the scan.
    if (IsDeviceInterfaceName(entry.path().filename().native()) && entry.is_socket(typeError)) {
      found.push_back(entry.path());
    }
  }
  // Sorting by file name gives repeated scans the same order of routers.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
  return found;
}

// ---- Status codes ---------------------------------------------------------

uint32_t FailureStatus(RequestForm form, DeviceFailure failure) {
  struct Codes {
    uint32_t windows;
    uint32_t iokit;
  };
  // In the order of DeviceFailure.
  static constexpr std::array<Codes, 8> kCodes = {{
      {kWinErrorInvalidFunction, kIOReturnUnsupported},      // UnknownRequest
      {kWinErrorInvalidParameter, kIOReturnBadArgument},     // BadArgument
      {kWinErrorInsufficientBuffer, kIOReturnBadArgument},   // BufferTooSmall
      {kWinErrorInvalidHandle, kIOReturnNotOpen},            // NotOpen
      {kWinErrorNotReady, kIOReturnNotReady},                // NotReady
      {kWinErrorGenFailure, kIOReturnIOError},               // DeviceError
      {kWinErrorBusy, kIOReturnBusy},                        // Busy
      {kWinErrorInvalidData, kIOReturnBadArgument},          // Malformed
  }};
  // at() throws std::out_of_range for a DeviceFailure beyond the table instead of reading past it.
  const Codes& codes = kCodes.at(static_cast<std::size_t>(failure));
  // The two selector forms get IOKit-style codes, every other form the Windows code: Busy under
  // SelectorScalar gives kIOReturnBusy, under Open kWinErrorBusy.
  const bool iokit = form == RequestForm::SelectorScalar || form == RequestForm::SelectorStructure;
  return iokit ? codes.iokit : codes.windows;
}

// ---- Wire format ----------------------------------------------------------

uint32_t LoadLe32(const uint8_t* bytes) {
  // Assembling byte by byte keeps the wire little-endian on any host and needs no alignment of
  // `bytes`.
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void StoreLe32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

RequestHeaderBytes EncodeRequestHeader(const RequestHeader& header) {
  RequestHeaderBytes bytes{};
  StoreLe32(&bytes[0], kRequestMagic);
  StoreLe32(&bytes[4], static_cast<uint32_t>(header.kind.form));
  StoreLe32(&bytes[8], header.kind.code);
  StoreLe32(&bytes[12], header.inputBytes);
  StoreLe32(&bytes[16], header.outputCapacity);
  return bytes;
}

AnswerHeaderBytes EncodeAnswerHeader(const AnswerHeader& header) {
  AnswerHeaderBytes bytes{};
  StoreLe32(&bytes[0], kAnswerMagic);
  StoreLe32(&bytes[4], header.status);
  StoreLe32(&bytes[8], header.outputBytes);
  return bytes;
}

bool DecodeRequestHeader(std::span<const uint8_t, kRequestHeaderBytes> bytes, RequestHeader& header) {
  // A wrong magic or an unknown form is rejected before `header` is written; the lengths are
  // stored before their limits are checked, so a false result from the limits leaves `header`
  // filled.
  if (LoadLe32(&bytes[0]) != kRequestMagic) return false;
  const uint32_t form = LoadLe32(&bytes[4]);
  if (form >= kRequestFormCount) return false;
  header.kind = {static_cast<RequestForm>(form), LoadLe32(&bytes[8])};
  header.inputBytes = LoadLe32(&bytes[12]);
  header.outputCapacity = LoadLe32(&bytes[16]);
  return header.inputBytes <= kMaxRequestInputBytes && header.outputCapacity <= kMaxRequestOutputBytes;
}

bool DecodeAnswerHeader(std::span<const uint8_t, kAnswerHeaderBytes> bytes, uint32_t outputCapacity,
                        AnswerHeader& header) {
  if (LoadLe32(&bytes[0]) != kAnswerMagic) return false;
  header.status = LoadLe32(&bytes[4]);
  header.outputBytes = LoadLe32(&bytes[8]);
  // An answer claiming more output than the caller offered is refused, so it can never run past
  // the caller's buffer.
  return header.outputBytes <= outputCapacity;
}

// ---- Byte block -------------------------------------------------------------

void ByteBlock::Resize(std::size_t size) {
  // The buffer only grows: a smaller size keeps the allocation and changes only size_, so Next()
  // resizing to 0 keeps the memory for the next request.
  if (size > capacity_) {
    data_.reset(new uint8_t[size]);  // left uninitialised: it is about to be filled
    capacity_ = size;
  }
  size_ = size;
}

// ---- Incremental readers ----------------------------------------------------

std::span<uint8_t> RequestReader::Space() {
  // The next received bytes go to the rest of the header until it is complete, then to the rest of
  // the input target; nothing is offered once the reader has completed or failed.
  if (progress_ != ReadProgress::NeedMore) return {};
  if (headerFill_ < kRequestHeaderBytes) return std::span<uint8_t>(headerBytes_).subspan(headerFill_);
  return target_.subspan(inputFill_);
}

// Lets the caller receive the input straight into its own buffer, only once the header is decoded,
// before any input byte has arrived, and with exactly the length the header announced.
bool RequestReader::SetInputDestination(std::span<uint8_t> destination) {
  if (progress_ != ReadProgress::NeedMore || ReadingHeader() || inputFill_ != 0 ||
      destination.size() != target_.size()) {
    return false;
  }
  target_ = destination;
  return true;
}

ReadProgress RequestReader::Commit(std::size_t count) {
  if (progress_ != ReadProgress::NeedMore) return progress_;
  // Counts beyond the offered space are clipped, so a commit can never move past the end of the
  // header or of the input.
  count = std::min(count, Space().size());
  if (headerFill_ < kRequestHeaderBytes) {
    headerFill_ += count;
    if (headerFill_ < kRequestHeaderBytes) return progress_;
    if (!DecodeRequestHeader(headerBytes_, header_)) return progress_ = ReadProgress::Malformed;
    // On the header's last byte the input buffer is sized from the decoded length and becomes the
    // target; bytes past the header are never counted here, since Space offered only the header.
    input_.Resize(header_.inputBytes);
    target_ = input_.span();
    inputFill_ = 0;
  } else {
    inputFill_ += count;
  }
  // A header with inputBytes 0 completes on its last byte, since 0 equals the empty target; one
  // with inputBytes 6 needs further commits summing to 6.
  if (inputFill_ == target_.size()) progress_ = ReadProgress::Complete;
  return progress_;
}

// Prepares for the next request on the same connection; the input buffer keeps its allocation.
void RequestReader::Next() {
  headerFill_ = 0;
  inputFill_ = 0;
  header_ = {};
  input_.Resize(0);
  target_ = {};
  progress_ = ReadProgress::NeedMore;
}

// While the header is incomplete two spaces are offered, the header's remainder and then the whole
// output buffer, so one scatter read can take header and output together; after the header only
// the output still owed by outputBytes is offered.
std::size_t AnswerReader::Spaces(std::array<std::span<uint8_t>, 2>& spaces) {
  if (progress_ != ReadProgress::NeedMore) return 0;
  if (headerFill_ < kAnswerHeaderBytes) {
    spaces[0] = std::span<uint8_t>(headerBytes_).subspan(headerFill_);
    if (output_.empty()) return 1;
    spaces[1] = output_;
    return 2;
  }
  spaces[0] = output_.subspan(outputFill_, header_.outputBytes - outputFill_);
  return 1;
}

ReadProgress AnswerReader::Commit(std::size_t count) {
  if (progress_ != ReadProgress::NeedMore) return progress_;
  if (headerFill_ < kAnswerHeaderBytes) {
    // With 4 header bytes missing, a read of 10 bytes completes the header and counts 6 output
    // bytes; a read that leaves the header unfinished counts 0 output bytes.
    const std::size_t toHeader = std::min(count, kAnswerHeaderBytes - headerFill_);
    headerFill_ += toHeader;
    // A scatter read fills the header before any output byte.
    outputFill_ = std::min(count - toHeader, output_.size());
    if (headerFill_ < kAnswerHeaderBytes) return progress_;
    // Output already received beyond the header's outputBytes means the driver sent more than it
    // announced, and the answer is malformed.
    if (!DecodeAnswerHeader(headerBytes_, static_cast<uint32_t>(output_.size()), header_) ||
        outputFill_ > header_.outputBytes) {
      return progress_ = ReadProgress::Malformed;
    }
  } else {
    outputFill_ += std::min<std::size_t>(count, header_.outputBytes - outputFill_);
  }
  // An answer with outputBytes 0 completes as soon as its header does.
  if (outputFill_ == header_.outputBytes) progress_ = ReadProgress::Complete;
  return progress_;
}

// ---- Client side ----------------------------------------------------------

DeviceChannel::~DeviceChannel() { Close(); }

bool DeviceChannel::Open(const std::filesystem::path& path, std::string* error) {
  // Any earlier connection is closed first, so a failed Open leaves the channel closed.
  Close();
  sockaddr_un address{};
  if (!MakeAddress(path, address)) {
    SetError(error, "socket path too long or empty: " + path.string());
    return false;
  }
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    SetError(error, SystemErrorText("socket", errno));
    return false;
  }
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetError(error, SystemErrorText("connect " + path.string(), errno));
    Close();
    return false;
  }
  // Timeouts in both directions turn a silent router into a failed send or receive instead of a
  // hang; 2500 ms, for instance, becomes 2 s and 500000 µs.
  const timeval timeout{kDeviceAnswerTimeoutMs / 1000, (kDeviceAnswerTimeoutMs % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  // The connection counts as open only after the router accepts an Open request with no input and
  // no output; a refusal reports its status, silence or a broken stream reports no answer.
  const CallResult opened = Call({RequestForm::Open, 0}, {}, {});
  if (!opened.Succeeded()) {
    char text[96];
    if (opened.delivered) {
      std::snprintf(text, sizeof text, "the router refused the open (status 0x%08X)", opened.status);
    } else {
      std::snprintf(text, sizeof text, "the router did not answer the open request");
    }
    SetError(error, text);
    Close();
    return false;
  }
  return true;
}

void DeviceChannel::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Clearing broken_ lets the channel be opened again after Break.
  broken_ = false;
}

void DeviceChannel::Break() {
  ::shutdown(fd_, SHUT_RDWR);
  // The descriptor stays open until Close, and broken_ makes every later Call return at once.
  broken_ = true;
}

CallResult DeviceChannel::Call(RequestKind kind, std::span<const uint8_t> input, std::span<uint8_t> output) {
  // A closed or broken channel returns the default result, marked not delivered, without touching
  // the socket.
  if (fd_ < 0 || broken_) return {};
  if (input.size() > kMaxRequestInputBytes || output.size() > kMaxRequestOutputBytes) {
    // Oversized buffers are answered here with a BadArgument status marked delivered, as though
    // the router had refused them, and nothing is sent.
    return {true, FailureStatus(kind.form, DeviceFailure::BadArgument), 0};
  }
  const RequestHeader header{kind, static_cast<uint32_t>(input.size()), static_cast<uint32_t>(output.size())};
  AnswerReader reader(output);
  if (!SendRequest(EncodeRequestHeader(header), input) || !ReceiveAnswer(reader)) {
    // A failed send or receive leaves the stream somewhere inside a message, so the channel is
    // broken rather than used for another request.
    Break();
    return {};
  }
  return {true, reader.Header().status, reader.Header().outputBytes};
}

bool DeviceChannel::SendRequest(const RequestHeaderBytes& header, std::span<const uint8_t> input) {
  iovec parts[2] = {{const_cast<uint8_t*>(header.data()), header.size()},
                    {const_cast<uint8_t*>(input.data()), input.size()}};
  msghdr message{};
  message.msg_iov = parts;
  // Header and input go out as one gathered send; an empty input leaves only the header part.
  message.msg_iovlen = input.empty() ? 1 : 2;
  while (message.msg_iovlen > 0) {
    // MSG_NOSIGNAL turns a vanished driver into an EPIPE error instead of a SIGPIPE that would end
    // the process.
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;  // the driver went away, or did not take the bytes in time
    }
    auto left = static_cast<std::size_t>(sent);
    // After a partial send the parts sent in full are dropped and the first unfinished part is
    // advanced: 8 bytes of a 20-byte header sent leaves a 12-byte header part, then the input.
    while (message.msg_iovlen > 0 && left >= message.msg_iov->iov_len) {
      left -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + left;
      message.msg_iov->iov_len -= left;
    }
  }
  return true;
}

bool DeviceChannel::ReceiveAnswer(AnswerReader& reader) {
  std::array<std::span<uint8_t>, 2> spaces;
  for (;;) {
    // The reader is asked for its spaces on every pass, since they change as the header and the
    // output fill.
    const std::size_t count = reader.Spaces(spaces);
    iovec parts[2];
    for (std::size_t i = 0; i < count; ++i) parts[i] = {spaces[i].data(), spaces[i].size()};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t got = ::recvmsg(fd_, &message, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the driver closed the stream before the answer was complete; an expired timeout
    // arrives as -1.
    if (got <= 0) return false;  // closed, failed, or no answer in time
    switch (reader.Commit(static_cast<std::size_t>(got))) {
      case ReadProgress::Complete:
        return true;
      case ReadProgress::Malformed:
        return false;
      case ReadProgress::NeedMore:
        break;
    }
  }
}

// ---- Driver side ----------------------------------------------------------

namespace {

// Connecting to a Unix socket needs write permission on it: the router's
// sockets are for their owner and the group of the device directory (the
// one the service runs in), no one else. The socket takes the directory's
// group; where this process may not give it that group it keeps its own.
bool RestrictToDirectoryGroup(const std::filesystem::path& socketPath) {
  constexpr mode_t kDeviceSocketMode = 0660;
  struct stat directory {};
  if (::stat(socketPath.parent_path().c_str(), &directory) == 0) {
    struct stat socketInfo {};
    if (::lstat(socketPath.c_str(), &socketInfo) == 0 && socketInfo.st_gid != directory.st_gid) {
      (void)::lchown(socketPath.c_str(), static_cast<uid_t>(-1), directory.st_gid);
    }
  }
  return ::chmod(socketPath.c_str(), kDeviceSocketMode) == 0;
}

}  // namespace

int ListenDeviceSocket(const std::filesystem::path& path, std::string* error) {
  sockaddr_un finalAddress{};
  if (!MakeAddress(path, finalAddress)) {
    SetError(error, "socket path too long or empty: " + path.string());
    return -1;
  }
  struct stat existing{};
  // Something already at the path is handled here: anything that is not a socket is never
  // replaced, and a socket nobody listens on is left for the rename below to replace.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      SetError(error, path.string() + " exists and is not a socket");
      return -1;
    }
    // A listening socket means another driver already serves this path; it is reported as
    // EADDRINUSE and left alone.
    if (SocketIsLive(path)) {
      SetError(error, SystemErrorText("bind " + path.string(), EADDRINUSE));
      return -1;
    }
  }

  // A short temporary name in the same directory, so the rename is atomic
  // and the name fits wherever the final one does.
  static std::atomic<unsigned> serial{0};
  // The process id and a per-process counter keep temporary names apart between drivers and
  // between successive calls.
  const std::filesystem::path temporary =
      path.parent_path() / (".vxp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  sockaddr_un temporaryAddress{};
  if (!MakeAddress(temporary, temporaryAddress)) {
    SetError(error, "socket path too long: " + temporary.string());
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(error, SystemErrorText("socket", errno));
    return -1;
  }
  ::unlink(temporary.c_str());
  constexpr int kListenBacklog = 16;
  const char* failed = nullptr;
  // The socket is bound, listening and restricted before it appears under its final name, so no
  // client ever reaches it before it listens or while its permissions are still the defaults.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&temporaryAddress), sizeof temporaryAddress) != 0) {
    failed = "bind";
  } else if (::listen(fd, kListenBacklog) != 0) {
    failed = "listen";
  } else if (!RestrictToDirectoryGroup(temporary)) {
    failed = "chmod";
  } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
    failed = "rename";
  }
  if (failed != nullptr) {
    // errno is captured before close and unlink can change it.
    const int errnum = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    SetError(error, SystemErrorText(std::string(failed) + " " + path.string(), errnum));
    return -1;
  }
  // The descriptor is nonblocking and close-on-exec, and the caller owns it.
  return fd;
}

std::string SystemErrorText(std::string_view call, int errnum) {
  return std::string(call) + ": " + std::strerror(errnum);
}

}  // namespace vexaport
