// The results dialogs and Delete, driven through the real program: what a row shows, how the
// pages move, what Delete removes from disk and what it must leave alone.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <locale>
#include <future>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "os2/dos/dos.h"
#include "os2/dos/removesetting.h"
#include "os2/pm/model.h"
#include "resources/ids.h"
#include "results/results.h"
#include "pipeline/group.h"
#include "scan/filefacts.h"
#include "scan/packrec.h"
#include "shell/jobs.h"
#include "shell/mainwindow.h"
#include "tests/shell/program_fixture.h"

namespace zorvaktest {
namespace {

// Sets a file's last-write time to a local date and time.
void setmtime(const fs::path& path, int year, int month, int day, int hour, int minute,
              int second) {
  // std::tm counts years from 1900 and months from 0, so 2024 and March go in as 124 and 2. The -1
  // in tm_isdst leaves the choice of summer time to mktime; a fixed 0 could move the stored hour
  // by one for dates in summer.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  timespec times[2] = {{when, 0}, {when, 0}};
  // A failed assertion returns from this helper only. The calling test is marked as failed but
  // runs on with the file's old time.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Every regular file and link under a directory with its contents, for before/after checks.
std::map<std::string, std::string> listtree(const fs::path& root) {
  // Keys are paths relative to root and values are contents, so two trees compare with a plain ==.
  // Directories get the marker "<dir>", which makes an emptied directory differ from one that was
  // removed.
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto relative = fs::relative(it->path(), root).string();
    // The link test has to come first, because is_regular_file and is_directory follow links.
    // Otherwise a link to a file would be recorded with its target's contents and look the same as
    // a real copy.
    if (it->is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      tree[relative] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } else if (it->is_directory()) {
      tree[relative] = "<dir>";
    }
  }
  return tree;
}

class ResultsTest : public ProgramTest {
 protected:
  // Starts the program, runs the search by name and returns its dialog once the results are up. It
  // also starts the program itself, so a test calls it once; a second search in the same session
  // goes through choose and waitforresults, as ANewSearchStartsWithAnEmptyDeletedList does.
  HWND searchbyname() {
    start();
    choose(CMD_DUPSBYNAME);
    return waitforresults(DLG_DUPNAME);
  }

  // 600 pairs of same-named files: 1200 records, so page 1 holds the first 500 pairs and
  // page 2 the other 100.
  void maketwopages() {
    // The four-digit padding makes the order by name equal the order by number, so f0000 to f0499
    // fall on page 1 and f0500 to f0599 on page 2. The two files of a pair differ in their first
    // byte, so only their names make them duplicates.
    for (int i = 0; i < 600; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%04d.txt", i);
      writefile(drive('C') / "a" / name, std::string("a") + name);
      writefile(drive('C') / "b" / name, std::string("b") + name);
    }
  }

  // Presses Delete, which must ask about the last copies first, answers with `answer` and
  // returns the question.
  std::string deleteAnswering(HWND dialog, ULONG answer) {
    robot_.pressButton(dialog, IDB_DELETE);
    const auto box = robot_.waitForMessageBox();
    EXPECT_EQ(box.owner, dialog);
    EXPECT_EQ(box.title, "Zorvak Message");
    EXPECT_EQ(box.buttons, (std::vector<ULONG>{MBID_YES, MBID_NO}));
    robot_.answerMessageBox(box.hwnd, answer);
    robot_.waitForWindowGone(box.hwnd);
    robot_.waitUntilIdle(dialog);
    return box.text;
  }

  // Presses Delete, which must not ask.
  void deleteWithoutQuestion(HWND dialog) {
    press(dialog, IDB_DELETE);
    EXPECT_TRUE(robot_.messageBoxes().empty());
  }

  // Clears the robot's records before pressing the buttons in the order given, so the beeps
  // returned come from these presses and not from the search or an earlier move.
  std::vector<display::headless::Beep> beepsafter(HWND dialog, std::vector<ULONG> buttons) {
    robot_.clearRecords();
    for (ULONG button : buttons) press(dialog, button);
    return robot_.beeps();
  }
};

// Covers the text of each cell and then the column setup. The four files differ in size, date and
// attributes, so a value shown in the wrong row or column fails a comparison.
TEST_F(ResultsTest, RowsShowPathAttributeLettersSizeFullYearDateAndDoubledSeconds) {
  const auto plain = writefile(drive('C') / "one" / "a.txt", "hello");
  const auto readonly = writefile(drive('C') / "two" / "a.txt", "hi");
  writefile(drive('C') / "one" / ".hidden", "x");
  writefile(drive('C') / "two" / ".hidden", "yz");
  setmtime(plain, 2024, 3, 5, 10, 15, 14);
  setmtime(readonly, 1999, 12, 31, 23, 59, 59);
  ::chmod(readonly.c_str(), 0444);

  const HWND dialog = searchbyname();
  auto shown = rows(dialog, IDC_DUPNAMECNR);
  // Sorting makes the indexes below independent of the order on the page. The full path is the
  // first cell and '.' sorts before 'a', which gives one/.hidden, one/a.txt, two/.hidden and
  // two/a.txt as rows 0 to 3.
  std::sort(shown.begin(), shown.end());
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0][0], platformpath('C', "one/.hidden"));
  EXPECT_EQ(shown[0][1], " A  H");
  EXPECT_EQ(shown[0][2], "1");
  // The time 10:15:14 comes back unchanged because 14 is even: it is stored as 7 and doubled
  // again.
  EXPECT_EQ(shown[1], (std::vector<std::string>{platformpath('C', "one/a.txt"), " A   ", "5",
                                                "2024-03-05", "10:15:14"}));
  EXPECT_EQ(shown[2][1], " A  H");
  EXPECT_EQ(shown[2][2], "2");
  // Seconds are kept in two-second steps: 59 shows as 58.
  EXPECT_EQ(shown[3], (std::vector<std::string>{platformpath('C', "two/a.txt"), " AR  ", "2",
                                                "1999-12-31", "23:59:58"}));

