// The work files of a search are synced in the background while the next stages go on, and
// every sync is done before the search tells anyone what it found and before it ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "os2/dos/deferredsync.h"
#include "pipeline/stages.h"
#include "scan/work/workwrites.h"
#include "tests/pipeline/workdrives.h"

namespace {

// Holds every background sync until a wait for them begins, so that a search that told its
// observer before waiting would be seen doing it.
class SyncGate {
 public:
  SyncGate() {
    os2::setDeferredSyncHooks(
        [this] {
          std::unique_lock lock(mutex_);
          ++syncs_;
          opened_.wait(lock, [&] { return open_; });
        },
        [this] {
          {
            std::lock_guard lock(mutex_);
            pendingatwait_ = std::max(pendingatwait_, os2::deferredSyncsPending());
            open_ = true;
          }
          opened_.notify_all();
        });
  }
  ~SyncGate() { os2::setDeferredSyncHooks(nullptr, nullptr); }
  int syncs() {
    std::lock_guard lock(mutex_);
    return syncs_;
  }
  unsigned long pendingAtWait() {
    std::lock_guard lock(mutex_);
    return pendingatwait_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int syncs_ = 0;
  unsigned long pendingatwait_ = 0;
};

struct Listener : GroupingObserver {
  void pagebegun(ULONG) override { note(); }
  void recordwritten(ULONG, const PackRec&, bool) override { note(); }
  void note() {
    ++told;
    pendingwhentold = std::max(pendingwhentold, os2::deferredSyncsPending());
  }
  int told = 0;
  unsigned long pendingwhentold = 0;
};

class DurableWork : public testwork::WorkDrives,
                    public ::testing::WithParamInterface<std::pair<SearchKind, Grouping>> {};

TEST_P(DurableWork, SyncsAreDoneBeforeTheResultsAreTold) {
  const auto [kind, grouping] = GetParam();
  adddrive('C');
  makefile('C', "A/same.txt", "copy");
  makefile('C', "B/same.txt", "copy");
  makefile('C', "B/other.txt", "other");
  SyncGate gate;
  Listener listener;
  const WorkWriteWatch watch;
  ASSERT_EQ(runsearchstages(kind, &listener, grouping), 0);
  EXPECT_GT(listener.told, 0);
  EXPECT_EQ(listener.pendingwhentold, 0u);
  // The syncs were left to the background: some still waited when the search began to wait.
  EXPECT_GT(gate.syncs(), 0);
  EXPECT_GT(gate.pendingAtWait(), 0u);
  EXPECT_EQ(os2::deferredSyncsPending(), 0u);
  EXPECT_FALSE(watch.failed());
}

INSTANTIATE_TEST_SUITE_P(Searches, DurableWork,
                         ::testing::Values(std::pair{SearchKind::name, Grouping::pages},
                                           std::pair{SearchKind::content, Grouping::pages},
                                           std::pair{SearchKind::content, Grouping::whole},
                                           std::pair{SearchKind::date, Grouping::pages}),
                         [](const auto& info) {
                           return testwork::searchname(info.param.first) +
                                  (info.param.second == Grouping::whole ? "Whole" : "Pages");
                         });

// Without an observer (the search jobs open their results window after it), the search ends
// only once every sync is done.
TEST_F(DurableWork, ASearchEndsWithItsWorkFilesSynced) {
  adddrive('C');
  makefile('C', "A/same.txt", "copy");
  makefile('C', "B/same.txt", "copy");
  SyncGate gate;
  ASSERT_EQ(runsearchstages(SearchKind::name, nullptr), 0);
  EXPECT_GT(gate.syncs(), 0);
  EXPECT_EQ(os2::deferredSyncsPending(), 0u);
}

}  // namespace
