// The multi-line entry field: its text model and messages.
#include <algorithm>
#include <cstring>

#include "os2/pm/internal.h"

namespace pm::detail {
namespace {

// ---- Line arithmetic on a text whose lines end in a line feed ----

IPT clampOffset(const std::string& text, LONG offset) {
  // Offsets from messages pass through here before they index the text, so a negative one means
  // the start and one past the end means the end; the end itself is a valid caret position.
  if (offset < 0) return 0;
  return std::min<IPT>(offset, static_cast<IPT>(text.size()));
}

LONG lineOf(const std::string& text, IPT offset) {
  offset = clampOffset(text, offset);
  return static_cast<LONG>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// An empty text has one line, and a final line feed opens one more: "ab\n" has two.
LONG lineCount(const std::string& text) { return lineOf(text, static_cast<IPT>(text.size())) + 1; }

// Offset of the first character of a line; the text length for a line past the last.
IPT lineStart(const std::string& text, LONG line) {
  if (line <= 0) return 0;
  LONG seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && ++seen == line) return static_cast<IPT>(i + 1);
  }
  return static_cast<IPT>(text.size());
}

// Characters from an offset to the end of its line, the line break included.
LONG restOfLine(const std::string& text, IPT offset) {
  offset = clampOffset(text, offset);
  std::size_t end = text.find('\n', static_cast<std::size_t>(offset));
  if (end == std::string::npos) return static_cast<LONG>(text.size()) - offset;
  return static_cast<LONG>(end + 1) - offset;
}

// Measures the whole line the offset is on, from its start and without the line break, where
// restOfLine counts from the offset and includes the break. For "ab\ncd\n" and offset 4 this gives
// 2, restOfLine also 2 (the "d" and its line feed).
LONG lengthOfLine(const std::string& text, IPT offset) {
  offset = clampOffset(text, offset);
  IPT start = lineStart(text, lineOf(text, offset));
  std::size_t end = text.find('\n', static_cast<std::size_t>(start));
  if (end == std::string::npos) end = text.size();
  return static_cast<LONG>(end) - start;
}

// The caret and selection stay on the text they were on: an insertion at or before them
// pushes them along (a caret on a line stays on that line when a line goes in above it).
// The first line shown moves only for insertions before it.
void shiftForInsert(MleModel& mle, IPT at, LONG count) {
  for (IPT* p : {&mle.anchor, &mle.cursor}) {
    // With 3 characters inserted at 5, a caret at 5 goes to 8, while a first shown character at 5
    // stays and one at 6 goes to 9.
    if (*p >= at) *p += count;
  }
  if (mle.firstChar > at) mle.firstChar += count;
}

void shiftForDelete(MleModel& mle, IPT at, LONG count) {
  for (IPT* p : {&mle.anchor, &mle.cursor, &mle.firstChar}) {
    // Positions behind the deleted range move back by its length, those inside fall to its start.
    // Deleting 3 at 4 takes 9 to 6 and 5 to 4; 2 stays.
    if (*p >= at + count) {
      *p -= count;
    } else if (*p > at) {
      *p = at;
    }
  }
}

// Bytes as they go into the text in the current format.
std::string importedText(const MleModel& mle, const char* bytes, std::size_t count) {
  std::string text(bytes, count);
  // The count is only an upper bound: a NUL ends the text earlier, whatever the format.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  if (mle.format != MLFIE_NOTRANS) {
    // The clipboard formats end lines with CR LF; the text keeps one line feed.
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Only a CR directly before an LF is dropped; a lone CR stays in the text. "a\r\nb" becomes
      // "a\nb".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      joined.push_back(text[i]);
    }
    text = std::move(joined);
  }
  return text;
}

// A negative limit means none. Filling the text exactly to the limit is allowed: with limit 10 and
// 7 characters present, 3 more fit.
bool fitsLimit(const MleModel& mle, std::size_t adding) {
  return mle.textLimit < 0 || mle.text.size() + adding <= static_cast<std::size_t>(mle.textLimit);
}

// What a handler leaves for mleProc to act on once the lock is released: the answer, the
// display::mle* bits to report to the driver, and whether a key caused the edit, which decides if
// the owner is told.
struct MleResult {
  MRESULT result = nullptr;
  unsigned changes = 0;
  bool userEdit = false;
};

MRESULT fromLong(LONG value) { return MRFROMLONG(value); }

// The signed type matters: -1 stands for the caret's position or for no limit and has to compare
// as negative.
LONG mpLong(MPARAM mp) { return static_cast<LONG>(LONGFROMMP(mp)); }

