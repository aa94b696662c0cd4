#include "os2/display/qt/qtdriver.h"

#include "os2/display/qt/containerview.h"
#include "os2/display/qt/geometry.h"
#include "os2/display/qt/mleview.h"
#include "os2/display/qt/textformat.h"
#include "os2/display/qt/topwindows.h"
#include "os2/pm/icons.h"
#include "os2/pm/input.h"
#include "os2/pm/model.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include <charconv>
#include <vector>
#include <optional>

namespace os2::display::qt {

namespace {

using pm::view::WindowKind;

// A check box whose state only the layer sets: a click asks the layer, which toggles it.
class LayerCheckBox : public QCheckBox {
public:
    LayerCheckBox(QWidget* parent, std::function<void()> pressed) : QCheckBox(parent), pressed_(std::move(pressed)) {}

protected:
    void nextCheckState() override { pressed_(); }

private:
    std::function<void()> pressed_;
};

// The rectangle of a top-level window measured from the screen's top left, and back.
QRect screenArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

// The margins the window manager's decoration adds round a top-level window: measured once
// it is shown, guessed (a title bar above it) before.
QMargins decorationOf(const QWidget* widget) {
    if (widget->isVisible() && widget->frameGeometry() != widget->geometry())
        return QMargins(widget->geometry().left() - widget->frameGeometry().left(),
                        widget->geometry().top() - widget->frameGeometry().top(),
                        widget->frameGeometry().right() - widget->geometry().right(),
                        widget->frameGeometry().bottom() - widget->geometry().bottom());
    return QMargins(0, widget->style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
}

// The area free of panels and docks on the screen that a window's frame stands on.
QRect availableAreaFor(const QRect& frame) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QtRect> geometries;
    for (QScreen* screen : screens) {
        const QRect g = screen->geometry();
        geometries.push_back({g.x(), g.y(), g.width(), g.height()});
    }
    const int on = screenOf({frame.x(), frame.y(), frame.width(), frame.height()}, geometries);
    return on < 0 ? QRect(0, 0, 1024, 768) : screens[on]->availableGeometry();
}

// Where a top-level window wanted at `wanted` (its own rectangle; the decoration goes round
// it) stands whole on the screen it is on. One that may change its size and is larger than
// the screen is made to fit; any other shows its top left.
QRect wholeOnScreen(const QWidget* widget, const QRect& wanted, bool mayResize) {
    const QMargins frame = decorationOf(widget);
    const QRect inner = availableAreaFor(wanted.marginsAdded(frame)).marginsRemoved(frame);
    const QtRect area{inner.x(), inner.y(), inner.width(), inner.height()};
    QtRect r{wanted.x(), wanted.y(), wanted.width(), wanted.height()};
    r = mayResize ? fitOnScreen(r, area) : keepOnScreen(r, area);
    return QRect(r.x, r.y, r.width, r.height);
}

// The middle of the screen the user works on: that of the active window, else the primary.
QPoint middleOfWorkingScreen() {
    QWidget* active = QApplication::activeWindow();
    QScreen* screen = active ? active->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().center() : QPoint(512, 384);
}

PmRect pmRectOf(const pm::view::WindowView& v) {
    return {static_cast<int>(v.x), static_cast<int>(v.y), static_cast<int>(v.cx), static_cast<int>(v.cy)};
}

bool samePlace(const PmRect& a, const PmRect& b) { return a.x == b.x && a.y == b.y; }
bool sameSize(const PmRect& a, const PmRect& b) { return a.cx == b.cx && a.cy == b.cy; }

Qt::Alignment alignmentOf(ULONG flData) {
    if (flData & CFA_RIGHT) return Qt::AlignRight;
    if (flData & CFA_CENTER) return Qt::AlignHCenter;
    return Qt::AlignLeft;
}

// A cell as the layer renders it (decimal, YYYY-MM-DD, HH:MM:SS) in the user's locale.
QString cellText(const std::string& cell, ULONG flData, const QLocale& locale) {
    auto number = [&](std::size_t from, std::size_t count) {
        int value = -1;
        if (from + count <= cell.size()) std::from_chars(cell.data() + from, cell.data() + from + count, value);
        return value;
    };
    if (flData & CFA_ULONG) {
        unsigned long long value = 0;
        auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
        if (error == std::errc() && end == cell.data() + cell.size()) return sizeText(value, locale);
    } else if ((flData & CFA_DATE) && cell.size() == 10) {
        return dateText(number(8, 2), number(5, 2), number(0, 4), locale);
    } else if ((flData & CFA_TIME) && cell.size() == 8) {
        return timeText(number(0, 2), number(3, 2), number(6, 2), locale);
    }
    return displayText(cell);
}

QMessageBox::StandardButton standardButtonOf(ULONG mbid) {
    switch (mbid) {
    case MBID_OK: return QMessageBox::Ok;
    case MBID_CANCEL: return QMessageBox::Cancel;
    case MBID_ABORT: return QMessageBox::Abort;
    case MBID_RETRY: return QMessageBox::Retry;
    case MBID_IGNORE: return QMessageBox::Ignore;
    case MBID_YES: return QMessageBox::Yes;
    case MBID_NO: return QMessageBox::No;
    case MBID_HELP: return QMessageBox::Help;
    default: return QMessageBox::Ok;  // MBID_ENTER
    }
}

// Runs a placement once more when a window that was just shown is first exposed: only then
// does the window manager's decoration round it, which the placement leaves room for, have
// its real size (before it is mapped, a window's position is taken for its decoration's).
class PlaceWhenExposed : public QObject {
public:
    static void watch(QWidget* window, std::function<void()> place) {
        if (QWindow* handle = window->windowHandle()) new PlaceWhenExposed(handle, std::move(place));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, watched, std::move(place_));  // once Qt has taken the exposure in
            deleteLater();
        }
        return false;
    }

private:
    PlaceWhenExposed(QWindow* window, std::function<void()> place) : QObject(window), place_(std::move(place)) {
        window->installEventFilter(this);
    }
    std::function<void()> place_;
};

