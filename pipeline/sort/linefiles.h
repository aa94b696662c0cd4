// The sort's text-lines files read and written a whole line at a time: a reader that hands
// out whole lines of any length, a writer that remembers whether every byte went out, and one
// that feeds two writers from a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os2/crt/crt.h"

// Reads whole lines (any length, line feed included) from a stream. A last line without a line
// feed is handed out with one, so that it cannot run into the next line once it moves.
class LineReader {
 public:
  explicit LineReader(std::FILE* file, std::size_t bufferSize = 1 << 20);
  // Reads the file at `path` from byte `start`, opening it only while a block is read, so that
  // many readers can be at work at once without holding a stream each. false from opened()
  // when it cannot be.
  LineReader(const char* path, std::size_t bufferSize, long start = 0);
  bool opened() const { return !failed_; }
  // The next line, valid until the next call; false at the end of the file or on a read error.
  bool next(std::string_view& line);
  // Up to `most` whole lines at once, back to back as next() would hand them out one by one,
  // valid until the next call; `starts` receives where each begins among them. Empty at the end
  // of the file.
  std::string_view nextLines(std::size_t most, std::vector<std::size_t>& starts);

 private:
  bool refill();
  std::size_t readblock(char* into, std::size_t room);
  std::FILE* file_;
  std::string path_;  // set when the reader opens the file per block
  long offset_ = 0;   // where the next block starts, for a reader that opens per block
  bool failed_ = false;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// Closes a stream on scope exit (read streams have nothing to lose at close; writers check
// through LineWriter::close).
using FileHandle = crt::Stream;
FileHandle openfile(const char* path, const char* mode);

// Buffered writes to a stream that remember whether every byte went out.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* file, std::size_t bufferSize = 1 << 20);
  ~LineWriter();
  void write(std::string_view bytes);
  // Flushes and closes; true when every byte was written.
  bool close();
  // The errno of the first failure (of the open too, when the stream was missing), else 0.
  int error() const { return error_; }

 private:
  void flush();
  void fail();
  FileHandle file_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool good_ = true;
  int error_ = 0;
};

// Hands the same bytes to two writers, a block at a time, on a thread of its own, so that the
// caller goes on while the blocks go out. The writers stay the caller's, to close and ask.
class TwinWriter {
 public:
  TwinWriter(LineWriter& first, LineWriter& second, std::size_t blockSize = 512 << 10);
  TwinWriter(const TwinWriter&) = delete;
  TwinWriter& operator=(const TwinWriter&) = delete;
  ~TwinWriter();
  void write(std::string_view bytes);
  // Hands over what is left and waits until both writers have every block.
  void finish();

 private:
  void send();
  void drain();
  LineWriter& first_;
  LineWriter& second_;
  const std::size_t blockSize_;
  std::string block_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;
  bool finishing_ = false;
  std::thread thread_;
};

// Whether a line can be held in a 260-byte table entry as it is (shorter than 260 bytes with
// its line end, no NUL byte).
bool fitsentry(std::string_view line);
