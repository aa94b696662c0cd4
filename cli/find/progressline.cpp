/*
 * Keeps one rewritten status line on a terminal from a background thread. The thread redraws it on
 * a timer, while log() and stop() erase it from other threads; lock_ guards both the stream and
 * shown_, so output never lands in the middle of a line. Off a terminal no thread starts, shown_
 * stays false and clearing does nothing.
 */
#include "cli/find/progressline.h"

#include <chrono>
#include <cstring>

#include "os2/crt/crt.h"
#include "scan/progress.h"

namespace findwork {

ProgressLine::ProgressLine(std::FILE* terminal) : out_(terminal) {
  if (crt::isatty(terminal)) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::stop() {
  // The join comes before lock_ is taken, because the thread needs that lock to return from its
  // wait. A second call finds nothing joinable, so the destructor and later pages may call again.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  std::lock_guard held(lock_);
  clearLocked();
}

void ProgressLine::log(PCSZ text) {
  std::lock_guard held(lock_);
  clearLocked();
  const std::size_t length = std::strlen(text);
  std::fputs(text, out_);
  if (length == 0 || text[length - 1] != '\n') std::fputc('\n', out_);
}

void ProgressLine::run(std::stop_token stop) {
  std::unique_lock held(lock_);
  while (!stop.stop_requested()) {
    drawLocked();
    // The predicate is always false, so only the timeout or a stop request ends the wait. The lock
    // is free meanwhile, which is when log() gets in.
    tick_.wait_for(held, stop, std::chrono::milliseconds(250), [] { return false; });
  }
}

void ProgressLine::drawLocked() {
  const SearchProgress now = searchprogress();
  std::fprintf(out_, "\r\033[K%llu files listed, %.1f MiB read",
               static_cast<unsigned long long>(now.fileslisted),
               static_cast<double>(now.bytesread) / (1024.0 * 1024.0));
  std::fflush(out_);
  shown_ = true;
}

void ProgressLine::clearLocked() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  shown_ = false;
}

void StopAtFirstPage::pagebegun(ULONG page) {
  line_.stop();
  printer_.pagebegun(page);
}

void StopAtFirstPage::recordwritten(ULONG page, const PackRec& record, bool startsgroup) {
  printer_.recordwritten(page, record, startsgroup);
}

}  // namespace findwork
