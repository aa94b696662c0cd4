#include "os2/display/qt/guithread.h"

#include <QApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace os2::display::qt {

struct GuiThread::State {
    std::thread thread;
    QApplication* app = nullptr;              // owned by the GUI thread's stack
    std::atomic<QObject*> receiver{nullptr};  // lives on the GUI thread; target of queued calls
    std::thread::id guiId;
};

namespace {

// QApplication keeps pointers to argc and argv for its whole life.
int qtArgc = 1;
char qtArgv0[] = "zorvak";
char* qtArgv[] = {qtArgv0, nullptr};

}  // namespace

std::unique_ptr<GuiThread> GuiThread::start() {
    auto state = std::make_unique<State>();
    std::promise<bool> started;
    auto startedFuture = started.get_future();
    State* s = state.get();
    s->thread = std::thread([s, &started] {
        // QGuiApplication aborts the process when the platform plugin cannot start; the
        // caller checks for a display first (displayAvailable), so this is the rare case of
        // a display that goes away between the check and here.
        QApplication app(qtArgc, qtArgv);
        app.setQuitOnLastWindowClosed(false);  // PM decides when the program ends
        QObject receiver;
        s->app = &app;
        s->receiver = &receiver;
        s->guiId = std::this_thread::get_id();
        started.set_value(true);
        app.exec();
        s->receiver = nullptr;
        s->app = nullptr;
    });
    if (!startedFuture.get()) {
        s->thread.join();
        return nullptr;
    }
    return std::unique_ptr<GuiThread>(new GuiThread(std::move(state)));
}

GuiThread::GuiThread(std::unique_ptr<State> state) : state_(std::move(state)) {}

GuiThread::~GuiThread() {
    post([app = state_->app] { app->quit(); });
    if (state_->thread.joinable()) state_->thread.join();
}

bool GuiThread::post(std::function<void()> work) {
    QObject* receiver = state_->receiver;
    if (!receiver) return false;  // the event loop has ended: nothing will show any more
    return QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
}

void GuiThread::call(const std::function<void()>& work) {
    if (onGuiThread()) {
        work();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool queued = post([&] {
        work();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    if (!queued) return;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

bool GuiThread::onGuiThread() const { return std::this_thread::get_id() == state_->guiId; }

QApplication* GuiThread::application() const { return state_->app; }

}  // namespace os2::display::qt
