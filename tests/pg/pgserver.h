#pragma once
// A PostgreSQL server of the test program's own: a cluster in a temporary folder, started with
// pg_ctl on a Unix socket in that folder (no TCP port), as an unprivileged user when the tests run
// as root. A GoogleTest environment starts it before the first test and stops it after the last;
// an exit without the environment's tear-down and a fatal signal stop it as well.
//
// The freshly initialised cluster is kept as a template beside the temporary folders, so that the
// many short test processes copy it instead of each running initdb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::test {

class PgServer {
public:
  static PgServer& Instance();

  // Starts the server once; false (and Error() says why) when it cannot.
  bool Start();
  void Stop();
  bool Running() const { return running_; }
  const std::string& Error() const { return error_; }

  // A connection string for the server's superuser on `database`.
  std::string Conninfo(const std::string& database = "postgres") const;
  const std::string& SocketDir() const { return dir_; }

private:
  // The command line run as the server's user.
  std::vector<std::string> AsUser(std::vector<std::string> argv) const;

  std::string dir_;   // the temporary folder: socket, log and data directory
  std::string user_;  // the user the server runs as ("" for the current one)
  std::string bin_;
  bool running_ = false;
  std::string error_;
};

// Fails the current test with the reason when the server is not running.
#define QZ_REQUIRE_PG_SERVER() \
  ASSERT_TRUE(::qz::test::PgServer::Instance().Running()) << "PostgreSQL test server: " << ::qz::test::PgServer::Instance().Error()

// Runs every statement of `sql` on the test server as its superuser; fails the test on an error.
void PgExecute(const std::string& sql, const std::string& database = "postgres");
// A new empty database on the test server, for one test's tables; its name.
std::string PgFreshDatabase();

}  // namespace qz::test
