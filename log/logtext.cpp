/*
 * Joins a log line, measuring in bytes and shortening only the path.
 */
#include "log/logtext.h"

namespace {

bool iscontinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string logline(std::string_view before, std::string_view path, std::string_view after) {
  const std::size_t fixed = before.size() + after.size();
  std::string text(before);
  if (fixed + path.size() <= kLogLineLimit) {
    text += path;
  } else {
    constexpr std::string_view ellipsis = "...";
    const std::size_t room =
        kLogLineLimit > fixed + ellipsis.size() ? kLogLineLimit - fixed - ellipsis.size() : 0;
    // With 20 fixed bytes and a 300-byte path, room is 176, head 88 and tail 212, giving 199 in
    // all. The loops then move both cuts outward off continuation bytes, so the text can only get
    // shorter.
    std::size_t head = room / 2;
    std::size_t tail = path.size() - (room - head);
    while (head > 0 && iscontinuation(path[head])) --head;
    while (tail < path.size() && iscontinuation(path[tail])) ++tail;
    text += path.substr(0, head);
    text += ellipsis;
    text += path.substr(tail);
  }
  text += after;
  return text;
}
