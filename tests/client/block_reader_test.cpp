// Lines and blocks out of received bytes: the 1024-byte buffer, segments that
// cut lines and blocks anywhere, and a connection that closes or fails.
#include "client/core/block_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client/core/router_model.h"
#include "tests/client/recording_observer.h"
#include "tests/client/scripted_source.h"

namespace vexaport {
namespace {

using ::testing::ElementsAre;
using testing::ModelNote;
using testing::RecordingObserver;
using testing::ScriptedSource;
using LineStatus = BlockReader::LineStatus;

class BlockReaderTest : public ::testing::Test {
 protected:
  // The model is past its first dump, so that every change is reported.
  BlockReaderTest() { applier_.Dispatch({u"PROCESSING UNIT ROUTING:"}); observer_.Take(); }

  RecordingObserver observer_;
  CRouterModel model_{nullptr, std::nullopt};
  ServerBlockApplier applier_{model_, &observer_};
};

TEST_F(BlockReaderTest, LinesKeepACarriageReturnAndLinesBeforeACloseComeFirst) {
  ScriptedSource source({"first\r\nsec", "ond\n\nlast"});
  BlockReader reader(source, applier_);
  EXPECT_EQ(reader.ReadLine().bytes, "first\r");
  const BlockReader::ReceivedLine none = reader.ReadLine();  // "sec" so far
  EXPECT_EQ(none.status, LineStatus::NoLine);
  source.Arrive();
  EXPECT_EQ(reader.ReadLine().bytes, "second");
  const BlockReader::ReceivedLine empty = reader.ReadLine();
  EXPECT_EQ(empty.status, LineStatus::Line);
  EXPECT_EQ(empty.bytes, "");
  EXPECT_EQ(reader.ReadLine().status, LineStatus::NoLine);
  // "last" never got its line feed before the close.
  source.Arrive();
  EXPECT_EQ(reader.ReadLine().status, LineStatus::Closed);
  EXPECT_EQ(reader.ReadLine().status, LineStatus::Closed);
}

TEST_F(BlockReaderTest, ALineTooLongForTheBufferIsDroppedAndLaterBlocksApply) {
  const std::string longLine(2000, 'x');
  ScriptedSource source({"INPUT LABELS:\n0 " + longLine + "\n1 lost\n\n", "OUTPUT LABELS:\n0 kept\n\n"});
  BlockReader reader(source, applier_);
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Failed);
  // The rest of the long line is read as the header of a block nobody knows.
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Nothing);
  source.Arrive();
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Nothing);
  source.Arrive();
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Closed);
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), u"Device 1");
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 1), u"Device 2");
  EXPECT_EQ(model_.GetPortLabel(PortKind::VideoOutput, 0), u"kept");
  EXPECT_THAT(observer_.Take(), ElementsAre(ModelNote(ChangeCode::OutputLabelsChanged)));
}

// A server that starts a block and sends body lines far past what the reader
// keeps of one block, then ends it and sends a valid block.
class FloodSource : public ByteSource {
 public:
  explicit FloodSource(std::size_t floodBytes) : floodLeft_(floodBytes) {}
  Received Receive(std::span<char> into) override {
    if (pending_.empty()) {
      if (floodLeft_ > 0) {
        pending_ = kFloodLine;
        floodLeft_ -= std::min(floodLeft_, kFloodLine.size());
      } else if (!tailSent_) {
        pending_ = "\nINPUT LABELS:\n0 after the flood\n\n";
        tailSent_ = true;
      } else {
        return {Status::Closed};
      }
    }
    const std::size_t n = std::min(into.size(), pending_.size());
    pending_.copy(into.data(), n);
    pending_.erase(0, n);
    return {Status::Data, n};
  }
  bool WaitForData() override { return true; }

 private:
  static inline const std::string kFloodLine = "1 " + std::string(200, 'f') + "\n";
  std::size_t floodLeft_;
  std::string pending_ = "INPUT LABELS:\n";
  bool tailSent_ = false;
};

TEST_F(BlockReaderTest, ABlockPastTheBoundIsDroppedWithoutKeepingItAndTheNextApplies) {
  // Sixteen times what one block may keep.
  FloodSource source(16 * BlockReader::kMaxBlockBytes);
  BlockReader reader(source, applier_);
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Closed);
  EXPECT_LE(reader.LargestBlockKept(), BlockReader::kMaxBlockBytes);
  EXPECT_GT(reader.LargestBlockKept(), BlockReader::kMaxBlockBytes / 2);
  // Nothing of the flood reached the model; the block after it did.
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 1), u"Device 2");
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), u"after the flood");
  EXPECT_THAT(observer_.Take(), ElementsAre(ModelNote(ChangeCode::InputLabelsChanged)));
}

TEST_F(BlockReaderTest, ABlockJustWithinTheBoundIsApplied) {
  // Frame lines of 10 characters: 12 + 32 bytes kept each.
  const std::size_t lineBytes = BlockLineBytes(u"0 frame000");
  std::string frames = "FRAME LABELS:\n";
  const std::size_t lines = (BlockReader::kMaxBlockBytes - BlockLineBytes(u"FRAME LABELS:")) / lineBytes;
  for (std::size_t i = 0; i < lines; ++i) frames += "0 frame000\n";
  ScriptedSource source({frames + "\n"});
  BlockReader reader(source, applier_);
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Nothing);
  EXPECT_EQ(model_.GetFrameCount(), static_cast<int32_t>(lines));
}

TEST_F(BlockReaderTest, ALineOf1023BytesStillFits) {
  ScriptedSource source({"INPUT LABELS:\n", "0 " + std::string(1021, 'y'), "\n\n"});
  BlockReader reader(source, applier_);
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Nothing);
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), std::u16string(1021, u'y'));
}

TEST_F(BlockReaderTest, AStartedBlockIsWaitedForAcrossSegments) {
  // A block begins with its first complete line; until then nothing waits.
  ScriptedSource source({"INPUT", " LABELS:\n0 Cam", "era\n", "\nAC", "K\n", "\n"});
  BlockReader reader(source, applier_);
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Nothing);
  EXPECT_EQ(source.Waits(), 0);
  source.Arrive();
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Nothing);
  EXPECT_EQ(source.Waits(), 2);
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), u"Camera");
  source.Arrive();
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Acknowledged);
}

TEST_F(BlockReaderTest, TheLastAnswerOfOneReadWins) {
  ScriptedSource ackThenNak({"ACK\n\nINPUT LABELS:\n0 a\n\nNAK\n\n"});
  BlockReader reader(ackThenNak, applier_);
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Refused);
  ScriptedSource nakThenAck({"NAK\n\nACK\n\n"});
  BlockReader second(nakThenAck, applier_);
  EXPECT_EQ(second.ReadBlocks(), ReadResult::Acknowledged);
}

TEST_F(BlockReaderTest, ACloseInsideABlockEndsTheRead) {
  ScriptedSource source({"INPUT LABELS:\n0 never applied\n"});
  BlockReader reader(source, applier_);
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Closed);
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), u"Device 1");
}

TEST_F(BlockReaderTest, AReceiveErrorDropsTheBufferedBytes) {
  ScriptedSource source({"INPUT LABELS:\n0 a\n"}, ScriptedSource::End::Fail);
  BlockReader reader(source, applier_);
  EXPECT_EQ(reader.ReadBlocks(), ReadResult::Failed);
  EXPECT_EQ(model_.GetPortLabel(PortKind::Input, 0), u"Device 1");
}

}  // namespace
}  // namespace vexaport