// Keeps the user's input from the owner of an open message box, as a modal box does, without
// tying the box to its owner's window: a box tied to its owner stays stacked just above it,
// beneath any window that opened later, and some window managers then show it unpainted.
class OwnerBlocker : public QObject {
public:
    // Until `box` goes; a window that goes first is forgotten with it.
    void block(QWidget* window, QObject* box) {
        if (blocked_.empty()) qApp->installEventFilter(this);
        if (blocked_[window]++ == 0)
            QObject::connect(window, &QObject::destroyed, this, [this, window] { forget(window, true); });
        QPointer<QWidget> owner(window);
        QObject::connect(box, &QObject::destroyed, this, [this, owner, window] {
            if (owner) forget(window, false);
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Close:
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && blocked_.count(widget->window())) {
                event->ignore();  // a close refused, not merely unseen
                return true;
            }
            break;
        default: break;
        }
        return false;
    }

private:
    void forget(QWidget* window, bool whole) {
        auto it = blocked_.find(window);
        if (it == blocked_.end()) return;
        if (whole || --it->second == 0) blocked_.erase(it);
        if (blocked_.empty()) qApp->removeEventFilter(this);
    }

    std::map<QWidget*, int> blocked_;  // a window and the number of its boxes up
};

OwnerBlocker& ownerBlocker() {
    static OwnerBlocker* blocker = new OwnerBlocker;  // GUI thread only; lives as long as Qt
    return *blocker;
}

QIcon iconOf(const std::vector<std::string>& xpmLines) {
    std::vector<const char*> lines;
    lines.reserve(xpmLines.size());
    for (const std::string& line : xpmLines) lines.push_back(line.c_str());
    QPixmap pixmap(lines.data());
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

}  // namespace

// ---- Start-up and metrics -----------------------------------------------------------------

QtDriver::QtDriver(GuiThread& gui) : gui_(gui) {
    gui_.call([this] {
        QFontMetrics metrics(QApplication::font());
        character_ = {metrics.averageCharWidth(), metrics.height()};
        QMenuBar bar;
        bar.addAction(QStringLiteral("Dups_By_Content"));
        actionBarHeight_ = bar.sizeHint().height();
    });
}