// The common path of typing, MLM_INSERT and MLM_CLEAR. With an empty selection it inserts, with an
// empty text it deletes. When the limit refuses the text, model and out stay untouched, which is
// how a caller can tell.
void replaceSelection(MleModel& mle, const std::string& text, MleResult& out) {
  IPT from = std::min(mle.anchor, mle.cursor);
  IPT to = std::max(mle.anchor, mle.cursor);
  // Only the net growth counts against the limit: 6 characters over a selection of 4 add 2. A
  // shorter replacement adds 0, since the unsigned subtraction would otherwise wrap round to a
  // huge number.
  if (!fitsLimit(mle, text.size() > static_cast<std::size_t>(to - from)
                          ? text.size() - static_cast<std::size_t>(to - from)
                          : 0)) {
    return;
  }
  mle.text.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), text);
  // The selection collapses to a caret behind the new text.
  mle.anchor = mle.cursor = from + static_cast<IPT>(text.size());
  // The text may now end before the first character shown, so that offset is pulled back into it.
  mle.firstChar = std::min(mle.firstChar, static_cast<IPT>(mle.text.size()));
  mle.changed = true;
  out.changes |= display::mleText | display::mleSelection;
}

// A key typed by the user.
void typeKey(MleModel& mle, USHORT flags, USHORT chr, USHORT key, MleResult& out) {
  if (flags & KC_KEYUP) return;
  // TRUE says the key was used; the branches below that leave a key to others set FALSE again.
  out.result = MRFROMLONG(TRUE);
  if (flags & KC_VIRTUALKEY) {
    IPT length = static_cast<IPT>(mle.text.size());
    switch (key) {
      case VK_NEWLINE:
      case VK_ENTER:
        if (!mle.readOnly) replaceSelection(mle, "\n", out);
        out.userEdit = true;
        return;
      case VK_BACKSPACE:
      case VK_DELETE:
        if (mle.readOnly) return;
        // Without a selection, one is made over the neighbouring character and then deleted like
        // any other. With the caret at 5, Backspace selects 4 to 5 and Delete 5 to 6; at either
        // end of the text nothing gets selected.
        if (mle.anchor == mle.cursor) {
          if (key == VK_BACKSPACE && mle.cursor > 0) mle.anchor = mle.cursor - 1;
          if (key == VK_DELETE && mle.cursor < length) mle.anchor = mle.cursor + 1;
        }
        replaceSelection(mle, "", out);
        out.userEdit = true;
        return;
      case VK_LEFT:
        // A selection collapses to its near edge without moving further: Left on 3 to 7 gives 3,
        // and Right gives 7. A bare caret moves by one and stops at the ends of the text.
        mle.anchor = mle.cursor =
            std::max<IPT>(0, std::min(mle.anchor, mle.cursor) - (mle.anchor == mle.cursor ? 1 : 0));
        out.changes |= display::mleSelection;
        return;
      case VK_RIGHT:
        mle.anchor = mle.cursor = std::min<IPT>(
            length, std::max(mle.anchor, mle.cursor) + (mle.anchor == mle.cursor ? 1 : 0));
        out.changes |= display::mleSelection;
        return;
      case VK_TAB:
        // A Tab that carries a character leaves the switch and is typed below like other text.
        if (!(flags & KC_CHAR)) return;
        break;
      default:
        if (!(flags & KC_CHAR)) {
          out.result = MRFROMLONG(FALSE);
          return;
        }
    }
  }
  // Ctrl and Alt combinations are not text, so they are reported as unused.
  if (!(flags & KC_CHAR) || (flags & (KC_CTRL | KC_ALT))) {
    out.result = MRFROMLONG(FALSE);
    return;
  }
  if (mle.readOnly) return;
  char c = static_cast<char>(chr & 0xFF);
  // The text knows only line feeds as line ends, and the line arithmetic counts nothing else.
  if (c == '\r') c = '\n';
  replaceSelection(mle, std::string(1, c), out);
  out.userEdit = true;
}

// Each kind of MLM_* message has its handler, which answers false for a message of another kind.

