// An X server of a test's own (Xvfb), on a display number it picks itself, for the tests
// that only a real window system shows: nothing touches the user's display.
#pragma once

#include <sys/types.h>

#include <string>

namespace zorvaktest {

class OwnXServer {
 public:
  OwnXServer() = default;
  ~OwnXServer();  // the server ends with its owner
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  // Starts the server and waits until it accepts clients; false with the reason otherwise
  // (Xvfb not installed is a reason to skip).
  bool start(std::string* why);
  // ":N", empty until started.
  const std::string& display() const { return display_; }
  // Ends the server at once, as a crashed or disconnected display would go.
  void kill();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace zorvaktest