  // Rows are only half of the details view, so the column descriptions are checked as well. A
  // cxWidth of 0 asks the container to size the column to its contents.
  const auto view = robot_.container(robot_.child(dialog, IDC_DUPNAMECNR));
  std::vector<std::string> titles;
  for (const auto& column : view.columns) {
    titles.push_back(column.title);
    EXPECT_EQ(column.flTitle, CFA_CENTER);
    EXPECT_EQ(column.cxWidth, 0u);
    EXPECT_TRUE(column.flData & CFA_SEPARATOR);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Files", "Flags", "Size", "Date", "Time"}));
  // The flags are compared for equality, so an extra alignment or type bit fails too. CFA_64BIT on
  // the size column is what lets it carry a value above 32 bits.
  EXPECT_EQ(view.columns[0].flData, CFA_STRING | CFA_SEPARATOR);
  EXPECT_EQ(view.columns[2].flData, CFA_ULONG | CFA_64BIT | CFA_SEPARATOR | CFA_RIGHT);
  EXPECT_EQ(view.columns[3].flData, CFA_DATE | CFA_SEPARATOR | CFA_RIGHT);
  EXPECT_EQ(view.columns[4].flData, CFA_TIME | CFA_SEPARATOR | CFA_RIGHT);
  EXPECT_EQ(view.lastLeftColumn, 2);
  EXPECT_EQ(view.splitBar, 500);
  EXPECT_EQ(view.flWindowAttr,
            CV_DETAIL | CA_DETAILSVIEWTITLES | CA_CONTAINERTITLE | CA_TITLESEPARATOR);
}

// Pressing Delete with no selection must be harmless, and other tests depend on it: they use the
// same press to make the dialog read its page file again.
TEST_F(ResultsTest, DeleteWithNothingSelectedChangesNothing) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  const auto before = listtree(root_ / "C");
  const HWND dialog = searchbyname();
  const auto shown = rows(dialog, IDC_DUPNAMECNR);
  press(dialog, IDB_DELETE);
  EXPECT_EQ(rows(dialog, IDC_DUPNAMECNR), shown);
  EXPECT_EQ(listtree(root_ / "C"), before);
}

TEST_F(ResultsTest, DeletingEveryRowEmptiesThePageAndRemovesOnlyThoseFiles) {
  maketwopages();
  writefile(drive('C') / "a" / "unique.txt", "kept");
  const HWND dialog = searchbyname();
  auto page1 = files(dialog, IDC_DUPNAMECNR);
  ASSERT_EQ(page1.size(), 1000u);
  std::vector<std::size_t> all(page1.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  selectrows(dialog, IDC_DUPNAMECNR, all);
  // Every group goes whole: every one of those files is the last of its bytes.
  const std::string question = deleteAnswering(dialog, MBID_YES);
  EXPECT_EQ(question.rfind("Delete 1000 files that have no other copy? (", 0), 0u) << question;
  EXPECT_TRUE(rows(dialog, IDC_DUPNAMECNR).empty());

  // The first 500 pairs are gone from disk, the rest and the unique file are not.
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    EXPECT_EQ(fs::exists(drive('C') / "a" / name), i >= 500) << name;
    EXPECT_EQ(fs::exists(drive('C') / "b" / name), i >= 500) << name;
  }
  EXPECT_TRUE(fs::exists(drive('C') / "a" / "unique.txt"));

  // The pages still move, and nothing on page 1 comes back.
  press(dialog, IDB_NEXTGROUP);
  EXPECT_EQ(rows(dialog, IDC_DUPNAMECNR).size(), 200u);
  press(dialog, IDB_PREVGROUP);
  EXPECT_TRUE(rows(dialog, IDC_DUPNAMECNR).empty());
}

TEST_F(ResultsTest, DeletedRowsStayHiddenAcrossPageMovesAndRowsComeUnselected) {
  maketwopages();
  const HWND dialog = searchbyname();
  const auto page1 = files(dialog, IDC_DUPNAMECNR);
  ASSERT_EQ(page1.size(), 1000u);
  selectrows(dialog, IDC_DUPNAMECNR, {0, 1, 998});
  deleteAnswering(dialog, MBID_YES);

  std::vector<std::string> expected = page1;
  expected.erase(expected.begin() + 998);
  expected.erase(expected.begin(), expected.begin() + 2);
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR), expected);
  EXPECT_TRUE(robot_.selectedRows(robot_.child(dialog, IDC_DUPNAMECNR)).empty());

  press(dialog, IDB_NEXTGROUP);
  const auto page2 = files(dialog, IDC_DUPNAMECNR);
  EXPECT_EQ(page2.size(), 200u);
  press(dialog, IDB_PREVGROUP);
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR), expected);
  // A file whose partner was deleted stays on the page alone (row 999 lost its partner).
  EXPECT_EQ(expected.back(), page1[999]);
}

TEST_F(ResultsTest, AReadOnlyFileKeepsItsRowAndTheLogSaysWhy) {
  const auto readonly = writefile(drive('C') / "a" / "same.txt", "1");
  const auto writable = writefile(drive('C') / "b" / "same.txt", "2");
  ::chmod(readonly.c_str(), 0444);
  const HWND dialog = searchbyname();
  selectrows(dialog, IDC_DUPNAMECNR, {0, 1});
  // Only the file that can go is asked about.
  EXPECT_EQ(deleteAnswering(dialog, MBID_YES), "Delete 1 file that has no other copy? (1 byte)");
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR),
            std::vector<std::string>{platformpath('C', "a/same.txt")});
  EXPECT_TRUE(robot_.selectedRows(robot_.child(dialog, IDC_DUPNAMECNR)).empty());
  EXPECT_TRUE(fs::exists(readonly));
  EXPECT_FALSE(fs::exists(writable));
  EXPECT_NE(logtext().find("Not deleted: " + platformpath('C', "a/same.txt") + " (read-only)\n"),
            std::string::npos)
      << logtext();
  EXPECT_EQ(delfcnt, 1);
}

// With the platform's delete setting on, Delete moves the files to the Trash; everything
// else it does stays the same.
TEST_F(ResultsTest, WithTheTrashSettingOnDeleteMovesTheFilesToTheTrash) {
  const fs::path data = root_ / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("ZORVAK_DELETE", "trash", 1);
  ASSERT_TRUE(os2::reloadRemoveSetting().empty());
  const auto readonly = writefile(drive('C') / "a" / "same.txt", "1");
  const auto writable = writefile(drive('C') / "b" / "same.txt", "2");
  const auto other = writefile(drive('C') / "c" / "same.txt", "3");
  ::chmod(readonly.c_str(), 0444);
  const HWND dialog = searchbyname();
  selectrows(dialog, IDC_DUPNAMECNR, {0, 1, 2});
  // Nothing is asked: the Trash gives the last copies back.
  deleteWithoutQuestion(dialog);
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR),
            std::vector<std::string>{platformpath('C', "a/same.txt")});
  EXPECT_TRUE(fs::exists(readonly));
  EXPECT_FALSE(fs::exists(writable));
  EXPECT_FALSE(fs::exists(other));
  std::map<std::string, std::string> trashed;
  for (const auto& entry : fs::directory_iterator(data / "Trash" / "files")) {
    std::ifstream in(entry.path(), std::ios::binary);
    trashed[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                                 std::istreambuf_iterator<char>()};
  }
  EXPECT_EQ(trashed, (std::map<std::string, std::string>{{"same.txt", "2"}, {"same.txt.2", "3"}}));
  EXPECT_NE(logtext().find("Not deleted: " + platformpath('C', "a/same.txt") + " (read-only)\n"),
            std::string::npos)
      << logtext();
  // After each Delete the log says how many went to the Trash.
  EXPECT_NE(logtext().find("Delete: 2 files moved to the Trash\n"), std::string::npos) << logtext();
  selectrows(dialog, IDC_DUPNAMECNR, {0});
  deleteWithoutQuestion(dialog);
  EXPECT_NE(logtext().find("Delete: 0 files moved to the Trash\n"), std::string::npos) << logtext();
  ::unsetenv("ZORVAK_DELETE");
  os2::reloadRemoveSetting();
}

