#include "os2/display/qt/qtdisplay.h"

#include "os2/display/qt/guithread.h"
#include "os2/display/qt/qtdriver.h"
#include "os2/pm/driver.h"
#include "os2/pm/model.h"
#include "os2/pm/pmqueue.h"

#include <QString>
#include <QtGlobal>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace os2::display {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The display lives until the process ends: the program ends with exit(), from any state.
qt::GuiThread* liveGui = nullptr;
qt::QtDriver* liveDriver = nullptr;
QtMessageHandler previousHandler = nullptr;
std::atomic<bool> guiRunning{false};
std::atomic<bool> displayLost{false};

// The display server went away (the session ended, a forwarded display dropped). Qt says so
// and then calls exit(1) on its own thread, in the middle of its event loop, which would tear
// the process down from under the program. Instead the program ends the way it ends at a
// system shutdown: its main queue gets WM_QUIT, it shuts down and exits with 0. Qt's thread
// never returns to Qt; with no server there is nothing left for it to do.
[[noreturn]] void displayConnectionLost() {
    displayLost = true;
    guiRunning = false;                 // nothing to close at exit: the windows went with the server
    ::display::installDriver(nullptr);  // the program's windows are no longer shown anywhere
    pm::postShutdown();
    for (;;) ::pause();
}

bool isConnectionLoss(QtMsgType type, const QString& message) {
    // Qt's xcb and wayland platforms word it so before they exit.
    return type == QtWarningMsg && guiRunning && liveGui && liveGui->onGuiThread() &&
           message.contains(QStringLiteral("connection broke"));
}

void qtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Once the server is gone, Qt's objects that exit() destroys complain that their thread
    // no longer runs; that thread waits for the end on purpose.
    if (displayLost) return;
    if (isConnectionLoss(type, message)) {
        if (previousHandler) previousHandler(type, context, message);
        displayConnectionLost();
    }
    if (type == QtFatalMsg && !guiRunning) {
        // Qt could not open the display it was pointed at; say so plainly and go.
        const char* display = std::getenv("WAYLAND_DISPLAY");
        if (!display || !*display) display = std::getenv("DISPLAY");
        std::fprintf(stderr, "zorvak: cannot open the display \"%s\". %s\n", display ? display : "",
                     noDisplayMessage());
        std::_Exit(1);
    }
    if (previousHandler) previousHandler(type, context, message);
}

void shutDownDisplay() {
    // Runs from exit(): stop sending to the driver, close the windows on the GUI thread and
    // stop it, so that nothing runs in Qt while the process tears down.
    if (!guiRunning.exchange(false)) return;
    ::display::installDriver(nullptr);
    // exit() called on Qt's own thread cannot wait for that thread to end.
    if (liveGui->onGuiThread()) return;
    liveGui->call([] {
        delete liveDriver;  // its windows go on the GUI thread, while Qt is still whole
        liveDriver = nullptr;
    });
    delete liveGui;
    liveGui = nullptr;
}

}  // namespace

void stopQt() { shutDownDisplay(); }

bool displayAvailable() {
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform) return false;
    std::string_view name(platform);
    return name.starts_with("offscreen") || name.starts_with("minimal") || name.starts_with("vnc");
}

namespace {

// A descriptor that closes itself.
struct Socket {
    int fd = -1;
    explicit Socket(int domain) : fd(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

// Connects without waiting longer than a second for a server that does not answer.
bool connects(const sockaddr* address, socklen_t length) {
    Socket s(address->sa_family);
    if (s.fd < 0) return false;
    if (::connect(s.fd, address, length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd wait{s.fd, POLLOUT, 0};
    if (::poll(&wait, 1, 1000) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool unixSocketAnswers(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return connects(reinterpret_cast<const sockaddr*>(&address), length);
}

bool xServerAnswers(const std::string& display) {
    // [host]:number[.screen]; no host (or "unix") is the local socket.
    std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.size() > 4 || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (host.empty() || host == "unix") {
        std::string path = "/tmp/.X11-unix/X" + number;
        return unixSocketAnswers(path, true) || unixSocketAnswers(path, false);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(6000 + std::stoi(number));
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool answers = false;
    for (addrinfo* a = found; a && !answers; a = a->ai_next) answers = connects(a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(found);
    return answers;
}

bool waylandAnswers(const std::string& name) {
    if (!name.empty() && name[0] == '/') return unixSocketAnswers(name, false);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    return unixSocketAnswers(std::string(runtime) + "/" + name, false);
}

}  // namespace

bool displayReachable() {
    if (!displayAvailable()) return false;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::string_view name(platform ? platform : "");
    if (name.starts_with("offscreen") || name.starts_with("minimal") || name.starts_with("vnc")) return true;
    if (isSet("WAYLAND_DISPLAY") && waylandAnswers(std::getenv("WAYLAND_DISPLAY"))) return true;
    return isSet("DISPLAY") && xServerAnswers(std::getenv("DISPLAY"));
}

const char* noDisplayMessage() {
    return "Zorvak needs a graphical display: start it from a desktop session (DISPLAY or "
           "WAYLAND_DISPLAY must be set).";
}

bool startQt() {
    if (liveGui) return true;
    if (!displayAvailable()) return false;
    pm::view::topLevelWindows();  // the window system's state first, so it outlives the display
    previousHandler = qInstallMessageHandler(qtMessages);
    std::unique_ptr<qt::GuiThread> gui = qt::GuiThread::start();
    if (!gui) return false;
    guiRunning = true;
    liveGui = gui.release();
    liveDriver = new qt::QtDriver(*liveGui);  // kept for the life of the process
    // exit() runs its handlers last registered first, and Qt registers the clean-up of
    // objects it makes for each new kind of window as it goes. Registering again after each
    // window shown keeps the display's shutdown ahead of them: the GUI thread stops before
    // anything it might still use is gone. The handler runs once.
    std::atexit(shutDownDisplay);
    liveDriver->onWindowShown([] {
        static int registrations = 0;  // GUI thread only; the kinds of window are few
        if (registrations < 64 && std::atexit(shutDownDisplay) == 0) ++registrations;
    });
    ::display::installDriver(liveDriver);
    return true;
}

}  // namespace os2::display
