#include "os2/pm/sessionend.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "os2/pm/pmqueue.h"

namespace pm {

void watchSessionEnd() {
  static bool watching = false;
  if (watching) return;
  watching = true;

  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGTERM);
  sigaddset(&endSignals, SIGHUP);
  sigaddset(&endSignals, SIGINT);
  // Threads made from now on inherit the mask, so only the watcher ever takes the signals.
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

  std::thread([endSignals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&endSignals, &signal) == 0) postShutdown();
    }
  }).detach();
}

}  // namespace pm