TEST_F(ResultsTest, APathThatBecameALinkOrADirectoryIsNotDeleted) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  writefile(drive('C') / "c" / "same.txt", "3");
  const auto target = writefile(drive('D') / "target.txt", "precious");
  const HWND dialog = searchbyname();
  ASSERT_EQ(rows(dialog, IDC_DUPNAMECNR).size(), 3u);
  // Between the search and Delete, two of the listed files are swapped for a link to another
  // file and for a directory with a file in it.
  fs::remove(drive('C') / "a" / "same.txt");
  fs::create_symlink(target, drive('C') / "a" / "same.txt");
  fs::remove(drive('C') / "b" / "same.txt");
  writefile(drive('C') / "b" / "same.txt" / "inside.txt", "inside");
  const auto before = listtree(root_);

  selectrows(dialog, IDC_DUPNAMECNR, {0, 1, 2});
  // Only the one file still as shown is asked about.
  EXPECT_EQ(deleteAnswering(dialog, MBID_YES), "Delete 1 file that has no other copy? (1 byte)");
  auto stayed = files(dialog, IDC_DUPNAMECNR);
  std::sort(stayed.begin(), stayed.end());
  EXPECT_EQ(stayed, (std::vector<std::string>{platformpath('C', "a/same.txt"),
                                              platformpath('C', "b/same.txt")}));
  for (const char* name : {"a/same.txt", "b/same.txt"})
    EXPECT_NE(logtext().find("Not deleted: " + platformpath('C', name) + " (not a regular file)\n"),
              std::string::npos)
        << logtext();
  auto after = listtree(root_);
  auto expected = before;
  expected.erase("C/c/same.txt");  // the one regular file went
  for (auto it = after.begin(); it != after.end();)
    it = it->first.rfind("work/", 0) == 0 ? after.erase(it) : std::next(it);
  for (auto it = expected.begin(); it != expected.end();)
    it = it->first.rfind("work/", 0) == 0 ? expected.erase(it) : std::next(it);
  EXPECT_EQ(after, expected);
}

// What Delete does when the files on disk no longer are what the page shows: each case changes
// the tree after the search by content found the pair a/x.bin and b/x.bin, then selects some
// rows and presses Delete.
struct RecheckCase {
  const char* name;
  std::vector<std::string> selected;  // of "a", "b"
  std::function<void(const fs::path& a, const fs::path& b)> change;
  std::vector<std::string> staying;   // files left on disk
  std::vector<std::string> loglines;  // "Not deleted: ..." lines, by file and reason
  ULONG asked = 0;                    // last copies Delete asks about (answered Yes)
};

void edit(const fs::path& path, const std::string& content) {
  // The stream is a temporary, closed at the end of this statement. The time has to be set after
  // that, since a later flush would replace it with the current time.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  setmtime(path, 2001, 2, 3, 4, 5, 6);  // a last write the record cannot have
}

// Joins the results helpers with gtest's parameter, so each case runs as its own test with a new
// program and a new tree.
class DeleteRecheck : public ResultsTest, public ::testing::WithParamInterface<RecheckCase> {};

TEST_P(DeleteRecheck, OnlyFilesStillAsShownGoAndNeverTheLastCopy) {
  const RecheckCase& c = GetParam();
  const auto a = writefile(drive('C') / "a" / "x.bin", "the same bytes");
  const auto b = writefile(drive('C') / "b" / "x.bin", "the same bytes");
  setmtime(a, 2020, 1, 1, 12, 0, 0);
  setmtime(b, 2020, 1, 1, 12, 0, 0);
  start();
  choose(CMD_DUPSBYCONTENT);
  const HWND dialog = waitforresults(DLG_DUPCONT);
  const auto shown = files(dialog, IDC_DUPCONTCNR);
  ASSERT_EQ(shown.size(), 2u);
  c.change(a, b);
  std::vector<std::size_t> chosen;
  for (const auto& which : c.selected)
    chosen.push_back(static_cast<std::size_t>(
        std::find(shown.begin(), shown.end(), platformpath('C', which + "/x.bin")) -
        shown.begin()));
  const LONG listedbefore = delfcnt;
  selectrows(dialog, IDC_DUPCONTCNR, chosen);
  if (c.asked == 0) {
    deleteWithoutQuestion(dialog);
  } else {
    const std::string question = deleteAnswering(dialog, MBID_YES);
    EXPECT_EQ(question.rfind("Delete " + std::to_string(c.asked) + " file", 0), 0u) << question;
  }

  std::vector<std::string> staying;
  for (const char* which : {"a", "b"})
    if (fs::exists(fs::symlink_status(drive('C') / which / "x.bin"))) staying.emplace_back(which);
  EXPECT_EQ(staying, c.staying);
  const std::string log = logtext();
  std::size_t notdeleted = 0;
  for (std::size_t at = 0; (at = log.find("Not deleted: ", at)) != std::string::npos; ++at)
    ++notdeleted;
  EXPECT_EQ(notdeleted, c.loglines.size()) << log;
  for (const auto& line : c.loglines) {
    const std::string which = line.substr(0, 1), reason = line.substr(2);
    EXPECT_NE(
        log.find("Not deleted: " + platformpath('C', which + "/x.bin") + " (" + reason + ")\n"),
        std::string::npos)
        << line << "\n"
        << log;
  }
  // A file that stayed keeps its row; one that went is in the deleted list.
  EXPECT_EQ(delfcnt - listedbefore, static_cast<LONG>(c.selected.size() - c.loglines.size()));
  EXPECT_EQ(files(dialog, IDC_DUPCONTCNR).size(),
            2 - static_cast<std::size_t>(delfcnt - listedbefore));
}

const auto kNoChange = [](const fs::path&, const fs::path&) {};

