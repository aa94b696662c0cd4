// Names on a text screen: what the terminal is sent for the bytes of a name.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "os2/display/terminal/canvas.h"
#include "os2/display/terminal/celltext.h"

namespace {

using namespace os2::display::terminal;

// Feeds hand-made byte strings to the glyph, width and offset functions and to a small Canvas, and
// compares the resulting cells with expected text. basesOf keeps just the base character of each
// glyph, so combining marks and widths need checks of their own. The fixture sets a UTF-8
// character locale before each test and stops the test if that fails.
std::u32string basesOf(const std::string& bytes, bool unicode) {
  std::u32string out;
  for (const Glyph& g : glyphsOf(bytes, unicode)) out += g.base;
  return out;
}

class CellText : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8")); }
};

TEST_F(CellText, EveryByteThatCouldReachTheTerminalAsACommandShowsAsAReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u32string shown;
    int width;
  };
  // A malformed sequence costs one U+FFFD per byte (ED A0 80 gives three), a well-formed but
  // forbidden character one in all (C2 9B). Some literals are split because a hex escape would
  // swallow a following 2 or b.
  const Case cases[] = {
      {"plain ASCII", "report.txt", U"report.txt", 10},
      {"double width takes two cells", "\xE6\x97\xA5\xE6\x9C\xAC.txt", U"\u65E5\u672C.txt", 8},
      {"escape sequence", "a\x1B]0;owned\x07z", U"a\uFFFD]0;owned\uFFFDz", 12},
      {"C1 control (CSI)",
       "a\xC2\x9B"
       "2Jz",
       U"a\uFFFD2Jz", 5},
      {"DEL", "a\x7Fz", U"a\uFFFDz", 3},
      {"not UTF-8", "caf\xE9", U"caf\uFFFD", 4},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD", 2},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", 3},
      {"cut sequence", "x\xE6\x97", U"x\uFFFD\uFFFD", 3},
      {"right-to-left override",
       "a\xE2\x80\xAE"
       "b",
       U"a\uFFFDb", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(basesOf(c.bytes, true), c.shown);
    EXPECT_EQ(cellWidth(c.bytes, true), c.width);
  }
}

TEST_F(CellText, ACombiningMarkRidesOnItsLetter) {
  std::vector<Glyph> glyphs = glyphsOf("e\xCC\x81x", true);  // e + combining acute, x
  ASSERT_EQ(glyphs.size(), 2u);
  EXPECT_EQ(glyphs[0].base, U'e');
  EXPECT_EQ(glyphs[0].marks[0], U'\u0301');
  EXPECT_EQ(cellWidth("e\xCC\x81x", true), 2);
}

TEST_F(CellText, ATerminalThatIsNotUtf8GetsOnlyAscii) {
  // One question mark stands for a character, not a byte: E6 97 A5 gives one, the stray E9 and ESC
  // one each.
  EXPECT_EQ(basesOf("\xE6\x97\xA5-\xE9-\x1B", false), U"?-?-?");
}

TEST_F(CellText, ColumnsAndOffsetsOfWideText) {
  const std::string text =
      "a\xE6\x97\xA5"
      "b";  // a, a two-cell glyph, b
  // Bytes 1 to 3 hold the glyph in columns 1 and 2, so b is byte 4, column 3.
  EXPECT_EQ(columnOfByteOffset(text, 4, true), 3);
  EXPECT_EQ(byteOffsetOfColumn(text, 2, true), 1u);  // the right half belongs to the glyph
  EXPECT_EQ(byteOffsetOfColumn(text, 3, true), 4u);
  EXPECT_EQ(nextCharacter(text, 1), 4u);
  EXPECT_EQ(previousCharacter(text, 4), 1u);
}

TEST_F(CellText, AWideGlyphCutByTheEdgeLeavesABlankAndOverwritingHalfOfOneClearsIt) {
  Canvas canvas(6, 1, true);
  // The clip ends after column 2, so half the glyph would fall outside.
  canvas.text(0, 0, "ab\xE6\x97\xA5", {}, {0, 0, 3, 1});  // the glyph would stand in 2-3
  EXPECT_EQ(canvas.rowText(0), "ab    ");
  canvas.text(0, 0, "\xE6\x97\xA5\xE6\x97\xA5", {}, canvas.whole());
  canvas.put(1, 0, U'x', {}, canvas.whole());  // the right half of the first glyph
  EXPECT_EQ(canvas.rowText(0), " x\xE6\x97\xA5  ");
}

}  // namespace
