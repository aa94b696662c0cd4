// DosCreateThread: a real, detached POSIX thread with at least the stack asked for.
#include "os2/dos/dos.h"
#include "os2/dos/layer.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackFloor = 1 << 20;  // instrumented frames are much larger
constexpr std::size_t kStackFactor = 4;
#else
constexpr std::size_t kStackFloor = 64 * 1024;
constexpr std::size_t kStackFactor = 1;
#endif

std::atomic<TID> nextThreadId{2};  // 1 is the process's first thread

struct ThreadStart {
  PFNTHREAD function;
  ULONG param;
};

// Takes ownership of the ThreadStart that DosCreateThread allocated and frees it once the thread's
// function returns.
void* runThread(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  start->function(start->param);
  return nullptr;
}

struct AttrGuard {
  pthread_attr_t attr;
  AttrGuard() { ::pthread_attr_init(&attr); }
  ~AttrGuard() { ::pthread_attr_destroy(&attr); }
};

}  // namespace

APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack) {
  if (ptid == nullptr || pfn == nullptr) return ERROR_INVALID_PARAMETER;
  if (flag & CREATE_SUSPENDED) return ERROR_INVALID_PARAMETER;  // no caller starts one suspended
  // The largest of the scaled request, the floor and the system minimum wins. With a factor of 1,
  // a request of 8192 bytes becomes 65536.
  std::size_t stack = std::max<std::size_t>({std::size_t(cbStack) * kStackFactor, kStackFloor,
                                             static_cast<std::size_t>(PTHREAD_STACK_MIN)});
  // Rounds up to a multiple of 4096, so 70000 becomes 73728.
  stack = (stack + 4095) & ~std::size_t(4095);
  // The guard destroys the attributes on every return below, failures included.
  AttrGuard guard;
  if (::pthread_attr_setstacksize(&guard.attr, stack) != 0) return ERROR_INVALID_PARAMETER;
  ::pthread_attr_setdetachstate(&guard.attr, PTHREAD_CREATE_DETACHED);
  auto start = std::make_unique<ThreadStart>(ThreadStart{pfn, param});
  pthread_t thread;
  const int error = ::pthread_create(&thread, &guard.attr, runThread, start.get());
  if (error != 0) return error == EAGAIN ? ERROR_MAX_THRDS_REACHED : ERROR_NOT_ENOUGH_MEMORY;
  // Ownership passes only after pthread_create has succeeded; on failure the unique_ptr still
  // holds the block and frees it.
  start.release();  // the thread owns it now
  *ptid = nextThreadId.fetch_add(1);
  return NO_ERROR;
}