INSTANTIATE_TEST_SUITE_P(
    Results, DeleteRecheck,
    ::testing::Values(
        RecheckCase{"UnchangedPairOneGoes", {"a"}, kNoChange, {"b"}, {}},
        RecheckCase{"TheOtherCopyWasEdited",
                    {"a"},
                    [](const fs::path&, const fs::path& b) { edit(b, "THE SAME BYTES"); },
                    {"a", "b"},
                    {"a no unchanged copy left"}},
        RecheckCase{"TheOtherCopyWasRewrittenKeepingSizeAndTime",
                    {"a"},
                    [](const fs::path&, const fs::path& b) {
                      std::ofstream(b, std::ios::binary | std::ios::trunc) << "THE SAME BYTES";
                      setmtime(b, 2020, 1, 1, 12, 0, 0);
                    },
                    {"a", "b"},
                    {"a no unchanged copy left"}},
        RecheckCase{"TheOtherCopyIsGone",
                    {"a"},
                    [](const fs::path&, const fs::path& b) { fs::remove(b); },
                    {"a"},
                    {"a no unchanged copy left"}},
        RecheckCase{"TheOtherCopyBecameALink",
                    {"a"},
                    [](const fs::path& a, const fs::path& b) {
                      fs::remove(b);
                      fs::create_symlink(a, b);
                    },
                    {"a", "b"},
                    {"a no unchanged copy left"}},
        RecheckCase{"ThisFileWasEdited",
                    {"a"},
                    [](const fs::path& a, const fs::path&) { edit(a, "new contents, longer"); },
                    {"a", "b"},
                    {"a changed since the search"}},
        RecheckCase{"ThisFileIsGone",
                    {"a"},
                    [](const fs::path& a, const fs::path&) { fs::remove(a); },
                    {"b"},
                    {"a gone"}},
        RecheckCase{"BothSelectedBothGo", {"a", "b"}, kNoChange, {}, {}, 2},
        RecheckCase{"BothSelectedOnlyTheUnchangedGoes",
                    {"a", "b"},
                    [](const fs::path&, const fs::path& b) { edit(b, "THE SAME BYTES"); },
                    {"b"},
                    {"b changed since the search"},
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// Two paths of one file on one page (no grouping writes that, but a page file may hold it):
// keeping one row does not make the other a copy of its bytes.
TEST_F(ResultsTest, APathOfTheSameFileIsNoCopyThatStays) {
  const auto a = writefile(drive('C') / "a" / "x.bin", "the only bytes");
  fs::create_directories(drive('C') / "b");
  fs::create_hard_link(a, drive('C') / "b" / "x.bin");
  writefile(drive('C') / "c" / "y.bin", "filler one");
  writefile(drive('C') / "d" / "y.bin", "filler two");
  start();
  choose(CMD_DUPSBYCONTENT);
  const HWND dialog = waitforresults(DLG_DUPCONT);
  ASSERT_TRUE(files(dialog, IDC_DUPCONTCNR).empty());
  {
    // The page as a search over two links would have written it before links were told apart.
    PackRec first{}, second{};
    FILESTATUS3L info{};
    ASSERT_EQ(
        DosQueryPathInfo(platformpath('C', "a/x.bin").c_str(), FIL_STANDARDL, &info, sizeof info),
        NO_ERROR);
    for (PackRec* r : {&first, &second}) {
      r->fsize = static_cast<ULONG>(info.cbFile);
      r->fyear = info.fdateLastWrite.year;
      r->fmonth = info.fdateLastWrite.month;
      r->fday = info.fdateLastWrite.day;
      r->fhour = info.ftimeLastWrite.hours;
      r->fminute = info.ftimeLastWrite.minutes;
      r->ftwosecs = info.ftimeLastWrite.twosecs;
      r->crc = 7;
      r->chksum = 9;
    }
    std::snprintf(first.fpath, sizeof first.fpath, "%s", platformpath('C', "a/x.bin").c_str());
    std::snprintf(second.fpath, sizeof second.fpath, "%s", platformpath('C', "b/x.bin").c_str());
    std::ofstream page(work() / "PACKED1.LST", std::ios::binary | std::ios::trunc);
    page.write(reinterpret_cast<const char*>(&first), sizeof first);
    page.write(reinterpret_cast<const char*>(&second), sizeof second);
  }
  press(dialog, IDB_DELETE);  // shows the page again
  ASSERT_EQ(files(dialog, IDC_DUPCONTCNR).size(), 2u);
  selectrows(dialog, IDC_DUPCONTCNR, {0});
  press(dialog, IDB_DELETE);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(drive('C') / "b" / "x.bin"));
  EXPECT_NE(logtext().find("(no unchanged copy left)"), std::string::npos) << logtext();
}

// Two contents of one length, one byte sum and one CRC-16 that differ: permutations of one
// set of bytes, drawn until two CRCs meet.
std::pair<std::string, std::string> collidingcontents() {
  std::string bytes = "0123456789abcdefghijklmnopqrstuv";
  // Every draw reorders the same 32 characters, so length and byte sum always agree and only the
  // CRC varies. The fixed seed makes a run repeatable with the same library.
  std::mt19937 shuffle(12345);
  std::map<USHORT, std::string> seen;
  for (;;) {
    std::shuffle(bytes.begin(), bytes.end(), shuffle);
    USHORT crc = 0;
    for (char c : bytes) crc = updcrc(crc, static_cast<BYTE>(c));
    const auto [it, fresh] = seen.emplace(crc, bytes);
    // A known CRC is not enough, since the shuffle could produce the same order twice; the bytes
    // must differ too. A 16-bit CRC has 65536 values, so the loop ends at the latest with the
    // 65537th different order, and usually after a few hundred.
    if (!fresh && it->second != bytes) return {it->second, bytes};
  }
}

// Two groups of other bytes that share CRC, byte sum and size stand back to back on a page, as
// one run of rows. The list shows them as two groups, as grouping found them, and the last
// file of one group is no copy of the other group's files.
TEST_F(ResultsTest, AGroupOfOtherBytesInTheSameRunIsNoCopyThatStays) {
  const auto [first, second] = collidingcontents();
  const auto a = writefile(drive('C') / "a" / "x.bin", first);
  const auto b = writefile(drive('C') / "b" / "x.bin", first);
  writefile(drive('C') / "c" / "y.bin", second);
  writefile(drive('C') / "d" / "y.bin", second);
  start();
  choose(CMD_DUPSBYCONTENT);
  const HWND dialog = waitforresults(DLG_DUPCONT);
  const auto rowof = [&](const char* name) {
    const auto shown = files(dialog, IDC_DUPCONTCNR);
    return static_cast<std::size_t>(std::find(shown.begin(), shown.end(), platformpath('C', name)) -
                                    shown.begin());
  };
  ASSERT_EQ(files(dialog, IDC_DUPCONTCNR).size(), 4u);
  const auto groupstarts = [&] {
    std::vector<bool> starts;
    for (const auto& row : robot_.container(robot_.child(dialog, IDC_DUPCONTCNR)).rows)
      starts.push_back((row.flRecordAttr & CRA_GROUPSTART) != 0);
    return starts;
  };
  EXPECT_EQ(groupstarts(), (std::vector<bool>{true, false, true, false}));
  selectrows(dialog, IDC_DUPCONTCNR, {rowof("a/x.bin")});
  deleteWithoutQuestion(dialog);
  ASSERT_FALSE(fs::exists(a));  // b/x.bin holds its bytes
  ASSERT_EQ(files(dialog, IDC_DUPCONTCNR).size(), 3u);
  // b/x.bin stands first or last, a group of its own either way.
  EXPECT_EQ(groupstarts(), rowof("b/x.bin") == 0 ? (std::vector<bool>{true, true, false})
                                                 : (std::vector<bool>{true, false, true}));
  // b/x.bin is now a group of its own, selected whole: the last copy of its bytes.
  selectrows(dialog, IDC_DUPCONTCNR, {rowof("b/x.bin")});
  EXPECT_EQ(deleteAnswering(dialog, MBID_NO),
            "Delete 1 file that has no other copy? (" + std::to_string(first.size()) + " bytes)");
  EXPECT_TRUE(fs::exists(b));
  EXPECT_NE(logtext().find("Not deleted: " + platformpath('C', "b/x.bin") + " (last copy kept)\n"),
            std::string::npos)
      << logtext();
}

// A page without its group-start file (written before there was one) is grouped as before: a
// run of rows with one CRC, byte sum and size is one group.
TEST_F(ResultsTest, APageWithoutItsGroupStartFileIsGroupedByItsKeys) {
  const auto [first, second] = collidingcontents();
  writefile(drive('C') / "a" / "x.bin", first);
  writefile(drive('C') / "b" / "x.bin", first);
  writefile(drive('C') / "c" / "y.bin", second);
  writefile(drive('C') / "d" / "y.bin", second);
  start();
  choose(CMD_DUPSBYCONTENT);
  const HWND dialog = waitforresults(DLG_DUPCONT);
  ASSERT_EQ(files(dialog, IDC_DUPCONTCNR).size(), 4u);
  ASSERT_TRUE(fs::remove(work() / "GROUPS1.LST"));
  deleteWithoutQuestion(dialog);  // shows the page again
  std::vector<bool> starts;
  for (const auto& row : robot_.container(robot_.child(dialog, IDC_DUPCONTCNR)).rows)
    starts.push_back((row.flRecordAttr & CRA_GROUPSTART) != 0);
  EXPECT_EQ(starts, (std::vector<bool>{true, false, false, false}));
}

// Delete asks once before it removes the last copy of some bytes among the page's rows; No
// keeps exactly those files and lets the rest of the selection go.
struct LastCopyCase {
  const char* name;
  USHORT command;
  ULONG dialog, container;
  std::vector<std::pair<std::string, std::string>> files;  // path under C:, contents
  std::vector<std::string> selected;
  ULONG answer;                   // 0: no question is expected
  std::string question;           // when one is asked
  std::vector<std::string> kept;  // of the selected, "(last copy kept)" in the log
};

class DeleteLastCopies : public ResultsTest, public ::testing::WithParamInterface<LastCopyCase> {};

TEST_P(DeleteLastCopies, DeleteAsksBeforeTheLastCopyOfSomeBytesGoes) {
  const LastCopyCase& c = GetParam();
  for (const auto& [path, contents] : c.files) writefile(drive('C') / path, contents);
  start();
  choose(c.command);
  const HWND dialog = waitforresults(c.dialog);
  const auto shown = files(dialog, c.container);
  std::vector<std::size_t> chosen;
  for (const auto& path : c.selected) {
    const auto at = std::find(shown.begin(), shown.end(), platformpath('C', path));
    ASSERT_NE(at, shown.end()) << path;
    chosen.push_back(static_cast<std::size_t>(at - shown.begin()));
  }
  selectrows(dialog, c.container, chosen);
  if (c.answer == 0) {
    deleteWithoutQuestion(dialog);
  } else {
    EXPECT_EQ(deleteAnswering(dialog, c.answer), c.question);
  }
  for (const auto& path : c.selected) {
    const bool kept = std::find(c.kept.begin(), c.kept.end(), path) != c.kept.end();
    EXPECT_EQ(fs::exists(drive('C') / path), kept) << path;
    EXPECT_EQ(logtext().find("Not deleted: " + platformpath('C', path) + " (last copy kept)\n") !=
                  std::string::npos,
              kept)
        << path << "\n"
        << logtext();
  }
  // The files not selected are all still there.
  for (const auto& [path, contents] : c.files) {
    if (std::find(c.selected.begin(), c.selected.end(), path) == c.selected.end()) {
      EXPECT_TRUE(fs::exists(drive('C') / path)) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Results, DeleteLastCopies,
    ::testing::Values(
        LastCopyCase{
            "ByContentAGroupSelectedWholeNo",
            CMD_DUPSBYCONTENT,
            DLG_DUPCONT,
            IDC_DUPCONTCNR,
            {{"a/x", "twelve bytes"}, {"b/x", "twelve bytes"}, {"c/y", "other"}, {"d/y", "other"}},
            {"a/x", "b/x", "c/y"},
            MBID_NO,
            "Delete 2 files that have no other copy? (24 bytes)",
            {"a/x", "b/x"}},
        LastCopyCase{"ByContentAGroupSelectedWholeYes",
                     CMD_DUPSBYCONTENT,
                     DLG_DUPCONT,
                     IDC_DUPCONTCNR,
                     {{"a/x", "twelve bytes"}, {"b/x", "twelve bytes"}},
                     {"a/x", "b/x"},
                     MBID_YES,
                     "Delete 2 files that have no other copy? (24 bytes)",
                     {}},
        LastCopyCase{"ByContentACopyThatStaysAsksNothing",
                     CMD_DUPSBYCONTENT,
                     DLG_DUPCONT,
                     IDC_DUPCONTCNR,
                     {{"a/x", "twelve bytes"}, {"b/x", "twelve bytes"}, {"c/x", "twelve bytes"}},
                     {"a/x", "c/x"},
                     0,
                     "",
                     {}},
        // By name only a file that no unselected row matches byte for byte is asked about.
        LastCopyCase{"ByNameAFileWithNoCopyNo",
                     CMD_DUPSBYNAME,
                     DLG_DUPNAME,
                     IDC_DUPNAMECNR,
                     {{"a/same.txt", "copy"}, {"b/same.txt", "copy"}, {"c/same.txt", "other"}},
                     {"a/same.txt", "c/same.txt"},
                     MBID_NO,
                     "Delete 1 file that has no other copy? (5 bytes)",
                     {"c/same.txt"}},
        LastCopyCase{"ByNameAFileWithACopyAsksNothing",
                     CMD_DUPSBYNAME,
                     DLG_DUPNAME,
                     IDC_DUPNAMECNR,
                     {{"a/same.txt", "copy"}, {"b/same.txt", "copy"}, {"c/same.txt", "other"}},
                     {"a/same.txt"},
                     0,
                     "",
                     {}},
        // By date there are no groups: every selected file is asked about.
        LastCopyCase{"ByDateEveryFileNo",
                     CMD_DATEDLIST,
                     DLG_DATED,
                     IDC_DATEDCNR,
                     {{"a/one.txt", "one"}, {"b/two.txt", "two"}, {"c/three.txt", "three"}},
                     {"a/one.txt", "c/three.txt"},
                     MBID_NO,
                     "Delete 2 files that have no other copy? (8 bytes)",
                     {"a/one.txt", "c/three.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// After Delete the page stays where the user was: the cursor, which the display keeps in view,
// stands on the first row after the removed ones, or on the last row when they were the last.
TEST_F(ResultsTest, AfterDeleteThePageKeepsTheRowAfterTheRemovedOnesInView) {
  maketwopages();
  const HWND dialog = searchbyname();
  const HWND cnr = robot_.child(dialog, IDC_DUPNAMECNR);
  const auto cursored = [&] {
    std::vector<std::string> paths;
    for (const auto& row : robot_.container(cnr).rows)
      if (row.flRecordAttr & CRA_CURSORED) paths.push_back(row.cells[0]);
    return paths;
  };
  const auto page1 = files(dialog, IDC_DUPNAMECNR);
  ASSERT_EQ(page1.size(), 1000u);
  selectrows(dialog, IDC_DUPNAMECNR, {600, 601});
  deleteAnswering(dialog, MBID_YES);
  EXPECT_EQ(cursored(), std::vector<std::string>{page1[602]});
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR)[600], page1[602]);

  const auto now = files(dialog, IDC_DUPNAMECNR);
  ASSERT_EQ(now.size(), 998u);
  selectrows(dialog, IDC_DUPNAMECNR, {996, 997});
  deleteAnswering(dialog, MBID_YES);
  EXPECT_EQ(cursored(), std::vector<std::string>{now[995]});
}

// One row for each kind of search: the menu command, the dialog it opens and whether that dialog
// beeps when a page move is refused.
struct BeepCase {
  const char* name;
  USHORT command;
  ULONG dialog;
  bool beeps;
};

class ResultsBeepTest : public ResultsTest, public ::testing::WithParamInterface<BeepCase> {};

TEST_P(ResultsBeepTest, ARefusedMoveBeepsInTheDuplicateDialogsOnly) {
  const BeepCase& c = GetParam();
  // Name and contents are both equal, so the pair turns up by name as well as by content. Two
  // files fill a single page, so the move back and the move forward are both refused.
  writefile(drive('C') / "a" / "same.txt", "same");
  writefile(drive('C') / "b" / "same.txt", "same");
  start();
  choose(c.command);
  const HWND dialog = waitforresults(c.dialog);
  const auto beeps = beepsafter(dialog, {IDB_PREVGROUP, IDB_NEXTGROUP});
  if (c.beeps) {
    // Two presses give two beeps, one for each refused move.
    EXPECT_EQ(beeps, (std::vector<display::headless::Beep>{{600, 250}, {600, 250}}));
  } else {
    EXPECT_TRUE(beeps.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Results, ResultsBeepTest,
                         ::testing::Values(BeepCase{"ByName", CMD_DUPSBYNAME, DLG_DUPNAME, true},
                                           BeepCase{"ByContent", CMD_DUPSBYCONTENT, DLG_DUPCONT,
                                                    true},
                                           BeepCase{"ByDate", CMD_DATEDLIST, DLG_DATED, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResultsTest, MovesBeepOnlyPastTheFirstAndLastPage) {
  maketwopages();
  const HWND dialog = searchbyname();
  using display::headless::Beep;
  // The steps build on each other: Previous is refused on page 1, Next reaches page 2 in silence,
  // Next is refused there and leaves the 200 rows in place, and Previous returns in silence to the
  // 1000 rows of page 1.
  EXPECT_EQ(beepsafter(dialog, {IDB_PREVGROUP}), (std::vector<Beep>{{600, 250}}));
  EXPECT_TRUE(beepsafter(dialog, {IDB_NEXTGROUP}).empty());
  EXPECT_EQ(rows(dialog, IDC_DUPNAMECNR).size(), 200u);
  EXPECT_EQ(beepsafter(dialog, {IDB_NEXTGROUP}), (std::vector<Beep>{{600, 250}}));
  EXPECT_EQ(rows(dialog, IDC_DUPNAMECNR).size(), 200u);
  EXPECT_TRUE(beepsafter(dialog, {IDB_PREVGROUP}).empty());
  EXPECT_EQ(rows(dialog, IDC_DUPNAMECNR).size(), 1000u);
}

PackRec recordfor(const std::string& path) {
  PackRec record{};
  std::snprintf(record.fpath, sizeof record.fpath, "%s", path.c_str());
  record.fattr = FILE_ARCHIVED;
  record.fyear = 44;
  record.fmonth = 1;
  record.fday = 2;
  record.fmark = kPackFmark;
  record.dirflag = kPackDirFlagPlainFile;
  return record;
}

TEST_F(ResultsTest, APageFileLongerThanAPageShowsItsFirstThousandRecords) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  const HWND dialog = searchbyname();
  {
    std::ofstream page(work() / "PACKED1.LST", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 1003; ++i) {
      const PackRec record = recordfor("C:\\many\\n" + std::to_string(i));
      page.write(reinterpret_cast<const char*>(&record), sizeof record);
    }
  }
  press(dialog, IDB_DELETE);  // shows the current page again
  const auto shown = files(dialog, IDC_DUPNAMECNR);
  ASSERT_EQ(shown.size(), 1000u);
  EXPECT_EQ(shown.front(), "C:\\many\\n0");
  EXPECT_EQ(shown.back(), "C:\\many\\n999");
}

TEST_F(ResultsTest, RecordsThatAreNotWholeOrHaveNoPathEndAreNotShown) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  const HWND dialog = searchbyname();
  {
    std::ofstream page(work() / "PACKED1.LST", std::ios::binary | std::ios::trunc);
    PackRec record = recordfor("C:\\x\\first");
    page.write(reinterpret_cast<const char*>(&record), sizeof record);
    std::memset(record.fpath, 'A', sizeof record.fpath);  // no terminator anywhere
    page.write(reinterpret_cast<const char*>(&record), sizeof record);
    record = recordfor("C:\\x\\second");
    page.write(reinterpret_cast<const char*>(&record), sizeof record);
    page.write(reinterpret_cast<const char*>(&record), 100);  // cut short
  }
  press(dialog, IDB_DELETE);
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR),
            (std::vector<std::string>{"C:\\x\\first", "C:\\x\\second"}));
}

TEST_F(ResultsTest, AFullDeletedListKeepsTheFileAndItsRow) {
  const auto first = writefile(drive('C') / "a" / "same.txt", "1");
  const auto second = writefile(drive('C') / "b" / "same.txt", "2");
  const HWND dialog = searchbyname();
  const auto shown = files(dialog, IDC_DUPNAMECNR);
  ASSERT_EQ(shown.size(), 2u);
  // The dialog's thread waits for input, so the list can be brought to one free slot here,
  // with slots that match no file.
  std::memset(delfpaths, 0, sizeof delfpaths);
  delfcnt = static_cast<LONG>(kDeletedCapacity) - 1;
  selectrows(dialog, IDC_DUPNAMECNR, {0, 1});
  deleteAnswering(dialog, MBID_YES);
  EXPECT_EQ(delfcnt, static_cast<LONG>(kDeletedCapacity));
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR), (std::vector<std::string>{shown[1]}));
  const bool firstisa = shown[0] == platformpath('C', "a/same.txt");
  EXPECT_EQ(fs::exists(first), !firstisa);
  EXPECT_EQ(fs::exists(second), firstisa);
  EXPECT_NE(logtext().find("10000 files deleted in this window already"), std::string::npos);
}

TEST_F(ResultsTest, ANewSearchStartsWithAnEmptyDeletedList) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  writefile(drive('C') / "c" / "same.txt", "3");
  HWND dialog = searchbyname();
  const auto shown = files(dialog, IDC_DUPNAMECNR);
  const auto c = std::find(shown.begin(), shown.end(), platformpath('C', "c/same.txt"));
  ASSERT_NE(c, shown.end());
  selectrows(dialog, IDC_DUPNAMECNR, {static_cast<std::size_t>(c - shown.begin())});
  deleteAnswering(dialog, MBID_YES);
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR).size(), 2u);
  done(dialog);

  writefile(drive('C') / "c" / "same.txt", "3 again");  // the same path, listed again
  choose(CMD_DUPSBYNAME);
  dialog = waitforresults(DLG_DUPNAME);
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR).size(), 3u);
}