// The settings: the text limit, wrapping, read-only, the changed flag, the format, the colours,
// undo and refresh.
bool settingMessage(MleModel& mle, ULONG msg, MPARAM mp1, MPARAM, MleResult& out) {
  switch (msg) {
    case MLM_SETTEXTLIMIT:
      // The present text is not cut to the new limit; fitsLimit applies it when text is added.
      mle.textLimit = mpLong(mp1);
      out.result = MRFROMLONG(TRUE);
      break;
    case MLM_QUERYTEXTLIMIT: out.result = fromLong(mle.textLimit); break;
    case MLM_SETWRAP:
      mle.wordWrap = LONGFROMMP(mp1) != 0;
      out.result = MRFROMLONG(TRUE);
      out.changes |= display::mleSettings;
      break;
    case MLM_QUERYWRAP: out.result = MRFROMLONG(mle.wordWrap ? TRUE : FALSE); break;
    case MLM_SETREADONLY:
      // The answer is the previous setting, so it has to be read before the new one is stored.
      // MLM_SETCHANGED keeps the same order.
      out.result = MRFROMLONG(mle.readOnly ? TRUE : FALSE);
      mle.readOnly = LONGFROMMP(mp1) != 0;
      out.changes |= display::mleSettings;
      break;
    case MLM_QUERYREADONLY: out.result = MRFROMLONG(mle.readOnly ? TRUE : FALSE); break;
    case MLM_QUERYCHANGED: out.result = MRFROMLONG(mle.changed ? TRUE : FALSE); break;
    case MLM_SETCHANGED:
      out.result = MRFROMLONG(mle.changed ? TRUE : FALSE);
      mle.changed = LONGFROMMP(mp1) != 0;
      break;
    case MLM_FORMAT:
      // The format affects only text passing in and out and the lengths computed for it; the
      // stored text is not converted.
      mle.format = LONGFROMMP(mp1);
      out.result = MRFROMLONG(TRUE);
      break;
    case MLM_QUERYUNDO:
    case MLM_UNDO:
      out.result = MRFROMLONG(FALSE);  // nothing is kept to undo
      break;
    case MLM_RESETUNDO: out.result = MRFROMLONG(TRUE); break;
    case MLM_SETTEXTCOLOR:
      mle.textColor = mpLong(mp1);
      out.result = MRFROMLONG(TRUE);
      out.changes |= display::mleColours;
      break;
    case MLM_QUERYTEXTCOLOR: out.result = fromLong(mle.textColor); break;
    case MLM_SETBACKCOLOR:
      mle.backColor = mpLong(mp1);
      out.result = MRFROMLONG(TRUE);
      out.changes |= display::mleColours;
      break;
    case MLM_QUERYBACKCOLOR: out.result = fromLong(mle.backColor); break;
    case MLM_ENABLEREFRESH:
    case MLM_DISABLEREFRESH: out.result = MRFROMLONG(TRUE); break;
    default: return false;
  }
  return true;
}

// What the text's lines and lengths are.
bool measureMessage(MleModel& mle, ULONG msg, MPARAM mp1, MPARAM mp2, MleResult& out) {
  const std::string& text = mle.text;
  const IPT length = static_cast<IPT>(mle.text.size());
  switch (msg) {
    case MLM_QUERYLINECOUNT: out.result = fromLong(lineCount(text)); break;
    case MLM_CHARFROMLINE: {
      LONG line = mpLong(mp1);
      // A line of -1 asks for the caret's line; any other negative number gives the text length.
      if (line == -1) line = lineOf(text, mle.cursor);
      out.result = fromLong(line < 0 ? length : lineStart(text, line));
      break;
    }
    case MLM_LINEFROMCHAR: {
      LONG offset = mpLong(mp1);
      out.result = fromLong(lineOf(text, offset == -1 ? mle.cursor : offset));
      break;
    }
    case MLM_QUERYLINELENGTH: {
      LONG offset = mpLong(mp1);
      out.result = fromLong(lengthOfLine(text, offset == -1 ? mle.cursor : offset));
      break;
    }
    case MLM_QUERYFORMATLINELENGTH: {
      LONG offset = mpLong(mp1);
      out.result = fromLong(restOfLine(text, offset == -1 ? mle.cursor : offset));
      break;
    }
    case MLM_QUERYTEXTLENGTH: out.result = fromLong(length); break;
    case MLM_QUERYFORMATTEXTLENGTH: {
      IPT from = clampOffset(text, mpLong(mp1));
      LONG count = mpLong(mp2);
      IPT to = count < 0 ? length : std::min<IPT>(length, from + count);
      LONG bytes = to - from;
      // Each line feed leaves as CR LF in these formats, so it counts twice, in step with what
      // MLM_EXPORT writes: "a\nb" measures 4 bytes instead of 3.
      if (mle.format != MLFIE_NOTRANS) {
        bytes += static_cast<LONG>(std::count(text.begin() + from, text.begin() + to, '\n'));
      }
      out.result = fromLong(bytes);
      break;
    }
    default: return false;
  }
  return true;
}

