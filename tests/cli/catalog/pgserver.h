// A private PostgreSQL server for the tests: initdb into a temporary directory, a Unix socket
// in that directory and no TCP port, run as `nobody` when the tests run as root; stopped and
// removed with the object. Nothing here uses a server the machine happens to run.
#pragma once

#include <string>

namespace testing_catalog {

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Whether it runs; reason() says why not.
  bool running() const { return running_; }
  const std::string& reason() const { return reason_; }
  // A new, empty database; its URL, or empty (with reason()) when it could not be made.
  std::string createDatabase(const std::string& name);
  // Stops it at once (as a crash would) and starts it again.
  bool stop();
  bool start();
  const std::string& socketDirectory() const { return directory_; }

 private:
  bool run(const std::string& command, const char* what);
  std::string directory_;
  std::string asServer_;  // the command prefix that runs a program as the server's user
  bool running_ = false;
  std::string reason_;
};

// The one server of this test program, started when first asked for.
PostgresServer& sharedServer();

}  // namespace testing_catalog
