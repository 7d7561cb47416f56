// The VexaportEmulator program over its socket and its console: the firmware
// library's selectors, the firmware download, malformed requests, faults,
// plug and unplug, and the PNG dump.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QImage>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/device_transport.h"
#include "emulator/router_state.h"
#include "tests/emulator/emulator_process.h"
#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

using testing::EmulatorProcess;
using testing::TempDir;
using namespace std::chrono_literals;

// Four bytes per word, each stored with StoreLe32. For example, {0, 1} becomes 8 bytes.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  std::size_t at = 0;
  for (uint32_t word : words) StoreLe32(&bytes[4 * at++], word);
  return bytes;
}

// A raw connection to a router socket, for sending bytes the layer never
// would.
class RawSocket {
 public:
  // The connect result is only recorded; tests check connected() themselves. The 5-second receive
  // timeout makes a missing answer fail recv instead of hanging the test.
  explicit RawSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled and the copy is bounded by size - 1, so sun_path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawSocket() { ::close(fd_); }
  bool connected() const { return connected_; }

  bool Send(std::span<const uint8_t> bytes) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error rather than SIGPIPE. A partial send
    // counts as failure. An empty span sends 0 bytes and counts as success.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool SendRequest(RequestForm form, uint32_t code, std::span<const uint8_t> input, uint32_t capacity) {
    const auto header = EncodeRequestHeader({{form, code}, static_cast<uint32_t>(input.size()), capacity});
    // Header and input go out as two sends, so the router has to join them from the stream.
    return Send(header) && Send(input);
  }
  // The next answer's status, or nullopt when none came.
  std::optional<uint32_t> ReceiveStatus() {
    std::array<uint8_t, kAnswerHeaderBytes> header;
    // MSG_WAITALL blocks for the whole header or until the receive timeout.
    if (::recv(fd_, header.data(), header.size(), MSG_WAITALL) != static_cast<ssize_t>(header.size())) {
      return std::nullopt;
    }
    // The output length at offset 8 is read so the output can be drained, which keeps the next
    // answer aligned on the stream. The output itself is thrown away, and the status comes from
    // offset 4.
    std::vector<uint8_t> output(LoadLe32(&header[8]));
    if (!output.empty() && ::recv(fd_, output.data(), output.size(), MSG_WAITALL) != static_cast<ssize_t>(output.size())) {
      return std::nullopt;
    }
    return LoadLe32(&header[4]);
  }
  // Whether the router closed the connection (a reset when it left bytes
  // of ours unread).
  bool ClosedByPeer() {
    uint8_t byte;
    const ssize_t got = ::recv(fd_, &byte, 1, 0);
    // 0 is an orderly close and ECONNRESET a reset. A receive timeout or any data read counts as
    // not closed.
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
  bool connected_ = false;
};

class EmulatorTest : public ::testing::Test {
 protected:
  // A failing ASSERT here ends the test before its body runs.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(router_.Start(&error)) << error;
    ASSERT_TRUE(channel_.Open(router_.SocketPath(), &error)) << error;
  }

  // The scalars travel as the request input, packed by Words.
  CallResult Selector(uint32_t code, std::initializer_list<uint32_t> scalars, std::span<uint8_t> output = {}) {
    const auto input = Words(scalars);
    return channel_.Call({RequestForm::SelectorScalar, code}, input, output);
  }
  CallResult Structure(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output = {}) {
    return channel_.Call({RequestForm::SelectorStructure, code}, input, output);
  }
  // A scalar selector with one 32-bit output.
  std::optional<uint32_t> ScalarOut(uint32_t code) {
    std::array<uint8_t, 4> out{};
    const auto result = Selector(code, {}, out);
    // The result is nullopt both on a failing status and when the answer is not exactly one 4-byte
    // value.
    if (!result.Succeeded() || result.outputBytes != 4) return std::nullopt;
    return LoadLe32(out.data());
  }

  TempDir dir_;
  EmulatorProcess router_{testing::EmulatorOptions{dir_.path(), "7", 5, {}}};
  DeviceChannel channel_;
};

