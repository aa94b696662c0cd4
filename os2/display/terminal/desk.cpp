/*
 * Draws the application's Presentation Manager windows on a character canvas and turns keys,
 * clicks and wheel turns into PM input. Each draw rebuilds the hit rectangles, the per-window
 * lists of focusable controls and mnemonics, and the cursor place; the input methods then work
 * from what that last draw left, so a draw has to come before input can find its target. Window
 * contents are read afresh from pm::view, while scroll positions, focus and stacking order live in
 * the desk between draws. The last entry of zorder_ is the front window, the help window is
 * stacked among the real ones under kHelpWindow, and an open message box takes the input before
 * them all.
 */
#include "os2/display/terminal/desk.h"

#include <algorithm>
#include <cwctype>

#include "os2/display/terminal/layout.h"
#include "os2/pm/input.h"

namespace os2::display::terminal {
namespace {

using pm::view::WindowKind;

// The paints below keep the default colours and differ in attributes alone, so the active window,
// the focus and headings stand out whatever colours the terminal uses.
constexpr Paint kPlain{};
constexpr Paint kBold{Colour::defaultColour, Colour::defaultColour, bold};
constexpr Paint kReverse{Colour::defaultColour, Colour::defaultColour, reverse};
constexpr Paint kTitleActive{Colour::defaultColour, Colour::defaultColour, reverse | bold};
constexpr Paint kHeading{Colour::defaultColour, Colour::defaultColour, bold | underline};

// Light and dark shades of a hue fold into one terminal colour, so CLR_RED and CLR_DARKRED both
// give red. A value outside the list, such as a plain RGB number, gives the default colour.
Colour colourOf(LONG pmColour) {
  switch (pmColour) {
    case CLR_WHITE:
    case CLR_PALEGRAY: return Colour::white;
    case CLR_BLACK:
    case CLR_DARKGRAY: return Colour::black;
    case CLR_BLUE:
    case CLR_DARKBLUE: return Colour::blue;
    case CLR_RED:
    case CLR_DARKRED: return Colour::red;
    case CLR_PINK:
    case CLR_DARKPINK: return Colour::magenta;
    case CLR_GREEN:
    case CLR_DARKGREEN: return Colour::green;
    case CLR_CYAN:
    case CLR_DARKCYAN: return Colour::cyan;
    case CLR_YELLOW:
    case CLR_BROWN: return Colour::yellow;
    default: return Colour::defaultColour;
  }
}

// Folds ASCII alone and leaves other characters as they are. Both sides of a mnemonic comparison
// go through it, the label's letter and the typed key, so S and s choose the same item.
char32_t lower(char32_t c) { return c < 0x80 ? static_cast<char32_t>(std::towlower(c)) : c; }

// A control's or action bar item's text without its mnemonic marker (~), and the letter that
// chooses it: the marked one, else the first of the words' initials (first word, last word,
// then the others) and then the text's letters that no earlier item of the window has.
struct Label {
  std::string text;
  // Counts bytes of text after the marker was taken out, not cells; drawLabel converts it before
  // underlining. It stays npos, and mnemonic 0, when every letter was taken or the text has none.
  std::size_t mnemonicAt = std::string::npos;  // byte offset in text
  char32_t mnemonic = 0;
};

// The letter chosen is added to used, so the caller's order of calls decides who gets a contested
// letter. With "~Save" and then "~Search", the first takes s and the second falls back to its
// other letters and gets e.
Label labelOf(std::string_view raw, std::vector<char32_t>& used) {
  Label label;
  std::size_t marked = std::string::npos;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // One marker is removed, the first that has a character after it. A tilde at the very end, or
    // a second one, stays in the text as an ordinary character.
    if (raw[i] == '~' && i + 1 < raw.size() && marked == std::string::npos) {
      // The stripped text's length so far is the offset at which the next character will land:
      // "E~xit" gives 1, the place of the x in "Exit".
      marked = label.text.size();
      continue;
    }
    label.text += raw[i];
  }
  // Letters and digits are tested by byte, so a byte of a multi-byte UTF-8 character is never
  // picked and the mnemonic is one byte and one cell.
  auto isLetter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  // Claims the letter at an offset if it is still free. On refusal neither the label nor used
  // changes, so the next candidate can be tried.
  auto take = [&](std::size_t at) {
    char32_t letter = lower(static_cast<unsigned char>(label.text[at]));
    if (std::find(used.begin(), used.end(), letter) != used.end()) return false;
    used.push_back(letter);
    label.mnemonic = letter;
    label.mnemonicAt = at;
    return true;
  };
  if (marked != std::string::npos && marked < label.text.size() && isLetter(label.text[marked])) {
    if (take(marked)) return label;
  }
  std::vector<std::size_t> initials;
  for (std::size_t i = 0; i < label.text.size(); ++i) {
    bool starts =
        i == 0 || label.text[i - 1] == ' ' || label.text[i - 1] == '_' || label.text[i - 1] == '-';
    if (starts && isLetter(label.text[i])) initials.push_back(i);
  }
  // Moves the last initial to second place and keeps the others in order: offsets 0, 5, 9, 14
  // become 0, 14, 5, 9. With one or two initials the order is right already.
  if (initials.size() > 2) std::rotate(initials.begin() + 1, initials.end() - 1, initials.end());
  for (std::size_t at : initials)
    if (take(at)) return label;
  // Last resort when the initials are all taken. It tries each letter from the left; if this fails
  // too, the label is returned without a mnemonic.
  for (std::size_t i = 0; i < label.text.size(); ++i)
    if (isLetter(label.text[i]) && take(i)) return label;
  return label;
}

void drawLabel(Canvas& canvas, int x, int y, const Label& label, Paint paint, CellRect clip) {
  canvas.text(x, y, label.text, paint, clip);
  if (label.mnemonicAt == std::string::npos) return;
  // The byte offset has to become a cell column, because the characters before the mnemonic may
  // take more bytes than cells. After one double-width character of three bytes, offset 3 is
  // column 2.
  int column = columnOfByteOffset(label.text, label.mnemonicAt, canvas.unicode());
  canvas.addAttributes(CellRect{x + column, y, 1, 1}.intersected(clip), underline);
}

// Text with n newlines gives n + 1 lines, so empty text is one empty line and "a\n" is "a" and an
// empty line. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The line holding byte offset `offset`, and the offset where that line begins.
std::pair<long, std::size_t> lineOf(std::string_view text, std::size_t offset) {
  // An offset past the end counts as the end. A newline standing at the offset itself is not
  // counted, so a caret on a newline belongs to the line which that newline ends.
  offset = std::min(offset, text.size());
  long line = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return {line, start};
}

std::size_t lineStart(std::string_view text, long line) {
  std::size_t at = 0;
  for (long seen = 0; seen < line; ++seen) {
    std::size_t next = text.find('\n', at);
    if (next == std::string_view::npos) return text.size();
    at = next + 1;
  }
  return at;
}

// Words wrapped to width cells; every line of a wrapped one keeps its indentation.
std::vector<std::string> wrapped(std::string_view text, int width, bool unicode) {
  std::vector<std::string> out;
  // A very narrow area still gets lines of 8 cells, which the caller's clip then cuts. Below that,
  // hardly a word would fit beside its indentation.
  width = std::max(width, 8);
  for (std::string_view line : linesOf(text)) {
    if (cellWidth(line, unicode) <= width) {
      out.emplace_back(line);
      continue;
    }
    // A line of spaces alone has no first word, so the search gives npos and the minimum makes the
    // indentation the whole line. The word loop then does not run and just the prefix is emitted.
    std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    // The indentation kept is at most half the width, so that words have room: at width 20 an
    // indentation of 15 becomes 10.
    std::string prefix(std::min<std::size_t>(indent, static_cast<std::size_t>(width / 2)), ' ');
    std::string current = prefix;
    bool hasWord = false;
    std::size_t at = indent;
    while (at < line.size()) {
      std::size_t space = line.find(' ', at);
      std::size_t end = space == std::string_view::npos ? line.size() : space;
      std::string word(line.substr(at, end - at));
      at = end + 1;
      // Two spaces in a row yield an empty word. Skipping it means that a wrapped line has single
      // spaces between its words, while a line that fitted was kept above just as it stood.
      if (word.empty()) continue;
      std::string candidate = hasWord ? current + " " + word : current + word;
      if (hasWord && cellWidth(candidate, unicode) > width) {
        out.push_back(current);
        current = prefix + word;
      } else {
        current = candidate;
      }
      hasWord = true;
      // The cut falls on the glyph covering the first cell past the width, so a double-width glyph
      // across the edge moves whole to the next line. Without indentation, a 25-cell word at width
      // 10 becomes pieces of 10, 10 and 5.
      while (cellWidth(current, unicode) > width) {  // one word longer than the line
        std::size_t cut = byteOffsetOfColumn(current, width, unicode);
        // At least one character beyond the prefix must go out in each round. Otherwise the prefix
        // put back below would rebuild the same line and the loop would not end.
        if (cut <= prefix.size()) cut = nextCharacter(current, prefix.size());
        out.push_back(current.substr(0, cut));
        current = prefix + current.substr(cut);
      }
    }
    out.push_back(current);
  }
  return out;
}

// Counts leading spaces; a line of nothing but spaces gives its full length. wrapPanel uses that
// to tell blank lines from text.
std::size_t indentationOf(std::string_view line) {
  return std::min(line.find_first_not_of(' '), line.size());
}

// A heading starts in the first column and either has a line of '=' under it or has no lowercase
// ASCII letter and at least three capitals. "KEYS" is one and "OK" is not. The underline itself
// has no letters and so does not count as a heading.
bool isHeading(const std::vector<std::string_view>& lines, std::size_t i) {
  std::string_view line = lines[i];
  if (line.empty() || line[0] == ' ') return false;
  if (i + 1 < lines.size() && !lines[i + 1].empty() &&
      lines[i + 1].find_first_not_of('=') == std::string_view::npos)
    return true;
  int letters = 0;
  for (char c : line) {
    if (c >= 'a' && c <= 'z') return false;
    if (c >= 'A' && c <= 'Z') ++letters;
  }
  return letters >= 3;
}

// The texts begin with different letters, and that first letter is also the key that answers the
// box in messageBoxKey. They are plain ASCII, so their size in bytes is their width in cells,
// which drawMessageBox relies on.
const char* buttonText(ULONG mbid) {
  switch (mbid) {
    case MBID_OK: return "OK";
    case MBID_CANCEL: return "Cancel";
    case MBID_ABORT: return "Abort";
    case MBID_RETRY: return "Retry";
    case MBID_IGNORE: return "Ignore";
    case MBID_YES: return "Yes";
    case MBID_NO: return "No";
    case MBID_HELP: return "Help";
    default: return "Enter";
  }
}

// A help panel's lines wrapped to a width, whether each is a heading, and the wrapped line
// of each heading.
struct WrappedPanel {
  std::vector<std::string> lines;
  // Runs parallel to lines. A heading that wrapped into two lines sets two entries here but has
  // one entry in topicLines.
  std::vector<bool> headings;
  std::vector<long> topicLines;
};

WrappedPanel wrapPanel(std::string_view text, int width, bool unicode) {
  WrappedPanel out;
  std::vector<std::string_view> raw = linesOf(text);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    bool heading = isHeading(raw, i);
    // Noted before the heading is wrapped, when the count of lines so far is the index its first
    // piece will get.
    if (heading) out.topicLines.push_back(static_cast<long>(out.lines.size()));
    // A paragraph's lines (same indentation, no heading) flow together before they wrap.
    std::string paragraph(raw[i]);
    // Lines are joined only while the paragraph is wider than the window, so short lines keep
    // their own breaks. At width 40 a 60-cell line takes in the lines after it up to a blank line,
    // a change of indentation or a heading, while a 38-cell line stands alone.
    while (!heading && !paragraph.empty() && i + 1 < raw.size() && !raw[i + 1].empty() &&
           indentationOf(raw[i + 1]) == indentationOf(raw[i]) &&
           indentationOf(raw[i]) < raw[i].size() && !isHeading(raw, i + 1) &&
           raw[i + 1].find_first_not_of('=') != std::string_view::npos &&
           cellWidth(paragraph, unicode) > width) {
      paragraph += ' ';
      paragraph.append(raw[i + 1].substr(indentationOf(raw[i + 1])));
      ++i;
    }
    for (std::string& part : wrapped(paragraph, width, unicode)) {
      out.lines.push_back(std::move(part));
      out.headings.push_back(heading);
    }
  }
  return out;
}