// A page file is not trusted as written: a record naming a path outside the user's drives
// (Z: is the whole tree) is never shown, so it can never be deleted.
TEST_F(ResultsTest, ARecordOutsideTheUsersDrivesIsNeitherShownNorDeleted) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  const auto victim = writefile(root_ / "outside.txt", "not on any drive");
  const HWND dialog = searchbyname();
  const std::string native = victim.string();
  std::string zpath = "Z:" + native;
  std::replace(zpath.begin(), zpath.end(), '/', '\\');
  {
    std::ofstream page(work() / "PACKED1.LST", std::ios::binary | std::ios::trunc);
    for (const std::string& path : {zpath, std::string("A:\\x"), platformpath('C', "a/same.txt")}) {
      const PackRec record = recordfor(path);
      page.write(reinterpret_cast<const char*>(&record), sizeof record);
    }
  }
  press(dialog, IDB_DELETE);  // shows the page again
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR),
            std::vector<std::string>{platformpath('C', "a/same.txt")});
  selectrows(dialog, IDC_DUPNAMECNR, {0});
  press(dialog, IDB_DELETE);
  EXPECT_TRUE(fs::exists(victim));
}

// A file past 4 GiB saturates the record's 32-bit size; its row shows the real size.
TEST_F(ResultsTest, AFilePastFourGibibytesShowsItsRealSize) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  const auto big = writefile(drive('C') / "big" / "sparse.img", "");
  fs::resize_file(big, 5368709120ULL);  // sparse: costs no disk
  const HWND dialog = searchbyname();
  {
    PackRec record = recordfor(platformpath('C', "big/sparse.img"));
    record.fsize = 0xFFFFFFFFu;
    std::ofstream page(work() / "PACKED1.LST", std::ios::binary | std::ios::trunc);
    page.write(reinterpret_cast<const char*>(&record), sizeof record);
  }
  press(dialog, IDB_DELETE);
  const auto shown = rows(dialog, IDC_DUPNAMECNR);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0][2], "5368709120");
}