TEST_F(EmulatorTest, ScalarSelectorsAnswerAndChangeTheRouter) {
  namespace sel = selector;
  EXPECT_EQ(ScalarOut(sel::kIsFPGARunning), 1u);
  EXPECT_EQ(ScalarOut(sel::kGetFPGAVersion), 5u);
  EXPECT_EQ(ScalarOut(sel::kGetProductID), kRouterProductId);
  EXPECT_EQ(ScalarOut(sel::kReadSettingsFromEEPROM), 0u);

  EXPECT_TRUE(Selector(sel::kSetFPGAVersion, {2}).Succeeded());
  EXPECT_TRUE(Selector(sel::kWriteSettingsToEEPROM, {0xABCD}).Succeeded());
  EXPECT_TRUE(Selector(sel::kProgramVexaPortEEPROMIdentity, {}).Succeeded());
  EXPECT_TRUE(Selector(sel::kSetFrameStoreGlobalAlpha, {128}).Succeeded());
  EXPECT_TRUE(Selector(sel::kSetVideoOutputSource, {1, static_cast<uint32_t>(-1)}).Succeeded());
  EXPECT_TRUE(Selector(sel::kSetVideoMonitoringSource, {2, 9}).Succeeded());
  EXPECT_TRUE(Selector(sel::kSetDeckControlConnection, {0, 11}).Succeeded());
  EXPECT_TRUE(Selector(sel::kSetProcessingOutputSource, {1, 4}).Succeeded());
  EXPECT_EQ(ScalarOut(sel::kGetFPGAVersion), 2u);
  EXPECT_EQ(ScalarOut(sel::kReadSettingsFromEEPROM), 0xABCDu);

  const auto state = router_.State();
  EXPECT_EQ(state["fpgaVersion"], 2);
  EXPECT_EQ(state["eepromSettings"], 0xABCD);
  EXPECT_EQ(state["eepromIdentityProgrammed"], true);
  EXPECT_EQ(state["globalAlpha"], 128);
  EXPECT_EQ(state["videoOutputs"][1], -1);
  EXPECT_EQ(state["monitoringOutputs"][2], 9);
  EXPECT_EQ(state["deckConnections"][0], 11);
  EXPECT_EQ(state["deckConnections"][11], 0);
  EXPECT_EQ(state["processingUnits"][1], 4);
  EXPECT_EQ(state["requests"]["sel:GetFPGAVersion"], 2);

  // The table requests keep their two scalars (address, size) and get the
  // table back; the size limits the answer like the capacity does.
  std::array<uint8_t, 12> table{};
  // The scalars are an address of 0x1000 and a size of 12, matching the 12-byte buffer.
  auto got = Selector(sel::kGetVideoOutputSources, {0x1000, 12}, table);
  ASSERT_TRUE(got.Succeeded());
  EXPECT_EQ(got.outputBytes, 12u);
  EXPECT_EQ(table[1], 0xFF);
  // A size of 6 is smaller than the 12-byte table, and the request fails instead of returning part
  // of the table.
  EXPECT_FALSE(Selector(sel::kGetVideoOutputSources, {0x1000, 6}, table).Succeeded());
  got = Selector(sel::kGetProcessingOutputSources, {0x1000, 12}, table);
  EXPECT_EQ(got.outputBytes, 2u);
  EXPECT_EQ(table[1], 4);

  std::vector<uint8_t> gamma(kGammaTableBytes);
  got = Structure(sel::kReadVexaPortGammaTable, {}, gamma);
  ASSERT_TRUE(got.Succeeded());
  EXPECT_EQ(got.outputBytes, kGammaTableBytes);
  // Word 1023 of the gamma table, at byte offset 4092, holds 1023.
  EXPECT_EQ(LoadLe32(&gamma[4 * 1023]), 1023u);
}