// A box that names no buttons is treated as having OK. Drawing, keys and clicks all take the list
// from here, so a button's index means the same button in each.
std::vector<ULONG> boxButtons(const pm::view::MessageBoxView& box) {
  return box.buttons.empty() ? std::vector<ULONG>{MBID_OK} : box.buttons;
}

// A vertical scroll bar: first..first+shown of total.
void scrollBar(Canvas& canvas, CellRect bar, long first, long shown, long total) {
  if (bar.empty() || total <= shown) return;  // everything shows: no bar to move
  canvas.fill(bar, kPlain, line::kShade);
  if (total <= 0) total = 1;
  // The thumb is the shown share of the bar, at least one cell. With a bar of 10, 20 of 100 rows
  // shown and first at 40, the thumb has 2 cells and starts at 8 * 40 / 80 = 4; with first at 80
  // it ends on the bar's last cell.
  long thumb = std::max<long>(1, bar.h * std::min(shown, total) / total);
  long at = total > shown ? (bar.h - thumb) * first / std::max<long>(1, total - shown) : 0;
  canvas.fill({bar.x, bar.y + static_cast<int>(at), 1, static_cast<int>(thumb)}, kPlain,
              line::kBlock);
}

// How a container cell reads: numbers, dates and times as the container gave them.
bool rightAligned(ULONG flData) { return (flData & CFA_RIGHT) != 0; }

// A container's title and the line below it, when it shows them; the first row below them.
int drawContainerTitle(Canvas& canvas, const pm::view::ContainerView& cnr, CellRect cells,
                       bool unicode) {
  // The returned row is where the caller's headings or rows begin. The separator takes a row only
  // below a title, and neither is drawn once the cells are used up.
  int y = cells.y;
  if ((cnr.flWindowAttr & CA_CONTAINERTITLE) && y < cells.bottom()) {
    int width = cellWidth(cnr.title, unicode);
    // A title wider than the container starts at its left edge, so its beginning is what remains
    // after clipping.
    canvas.text(cells.x + std::max(0, (cells.w - width) / 2), y, cnr.title, kBold, cells);
    ++y;
    if ((cnr.flWindowAttr & CA_TITLESEPARATOR) && y < cells.bottom()) {
      canvas.fill({cells.x, y, cells.w, 1}, kPlain, line::kHorizontal);
      ++y;
    }
  }
  return y;
}

// Where a container's columns stand in the details view: the left pane up to the split bar,
// the right pane after it, scrolled across by rightScroll.
struct ColumnLayout {
  // Screen cells, with the scroll of the right pane already taken off, so a right column may begin
  // left of its pane or beyond it. Whoever draws a column must clip it to paneOf.
  std::vector<int> xs;
  std::vector<int> widths;       // each column's widest text
  std::vector<int> shownWidths;  // the same, the first column's cut to what its pane has left
  bool split = false;
  int splitX = 0;
  // Without a split this is the last column of all, which puts every column in the left pane; it
  // is -1 when there are no columns.
  int leftEnd = -1;  // the left pane's last column
  CellRect leftPane;
  CellRect rightPane;

  CellRect paneOf(std::size_t c) const {
    return static_cast<int>(c) <= leftEnd ? leftPane : rightPane;
  }
};

// Columns: each as wide as its widest text; the first takes what its pane has left.
ColumnLayout layOutColumns(const pm::view::ContainerView& cnr, LONG viewCx, CellRect cells,
                           CellRect rowsArea, int rightScroll, bool unicode) {
  ColumnLayout out;
  std::size_t columnCount = cnr.columns.size();
  std::vector<int>& widths = out.widths;
  widths.assign(columnCount, 0);
  // A column starts as wide as its title and grows with the cells of all rows, not just the rows
  // in view, so the columns do not shift while the user scrolls down.
  for (std::size_t c = 0; c < columnCount; ++c)
    widths[c] = cellWidth(cnr.columns[c].title, unicode);
  for (const pm::view::RowView& row : cnr.rows)
    for (std::size_t c = 0; c < columnCount && c < row.cells.size(); ++c)
      widths[c] = std::max(widths[c], cellWidth(row.cells[c], unicode));
  // A split needs at least one column to the right of the last left one. With 4 columns, a last
  // left column of 0 splits and one of 3 does not; a negative value means no split either.
  int lastLeft = static_cast<int>(cnr.lastLeftColumn);
  bool split = lastLeft >= 0 && static_cast<std::size_t>(lastLeft) + 1 < columnCount;
  const int gutter = 2;  // '>' for the cursor, '*' for a selected row
  int leftX = rowsArea.x + gutter;
  int splitX = rowsArea.right();
  if (split) {
    // The split bar's place is in pixels and is scaled to the container's cells: 300 of 600 pixels
    // in 80 cells gives cell 40. With no place set, half the container's width is used.
    long splitPixels = cnr.splitBar > 0 ? cnr.splitBar : viewCx / 2;
    splitX = rowsArea.x + static_cast<int>(splitPixels * cells.w / std::max<LONG>(1, viewCx));
    // The right pane keeps room for its columns whole, the left pane for some of the names.
    int rightNeeds = 2;
    for (std::size_t c = static_cast<std::size_t>(lastLeft + 1); c < columnCount; ++c)
      rightNeeds += widths[c] + 2;
    splitX = std::min(splitX, rowsArea.right() - rightNeeds);
    splitX = std::clamp(splitX, std::min(rowsArea.x + 16, rowsArea.right()),
                        std::max(rowsArea.x, rowsArea.right() - 12));
  }
  std::vector<int>& xs = out.xs;
  xs.assign(columnCount, 0);
  std::vector<int>& shownWidths = out.shownWidths;
  shownWidths = widths;
  int leftEnd = split ? lastLeft : static_cast<int>(columnCount) - 1;
  int others = 0;
  // Each left column after the first keeps its full width and a one-cell gap, and the first gets
  // the rest, but at least 6 cells. With the split at 40, the first column at 2 and one other of
  // width 9, that is 40 - 2 - 10 - 1 = 27.
  for (int c = 1; c <= leftEnd; ++c) others += widths[static_cast<std::size_t>(c)] + 1;
  if (columnCount > 0) shownWidths[0] = std::max(6, splitX - leftX - others - 1);
  int x = leftX;
  for (int c = 0; c <= leftEnd; ++c) {
    xs[static_cast<std::size_t>(c)] = x;
    x += shownWidths[static_cast<std::size_t>(c)] + 1;
  }
  // The sideways scroll is applied to the right columns alone, so the left pane with its names
  // stays put.
  x = splitX + 2 - rightScroll;
  for (std::size_t c = static_cast<std::size_t>(leftEnd + 1); c < columnCount; ++c) {
    xs[c] = x;
    x += widths[c] + 2;
  }
  out.split = split;
  out.splitX = splitX;
  out.leftEnd = leftEnd;
  // The panes leave out the split cell itself: the left one ends before it and the right one
  // begins after it, so text does not overwrite the bar.
  out.leftPane = {rowsArea.x, rowsArea.y, splitX - rowsArea.x, rowsArea.h};
  out.rightPane = {splitX + 1, rowsArea.y, rowsArea.right() - splitX - 1, rowsArea.h};
  return out;
}

