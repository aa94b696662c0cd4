// The view a display reads from its own thread while the program's threads change the model.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "os2/pm/model.h"
#include "os2/pm/pm.h"
#include "tests/os2/pm/pmtest.h"

namespace {

// The owning thread makes 2000 rounds of edits while a second thread keeps copying views, and
// faults are only counted there and asserted once it has been joined.
TEST(ModelViewTest, ADisplayThreadReadsConsistentCopiesWhileTheOwnerWrites) {
  pm::QueueScope queue;
  HWND mle = WinCreateWindow(HWND_DESKTOP, WC_MLE, "", WS_VISIBLE | MLS_READONLY, 0, 0, 100, 100, 0,
                             HWND_TOP, 40, nullptr, nullptr);
  HWND cnr = WinCreateWindow(HWND_DESKTOP, WC_CONTAINER, nullptr, CCS_MULTIPLESEL, 0, 0, 100, 100,
                             0, HWND_TOP, 602, nullptr, nullptr);
  std::atomic<bool> done{false};
  std::atomic<long> badReads{0};
  std::thread display([&] {
    while (!done) {
      if (auto view = pm::view::mle(mle)) {
        // Every append is whole lines and the caret ends it: a copy never shows half of one.
        if (!view->text.empty() && view->text.back() != '\n') ++badReads;
        // The caret is set in a separate message after the import, so a copy may show it behind
        // the new text but not beyond the end.
        if (view->cursor > static_cast<IPT>(view->text.size())) ++badReads;
      }
      if (auto view = pm::view::container(cnr)) {
        for (const auto& row : view->rows) (void)row.flRecordAttr;
      }
      for (HWND hwnd : pm::view::topLevelWindows()) (void)pm::view::window(hwnd);
    }
  });
  char line[] = "Begin complete Snapshot of C:\n";
  // Set once, because each import reads the same buffer again; line must therefore outlive the
  // loop.
  WinSendMsg(mle, MLM_SETIMPORTEXPORT, line, MPFROMLONG(sizeof line));
  for (int i = 0; i < 2000; ++i) {
    IPT at = static_cast<IPT>(LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, nullptr, nullptr)));
    WinSendMsg(mle, MLM_IMPORT, &at, MPFROMLONG(static_cast<LONG>(std::strlen(line))));
    // The import has moved at past the inserted text: 0 becomes 30 in the first round.
    WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(at), MPFROMLONG(at));
    auto* record =
        static_cast<PRECORDCORE>(WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(0), MPFROMSHORT(1)));
    RECORDINSERT insert{
        sizeof insert, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMZ_TOP, 1};
    WinSendMsg(cnr, CM_INSERTRECORD, record, &insert);
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, record, MPFROM2SHORT(TRUE, CRA_SELECTED));
    // A count of 0 removes all records, so the rows grow to 100 and drop to none, first at i = 99.
    if (i % 100 == 99) WinSendMsg(cnr, CM_REMOVERECORD, nullptr, MPFROM2SHORT(0, CMA_FREE));
  }
  // Must come before the join, or the reader would loop forever.
  done = true;
  display.join();
  EXPECT_EQ(badReads.load(), 0);
  WinDestroyWindow(cnr);
  WinDestroyWindow(mle);
}

}  // namespace
