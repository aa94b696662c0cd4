#include "os2/display/qt/topwindows.h"

#include "os2/display/qt/textformat.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QProxyStyle>
#include <QResizeEvent>

namespace os2::display::qt {

// ---- Standard frame -----------------------------------------------------------------------

namespace {

// The action bar answers Alt as on the platform, whatever the desktop style says: Alt (or
// F10) enters it, the arrows move along it, Enter chooses.
class ActionBarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_MenuBar_AltKeyNavigation) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

FrameWindow::FrameWindow(TopWindowHandlers handlers) : handlers_(std::move(handlers)) {
    client_ = new QWidget(this);
    setCentralWidget(client_);
    auto* style = new ActionBarStyle;
    style->setParent(menuBar());
    menuBar()->setStyle(style);
    // F10 is seen wherever the focus is in this window.
    qApp->installEventFilter(this);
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
    setGeometry(x, y, width, height);  // the window itself; the decoration goes round it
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
    if (!placing_ && handlers_.movedByUser) handlers_.movedByUser(geometry().x(), geometry().y());
}

bool FrameWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10 &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // The menu bar enters its keyboard mode on a lone Alt press and release.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
        QApplication::sendEvent(this, &press);
        QApplication::sendEvent(this, &release);
        menuBar()->setActiveAction(menuBar()->actions().first());  // the platform starts on the first item
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Dialog frame -------------------------------------------------------------------------

DialogWindow::DialogWindow(TopWindowHandlers handlers) : handlers_(std::move(handlers)) {
    setModal(false);  // a dialog without an owner leaves every other window usable
}

void DialogWindow::placeQuietly(int x, int y, int width, int height) {
    setFixedSize(width, height);  // laid out in dialog units: the template fixes the size
    setGeometry(x, y, width, height);
}

void DialogWindow::reject() {
    if (handlers_.escapePressed) handlers_.escapePressed();
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (handlers_.closeRequested) handlers_.closeRequested();
}

}  // namespace os2::display::qt
