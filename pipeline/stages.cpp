#include "pipeline/stages.h"

#include <cstring>
#include <optional>
#include <vector>

#include "log/log.h"
#include "pipeline/recordtags.h"
#include "pipeline/sort/keysahead.h"
#include "pipeline/sort/sortdigests.h"
#include "scan/filefacts.h"
#include "scan/packrec.h"
#include "scan/work/workwrites.h"
#include "scan/work/writtenmark.h"

namespace {

// After a stage: whether the search goes on; a work file that could not be written ends it,
// with a line in the log that names the file.
bool goeson(const WorkWriteWatch& watch) {
  if (!watch.failed()) return true;
  plotnott(watch.stopline().c_str());
  return false;
}

// Tells the observer what the grouping finds only once the work files before it are durable:
// while their syncs run, the grouping goes on and what it finds is held, in order (up to a
// bound, past which the grouping waits for the syncs). When a file could not be synced the
// search stops, and the observer is told nothing.
class DurableObserver : public GroupingObserver {
 public:
  DurableObserver(GroupingObserver* observer, const WorkWriteWatch& watch)
      : observer_(observer), watch_(watch) {}
  void pagebegun(ULONG page) override { tell({page, PackRec{}, false, true}); }
  void recordwritten(ULONG page, const PackRec& record, bool startsgroup) override {
    tell({page, record, startsgroup, false});
  }
  // Waits for the syncs and tells what is held; before the search ends.
  void finish() {
    if (synced_) return;
    waitWorkSyncs();
    synced_ = true;
    for (const Event& held : held_) forward(held);
    held_ = {};
  }

 private:
  struct Event {
    ULONG page;
    PackRec record;
    bool startsgroup;
    bool pagestart;
  };
  void tell(const Event& event) {
    if (!synced_) {
      if (held_.size() < kHoldLimit && workSyncsPending()) {
        held_.push_back(event);
        return;
      }
      finish();
    }
    forward(event);
  }
  void forward(const Event& event) {
    if (watch_.failed()) return;
    if (event.pagestart) {
      observer_->pagebegun(event.page);
    } else {
      observer_->recordwritten(event.page, event.record, event.startsgroup);
    }
  }
  static constexpr std::size_t kHoldLimit = 4096;
  GroupingObserver* observer_;
  const WorkWriteWatch& watch_;
  std::vector<Event> held_;
  bool synced_ = false;
};

LONG runStages(SearchKind kind, GroupingObserver* observer, Grouping grouping,
               SortedContentObserver* sorted, const SearchChoices& choices,
               const WorkWriteWatch& watch) {
  delprev();
  // Which file each packed record names, as packing found it, handed to the grouping.
  RecordTags tags;
  {
    // What the content sort read of every file, handed to packing and let go before grouping.
    SortDigests digests;
    if (sorted != nullptr && kind == SearchKind::content && sorted->wantsOpenedFiles())
      digests.keepOpened();
    // By content the sort begins on the list's finished part while the scan lists the rest.
    WrittenMark allfileswritten;
    std::optional<ContentKeysAhead> ahead;
    if (kind == SearchKind::content && choices.overlapping) {
      ahead.emplace(allfileswritten, choices.caching, ContentKeysAhead::kDefaultMost,
                    digests.keepsOpened() ? &digests : nullptr);
      if (choices.listpublished)
        allfileswritten.onpublish(
            [&](std::uint64_t bytes) { choices.listpublished(*ahead, bytes); });
    }
    snapalldirs(kind == SearchKind::content, ahead ? &allfileswritten : nullptr);
    if (!goeson(watch)) return 1;
    switch (kind) {
      case SearchKind::name: sortsnapdupname(); break;
      case SearchKind::content:
        sortsnapdupcont(&digests, choices.caching, ahead ? &*ahead : nullptr);
        ahead.reset();
        break;
      case SearchKind::date: sortsnapdate(); break;
    }
    if (!goeson(watch)) return 1;
    if (sorted != nullptr && kind == SearchKind::content) {
      sorted->contentSorted(digests);
      if (!sorted->wantsPages()) {
        sorted->contentPacked();
        return goeson(watch) ? 0 : 1;
      }
    }
    switch (kind) {
      case SearchKind::name: packdupsname(&tags, choices.notices); break;
      case SearchKind::content: packdupscont(&digests, &tags, choices.notices); break;
      case SearchKind::date: packdated(choices.notices); break;
    }
    if (sorted != nullptr && kind == SearchKind::content) sorted->contentPacked();
    if (!goeson(watch)) return 1;
  }
  const bool whole = grouping == Grouping::whole;
  const LONG grouped = splitpages(kind, whole ? nullptr : observer, &tags);
  if (!goeson(watch)) return 1;
  if (!whole || grouped != 0) return grouped;
  return groupwhole(kind, observer, &tags);
}

}  // namespace

LONG runsearchstages(SearchKind kind, GroupingObserver* observer, Grouping grouping,
                     SortedContentObserver* sorted, const SearchChoices& choices) {
  // What fails in this search, on whichever thread, and nothing of a search before it; when
  // the search ends, handed to whoever watches around it.
  const WorkWriteWatch watch;
  LONG result = 1;
  bool stopped = false;
  {
    // The work files' syncs run while the next stages go on; all are done before the
    // observer hears of a group and before the search ends.
    const WorkSyncs syncs;
    DurableObserver durable(observer, watch);
    result =
        runStages(kind, observer != nullptr ? &durable : nullptr, grouping, sorted, choices, watch);
    stopped = watch.failed();
    durable.finish();
  }
  if (!stopped && watch.failed()) {
    // A work file that could not be synced stops the search as a failed write does.
    plotnott(watch.stopline().c_str());
    return 1;
  }
  return result;
}

void resetsearchstate() {
  fdupscnt = fdatedcnt = 0;
  xfilecnt = xsortcnt = realmergesize = mergefilecnt = 0;
  gcrc = gchk = 0;
  std::memset(&packhdr, 0, sizeof packhdr);
}
