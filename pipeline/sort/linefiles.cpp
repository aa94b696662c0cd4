// Reading and writing the sort's text-lines files a whole line at a time.
#include "pipeline/sort/linefiles.h"

#include <cerrno>
#include <cstring>

#include "os2/crt/crt.h"

FileHandle openfile(const char* path, const char* mode) { return crt::open(path, mode); }

LineReader::LineReader(std::FILE* file, std::size_t bufferSize)
    : file_(file), buffer_(bufferSize < 64 ? 64 : bufferSize) {}

LineReader::LineReader(const char* path, std::size_t bufferSize, long start)
    : file_(nullptr), path_(path), offset_(start), buffer_(bufferSize < 64 ? 64 : bufferSize) {
  FileHandle probe = openfile(path, "rb");
  failed_ = !probe;
}

std::size_t LineReader::readblock(char* into, std::size_t room) {
  if (path_.empty()) return std::fread(into, 1, room, file_);
  FileHandle file = openfile(path_.c_str(), "rb");
  if (!file || std::fseek(file.get(), offset_, SEEK_SET) != 0) return 0;
  const std::size_t got = std::fread(into, 1, room, file.get());
  offset_ += static_cast<long>(got);
  return got;
}

bool LineReader::refill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // a line longer than the buffer
  const std::size_t got = readblock(buffer_.data() + end_, buffer_.size() - end_);
  if (got == 0) {
    // The end of the file, or a read error, which ends the list there as the end would.
    eof_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool LineReader::next(std::string_view& line) {
  std::size_t searched = begin_;
  for (;;) {
    const void* lf = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
    if (lf != nullptr) {
      const std::size_t stop =
          static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data()) + 1;
      line = std::string_view(buffer_.data() + begin_, stop - begin_);
      begin_ = stop;
      return true;
    }
    searched = end_ - begin_;  // offset from the start once refill has moved the rest down
    if (!refill()) break;
  }
  if (begin_ == end_) return false;
  // A last line without a line feed: hand it out with one.
  if (end_ == buffer_.size())
    buffer_.push_back('\n');
  else
    buffer_[end_] = '\n';
  ++end_;
  line = std::string_view(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_;
  return true;
}

std::string_view LineReader::nextLines(std::size_t most, std::vector<std::size_t>& starts) {
  starts.clear();
  std::string_view first;
  if (most == 0 || !next(first)) return {};
  // The first line may have needed a refill; the lines after it are taken only as far as the
  // buffer holds them whole, so that nothing moves under the first.
  const char* const base = first.data();
  starts.push_back(0);
  while (starts.size() < most && begin_ < end_) {
    const void* lf = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_);
    if (lf == nullptr) break;
    starts.push_back(static_cast<std::size_t>(buffer_.data() + begin_ - base));
    begin_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data()) + 1;
  }
  return std::string_view(base, static_cast<std::size_t>(buffer_.data() + begin_ - base));
}

LineWriter::LineWriter(std::FILE* file, std::size_t bufferSize) : file_(file), buffer_(bufferSize) {
  if (file_ == nullptr) fail();  // errno still tells why the open failed
}

void LineWriter::fail() {
  if (good_) error_ = errno;
  good_ = false;
}

LineWriter::~LineWriter() { close(); }

void LineWriter::flush() {
  if (used_ == 0 || !file_) return;
  if (std::fwrite(buffer_.data(), 1, used_, file_.get()) != used_) fail();
  used_ = 0;
}

void LineWriter::write(std::string_view bytes) {
  if (!file_) return;
  if (bytes.size() > buffer_.size() - used_) {
    flush();
    if (bytes.size() >= buffer_.size()) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) fail();
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

bool LineWriter::close() {
  if (!file_) return good_;
  flush();
  if (std::fclose(file_.release()) != 0) fail();
  return good_;
}

TwinWriter::TwinWriter(LineWriter& first, LineWriter& second, std::size_t blockSize)
    : first_(first), second_(second), blockSize_(blockSize) {
  // Every block there will be, made here: the blocks in flight, the one being filled.
  block_.reserve(blockSize_);
  spare_.resize(3);
  for (std::string& spare : spare_) spare.reserve(blockSize_);
  thread_ = std::thread([this] { drain(); });
}

TwinWriter::~TwinWriter() { finish(); }

void TwinWriter::write(std::string_view bytes) {
  if (block_.size() + bytes.size() > blockSize_) send();
  block_.append(bytes);  // a line longer than a block makes a block of its own
}

void TwinWriter::send() {
  if (block_.empty()) return;
  std::string next;
  {
    std::unique_lock lock(mutex_);
    // Two blocks waiting are enough to keep the thread busy; more would only take memory.
    changed_.wait(lock, [&] { return queued_.size() < 2; });
    queued_.push_back(std::move(block_));
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  changed_.notify_all();
  next.clear();
  block_ = std::move(next);
  block_.reserve(blockSize_);
}

void TwinWriter::finish() {
  if (!thread_.joinable()) return;
  send();
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TwinWriter::drain() {
  for (;;) {
    std::string block;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return finishing_ || !queued_.empty(); });
      if (queued_.empty()) return;
      block = std::move(queued_.front());
      queued_.pop_front();
    }
    changed_.notify_all();
    first_.write(block);
    second_.write(block);
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(block));
  }
}

bool fitsentry(std::string_view line) {
  return line.size() < 260 && line.find('\0') == std::string_view::npos;
}
