// The Options and Select Drives dialogs, driven through the real program, and the line
// arithmetic that maps the lists' lines to drives.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "os2/dos/drives.h"
#include "resources/ids.h"
#include "shell/dialogs.h"
#include "settings/settings.h"
#include "tests/shell/program_fixture.h"

namespace zorvaktest {
namespace {

// ---- Line arithmetic ----------------------------------------------------------------------

// Sets a table of 27 entries from the drive letters that are 1.
void settable(LONG* table, const char* letters) {
  for (int n = 0; n < 27; ++n) table[n] = 0;
  for (const char* c = letters; *c != '\0'; ++c) table[*c - 64] = 1;
}

struct LineCase {
  const char* table;  // drives at 1
  LONG line;
  LONG drive;  // 0: no drive on that line
};

TEST(DriveLines, LineToDriveCountsTheDrivesAtOneInOrder) {
  const LineCase cases[] = {
      {"CDF", 0, 3}, {"CDF", 1, 4}, {"CDF", 2, 6}, {"CDF", 3, 0}, {"CDF", -1, 0},
      {"", 0, 0},    {"Y", 0, 25},  {"CY", 1, 25}, {"CY", 2, 0},
  };
  for (const auto& c : cases) {
    settable(availdrives, c.table);
    settable(tempsel, c.table);
    EXPECT_EQ(lineavailtonum(c.line), c.drive) << c.table << " line " << c.line;
    EXPECT_EQ(lineseltonum(c.line), c.drive) << c.table << " line " << c.line;
  }
  // Z: answers the probe but is never listed, so no line maps to it: the empty line after
  // the last drive stays empty.
  settable(availdrives, "CZ");
  EXPECT_EQ(lineavailtonum(1), 0);
}

TEST(DriveLines, DriveToSelectedLineCountsTheSelectedDrivesUpToIt) {
  struct Case {
    const char* selected;
    LONG drive;
    LONG line;
  };
  const Case cases[] = {
      {"CEG", 3, 0},  {"CEG", 5, 1}, {"CEG", 7, 2},
      {"CDEG", 4, 1}, {"CEG", 4, 0},  // D: itself not selected: the count up to it less one
      {"", 5, 0},     {"G", 3, 0},
  };
  for (const auto& c : cases) {
    settable(tempsel, c.selected);
    EXPECT_EQ(numseltoline(c.drive), c.line) << c.selected << " drive " << c.drive;
  }
}

TEST(DriveLines, DriveTextIsLetterColonBackslash) {
  char text[4];
  drnumtostr(3, text);
  EXPECT_STREQ(text, "C:\\");
  drnumtostr(25, text);
  EXPECT_STREQ(text, "Y:\\");
}

// ---- The dialogs --------------------------------------------------------------------------

class DialogsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (const char* dir : {"E", "F"}) fs::create_directories(root_ / dir);
    ASSERT_TRUE(os2::replaceDriveTable({"C=" + drive('C').string(), "D=" + drive('D').string(),
                                        "E=" + drive('E').string(), "F=" + drive('F').string()})
                    .empty());
  }

  HWND openoptions() {
    if (frame_ == 0) start();
    choose(CMD_OPTIONS);
    return waitfordialog(DLG_OPTIONS);
  }

  HWND opendrives(HWND options) {
    robot_.pressButton(options, IDB_DRIVES);
    return waitfordialog(DLG_DRIVES);
  }

  HWND waitfordialog(ULONG id) {
    const HWND dialog = robot_.waitForWindow(id);
    robot_.waitUntilIdle(dialog);
    return dialog;
  }

  void close(HWND dialog, ULONG button) {
    robot_.pressButton(dialog, button);
    robot_.waitForWindowGone(dialog);
    robot_.waitUntilIdle(frame_);
  }