// One cell of column c in its place, cut to its column and pane.
void drawCell(Canvas& canvas, const pm::view::ContainerView& cnr, const ColumnLayout& columns,
              std::size_t c, int rowY, std::string_view text, Paint paint, bool unicode) {
  const std::vector<int>& shownWidths = columns.shownWidths;
  CellRect pane = columns.paneOf(c);
  CellRect clip{columns.xs[c], rowY, shownWidths[c], 1};
  // Clipped twice: to the column, so that long text does not run into the next one, and to the
  // pane, so that a scrolled right column does not show across the split bar.
  clip = clip.intersected({pane.x, rowY, pane.w, 1});
  int width = cellWidth(text, unicode);
  int x = columns.xs[c];
  // Text that fits is moved to the column's right edge. Text too wide starts at the left as usual,
  // so that its beginning shows and the mark below tells of the rest.
  if (rightAligned(c < cnr.columns.size() ? cnr.columns[c].flData : 0) && width <= shownWidths[c])
    x += shownWidths[c] - width;
  canvas.text(x, rowY, text, paint, clip);
  if (width > shownWidths[c] && !clip.empty())  // cut: the end shows that there is more
    canvas.put(clip.right() - 1, rowY, unicode ? U'\u2026' : U'~', paint, clip);
}

// The columns' titles on the heading line.
void drawHeadings(Canvas& canvas, const pm::view::ContainerView& cnr, const ColumnLayout& columns,
                  int headingY, bool unicode) {
  for (std::size_t c = 0; c < cnr.columns.size(); ++c) {
    CellRect pane = columns.paneOf(c);
    Paint heading = kHeading;
    // The same column places and clips as drawCell uses, so the titles scroll sideways together
    // with the cells beneath them.
    CellRect clip = CellRect{columns.xs[c], headingY, columns.shownWidths[c], 1}.intersected(
        {pane.x, headingY, pane.w, 1});
    int width = cellWidth(cnr.columns[c].title, unicode);
    int x = columns.xs[c];
    if (cnr.columns[c].flTitle & CFA_CENTER) x += std::max(0, (columns.shownWidths[c] - width) / 2);
    canvas.text(x, headingY, cnr.columns[c].title, heading, clip);
  }
}

}  // namespace

// The flag should agree with that of the canvas passed to draw: drawLabel measures with
// canvas.unicode() and the rest with unicode_, and a difference would put underlines in the wrong
// cells.
Desk::Desk(bool unicode) : unicode_(unicode) {}

// ---- Hints --------------------------------------------------------------------------------

void Desk::raise(HWND topLevel) {
  // Removing the handle before adding it keeps each window in the order once; a handle not yet
  // known simply joins at the front.
  zorder_.erase(std::remove(zorder_.begin(), zorder_.end(), topLevel), zorder_.end());
  zorder_.push_back(topLevel);
  // The chosen action bar item belongs to one frame. Bringing another window to the front ends the
  // choosing there, so the arrow keys do not act on a bar behind.
  if (barFrame_ != topLevel) barFrame_ = 0;
}

void Desk::showHelp(const std::string& windowTitle, const std::string& panelTitle,
                    const std::string& panelText) {
  // There is one help window, so a second call replaces the panel shown. The scroll and topic go
  // back to the start; the wrapped lines and topic places follow in the next drawHelp, which knows
  // the width.
  help_.open = true;
  help_.windowTitle = windowTitle;
  help_.panelTitle = panelTitle;
  help_.text = panelText;
  help_.topLine = 0;
  help_.topic = 0;
  raise(kHelpWindow);
}

// ---- Drawing ------------------------------------------------------------------------------

void Desk::addHit(CellRect rect, HitKind kind, HWND top, HWND control, std::size_t index) {
  // The order of calls matters: a later hit lies above the earlier ones, because click and wheel
  // search from the back. What index means depends on the kind: a menu item's id, a row's number
  // or a message box button's number.
  hits_.push_back(Hit{rect, kind, top, control, index});
}

void Desk::draw(Canvas& canvas) {
  cols_ = canvas.cols();
  rows_ = canvas.rows();
  // All that describes the screen is emptied first and filled again by the drawing below. Scroll
  // positions, focus and stacking are not touched here, as they must last from one draw to the
  // next.
  hits_.clear();
  tops_.clear();
  cursor_.reset();
  canvas.fill(canvas.whole(), kPlain);

  std::vector<HWND> windows = pm::view::topLevelWindows();
  std::map<HWND, pm::view::WindowView> views;
  for (HWND hwnd : windows) {
    std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
    if (view && view->kind == WindowKind::frame) views[hwnd] = *view;
  }
  // Forget what has gone; a window shown before its notification arrived joins on top.
  std::erase_if(zorder_, [&](HWND h) { return h != kHelpWindow && !views.count(h); });
  // PM knows no window by the help handle, so the test for vanished windows above spares it, and
  // its own open flag decides here.
  if (!help_.open) std::erase(zorder_, kHelpWindow);
  for (HWND hwnd : windows)
    if (views.count(hwnd) && views[hwnd].visible &&
        std::find(zorder_.begin(), zorder_.end(), hwnd) == zorder_.end())
      zorder_.push_back(hwnd);
  // Scroll and caret state goes when its window does, so the maps do not keep growing as dialogs
  // come and go.
  std::erase_if(mles_, [](const auto& entry) { return !pm::view::window(entry.first); });
  std::erase_if(containers_, [](const auto& entry) { return !pm::view::window(entry.first); });

  std::vector<pm::view::MessageBoxView> boxes = pm::view::messageBoxes();
  // A hidden window keeps its place in zorder_ and is left out of the drawing, so it comes back at
  // the same depth when it is shown again.
  std::vector<HWND> shown;
  for (HWND hwnd : zorder_)
    if (hwnd == kHelpWindow || views[hwnd].visible) shown.push_back(hwnd);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // No window is active while a message box is open, so none of them shows the focus or sets the
    // cursor; the last box does both.
    bool active = boxes.empty() && i + 1 == shown.size();
    if (shown[i] == kHelpWindow)
      drawHelp(canvas, active);
    else
      drawTopLevel(canvas, views[shown[i]], active);
  }
  activeBox_.reset();
  for (std::size_t i = 0; i < boxes.size(); ++i)
    drawMessageBox(canvas, boxes[i], i + 1 == boxes.size());
  // The box drawn last is the one that takes input. The copy lets key and click work with it after
  // this draw has ended.
  if (!boxes.empty()) activeBox_ = boxes.back();
  drawBusy(canvas);
}

void Desk::drawBusy(Canvas& canvas) {
  // The pointers are compared by handle, which works because FALSE asks for the system pointer
  // itself and not for a copy of it.
  bool busy = WinQueryPointer(HWND_DESKTOP) == WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
  if (!busy) return;
  // The wait pointer stands over every window: a mark in each title line.
  for (const TopInfo& top : tops_) {
    if (top.box.w < 16) continue;
    // The mark takes the six cells from 11 before the right edge, which leaves a blank cell before
    // the close mark at 4 before it.
    canvas.text(top.box.right() - 11, top.box.y, "[Busy]", kTitleActive, top.box);
  }
}