// The import and export buffer, and the text that goes through it.
bool transferMessage(MleModel& mle, ULONG msg, MPARAM mp1, MPARAM mp2, MleResult& out) {
  std::string& text = mle.text;
  const IPT length = static_cast<IPT>(mle.text.size());
  switch (msg) {
    case MLM_SETIMPORTEXPORT:
      // The pointer is kept, not the contents: the buffer stays the program's and must remain
      // valid for later imports and exports.
      mle.transfer = static_cast<char*>(PVOIDFROMMP(mp1));
      mle.transferSize = LONGFROMMP(mp2);
      out.result = MRFROMLONG(TRUE);
      break;
    case MLM_IMPORT: {
      auto* point = static_cast<PIPT>(PVOIDFROMMP(mp1));
      ULONG count = std::min(LONGFROMMP(mp2), mle.transferSize);
      // Leaving here keeps the result at zero, meaning nothing was imported.
      if (!point || !mle.transfer) break;
      IPT at = clampOffset(text, *point);
      std::string piece = importedText(mle, mle.transfer, count);
      // An import is all or nothing: a piece that breaks the limit is not shortened to fit.
      if (!fitsLimit(mle, piece.size())) break;
      text.insert(static_cast<std::size_t>(at), piece);
      shiftForInsert(mle, at, static_cast<LONG>(piece.size()));
      *point = at + static_cast<IPT>(piece.size());
      mle.changed = true;
      // Counts the characters stored, after CR LF was joined: the 4 bytes "a\r\nb" give 3. The
      // insertion point moves by the same number, so a next import continues behind this one.
      out.result = fromLong(static_cast<LONG>(piece.size()));
      out.changes |= display::mleText | display::mleSelection;
      break;
    }
    case MLM_EXPORT: {
      auto* point = static_cast<PIPT>(PVOIDFROMMP(mp1));
      auto* count = static_cast<PULONG>(PVOIDFROMMP(mp2));
      if (!point || !count || !mle.transfer) break;
      IPT at = clampOffset(text, *point);
      ULONG copied = 0;
      ULONG consumed = 0;
      // Two counts run side by side: consumed in characters of the text, copied in bytes of the
      // buffer, which grows faster by one for every CR added.
      while (consumed < *count && at + static_cast<IPT>(consumed) < length) {
        char c = text[static_cast<std::size_t>(at) + consumed];
        bool crlf = c == '\n' && mle.format != MLFIE_NOTRANS;
        // A CR LF pair is never split across two exports. With a buffer of 3 bytes, "ab\nc" stops
        // after "ab", and the next export begins at the line feed.
        if (copied + (crlf ? 2 : 1) > mle.transferSize) break;
        if (crlf) mle.transfer[copied++] = '\r';
        mle.transfer[copied++] = c;
        ++consumed;
      }
      *point = at + static_cast<IPT>(consumed);
      *count -= consumed;
      // The answer is in buffer bytes, while the program's point and count have moved by
      // characters. No NUL is appended.
      out.result = fromLong(static_cast<LONG>(copied));
      break;
    }
    default: return false;
  }
  return true;
}

// The selection and the first character shown.
bool selectionMessage(MleModel& mle, ULONG msg, MPARAM mp1, MPARAM mp2, MleResult& out) {
  const std::string& text = mle.text;
  switch (msg) {
    case MLM_SETSEL:
      // The ends are stored as given, so the anchor may lie behind the cursor; users of the
      // selection take the minimum and maximum themselves.
      mle.anchor = clampOffset(text, mpLong(mp1));
      mle.cursor = clampOffset(text, mpLong(mp2));
      out.result = MRFROMLONG(TRUE);
      out.changes |= display::mleSelection;
      break;
    case MLM_QUERYSEL: {
      IPT low = std::min(mle.anchor, mle.cursor);
      IPT high = std::max(mle.anchor, mle.cursor);
      switch (LONGFROMMP(mp1)) {
        case MLFQS_MINMAXSEL: out.result = MRFROM2SHORT(low, high); break;
        case MLFQS_MINSEL: out.result = fromLong(low); break;
        case MLFQS_MAXSEL: out.result = fromLong(high); break;
        case MLFQS_ANCHORSEL: out.result = fromLong(mle.anchor); break;
        case MLFQS_CURSORSEL: out.result = fromLong(mle.cursor); break;
        default: break;
      }
      break;
    }
    case MLM_QUERYSELTEXT: {
      char* buffer = static_cast<char*>(PVOIDFROMMP(mp1));
      IPT low = std::min(mle.anchor, mle.cursor);
      IPT high = std::max(mle.anchor, mle.cursor);
      // Without a buffer the message only reports the length. The buffer must have room for the
      // selection and the closing NUL, as its size is not passed.
      if (buffer) {
        std::memcpy(buffer, text.data() + low, static_cast<std::size_t>(high - low));
        buffer[high - low] = '\0';
      }
      out.result = fromLong(high - low);
      break;
    }
    case MLM_QUERYFIRSTCHAR: out.result = fromLong(mle.firstChar); break;
    case MLM_SETFIRSTCHAR:
      mle.firstChar = clampOffset(text, mpLong(mp1));
      out.result = MRFROMLONG(TRUE);
      out.changes |= display::mleFirstChar;
      break;
    default: return false;
  }
  return true;
}

