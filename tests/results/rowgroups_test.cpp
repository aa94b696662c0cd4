// What the results list shows besides its rows' texts: which neighbouring rows belong to one
// group (the container sets alternate groups apart), and the Delete key, which does what the
// Delete button does.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "os2/pm/input.h"
#include "os2/pm/model.h"
#include "resources/ids.h"
#include "tests/shell/program_fixture.h"

namespace zorvaktest {
namespace {

class RowGroupsTest : public ProgramTest {
 protected:
  // Writes each file under C: and remembers what its row is grouped by.
  void makefiles(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [relative, content] : files) {
      writefile(drive('C') / relative, content);
      contents_[platformpath('C', relative)] = content;
    }
  }

  // For every row of the dialog's list: whether it carries the group start.
  std::vector<bool> groupstarts(HWND dialog, ULONG containerid) {
    std::vector<bool> starts;
    const auto view = pm::view::container(robot_.child(dialog, containerid));
    for (const auto& row : view->rows) starts.push_back((row.flRecordAttr & CRA_GROUPSTART) != 0);
    return starts;
  }

  std::map<std::string, std::string> contents_;
};

std::string filename(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

// Where groups start among the shown paths when a group is a run of rows with one key.
template <typename Key>
std::vector<bool> startsbykey(const std::vector<std::string>& shown, Key key) {
  std::vector<bool> starts;
  for (std::size_t i = 0; i < shown.size(); ++i)
    starts.push_back(i == 0 || key(shown[i]) != key(shown[i - 1]));
  return starts;
}

TEST_F(RowGroupsTest, ByContentAGroupStartsWhereTheContentsChange) {
  makefiles({{"a/one.txt", "same size A"},
             {"b/one.txt", "same size A"},
             {"c/x.txt", "same size A"},
             {"a/two.txt", "same size B"},
             {"b/two.txt", "same size B"},
             {"a/big.txt", "a longer content"},
             {"d/big.txt", "a longer content"},
             {"a/alone.txt", "nobody else"}});
  start();
  choose(CMD_DUPSBYCONTENT);
  const HWND dialog = waitforresults(DLG_DUPCONT);
  const auto shown = files(dialog, IDC_DUPCONTCNR);
  ASSERT_EQ(shown.size(), 7u);
  const auto expected =
      startsbykey(shown, [&](const std::string& path) { return contents_.at(path); });
  EXPECT_EQ(groupstarts(dialog, IDC_DUPCONTCNR), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), true), 3);
  done(dialog);
}

TEST_F(RowGroupsTest, ByNameAGroupStartsWhereTheFileNameChangesAndTheDateListingHasNone) {
  makefiles({{"a/same.txt", "1"},
             {"b/same.txt", "22"},
             {"c/same.txt", "333"},
             {"a/other.txt", "4"},
             {"b/other.txt", "4"},
             {"a/own.txt", "5"}});
  start();
  choose(CMD_DUPSBYNAME);
  const HWND byname = waitforresults(DLG_DUPNAME);
  const auto shown = files(byname, IDC_DUPNAMECNR);
  ASSERT_EQ(shown.size(), 5u);
  const auto expected = startsbykey(shown, filename);
  EXPECT_EQ(groupstarts(byname, IDC_DUPNAMECNR), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), true), 2);
  done(byname);

  choose(CMD_DATEDLIST);
  const HWND dated = waitforresults(DLG_DATED);
  const auto starts = groupstarts(dated, IDC_DATEDCNR);
  EXPECT_EQ(starts.size(), 6u);
  EXPECT_EQ(std::count(starts.begin(), starts.end(), true), 0);
  done(dated);
}

TEST_F(RowGroupsTest, AfterADeleteTheGroupsAreThoseOfTheRowsLeft) {
  makefiles({{"a/one.txt", "first"},
             {"b/one.txt", "first"},
             {"a/two.txt", "second"},
             {"b/two.txt", "second"},
             {"c/two.txt", "second"}});
  start();
  choose(CMD_DUPSBYCONTENT);
  const HWND dialog = waitforresults(DLG_DUPCONT);
  auto shown = files(dialog, IDC_DUPCONTCNR);
  ASSERT_EQ(shown.size(), 5u);
  // Every row of the first group goes: the second group's rows are the first shown.
  std::vector<std::size_t> first;
  for (std::size_t i = 0; i < shown.size() && contents_.at(shown[i]) == contents_.at(shown[0]); ++i)
    first.push_back(i);
  selectrows(dialog, IDC_DUPCONTCNR, first);
  robot_.pressButton(dialog, IDB_DELETE);
  const auto box = robot_.waitForMessageBox();  // the last copies of those bytes
  robot_.answerMessageBox(box.hwnd, MBID_YES);
  robot_.waitForWindowGone(box.hwnd);
  robot_.waitUntilIdle(dialog);
  shown = files(dialog, IDC_DUPCONTCNR);
  const auto starts = groupstarts(dialog, IDC_DUPCONTCNR);
  ASSERT_EQ(starts.size(), 5u - first.size());
  EXPECT_TRUE(starts.front());
  EXPECT_EQ(std::count(starts.begin(), starts.end(), true), 1);
  done(dialog);
}

TEST_F(RowGroupsTest, TheDeleteKeyInTheListDeletesTheSelectedFilesAsTheButtonDoes) {
  makefiles({{"a/one.txt", "first"}, {"b/one.txt", "first"}, {"c/one.txt", "first"}});
  start();
  choose(CMD_DUPSBYCONTENT);
  const HWND dialog = waitforresults(DLG_DUPCONT);
  const HWND cnr = robot_.child(dialog, IDC_DUPCONTCNR);
  auto shown = files(dialog, IDC_DUPCONTCNR);
  ASSERT_EQ(shown.size(), 3u);

  // With nothing selected the key deletes nothing.
  ASSERT_TRUE(pm::input::pressKey(cnr, VK_DELETE));
  robot_.waitUntilIdle(dialog);
  EXPECT_EQ(files(dialog, IDC_DUPCONTCNR), shown);

  selectrows(dialog, IDC_DUPCONTCNR, {0, 2});
  ASSERT_TRUE(pm::input::pressKey(cnr, VK_DELETE));
  robot_.waitUntilIdle(dialog);
  EXPECT_EQ(files(dialog, IDC_DUPCONTCNR), std::vector<std::string>{shown[1]});
  for (std::size_t gone : {0u, 2u}) {
    std::string relative = shown[gone].substr(3);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    EXPECT_FALSE(fs::exists(drive('C') / relative)) << shown[gone];
  }
  // Other keys in the list delete nothing.
  selectrows(dialog, IDC_DUPCONTCNR, {0});
  ASSERT_TRUE(pm::input::pressKey(cnr, VK_BACKSPACE));
  robot_.waitUntilIdle(dialog);
  EXPECT_EQ(files(dialog, IDC_DUPCONTCNR), std::vector<std::string>{shown[1]});
  done(dialog);
}

}  // namespace
}  // namespace zorvaktest