QtDriver::~QtDriver() {
    if (busyPointer_) QApplication::restoreOverrideCursor();
    // Windows the layer never destroyed (the process is ending, or a test is done) go with
    // the driver; this runs on the GUI thread, after the driver was uninstalled.
    for (auto& [hwnd, box] : boxes_) delete box.data();
    for (auto& [hwnd, widget] : widgets_)
        if (widget && widget->isWindow()) delete widget.data();
    delete help_.data();
}

SIZEL QtDriver::characterSize() const { return character_; }

RECTL QtDriver::frameInsets(ULONG frameFlags) const {
    // The window manager draws the title bar and borders outside the window; inside it only
    // the action bar stands above the client.
    RECTL insets{0, 0, 0, 0};
    if (frameFlags & FCF_MENU) insets.yTop = actionBarHeight_;
    return insets;
}

// ---- Notifications (any thread) -----------------------------------------------------------

void QtDriver::windowCreated(HWND hwnd) {
    gui_.post([this, hwnd] { create(hwnd); });
}
void QtDriver::windowDestroyed(HWND hwnd) {
    gui_.post([this, hwnd] { destroy(hwnd); });
}

void QtDriver::windowShown(HWND hwnd, bool) {
    gui_.post([this, hwnd] {
        QWidget* widget = widgetFor(hwnd);
        std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
        if (!widget || !view) return;
        if (view->visible && widget->isWindow()) placeTopLevel(hwnd);
        widget->setVisible(view->visible);
        if (view->visible && widget->isWindow()) {
            placeTopLevel(hwnd);  // again, now that the decoration's size may be known
            PlaceWhenExposed::watch(widget, [this, hwnd] { placeTopLevel(hwnd); });
            if (windowShownHook_) windowShownHook_();
            bringToFront(widget);
        }
    });
}

void QtDriver::windowMoved(HWND hwnd) {
    gui_.post([this, hwnd] { refreshGeometry(hwnd); });
}
void QtDriver::windowTextChanged(HWND hwnd) {
    gui_.post([this, hwnd] { refreshText(hwnd); });
}

void QtDriver::windowEnabled(HWND hwnd, bool) {
    gui_.post([this, hwnd] {
        std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
        if (QWidget* widget = widgetFor(hwnd); widget && view) widget->setEnabled(view->enabled);
    });
}

void QtDriver::buttonChanged(HWND hwnd) {
    gui_.post([this, hwnd] { refreshButton(hwnd); });
}

void QtDriver::mleChanged(HWND hwnd, unsigned changes) { queueFolded(hwnd, changes, &QtDriver::refreshMle); }

void QtDriver::containerChanged(HWND hwnd, unsigned changes) {
    queueFolded(hwnd, changes, &QtDriver::refreshContainer);
}

void QtDriver::messageBoxOpened(HWND box) {
    gui_.post([this, box] { openMessageBox(box); });
}
void QtDriver::messageBoxClosed(HWND box) {
    gui_.post([this, box] { closeMessageBox(box); });
}

void QtDriver::pointerChanged() {
    gui_.post([this] {
        // The wait pointer shows over every window of the program, which still takes input:
        // Qt's busy pointer, the arrow with the hourglass.
        bool busy = WinQueryPointer(HWND_DESKTOP) == WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE);
        if (busy == busyPointer_) return;
        busyPointer_ = busy;
        if (busy)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QApplication::restoreOverrideCursor();
    });
}

void QtDriver::beep(ULONG, ULONG) {
    // The desktop's bell; Qt offers no tone of a given pitch and length.
    ++beeps_;
    gui_.post([] { QApplication::beep(); });
}

void QtDriver::showHelp(const std::string& windowTitle, const std::string& panelTitle, const std::string& panelText) {
    gui_.post([this, windowTitle, panelTitle, panelText] {
        if (!help_) {
            auto* window = new QWidget(nullptr, Qt::Window);
            auto* layout = new QVBoxLayout(window);
            layout->setContentsMargins(0, 0, 0, 0);
            helpText_ = new QTextBrowser(window);
            helpText_->setOpenLinks(false);
            layout->addWidget(helpText_);
            auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
            escape->setContext(Qt::WindowShortcut);
            QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
            help_ = window;
        }
        help_->setWindowTitle(displayText(windowTitle));
        // The panels are laid out in lines and indents of their own: they keep them.
        QString html = QStringLiteral("<h2>%1</h2><div style=\"white-space: pre-wrap\">%2</div>")
                           .arg(displayText(panelTitle).toHtmlEscaped(), displayText(panelText).toHtmlEscaped());
        helpText_->setHtml(html);
        const bool opening = !help_->isVisible();
        if (opening) placeHelpWindow();
        help_->show();
        if (opening) {
            placeHelpWindow();  // again, now that the decoration's size may be known
            PlaceWhenExposed::watch(help_, [this] {
                if (help_) placeHelpWindow();
            });
        }
        if (windowShownHook_) windowShownHook_();
        bringToFront(help_);
    });
}