TEST_F(EmulatorTest, FirmwareIsTakenOnlyBetweenBeginAndEnd) {
  namespace sel = selector;
  // Sizes are chosen so the expected total is 262144 + 1001 = 263145 bytes.
  const std::vector<uint8_t> block(262144, 0x99);
  const std::vector<uint8_t> tail(1001, 0x13);

  // Before BeginFirmwareDownload, neither a block nor the end is accepted.
  EXPECT_EQ(Structure(sel::kDownloadVexaPortFirmware, block).status, kIOReturnNotReady);
  EXPECT_EQ(Selector(sel::kEndFirmwareDownload, {}).status, kIOReturnNotReady);

  ASSERT_TRUE(Selector(sel::kBeginFirmwareDownload, {}).Succeeded());
  EXPECT_EQ(ScalarOut(sel::kIsFPGARunning), 0u);
  // While the logic is being loaded, routing requests are refused too.
  EXPECT_EQ(Selector(sel::kSetVideoOutputSource, {0, 1}).status, kIOReturnNotReady) << "no routing without logic";
  ASSERT_TRUE(Structure(sel::kDownloadVexaPortFirmware, block).Succeeded());
  ASSERT_TRUE(Structure(sel::kDownloadVexaPortFirmware, tail).Succeeded());
  auto state = router_.State();
  EXPECT_EQ(state["firmwareDownloading"], true);
  EXPECT_EQ(state["fpgaRunning"], false);
  EXPECT_EQ(state["firmwareBytes"], block.size() + tail.size());

  ASSERT_TRUE(Selector(sel::kEndFirmwareDownload, {}).Succeeded());
  ASSERT_TRUE(Selector(sel::kSetFPGAVersion, {2}).Succeeded());
  state = router_.State();
  EXPECT_EQ(state["firmwareDownloading"], false);
  EXPECT_EQ(state["fpgaRunning"], true);
  EXPECT_EQ(state["fpgaVersion"], 2);
  EXPECT_EQ(state["requests"]["sel:DownloadVexaPortFirmware"], 3);

  // A new download starts the count afresh.
  ASSERT_TRUE(Selector(sel::kBeginFirmwareDownload, {}).Succeeded());
  EXPECT_EQ(router_.State()["firmwareBytes"], 0);
}

