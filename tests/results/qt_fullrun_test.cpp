// A whole session by content in real windows: the program shows its windows through the Qt
// display on an X server of the test's own (Xvfb); the test uses them as a person would,
// through the widgets: the action bar, the container's selection, the push buttons. Every
// wait is on the window system's model or on the widgets reaching a state.
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os2/display/qt/qtdisplay.h"
#include "pipeline/group.h"
#include "resources/ids.h"
#include "tests/jobs/program_fixture.h"
#include "tests/xserver/ownxserver.h"

namespace zorvaktest {
namespace {

// Every regular file under a directory with its contents.
std::map<std::string, std::string> listtree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    tree[fs::relative(entry.path(), root).string()] = {std::istreambuf_iterator<char>(in),
                                                      std::istreambuf_iterator<char>()};
  }
  return tree;
}

// Runs work on Qt's GUI thread and waits for it.
void ongui(const std::function<void()>& work) {
  QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
}

class QtFullRunTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    std::string why;
    if (xserver_.display().empty() && !xserver_.start(&why)) GTEST_SKIP() << why;
    ::setenv("DISPLAY", xserver_.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(os2::display::startQt()) << "the Qt display could not start on "
                                         << xserver_.display();
  }

  // The shown results dialog's widgets, found on the GUI thread.
  struct ResultsWidgets {
    QDialog* dialog = nullptr;
    QTreeView* rows = nullptr;  // the left pane; both panes share one model and selection
    std::map<QString, QPushButton*> buttons;
  };

  ResultsWidgets findresults() {
    ResultsWidgets found;
    ongui([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog == nullptr || !dialog->isVisible() || dialog->windowTitle() != "Zorvak")
          continue;
        found.dialog = dialog;
        const auto views = dialog->findChildren<QTreeView*>();
        if (!views.isEmpty()) found.rows = views.front();
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
          found.buttons[button->text()] = button;
      }
    });
    return found;
  }

  // The Files column as the widget shows it, once it shows as many rows as the model holds.
  std::vector<std::string> shownfiles(const ResultsWidgets& w, HWND dialog) {
    const std::size_t expected = rows(dialog, IDC_DUPCONTCNR).size();
    std::vector<std::string> names;
    ongui([&] {
      QAbstractItemModel* model = w.rows->model();
      const bool reached = QTest::qWaitFor(
          [&] { return static_cast<std::size_t>(model->rowCount()) == expected; }, 10000);
      if (!reached) return;
      for (int r = 0; r < model->rowCount(); ++r)
        names.push_back(model->data(model->index(r, 0)).toString().toStdString());
    });
    return names;
  }

  void click(const ResultsWidgets& w, const char* text, HWND dialog) {
    QPushButton* button = w.buttons.at(text);
    ongui([&] { QTest::mouseClick(button, Qt::LeftButton); });
    robot_.waitUntilIdle(dialog);
  }

  static OwnXServer xserver_;
};

OwnXServer QtFullRunTest::xserver_;

TEST_F(QtFullRunTest, ByContentInRealWindowsDeletesExactlyTheChosenCopies) {
  for (int i = 0; i < 700; ++i) {
    const std::string body = "the contents of document " + std::to_string(i);
    writefile(drive('C') / "docs" / ("doc" + std::to_string(i) + ".txt"), body);
    writefile(drive('D') / "backup" / ("copy" + std::to_string(i) + ".txt"), body);
  }
  for (int i = 0; i < 40; ++i)
    writefile(drive('C') / "own" / ("only" + std::to_string(i) + ".txt"),
              "only " + std::to_string(i));
  const auto beforeC = listtree(drive('C'));
  const auto beforeD = listtree(drive('D'));

  start();
  // The action bar of the real main window.
  ongui([] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* frame = qobject_cast<QMainWindow*>(top);
      if (frame == nullptr || frame->windowTitle() != "Zorvak") continue;
      for (QAction* action : frame->menuBar()->actions())
        if (action->text().remove('&') == "Dups_By_Content") action->trigger();
    }
  });
  const HWND dialog = waitforresults(DLG_DUPCONT);
  const LONG pages = fdupscnt;
  EXPECT_EQ(pages, 2);
  const ResultsWidgets w = findresults();
  ASSERT_NE(w.dialog, nullptr);
  ASSERT_NE(w.rows, nullptr);
  for (const char* text : {"Next Group", "Prev Group", "Delete", "Help", "Done"})
    ASSERT_EQ(w.buttons.count(text), 1u) << text;

  std::vector<std::string> deleted;
  for (LONG page = 1; page <= pages; ++page) {
    const auto shown = shownfiles(w, dialog);
    ASSERT_EQ(shown, files(dialog, IDC_DUPCONTCNR)) << "page " << page;
    std::vector<int> chosen;
    for (std::size_t r = 0; r < shown.size(); ++r)
      if (shown[r].rfind("D:\\", 0) == 0) chosen.push_back(static_cast<int>(r));
    // The rows chosen in the widget, as ctrl-clicks would choose them.
    ongui([&] {
      QItemSelection selection;
      for (int r : chosen) {
        const QModelIndex index = w.rows->model()->index(r, 0);
        selection.select(index, index);
      }
      w.rows->selectionModel()->select(selection,
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    });
    robot_.waitUntilIdle(dialog);
    ASSERT_EQ(robot_.selectedRows(robot_.child(dialog, IDC_DUPCONTCNR)).size(), chosen.size());
    for (int r : chosen) deleted.push_back(shown[static_cast<std::size_t>(r)]);
    click(w, "Delete", dialog);
    for (const auto& name : shownfiles(w, dialog))
      EXPECT_EQ(name.rfind("D:\\", 0), std::string::npos) << name;
    if (const char* dir = std::getenv("ZORVAK_SCREENSHOT_DIR"); dir != nullptr && page == 1) {
      ongui([&] {
        const std::string picture = std::string(dir) + "/results-by-content.png";
        w.dialog->grab().save(QString::fromStdString(picture));
      });
    }
    if (page < pages) click(w, "Next Group", dialog);
  }
  click(w, "Prev Group", dialog);
  const auto firstpage = shownfiles(w, dialog);
  EXPECT_FALSE(firstpage.empty());
  EXPECT_TRUE(std::none_of(firstpage.begin(), firstpage.end(), [](const std::string& name) {
    return name.rfind("D:\\", 0) == 0;
  }));

  const HMQ queue = robot_.window(dialog).queue;
  click(w, "Done", dialog);
  robot_.waitForWindowGone(dialog);
  robot_.waitUntilQueueIdle(queue);

  EXPECT_GT(deleted.size(), 600u);
  EXPECT_EQ(listtree(drive('C')), beforeC);
  auto expectedD = beforeD;
  for (const auto& path : deleted) {
    std::string relative = path.substr(3);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    EXPECT_EQ(expectedD.erase(relative), 1u) << path;
  }
  EXPECT_EQ(listtree(drive('D')), expectedD);
}

}  // namespace
}  // namespace zorvaktest
