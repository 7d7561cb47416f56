// The emulated router's own rules: deck connections and value ranges.
#include "emulator/router_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexaport {
namespace {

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
  ByteBlock shortFrame(100);
  EXPECT_EQ(router.LoadFrameBuffer(shortFrame), bad);
  EXPECT_EQ(shortFrame.size(), 100u);

  EXPECT_EQ(router.SetVideoOutputSource(0, -2), RouterState::Result::Ok);
  EXPECT_EQ(router.Table(RouterTable::Outputs)[0], 0xFE);
  EXPECT_EQ(router.Table(RouterTable::Outputs)[1], 1);
  EXPECT_EQ(router.Register(0x40), kFrameStoreControlPowerUp);
  EXPECT_EQ(router.Table(RouterTable::Units)[1], 0);
}

TEST(RouterState, AFrameLoadTradesBuffersWithoutCopying) {
  RouterState router(1);
  ByteBlock image(kFrameBufferBytes);
  std::fill_n(image.data(), image.size(), 0x5A);
  const uint8_t* imageStorage = image.data();
  const std::string blackSha = router.FrameBufferSha256();
  // The SHA-256 of 8,847,360 zero bytes.
  EXPECT_EQ(blackSha, "341734b2c9f6952c642303cb25783cafb6fc610ea068ff2eb536d8c098a8f3dd");
  ASSERT_EQ(router.LoadFrameBuffer(image), RouterState::Result::Ok);
  EXPECT_EQ(router.FrameBuffer().data(), imageStorage);
  EXPECT_EQ(image.data()[0], 0) << "the caller gets the old, black frame";
  EXPECT_NE(router.FrameBufferSha256(), blackSha);
}

}  // namespace
}  // namespace vexaport
