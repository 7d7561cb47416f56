// The device transport's wire format, its incremental readers, and how
// routers are found in the device directory.
#include "common/device_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

// One request on the wire is the encoded header followed directly by the input.
std::vector<uint8_t> RequestBytes(const RequestHeader& header, const std::vector<uint8_t>& input) {
  const auto head = EncodeRequestHeader(header);
  std::vector<uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), input.begin(), input.end());
  return bytes;
}

// Feeds `bytes` to the reader `chunk` bytes at a time, as far as it takes
// them; returns how many it took.
std::size_t Feed(RequestReader& reader, const std::vector<uint8_t>& bytes, std::size_t chunk) {
  std::size_t at = 0;
  // Feeding stops as soon as the reader leaves NeedMore, so bytes of the next request are never
  // handed to it.
  while (at < bytes.size() && reader.Progress() == ReadProgress::NeedMore) {
    const auto space = reader.Space();
    // Each step is capped by the chunk size, the reader's offered space and the bytes remaining.
    const std::size_t n = std::min({chunk, space.size(), bytes.size() - at});
    std::memcpy(space.data(), bytes.data() + at, n);
    reader.Commit(n);
    at += n;
  }
  return at;
}

TEST(RequestReader, ReadsOneRequestInAnyChunkingAndNotAByteMore) {
  std::vector<uint8_t> input(1000);
  // iota on uint8_t wraps after 255, so the input repeats 0 to 255.
  std::iota(input.begin(), input.end(), 0);
  const RequestHeader header{{RequestForm::SelectorStructure, selector::kDownloadVexaPortFirmware},
                             static_cast<uint32_t>(input.size()), 0};
  auto stream = RequestBytes(header, input);
  const auto next = RequestBytes({{RequestForm::ControlCode, control_code::kGetVideoOutputSources}, 0, 12}, {});
  stream.insert(stream.end(), next.begin(), next.end());

  // Feeding the whole stream at once checks that the reader takes no more than its own request
  // even when more is available.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{20}, stream.size()}) {
    RequestReader reader;
    const std::size_t taken = Feed(reader, stream, chunk);
    ASSERT_EQ(reader.Progress(), ReadProgress::Complete) << chunk;
    // The reader takes kRequestHeaderBytes + 1000 bytes and stops there.
    EXPECT_EQ(taken, kRequestHeaderBytes + input.size()) << "the next request stays unread, chunk " << chunk;
    EXPECT_EQ(reader.Header().kind, header.kind);
    EXPECT_EQ(reader.Header().outputCapacity, 0u);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), reader.Input().begin(), reader.Input().end()));

    // Next prepares the reader for the request that follows on the same stream.
    reader.Next();
    const std::vector<uint8_t> rest(stream.begin() + static_cast<std::ptrdiff_t>(taken), stream.end());
    EXPECT_EQ(Feed(reader, rest, chunk), rest.size());
    ASSERT_EQ(reader.Progress(), ReadProgress::Complete);
    EXPECT_EQ(reader.Header().outputCapacity, 12u);
    EXPECT_TRUE(reader.Input().empty());
  }
}

TEST(RequestReader, ReadsALargeInputStraightIntoItsDestination) {
  std::vector<uint8_t> input(5000, 0x42);
  const auto stream =
      RequestBytes({{RequestForm::ControlCode, control_code::kDownloadVexaPortFramebuffer}, 5000, 0}, input);
  std::vector<uint8_t> destination(5000, 0);
  std::vector<uint8_t> wrongSize(4999, 0);
  RequestReader reader;
  // A destination is only accepted once the header is known and its size equals the input length:
  // 5000 passes, 4999 does not.
  EXPECT_FALSE(reader.SetInputDestination(destination)) << "not before the header";
  Feed(reader, std::vector<uint8_t>(stream.begin(), stream.begin() + kRequestHeaderBytes), 64);
  EXPECT_FALSE(reader.SetInputDestination(wrongSize));
  ASSERT_TRUE(reader.SetInputDestination(destination));
  Feed(reader, std::vector<uint8_t>(stream.begin() + kRequestHeaderBytes, stream.end()), 1000);
  ASSERT_EQ(reader.Progress(), ReadProgress::Complete);
  EXPECT_EQ(destination, input);
  // Input() points into destination, so the input was received in place, not copied.
  EXPECT_EQ(reader.Input().data(), destination.data());
}