TEST_F(EmulatorTest, BadRequestsGetAFailingStatusAndTheRouterServesOn) {
  // One byte less than this is the "frame of the wrong size" case.
  const auto frameSize = static_cast<uint32_t>(kFrameBufferBytes);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // sent on a fresh connection after the open request
    uint32_t status;
    bool closes;
  };
  // Builds header plus input as one buffer. The capacity defaults to 0, which suits requests with
  // no output.
  auto request = [](RequestForm form, uint32_t code, std::vector<uint8_t> input, uint32_t capacity = 0) {
    const auto header = EncodeRequestHeader({{form, code}, static_cast<uint32_t>(input.size()), capacity});
    input.insert(input.begin(), header.begin(), header.end());
    return input;
  };
  auto badMagic = request(RequestForm::ControlCode, control_code::kSetVideoOutputSource, Words({0, 1}));
  // Flipping byte 0 breaks the magic number while leaving the rest of the header valid.
  badMagic[0] ^= 0xFF;
  auto tooLong = request(RequestForm::ControlCode, control_code::kDownloadVexaPortFramebuffer, {});
  // Offset 12 holds the input length, set here one above the limit. Offset 4, changed below, holds
  // the form.
  StoreLe32(&tooLong[12], kMaxRequestInputBytes + 1);
  auto badForm = request(RequestForm::ControlCode, 0, {});
  StoreLe32(&badForm[4], 9);
  const Case cases[] = {
      {"unknown control code", request(RequestForm::ControlCode, 0x222008, {}), kWinErrorInvalidFunction, false},
      {"unknown selector", request(RequestForm::SelectorScalar, 21, {}), kIOReturnUnsupported, false},
      {"input too short", request(RequestForm::ControlCode, control_code::kSetVideoOutputSource, Words({0})),
       kWinErrorInvalidParameter, false},
      {"input too long", request(RequestForm::ControlCode, control_code::kReadDeviceRegister, Words({1, 2}), 4),
       kWinErrorInvalidParameter, false},
      {"no room for the value", request(RequestForm::ControlCode, control_code::kReadDeviceRegister, Words({1}), 2),
       kWinErrorInsufficientBuffer, false},
      {"frame of the wrong size", request(RequestForm::ControlCode, control_code::kDownloadVexaPortFramebuffer,
                                          std::vector<uint8_t>(frameSize - 1)),
       kWinErrorInvalidParameter, false},
      {"selector in the wrong form", request(RequestForm::SelectorStructure, selector::kGetFPGAVersion, {}, 4),
       kIOReturnBadArgument, false},
      {"wrong scalar count", request(RequestForm::SelectorScalar, selector::kSetFPGAVersion, Words({1, 2})),
       kIOReturnBadArgument, false},
      {"bad magic", badMagic, kWinErrorInvalidData, true},
      {"input above the limit", tooLong, kWinErrorInvalidData, true},
      {"unknown form", badForm, kWinErrorInvalidData, true},
  };
  for (const Case& c : cases) {
    RawSocket raw(router_.SocketPath());
    ASSERT_TRUE(raw.connected()) << c.what;
    ASSERT_TRUE(raw.SendRequest(RequestForm::Open, 0, {}, 0));
    ASSERT_EQ(raw.ReceiveStatus(), kStatusSuccess);
    ASSERT_TRUE(raw.Send(c.bytes)) << c.what;
    EXPECT_EQ(raw.ReceiveStatus(), c.status) << c.what;
    // The three cases that close are header faults. After one of these the router cannot tell
    // where the next request would begin.
    if (c.closes) {
      EXPECT_TRUE(raw.ClosedByPeer()) << c.what;
    } else {
      ASSERT_TRUE(raw.SendRequest(RequestForm::ControlCode, control_code::kSetVideoOutputSource, Words({0, 3}), 0));
      EXPECT_EQ(raw.ReceiveStatus(), kStatusSuccess) << c.what << ": the connection serves on";
    }
  }

  // Nothing but the open before the open.
  RawSocket unopened(router_.SocketPath());
  // A connection that skipped the Open request is refused with an invalid-handle status.
  ASSERT_TRUE(unopened.SendRequest(RequestForm::ControlCode, control_code::kSetVideoOutputSource, Words({0, 1}), 0));
  EXPECT_EQ(unopened.ReceiveStatus(), kWinErrorInvalidHandle);

  const auto state = router_.State();
  EXPECT_EQ(state["videoOutputs"][0], 3);
  // The unknown control code, the unknown selector and the three unreadable headers make 5.
  EXPECT_EQ(state["requests"]["unknown"], 5);  // two unknown kinds and three unreadable requests
  // The fixture's own channel is still served after all of the above.
  EXPECT_TRUE(channel_.Call({RequestForm::ControlCode, control_code::kSetVideoOutputSource}, Words({0, 2}), {})
                  .Succeeded());
}

TEST_F(EmulatorTest, APeerThatLeavesMidRequestIsForgotten) {
  // Only kSent bytes of the kFrameBufferBytes that the header promises are sent before the socket
  // closes.
  constexpr std::size_t kSent = 100000;
  {
    RawSocket raw(router_.SocketPath());
    ASSERT_TRUE(raw.SendRequest(RequestForm::Open, 0, {}, 0));
    ASSERT_EQ(raw.ReceiveStatus(), kStatusSuccess);
    const auto header = EncodeRequestHeader(
        {{RequestForm::ControlCode, control_code::kDownloadVexaPortFramebuffer}, kFrameBufferBytes, 0});
    ASSERT_TRUE(raw.Send(header));
    ASSERT_TRUE(raw.Send(std::vector<uint8_t>(kSent, 0xAB)));
  }
  {
    RawSocket raw(router_.SocketPath());
    // Seven bytes are fewer than a request header, so this peer leaves while the header is still
    // incomplete.
    ASSERT_TRUE(raw.Send(std::vector<uint8_t>(7, 0)));  // not even a whole header
  }
  // The router still answers. Like the router's frame store, the frame
  // buffer shows what arrived of the frame that was cut off.
  ASSERT_TRUE(channel_.Call({RequestForm::ControlCode, control_code::kSetVideoOutputSource}, Words({5, 1}), {})
                  .Succeeded());
  const auto after = router_.State();
  std::vector<uint8_t> expected(kFrameBufferBytes, 0);
  // The expected buffer is the first 100000 bytes as 0xAB and the rest still zero from power-up.
  std::fill_n(expected.begin(), kSent, 0xAB);
  EXPECT_EQ(after["frameBufferSha256"], Sha256Hex(expected));
  // Only channel_ remains, since both raw connections were dropped.
  EXPECT_EQ(after["connections"], 1);
  EXPECT_EQ(after["videoOutputs"][5], 1);
}

