// The command's files: what it refuses to overwrite, the kinds of output and template it takes,
// and what is left after signals, full disks, missing memory and broken standard output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/run_cli.h"
#include "data/sqlitedataset.h"
#include "support/tempdir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// A template that fails in its run pass: no data set A.
const std::string kFailing = Doc(Field("SCAN(A)") + "x" + Field("ENDSCAN"));

// The names in a folder.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file of `size` bytes that begins with `head` and holds zeros after it, without using the disk.
void SparseFile(const std::string& path, const std::string& head, int64_t size) {
  WriteFile(path, head);
  fs::resize_file(path, static_cast<uintmax_t>(size));
}

// Writes `bytes` into the FIFO `path` from another thread, once a reader opens it (a reader that
// leaves early makes the write fail, not the test end).
class FifoWriter {
public:
  FifoWriter(std::string path, std::string bytes)
      : thread_([p = std::move(path), b = std::move(bytes)] {
          sigset_t pipe;
          sigemptyset(&pipe);
          sigaddset(&pipe, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
          WriteFile(p, b);
        }) {}
  ~FifoWriter() { thread_.join(); }

private:
  std::thread thread_;
};

using CliFilesTest = CliFolderTest;

TEST_F(CliFilesTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsTouched) {
  const std::string tmpl = Write("t.rtf", kFailing);
  const std::string csv = Write("a.csv", "n\n1\n");
  const std::string json = Write("a.json", R"([{"n": 1}])");
  const std::string db = dir.File("a.db");
  TQzSQLiteDataSet::ExecuteScript(db, "CREATE TABLE t(n); INSERT INTO t VALUES(1);");
  fs::create_hard_link(tmpl, dir.File("hard.rtf"));
  fs::create_symlink(tmpl, dir.File("soft.rtf"));
  const std::vector<std::string> inputs{"--csv", "C=" + csv, "--json", "J=" + json, "--db", db, "--query", "Q=SELECT n FROM t"};
  struct Case {
    std::string output;
    std::string what;
  } cases[] = {
      {tmpl, "the template"},
      {"./t.rtf", "the template"},  // another spelling, from the template's folder
      {dir.File("hard.rtf"), "the template"},
      {dir.File("soft.rtf"), "the template"},
      {csv, "the data file of C"},
      {json, "the data file of J"},
      {db, "the data file of Q"},
  };
  const std::vector<std::string> before = Names(dir.Path());
  const std::string dbBytes = ReadFile(db);
  for (const Case& c : cases) {
    std::vector<std::string> args{tmpl, "-o", c.output};
    args.insert(args.end(), inputs.begin(), inputs.end());
    CliOptions opts;
    opts.workDir = dir.Path().string();
    const CliResult r = RunCli(args, opts);
    EXPECT_EQ(r.exitCode, 2) << c.output;
    EXPECT_EQ(r.err, "qzrtf: the output " + c.output + " is " + c.what + "; choose another output file\n" + kUsageLine);
    EXPECT_EQ(ReadFile(tmpl), kFailing) << c.output;
    EXPECT_EQ(ReadFile(csv), "n\n1\n");
    EXPECT_EQ(ReadFile(db), dbBytes);
    EXPECT_EQ(Names(dir.Path()), before) << c.output;
  }
}

TEST_F(CliFilesTest, OutputsThatAreNotPlainFiles) {
  const std::string tmpl = Write("t.rtf", Doc("report"));
  const std::string report = Doc("report");
  TempDir other;

  // A FIFO is written into and stays a FIFO.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string fromFifo;
  std::thread reader([&] { fromFifo = ReadFile(fifo); });
  const CliResult toFifo = RunCli({tmpl, "-o", fifo});
  reader.join();
  EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err;
  EXPECT_EQ(fromFifo, report);
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A symbolic link is followed: its target is replaced in its own folder, the link stays.
  const std::string target = other.File("target.rtf");
  WriteFile(target, "old");
  fs::create_symlink(target, dir.File("link.rtf"));
  fs::create_symlink(other.File("new.rtf"), dir.File("dangling.rtf"));
  for (const char* link : {"link.rtf", "dangling.rtf"}) {
    const CliResult r = RunCli({tmpl, "-o", dir.File(link)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.File(link))) << link;
    EXPECT_EQ(ReadFile(dir.File(link)), report) << link;
  }
  EXPECT_EQ(Names(other.Path()), (std::vector<std::string>{"new.rtf", "target.rtf"}));

  // A directory is an error and stays as it was, even when empty.
  fs::create_directory(dir.File("folder"));
  const CliResult toDir = RunCli({tmpl, "-o", dir.File("folder")});
  EXPECT_EQ(toDir.exitCode, 1);
  EXPECT_EQ(toDir.err, "qzrtf: Cannot create file \"" + dir.File("folder") + "\". Is a directory\n");
  EXPECT_TRUE(fs::is_directory(dir.File("folder")));

  // A name for standard output itself writes there (as /dev/stdout does).
  fs::create_symlink("/proc/self/fd/1", dir.File("stdout"));
  const std::string captured = other.File("captured");
  CliOptions toStdout;
  toStdout.stdoutFile = captured;
  const CliResult viaName = RunCli({tmpl, "-o", dir.File("stdout")}, toStdout);
  EXPECT_EQ(viaName.exitCode, 0) << viaName.err;
  EXPECT_EQ(ReadFile(captured), report);
  EXPECT_TRUE(fs::is_symlink(dir.File("stdout")));

  EXPECT_EQ(Names(dir.Path()),
            (std::vector<std::string>{"dangling.rtf", "fifo", "folder", "link.rtf", "stdout", "t.rtf"}));
}

// A character device of its own (root only), so that no failure can harm the system's /dev.
TEST_F(CliFilesTest, CharacterDevicesAreWrittenThrough) {
  const std::string null = dir.File("null"), full = dir.File("full");
  if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "making device nodes needs privileges";
  if (const int fd = ::open(null.c_str(), O_WRONLY); fd < 0)
    GTEST_SKIP() << "device nodes cannot be opened here";
  else
    ::close(fd);
  const std::string tmpl = Write("t.rtf", Doc("report"));
  const CliResult toNull = RunCli({tmpl, "-o", null});
  EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
  EXPECT_TRUE(fs::is_character_file(null));
  const CliResult toFull = RunCli({tmpl, "-o", full});
  EXPECT_EQ(toFull.exitCode, 1);
  EXPECT_EQ(toFull.err, "qzrtf: Cannot write \"" + full + "\". No space left on device\n");
  EXPECT_TRUE(fs::is_character_file(full));
}

TEST_F(CliFilesTest, AReplacedReportKeepsItsPermissions) {
  const std::string tmpl = Write("t.rtf", Doc("report"));
  const std::string out = dir.File("out.rtf");
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0200), fs::perms(0755)}) {
    WriteFile(out, "old");
    fs::permissions(out, mode);
    const CliResult r = RunCli({tmpl, "-o", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(out), Doc("report"));
    EXPECT_EQ(fs::status(out).permissions(), mode);
  }
  // A new report gets what any new file gets.
  fs::remove(out);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(RunCli({tmpl, "-o", out}).exitCode, 0);
  EXPECT_EQ(fs::status(out).permissions(), fs::perms(0666 & ~mask));
}