void Desk::drawTopLevel(Canvas& canvas, const pm::view::WindowView& view, bool active) {
  TopInfo top;
  top.hwnd = view.hwnd;
  top.dialog = view.isDialog;
  top.actionBar = (view.frameFlags & FCF_MENU) != 0;
  CellRect box = topLevelBox({view.x, view.y, view.cx, view.cy}, cols_, rows_);
  top.box = box;
  canvas.fill(box, kPlain);
  canvas.frame(box, active ? kBold : kPlain);
  // The whole window is entered first, so that the close mark, the action bar items and the
  // controls entered later win over it; a click reaching this hit fell on none of them.
  addHit(box, HitKind::window, view.hwnd);
  // The title line: the title in the middle, the close mark at the right.
  std::string title = " " + view.text + " ";
  int titleWidth = cellWidth(title, unicode_);
  int closeWidth = (view.frameFlags & FCF_SYSMENU) ? 4 : 0;
  // The title is centred in what the borders and the close mark leave: a 40-cell box with a close
  // mark has 34 cells, so a 10-cell title starts 12 cells into them. A longer one starts at the
  // left and is cut.
  int room = box.w - 2 - closeWidth;
  int titleX = box.x + 1 + std::max(0, (room - titleWidth) / 2);
  canvas.text(titleX, box.y, title, active ? kTitleActive : kBold, {box.x + 1, box.y, room, 1});
  if (closeWidth) {
    CellRect close{box.right() - 4, box.y, 3, 1};
    canvas.text(close.x, close.y, "[x]", kPlain, box);
    addHit(close, HitKind::close, view.hwnd);
  }
  CellRect inside = box.inset(1);
  // The pixel height that the children are laid out against. The action bar takes a row from the
  // cells and its height from the pixels, so both sides of the conversion describe the same area.
  long pixelsHigh = view.cy;
  if (top.actionBar && inside.h > 0) {
    // Used by the bar's items alone. The buttons collect their letters in top.mnemonics, so a bar
    // item and a button may share a letter; key asks the bar first.
    std::vector<char32_t> used;
    int x = inside.x + 1;
    std::optional<pm::MenuTemplate> menu = pm::view::actionBar(view.hwnd);
    std::size_t index = 0;
    for (const pm::MenuItemTemplate& item :
         menu ? menu->items : std::vector<pm::MenuItemTemplate>{}) {
      Label label = labelOf(item.text, used);
      bool chosen = barFrame_ == view.hwnd && barIndex_ == index;
      int width = cellWidth(label.text, unicode_) + 2;
      CellRect itemRect{x, inside.y, width, 1};
      canvas.fill(itemRect.intersected(inside), chosen ? kReverse : kPlain);
      drawLabel(canvas, x + 1, inside.y, label, chosen ? kReverse : kPlain, inside);
      addHit(itemRect.intersected(inside), HitKind::actionItem, view.hwnd, 0, item.id);
      // In drawing order, the order that barIndex_ counts in; actionBarKey looks up the chosen
      // item's id here.
      top.barItems.push_back(item.id);
      if (label.mnemonic) top.barMnemonics.emplace_back(label.mnemonic, item.id);
      x += width;
      ++index;
    }
    inside.y += 1;
    inside.h -= 1;
    pixelsHigh -= kCellHeight;  // the action bar's inset (frameInsets)
  }
  drawChildren(canvas, view, pixelsHigh, inside, top, active);
  // Added after the children are drawn, because they fill in the focusable controls and mnemonics.
  // The windows are drawn from back to front, so the last entry is the one activeTop returns.
  tops_.push_back(std::move(top));
}

void Desk::drawChildren(Canvas& canvas, const pm::view::WindowView& parent, long pixelsHigh,
                        CellRect area, TopInfo& top, bool active) {
  for (HWND child : parent.children) {
    std::optional<pm::view::WindowView> view = pm::view::window(child);
    // A frame's client shows with its frame, whatever its own style says.
    if (!view || (!view->visible && view->kind != WindowKind::client)) continue;
    CellRect cells = childCells({view->x, view->y, view->cx, view->cy}, parent.cx, pixelsHigh, area)
                         .intersected(area);
    // A child wholly outside its parent's cells is dropped before it is entered anywhere, so it is
    // not drawn and neither Tab nor a click can reach it.
    if (cells.empty()) continue;
    // These kinds draw nothing of their own here. Their children are laid out against the inner
    // window's own pixel size and entered under the same top-level window, so Tab passes through
    // nested windows as through one.
    if (view->kind == WindowKind::client || view->kind == WindowKind::other ||
        view->kind == WindowKind::frame) {
      drawChildren(canvas, *view, view->cy, cells, top, active);
      continue;
    }
    drawControl(canvas, *view, cells, top, active);
  }
}

void Desk::drawControl(Canvas& canvas, const pm::view::WindowView& view, CellRect cells,
                       TopInfo& top, bool active) {
  bool focusable = view.kind == WindowKind::button || view.kind == WindowKind::mle ||
                   view.kind == WindowKind::container;
  // The order of drawing becomes the Tab order. A disabled control is left out and so cannot be
  // focused with the keyboard.
  if (focusable && view.enabled) top.focusables.push_back(view.hwnd);
  // The first enabled control that can hold the focus gets it when this window has none yet or its
  // focused control no longer exists.
  HWND& focused = focus_[top.hwnd];
  if (focusable && view.enabled && (focused == 0 || !pm::view::window(focused)))
    focused = view.hwnd;
  bool hasFocus = active && focused == view.hwnd;
  // Entered before the control is drawn, so that the rows a container adds for itself lie above it
  // and get the clicks first.
  addHit(cells, HitKind::control, top.hwnd, view.hwnd);
  switch (view.kind) {
    case WindowKind::staticControl: {
      // The empty list is thrown away afterwards: the label is wanted for its text without the
      // marker, and a static text must not take a letter from the buttons.
      std::vector<char32_t> none;
      Label label = labelOf(view.text, none);
      canvas.text(cells.x, cells.y, label.text, kPlain, cells);
      break;
    }
    case WindowKind::button: drawButton(canvas, view, cells, top, hasFocus); break;
    case WindowKind::mle: drawMle(canvas, view, cells, hasFocus); break;
    case WindowKind::container: drawContainer(canvas, view, cells, top, hasFocus); break;
    default: break;
  }
}

void Desk::drawButton(Canvas& canvas, const pm::view::WindowView& view, CellRect cells,
                      TopInfo& top, bool focused) {
  std::optional<pm::view::ButtonView> state = pm::view::button(view.hwnd);
  ULONG kind = state ? (state->style & BS_PRIMARYSTYLES) : BS_PUSHBUTTON;
  std::vector<char32_t> used;
  // Letters of the buttons drawn earlier in this window. Of two buttons that want the same letter,
  // the one earlier in the order of children gets it.
  for (const auto& [letter, hwnd] : top.mnemonics) used.push_back(letter);
  Label label = labelOf(view.text, used);
  // A disabled button still shows a letter, but the letter is not entered, so its key does nothing
  // for that button and a later button may claim it.
  if (label.mnemonic && view.enabled) top.mnemonics.emplace_back(label.mnemonic, view.hwnd);
  // The middle row of the button's cells: the second of three, and the upper middle one of an even
  // number.
  int y = cells.y + (cells.h - 1) / 2;
  Paint paint = focused ? kReverse : (view.enabled ? kPlain : Paint{});
  bool check =
      kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
  if (check) {
    // The check mark and its blank take four cells, and the clip widens to fit the label when the
    // control's cells are too few. Any nonzero check state shows as [x], the third state of a
    // three-state box included.
    CellRect clip{cells.x, y, std::max(cells.w, cellWidth(label.text, unicode_) + 4), 1};
    canvas.text(cells.x, y, state && state->checkState ? "[x] " : "[ ] ", kPlain, clip);
    drawLabel(canvas, cells.x + 4, y, label, paint, clip);
    if (focused) cursor_ = CursorPlace{cells.x + 1, y};
    return;
  }
  // Two cells on each side hold the brackets, so "OK" takes 6 cells and starts 2 cells into a
  // control of 10.
  int width = cellWidth(label.text, unicode_) + 4;
  int x = cells.x + std::max(0, (cells.w - width) / 2);
  // A label wider than its cells still shows whole where the window has room.
  CellRect clip{x, y, std::max(width, cells.w), 1};
  canvas.text(x, y, "[ ", paint, clip);
  drawLabel(canvas, x + 2, y, label, paint, clip);
  canvas.text(x + width - 2, y, " ]", paint, clip);
  if (focused) cursor_ = CursorPlace{x + 2, y};
}

void Desk::drawMle(Canvas& canvas, const pm::view::WindowView& view, CellRect cells, bool focused) {
  std::optional<pm::view::MleView> mle = pm::view::mle(view.hwnd);
  if (!mle) return;
  Paint paint{colourOf(mle->textColor), colourOf(mle->backColor), 0};
  canvas.fill(cells, paint);
  CellRect text = cells;
  // The border takes a cell on each side, so it is left out where no text cell would remain inside
  // it.
  if ((view.style & MLS_BORDER) && cells.w > 2 && cells.h > 2) {
    canvas.frame(cells, focused ? kBold : kPlain);
    text = cells.inset(1);
  }
  CellRect bar{};
  if ((view.style & MLS_VSCROLL) && text.w > 3) {
    bar = {text.right() - 1, text.y, 1, text.h};
    text.w -= 1;
  }
  MleState& state = mles_[view.hwnd];
  // Kept for the input side: clickControl turns a click into a text place with it, and the keys
  // take the page height from it.
  state.text = text;
  std::vector<std::string_view> lines = linesOf(mle->text);
  auto [caretLine, caretStart] =
      lineOf(mle->text, static_cast<std::size_t>(std::max<IPT>(0, mle->cursor)));
  int caretColumn = columnOfByteOffset(
      std::string_view(mle->text).substr(caretStart),
      static_cast<std::size_t>(std::max<IPT>(0, mle->cursor)) - caretStart, unicode_);
  long lineCount = static_cast<long>(lines.size());
  // The view goes to the caret when the caret or the text's length has changed since the last
  // draw. Otherwise it stays where the user scrolled it, even with the caret out of sight.
  if (mle->cursor != state.shownCursor || mle->text.size() != state.shownLength)
    state.reveal = true;
  state.shownCursor = mle->cursor;
  state.shownLength = mle->text.size();
  if (state.reveal) {
    if (caretLine < state.topLine) state.topLine = caretLine;
    if (caretLine >= state.topLine + text.h) state.topLine = caretLine - text.h + 1;
    if (caretColumn < state.leftColumn) state.leftColumn = caretColumn;
    if (caretColumn >= state.leftColumn + text.w) state.leftColumn = caretColumn - text.w + 1;
    state.reveal = false;
  }
  // scrollMle sets no lower end, and the text may have become shorter, so the limit is applied
  // here; the last line may stand alone at the top.
  state.topLine = std::clamp<long>(state.topLine, 0, std::max<long>(0, lineCount - 1));
  for (int row = 0; row < text.h; ++row) {
    long index = state.topLine + row;
    if (index >= lineCount) break;
    // Sideways scrolling starts the line left of the area, and the clip hides what lies before it.
    canvas.text(text.x - state.leftColumn, text.y + row, lines[static_cast<std::size_t>(index)],
                paint, text);
  }
  if (!bar.empty()) scrollBar(canvas, bar, state.topLine, text.h, lineCount);
  if (focused && !mle->readOnly) {
    int x = text.x + caretColumn - state.leftColumn;
    int y = text.y + static_cast<int>(caretLine - state.topLine);
    if (text.contains(x, y)) {
      canvas.addAttributes({x, y, 1, 1}, reverse);
      cursor_ = CursorPlace{x, y};
    }
  }
}

