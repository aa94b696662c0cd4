/*
 * Finds the cut from the length alone, then writes the terminator there.
 */
#include "log/stripcr.h"

#include <cstring>

namespace {

bool islineend(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::size_t strippedlength(const char* s, std::size_t n) {
  std::size_t cut = n;
  if (n >= 1 && islineend(s[n - 1])) cut = n - 1;
  // Tested whatever the last character is: "ab\r\n" gives 2, "a\nb" gives 1.
  if (n >= 2 && islineend(s[n - 2])) cut = n - 2;
  return cut;
}

LONG stripcr(char* s) {
  s[strippedlength(s, std::strlen(s))] = '\0';
  return 0;
}
