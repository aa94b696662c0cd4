// The top-level windows: a standard frame (title, icon, action bar, client area) and a dialog
// frame. Neither closes, resizes or moves itself behind the layer's back: each reports what
// the user did, and the layer's answer comes back as a model change.
#pragma once

#include <QDialog>
#include <QMainWindow>

#include <functional>
#include <string>
#include <vector>

namespace os2::display::qt {

struct ActionBarItem {
    unsigned short id = 0;
    std::string text;
};

// What a top-level window reports; sizes and positions are those of the window itself
// (without the window manager's decoration), positions measured from the screen's top left.
struct TopWindowHandlers {
    std::function<void()> closeRequested;  // the title bar's close button, Alt+F4
    std::function<void()> escapePressed;   // dialogs only
    std::function<void(int width, int height)> resizedByUser;
    std::function<void(int x, int y)> movedByUser;
    std::function<void(unsigned short id)> actionChosen;
};

class FrameWindow : public QMainWindow {
public:
    explicit FrameWindow(TopWindowHandlers handlers);

    void setActionBar(const std::vector<ActionBarItem>& items);
    QWidget* clientArea() const { return client_; }
    // Places the window without reporting the change back as the user's.
    void placeQuietly(int x, int y, int width, int height);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TopWindowHandlers handlers_;
    QWidget* client_;
    bool placing_ = false;
};

class DialogWindow : public QDialog {
public:
    explicit DialogWindow(TopWindowHandlers handlers);
    void placeQuietly(int x, int y, int width, int height);

    // Escape and the close button ask the layer; the dialog closes when its frame goes.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TopWindowHandlers handlers_;
};

}  // namespace os2::display::qt
