/*
 * Drives PostgreSQL's command-line tools through the shell to give tests a throwaway server. The
 * constructor makes a directory, hands it to nobody under root, runs initdb and then start(); a
 * step that fails sets reason_ and leaves running_ false. createDatabase() gives up at once unless
 * running_ is set. The destructor stops the server before it removes the directory.
 */
#include "tests/cli/catalog/pgserver.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace testing_catalog {

namespace {

constexpr const char* kBinaries = "/usr/lib/postgresql/15/bin/";

}  // namespace

PostgresServer::PostgresServer() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvak-pg-XXXXXX").string();
  // mkdtemp writes the final name over the X's in pattern itself. On failure directory_ stays
  // empty, which tells the destructor that there is nothing to remove.
  if (::mkdtemp(pattern.data()) == nullptr) {
    reason_ = "no temporary directory";
    return;
  }
  directory_ = pattern;
  if (::geteuid() == 0) {
    // The server refuses to run as root: it runs as nobody, in a directory of nobody's own.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::chown(directory_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      reason_ = "cannot give the server's directory to nobody";
      return;
    }
    asServer_ = "setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups -- ";
  }
  if (!run(asServer_ + kBinaries + "initdb -D " + directory_ +
               "/data -U zorvak -A trust -E UTF8 --locale=C --no-sync >" + directory_ +
               "/initdb.log 2>&1",
           "initdb"))
    return;
  start();
}

PostgresServer::~PostgresServer() {
  if (directory_.empty()) return;
  if (running_) (void)stop();
  std::error_code ignored;  // what cannot be removed stays in the temporary directory
  std::filesystem::remove_all(directory_, ignored);
}

bool PostgresServer::run(const std::string& command, const char* what) {
  if (std::system(command.c_str()) == 0) return true;
  reason_ = std::string(what) + " failed: " + command;
  return false;
}

// -w makes pg_ctl wait until the server accepts connections, so createDatabase() can follow at
// once.
bool PostgresServer::start() {
  running_ = run(asServer_ + kBinaries + "pg_ctl -D " + directory_ + "/data -l " + directory_ +
                     "/server.log -w -s -o \"-c listen_addresses='' -k " + directory_ +
                     " -c fsync=off -c max_connections=20\" start >/dev/null 2>&1",
                 "the server's start");
  return running_;
}

bool PostgresServer::stop() {
  const bool stopped = run(asServer_ + kBinaries + "pg_ctl -D " + directory_ +
                               "/data -w -s -m immediate stop >/dev/null 2>&1",
                           "the server's stop");
  // After a failed stop running_ stays true, so the destructor tries once more.
  if (stopped) running_ = false;
  return stopped;
}

std::string PostgresServer::createDatabase(const std::string& name) {
  if (!running_) return {};
  // createdb needs no asServer_ prefix: it is a client, and -h with a directory means the Unix
  // socket there.
  if (!run(std::string(kBinaries) + "createdb -h " + directory_ + " -U zorvak " + name, "createdb"))
    return {};
  return "postgresql:///" + name + "?host=" + directory_ + "&user=zorvak";
}

PostgresServer& sharedServer() {
  static PostgresServer server;
  return server;
}

}  // namespace testing_catalog