TEST_F(EmulatorTest, FaultCommandsFailDelayAndShortenAnswers) {
  const RequestKind setOutput{RequestForm::ControlCode, control_code::kSetVideoOutputSource};
  // The count 2 makes the next two SetVideoOutputSource calls fail, and the third succeeds.
  ASSERT_EQ(router_.Command("fail SetVideoOutputSource 2"), "ok");
  EXPECT_EQ(channel_.Call(setOutput, Words({0, 1}), {}).status, kWinErrorGenFailure);
  EXPECT_EQ(channel_.Call(setOutput, Words({0, 1}), {}).status, kWinErrorGenFailure);
  EXPECT_TRUE(channel_.Call(setOutput, Words({0, 1}), {}).Succeeded());
  // Selector kinds carry a "sel:" prefix; control codes use the plain name.
  ASSERT_EQ(router_.Command("fail sel:GetFPGAVersion 1"), "ok");
  EXPECT_FALSE(ScalarOut(selector::kGetFPGAVersion));
  EXPECT_EQ(ScalarOut(selector::kGetFPGAVersion), 5u);

  // The processing table answer is cut to 1 byte even though the buffer has room for 2.
  ASSERT_EQ(router_.Command("short processingUnits 1"), "ok");
  std::array<uint8_t, 2> units{};
  EXPECT_EQ(channel_.Call({RequestForm::ControlCode, control_code::kGetProcessingOutputSources}, {}, units).outputBytes,
            1u);

  // A held-back answer holds back only its own connection.
  ASSERT_EQ(router_.Command("delay 400"), "ok");
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    EXPECT_TRUE(channel_.Call(setOutput, Words({0, 2}), {}).Succeeded());
    answered = true;
  });
  bool appliedBeforeAnswer = false;
  // The test thread keeps asking the console while the call waits out the delay.
  // appliedBeforeAnswer becomes true only if output 0 already reads 2 while the call has not
  // returned.
  while (!answered && !appliedBeforeAnswer) {
    appliedBeforeAnswer = router_.State()["videoOutputs"][0] == 2 && !answered;
    std::this_thread::sleep_for(10ms);
  }
  caller.join();
  EXPECT_TRUE(appliedBeforeAnswer) << "applied at once, answered later; the console is served meanwhile";
  // The call cannot finish before the 400 ms delay has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);

  ASSERT_EQ(router_.Command("reset-faults"), "ok");
  // After reset-faults the full 2-byte table comes back.
  EXPECT_EQ(channel_.Call({RequestForm::ControlCode, control_code::kGetProcessingOutputSources}, {}, units).outputBytes,
            2u);

  // Each refused command must get exactly this reply. "unknown" appears as a request counter in
  // the state but is not accepted as a kind for fail.
  const std::pair<const char*, const char*> refused[] = {
      {"fail NoSuchRequest 1", "error: unknown request kind 'NoSuchRequest'"},
      {"fail unknown 1", "error: unknown request kind 'unknown'"},
      {"fail open", "error: usage: fail KIND COUNT"},
      {"short outputs 8", "error: unknown table 'outputs'"},
      {"delay soon", "error: usage: delay MILLISECONDS"},
      {"frobnicate", "error: unknown command 'frobnicate'"},
  };
  for (const auto& [command, reply] : refused) EXPECT_EQ(router_.Command(command), reply) << command;
}

