/*
 * Turns test steps into calls on pm's view and input functions, and turns a false or empty answer
 * into a thrown RobotError. Lookups walk snapshots of the window tree; waits hand a predicate to
 * pm's waitFor with the robot's timeout. Container clicks come down to setting the selected flag
 * on records: plain and shift clicks compute a set of rows for selectRows, while a ctrl click
 * flips one row. The plain and ctrl clicks also store the anchor from which a later shift click
 * measures its range.
 */
#include "os2/display/headless/robot.h"

#include <algorithm>

#include "os2/pm/input.h"

namespace display::headless {
namespace {

// Top-level windows first, then their children, and so on down: a dialog is found before a
// control of another window that happens to share its id.
template <typename Match>
HWND findBreadthFirst(const std::vector<HWND>& windows, const Match& match) {
  // Each pass handles one depth of the tree and gathers the next depth in a separate list, so the
  // order within a level is kept.
  std::vector<HWND> level = windows;
  while (!level.empty()) {
    std::vector<HWND> next;
    for (HWND hwnd : level) {
      std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
      // A window can go away between being listed and being looked at, as the program's threads
      // keep running; it is then skipped with its children.
      if (!view) continue;
      if (match(*view)) return hwnd;
      next.insert(next.end(), view->children.begin(), view->children.end());
    }
    level = std::move(next);
  }
  return 0;
}

// Being noreturn, this lets functions such as child() end in a failure without a return value.
[[noreturn]] void fail(const std::string& what) { throw RobotError(what); }

void require(bool done, const std::string& what) {
  if (!done) fail(what);
}

}  // namespace

// The previous driver has to be read before the robot's own is installed, or the destructor would
// put back a pointer to driver_ itself.
Robot::Robot(std::chrono::milliseconds timeout) : timeout_(timeout) {
  previous_ = installedDriver();
  installDriver(&driver_);
}

// Runs before the members are destroyed, so driver_ is no longer installed when it dies. Robots
// that overlap must end in reverse order of creation, or one would reinstall the driver of a robot
// already gone.
Robot::~Robot() { installDriver(previous_); }

HWND Robot::findWindow(ULONG id) const {
  return findBreadthFirst(pm::view::topLevelWindows(),
                          [id](const pm::view::WindowView& view) { return view.id == id; });
}

HWND Robot::findWindowByTitle(std::string_view title) const {
  return findBreadthFirst(pm::view::topLevelWindows(),
                          [title](const pm::view::WindowView& view) { return view.text == title; });
}

HWND Robot::child(HWND parent, ULONG id) const {
  std::optional<pm::view::WindowView> view = pm::view::window(parent);
  if (!view) fail("no window " + std::to_string(parent));
  for (HWND hwnd : view->children) {
    std::optional<pm::view::WindowView> candidate = pm::view::window(hwnd);
    if (candidate && candidate->id == id) return hwnd;
  }
  fail("window " + std::to_string(parent) + " has no child with id " + std::to_string(id));
}

HWND Robot::waitForWindow(ULONG id) {
  HWND found = 0;
  // The predicate stores its result in found at each evaluation, so the handle returned is the one
  // that ended the wait. A window that exists but is still hidden does not count.
  bool appeared = pm::view::waitFor(
      [&] {
        found = findBreadthFirst(pm::view::topLevelWindows(), [id](const pm::view::WindowView& v) {
          return v.id == id && v.visible;
        });
        return found != 0;
      },
      timeout_);
  require(appeared, "no visible window with id " + std::to_string(id) + " appeared");
  return found;
}

HWND Robot::waitForWindowByTitle(std::string_view title) {
  HWND found = 0;
  bool appeared = pm::view::waitFor(
      [&] {
        found = findBreadthFirst(
            pm::view::topLevelWindows(),
            [title](const pm::view::WindowView& v) { return v.text == title && v.visible; });
        return found != 0;
      },
      timeout_);
  require(appeared, "no visible window titled \"" + std::string(title) + "\" appeared");
  return found;
}

void Robot::waitForWindowGone(HWND hwnd) {
  bool gone = pm::view::waitFor([hwnd] { return !pm::view::window(hwnd).has_value(); }, timeout_);
  require(gone, "window " + std::to_string(hwnd) + " is still there");
}

pm::view::WindowView Robot::window(HWND hwnd) const {
  std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
  if (!view) fail("no window " + std::to_string(hwnd));
  return *view;
}

void Robot::waitUntilIdle(HWND hwnd) {
  std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
  // A vanished window counts as idle rather than as an error, unlike in window().
  if (!view) return;  // gone with its thread: nothing left to wait for
  waitUntilQueueIdle(view->queue);
}

void Robot::waitUntilQueueIdle(HMQ hmq) {
  require(pm::view::waitForIdle(hmq, timeout_), "queue " + std::to_string(hmq) + " stays busy");
}

void Robot::chooseMenuItem(HWND frame, USHORT id) {
  require(pm::input::chooseMenuItem(frame, id),
          "cannot choose menu item " + std::to_string(id) + " of window " + std::to_string(frame));
}

void Robot::pressButton(HWND dialog, ULONG buttonId) {
  // child() throws by itself when the button is absent, so the message here is for a press that pm
  // refused.
  require(pm::input::pressButton(child(dialog, buttonId)),
          "cannot press button " + std::to_string(buttonId));
}

bool Robot::isChecked(HWND dialog, ULONG buttonId) const {
  std::optional<pm::view::ButtonView> button = pm::view::button(child(dialog, buttonId));
  if (!button) fail("window " + std::to_string(buttonId) + " is not a button");
  // Any state other than zero counts as checked.
  return button->checkState != 0;
}

void Robot::closeWindow(HWND frame) {
  require(pm::input::closeWindow(frame), "cannot close window " + std::to_string(frame));
}

void Robot::pressEscape(HWND dialog) {
  require(pm::input::pressEscape(dialog), "cannot press Escape in " + std::to_string(dialog));
}

void Robot::sizeWindow(HWND frame, LONG cx, LONG cy) {
  require(pm::input::sizeWindow(frame, cx, cy), "cannot size window " + std::to_string(frame));
}

// An anchor equal to the cursor makes an empty selection, which is just a caret.
void Robot::setCaret(HWND mle, IPT position) { setSelection(mle, position, position); }

void Robot::setSelection(HWND mle, IPT anchor, IPT cursor) {
  require(pm::input::setMleSelection(mle, anchor, cursor),
          "window " + std::to_string(mle) + " is not an MLE");
}

void Robot::clickLine(HWND mle, LONG line) {
  waitUntilIdle(mle);  // typing still on its way would move the lines
  std::string content = text(mle);
  IPT offset = 0;
  for (LONG seen = 0; seen < line; ++seen) {
    std::size_t next = content.find('\n', static_cast<std::size_t>(offset));
    if (next == std::string::npos) {
      offset = static_cast<IPT>(content.size());
      break;
    }
    offset = static_cast<IPT>(next + 1);
  }
  setCaret(mle, offset);
}

void Robot::type(HWND mle, std::string_view text) {
  require(pm::input::typeIntoMle(mle, text),
          "cannot type into window " + std::to_string(mle) + " (not an MLE, or read-only)");
}

// The parameter hides the method of the same name, hence this->.
std::string Robot::text(HWND mle) const { return this->mle(mle).text; }

pm::view::MleView Robot::mle(HWND mle) const {
  std::optional<pm::view::MleView> view = pm::view::mle(mle);
  if (!view) fail("window " + std::to_string(mle) + " is not an MLE");
  return *view;
}

pm::view::ContainerView Robot::container(HWND cnr) const {
  std::optional<pm::view::ContainerView> view = pm::view::container(cnr);
  if (!view) fail("window " + std::to_string(cnr) + " is not a container");
  return *view;
}

std::vector<std::vector<std::string>> Robot::rows(HWND cnr) const {
  std::vector<std::vector<std::string>> cells;
  // The loop keeps the temporary view alive because rows is a data member of it; a function
  // returning a reference in its place would not give that guarantee.
  for (const pm::view::RowView& row : container(cnr).rows) cells.push_back(row.cells);
  return cells;
}

std::vector<std::size_t> Robot::selectedRows(HWND cnr) const {
  std::vector<std::size_t> selected;
  pm::view::ContainerView view = container(cnr);
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    // flRecordAttr is a set of flags, so the selected bit is masked out rather than compared.
    if (view.rows[i].flRecordAttr & CRA_SELECTED) selected.push_back(i);
  }
  return selected;
}

