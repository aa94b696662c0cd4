// The transport of the same-user command channel: a Unix stream socket in a directory that
// only its owner can enter, served by one listener thread. A request is one line,
// "COMMAND <id>\n" with a decimal command id from 1 to 65535; the answer is one line, "OK\n"
// or "REFUSED <reason>\n". The listener accepts a peer only when the kernel's credentials of
// that peer (SO_PEERCRED) name this process's own user, and it accepts no other request.
// It serves many connections at once, each until its request deadline, so that a client that
// connects and sends nothing keeps nobody else waiting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace os2::ipc {

// What a caller learns from a failed call, with a text that names the cause.
struct ChannelError {
  bool failed = false;
  std::string text;
};

// The channel's directory for this user: $XDG_RUNTIME_DIR/zorvak when XDG_RUNTIME_DIR is an
// absolute path, otherwise $XDG_STATE_HOME/zorvak (by default ~/.local/state/zorvak), never a
// shared directory; empty when not even the home directory is known. The socket inside it is
// named command.sock.
std::string channeldirectory();
std::string channelsocket(const std::string& directory);

// Creates the directory (mode 0700, and any missing parent 0700) when it is missing, then
// checks that it is a real directory (not a link), owned by this user, with no access for
// group or others.
ChannelError preparedirectory(const std::string& directory);
// The same checks without creating anything.
ChannelError checkdirectory(const std::string& directory);

// Called on the listener thread for each accepted command; true when it was delivered.
using CommandSink = std::function<bool(unsigned command)>;

// A listening channel. The destructor stops the listener, joins it and removes the socket.
class Listener {
 public:
  // Listens at socketpath. A stale socket left by a process that has ended is replaced; a
  // socket that another live process serves is left alone and reported as an error. A
  // connection whose request is not complete within requestdeadline is refused and closed.
  static std::unique_ptr<Listener> open(
      const std::string& socketpath, CommandSink sink, ChannelError* error,
      std::chrono::milliseconds requestdeadline = std::chrono::seconds(1));
  // As open, but a socket that another live process serves is no error: the listener waits
  // and takes the channel over once that process stops serving it. It watches the socket's
  // directory, so a process that removes its socket as it ends hands over at once, and looks
  // again every `retry` for one that ended without removing it. nullptr only for the other
  // errors of open; `error` then tells why, and after a served socket it says so.
  static std::unique_ptr<Listener> openWhenFree(
      const std::string& socketpath, CommandSink sink, ChannelError* error,
      std::chrono::milliseconds retry = std::chrono::seconds(30),
      std::chrono::milliseconds requestdeadline = std::chrono::seconds(1));
  // The destructor removes the socket only when this listener served it.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const std::string& path() const;
  // Whether it listens at the path (false while it waits for another process to stop).
  bool serving() const;
  // Waits until it listens, at most `timeout`; true when it does.
  bool waitUntilServing(std::chrono::milliseconds timeout) const;

  struct State;

 private:
  explicit Listener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

enum class PostStatus {
  delivered,  // the listener accepted the command and handed it on
  norunning,  // nothing listens at the socket
  refused,    // the listener answered with a refusal (text in the error)
  failed,     // anything else: a bad directory, a peer of another user, a broken answer
};

// Sends one command to the listener at socketpath and waits for its answer.
PostStatus postcommand(const std::string& socketpath, unsigned command, ChannelError* error);

}  // namespace os2::ipc