void QtDriver::queueFolded(HWND hwnd, unsigned bits, void (QtDriver::*update)(HWND)) {
    {
        std::lock_guard held(foldedLock_);
        unsigned& pending = folded_[hwnd];
        bool queued = pending != 0;
        pending |= bits | 0x80000000u;  // the high bit marks "an update is queued"
        if (queued) return;
    }
    gui_.post([this, hwnd, update] { (this->*update)(hwnd); });
}

unsigned QtDriver::takeFolded(HWND hwnd) {
    std::lock_guard held(foldedLock_);
    auto it = folded_.find(hwnd);
    if (it == folded_.end()) return ~0u;
    unsigned bits = it->second & ~0x80000000u;
    folded_.erase(it);
    return bits;
}

// ---- Windows (GUI thread) -----------------------------------------------------------------

QWidget* QtDriver::widgetFor(HWND hwnd) const {
    auto it = widgets_.find(hwnd);
    return it == widgets_.end() ? nullptr : it->second.data();
}

QWidget* QtDriver::messageBoxWidget(HWND box) const {
    auto it = boxes_.find(box);
    return it == boxes_.end() ? nullptr : it->second.data();
}

QWidget* QtDriver::helpWindow() const { return help_.data(); }

QWidget* QtDriver::parentWidgetFor(HWND parent) const {
    QWidget* widget = widgetFor(parent);
    if (auto* frame = dynamic_cast<FrameWindow*>(widget)) return frame->clientArea();
    return widget;
}

void QtDriver::create(HWND hwnd) {
    if (widgetFor(hwnd)) return;
    std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
    if (!view) return;  // gone before the GUI thread came to it

    bool topLevel = view->parent == HWND_DESKTOP;
    // A window made inside its parent's WM_CREATE is told of before the parent is.
    if (!topLevel && !widgetFor(view->parent)) {
        create(view->parent);
        if (!widgetFor(view->parent)) return;  // a parent that shows nothing has no children shown
    }
    QWidget* widget = nullptr;
    switch (view->kind) {
    case WindowKind::frame:
        if (topLevel) widget = createFrame(hwnd, *view);
        break;
    case WindowKind::client:
        if (auto* frame = dynamic_cast<FrameWindow*>(widgetFor(view->parent))) {
            widgets_[hwnd] = frame->clientArea();  // the frame's own client area shows it
            return;
        }
        widget = new QWidget;
        break;
    case WindowKind::staticControl: widget = createStatic(*view); break;
    case WindowKind::button: widget = createButton(hwnd, *view); break;
    case WindowKind::mle: widget = createMle(hwnd, *view); break;
    case WindowKind::container: widget = createContainer(hwnd); break;
    case WindowKind::messageBox:  // shown by messageBoxOpened
    case WindowKind::other:       // a help instance: nothing to see
        return;
    }
    if (!widget) return;
    widgets_[hwnd] = widget;
    if (topLevel)
        showCreatedTopLevel(hwnd, *view);
    else
        placeCreatedChild(hwnd, *view);
}