void Robot::selectRows(HWND cnr, const std::vector<std::size_t>& rows) {
  // Clicks still on their way would make the selection read here out of date.
  waitUntilIdle(cnr);
  pm::view::ContainerView view = container(cnr);
  // All rows are checked before any is changed, so a bad index throws with the selection
  // untouched.
  for (std::size_t row : rows) {
    if (row >= view.rows.size()) fail("container has no row " + std::to_string(row));
  }
  // Only rows whose state differs are set. With rows 0 and 1 selected and {1, 2} wanted, row 0 is
  // cleared, row 2 is set and row 1 gets no call. An empty list clears everything, and duplicates
  // do no harm.
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    bool wanted = std::find(rows.begin(), rows.end(), i) != rows.end();
    bool selected = (view.rows[i].flRecordAttr & CRA_SELECTED) != 0;
    if (wanted != selected) {
      require(pm::input::setRecordEmphasis(cnr, view.rows[i].record, wanted, CRA_SELECTED),
              "cannot select row " + std::to_string(i));
    }
  }
}

void Robot::clickRow(HWND cnr, std::size_t row) {
  if (window(cnr).style & CCS_MULTIPLESEL) {
    ctrlClickRow(cnr, row);  // a click toggles the row and leaves the others
    return;
  }
  // This throws for a missing row, so the anchor moves only after a successful click.
  selectRows(cnr, {row});
  anchorContainer_ = cnr;
  anchorIndex_ = row;
}