TEST_F(EmulatorTest, UnplugClosesConnectionsAndTheStateSurvivesPlug) {
  ASSERT_TRUE(channel_.Call({RequestForm::ControlCode, control_code::kSetVideoOutputSource}, Words({6, static_cast<uint32_t>(-2)}), {})
                  .Succeeded());
  ASSERT_EQ(router_.Command("unplug"), "ok");
  // Unplugging removes the socket file itself.
  EXPECT_FALSE(std::filesystem::exists(router_.SocketPath()));
  EXPECT_EQ(router_.Command("unplug"), "error: not plugged in");
  // The existing connection was closed by the unplug, so the request is not even delivered.
  EXPECT_FALSE(channel_.Call({RequestForm::ControlCode, control_code::kSetVideoOutputSource}, Words({6, 1}), {})
                   .delivered);
  auto state = router_.State();
  EXPECT_EQ(state["plugged"], false);
  EXPECT_EQ(state["connections"], 0);

  ASSERT_EQ(router_.Command("plug"), "ok");
  EXPECT_EQ(router_.Command("plug"), "error: already plugged in");
  // A new channel is needed because the old connection did not survive the unplug.
  DeviceChannel again;
  ASSERT_TRUE(again.Open(router_.SocketPath()));
  std::array<uint8_t, 12> table{};
  ASSERT_TRUE(again.Call({RequestForm::ControlCode, control_code::kGetVideoOutputSources}, {}, table).Succeeded());
  EXPECT_EQ(static_cast<int8_t>(table[6]), -2);
}

TEST_F(EmulatorTest, DumpWritesThePictureTheKeyerShows) {
  std::vector<uint8_t> frame(kFrameBufferBytes, 0);
  // Pixels are 4 bytes each, in A, R, G, B order, and rows are kFrameRowBytes apart, so x = 1920
  // lies outside the 1920-pixel picture.
  auto pixel = [&](std::size_t x, std::size_t y) { return &frame[y * kFrameRowBytes + x * 4]; };
  const uint8_t topLeft[4] = {0xFF, 0x10, 0x20, 0x30};   // A, R, G, B
  const uint8_t bottomRight[4] = {0x80, 0xC0, 0xD0, 0xE0};
  std::copy(topLeft, topLeft + 4, pixel(0, 0));
  std::copy(bottomRight, bottomRight + 4, pixel(1919, 1079));
  std::fill_n(pixel(1920, 5), 4, 0xFF);  // beyond the picture's width
  ASSERT_TRUE(channel_.Call({RequestForm::ControlCode, control_code::kDownloadVexaPortFramebuffer}, frame, {})
                  .Succeeded());

  const auto png = dir_.path() / "frame.png";
  ASSERT_EQ(router_.Command("dump " + png.string()), "ok");
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(png.string()), "PNG"));
  EXPECT_EQ(image.width(), 1920);
  EXPECT_EQ(image.height(), 1080);
  // qRgba takes red, green, blue, then alpha, so the frame's leading A byte moves to the end.
  EXPECT_EQ(image.pixel(0, 0), qRgba(0x10, 0x20, 0x30, 0xFF));
  EXPECT_EQ(image.pixel(1919, 1079), qRgba(0xC0, 0xD0, 0xE0, 0x80));
  // The 0xFF bytes written past the width leave the last column transparent.
  EXPECT_EQ(image.pixel(1919, 5), qRgba(0, 0, 0, 0));
  EXPECT_EQ(image.pixel(500, 500), qRgba(0, 0, 0, 0));

  // rfind(prefix, 0) == 0 means the reply begins with "error: open ".
  EXPECT_EQ(router_.Command("dump " + (dir_.path() / "missing" / "frame.png").string()).rfind("error: open ", 0), 0u);
}

TEST(EmulatorProgram, ASecondRouterOfTheSameNameDoesNotStartButAStaleSocketIsReplaced) {
  TempDir dir;
  EmulatorProcess first(dir.path(), "x");
  ASSERT_TRUE(first.Start());
  EmulatorProcess second(dir.path(), "x");
  // The second router of the same name must fail to start, and the first one must keep answering.
  EXPECT_FALSE(second.Start());
  EXPECT_EQ(first.Command("state").empty(), false);

  // A socket left behind by a router that died.
  EmulatorProcess third(dir.path(), "y");
  {
    // Binding and closing leaves a socket file with nobody listening, like one left behind by a
    // router that died.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, third.SocketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  std::string error;
  ASSERT_TRUE(third.Start(&error)) << error;
  DeviceChannel channel;
  EXPECT_TRUE(channel.Open(third.SocketPath()));
  // 0 is the exit status after SIGTERM, so the router exited normally.
  EXPECT_EQ(third.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(third.SocketPath())) << "the socket goes with the router";
}

}  // namespace
}  // namespace vexaport
