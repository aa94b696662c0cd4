// Anchor blocks, message queues, posting and sending.
#include <cassert>
#include <chrono>

#include "os2/pm/internal.h"

namespace pm::detail {
namespace {

// Set during static initialisation, which runs on the process's first thread, so ThreadBinding's
// destructor can tell that thread from the others.
const std::thread::id kProcessMainThread = std::this_thread::get_id();

void removeWindowSilentlyLocked(State& s, HWND hwnd, std::vector<HWND>& removed);

// Hands a sent message's result to the sender waiting for it and wakes that sender.
void answerSenderLocked(SentMessage& sent, MRESULT result) {
  // The caller holds the state lock, so a sender that sees done also sees the result.
  sent.result = result;
  sent.done = true;
  // A sender with a queue sleeps on that queue's condition, because it must also wake for messages
  // sent to its own windows. A sender without one sleeps on the message itself.
  if (sent.senderQueue) {
    sent.senderQueue->wake.notify_all();
  } else {
    sent.localDone.notify_all();
  }
}

// Ends a queue whose thread can no longer serve it: pending senders get 0, posted messages
// go, and the thread's remaining windows leave the model without running any procedure.
std::vector<HWND> endQueueLocked(State& s, const std::shared_ptr<Queue>& queue) {
  std::vector<HWND> removed;
  if (!queue->alive) return removed;
  // From here on postLocked and WinSendMsg refuse the queue, so nothing new can arrive once the
  // lists are emptied.
  queue->alive = false;
  for (auto& sent : queue->sends) answerSenderLocked(*sent, nullptr);
  queue->sends.clear();
  queue->posted.clear();
  // The handles are gathered first because removal erases from s.windows while this loop walks it.
  // A handle that has already gone as another window's child is skipped by the lookup in
  // removeWindowSilentlyLocked.
  std::vector<HWND> owned;
  for (auto& [handle, window] : s.windows) {
    if (window->queue == queue) owned.push_back(handle);
  }
  for (HWND hwnd : owned) removeWindowSilentlyLocked(s, hwnd, removed);
  s.queues.erase(queue->handle);
  bumpLocked(s);
  return removed;
}

// Removes a window and everything below it, children first, and adds the handles to removed in
// that order. Children go whatever queue they belong to. The caller tells the driver once the lock
// is released.
void removeWindowSilentlyLocked(State& s, HWND hwnd, std::vector<HWND>& removed) {
  Window* window = findLocked(s, hwnd);
  if (!window) return;
  // Works on a copy, since each recursive call erases the child from window->children.
  for (HWND child : std::vector<HWND>(window->children)) {
    removeWindowSilentlyLocked(s, child, removed);
  }
  if (window->container) freeContainerLocked(*window->container);
  if (Window* parent = findLocked(s, window->parent)) {
    std::erase(parent->children, hwnd);
  } else {
    std::erase(s.topLevel, hwnd);
  }
  s.windows.erase(hwnd);
  removed.push_back(hwnd);
}

// Each thread's anchor block and queue. When a thread ends, its queue ends with it: a send
// to one of its windows then returns 0 at once instead of waiting for ever.
struct ThreadBinding {
  // 0 means that this thread has no anchor block.
  HAB hab = 0;
  std::shared_ptr<Queue> queue;
  ~ThreadBinding() {
    if (!queue) return;
    State& s = state();
    std::vector<HWND> removed;
    {
      std::lock_guard held(s.lock);
      removed = endQueueLocked(s, queue);
    }
    // At process exit the display may be going down already; tell it nothing then.
    if (std::this_thread::get_id() == kProcessMainThread) return;
    if (auto d = driver()) {
      for (HWND hwnd : removed) d->windowDestroyed(hwnd);
    }
  }
};

thread_local ThreadBinding binding;

// Milliseconds since the first call, so the first message posted in the process is stamped about
// 0. The steady clock keeps the times in order when the wall clock is changed.
ULONG messageTime() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

bool matchesFilter(State& s, const QMSG& qmsg, HWND hwndFilter, ULONG first, ULONG last) {
  // Without a window filter WM_QUIT passes any message range, so a loop that asks for a narrow
  // range still ends.
  if (qmsg.msg == WM_QUIT && hwndFilter == 0) return true;
  if (hwndFilter != 0) {
    HWND h = qmsg.hwnd;
    bool inside = false;
    // Walks up the parents, so a filter on a frame also takes messages for its client and
    // controls. A message posted with window 0 never passes a window filter.
    while (h != 0 && h != HWND_DESKTOP) {
      if (h == hwndFilter) {
        inside = true;
        break;
      }
      Window* w = findLocked(s, h);
      h = w ? w->parent : 0;
    }
    if (!inside) return false;
  }
  // 0 and 0 mean no range; otherwise both ends are included.
  if (first == 0 && last == 0) return true;
  return qmsg.msg >= first && qmsg.msg <= last;
}

// Takes the first posted message that passes the filter; false when there is none.
bool takePostedLocked(State& s, Queue& queue, PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last,
                      bool remove) {
  // Oldest first; messages that fail the filter keep their place for a later call.
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!matchesFilter(s, *it, hwndFilter, first, last)) continue;
    if (pqmsg) *pqmsg = *it;
    if (remove) {
      queue.posted.erase(it);
      bumpLocked(s);
    }
    return true;
  }
  return false;
}