// A read-only report is not replaced, as cp and the shell would not replace it, unless --force is
// given. Root may write any file: for root a file is read-only when its owner may not write it.
TEST_F(CliFilesTest, AReadOnlyReportIsReplacedOnlyWithForce) {
  const std::string tmpl = Write("t.rtf", Doc("report"));
  const std::string out = dir.File("out.rtf");
  const bool root = ::geteuid() == 0;
  const uid_t otherUser = 54321;
  struct Case {
    mode_t mode;
    bool otherOwner;  // the file belongs to another user (made only by root)
    bool force;
    bool replaced;
  } cases[] = {
      {0444, false, false, false}, {0400, false, false, false}, {0444, false, true, true},
      {0644, true, false, root},   {0444, true, false, false},  {0444, true, true, true},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.mode) + (c.otherOwner ? " of another user" : "") + (c.force ? " --force" : "");
    fs::remove(out);
    WriteFile(out, "old");
    ::chmod(out.c_str(), c.mode);
    if (c.otherOwner && (!root || ::chown(out.c_str(), otherUser, otherUser) != 0)) continue;
    std::vector<std::string> args{tmpl, "-o", out};
    if (c.force) args.push_back("--force");
    const CliResult r = RunCli(args);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << what;
    EXPECT_EQ(st.st_uid, c.otherOwner ? otherUser : ::geteuid()) << what;
    if (c.replaced) {
      EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
      EXPECT_EQ(ReadFile(out), Doc("report")) << what;
    } else {
      EXPECT_EQ(r.exitCode, 1) << what;
      EXPECT_EQ(r.err, "qzrtf: Cannot create file \"" + out + "\". Permission denied\n") << what;
      EXPECT_EQ(ReadFile(out), "old") << what;
    }
  }
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"out.rtf", "t.rtf"}));

  // The documents of --each the same way.
  const std::string csv = Write("a.csv", "id\n1\n2\n");
  fs::create_directory(dir.File("out"));
  for (const bool force : {false, true}) {
    WriteFile(dir.File("out/1.rtf"), "old");
    ::chmod(dir.File("out/1.rtf").c_str(), 0444);
    std::vector<std::string> args{tmpl, "--csv", "A=" + csv, "--each", "A", "-o", "out/{A.id}.rtf", "-j", "1", "--keep-going"};
    if (force) args.push_back("--force");
    const CliResult r = RunCli(args, "", dir.Path().string());
    EXPECT_EQ(ReadFile(dir.File("out/2.rtf")), Doc("report"));
    if (force) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(ReadFile(dir.File("out/1.rtf")), Doc("report"));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "qzrtf: record 1 of A (id=1), out/1.rtf: Cannot create file \"out/1.rtf\". Permission denied\n"
                       "qzrtf: 1 of 2 documents failed\n");
      EXPECT_EQ(ReadFile(dir.File("out/1.rtf")), "old");
    }
  }
}