void Desk::drawContainer(Canvas& canvas, const pm::view::WindowView& view, CellRect cells,
                         TopInfo& top, bool focused) {
  std::optional<pm::view::ContainerView> cnr = pm::view::container(view.hwnd);
  if (!cnr) return;
  ContainerState& state = containers_[view.hwnd];
  int y = drawContainerTitle(canvas, *cnr, cells, unicode_);
  int headingY = -1;
  if ((cnr->flWindowAttr & CA_DETAILSVIEWTITLES) && y < cells.bottom()) headingY = y++;
  // The last column is kept for the scroll bar even when all rows fit and no bar is drawn, so the
  // columns do not shift when more rows arrive.
  CellRect rowsArea{cells.x, y, cells.w - 1, cells.bottom() - y};
  CellRect bar{cells.right() - 1, y, 1, rowsArea.h};
  const ColumnLayout columns =
      layOutColumns(*cnr, view.cx, cells, rowsArea, state.rightScroll, unicode_);
  std::size_t columnCount = cnr->columns.size();
  if (headingY >= 0) drawHeadings(canvas, *cnr, columns, headingY, unicode_);
  // Must come before the rows are drawn: it sets the top row, the cursor and the number of visible
  // rows for the rows as they are now.
  followRecords(state, *cnr, rowsArea.h);
  std::size_t count = cnr->rows.size();

  // Shading: every second group, when the rows come in groups.
  bool grouped = std::any_of(cnr->rows.begin(), cnr->rows.end(), [](const pm::view::RowView& r) {
    return (r.flRecordAttr & CRA_GROUPSTART) != 0;
  });
  // Row 0 turns this over at once, so the first group is plain. With groups starting at rows 0, 3
  // and 5, rows 3 and 4 are shaded.
  bool odd = true;
  std::size_t shownTo = std::min(count, state.top + state.visibleRows);
  // Starts at the first row and not at the first visible one, because the shading depends on how
  // many groups came before; otherwise it would flip as the user scrolls.
  for (std::size_t i = 0; i < shownTo; ++i) {
    const pm::view::RowView& row = cnr->rows[i];
    if (grouped && ((row.flRecordAttr & CRA_GROUPSTART) || i == 0)) odd = !odd;
    if (i < state.top) continue;
    int rowY = rowsArea.y + static_cast<int>(i - state.top);
    bool selected = (row.flRecordAttr & CRA_SELECTED) != 0;
    Paint paint = kPlain;
    if (grouped && odd) paint.attributes |= shade;
    if (selected) paint.attributes |= reverse;
    bool isCursor = focused && i == state.cursor;
    if (isCursor) paint.attributes |= bold;
    CellRect rowRect{rowsArea.x, rowY, rowsArea.w, 1};
    canvas.fill(rowRect, paint);
    // The marks in the gutter show the cursor and the selection as characters too, so they can be
    // told apart where the attributes look alike.
    canvas.put(rowsArea.x, rowY, isCursor ? U'>' : U' ', paint, rowRect);
    canvas.put(rowsArea.x + 1, rowY, selected ? U'*' : U' ', paint, rowRect);
    for (std::size_t c = 0; c < columnCount && c < row.cells.size(); ++c)
      drawCell(canvas, *cnr, columns, c, rowY, row.cells[c], paint, unicode_);
    addHit(rowRect, HitKind::row, top.hwnd, view.hwnd, i);
    if (isCursor) cursor_ = CursorPlace{rowsArea.x, rowY};
  }
  if (columns.split) {
    int from = headingY >= 0 ? headingY : rowsArea.y;
    for (int yy = from; yy < rowsArea.bottom(); ++yy)
      canvas.put(columns.splitX, yy, line::kVertical, kBold, cells);
  }
  scrollBar(canvas, bar, static_cast<long>(state.top), static_cast<long>(state.visibleRows),
            static_cast<long>(count));
}

// Where the cursor stands: with the same record, else at the top of a new page; the rows shown
// follow it.
void Desk::followRecords(ContainerState& state, const pm::view::ContainerView& cnr, int rowsHigh) {
  std::size_t count = cnr.rows.size();
  PRECORDCORE first = count ? cnr.rows[0].record : nullptr;
  bool found = false;
  // Records are compared by address and not read, so a remembered record that is gone simply is
  // not found.
  for (std::size_t i = 0; i < count && state.cursorRecord; ++i) {
    if (cnr.rows[i].record == state.cursorRecord) {
      state.cursor = i;
      found = true;
      break;
    }
  }
  // If the remembered record is gone but the first one is the same, the index stays: deleting row
  // 7 leaves the cursor on the row that moved up into its place. A different first record counts
  // as a new page and starts at the top.
  if (!found && first != state.firstRecord) state.cursor = 0, state.top = 0;
  state.firstRecord = first;
  state.rowCount = count;
  // At least one row, so that the sums below still put the cursor inside the view when the titles
  // have used up all the height.
  state.visibleRows = static_cast<std::size_t>(std::max(1, rowsHigh));
  if (count == 0)
    state.cursor = 0;
  else
    state.cursor = std::min(state.cursor, count - 1);
  // First the view is moved to contain the cursor, then it is pulled back so that no empty rows
  // show below the last record: with 12 records, 10 rows and the top at 5, the top becomes 2.
  if (state.cursor < state.top) state.top = state.cursor;
  if (state.cursor >= state.top + state.visibleRows)
    state.top = state.cursor - state.visibleRows + 1;
  if (state.top + state.visibleRows > count)
    state.top = count > state.visibleRows ? count - state.visibleRows : 0;
  state.cursorRecord = count ? cnr.rows[state.cursor].record : nullptr;
}

void Desk::drawHelp(Canvas& canvas, bool active) {
  int w = std::min(cols_, 92);
  // Six rows are left free around the window, but it keeps 12 rows as long as the screen has them:
  // 24 rows give 18, 15 give 12 and 10 give 10.
  int h = std::min(rows_, std::max(12, rows_ - 6));
  CellRect box{(cols_ - w) / 2, (rows_ - h) / 2, w, h};
  TopInfo top;
  top.hwnd = kHelpWindow;
  top.box = box;
  canvas.fill(box, kPlain);
  canvas.frame(box, active ? kBold : kPlain);
  addHit(box, HitKind::window, kHelpWindow);
  std::string title = " " + help_.windowTitle + " ";
  int titleWidth = cellWidth(title, unicode_);
  canvas.text(box.x + std::max(1, (box.w - titleWidth) / 2), box.y, title,
              active ? kTitleActive : kBold, {box.x + 1, box.y, box.w - 6, 1});
  CellRect close{box.right() - 4, box.y, 3, 1};
  canvas.text(close.x, close.y, "[x]", kPlain, box);
  addHit(close, HitKind::close, kHelpWindow);
  CellRect inside = box.inset(1);
  // Without room for the panel's title and text the window is still entered, so it stays the
  // active one and its keys, Esc among them, work.
  if (inside.h < 2) {
    tops_.push_back(top);
    return;
  }
  canvas.text(inside.x + 1, inside.y, help_.panelTitle, kHeading, inside);
  // The title and a blank line take two rows; a margin on the left, a gap and the scroll bar on
  // the right take three columns.
  CellRect text{inside.x + 1, inside.y + 2, inside.w - 3, inside.h - 2};
  CellRect bar{inside.right() - 1, text.y, 1, text.h};
  // The panel's lines wrapped to the window; its headings are the topics Tab goes to.
  WrappedPanel panel = wrapPanel(help_.text, text.w, unicode_);
  const std::vector<std::string>& lines = panel.lines;
  const std::vector<bool>& headings = panel.headings;
  help_.topicLines = std::move(panel.topicLines);
  help_.lineCount = static_cast<long>(lines.size());
  help_.visibleLines = std::max(1, text.h);
  help_.topLine =
      std::clamp<long>(help_.topLine, 0, std::max<long>(0, help_.lineCount - help_.visibleLines));
  for (int row = 0; row < text.h; ++row) {
    long index = help_.topLine + row;
    if (index >= help_.lineCount) break;
    canvas.text(text.x, text.y + row, lines[static_cast<std::size_t>(index)],
                headings[static_cast<std::size_t>(index)] ? kBold : kPlain, text);
  }
  scrollBar(canvas, bar, help_.topLine, help_.visibleLines, help_.lineCount);
  std::string hint = " Tab: next topic  Shift+Tab: previous  Esc: close ";
  if (!help_.topicLines.empty())
    hint = " Topic " + std::to_string(help_.topic + 1) + "/" +
           std::to_string(help_.topicLines.size()) + hint;
  canvas.text(box.x + 2, box.bottom() - 1, hint, kPlain,
              {box.x + 1, box.bottom() - 1, box.w - 2, 1});
  tops_.push_back(top);
}

