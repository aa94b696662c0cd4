/*
 * Saves a window's position and size as text in the profile and puts them back later. Storing asks
 * the window for its SWP and writes four decimal numbers; restoring reads them and moves the
 * window only after the whole text has been parsed and checked, because the profile may have been
 * edited by hand.
 */
#include <charconv>
#include <string>
#include <string_view>

#include "os2/wps/profile.h"
#include "os2/wps/wps.h"

namespace {

// A stored position: "x y cx cy", in desktop pixels with the origin at the bottom left.
struct StoredPosition {
  LONG x = 0;
  LONG y = 0;
  LONG cx = 0;
  LONG cy = 0;
};

// Sizes beyond this are not a window a person placed; the entry is treated as damaged.
constexpr LONG kLargestSide = 1 << 16;

// Takes one number off the front of text, so that successive calls walk through the fields: "10
// -20 640 480" gives 10 and leaves " -20 640 480". A number too large for LONG fails like a
// missing one.
bool parseNumber(std::string_view& text, LONG& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool parsePosition(std::string_view text, StoredPosition& position) {
  if (!parseNumber(text, position.x) || !parseNumber(text, position.y) ||
      !parseNumber(text, position.cx) || !parseNumber(text, position.cy))
    return false;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!text.empty()) return false;
  // Sides run from 1 to 65536 and coordinates from -65535 to 65535; negative coordinates are
  // valid.
  return position.cx > 0 && position.cy > 0 && position.cx <= kLargestSide &&
         position.cy <= kLargestSide && position.x > -kLargestSide && position.x < kLargestSide &&
         position.y > -kLargestSide && position.y < kLargestSide;
}

}  // namespace

BOOL WinStoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd) {
  if (pszAppName == nullptr || pszKeyName == nullptr) return FALSE;
  SWP swp{};
  if (!WinQueryWindowPos(hwnd, &swp)) return FALSE;
  std::string value = std::to_string(swp.x) + " " + std::to_string(swp.y) + " " +
                      std::to_string(swp.cx) + " " + std::to_string(swp.cy);
  return os2::profile::write(pszAppName, pszKeyName, value) ? TRUE : FALSE;
}

BOOL WinRestoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd) {
  if (pszAppName == nullptr || pszKeyName == nullptr) return FALSE;
  auto stored = os2::profile::read(pszAppName, pszKeyName);
  StoredPosition position;
  if (!stored || !parsePosition(*stored, position)) return FALSE;
  return WinSetWindowPos(hwnd, HWND_TOP, position.x, position.y, position.cx, position.cy,
                         SWP_MOVE | SWP_SIZE);
}
