/*
 * Reads bytes from a ByteSource into a fixed buffer and cuts them into newline-ended lines. It
 * gathers the lines into blocks ended by an empty line and hands each block to
 * ServerBlockApplier::Dispatch. ReadLine makes at most one Receive call, then looks for a line end
 * in what it holds. ReadBlocks returns as soon as nothing is buffered between blocks, waits for
 * data only inside a block, and reports the last answer seen or why reading stopped.
 */
#include "client/core/block_reader.h"

#include <algorithm>
#include <vector>

#include "common/utf.h"

namespace vexaport {

BlockReader::BlockReader(ByteSource& source, ServerBlockApplier& applier) : source_(source), applier_(applier) {}

void BlockReader::Reset() {
  // Discards any partial line and the closed flag.
  buffer_.fill(0);
  fill_ = 0;
  closed_ = false;
}

BlockReader::ReceivedLine BlockReader::ReadLine() {
  // Receive is skipped once the buffer is full or the source closed, so bytes already held are
  // still cut into lines after a close.
  if (fill_ < buffer_.size() && !closed_) {
    const ByteSource::Received got = source_.Receive(std::span(buffer_).subspan(fill_));
    switch (got.status) {
      // The count is clamped to the free space so fill_ never passes the buffer's size.
      case ByteSource::Status::Data: fill_ += std::min(got.bytes, buffer_.size() - fill_); break;
      case ByteSource::Status::WouldBlock: break;
      case ByteSource::Status::Closed: closed_ = true; break;
      case ByteSource::Status::Failed:
        Reset();
        return {LineStatus::Failed, {}};
    }
  }
  const auto begin = buffer_.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(fill_);
  const auto feed = std::find(begin, end, '\n');
  if (feed == end) {
    if (fill_ >= buffer_.size()) {
      // Full without a line end: the line can never be completed here.
      const bool closed = closed_;
      Reset();
      // The closed flag survives the reset, so the next call still reports Closed.
      closed_ = closed;
      return {LineStatus::Failed, {}};
    }
    // Closed is reported only once no complete line is left in the buffer.
    return {closed_ ? LineStatus::Closed : LineStatus::NoLine, {}};
  }
  ReceivedLine line{LineStatus::Line, std::string(begin, feed)};
  // The rest moves to the front; the '\n' is dropped, but a '\r' before it stays in the line.
  const auto rest = std::copy(feed + 1, end, begin);
  fill_ = static_cast<std::size_t>(rest - begin);
  return line;
}

std::size_t BlockLineBytes(const std::u16string& line) {
  // Estimates a line's cost as the string object plus its UTF-16 units; 10 units count
  // sizeof(std::u16string) + 20.
  return sizeof(std::u16string) + line.size() * sizeof(char16_t);
}

ReadResult BlockReader::ReadBlocks() {
  ReadResult result = ReadResult::Nothing;
  std::vector<std::u16string> block;
  std::size_t kept = 0;   // BlockLineBytes of `block`
  bool dropping = false;  // the block passed kMaxBlockBytes: its lines go until its end
  for (;;) {
    ReceivedLine line = ReadLine();
    switch (line.status) {
      case LineStatus::Failed: return ReadResult::Failed;
      case LineStatus::Closed: return ReadResult::Closed;
      case LineStatus::NoLine:
        // Between blocks with nothing buffered, return at once; inside a block, or while skipping
        // one, wait for the rest.
        if (block.empty() && !dropping) return result;
        if (!source_.WaitForData()) return ReadResult::Interrupted;
        break;
      case LineStatus::Line:
        if (!line.bytes.empty()) {
          if (dropping) break;
          std::u16string text = Utf8ToUtf16(line.bytes);
          kept += BlockLineBytes(text);
          // Over the limit, the gathered lines are freed (the swap releases their capacity) and
          // the rest of the block is skipped up to its empty line; it is never dispatched.
          if (kept > kMaxBlockBytes) {
            std::vector<std::u16string>().swap(block);
            dropping = true;
            break;
          }
          largestBlockKept_ = std::max(largestBlockKept_, kept);
          block.push_back(std::move(text));
          break;
        }
        if (!dropping) {
          // An empty line with no block before it dispatches an empty vector, which Dispatch
          // ignores; only the latest answer is kept in `result`.
          switch (applier_.Dispatch(block)) {
            case DispatchResult::Acknowledged: result = ReadResult::Acknowledged; break;
            case DispatchResult::Refused: result = ReadResult::Refused; break;
            default: break;
          }
        }
        block.clear();
        kept = 0;
        dropping = false;
        break;
    }
  }
}

}  // namespace vexaport
