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
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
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
#include "os2/pm/model.h"
#include "pipeline/group.h"
#include "resources/ids.h"
#include "shell/jobs.h"
#include "tests/shell/program_fixture.h"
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
    ASSERT_TRUE(os2::display::startQt())
        << "the Qt display could not start on " << xserver_.display();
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

  // Chooses an item of the real main window's action bar, as a click on it would.
  void choosefromactionbar(const QString& item) {
    ongui([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* frame = qobject_cast<QMainWindow*>(top);
        if (frame == nullptr || frame->windowTitle() != "Zorvak") continue;
        for (QAction* action : frame->menuBar()->actions())
          if (action->text().remove('&') == item) action->trigger();
      }
    });
  }

  // Qt stops while the process is whole, as the program stops it before it exits: left to
  // the end of the process, its thread could still be closing windows while Qt's own statics
  // are torn down.
  static void TearDownTestSuite() { os2::display::stopQt(); }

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
  EXPECT_TRUE(std::none_of(firstpage.begin(), firstpage.end(),
                           [](const std::string& name) { return name.rfind("D:\\", 0) == 0; }));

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

// Rows picked one by one with plain clicks, then Delete: the question about the last copies is
// a real message box over the results window, No is its default, and No keeps the files.
TEST_F(QtFullRunTest, DeleteAsksInARealMessageBoxBeforeTheLastCopyGoesAndNoKeepsIt) {
  const auto a = writefile(drive('C') / "a" / "x.txt", "the only bytes");
  const auto b = writefile(drive('C') / "b" / "x.txt", "the only bytes");
  start();
  choosefromactionbar("Dups_By_Content");
  const HWND dialog = waitforresults(DLG_DUPCONT);
  const ResultsWidgets w = findresults();
  ASSERT_NE(w.rows, nullptr);
  ASSERT_EQ(shownfiles(w, dialog).size(), 2u);
  // Each click in the names' pane adds its row to the selection.
  QTreeView* names = nullptr;
  ongui([&] {
    for (QTreeView* pane : w.dialog->findChildren<QTreeView*>())
      if (!pane->isColumnHidden(0)) names = pane;
  });
  ASSERT_NE(names, nullptr);
  for (int r : {0, 1}) {
    ongui([&] {
      const QModelIndex index = names->model()->index(r, 0);
      QTest::mouseClick(names->viewport(), Qt::LeftButton, {}, names->visualRect(index).center());
    });
    robot_.waitUntilIdle(dialog);
  }
  ASSERT_EQ(robot_.selectedRows(robot_.child(dialog, IDC_DUPCONTCNR)),
            (std::vector<std::size_t>{0, 1}));
  ongui([&] { QTest::mouseClick(w.buttons.at("Delete"), Qt::LeftButton); });
  const pm::view::MessageBoxView box = robot_.waitForMessageBox();
  EXPECT_EQ(box.text, "Delete 2 files that have no other copy? (28 bytes)");
  EXPECT_EQ(box.owner, dialog);
  QMessageBox* shown = nullptr;
  ongui([&] {
    const bool up = QTest::qWaitFor(
        [&] {
          for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* message = qobject_cast<QMessageBox*>(top);
                message != nullptr && message->isVisible())
              shown = message;
          return shown != nullptr;
        },
        10000);
    EXPECT_TRUE(up) << "no message box is shown";
  });
  ASSERT_NE(shown, nullptr);
  ongui([&] {
    EXPECT_EQ(shown->text(), "Delete 2 files that have no other copy? (28 bytes)");
    EXPECT_EQ(shown->buttons().size(), 2);
    ASSERT_NE(shown->button(QMessageBox::No), nullptr);
    ASSERT_NE(shown->button(QMessageBox::Yes), nullptr);
    EXPECT_EQ(shown->defaultButton(), shown->button(QMessageBox::No));
    QTest::mouseClick(shown->button(QMessageBox::No), Qt::LeftButton);
  });
  robot_.waitForWindowGone(box.hwnd);
  robot_.waitUntilIdle(dialog);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_NE(logtext().find("Not deleted: " + platformpath('C', "a/x.txt") + " (last copy kept)\n"),
            std::string::npos)
      << logtext();
  EXPECT_EQ(shownfiles(w, dialog).size(), 2u);
  done(dialog);
}