QWidget* QtDriver::createFrame(HWND hwnd, const pm::view::WindowView& view) {
    TopWindowHandlers handlers;
    handlers.closeRequested = [hwnd] { pm::input::closeWindow(hwnd); };
    QWidget* widget = nullptr;
    if (view.isDialog) {
        handlers.escapePressed = [hwnd] { pm::input::pressEscape(hwnd); };
        widget = new DialogWindow(std::move(handlers));
    } else {
        handlers.actionChosen = [hwnd](unsigned short id) { pm::input::chooseMenuItem(hwnd, id); };
        // A size or place the user gave goes to the layer.
        handlers.resizedByUser = [this, hwnd](int, int) { reportPlacement(hwnd); };
        handlers.movedByUser = [this, hwnd](int, int) { reportPlacement(hwnd); };
        auto* frame = new FrameWindow(std::move(handlers));
        if (view.frameFlags & FCF_MENU) {
            std::vector<ActionBarItem> items;
            if (std::optional<pm::MenuTemplate> menu = pm::view::actionBar(hwnd))
                for (const pm::MenuItemTemplate& item : menu->items) items.push_back({item.id, item.text});
            frame->setActionBar(items);
        }
        widget = frame;
    }
    // The title bar's buttons are the frame's own: Close with the system menu, minimise and
    // maximise only where the frame has them.
    Qt::WindowFlags flags = (view.isDialog ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (view.frameFlags & FCF_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (view.frameFlags & FCF_MINBUTTON) flags |= Qt::WindowMinimizeButtonHint;
    if (view.frameFlags & FCF_MAXBUTTON) flags |= Qt::WindowMaximizeButtonHint;
    widget->setWindowFlags(flags);
    if (view.frameFlags & FCF_ICON)
        if (std::optional<std::vector<std::string>> icon = pm::findIcon(0, view.id))
            widget->setWindowIcon(iconOf(*icon));
    widget->setWindowTitle(displayText(view.text));
    return widget;
}

QWidget* QtDriver::createStatic(const pm::view::WindowView& view) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setText(displayText(view.text));
    return label;
}

QWidget* QtDriver::createButton(HWND hwnd, const pm::view::WindowView& view) {
    std::optional<pm::view::ButtonView> state = pm::view::button(hwnd);
    ULONG kind = state ? (state->style & BS_PRIMARYSTYLES) : BS_PUSHBUTTON;
    if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE) {
        auto* box = new LayerCheckBox(nullptr, [hwnd] { pm::input::pressButton(hwnd); });
        box->setText(menuText(view.text));
        box->setChecked(state && state->checkState != 0);
        return box;
    }
    auto* button = new QPushButton(menuText(view.text));
    QObject::connect(button, &QPushButton::clicked, [hwnd] { pm::input::pressButton(hwnd); });
    return button;
}