// Another user's symbolic link in a world-writable sticky folder (/tmp) is not followed, whatever the
// system's setting for such links: root's report would otherwise replace whatever it points to.
// Links are followed where the kernel's rule for sticky folders follows them.
TEST_F(CliFilesTest, LinksInStickyFoldersAreFollowedOnlyAsTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user can only be made by root";
  const uid_t otherUser = 54321;
  const std::string tmpl = Write("t.rtf", Doc("report"));
  TempDir elsewhere;
  const std::string victim = elsewhere.File("victim.conf");
  struct Case {
    const char* what;
    mode_t folderMode;
    bool folderOfOther;  // the folder belongs to the other user
    bool linkOfOther;    // the link belongs to the other user
    bool dangling;       // the link leads to a file that does not exist
    const char* output;  // in the folder
    bool followed;
  } cases[] = {
      {"another user's link in a sticky folder", 01777, false, true, false, "report.rtf", false},
      {"another user's dangling link in a sticky folder", 01777, false, true, true, "report.rtf", false},
      {"another user's link to a folder in a sticky folder", 01777, false, true, false, "report.rtf/in.rtf", false},
      {"the user's own link in a sticky folder", 01777, false, false, false, "report.rtf", true},
      {"the folder owner's link in a sticky folder", 01777, true, true, false, "report.rtf", true},
      {"another user's link in a folder that is not sticky", 0777, false, true, false, "report.rtf", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = dir.File("folder" + std::to_string(++n));
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    if (c.folderOfOther) {
      ASSERT_EQ(::chown(folder.c_str(), otherUser, otherUser), 0);
    }
    WriteFile(victim, "secret");
    const bool toFolder = std::string(c.output).find('/') != std::string::npos;
    const std::string pointsTo = toFolder ? elsewhere.Path().string() : c.dangling ? elsewhere.File("new.conf") : victim;
    const std::string link = folder + "/report.rtf";
    fs::create_symlink(pointsTo, link);
    if (c.linkOfOther) {
      ASSERT_EQ(::lchown(link.c_str(), otherUser, otherUser), 0);
    }
    const std::string out = folder + "/" + c.output;
    const CliResult r = RunCli({tmpl, "-o", out});
    EXPECT_TRUE(fs::is_symlink(link)) << c.what;
    if (c.followed) {
      EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
      EXPECT_EQ(ReadFile(victim), Doc("report")) << c.what;
    } else {
      EXPECT_EQ(r.exitCode, 1) << c.what;
      EXPECT_EQ(r.err, "qzrtf: Cannot create file \"" + out + "\". The symbolic link \"" + link +
                           "\" in a world-writable sticky folder belongs to another user and is not followed\n")
          << c.what;
      EXPECT_EQ(ReadFile(victim), "secret") << c.what;
      EXPECT_EQ(Names(elsewhere.Path()), std::vector<std::string>{"victim.conf"}) << c.what;
    }
  }
}

// The command is stopped by a signal while its template (a FIFO) is half written: it ends with
// status 128 + the signal and leaves no file behind, in the temporary folder or beside the output.
TEST_F(CliFilesTest, SignalsLeaveNoTemporaryFiles) {
  TempDir tmp;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string fifo = dir.File("t.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CliOptions opts;
    opts.env = {"TMPDIR=" + tmp.Path().string()};
    CliProcess cli({fifo, "-o", dir.File("out.rtf")}, opts);
    {
      std::ofstream writer(fifo, std::ios::binary);  // opens once the command reads
      writer << "{\\rtf1 half" << std::flush;
      ::kill(cli.Pid(), sig);
      const CliResult r = cli.Wait();
      EXPECT_EQ(r.exitCode, 128 + sig) << strsignal(sig);
    }
    fs::remove(fifo);
    EXPECT_EQ(tmp.Count(), 0u) << strsignal(sig);
    EXPECT_EQ(dir.Count(), 0u) << strsignal(sig);
  }

  // Stopped while it copies a report of 2 MB to standard output, a pipe nobody reads to its end;
  // and a reader that goes away (SIGPIPE).
  const std::string tmpl = Write("big.rtf", Doc(std::string(2 << 20, 'x')));
  for (const bool readerLeaves : {false, true}) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    CliOptions opts;
    opts.stdoutFd = pipe[1];
    opts.env = {"TMPDIR=" + tmp.Path().string()};
    CliProcess cli({tmpl, "-o", "-"}, opts);
    ::close(pipe[1]);
    char first = 0;
    ASSERT_EQ(::read(pipe[0], &first, 1), 1);  // the report is being copied now
    if (readerLeaves)
      ::close(pipe[0]);
    else
      ::kill(cli.Pid(), SIGTERM);
    const CliResult r = cli.Wait();
    EXPECT_EQ(r.exitCode, 128 + (readerLeaves ? SIGPIPE : SIGTERM));
    if (!readerLeaves) ::close(pipe[0]);
    EXPECT_EQ(tmp.Count(), 0u);
  }
}

