#include "os2/display/qt/topwindows.h"

#include "os2/display/qt/textformat.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QResizeEvent>

namespace os2::display::qt {

// ---- Standard frame -----------------------------------------------------------------------

FrameWindow::FrameWindow(TopWindowHandlers handlers) : handlers_(std::move(handlers)) {
    client_ = new QWidget(this);
    setCentralWidget(client_);
    // F10 enters the action bar as on the platform (Alt does so through the menu bar itself).
    installEventFilter(this);
}

void FrameWindow::setActionBar(const std::vector<ActionBarItem>& items) {
    QMenuBar* bar = menuBar();
    bar->clear();
    for (const ActionBarItem& item : items) {
        QAction* action = bar->addAction(menuText(item.text));
        unsigned short id = item.id;
        connect(action, &QAction::triggered, this, [this, id] {
            if (handlers_.actionChosen) handlers_.actionChosen(id);
        });
    }
}

void FrameWindow::placeQuietly(int x, int y, int width, int height) {
    placing_ = true;
    move(x, y);
    resize(width, height);
    placing_ = false;
}

void FrameWindow::closeEvent(QCloseEvent* event) {
    event->ignore();  // the program decides; its answer destroys the frame
    if (handlers_.closeRequested) handlers_.closeRequested();
}

void FrameWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (!placing_ && handlers_.resizedByUser) handlers_.resizedByUser(event->size().width(), event->size().height());
}

void FrameWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (!placing_ && handlers_.movedByUser) handlers_.movedByUser(x(), y());
}

bool FrameWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10 && !menuBar()->actions().isEmpty()) {
        menuBar()->setFocus(Qt::MenuBarFocusReason);
        menuBar()->setActiveAction(menuBar()->actions().first());
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Dialog frame -------------------------------------------------------------------------

DialogWindow::DialogWindow(TopWindowHandlers handlers) : handlers_(std::move(handlers)) {
    setModal(false);  // a dialog without an owner leaves every other window usable
}

void DialogWindow::placeQuietly(int x, int y, int width, int height) {
    move(x, y);
    setFixedSize(width, height);  // laid out in dialog units: the template fixes the size
}

void DialogWindow::reject() {
    if (handlers_.escapePressed) handlers_.escapePressed();
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (handlers_.closeRequested) handlers_.closeRequested();
}

}  // namespace os2::display::qt