QWidget* QtDriver::createMle(HWND hwnd, const pm::view::WindowView& view) {
    auto* mle = new MleView;
    mle->setTabChangesFocus(true);
    mle->setFrameShape((view.style & MLS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
    mle->setVerticalScrollBarPolicy((view.style & MLS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    mle->setHorizontalScrollBarPolicy((view.style & MLS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    mle->onCaretMoved([hwnd](long anchor, long caret) { pm::input::setMleSelection(hwnd, anchor, caret); });
    mle->onTyped([hwnd](const std::string& text) { pm::input::typeIntoMle(hwnd, text); });
    mle->onErase([hwnd](bool backwards) {
        // pm's input calls type text only; erasing is the MLE's own key, posted as the
        // keyboard would post it.
        WinPostMsg(hwnd, WM_CHAR, MPFROMSHORT(KC_VIRTUALKEY), MPFROM2SHORT(0, backwards ? VK_BACKSPACE : VK_DELETE));
    });
    return mle;
}

QWidget* QtDriver::createContainer(HWND hwnd) {
    auto* container = new ContainerView;
    std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
    const ULONG style = view ? view->style : 0;
    container->setSelectionStyle((style & CCS_MULTIPLESEL) ? SelectionStyle::multiple
                                 : (style & CCS_EXTENDSEL) ? SelectionStyle::extended
                                                           : SelectionStyle::single);
    container->onSelectionChanged([hwnd](std::uintptr_t record, bool selected) {
        pm::input::setRecordEmphasis(hwnd, reinterpret_cast<PRECORDCORE>(record), selected, CRA_SELECTED);
    });
    container->onDeletePressed([hwnd] { pm::input::pressKey(hwnd, VK_DELETE); });
    return container;
}

void QtDriver::placeCreatedChild(HWND hwnd, const pm::view::WindowView& view) {
    QWidget* widget = widgetFor(hwnd);
    widget->setParent(parentWidgetFor(view.parent));
    Qt::FocusPolicy policy = (view.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
    if (view.kind != WindowKind::staticControl) widget->setFocusPolicy(policy);
    if (auto* container = dynamic_cast<ContainerView*>(widget)) {
        container->leftView()->setFocusPolicy(policy);
        container->rightView()->setFocusPolicy(policy);
        container->setFocusProxy(container->leftView());
    }
    refreshGeometry(hwnd);
    widget->setEnabled(view.enabled);
    refreshContents(hwnd, view);
    widget->setVisible(view.visible);
}

void QtDriver::showCreatedTopLevel(HWND hwnd, const pm::view::WindowView& view) {
    QWidget* widget = widgetFor(hwnd);
    widget->setEnabled(view.enabled);
    refreshContents(hwnd, view);
    if (!view.visible) return;
    placeTopLevel(hwnd);
    widget->show();
    placeTopLevel(hwnd);
    PlaceWhenExposed::watch(widget, [this, hwnd] { placeTopLevel(hwnd); });
    if (windowShownHook_) windowShownHook_();
    bringToFront(widget);
}

void QtDriver::bringToFront(QWidget* window) {
    window->raise();
    window->activateWindow();
    // A message box waits for its answer above every window that came after it: shown
    // beneath a results dialog that opened a moment later, it would stand there unseen (and,
    // never exposed, unpainted) while its thread waits.
    QMessageBox* newest = nullptr;
    for (auto& [box, message] : boxes_)
        if (message && message->isVisible() && message != window) {
            message->raise();
            newest = message;
        }
    if (newest) newest->activateWindow();
}

void QtDriver::refreshContents(HWND hwnd, const pm::view::WindowView& view) {
    if (view.kind == WindowKind::mle) refreshMle(hwnd);
    if (view.kind == WindowKind::container) refreshContainer(hwnd);
}

void QtDriver::destroy(HWND hwnd) {
    userPlacements_.erase(hwnd);
    auto it = widgets_.find(hwnd);
    if (it == widgets_.end()) return;
    QPointer<QWidget> widget = it->second;
    widgets_.erase(it);
    if (!widget) return;
    if (auto* frame = dynamic_cast<FrameWindow*>(widget->window()); frame && frame->clientArea() == widget) return;
    widget->hide();
    widget->deleteLater();
}

void QtDriver::placeTopLevel(HWND hwnd) {
    QWidget* widget = widgetFor(hwnd);
    std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
    if (!widget || !view) return;
    QtRect r = toQt(pmRectOf(*view), screenArea().height());
    // A window placed past the edge of the screen it is on (a dialog template below the
    // desktop's origin, a position stored on a larger or another screen) is moved to where
    // it can be seen whole, with the title bar the window manager puts round it. A frame the
    // user may resize that is larger than the screen is made to fit, and the layer is told,
    // so that its client is laid out to the size shown.
    auto* frame = dynamic_cast<FrameWindow*>(widget);
    const bool resizable = frame && (view->frameFlags & FCF_SIZEBORDER);
    const QRect placed = wholeOnScreen(widget, QRect(r.x, r.y, r.width, r.height), resizable);
    if (frame)
        frame->placeQuietly(placed.x(), placed.y(), placed.width(), placed.height());
    else if (auto* dialog = dynamic_cast<DialogWindow*>(widget))
        dialog->placeQuietly(placed.x(), placed.y(), placed.width(), placed.height());
    if (frame && placed.size() != QSize(r.width, r.height)) reportPlacement(hwnd);
}

void QtDriver::reportPlacement(HWND hwnd) {
    // A size or place goes to the layer as both, since the layer keeps the bottom left
    // corner where Qt keeps the top left one.
    QWidget* w = widgetFor(hwnd);
    if (!w) return;
    QRect g = w->geometry();
    PmRect wanted = toPm({g.x(), g.y(), g.width(), g.height()}, screenArea().height());
    userPlacements_[hwnd] = wanted;
    pm::input::sizeWindow(hwnd, wanted.cx, wanted.cy);
    pm::input::moveWindow(hwnd, wanted.x, wanted.y);
}

void QtDriver::placeHelpWindow() {
    // Its standard size, in the middle of the screen the user works on, whole: the same
    // place each time it opens, wherever it was moved before it was closed.
    QFontMetrics metrics(helpText_->font());
    QRect wanted(0, 0, metrics.averageCharWidth() * 100, metrics.height() * 34);  // a panel's lines whole
    wanted.moveCenter(middleOfWorkingScreen());
    help_->setGeometry(wholeOnScreen(help_, wanted, true));
}

void QtDriver::refreshGeometry(HWND hwnd) {
    QWidget* widget = widgetFor(hwnd);
    std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
    if (!widget || !view) return;
    if (widget->isWindow()) {
        PmRect now = pmRectOf(*view);
        auto placement = userPlacements_.find(hwnd);
        if (placement != userPlacements_.end()) {
            // The layer is catching up with what the user did: a size or a place that is
            // already the user's is on its way, anything else is the program's own move.
            const PmRect& wanted = placement->second;
            if (samePlace(now, wanted) && sameSize(now, wanted)) {
                userPlacements_.erase(placement);
                return;
            }
            if (samePlace(now, wanted) || sameSize(now, wanted)) return;
            userPlacements_.erase(placement);
        }
        placeTopLevel(hwnd);
    } else if (!(view->kind == WindowKind::client && dynamic_cast<FrameWindow*>(widget->window()) &&
                 static_cast<FrameWindow*>(widget->window())->clientArea() == widget)) {
        std::optional<pm::view::WindowView> parent = pm::view::window(view->parent);
        int parentHeight = parent ? static_cast<int>(parent->cy) : widget->parentWidget()->height();
        QtRect r = toQt(pmRectOf(*view), parentHeight);
        widget->setGeometry(r.x, r.y, r.width, r.height);
    }
    // Children stand at distances from this window's bottom edge.
    for (HWND child : view->children)
        if (widgetFor(child)) refreshGeometry(child);
}

void QtDriver::refreshText(HWND hwnd) {
    QWidget* widget = widgetFor(hwnd);
    std::optional<pm::view::WindowView> view = pm::view::window(hwnd);
    if (!widget || !view) return;
    if (widget->isWindow())
        widget->setWindowTitle(displayText(view->text));
    else if (auto* label = dynamic_cast<QLabel*>(widget))
        label->setText(displayText(view->text));
    else if (auto* button = dynamic_cast<QAbstractButton*>(widget))
        button->setText(menuText(view->text));
}

void QtDriver::refreshButton(HWND hwnd) {
    auto* box = dynamic_cast<QCheckBox*>(widgetFor(hwnd));
    std::optional<pm::view::ButtonView> state = pm::view::button(hwnd);
    if (box && state) box->setChecked(state->checkState != 0);
}

void QtDriver::refreshMle(HWND hwnd) {
    unsigned changes = takeFolded(hwnd);
    auto* mle = dynamic_cast<MleView*>(widgetFor(hwnd));
    std::optional<pm::view::MleView> view = pm::view::mle(hwnd);
    if (!mle || !view) return;
    using namespace ::display;
    if (changes & mleSettings) {
        mle->setModelReadOnly(view->readOnly);
        mle->setModelWrap(view->wordWrap);
    }
    if (changes & mleColours) mle->setModelColors(colorOfIndex(view->textColor), colorOfIndex(view->backColor));
    if (changes & mleText) mle->setModelText(view->text);
    if (changes & (mleText | mleSelection)) mle->setModelSelection(view->anchor, view->cursor);
    if (changes & mleFirstChar) mle->setFirstLine(view->firstChar);
}

void QtDriver::refreshContainer(HWND hwnd) {
    unsigned changes = takeFolded(hwnd);
    auto* container = dynamic_cast<ContainerView*>(widgetFor(hwnd));
    std::optional<pm::view::ContainerView> view = pm::view::container(hwnd);
    if (!container || !view) return;
    using namespace ::display;
    if (changes & (containerInfo | containerFields)) {
        container->setTitle(displayText(view->title), view->flWindowAttr & CA_CONTAINERTITLE,
                            view->flWindowAttr & CA_TITLESEPARATOR);
        bool titles = view->flWindowAttr & CA_DETAILSVIEWTITLES;
        container->leftView()->header()->setVisible(titles);
        container->rightView()->header()->setVisible(titles);
        std::vector<ContainerColumn> columns;
        for (const pm::view::ColumnView& column : view->columns)
            columns.push_back({displayText(column.title), alignmentOf(column.flData)});
        container->setColumns(std::move(columns), view->lastLeftColumn, view->splitBar);
        changes |= containerRecords;  // columns reset the model: its rows come again
    }
    if (changes & (containerRecords | containerEmphasis)) {
        QLocale locale = QLocale::system();
        std::vector<ContainerRow> rows;
        rows.reserve(view->rows.size());
        for (const pm::view::RowView& row : view->rows) {
            ContainerRow shown;
            shown.record = reinterpret_cast<std::uintptr_t>(row.record);
            shown.selected = row.flRecordAttr & CRA_SELECTED;
            shown.groupStart = row.flRecordAttr & CRA_GROUPSTART;
            shown.cursored = row.flRecordAttr & CRA_CURSORED;
            for (std::size_t c = 0; c < row.cells.size(); ++c)
                shown.cells << cellText(row.cells[c], c < view->columns.size() ? view->columns[c].flData : CFA_STRING,
                                        locale);
            rows.push_back(std::move(shown));
        }
        container->setRows(std::move(rows));
    }
}

// ---- Message boxes ------------------------------------------------------------------------

void QtDriver::openMessageBox(HWND box) {
    if (messageBoxWidget(box)) return;
    std::optional<pm::view::MessageBoxView> view = pm::view::messageBox(box);
    if (!view) return;  // answered already
    QWidget* owner = widgetFor(view->owner);
    QPointer<QWidget> ownerWindow = owner ? owner->window() : nullptr;
    auto* message = new QMessageBox;
    message->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->setWindowTitle(displayText(view->title));
    message->setTextFormat(Qt::PlainText);
    message->setText(displayText(view->text));
    message->setIcon(QMessageBox::NoIcon);
    std::vector<ULONG> buttons = view->buttons.empty() ? std::vector<ULONG>{MBID_OK} : view->buttons;
    // MB_DEFBUTTON2 and MB_DEFBUTTON3 make the second or third button the one Enter presses.
    const std::size_t defaultButton = (view->style & MB_DEFBUTTON3) ? 2 : (view->style & MB_DEFBUTTON2) ? 1 : 0;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const ULONG mbid = buttons[i];
        QPushButton* button = message->addButton(standardButtonOf(mbid));
        QObject::connect(button, &QAbstractButton::clicked, [box, mbid] { pm::input::answerMessageBox(box, mbid); });
        if (i == defaultButton) message->setDefaultButton(button);
    }
    // Wide enough for its title to stand whole in the title bar.
    if (auto* grid = qobject_cast<QGridLayout*>(message->layout())) {
        int titleWidth = QFontMetrics(message->font()).horizontalAdvance(message->windowTitle()) + 120;
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0,
                      1, grid->columnCount());
    }
    boxes_[box] = message;
    message->show();
    // Over the middle of its owner, which takes no input until the box is answered (else of
    // the screen), and whole on the screen.
    auto place = [message, ownerWindow] {
        const QRect frame = message->frameGeometry();
        const QPoint decoration = message->geometry().topLeft() - frame.topLeft();
        QRect wanted = frame;
        wanted.moveCenter(ownerWindow ? ownerWindow->frameGeometry().center() : middleOfWorkingScreen());
        wanted = QRect(wanted.topLeft() + decoration, message->size());
        message->move(wholeOnScreen(message, wanted, false).topLeft() - decoration);
    };
    place();
    PlaceWhenExposed::watch(message, place);
    if (ownerWindow) ownerBlocker().block(ownerWindow, message);
    if (windowShownHook_) windowShownHook_();
    bringToFront(message);
    // Painted once more when the window system has put it up, in case the first paint came
    // before the window could be seen.
    QTimer::singleShot(0, message, [message] { message->update(); });
}

void QtDriver::closeMessageBox(HWND box) {
    auto it = boxes_.find(box);
    if (it == boxes_.end()) return;
    if (QMessageBox* message = it->second.data()) message->close();
    boxes_.erase(it);
}

}  // namespace os2::display::qt