TEST(RequestReader, RefusesHeadersThatCannotBeTrusted) {
  auto valid = [] {
    const auto bytes = EncodeRequestHeader({{RequestForm::ControlCode, control_code::kSetVideoOutputSource}, 8, 0});
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  struct Case {
    const char* what;
    std::size_t offset;
    uint32_t value;
  };
  // Field offsets: 0 is the magic, 4 the form, 12 the input length and 16 the output capacity.
  // Each value is just past what is valid.
  const Case cases[] = {
      {"magic", 0, 0x12345678},
      {"form", 4, kRequestFormCount},
      {"input length", 12, kMaxRequestInputBytes + 1},
      {"output capacity", 16, kMaxRequestOutputBytes + 1},
  };
  for (const Case& c : cases) {
    auto bytes = valid();
    StoreLe32(&bytes[c.offset], c.value);
    RequestReader reader;
    Feed(reader, bytes, bytes.size());
    EXPECT_EQ(reader.Progress(), ReadProgress::Malformed) << c.what;
    // A malformed reader offers no space, so a caller's read loop stops there.
    EXPECT_TRUE(reader.Space().empty()) << c.what;
  }
  RequestReader limits;
  auto atLimit = valid();
  StoreLe32(&atLimit[12], kMaxRequestInputBytes);
  Feed(limits, atLimit, atLimit.size());
  // A header exactly at the input limit is accepted, and the reader waits for the input.
  EXPECT_EQ(limits.Progress(), ReadProgress::NeedMore) << "a request at the limit is read";
}

// Reads `answer` with scatter reads of at most `chunk` bytes.
ReadProgress ReadAnswer(AnswerReader& reader, const std::vector<uint8_t>& answer, std::size_t chunk) {
  std::size_t at = 0;
  ReadProgress progress = ReadProgress::NeedMore;
  std::array<std::span<uint8_t>, 2> spaces;
  while (progress == ReadProgress::NeedMore && at < answer.size()) {
    // Spaces returns up to two spans to fill in order, and the inner loop fills them across one
    // commit.
    const std::size_t count = reader.Spaces(spaces);
    std::size_t n = 0;
    for (std::size_t i = 0; i < count && at + n < answer.size() && n < chunk; ++i) {
      const std::size_t part = std::min({spaces[i].size(), answer.size() - at - n, chunk - n});
      std::memcpy(spaces[i].data(), answer.data() + at + n, part);
      n += part;
      // A span left partly filled ends the step, so the next span is never written before the one
      // ahead of it is full.
      if (part < spaces[i].size()) break;
    }
    progress = reader.Commit(n);
    at += n;
  }
  return progress;
}

// `claimed` can differ from the output's real length, which lets tests build inconsistent answers.
std::vector<uint8_t> AnswerBytes(uint32_t status, std::vector<uint8_t> output, uint32_t claimed) {
  const auto head = EncodeAnswerHeader({status, claimed});
  output.insert(output.begin(), head.begin(), head.end());
  return output;
}

TEST(AnswerReader, ReadsStatusAndOutputStraightIntoTheBuffer) {
  const std::vector<uint8_t> table = {0, 1, 2, 3, 4, 5, 6, 0xFF};
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{100}}) {
    std::array<uint8_t, 12> buffer;
    buffer.fill(0xEE);
    AnswerReader reader(buffer);
    ASSERT_EQ(ReadAnswer(reader, AnswerBytes(0, table, 8), chunk), ReadProgress::Complete) << chunk;
    EXPECT_EQ(reader.Header().outputBytes, 8u);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), buffer.begin())) << chunk;
    // Only the 8 claimed bytes are written; byte 8 keeps its 0xEE fill.
    EXPECT_EQ(buffer[8], 0xEE);
  }
  // An empty buffer is enough for an answer with no output.
  AnswerReader failing(std::span<uint8_t>{});
  ASSERT_EQ(ReadAnswer(failing, AnswerBytes(kWinErrorGenFailure, {}, 0), 64), ReadProgress::Complete);
  EXPECT_EQ(failing.Header().status, kWinErrorGenFailure);
}

TEST(AnswerReader, RefusesAnswersThatDoNotFit) {
  std::array<uint8_t, 4> buffer{};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  auto badMagic = AnswerBytes(0, {}, 0);
  // Zeroing byte 3 of the magic spoils it while the rest of the header stays well-formed.
  badMagic[3] = 0;
  const Case cases[] = {
      {"bad magic", badMagic},
      {"more output than the buffer holds", AnswerBytes(0, {1, 2, 3, 4, 5}, 5)},
      {"more bytes than the answer claims", AnswerBytes(0, {1, 2, 3, 4}, 2)},
  };
  for (const Case& c : cases) {
    AnswerReader reader(buffer);
    EXPECT_EQ(ReadAnswer(reader, c.bytes, c.bytes.size()), ReadProgress::Malformed) << c.what;
  }
}

TEST(DeviceDirectory, ListsRouterSocketsSortedByName) {
  testing::TempDir dir;
  const std::string guid(kDeviceInterfaceGuid);
  // The lowercase copy checks that the GUID part of a name is matched regardless of letter case.
  std::string lower = guid;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto makeSocket = [](const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  };
  makeSocket(dir / (guid + "-b"));
  makeSocket(dir / (lower + "-c"));
  makeSocket(dir / (guid + "-a"));
  // These two entries must not be listed: "other-socket" lacks the GUID name, and the "-z" entry
  // is a regular file, not a socket.
  makeSocket(dir / "other-socket");
  testing::WriteFile(dir / (guid + "-z"), "a file, not a router");

  const auto found = ListDeviceInterfaces(dir.path());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].filename(), guid + "-a");
  EXPECT_EQ(found[1].filename(), guid + "-b");
  // The three router sockets come back ordered a, b, c.
  EXPECT_EQ(found[2].filename(), lower + "-c");
  // A directory that does not exist gives an empty list.
  EXPECT_TRUE(ListDeviceInterfaces(dir / "missing").empty());
  // A GUID one character short is not an interface name.
  EXPECT_FALSE(IsDeviceInterfaceName(guid.substr(0, guid.size() - 1)));
}

}  // namespace
}  // namespace vexaport