// The job as the window program runs it, told when its thread has ended.
std::promise<void>* jobended = nullptr;
// The procedure the program wanted to start. It is kept in a global because a PFNTHREAD is a plain
// function pointer taking one ULONG, which leaves no room to pass it along.
PFNTHREAD watchedprocedure = nullptr;
// Runs the real job on the new thread and reports only after it has returned. A promise can be set
// once, so this wrapper serves a single job for each promise.
void watchedjob(ULONG param) {
  watchedprocedure(param);
  jobended->set_value();
}
// Takes the place of the normal thread creator. The procedure is stored before the thread exists,
// so watchedjob finds it set however early it starts.
APIRET watchedcreate(PTID tid, PFNTHREAD procedure, ULONG param, ULONG flag, ULONG stack) {
  watchedprocedure = procedure;
  return DosCreateThread(tid, watchedjob, param, flag, stack);
}

TEST_F(ResultsTest, AWorkFileThatCannotBeWrittenStopsTheSearchWithoutResults) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  // A directory where the packed list should go: packing cannot create it.
  fs::create_directories(work() / "PACKED.LST");
  start();
  std::promise<void> ended;
  jobended = &ended;
  setjobthreadcreator(watchedcreate);
  choose(CMD_DUPSBYNAME);
  // The reason in a message box as well, naming the file by its native path.
  const auto box = robot_.waitForMessageBox();
  const std::string said = "Search stopped: cannot write " + fs::canonical(work()).string() +
                           "/PACKED.LST (not a regular file)";
  EXPECT_EQ(box.text, said);
  robot_.answerMessageBox(box.hwnd);
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  setjobthreadcreator(nullptr);
  robot_.waitUntilIdle(frame_);
  const std::string log = logtext();
  EXPECT_NE(log.find(said + "\n"), std::string::npos) << log;
  EXPECT_EQ(logtext().find("Finding Duplicates"), std::string::npos) << logtext();
  EXPECT_FALSE(robot_.findWindow(DLG_DUPNAME));
  EXPECT_TRUE(fs::is_directory(work() / "PACKED.LST"));  // refused, never removed

  // The busy state is back to idle: once the obstacle is gone a search runs to its results.
  fs::remove(work() / "PACKED.LST");
  choose(CMD_DUPSBYNAME);
  EXPECT_TRUE(robot_.messageBoxes().empty());
  done(waitforresults(DLG_DUPNAME));
}

