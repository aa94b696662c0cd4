// DosEnterCritSec and DosExitCritSec: one process-wide lock that its owner may take again.
#include "os2/dos/dos.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
std::mutex stateMutex;
std::condition_variable released;
std::thread::id owner;
ULONG depth = 0;
}  // namespace

APIRET DosEnterCritSec() {
  std::unique_lock lock(stateMutex);
  const auto self = std::this_thread::get_id();
  // A thread that already holds the lock passes at once and only deepens it; others sleep until
  // depth is 0.
  released.wait(lock, [&] { return depth == 0 || owner == self; });
  owner = self;
  ++depth;
  return NO_ERROR;
}

APIRET DosExitCritSec() {
  std::unique_lock lock(stateMutex);
  if (depth == 0 || owner != std::this_thread::get_id()) return ERROR_CRITSEC_UNDERFLOW;
  // Two enters need two exits: depth goes 2, 1, 0, and only the last exit clears owner and wakes
  // the waiters.
  if (--depth == 0) {
    owner = std::thread::id();
    lock.unlock();
    released.notify_all();
  }
  return NO_ERROR;
}