void Robot::ctrlClickRow(HWND cnr, std::size_t row) {
  waitUntilIdle(cnr);
  pm::view::ContainerView view = container(cnr);
  if (row >= view.rows.size()) fail("container has no row " + std::to_string(row));
  // The new state is the opposite of the one read here, so the wait above matters: a click still
  // pending would make the toggle go the wrong way.
  bool selected = (view.rows[row].flRecordAttr & CRA_SELECTED) != 0;
  require(pm::input::setRecordEmphasis(cnr, view.rows[row].record, !selected, CRA_SELECTED),
          "cannot select row " + std::to_string(row));
  anchorContainer_ = cnr;
  anchorIndex_ = row;
}

void Robot::shiftClickRow(HWND cnr, std::size_t row) {
  // Without an earlier click in this same container the range starts at row 0. The anchor is a row
  // index, not a record, so it does not follow a record that moves.
  std::size_t anchor = anchorContainer_ == cnr ? anchorIndex_ : 0;
  std::vector<std::size_t> range;
  // Works in both directions: anchor 3 and row 1 give 1, 2, 3. The anchor itself is left alone, so
  // a second shift click extends from the same row.
  for (std::size_t i = std::min(anchor, row); i <= std::max(anchor, row); ++i) range.push_back(i);
  if (window(cnr).style & CCS_MULTIPLESEL) {
    // The range joins the rows selected already.
    for (std::size_t selected : selectedRows(cnr))
      if (std::find(range.begin(), range.end(), selected) == range.end()) range.push_back(selected);
  }
  // In other containers the range replaces the selection. A range past the last row fails in
  // there.
  selectRows(cnr, range);
}

pm::view::MessageBoxView Robot::waitForMessageBox() {
  std::optional<pm::view::MessageBoxView> box;
  bool appeared = pm::view::waitFor(
      [&] {
        std::vector<pm::view::MessageBoxView> boxes = pm::view::messageBoxes();
        if (boxes.empty()) return false;
        // A copy is kept, so the result can be read after the predicate's list is gone. The box
        // stays open until it is answered.
        box = boxes.front();
        return true;
      },
      timeout_);
  require(appeared, "no message box appeared");
  // Never empty here, since the require above throws unless the predicate filled it.
  return *box;
}

std::vector<pm::view::MessageBoxView> Robot::messageBoxes() const {
  return pm::view::messageBoxes();
}

void Robot::answerMessageBox(HWND box, ULONG mbid) {
  require(pm::input::answerMessageBox(box, mbid),
          "cannot answer message box " + std::to_string(box) + " with " + std::to_string(mbid));
}

std::vector<Beep> Robot::beeps() const { return driver_.beeps(); }

std::vector<HelpShown> Robot::helpShown() const { return driver_.helpShown(); }

// Lets a test check only what follows; otherwise the records gather for as long as the robot
// lives.
void Robot::clearRecords() { driver_.clear(); }

}  // namespace display::headless
