// The read-only view of the model that displays and the robot use.
#include "os2/pm/model.h"

#include "os2/pm/internal.h"

using namespace pm::detail;

namespace pm::view {

std::vector<HWND> topLevelWindows() {
  State& s = state();
  std::lock_guard held(s.lock);
  return s.topLevel;
}

std::optional<WindowView> window(HWND hwnd) {
  State& s = state();
  std::lock_guard held(s.lock);
  // The pointer from findLocked is used only while the lock is held, so everything the caller
  // needs is copied into the view before returning.
  Window* w = findLocked(s, hwnd);
  if (!w) return std::nullopt;
  WindowView v;
  v.hwnd = w->handle;
  v.parent = w->parent;
  v.owner = w->owner;
  v.queue = w->queue ? w->queue->handle : 0;
  v.kind = w->kind;
  v.className = w->className;
  v.id = w->id;
  v.text = w->text;
  v.x = w->x;
  v.y = w->y;
  v.cx = w->cx;
  v.cy = w->cy;
  v.style = w->style;
  v.visible = (w->style & WS_VISIBLE) != 0;
  // The style bit means disabled, so the test is inverted: a window without WS_DISABLED reports
  // enabled.
  v.enabled = (w->style & WS_DISABLED) == 0;
  v.isDialog = w->isDialog;
  v.frameFlags = w->frameFlags;
  v.children = w->children;
  return v;
}

std::optional<MenuTemplate> actionBar(HWND frame) {
  State& s = state();
  std::lock_guard held(s.lock);
  Window* w = findLocked(s, frame);
  if (!w || !w->menu) return std::nullopt;
  return w->menu;
}

std::optional<ButtonView> button(HWND hwnd) {
  State& s = state();
  std::lock_guard held(s.lock);
  Window* w = findLocked(s, hwnd);
  if (!w || !w->button) return std::nullopt;
  // The style is kept on the window and the check state in its button model, so the view joins the
  // two.
  return ButtonView{w->style, w->button->checkState};
}

std::optional<MleView> mle(HWND hwnd) {
  State& s = state();
  std::lock_guard held(s.lock);
  Window* w = findLocked(s, hwnd);
  if (!w || !w->mle) return std::nullopt;
  const MleModel& m = *w->mle;
  MleView v;
  v.text = m.text;
  v.anchor = m.anchor;
  v.cursor = m.cursor;
  v.firstChar = m.firstChar;
  v.textColor = m.textColor;
  v.backColor = m.backColor;
  v.readOnly = m.readOnly;
  v.wordWrap = m.wordWrap;
  return v;
}

std::optional<ContainerView> container(HWND hwnd) {
  State& s = state();
  std::lock_guard held(s.lock);
  Window* w = findLocked(s, hwnd);
  if (!w || !w->container) return std::nullopt;
  const ContainerModel& c = *w->container;
  ContainerView v;
  v.title = c.title;
  v.flWindowAttr = c.windowAttr;
  v.splitBar = c.splitBar;
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    const FIELDINFO& field = *c.fields[i];
    ColumnView column;
    // Column titles are text unless the title is a bitmap or icon.
    if (!(field.flTitle & CFA_BITMAPORICON) && field.pTitleData) {
      // Assigning to a std::string copies the characters, so the view does not depend on the
      // program's title buffer afterwards.
      column.title = static_cast<const char*>(field.pTitleData);
    }
    column.flData = field.flData;
    column.flTitle = field.flTitle;
    column.cxWidth = field.cxWidth;
    v.columns.push_back(std::move(column));
    // The split is stored as a column pointer and turned into an index here: with columns A, B, C
    // and B as lastLeftField the result is 1. With no match the default of -1 stays.
    if (c.fields[i] == c.lastLeftField) v.lastLeftColumn = static_cast<LONG>(i);
  }
  for (PRECORDCORE record : c.records) {
    RowView row;
    row.record = record;
    // The emphasis is read from the record itself, whereas the cells below come from the texts
    // held in c.blocks.
    row.flRecordAttr = record->flRecordAttr;
    auto found = c.blocks.find(record);
    // A record without an entry in blocks still gives a row, with no cells, so rows keep the same
    // indexes as c.records.
    if (found != c.blocks.end()) row.cells = found->second.cells;
    v.rows.push_back(std::move(row));
  }
  return v;
}

