// The emulated router's own rules: deck connections and value ranges.
#include "emulator/router_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexaport {
namespace {

// The table span is copied into a vector so whole tables compare with EXPECT_EQ.
std::vector<uint8_t> Decks(const RouterState& router) {
  const auto table = router.Table(RouterTable::Decks);
  return {table.begin(), table.end()};
}

TEST(RouterState, DeckConnectionsStaySymmetric) {
  constexpr uint8_t U = kDeckPortUnset;
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> requests;
    std::vector<uint8_t> decks;
  };
  // Twelve ports per table. When a port is freed it holds its own index rather than U. For
  // example, {2,9},{4,5},{2,5} leaves 2 and 5 joined, with 4 holding 4 and 9 holding 9.
  const Case cases[] = {
      {"power-up", {}, {U, U, U, U, U, U, U, U, U, U, U, U}},
      {"a pair", {{2, 9}}, {U, U, 9, U, U, U, U, U, U, 2, U, U}},
      {"the same pair either way", {{9, 2}}, {U, U, 9, U, U, U, U, U, U, 2, U, U}},
      {"a port joined to itself frees its partner too", {{2, 9}, {2, 2}}, {U, U, 2, U, U, U, U, U, U, 9, U, U}},
      {"freeing from the other end", {{2, 9}, {9, 9}}, {U, U, 2, U, U, U, U, U, U, 9, U, U}},
      {"a new partner frees the old ones", {{2, 9}, {4, 5}, {2, 5}}, {U, U, 5, U, 4, 2, U, U, U, 9, U, U}},
      {"freeing a free port", {{7, 7}}, {U, U, U, U, U, U, U, 7, U, U, U, U}},
  };
  for (const Case& c : cases) {
    // Each case starts from a new router, so no case inherits deck state from another.
    RouterState router(1);
    for (const auto& [first, second] : c.requests) {
      ASSERT_EQ(router.SetDeckControlConnection(first, second), RouterState::Result::Ok) << c.what;
    }
    EXPECT_EQ(Decks(router), c.decks) << c.what;
  }
}

TEST(RouterState, ValuesOutOfRangeChangeNothing) {
  RouterState router(1);
  const auto bad = RouterState::Result::BadArgument;
  EXPECT_EQ(router.SetVideoOutputSource(0, -3), bad);
  EXPECT_EQ(router.SetVideoOutputSource(0, 12), bad);
  EXPECT_EQ(router.SetVideoMonitoringSource(12, 0), bad);
  EXPECT_EQ(router.SetDeckControlConnection(3, 12), bad);
  EXPECT_EQ(router.SetProcessingOutputSource(0, 12), bad);
  EXPECT_EQ(router.WriteRegister(0x40, 0x100), bad);
  EXPECT_EQ(router.SetGlobalAlpha(256), bad);
  const std::vector<uint8_t> shortFrame(100, 0xFF);
  EXPECT_EQ(router.LoadFrameBuffer(shortFrame), bad);

  EXPECT_EQ(router.SetVideoOutputSource(0, -2), RouterState::Result::Ok);
  // -2 is stored as the byte 0xFE, and output 1 keeps its power-up value of 1.
  EXPECT_EQ(router.Table(RouterTable::Outputs)[0], 0xFE);
  EXPECT_EQ(router.Table(RouterTable::Outputs)[1], 1);
  EXPECT_EQ(router.Register(0x40), kFrameStoreControlPowerUp);
  EXPECT_EQ(router.Table(RouterTable::Units)[1], 0);
}

TEST(RouterState, AFrameIsLoadedByCopyOrWrittenInPlace) {
  RouterState router(1);
  // The SHA-256 of 8,847,360 zero bytes.
  EXPECT_EQ(router.FrameBufferSha256(), "341734b2c9f6952c642303cb25783cafb6fc610ea068ff2eb536d8c098a8f3dd");

  std::vector<uint8_t> image(kFrameBufferBytes, 0x5A);
  ASSERT_EQ(router.LoadFrameBuffer(image), RouterState::Result::Ok);
  EXPECT_EQ(router.FrameBufferSha256(), Sha256Hex(image));

  // The span is the router's own buffer, and loading it into itself must still work.
  const std::span<uint8_t> inPlace = router.FrameBufferForWriting();
  ASSERT_EQ(inPlace.size(), kFrameBufferBytes);
  std::fill(inPlace.begin(), inPlace.end(), 0x11);
  ASSERT_EQ(router.LoadFrameBuffer(inPlace), RouterState::Result::Ok);
  std::fill(image.begin(), image.end(), 0x11);
  EXPECT_EQ(router.FrameBufferSha256(), Sha256Hex(image));

  router.BeginFirmwareDownload();
  // Once BeginFirmwareDownload runs, the buffer is neither offered for writing nor loadable.
  EXPECT_TRUE(router.FrameBufferForWriting().empty()) << "no frame while the logic is loaded";
  EXPECT_EQ(router.LoadFrameBuffer(image), RouterState::Result::NotReady);
}

}  // namespace
}  // namespace vexaport