// The size Delete's question gives, grouped as the user's locale groups digits.
TEST(GroupedDigits, BytesAreGroupedAsTheLocaleGroupsThem) {
  struct Punct : std::numpunct<char> {
    Punct(char separator, std::string grouping) : separator_(separator), grouping_(grouping) {}
    char do_thousands_sep() const override { return separator_; }
    std::string do_grouping() const override { return grouping_; }

   private:
    char separator_;
    std::string grouping_;
  };
  const struct {
    char separator;
    const char* grouping;
    ULONGLONG value;
    const char* shown;
  } cases[] = {
      {',', "", 1234567, "1234567"},  // the classic locale groups nothing
      {',', "\3", 0, "0"},
      {',', "\3", 999, "999"},
      {',', "\3", 1000, "1,000"},
      {'.', "\3", 1234567, "1.234.567"},
      {',', "\3", 18446744073709551615ull, "18,446,744,073,709,551,615"},
      {',', "\3\2", 1234567, "12,34,567"},   // the last size repeats
      {' ', "\3\177", 1234567, "1234 567"},  // CHAR_MAX: no more grouping
  };
  for (const auto& c : cases) {
    const std::locale locale(std::locale::classic(), new Punct(c.separator, c.grouping));
    EXPECT_EQ(groupedDigits(c.value, locale), c.shown) << c.value;
  }
}