namespace {

// The caller must hold the lock and have checked that w.messageBox is set, since it is
// dereferenced unchecked.
MessageBoxView boxView(const Window& w) {
  MessageBoxView v;
  v.hwnd = w.handle;
  v.owner = w.owner;
  v.queue = w.queue ? w.queue->handle : 0;
  v.title = w.messageBox->title;
  v.text = w.messageBox->text;
  v.style = w.messageBox->style;
  v.buttons = w.messageBox->buttons;
  return v;
}

}  // namespace

std::vector<MessageBoxView> messageBoxes() {
  State& s = state();
  std::lock_guard held(s.lock);
  std::vector<MessageBoxView> boxes;
  for (HWND hwnd : s.topLevel) {
    Window* w = findLocked(s, hwnd);
    // An answered box stays in topLevel until its thread destroys it, so the answer is tested to
    // list only open ones. The lookup by handle in messageBox has no such test and still returns
    // an answered box.
    if (w && w->messageBox && w->messageBox->answer == 0) boxes.push_back(boxView(*w));
  }
  return boxes;
}

std::optional<MessageBoxView> messageBox(HWND hwnd) {
  State& s = state();
  std::lock_guard held(s.lock);
  Window* w = findLocked(s, hwnd);
  if (!w || !w->messageBox) return std::nullopt;
  return boxView(*w);
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  State& s = state();
  // The deadline is fixed once, so repeated changes cannot stretch the wait beyond the timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard held(s.lock);
      // The version is noted before the predicate runs. If it is 7 here and a change makes it 8
      // during the test, the wait below ends at once and the predicate runs again; reading it
      // afterwards would lose that change.
      seen = s.version;
    }
    if (predicate()) return true;
    std::unique_lock held(s.lock);
    if (!s.changed.wait_until(held, deadline, [&] { return s.version != seen; })) {
      held.unlock();
      // The time is up without a new version, but the predicate gets a last test because it may
      // depend on more than the model. The lock is released first, as the predicate may call
      // functions that take it.
      return predicate();
    }
  }
}

namespace {

// Needs the lock held. A queue that is missing or no longer alive counts as idle, so nobody waits
// for a thread that has gone; exists tells the two cases apart.
bool idleLocked(State& s, HMQ hmq, bool& exists) {
  auto found = s.queues.find(hmq);
  exists = found != s.queues.end() && found->second->alive;
  if (!exists) return true;
  const Queue& q = *found->second;
  // A waiting thread alone is not enough: between the posting of a message and the thread waking
  // to take it, waiting is still above 0 while posted is not empty.
  return q.waiting > 0 && q.posted.empty() && q.sends.empty();
}

}  // namespace

bool isIdle(HMQ hmq) {
  State& s = state();
  std::lock_guard held(s.lock);
  bool exists = false;
  return idleLocked(s, hmq, exists);
}

std::size_t pendingMessages(HMQ hmq) {
  State& s = state();
  std::lock_guard held(s.lock);
  auto found = s.queues.find(hmq);
  if (found == s.queues.end()) return 0;
  // Posted and sent messages count alike: two posted and one sent give 3.
  return found->second->posted.size() + found->second->sends.size();
}

bool waitForIdle(HMQ hmq, std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock held(s.lock);
  bool exists = false;
  // The condition is tested under the lock before any waiting, so a queue that is already idle
  // gives true even with a zero timeout.
  return s.changed.wait_for(held, timeout, [&] { return idleLocked(s, hmq, exists); });
}

}  // namespace pm::view