void Desk::drawMessageBox(Canvas& canvas, const pm::view::MessageBoxView& box, bool active) {
  std::vector<ULONG> buttons = boxButtons(box);
  int buttonsWidth = 0;
  for (ULONG mbid : buttons)
    buttonsWidth += static_cast<int>(std::string_view(buttonText(mbid)).size()) + 5;
  // Text wraps at 70 cells, or 6 less than the screen's width if that is smaller, but at no less
  // than 20: a screen of 80 columns gives 70 and one of 50 gives 44.
  int maxText = std::max(20, std::min(cols_ - 6, 70));
  std::vector<std::string> lines = wrapped(box.text, maxText, unicode_);
  int textWidth = 0;
  for (const std::string& l : lines) textWidth = std::max(textWidth, cellWidth(l, unicode_));
  int w = std::min(cols_,
                   std::max({textWidth + 4, cellWidth(box.title, unicode_) + 8, buttonsWidth + 3}));
  // Five rows besides the text: two of frame, a blank one above the text, a blank one below it and
  // the buttons.
  int h = std::min(rows_, static_cast<int>(lines.size()) + 5);
  // Over the middle of its owner's window, else of the screen.
  CellRect over = {0, 0, cols_, rows_};
  HWND owner = box.owner;
  // The owner may be a control or a client, so its parents are climbed up to the window that
  // stands on the desktop, which is the one tops_ knows. The count stops the climb if the chain
  // does not end.
  for (int guard = 0; owner && guard < 16; ++guard) {
    std::optional<pm::view::WindowView> v = pm::view::window(owner);
    if (!v) break;
    if (v->parent == HWND_DESKTOP) break;
    owner = v->parent;
  }
  for (const TopInfo& t : tops_)
    if (t.hwnd == owner) over = t.box;
  CellRect r{over.x + (over.w - w) / 2, over.y + (over.h - h) / 2, w, h};
  // A window near the edge would push the box off the screen; the box is moved back so that it
  // starts on the screen and, being no larger than it, ends there.
  r.x = std::clamp(r.x, 0, std::max(0, cols_ - w));
  r.y = std::clamp(r.y, 0, std::max(0, rows_ - h));
  canvas.fill(r, kPlain);
  canvas.frame(r, kBold);
  addHit(r, HitKind::window, box.hwnd);
  std::string title = " " + box.title + " ";
  canvas.text(r.x + std::max(1, (r.w - cellWidth(title, unicode_)) / 2), r.y, title,
              active ? kTitleActive : kBold, {r.x + 1, r.y, r.w - 2, 1});
  CellRect inside = r.inset(1);
  for (std::size_t i = 0; i < lines.size(); ++i)
    canvas.text(inside.x + 1, inside.y + 1 + static_cast<int>(i), lines[i], kPlain, inside);
  // The focused button is remembered per box between draws. A box seen for the first time starts
  // with its first button, and an index past the end goes back to it.
  std::size_t& focused = boxButtons_[box.hwnd];
  if (focused >= buttons.size()) focused = 0;
  int x = r.x + std::max(1, (r.w - buttonsWidth) / 2);
  int y = inside.bottom() - 1;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    std::string label = std::string("[ ") + buttonText(buttons[i]) + " ]";
    int width = static_cast<int>(label.size());
    Paint paint = active && i == focused ? kReverse : kPlain;
    canvas.text(x, y, label, paint, inside);
    canvas.addAttributes(CellRect{x + 2, y, 1, 1}.intersected(inside), underline);
    addHit({x, y, width, 1}, HitKind::messageBoxButton, box.hwnd, 0, i);
    if (active && i == focused) cursor_ = CursorPlace{x + 2, y};
    x += width + 1;
  }
}

// ---- Input --------------------------------------------------------------------------------

const Desk::TopInfo* Desk::activeTop() const { return tops_.empty() ? nullptr : &tops_.back(); }

// The remembered control counts only if the last draw listed it, so one that was hidden or
// disabled since does not get keys. The first listed control stands in for it, and focus_ is left
// unchanged.
HWND Desk::focusedControl(const TopInfo& top) const {
  auto it = focus_.find(top.hwnd);
  if (it != focus_.end() &&
      std::find(top.focusables.begin(), top.focusables.end(), it->second) != top.focusables.end())
    return it->second;
  return top.focusables.empty() ? 0 : top.focusables.front();
}

void Desk::moveFocus(const TopInfo& top, int step) {
  if (top.focusables.empty()) return;
  HWND current = focusedControl(top);
  auto it = std::find(top.focusables.begin(), top.focusables.end(), current);
  long index = it == top.focusables.end() ? 0 : it - top.focusables.begin();
  long n = static_cast<long>(top.focusables.size());
  // The remainder of a negative number is negative in C++, so n is added before the second one:
  // from index 0 of 3, a step of -1 gives 2.
  index = ((index + step) % n + n) % n;
  focus_[top.hwnd] = top.focusables[static_cast<std::size_t>(index)];
}

void Desk::nextWindow() {
  // The window at the back comes to the front.
  if (zorder_.size() < 2) return;
  // Taken from the windows drawn and not from zorder_, which also holds hidden ones. Windows A, B,
  // C from back to front become B, C, A, so repeated F6 passes through them all.
  std::vector<HWND> drawn;
  for (const TopInfo& t : tops_) drawn.push_back(t.hwnd);
  if (drawn.size() < 2) return;
  raise(drawn.front());
}

void Desk::pressControl(HWND control) { pm::input::pressButton(control); }

bool Desk::replayWaitingKeys() {
  if (waiting_.empty() || tops_.empty()) return false;
  // Takes the keys typed before there was a window. The queue is emptied before the replay, so
  // anything that key puts back waits for the next call and does not disturb this loop.
  std::vector<Key> keys = std::move(waiting_);
  waiting_.clear();
  for (const Key& k : keys) key(k);
  return true;
}

void Desk::key(const Key& key) {
  if (tops_.empty() && !activeBox_) {
    // Keys typed ahead of the first window are kept for replayWaitingKeys, up to 64; later ones
    // are dropped.
    if (waiting_.size() < 64) waiting_.push_back(key);
    return;
  }
  // The order of the tests from here is the order of precedence: the message box, F6, help,
  // closing, the action bar, Tab and Escape, mnemonics, and last the focused control.
  if (activeBox_) {
    messageBoxKey(*activeBox_, key);
    return;
  }
  if (key.code == Key::F6) {
    nextWindow();
    return;
  }
  const TopInfo* top = activeTop();
  if (!top) return;
  if (top->hwnd == kHelpWindow) {
    helpKey(key);
    return;
  }
  if (key.code == Key::closeWindow) {
    pm::input::closeWindow(top->hwnd);
    return;
  }
  // Asked before Tab, Escape and the controls, because an open action bar needs the arrows, Enter
  // and Escape for itself.
  if (actionBarKey(*top, key)) return;
  HWND focused = focusedControl(*top);
  std::optional<pm::view::WindowView> view = focused ? pm::view::window(focused) : std::nullopt;
  WindowKind kind = view ? view->kind : WindowKind::other;
  switch (key.code) {
    case Key::tab: moveFocus(*top, 1); return;
    case Key::backTab: moveFocus(*top, -1); return;
    case Key::escape:
      // Escape ends a dialog; in any other window it is taken without effect and does not reach
      // the control.
      if (top->dialog) pm::input::pressEscape(top->hwnd);
      return;
    default: break;
  }
  if (mnemonicKey(*top, focused, kind, key)) return;
  switch (kind) {
    case WindowKind::mle: mleKey(focused, key); return;
    case WindowKind::container: containerKey(focused, key); return;
    case WindowKind::button: buttonKey(*top, focused, key); return;
    default: return;
  }
}

// A letter (with Alt, or where no MLE takes typing) presses the control it is the mnemonic
// of. True when the key was taken: a control pressed, or Alt with a letter that names none.
bool Desk::mnemonicKey(const TopInfo& top, HWND focused, WindowKind kind, const Key& key) {
  bool typing = false;
  if (kind == WindowKind::mle) {
    std::optional<pm::view::MleView> mle = pm::view::mle(focused);
    typing = mle && !mle->readOnly;
  }
  // Three things must hold: the key is a character, it comes with Alt or is not being typed into
  // an editable MLE, and it is no plain space. The space is left for the focused button or
  // container row.
  if (key.code != Key::character || !(key.alt || !typing) || !(key.alt || key.c != U' '))
    return false;
  char32_t letter = lower(key.c);
  for (const auto& [mnemonic, button] : top.mnemonics) {
    if (mnemonic == letter) {
      focus_[top.hwnd] = button;
      pressControl(button);
      return true;
    }
  }
  // Alt with an unknown letter counts as taken, so that it is not typed into the MLE as plain
  // text.
  return key.alt;
}