// Works on the shared list directly, without a window. A result of 0 means the path is in the list
// and 1 means it is not, and both lookup functions must agree on each path.
TEST(DeletedPaths, OnlyAnExactByteForByteMatchCountsAsDeleted) {
  std::memset(delfpaths, 0, sizeof delfpaths);
  std::strcpy(delfpaths[0], "C:\\Docs\\Report.txt");
  std::strcpy(delfpaths[1], "D:\\x");
  delfcnt = 2;
  const struct {
    const char* path;
    LONG result;
  } cases[] = {
      {"C:\\Docs\\Report.txt", 0},
      {"D:\\x", 0},
      {"C:\\docs\\report.txt", 1},  // letter case counts
      {"C:\\Docs\\Report.tx", 1},
      {"C:\\Docs\\Report.txt ", 1},
      {"D:\\", 1},
      {"", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skipdeleteddups(c.path), c.result) << c.path;
    EXPECT_EQ(skipdeleted(c.path), c.result) << c.path;
  }
  // The text of slot 1 is still there, but the count no longer covers it, so the lookup has to
  // stop at delfcnt and not at the first empty slot.
  delfcnt = 1;  // only the slots in use count
  EXPECT_EQ(skipdeleted("D:\\x"), 1);
  // The list is global to the process, so the count goes back to zero for the tests that follow.
  delfcnt = 0;
}

TEST_F(ResultsTest, HelpShowsTheContentsAndEscapeEndsTheJob) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  HWND dialog = searchbyname();
  robot_.clearRecords();
  press(dialog, IDB_HELP);
  const auto shown = robot_.helpShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].windowTitle, "Zorvak Help");
  EXPECT_EQ(files(dialog, IDC_DUPNAMECNR).size(), 2u);  // the dialog stays as it was

  // The queue handle is read while the window still exists, because the wait after Escape needs it
  // once the dialog has gone.
  const HMQ queue = robot_.window(dialog).queue;
  robot_.pressEscape(dialog);
  robot_.waitForWindowGone(dialog);
  // The dialog vanishes before its job has finished. Waiting for the queue as well keeps the next
  // search from meeting a window that is still busy.
  robot_.waitUntilQueueIdle(queue);
  choose(CMD_DUPSBYNAME);  // the job has ended: a new search starts
  EXPECT_TRUE(robot_.messageBoxes().empty());
  dialog = waitforresults(DLG_DUPNAME);
  // The second dialog is closed through its window and not with Escape, so both ways out are used
  // in one session.
  robot_.closeWindow(dialog);
  robot_.waitForWindowGone(dialog);
}

TEST_F(ResultsTest, WithoutAHelpInstanceHelpDoesNothing) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  writefile(work() / "ZORVAK.HLP", "not a help library\n");  // found first, and unusable
  // The program is started by hand here because a message box appears before the main window is
  // ready. It has to be answered first, or the wait for the window would not end.
  program_ = std::thread([] { runzorvak(); });
  EXPECT_EQ(answermessagebox(), "Online help creation failed");
  frame_ = robot_.waitForWindow(ID_MAINWINDOW);
  robot_.waitUntilIdle(frame_);
  choose(CMD_DUPSBYNAME);
  const HWND dialog = waitforresults(DLG_DUPNAME);
  // Removes the message box from the start of the program from the records, so the last check sees
  // only what the Help button causes.
  robot_.clearRecords();
  press(dialog, IDB_HELP);
  EXPECT_TRUE(robot_.helpShown().empty());
  EXPECT_TRUE(robot_.messageBoxes().empty());
}

// A whole session by content: pages browsed, chosen copies deleted, and the tree afterwards
// is the tree before less exactly those files.
TEST_F(ResultsTest, FullRunByContentDeletesExactlyTheChosenCopies) {
  for (int i = 0; i < 700; ++i) {
    // The number makes each body unique, so the only copy of doc7.txt is copy7.txt on D:. The 700
    // pairs give 1400 records: 1000 on page 1 and 400 on page 2.
    const std::string body = "contents of file " + std::to_string(i);
    writefile(drive('C') / "docs" / ("doc" + std::to_string(i) + ".txt"), body);
    writefile(drive('D') / "backup" / ("copy" + std::to_string(i) + ".txt"), body);
  }
  for (int i = 0; i < 50; ++i)
    writefile(drive('C') / "own" / ("only" + std::to_string(i) + ".txt"),
              "only " + std::to_string(i));
  const auto before = listtree(root_ / "C");
  const auto beforeD = listtree(root_ / "D");

  start();
  choose(CMD_DUPSBYCONTENT);
  const HWND dialog = waitforresults(DLG_DUPCONT);
  std::vector<std::string> deleted;
  int pages = 0;
  for (;;) {
    ++pages;
    const auto shown = files(dialog, IDC_DUPCONTCNR);
    // Delete every copy on D: shown on this page.
    std::vector<std::size_t> chosen;
    // Choosing only the D: half of each pair leaves every file on C: as the unchanged copy that
    // Delete asks for, so none of these deletions should be refused.
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i].rfind("D:\\", 0) == 0) {
        chosen.push_back(i);
        deleted.push_back(shown[i]);
      }
    }
    selectrows(dialog, IDC_DUPCONTCNR, chosen);
    press(dialog, IDB_DELETE);
    for (const auto& row : files(dialog, IDC_DUPCONTCNR))
      EXPECT_EQ(row.rfind("D:\\", 0), std::string::npos) << row;
    // The records are cleared just before the move, so a beep can only come from it. The beep
    // marks the last page and ends the loop: page 1 moves on in silence, page 2 beeps, and pages
    // ends at 2.
    robot_.clearRecords();
    press(dialog, IDB_NEXTGROUP);
    if (!robot_.beeps().empty()) break;
  }
  EXPECT_EQ(pages, 2);
  done(dialog);

  EXPECT_EQ(listtree(root_ / "C"), before);
  auto expectedD = beforeD;
  for (const auto& path : deleted) {
    // Skips the three characters "D:\" and turns the separators round to match the keys of
    // listtree, so D:\backup\copy7.txt becomes backup/copy7.txt.
    std::string relative = path.substr(3);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // An erase count of 1 proves that the path was there before the run and that it was not shown
    // and chosen a second time on the other page.
    ASSERT_EQ(expectedD.erase(relative), 1u) << path;
  }
  EXPECT_EQ(listtree(root_ / "D"), expectedD);
  // Guards against an empty success, since the tree comparisons would also hold if nothing had
  // been chosen. Seven hundred deletions are expected.
  EXPECT_GT(deleted.size(), 600u);
}

}  // namespace
}  // namespace zorvaktest
