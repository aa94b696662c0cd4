/*
 * Forks an Xvfb process, learns its display number through a pipe that doubles as the ready
 * signal, and keeps the pid so that kill or the destructor can end and reap it.
 */
#include "tests/xserver/ownxserver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvaktest {

OwnXServer::~OwnXServer() { kill(); }

bool OwnXServer::start(std::string* why) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) {
    *why = "Xvfb is not installed (Debian package xvfb)";
    return false;
  }
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    *why = "no pipe for Xvfb";
    return false;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // Should the test die first, the server goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(ready[1], 3);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
            "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  // The parent's write end must be closed by now, or a server that exits without writing would
  // never produce the end of file that stops this read.
  std::string number;
  char c;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;  // the server says when ready
  ::close(ready[0]);
  if (number.empty()) {
    *why = "Xvfb did not start";
    kill();
    return false;
  }
  display_ = ":" + number;
  return true;
}

void OwnXServer::kill() {
  // No child is held; passing -1 on to ::kill would signal every process it may.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace zorvaktest