// Enter or Space presses a button; the arrows move the focus on.
void Desk::buttonKey(const TopInfo& top, HWND button, const Key& key) {
  if (key.code == Key::enter || (key.code == Key::character && key.c == U' '))
    pressControl(button);
  else if (key.code == Key::left || key.code == Key::up)
    moveFocus(top, -1);
  else if (key.code == Key::right || key.code == Key::down)
    moveFocus(top, 1);
}

bool Desk::actionBarKey(const TopInfo& top, const Key& key) {
  if (!top.actionBar || top.barItems.empty()) return false;
  // The choosing ends before the command is given, so the next draw shows no item chosen whatever
  // the command brings up.
  auto choose = [&](USHORT id) {
    barFrame_ = 0;
    pm::input::chooseMenuItem(top.hwnd, id);
  };
  if (key.code == Key::F10) {
    barFrame_ = barFrame_ == top.hwnd ? 0 : top.hwnd;
    barIndex_ = 0;
    return true;
  }
  if (barFrame_ == top.hwnd) {
    std::size_t n = top.barItems.size();
    switch (key.code) {
      // Adding n before taking 1 keeps the unsigned index from passing below 0: from the first of
      // 4 items it goes to 3.
      case Key::left: barIndex_ = (barIndex_ + n - 1) % n; return true;
      case Key::right: barIndex_ = (barIndex_ + 1) % n; return true;
      case Key::enter:
      // The items may be fewer than when the index was set, so it is brought into range again.
      case Key::down: choose(top.barItems[barIndex_ % n]); return true;
      case Key::escape: barFrame_ = 0; return true;
      case Key::character:
        for (const auto& [letter, id] : top.barMnemonics)
          if (letter == lower(key.c)) {
            choose(id);
            return true;
          }
        // While the bar is open, a letter that names no item is swallowed and does not reach the
        // controls.
        return true;
      // Any other key leaves the bar and is then handled as usual, so Tab closes the bar and also
      // moves the focus.
      default: barFrame_ = 0; return false;
    }
  }
  // Alt with a letter chooses from the bar without opening it. Without a match the key goes on to
  // mnemonicKey, where a button may have that letter.
  if (key.code == Key::character && key.alt) {
    for (const auto& [letter, id] : top.barMnemonics)
      if (letter == lower(key.c)) {
        choose(id);
        return true;
      }
  }
  return false;
}

void Desk::messageBoxKey(const pm::view::MessageBoxView& box, const Key& key) {
  std::vector<ULONG> buttons = boxButtons(box);
  std::size_t& focused = boxButtons_[box.hwnd];
  if (focused >= buttons.size()) focused = 0;
  switch (key.code) {
    case Key::left:
    case Key::backTab: focused = (focused + buttons.size() - 1) % buttons.size(); return;
    case Key::right:
    case Key::tab: focused = (focused + 1) % buttons.size(); return;
    case Key::enter: pm::input::answerMessageBox(box.hwnd, buttons[focused]); return;
    // Escape gives Cancel where the box has it, or the one answer a single-button box allows. A
    // box with Yes and No alone ignores it, as neither can be assumed.
    case Key::escape: {
      auto cancel = std::find(buttons.begin(), buttons.end(), MBID_CANCEL);
      if (cancel != buttons.end())
        pm::input::answerMessageBox(box.hwnd, MBID_CANCEL);
      else if (buttons.size() == 1)
        pm::input::answerMessageBox(box.hwnd, buttons.front());
      return;
    }
    case Key::character:
      if (key.c == U' ') {
        pm::input::answerMessageBox(box.hwnd, buttons[focused]);
        return;
      }
      for (ULONG mbid : buttons)
        if (lower(static_cast<unsigned char>(buttonText(mbid)[0])) == lower(key.c)) {
          pm::input::answerMessageBox(box.hwnd, mbid);
          return;
        }
      return;
    default: return;  // every other key waits for the answer
  }
}

void Desk::helpKey(const Key& key) {
  // One line less than the window shows, so the last line of a page is still there at the top of
  // the next.
  long page = std::max<long>(1, help_.visibleLines - 1);
  auto toTopic = [&](std::size_t topic) {
    if (help_.topicLines.empty()) return;
    // The remainder makes the topics a ring: after the last comes the first.
    help_.topic = topic % help_.topicLines.size();
    help_.topLine = help_.topicLines[help_.topic];
  };
  switch (key.code) {
    case Key::up: help_.topLine -= 1; break;
    case Key::down: help_.topLine += 1; break;
    case Key::pageUp: help_.topLine -= page; break;
    case Key::pageDown:
    case Key::character:
      // Space pages down like the Page Down key; other characters do nothing.
      if (key.code == Key::character && key.c != U' ') break;
      help_.topLine += page;
      break;
    case Key::home: help_.topLine = 0; break;
    // Deliberately past the end; the limit below brings it back to the last full page, so 50 lines
    // with 15 visible give 35.
    case Key::end: help_.topLine = help_.lineCount; break;
    case Key::tab: toTopic(help_.topic + 1); break;
    // Adding the number of topics less one steps back by one round the ring. Without topics the
    // sum means nothing, but toTopic returns before using it.
    case Key::backTab: toTopic(help_.topic + help_.topicLines.size() - 1); break;
    case Key::escape:
    case Key::closeWindow:
      help_.open = false;
      // Leaves the stacking order too, so the next draw makes the window beneath it active.
      std::erase(zorder_, kHelpWindow);
      break;
    default: break;
  }
  // A topic on the last page cannot be scrolled to the top of the window; its heading then shows
  // further down.
  help_.topLine =
      std::clamp<long>(help_.topLine, 0, std::max<long>(0, help_.lineCount - help_.visibleLines));
}

void Desk::scrollMle(HWND mle, long lines) {
  MleState& state = mles_[mle];
  // The lower end is left to drawMle, which knows the line count. As reveal is not set, the view
  // may move away from the caret.
  state.topLine = std::max<long>(0, state.topLine + lines);
}

// Gives the place from which the next caret move starts. The model may lag behind moves already
// asked for: with the model at 5 and moves to 6 and 7 waiting, the next arrow key must start from
// 7. Once the model shows 6, that move is dropped and 7 still counts.
IPT Desk::caretOf(MleState& state, IPT model) {
  auto applied = std::find(state.posted.begin(), state.posted.end(), model);
  if (applied != state.posted.end()) {
    state.postedFrom = model;
    state.posted.erase(state.posted.begin(), applied + 1);
  }
  if (state.posted.empty()) return model;
  if (model == state.postedFrom) return state.posted.back();
  state.posted.clear();  // the program moved the caret itself
  return model;
}

void Desk::moveCaret(HWND mle, MleState& state, IPT model, IPT to) {
  // The model's place is remembered with the first waiting move. As long as the model still shows
  // it, caretOf knows that none of the moves has arrived.
  if (state.posted.empty()) state.postedFrom = model;
  // Only a move that was accepted is kept; waiting for a refused one would make later keys start
  // from a place the caret never reaches.
  if (pm::input::setMleSelection(mle, to, to)) state.posted.push_back(to);
  state.reveal = true;
}

// A read-only MLE has no caret: the keys scroll its lines.
void Desk::readOnlyMleKey(HWND hwnd, MleState& state, const std::string& text, const Key& key) {
  long page = std::max(1, state.text.h - 1);
  switch (key.code) {
    case Key::up: scrollMle(hwnd, -1); break;
    case Key::down: scrollMle(hwnd, 1); break;
    case Key::pageUp: scrollMle(hwnd, -page); break;
    case Key::pageDown: scrollMle(hwnd, page); break;
    case Key::home: state.topLine = 0, state.leftColumn = 0; break;
    case Key::end: {
      long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
      // Puts the last line on the bottom row: 40 lines in 10 rows give a top line of 30.
      state.topLine = std::max<long>(0, lines - state.text.h);
      break;
    }
    case Key::left: state.leftColumn = std::max(0, state.leftColumn - 8); break;
    case Key::right: state.leftColumn += 8; break;
    default: break;
  }
}