bool postLocked(State& s, Queue& queue, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!queue.alive) return false;
  QMSG qmsg{};
  qmsg.hwnd = hwnd;
  qmsg.msg = msg;
  qmsg.mp1 = mp1;
  qmsg.mp2 = mp2;
  qmsg.time = messageTime();
  queue.posted.push_back(qmsg);
  // The owner may be asleep in WinGetMsg or in WinSendMsg, both on this condition; each checks its
  // own reason again after waking.
  queue.wake.notify_all();
  bumpLocked(s);
  return true;
}

}  // namespace

// Leaving it undestroyed matters because ThreadBinding destructors still use it while threads and
// the process end.
State& state() {
  static State* instance = new State;  // deliberately never destroyed
  return *instance;
}

void bumpLocked(State& s) {
  ++s.version;
  s.changed.notify_all();
}

// The pointer belongs to s.windows and holds only while the lock is held and the window is not
// erased. Look the handle up again after any unlock.
Window* findLocked(State& s, HWND hwnd) {
  auto found = s.windows.find(hwnd);
  return found == s.windows.end() ? nullptr : found->second.get();
}

std::shared_ptr<Queue> currentQueueLocked(State&) {
  if (binding.queue && binding.queue->alive) return binding.queue;
  return nullptr;
}

// Takes the lock itself, so it must not be called with the lock held: the mutex is not recursive.
std::shared_ptr<Queue> currentQueue() {
  State& s = state();
  std::lock_guard held(s.lock);
  return currentQueueLocked(s);
}

// Runs the window's procedure on the calling thread. The procedure address is copied under the
// lock and called without it, because procedures call back into functions that take the lock. A
// missing window gives a null result.
MRESULT callWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP proc = nullptr;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, hwnd);
    if (!window) return nullptr;
    proc = window->proc;
  }
  return proc ? proc(hwnd, msg, mp1, mp2) : nullptr;
}

// Runs the oldest sent message, releasing the lock around the procedure. Callers must treat
// windows and iterators found earlier as stale afterwards, and must hold their own reference to
// the queue, which the procedure may end.
bool serveOneSentLocked(State& s, std::unique_lock<std::mutex>& held, Queue& queue) {
  if (queue.sends.empty()) return false;
  std::shared_ptr<SentMessage> sent = queue.sends.front();
  // Taken off before the unlock, so a nested call made from the procedure serves the next message
  // and not this one again.
  queue.sends.pop_front();
  held.unlock();
  MRESULT result = callWindowProc(sent->hwnd, sent->msg, sent->mp1, sent->mp2);
  held.lock();
  answerSenderLocked(*sent, result);
  bumpLocked(s);
  return true;
}

}  // namespace pm::detail