  // A list's lines read back as the dialog reads them: by the drive text that begins each
  // line ("C:\"), the directory beside it left out.
  static std::string driveTexts(const std::string& list) {
    std::string texts;
    std::size_t start = 0;
    for (std::size_t end; (end = list.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = list.substr(start, end - start);
      texts += line.substr(0, line.find(' ')) + "\n";
    }
    return texts + list.substr(start);
  }
  std::string availableText(HWND drives) {
    return robot_.text(robot_.child(drives, IDM_AVAILABLE));
  }
  std::string available(HWND drives) { return driveTexts(availableText(drives)); }
  std::string selected(HWND drives) {
    return driveTexts(robot_.text(robot_.child(drives, IDM_SELECTED)));
  }

  void clickline(HWND drives, ULONG list, LONG line) {
    robot_.clickLine(robot_.child(drives, list), line);
    robot_.waitUntilIdle(drives);
  }

  std::vector<LONG> searched() {
    std::vector<LONG> drives;
    for (LONG n = 0; n < 26; ++n)
      if (readsetting(cfg.incdrives[n]) != 0) drives.push_back(n);
    return drives;
  }

  // The log lines written since the mark.
  std::string logsince(std::size_t mark) { return logtext().substr(mark); }
};

TEST_F(DialogsTest, OptionsCheckBoxMirrorsIdleTimeOkStoresItCancelDoesNot) {
  HWND options = openoptions();
  EXPECT_EQ(robot_.window(options).text, "Options");
  EXPECT_TRUE(robot_.isChecked(options, IDC_IDLETIME));
  robot_.pressButton(options, IDC_IDLETIME);
  robot_.waitUntilIdle(options);
  EXPECT_EQ(readsetting(cfg.idletime), 1);  // nothing is stored before OK
  std::size_t mark = logtext().size();
  close(options, DID_OK);
  EXPECT_EQ(readsetting(cfg.idletime), 0);
  EXPECT_EQ(logsince(mark), "Options modified\n");

  options = openoptions();
  EXPECT_FALSE(robot_.isChecked(options, IDC_IDLETIME));
  robot_.pressButton(options, IDC_IDLETIME);
  mark = logtext().size();
  close(options, DID_CANCEL);
  EXPECT_EQ(readsetting(cfg.idletime), 0);
  EXPECT_EQ(logsince(mark), "Options modify canceled\n");
}

TEST_F(DialogsTest, SelectDrivesListsTheDrivesUpToYAndAddAtOnceAddsNothing) {
  const HWND options = openoptions();
  const HWND drives = opendrives(options);
  EXPECT_EQ(robot_.window(drives).text, "Select Drives");
  EXPECT_EQ(availdrives[26], 1);  // Z: answers the probe, but is not offered
  EXPECT_EQ(available(drives), "C:\\\nD:\\\nE:\\\nF:\\\n");
  EXPECT_EQ(selected(drives), "C:\\\nD:\\\nE:\\\nF:\\\n");
  const auto list = robot_.mle(robot_.child(drives, IDM_AVAILABLE));
  EXPECT_EQ(list.cursor, static_cast<LONG>(availableText(drives).size()));
  EXPECT_EQ(list.firstChar, 0);
  EXPECT_FALSE(list.wordWrap);
  EXPECT_FALSE(list.readOnly);

  const std::size_t mark = logtext().size();
  press(drives, IDB_ADDDRIVE);  // the caret is on the empty line after F:
  EXPECT_EQ(selected(drives), "C:\\\nD:\\\nE:\\\nF:\\\n");
  EXPECT_EQ(logsince(mark), "Drive Added\n");
  close(drives, DID_CANCEL);
  close(options, DID_CANCEL);
}

TEST_F(DialogsTest, EachDriveShowsItsDirectoryBesideItsLetter) {
  const HWND options = openoptions();
  const HWND drives = opendrives(options);
  std::string expected;
  for (char letter : {'C', 'D', 'E', 'F'})
    expected += std::string(1, letter) + ":\\ " + drive(letter).string() + "\n";
  EXPECT_EQ(availableText(drives), expected);
  EXPECT_EQ(robot_.text(robot_.child(drives, IDM_SELECTED)), expected);

  clickline(drives, IDM_SELECTED, 1);  // D:, whose line is longer than four characters
  press(drives, IDB_DELETEDRIVE);
  EXPECT_EQ(selected(drives), "C:\\\nE:\\\nF:\\\n");
  clickline(drives, IDM_AVAILABLE, 1);
  press(drives, IDB_ADDDRIVE);
  EXPECT_EQ(robot_.text(robot_.child(drives, IDM_SELECTED)), expected);
  close(drives, DID_OK);
  EXPECT_EQ(searched(), (std::vector<LONG>{3, 4, 5, 6}));
  close(options, DID_CANCEL);
}

TEST(DriveLines, ADirectoryNameKeepsItsDriveToOneLineAndTheTransferBuffer) {
  const fs::path root =
      fs::temp_directory_path() / ("zorvak-drivetext-" + std::to_string(::getpid()));
  const fs::path odd = root / "two\nlines";
  const fs::path deep = root / std::string(250, 'd');
  fs::create_directories(odd);
  fs::create_directories(deep);
  ASSERT_TRUE(os2::replaceDriveTable(
                  std::vector<os2::DriveEntry>{{'C', odd.string()}, {'D', deep.string()}})
                  .empty());
  char text[199];
  drivetext(3, text, sizeof text);
  EXPECT_EQ(std::string(text), "C:\\ " + (root / "two?lines").string());
  drivetext(4, text, sizeof text);
  EXPECT_EQ(std::strlen(text), sizeof text - 1);
  EXPECT_EQ(std::string(text).rfind("D:\\ " + root.string(), 0), 0u);
  drivetext(5, text, sizeof text);  // not in the table: the drive text alone
  EXPECT_STREQ(text, "E:\\");
  fs::remove_all(root);
}

TEST_F(DialogsTest, AddAndDeleteKeepTheSelectedListInDriveOrder) {
  const HWND options = openoptions();
  const HWND drives = opendrives(options);
  const std::size_t mark = logtext().size();

  clickline(drives, IDM_SELECTED, 1);  // D:
  press(drives, IDB_DELETEDRIVE);
  clickline(drives, IDM_SELECTED, 1);  // now E:
  press(drives, IDB_DELETEDRIVE);
  EXPECT_EQ(selected(drives), "C:\\\nF:\\\n");

  clickline(drives, IDM_AVAILABLE, 2);  // E: goes between C: and F:
  press(drives, IDB_ADDDRIVE);
  EXPECT_EQ(selected(drives), "C:\\\nE:\\\nF:\\\n");
  press(drives, IDB_ADDDRIVE);  // E: again: selected already
  EXPECT_EQ(selected(drives), "C:\\\nE:\\\nF:\\\n");
  clickline(drives, IDM_AVAILABLE, 1);  // D: between C: and E:
  press(drives, IDB_ADDDRIVE);
  EXPECT_EQ(selected(drives), "C:\\\nD:\\\nE:\\\nF:\\\n");

  clickline(drives, IDM_SELECTED, 4);  // the empty line after the last drive
  press(drives, IDB_DELETEDRIVE);
  EXPECT_EQ(selected(drives), "C:\\\nD:\\\nE:\\\nF:\\\n");
  clickline(drives, IDM_SELECTED, 0);
  press(drives, IDB_DELETEDRIVE);
  EXPECT_EQ(selected(drives), "D:\\\nE:\\\nF:\\\n");
  EXPECT_EQ(available(drives), "C:\\\nD:\\\nE:\\\nF:\\\n");
  EXPECT_EQ(logsince(mark),
            "Drive Deleted\nDrive Deleted\nDrive Added\nDrive Added\nDrive Added\n"
            "Drive Deleted\nDrive Deleted\n");

  close(drives, DID_OK);
  EXPECT_EQ(searched(), (std::vector<LONG>{4, 5, 6}));
  EXPECT_NE(logtext().find("Drives modified\n"), std::string::npos);
  close(options, DID_CANCEL);  // a saved selection stays saved
  EXPECT_EQ(searched(), (std::vector<LONG>{4, 5, 6}));
}

TEST_F(DialogsTest, CancelDropsTheChangesAndTheNextOpeningShowsTheOldSelection) {
  HWND options = openoptions();
  HWND drives = opendrives(options);
  clickline(drives, IDM_SELECTED, 0);
  press(drives, IDB_DELETEDRIVE);
  press(drives, IDB_DELETEDRIVE);
  EXPECT_EQ(selected(drives), "E:\\\nF:\\\n");
  const std::size_t mark = logtext().size();
  close(drives, DID_CANCEL);
  EXPECT_EQ(logsince(mark), "Drives modify canceled\n");
  EXPECT_EQ(searched(), (std::vector<LONG>{3, 4, 5, 6}));

  drives = opendrives(options);  // Drives... again from the same Options dialog
  EXPECT_EQ(selected(drives), "C:\\\nD:\\\nE:\\\nF:\\\n");
  // Escape and the system menu's Close cancel as the Cancel buttons do.
  clickline(drives, IDM_SELECTED, 0);
  press(drives, IDB_DELETEDRIVE);
  std::size_t closing = logtext().size();
  robot_.pressEscape(drives);
  robot_.waitForWindowGone(drives);
  robot_.waitUntilIdle(frame_);
  EXPECT_EQ(logsince(closing), "Drives modify canceled\n");
  EXPECT_EQ(searched(), (std::vector<LONG>{3, 4, 5, 6}));
  closing = logtext().size();
  robot_.closeWindow(options);
  robot_.waitForWindowGone(options);
  robot_.waitUntilIdle(frame_);
  EXPECT_EQ(logsince(closing), "Options modify canceled\n");
}

TEST_F(DialogsTest, TypedTextIsNeverReadBackButShiftsTheLinesAddAndDeleteMap) {
  const HWND options = openoptions();
  const HWND drives = opendrives(options);
  const HWND selectedlist = robot_.child(drives, IDM_SELECTED);
  robot_.setCaret(selectedlist, 0);
  robot_.type(selectedlist, "typed\n");
  robot_.waitUntilIdle(drives);
  EXPECT_EQ(selected(drives), "typed\nC:\\\nD:\\\nE:\\\nF:\\\n");

  // Line 0 is the typed line, but it maps to the first selected drive, C:.
  clickline(drives, IDM_SELECTED, 0);
  press(drives, IDB_DELETEDRIVE);
  EXPECT_EQ(selected(drives), "C:\\\nD:\\\nE:\\\nF:\\\n");

  // A line break typed at the top of Available shifts its drives down a line: the empty
  // line 0 now maps to C:, and line 4, which shows F:, maps to nothing.
  const HWND availablelist = robot_.child(drives, IDM_AVAILABLE);
  robot_.setCaret(availablelist, 0);
  robot_.type(availablelist, "\n");
  robot_.waitUntilIdle(drives);
  clickline(drives, IDM_AVAILABLE, 0);  // maps to C:, which Delete took out
  press(drives, IDB_ADDDRIVE);
  EXPECT_EQ(selected(drives), "C:\\\nC:\\\nD:\\\nE:\\\nF:\\\n");
  clickline(drives, IDM_AVAILABLE, 4);
  press(drives, IDB_ADDDRIVE);
  EXPECT_EQ(selected(drives), "C:\\\nC:\\\nD:\\\nE:\\\nF:\\\n");

  close(drives, DID_OK);  // only the working selection counts
  EXPECT_EQ(searched(), (std::vector<LONG>{3, 4, 5, 6}));
  close(options, DID_OK);
}

TEST_F(DialogsTest, ADriveTakenOutIsNotSearchedButStaysAvailable) {
  writefile(drive('C') / "c.txt", "c");
  writefile(drive('D') / "d.txt", "d");
  const HWND options = openoptions();
  HWND drives = opendrives(options);
  clickline(drives, IDM_SELECTED, 1);
  press(drives, IDB_DELETEDRIVE);
  close(drives, DID_OK);
  close(options, DID_OK);

  choose(CMD_DATEDLIST);
  const HWND dated = waitforresults(DLG_DATED);
  EXPECT_EQ(files(dated, IDC_DATEDCNR), (std::vector<std::string>{platformpath('C', "c.txt")}));
  const std::string log = logtext();
  EXPECT_NE(log.find("Begin complete Snapshot of C:"), std::string::npos);
  EXPECT_EQ(log.find("Begin complete Snapshot of D:"), std::string::npos);
  done(dated);

  const HWND again = openoptions();
  drives = opendrives(again);
  EXPECT_EQ(available(drives), "C:\\\nD:\\\nE:\\\nF:\\\n");
  EXPECT_EQ(selected(drives), "C:\\\nE:\\\nF:\\\n");
  close(drives, DID_CANCEL);
  close(again, DID_CANCEL);
}

TEST_F(DialogsTest, HelpInBothDialogsShowsTheContentsAndLeavesTheDialogOpen) {
  const HWND options = openoptions();
  robot_.clearRecords();
  press(options, IDB_HELP);
  const HWND drives = opendrives(options);
  press(drives, IDB_HELP);
  const auto shown = robot_.helpShown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].windowTitle, "Zorvak Help");
  EXPECT_TRUE(robot_.window(drives).visible);
  EXPECT_TRUE(robot_.window(options).visible);
  close(drives, DID_CANCEL);
  close(options, DID_CANCEL);
}

TEST_F(DialogsTest, TheMainWindowStaysUsableWhileOptionsIsOpen) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  const HWND options = openoptions();
  choose(CMD_DUPSBYNAME);
  const HWND results = waitforresults(DLG_DUPNAME);
  EXPECT_EQ(files(results, IDC_DUPNAMECNR).size(), 2u);
  done(results);
  close(options, DID_CANCEL);
}

}  // namespace
}  // namespace zorvaktest