void Desk::mleKey(HWND hwnd, const Key& key) {
  std::optional<pm::view::MleView> mle = pm::view::mle(hwnd);
  if (!mle) return;
  MleState& state = mles_[hwnd];
  long page = std::max(1, state.text.h - 1);
  if (mle->readOnly) {
    readOnlyMleKey(hwnd, state, mle->text, key);
    return;
  }
  const std::string& text = mle->text;
  // Not the model's cursor directly, so that quick key presses add up even before the model has
  // followed.
  IPT expected = caretOf(state, mle->cursor);
  std::size_t caret =
      std::min<std::size_t>(static_cast<std::size_t>(std::max<IPT>(0, expected)), text.size());
  auto [line, start] = lineOf(text, caret);
  // Measured in cells, so moving up and down keeps the caret visually in line across double-width
  // characters. It is taken from the present caret each time, so passing through a short line
  // shortens the column for the lines after it.
  int column = columnOfByteOffset(std::string_view(text).substr(start), caret - start, unicode_);
  // A target above the text means the first line and one below it the end of the text. In a line
  // shorter than the column the caret goes to that line's end.
  auto toLine = [&](long target) {
    target = std::max<long>(0, target);
    std::size_t begin = lineStart(text, target);
    std::size_t end = text.find('\n', begin);
    std::string_view l = std::string_view(text).substr(
        begin, (end == std::string::npos ? text.size() : end) - begin);
    return begin + byteOffsetOfColumn(l, column, unicode_);
  };
  std::size_t moved = caret;
  switch (key.code) {
    case Key::left: moved = previousCharacter(text, caret); break;
    case Key::right: moved = nextCharacter(text, caret); break;
    case Key::up: moved = line > 0 ? toLine(line - 1) : caret; break;
    case Key::down:
      moved = text.find('\n', start) != std::string::npos ? toLine(line + 1) : caret;
      break;
    case Key::pageUp: moved = toLine(line - page); break;
    case Key::pageDown: moved = toLine(line + page); break;
    case Key::home: moved = start; break;
    case Key::end: {
      std::size_t end = text.find('\n', start);
      moved = end == std::string::npos ? text.size() : end;
      break;
    }
    case Key::enter:
      // Typing and erasing change the offsets in the text, so the moves still waiting no longer
      // describe places in it and are forgotten.
      state.posted.clear();
      pm::input::typeIntoMle(hwnd, "\n");
      return;
    case Key::character:
      state.posted.clear();
      pm::input::typeIntoMle(hwnd, utf8Of(key.c));
      return;
    case Key::backspace:
    case Key::deleteKey:
      state.posted.clear();
      // pm's input calls type text only; erasing is the MLE's own key, posted as the keyboard
      // would post it.
      WinPostMsg(hwnd, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY),
                 MPFROM2SHORT(0, key.code == Key::backspace ? VK_BACKSPACE : VK_DELETE));
      return;
    default: return;
  }
  // A key that leads nowhere, such as Up on the first line, sends nothing. The model's own cursor
  // is passed, not the expected one, because moveCaret needs the place the waiting moves started
  // from.
  if (moved != caret) moveCaret(hwnd, state, mle->cursor, static_cast<IPT>(moved));
}

void Desk::scrollContainer(HWND cnr, long rows) {
  ContainerState& state = containers_[cnr];
  // The count comes from the last draw; with no rows there is no range to limit the cursor to.
  if (state.rowCount == 0) return;
  // It is the cursor that moves, and followRecords brings the view after it at the next draw.
  // Large steps are cut at the ends, which containerKey uses for Home and End by passing the whole
  // row count.
  long cursor = static_cast<long>(state.cursor) + rows;
  state.cursor =
      static_cast<std::size_t>(std::clamp<long>(cursor, 0, static_cast<long>(state.rowCount) - 1));
  state.cursorRecord = nullptr;  // the index holds until the next draw finds the record
  // The rows are read again, as they may have changed since the draw. Remembering the record lets
  // the cursor stay with it when rows are added or sorted before the next draw.
  std::optional<pm::view::ContainerView> view = pm::view::container(cnr);
  if (view && state.cursor < view->rows.size())
    state.cursorRecord = view->rows[state.cursor].record;
}

void Desk::containerKey(HWND cnr, const Key& key) {
  ContainerState& state = containers_[cnr];
  long page = static_cast<long>(std::max<std::size_t>(1, state.visibleRows - 1));
  switch (key.code) {
    case Key::up: scrollContainer(cnr, -1); return;
    case Key::down: scrollContainer(cnr, 1); return;
    case Key::pageUp: scrollContainer(cnr, -page); return;
    case Key::pageDown: scrollContainer(cnr, page); return;
    case Key::home: scrollContainer(cnr, -static_cast<long>(state.rowCount)); return;
    case Key::end: scrollContainer(cnr, static_cast<long>(state.rowCount)); return;
    case Key::left: state.rightScroll = std::max(0, state.rightScroll - 4); return;
    case Key::right: state.rightScroll += 4; return;
    case Key::deleteKey: pm::input::pressKey(cnr, VK_DELETE); return;
    case Key::character:
      if (key.c == U' ') {
        std::optional<pm::view::ContainerView> view = pm::view::container(cnr);
        if (!view || state.cursor >= view->rows.size()) return;
        const pm::view::RowView& row = view->rows[state.cursor];
        // Asks for the opposite of the row's present state, so Space selects and then releases the
        // same row.
        pm::input::setRecordEmphasis(cnr, row.record, (row.flRecordAttr & CRA_SELECTED) == 0,
                                     CRA_SELECTED);
      }
      return;
    default: return;
  }
}

void Desk::click(int x, int y) {
  // Searched from the last entry, which was drawn on top, so the first match is what the user sees
  // at that cell.
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
    const Hit& hit = *it;
    if (!hit.rect.contains(x, y)) continue;
    if (activeBox_ && hit.top != activeBox_->hwnd) return;  // the box holds the input
    switch (hit.kind) {
      case HitKind::messageBoxButton: {
        // Such hits come only from drawMessageBox, and the same draw then sets activeBox_, so it
        // holds a box here.
        std::vector<ULONG> buttons = boxButtons(*activeBox_);
        if (hit.index < buttons.size()) pm::input::answerMessageBox(hit.top, buttons[hit.index]);
        return;
      }
      case HitKind::close:
        if (hit.top == kHelpWindow) {
          // Goes through the Escape key, so that help is closed in the same way by mouse and
          // keyboard.
          helpKey(Key{Key::escape});
        } else {
          pm::input::closeWindow(hit.top);
        }
        return;
      case HitKind::actionItem:
        raise(hit.top);
        barFrame_ = 0;
        // For an action bar item the index carries the menu item's id, not its place in the bar.
        pm::input::chooseMenuItem(hit.top, static_cast<USHORT>(hit.index));
        return;
      case HitKind::row: clickRow(hit); return;
      case HitKind::control: clickControl(hit, x, y); return;
      case HitKind::window:
        if (hit.top != kHelpWindow && activeBox_) return;
        raise(hit.top);
        return;
    }
  }
}

// A click on a container's row: the cursor goes there and the row's selection turns over.
void Desk::clickRow(const Hit& hit) {
  raise(hit.top);
  focus_[hit.top] = hit.control;
  ContainerState& state = containers_[hit.control];
  std::optional<pm::view::ContainerView> view = pm::view::container(hit.control);
  // The rows are read again at the click and may be fewer than when they were drawn; a row that is
  // gone leaves the cursor and the selection alone.
  if (!view || hit.index >= view->rows.size()) return;
  state.cursor = hit.index;
  state.cursorRecord = view->rows[hit.index].record;
  const pm::view::RowView& row = view->rows[hit.index];
  pm::input::setRecordEmphasis(hit.control, row.record, (row.flRecordAttr & CRA_SELECTED) == 0,
                               CRA_SELECTED);
}

// A click on a control: a button is pressed, an MLE's caret goes where the click was, and the
// control has the focus.
void Desk::clickControl(const Hit& hit, int x, int y) {
  raise(hit.top);
  std::optional<pm::view::WindowView> view = pm::view::window(hit.control);
  if (!view) return;
  if (view->kind == WindowKind::button) {
    focus_[hit.top] = hit.control;
    pressControl(hit.control);
  } else if (view->kind == WindowKind::mle) {
    focus_[hit.top] = hit.control;
    std::optional<pm::view::MleView> mle = pm::view::mle(hit.control);
    const MleState& state = mles_[hit.control];
    // A click on the border or the scroll bar, or in a read-only MLE, gives the focus and nothing
    // more.
    if (!mle || mle->readOnly || !state.text.contains(x, y)) return;
    long line = state.topLine + (y - state.text.y);
    std::size_t begin = lineStart(mle->text, line);
    std::size_t end = mle->text.find('\n', begin);
    std::string_view l = std::string_view(mle->text).substr(
        begin, (end == std::string::npos ? mle->text.size() : end) - begin);
    // The column clicked counts from the scrolled edge: with 10 cells scrolled off, the fourth
    // cell of the area is column 13. A click beyond a line's end gives that end, and one below the
    // last line gives the end of the text.
    IPT at = static_cast<IPT>(begin +
                              byteOffsetOfColumn(l, state.leftColumn + x - state.text.x, unicode_));
    MleState& moving = mles_[hit.control];
    // Called for its effect on the waiting moves, not for its result: those that have arrived or
    // been overtaken are dropped before the new one joins the list.
    caretOf(moving, mle->cursor);
    moveCaret(hit.control, moving, mle->cursor, at);
  } else if (view->kind == WindowKind::container) {
    focus_[hit.top] = hit.control;
  }
}

void Desk::wheel(int x, int y, int lines) {
  for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
    if (!it->rect.contains(x, y)) continue;
    // An open message box blocks the wheel for all windows, its own area included.
    if (activeBox_) return;
    if (it->top == kHelpWindow) {
      help_.topLine = std::clamp<long>(help_.topLine + lines, 0,
                                       std::max<long>(0, help_.lineCount - help_.visibleLines));
      return;
    }
    if (it->kind == HitKind::row) {
      // In a container the wheel moves the cursor, as the arrow keys do, and the view follows it.
      scrollContainer(it->control, lines);
      return;
    }
    // Reached where a container has no row under the pointer, such as its headings or the space
    // below the last record, and for the other controls.
    if (it->kind == HitKind::control) {
      std::optional<pm::view::WindowView> view = pm::view::window(it->control);
      if (view && view->kind == WindowKind::mle) scrollMle(it->control, lines);
      if (view && view->kind == WindowKind::container) scrollContainer(it->control, lines);
      return;
    }
  }
}

}  // namespace os2::display::terminal