TEST_F(CliFilesTest, WriteFailuresNameTheFileAndTheReason) {
  TempDir tmp;
  const std::string tmpl = Write("t.rtf", Doc(std::string(200000, 'x')));
  const std::string out = dir.File("out.rtf");
  WriteFile(out, "old");
  struct Case {
    std::string output;
    std::string err;
  } cases[] = {
      {out, "qzrtf: Cannot write \"" + out + "\". File too large\n"},
      {"-", "qzrtf: Cannot write a temporary file in \"" + tmp.Path().string() + "\". File too large\n"},
  };
  for (const Case& c : cases) {
    CliOptions opts;
    opts.ulimit = "-f 100";  // blocks of 512 bytes: a 200 KB report does not fit
    opts.env = {"TMPDIR=" + tmp.Path().string()};
    const CliResult r = RunCli({tmpl, "-o", c.output}, opts);
    EXPECT_EQ(r.exitCode, 1) << c.output;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(out), "old");
    EXPECT_EQ(dir.Count(), 2u) << "no part file beside the output";
    EXPECT_EQ(tmp.Count(), 0u);
  }
  CliOptions noTmp;
  noTmp.env = {"TMPDIR=" + dir.File("none")};
  const CliResult r = RunCli({tmpl, "-o", "-"}, noTmp);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qzrtf: Can't create temporary file " + dir.File("none") + "/qzrXXXXXX. No such file or directory\n");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST_F(CliFilesTest, OutOfMemorySaysWhatWasBeingDone) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
  const std::string big = dir.File("big.rtf");
  SparseFile(big, "{\\rtf1 ", int64_t(1) << 30);
  CliOptions opts;
  opts.ulimit = "-v 600000";  // KB: less than the 1 GB template
  const CliResult r = RunCli({big, "-o", dir.File("out.rtf")}, opts);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qzrtf: out of memory while reading the template " + big + "\n");
  EXPECT_EQ(dir.Count(), 1u);
}

