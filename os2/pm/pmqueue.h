// Anchor blocks, per-thread message queues, posting and sending messages.
//
// Every thread that owns windows first calls WinInitialize and WinCreateMsgQueue. A window
// belongs to the thread that created it and its procedure runs only on that thread:
// - WinPostMsg queues the message on the owner's queue and returns at once.
// - WinSendMsg to a window of the calling thread calls its procedure directly. To a window of
//   another thread it blocks until that thread has processed the message; while it waits the
//   sender goes on serving messages that other threads send to its own windows, so two
//   threads sending to each other never deadlock.
// - WinSendMsg to a destroyed window, or to a window whose thread has ended or destroyed its
//   queue, returns 0 at once.
// All calls here may come from any thread; the queue calls act on the calling thread's queue.
#pragma once

#include "os2/pm/pmtypes.h"

constexpr ULONG WM_QUIT = 0x002A;

constexpr ULONG PM_NOREMOVE = 0x0000;
constexpr ULONG PM_REMOVE = 0x0001;

HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
// The calling thread's anchor block, 0 when it has none.
HAB WinQueryAnchorBlock(HWND hwnd);

// cmsg is the queue size on the platform; queues here grow as needed and 0 is the default.
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);

// Waits for the next message of the calling thread (filters 0 = every window and message).
// Returns FALSE when the message is WM_QUIT, TRUE otherwise.
BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast,
                ULONG fl);
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// fCancelAlways TRUE: a system shutdown never posts WM_QUIT to this queue.
BOOL WinCancelShutdown(HMQ hmq, BOOL fCancelAlways);

namespace pm {

// The calling thread's anchor block and message queue for as long as the scope lives:
// WinInitialize and WinCreateMsgQueue when it begins, WinDestroyMsgQueue and WinTerminate on
// exactly those handles when it ends, whatever copies of them others have overwritten.
class QueueScope {
 public:
  QueueScope();
  ~QueueScope();
  QueueScope(const QueueScope&) = delete;
  QueueScope& operator=(const QueueScope&) = delete;

  HAB hab() const { return hab_; }
  HMQ hmq() const { return hmq_; }

 private:
  HAB hab_;
  HMQ hmq_;
};

// A system shutdown: posts WM_QUIT to every queue that has not cancelled it.
void postShutdown();

}  // namespace pm