// Changes to the text: deleting, inserting, clearing the selection, typing.
bool editMessage(MleModel& mle, ULONG msg, MPARAM mp1, MPARAM mp2, MleResult& out) {
  std::string& text = mle.text;
  const IPT length = static_cast<IPT>(mle.text.size());
  switch (msg) {
    case MLM_DELETE: {
      IPT from = clampOffset(text, mpLong(mp1));
      // A negative count deletes nothing and one too large stops at the end: from 8 in a text of
      // 10, a count of 5 becomes 2.
      LONG count = std::min<LONG>(std::max<LONG>(0, mpLong(mp2)), length - from);
      text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(count));
      shiftForDelete(mle, from, count);
      if (count > 0) mle.changed = true;
      out.result = fromLong(count);
      out.changes |= display::mleText | display::mleSelection;
      break;
    }
    case MLM_INSERT: {
      const char* inserted = static_cast<const char*>(PVOIDFROMMP(mp1));
      // A null pointer counts as an empty text, which just removes the selection.
      std::string piece = inserted ? importedText(mle, inserted, std::strlen(inserted)) : "";
      replaceSelection(mle, piece, out);
      // No earlier handler sets change bits for this message, so an empty set means the limit
      // refused the text.
      out.result = MRFROMLONG(out.changes ? TRUE : FALSE);
      break;
    }
    case MLM_CLEAR:
      if (!mle.readOnly) replaceSelection(mle, "", out);
      out.result = fromLong(0);
      break;
    case MLM_CUT:
    case MLM_COPY:
    case MLM_PASTE:
      // There is no clipboard behind the layer.
      break;
    case WM_CHAR: typeKey(mle, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), out); break;
    default: return false;
  }
  return true;
}

// Offers the message to each handler until one claims it. It runs under pm's lock, so handlers may
// touch only the model and the program's buffers and must not send messages or call the driver.
MleResult handle(MleModel& mle, ULONG msg, MPARAM mp1, MPARAM mp2) {
  using Handler = bool (*)(MleModel&, ULONG, MPARAM, MPARAM, MleResult&);
  constexpr Handler handlers[] = {settingMessage, measureMessage, transferMessage, selectionMessage,
                                  editMessage};
  MleResult out;
  for (Handler handler : handlers) {
    if (handler(mle, msg, mp1, mp2, out)) break;
  }
  return out;
}

bool isMleMessage(ULONG msg) {
  return (msg >= MLM_SETTEXTLIMIT && msg <= MLM_DISABLEREFRESH) || msg == WM_CHAR;
}

}  // namespace

// Works in three steps: change the model under the lock, tell the driver, then tell the owner. The
// later steps use only copied values, because the window may be gone once the lock is released.
MRESULT mleProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!isMleMessage(msg)) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  MleResult out;
  HWND owner = 0;
  ULONG id = 0;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, hwnd);
    if (!window || !window->mle) return nullptr;
    out = handle(*window->mle, msg, mp1, mp2);
    owner = window->owner;
    id = window->id;
    // Pure queries set no change bits and so wake no waiters.
    if (out.changes) bumpLocked(s);
  }
  if (out.changes) {
    // The driver reference lives only for this statement. It has to be gone before the WinSendMsg
    // below, which is forbidden while one is held.
    if (auto d = driver()) d->mleChanged(hwnd, out.changes);
  }
  // Only a typed key that altered the text is announced; changes made through MLM_* messages are
  // not, and a key on a read-only field sets no mleText bit. The owner may query this field while
  // handling the message, which would block if the lock were still held.
  if (out.userEdit && (out.changes & display::mleText) && owner) {
    WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(id, MLN_CHANGE), MPFROMHWND(hwnd));
  }
  return out.result;
}

}  // namespace pm::detail