TEST_F(CliFilesTest, TemplatesFromPipesAndThingsThatAreNoTemplates) {
  const std::string fifo = dir.File("t.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string body = Doc(Field("V") + std::string(100000, 'y'));
  CliResult fromFifo;
  {
    FifoWriter writer(fifo, body);
    fromFifo = RunCli({fifo, "-o", "-", "--var", "V=x"});
  }
  EXPECT_EQ(fromFifo.exitCode, 0) << fromFifo.err;
  EXPECT_EQ(fromFifo.out, Doc("\\lang0 x" + std::string(100000, 'y')));

  struct Case {
    std::string templ;
    std::string err;
  } cases[] = {
      {dir.Path().string(), "qzrtf: Can't read file " + dir.Path().string() + ": it is a directory\n"},
      {"/dev/zero", "qzrtf: Can't read file /dev/zero: it is a device, not a file\n"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli({c.templ, "-o", "-"});
    EXPECT_EQ(r.exitCode, 1) << c.templ;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliFilesTest, TemplatesOver2GiBAreRefused) {
  for (const int64_t size : {int64_t(1) << 31, (int64_t(1) << 32) + 100}) {
    const std::string big = dir.File("big.rtf");
    SparseFile(big, "{\\rtf1 ", size);
    const CliResult r = RunCli({big, "-o", "-"});
    EXPECT_EQ(r.exitCode, 1) << size;
    EXPECT_EQ(r.err, "qzrtf: Template is too large: " + big + " has " + std::to_string(size) +
                         " bytes, at most 2147483646 are supported\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CliFilesTest, HelpVersionAndReportFailOnAFullOrClosedStandardOutput) {
  const std::string tmpl = Write("t.rtf", Doc("x"));
  struct Case {
    std::vector<std::string> args;
    const char* what;
  } cases[] = {{{"--help"}, "help"}, {{"--version"}, "version"}, {{tmpl, "-o", "-"}, "report"}};
  for (const Case& c : cases) {
    CliOptions full;
    full.stdoutFile = "/dev/full";
    const CliResult toFull = RunCli(c.args, full);
    EXPECT_EQ(toFull.exitCode, 1) << c.what;
    EXPECT_EQ(toFull.err, std::string("qzrtf: Cannot write the ") + c.what + " to standard output: No space left on device\n");

    CliOptions closed;
    closed.closeStdout = true;
    const CliResult toClosed = RunCli(c.args, closed);
    EXPECT_EQ(toClosed.exitCode, 1) << c.what;
    EXPECT_EQ(toClosed.err, std::string("qzrtf: Cannot write the ") + c.what + " to standard output: Bad file descriptor\n");
  }
}

}  // namespace
}  // namespace qz::test
