// The progress line: on a terminal only, after about a second, never with --quiet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "cli/fake_office.h"
#include "cli/shop_fixture.h"

namespace qz::test {
namespace {

// A pseudo-terminal that passes bytes unchanged; the command's standard error goes to its slave.
class PseudoTerminal {
public:
  PseudoTerminal() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
  }
  ~PseudoTerminal() {
    CloseSlave();
    ::close(master_);
  }
  int Slave() const { return slave_; }
  void CloseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }
  // What was written to the terminal, once every writer has closed it.
  std::string ReadAll() {
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
      else if (n < 0 && errno == EINTR) continue;
      else return text;  // EIO: no writer is left
    }
  }

private:
  int master_ = -1, slave_ = -1;
};

class ProgressTest : public ShopTest {
protected:
  // Two invoices to PDF, converted one by one by a stand-in for LibreOffice that takes 1.5 s each,
  // so that the run takes over a second whatever the machine.
  std::vector<std::string> SlowArgs(const std::vector<std::string>& more) {
    std::vector<std::string> args{Write("t.rtf", Doc(Field("Invoices:no"))), "--db", db, "--query",
                                  "Invoices=SELECT * FROM invoices WHERE id < 3", "--each", "Invoices",
                                  "-o", dir.File("out/{Invoices.id}.pdf"), "-j", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  CliOptions SlowOptions(const FakeOffice& office) {
    CliOptions opts;
    opts.env = {office.Env()};
    return opts;
  }
};

TEST_F(ProgressTest, OnATerminalTheLineCountsDocumentsAndIsClearedAtTheEnd) {
  const FakeOffice office(dir.Path().string(), 1.5);
  PseudoTerminal terminal;
  CliOptions opts = SlowOptions(office);
  opts.stderrFd = terminal.Slave();
  CliProcess process(SlowArgs({}), opts);
  terminal.CloseSlave();
  const std::string err = terminal.ReadAll();
  const CliResult r = process.Wait();
  EXPECT_EQ(r.exitCode, 0) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex("^\rqzrtf: [0-2] of 2 documents, [1-9][0-9]*\\.[0-9] s\x1b\\[K")))
      << err;
  EXPECT_EQ(err.substr(err.size() >= 4 ? err.size() - 4 : 0), "\r\x1b[K") << "the line is cleared";
  EXPECT_EQ(FilesIn("out"), (std::vector<std::string>{"1.pdf", "2.pdf"}));
}

TEST_F(ProgressTest, OnATerminalTheLineCountsTheRecordsOfTheOutermostScan) {
  // The template comes through a named pipe 1.2 s after the command opened it, so that the run
  // takes longer than a second before its scan begins.
  const std::string fifo = dir.File("t.rtf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PseudoTerminal terminal;
  CliOptions opts;
  opts.stderrFd = terminal.Slave();
  CliProcess process({fifo, "-o", dir.File("out.rtf"), "--db", db, "--query", "Invoices=SELECT * FROM invoices"}, opts);
  terminal.CloseSlave();
  const int pipe = ::open(fifo.c_str(), O_WRONLY);  // waits for the command to open it
  ASSERT_GE(pipe, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const std::string tmpl = Doc(Field("SCAN(Invoices)") + Field("Invoices:id") + Field("ENDSCAN"));
  EXPECT_EQ(::write(pipe, tmpl.data(), tmpl.size()), static_cast<ssize_t>(tmpl.size()));
  ::close(pipe);
  const std::string err = terminal.ReadAll();
  const CliResult r = process.Wait();
  EXPECT_EQ(r.exitCode, 0) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex("^\rqzrtf: 0 of 3 records, [1-9][0-9]*\\.[0-9] s\x1b\\[K"))) << err;
  EXPECT_EQ(err.substr(err.size() >= 4 ? err.size() - 4 : 0), "\r\x1b[K") << "the line is cleared";
  EXPECT_EQ(ReadFile(dir.File("out.rtf")), Doc("\\lang0 1\\lang0 2\\lang0 3"));
}

TEST_F(ProgressTest, NothingWithQuietOrWhenStandardErrorIsNoTerminal) {
  const FakeOffice office(dir.Path().string(), 1.5);
  {
    PseudoTerminal terminal;
    CliOptions opts = SlowOptions(office);
    opts.stderrFd = terminal.Slave();
    CliProcess process(SlowArgs({"--quiet"}), opts);
    terminal.CloseSlave();
    EXPECT_EQ(terminal.ReadAll(), "") << "--quiet";
    EXPECT_EQ(process.Wait().exitCode, 0);
  }
  const CliResult r = RunCli(SlowArgs({}), SlowOptions(office));  // standard error to a file
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace qz::test
