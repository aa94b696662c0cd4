// The thread that runs Qt's event loop, apart from the program's threads.
//
// The program keeps the process's first thread as its PM main thread, so QApplication lives on
// a thread of its own. Every widget is created, changed and destroyed there; other threads hand
// work to it with post() (queued, returns at once) or call() (waits until the work has run).
#pragma once

#include <functional>
#include <memory>

class QApplication;

namespace os2::display::qt {

class GuiThread {
public:
    // Starts the thread and waits until QApplication exists. Returns null when Qt could not
    // connect to a display (the platform plugin failed).
    static std::unique_ptr<GuiThread> start();
    ~GuiThread();  // quits the event loop and joins the thread

    GuiThread(const GuiThread&) = delete;
    GuiThread& operator=(const GuiThread&) = delete;

    // Runs work on the GUI thread later, in the order posted. Safe from any thread. False
    // (and the work dropped) once the event loop has ended.
    bool post(std::function<void()> work);
    // Runs work on the GUI thread and waits for it; runs it directly on the GUI thread itself;
    // returns at once without running it once the event loop has ended.
    void call(const std::function<void()>& work);
    // True on the thread that runs Qt.
    bool onGuiThread() const;

    QApplication* application() const;

    struct State;

private:
    explicit GuiThread(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace os2::display::qt