using namespace pm::detail;

HAB WinInitialize(ULONG) {
  State& s = state();
  std::lock_guard held(s.lock);
  if (binding.hab == 0) binding.hab = s.nextAnchor++;
  return binding.hab;
}

// Accepts only the calling thread's own anchor, and leaves its message queue alone.
BOOL WinTerminate(HAB hab) {
  if (hab == 0 || hab != binding.hab) return FALSE;
  binding.hab = 0;
  return TRUE;
}

HAB WinQueryAnchorBlock(HWND) { return binding.hab; }

HMQ WinCreateMsgQueue(HAB, LONG) {
  State& s = state();
  std::lock_guard held(s.lock);
  if (binding.queue && binding.queue->alive) return 0;  // one queue per thread
  auto queue = std::make_shared<Queue>();
  queue->handle = s.nextQueue++;
  // WinSendMsg compares this with the calling thread to choose between a direct call and a queued
  // one.
  queue->thread = std::this_thread::get_id();
  s.queues[queue->handle] = queue;
  binding.queue = queue;
  bumpLocked(s);
  return queue->handle;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
  std::shared_ptr<Queue> queue = binding.queue;
  if (!queue || queue->handle != hmq || !queue->alive) return FALSE;
  // The thread's windows are destroyed properly first, while their procedures can still run.
  std::vector<HWND> tops;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    // Picks only windows whose parent is not on this queue, since WinDestroyWindow takes the
    // children along. For a frame with a client, just the frame is listed.
    for (auto& [handle, window] : s.windows) {
      if (window->queue != queue) continue;
      Window* parent = findLocked(s, window->parent);
      if (!parent || parent->queue != queue) tops.push_back(handle);
    }
  }
  for (HWND hwnd : tops) WinDestroyWindow(hwnd);
  // Windows may have been made while the others were being destroyed; ending the queue removes
  // what is left.
  std::vector<HWND> removed;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    removed = endQueueLocked(s, queue);
  }
  binding.queue.reset();
  if (auto d = driver()) {
    for (HWND hwnd : removed) d->windowDestroyed(hwnd);
  }
  return TRUE;
}

BOOL WinGetMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last) {
  State& s = state();
  std::unique_lock held(s.lock);
  std::shared_ptr<Queue> queue = currentQueueLocked(s);
  if (!queue) {
    // A thread without a queue gets a made-up WM_QUIT, so its message loop ends instead of
    // spinning.
    if (pqmsg) *pqmsg = QMSG{0, WM_QUIT, nullptr, nullptr, 0, {0, 0}, 0};
    return FALSE;
  }
  QMSG local{};
  PQMSG out = pqmsg ? pqmsg : &local;
  for (;;) {
    // Sent messages go before posted ones. The lock was released meanwhile, so the loop starts
    // over.
    if (serveOneSentLocked(s, held, *queue)) continue;
    if (takePostedLocked(s, *queue, out, hwndFilter, first, last, true)) {
      return out->msg == WM_QUIT ? FALSE : TRUE;
    }
    // A procedure served above may have destroyed this queue; waiting on it then would never end.
    if (!queue->alive) {
      *out = QMSG{0, WM_QUIT, nullptr, nullptr, 0, {0, 0}, 0};
      return FALSE;
    }
    ++queue->waiting;
    bumpLocked(s);
    queue->wake.wait(held);
    --queue->waiting;
  }
}

BOOL WinPeekMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last, ULONG fl) {
  State& s = state();
  std::unique_lock held(s.lock);
  std::shared_ptr<Queue> queue = currentQueueLocked(s);
  if (!queue) return FALSE;
  // Every waiting sent message is served even when no posted message passes the filter.
  while (serveOneSentLocked(s, held, *queue)) {
  }
  return takePostedLocked(s, *queue, pqmsg, hwndFilter, first, last, (fl & PM_REMOVE) != 0) ? TRUE
                                                                                            : FALSE;
}

