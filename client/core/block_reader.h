// Turns the bytes the server sends into lines and the lines into blocks,
// handing each complete block to the applier. The bytes come from a
// ByteSource: the connection's socket, or a script in the tests and the
// fuzz target.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "client/core/block_applier.h"

namespace vexaport {

// Where received bytes come from.
class ByteSource {
 public:
  enum class Status {
    Data,        // `bytes` bytes were received
    WouldBlock,  // nothing there yet
    Closed,      // the peer closed the connection: no more bytes will come
    Failed,      // a receive error
  };
  struct Received {
    Status status;
    std::size_t bytes = 0;
  };

  virtual ~ByteSource() = default;
  // Receives at most `into.size()` (never zero) bytes without blocking.
  virtual Received Receive(std::span<char> into) = 0;
  // Blocks until more bytes may be there. False when the wait ends for
  // another reason: the reading thread is asked to stop, or waiting failed.
  virtual bool WaitForData() = 0;
};

// What one ReadBlocks call saw.
enum class ReadResult {
  Acknowledged = 1,  // an "ACK" block (the last answer seen wins)
  Refused = 2,       // a "NAK" block
  Failed = 3,        // a receive error or an over-long line; the unfinished block is lost
  Nothing = 4,       // no answer among the blocks read
  Closed = 5,        // the server closed the connection
  Interrupted = 6,   // waiting for the rest of a block ended: the thread is stopping
};

class BlockReader {
 public:
  // Received bytes not yet split into lines; a line must be shorter.
  static constexpr std::size_t kReceiveBufferBytes = 1024;
  // Memory the reader keeps of one block, counted per line as the line's
  // text in UTF-16 and its string object (BlockLineBytes): 1 MiB. A list
  // other than the frame list has at most 12 lines of a port number and at
  // most 255 characters, under 7 KiB at this count; the frame list has one
  // line per frame in the server's frame store, and 1 MiB holds about 1,900
  // frames of the longest names (about 10,000 of 30 characters), some 16 GB
  // of full-size frames. A block past this is dropped as a whole, as an
  // over-long line is, so a server that never ends a block cannot make the
  // client grow without end.
  static constexpr std::size_t kMaxBlockBytes = std::size_t{1} << 20;

  enum class LineStatus { Line, NoLine, Failed, Closed };
  struct ReceivedLine {
    LineStatus status;
    std::string bytes;  // the line without its line feed (a carriage return before it stays)
  };

  BlockReader(ByteSource& source, ServerBlockApplier& applier);

  // Receives once into the free part of the buffer, then takes the first
  // line out of it. NoLine when no line feed has arrived yet. Failed, with
  // the buffer cleared, on a receive error or when the buffer is full
  // without a line feed (a line of kReceiveBufferBytes bytes or more).
  // Closed once the server closed the connection and no complete line is
  // left; lines that arrived before the close are still handed out first.
  ReceivedLine ReadLine();

  // Reads lines until no more are there, collecting them into blocks
  // (decoded from UTF-8; an empty line ends a block) and dispatching each
  // complete block. Once a block has begun it waits for the rest of it.
  // A block whose lines pass kMaxBlockBytes is let go at once and its
  // further lines are read and thrown away up to its empty line; it is
  // never dispatched. Returns the last answer seen, Nothing when none, or
  // why it stopped early (Failed, Closed, Interrupted: the unfinished block
  // is dropped).
  ReadResult ReadBlocks();

  // Forgets every received byte, and a close seen: for a new connection.
  void Reset();

  // The most memory one block has kept, as kMaxBlockBytes counts it, since
  // the reader was made: never more than kMaxBlockBytes.
  std::size_t LargestBlockKept() const { return largestBlockKept_; }

 private:
  ByteSource& source_;
  ServerBlockApplier& applier_;
  std::array<char, kReceiveBufferBytes> buffer_{};
  std::size_t fill_ = 0;
  bool closed_ = false;  // the source reported the close; nothing more to receive
  std::size_t largestBlockKept_ = 0;
};

// What one kept line of a block counts for kMaxBlockBytes.
std::size_t BlockLineBytes(const std::u16string& line);

}  // namespace vexaport
