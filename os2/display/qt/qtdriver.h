// The Qt display driver: shows pm's windows as Qt widgets and reports the user's input.
//
// Every notification from pm is turned into a queued call on the GUI thread, which re-reads
// the window from pm's view and brings its widget up to date; the notifying thread never
// waits for Qt. Changes of one MLE or container that come faster than Qt paints are folded
// into one update. Input goes back only through pm::input, which posts to the owner thread.
#pragma once

#include "os2/display/qt/geometry.h"
#include "os2/display/qt/guithread.h"
#include "os2/pm/driver.h"
#include "os2/pm/model.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QMessageBox;
class QTextBrowser;

namespace os2::display::qt {

class QtDriver final : public ::display::Driver {
public:
    // Takes its metrics from the running GUI thread (blocks until it has them).
    explicit QtDriver(GuiThread& gui);
    // On the GUI thread, once uninstalled: closes every window still shown.
    ~QtDriver() override;

    void windowCreated(HWND hwnd) override;
    void windowDestroyed(HWND hwnd) override;
    void windowShown(HWND hwnd, bool visible) override;
    void windowMoved(HWND hwnd) override;
    void windowTextChanged(HWND hwnd) override;
    void windowEnabled(HWND hwnd, bool enabled) override;
    void buttonChanged(HWND hwnd) override;
    void mleChanged(HWND hwnd, unsigned mleChanges) override;
    void containerChanged(HWND hwnd, unsigned containerChanges) override;
    void messageBoxOpened(HWND box) override;
    void messageBoxClosed(HWND box) override;
    void pointerChanged() override;
    void beep(ULONG frequency, ULONG duration) override;
    void showHelp(const std::string& windowTitle, const std::string& panelTitle, const std::string& panelText) override;
    SIZEL characterSize() const override;
    RECTL frameInsets(ULONG frameFlags) const override;

    // For tests and pictures, on the GUI thread: the widget showing a window, or null.
    QWidget* widgetFor(HWND hwnd) const;
    QWidget* messageBoxWidget(HWND box) const;
    QWidget* helpWindow() const;
    // The number of beeps sounded so far (any thread).
    unsigned beepsSounded() const { return beeps_.load(); }
    // Called on the GUI thread after a new kind of window has been shown (Qt may have made
    // process-wide objects of its own for it); startQt uses it to stay first at exit.
    void onWindowShown(std::function<void()> hook) { windowShownHook_ = std::move(hook); }

private:
    // All of these run on the GUI thread.
    void create(HWND hwnd);
    // One per kind of window: a new widget not yet parented, placed nor shown.
    QWidget* createFrame(HWND hwnd, const pm::view::WindowView& view);
    QWidget* createStatic(const pm::view::WindowView& view);
    QWidget* createButton(HWND hwnd, const pm::view::WindowView& view);
    QWidget* createMle(HWND hwnd, const pm::view::WindowView& view);
    QWidget* createContainer(HWND hwnd);
    // A new widget takes its place in its parent, or is shown on the screen.
    void placeCreatedChild(HWND hwnd, const pm::view::WindowView& view);
    void showCreatedTopLevel(HWND hwnd, const pm::view::WindowView& view);
    void refreshContents(HWND hwnd, const pm::view::WindowView& view);
    void destroy(HWND hwnd);
    void refreshGeometry(HWND hwnd);
    void refreshText(HWND hwnd);
    void refreshButton(HWND hwnd);
    void refreshMle(HWND hwnd);
    void refreshContainer(HWND hwnd);
    void openMessageBox(HWND box);
    void closeMessageBox(HWND box);
    void placeTopLevel(HWND hwnd);
    // Tells the layer where a top-level window now stands, as the user's own move would.
    void reportPlacement(HWND hwnd);
    void placeHelpWindow();
    // Raises and activates a top-level window; open message boxes stay above it.
    void bringToFront(QWidget* window);
    QWidget* parentWidgetFor(HWND parent) const;

    // Folds notifications for one window: the first queues the update, later ones only add
    // their bits until it has run.
    void queueFolded(HWND hwnd, unsigned bits, void (QtDriver::*update)(HWND));
    unsigned takeFolded(HWND hwnd);

    GuiThread& gui_;
    SIZEL character_{8, 16};
    int actionBarHeight_ = 0;

    std::map<HWND, QPointer<QWidget>> widgets_;    // GUI thread only
    std::map<HWND, QPointer<QMessageBox>> boxes_;  // GUI thread only
    // Where the user put a top-level window that the layer has not confirmed yet.
    std::map<HWND, PmRect> userPlacements_;  // GUI thread only
    QPointer<QWidget> help_;
    QPointer<QTextBrowser> helpText_;

    std::mutex foldedLock_;
    std::map<HWND, unsigned> folded_;
    std::atomic<unsigned> beeps_{0};
    std::function<void()> windowShownHook_;
    bool busyPointer_ = false;  // GUI thread only
};

}  // namespace os2::display::qt