MRESULT WinDispatchMsg(HAB, PQMSG pqmsg) {
  if (!pqmsg) return nullptr;
  if (isInputMessage(pqmsg->msg)) {
    performInput(*pqmsg);
    return nullptr;
  }
  if (pqmsg->hwnd == 0) return nullptr;
  {
    State& s = state();
    std::lock_guard held(s.lock);
    Window* window = findLocked(s, pqmsg->hwnd);
    // A posted message can outlive its window; it is dropped here, as is one for a window of
    // another thread.
    if (!window || window->queue != currentQueueLocked(s)) return nullptr;
  }
  return callWindowProc(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  State& s = state();
  std::lock_guard held(s.lock);
  // With no window the message goes to the calling thread's own queue.
  if (hwnd == 0) {
    std::shared_ptr<Queue> queue = currentQueueLocked(s);
    return queue && postLocked(s, *queue, 0, msg, mp1, mp2) ? TRUE : FALSE;
  }
  Window* window = findLocked(s, hwnd);
  if (!window || !window->queue) return FALSE;
  return postLocked(s, *window->queue, hwnd, msg, mp1, mp2) ? TRUE : FALSE;
}

BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
  State& s = state();
  std::lock_guard held(s.lock);
  auto found = s.queues.find(hmq);
  if (found == s.queues.end()) return FALSE;
  return postLocked(s, *found->second, 0, msg, mp1, mp2) ? TRUE : FALSE;
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // A driver's notification must not send: the window's thread may be the one notifying.
  assert(!insideDriverCall() && "WinSendMsg from inside a display driver call");
  State& s = state();
  std::unique_lock held(s.lock);
  Window* window = findLocked(s, hwnd);
  if (!window || !window->queue || !window->queue->alive) return nullptr;
  // Keeps the queue alive after the lock is released, even if the window goes.
  std::shared_ptr<Queue> target = window->queue;
  // A window of this thread is called directly; queueing the message would leave the thread
  // waiting for itself.
  if (target->thread == std::this_thread::get_id()) {
    held.unlock();
    return callWindowProc(hwnd, msg, mp1, mp2);
  }
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = hwnd;
  sent->msg = msg;
  sent->mp1 = mp1;
  sent->mp2 = mp2;
  std::shared_ptr<Queue> mine = currentQueueLocked(s);
  sent->senderQueue = mine;
  target->sends.push_back(sent);
  target->wake.notify_all();
  bumpLocked(s);
  // While the target works, serve what other threads send to this thread's own windows, so
  // that two threads sending to each other never wait on each other.
  while (!sent->done) {
    if (mine && serveOneSentLocked(s, held, *mine)) continue;
    if (mine) {
      mine->wake.wait(held);
    } else {
      sent->localDone.wait(held);
    }
  }
  return sent->result;
}

BOOL WinCancelShutdown(HMQ hmq, BOOL fCancelAlways) {
  State& s = state();
  std::lock_guard held(s.lock);
  auto found = s.queues.find(hmq);
  if (found == s.queues.end()) return FALSE;
  found->second->cancelShutdown = fCancelAlways != FALSE;
  return TRUE;
}

namespace pm {

QueueScope::QueueScope() : hab_(WinInitialize(0)), hmq_(WinCreateMsgQueue(hab_, 0)) {}

// Must run on the thread that built the scope, since both calls check that thread's binding. The
// queue goes first, so procedures handling WM_DESTROY can still query the anchor block.
QueueScope::~QueueScope() {
  WinDestroyMsgQueue(hmq_);
  WinTerminate(hab_);
}

void postShutdown() {
  State& s = state();
  std::lock_guard held(s.lock);
  for (auto& [handle, queue] : s.queues) {
    if (!queue->cancelShutdown) postLocked(s, *queue, 0, WM_QUIT, nullptr, nullptr);
  }
}

}  // namespace pm