// What the screen shows where a widget stands: the X server's own pixels, whatever window is on
// top there, not what the widget would paint.
QImage onscreen(QWidget* widget) {
  const QRect area(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  return widget->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

int darkpixels(const QImage& image) {
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 100) ++dark;
  return dark;
}

TEST_F(QtFullRunTest, AMessageBoxStandsAboveTheResultsDialogThatOpensAfterItWithItsTextDrawn) {
  for (int i = 0; i < 1500; ++i) {
    const std::string number = std::to_string(i);
    writefile(drive('C') / "many" / number, std::to_string(i % 200));
  }
  start();
  // The second search is refused at once, on the main thread; the first one's results dialog
  // opens afterwards, over the main window that the box stands on.
  choosefromactionbar("Dups_By_Content");
  choosefromactionbar("Dups_By_Name");
  const pm::view::MessageBoxView box = robot_.waitForMessageBox();
  EXPECT_EQ(box.text, "Already Searching for Dups");
  const HWND dialog = waitforresults(DLG_DUPCONT);
  findresults();  // the dialog's widgets are up

  QMessageBox* shown = nullptr;
  QLabel* text = nullptr;
  ongui([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* message = qobject_cast<QMessageBox*>(top);
          message != nullptr && message->isVisible())
        shown = message;
    if (shown == nullptr) return;
    for (QLabel* label : shown->findChildren<QLabel*>())
      if (label->text() == "Already Searching for Dups") text = label;
  });
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(text, nullptr);
  int dark = 0;
  ongui([&] {
    // The letters are on the screen once the window system has shown the box and Qt has
    // painted it; an empty or hidden box never gets there.
    const bool drawn =
        QTest::qWaitFor([&] { return (dark = darkpixels(onscreen(text))) > 40; }, 10000);
    EXPECT_TRUE(drawn) << "the box's text is not on the screen";
  });
  EXPECT_GT(dark, 40);
  if (const char* dir = std::getenv("ZORVAK_SCREENSHOT_DIR"); dir != nullptr)
    ongui([&] {
      onscreen(shown).save(QString::fromStdString(std::string(dir) + "/message-box-on-screen.png"));
    });

  ongui([&] { QTest::mouseClick(shown->buttons().first(), Qt::LeftButton); });
  robot_.waitUntilIdle(frame_);
  EXPECT_TRUE(pm::view::messageBoxes().empty());
  done(dialog);
}

TEST_F(QtFullRunTest, AWorkFileThatCannotBeWrittenStopsTheSearchInRealWindowsWithNoResultsWindow) {
  writefile(drive('C') / "a" / "same.txt", "1");
  writefile(drive('C') / "b" / "same.txt", "2");
  fs::create_directories(work() / "PACKED.LST");  // where the packed list should go
  start();
  choosefromactionbar("Dups_By_Name");
  QString shownlog;
  bool stopped = false;
  ongui([&] {
    // The real log pane shows the words, and the busy pointer gives way to the arrow.
    stopped = QTest::qWaitFor(
        [&] {
          for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* pane : top->findChildren<QPlainTextEdit*>()) shownlog = pane->toPlainText();
          return shownlog.contains("Search stopped: cannot write ") &&
                 QApplication::overrideCursor() == nullptr;
        },
        20000);
  });
  ASSERT_TRUE(stopped) << shownlog.toStdString();
  const std::string said = "Search stopped: cannot write " + fs::canonical(work()).string() +
                           "/PACKED.LST (not a regular file)";
  EXPECT_TRUE(shownlog.contains(QString::fromStdString(said))) << shownlog.toStdString();
  EXPECT_FALSE(shownlog.contains("Finding Duplicates")) << shownlog.toStdString();
  // The same words in a message box, which the search waits on.
  const auto box = robot_.waitForMessageBox();
  EXPECT_EQ(box.text, said);
  robot_.answerMessageBox(box.hwnd);

  // Once the obstacle is gone the next search runs to its results: the busy state is idle,
  // and no results window of the stopped search ever came up.
  fs::remove(work() / "PACKED.LST");
  ASSERT_TRUE(pm::view::waitFor(
      [] {
        DosEnterCritSec();
        const LONG busy = workinprog;
        DosExitCritSec();
        return busy == kJobIdle;
      },
      std::chrono::seconds(20)));
  choosefromactionbar("Dups_By_Name");
  const HWND dialog = waitforresults(DLG_DUPNAME);
  EXPECT_TRUE(pm::view::messageBoxes().empty()) << "the second search was refused";
  done(dialog);
}

}  // namespace
}  // namespace zorvaktest
