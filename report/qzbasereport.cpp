/*
 * Takes a template from memory, opens a finished file with the desktop's application and makes up
 * output file names. Both buffer overloads meet in the one that takes shared bytes, and both
 * refuse while a report runs. Opening a file spawns xdg-open and turns its outcome into a number,
 * above 32 for success; ShellErrorText gives the words for the failures. A generated name combines
 * a clock reading with a random number from the object's own generator.
 */
#include "report/qzbasereport.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <random>

#include "common/conscom.h"

extern char** environ;

namespace qz {

TQzBaseReport::TQzBaseReport() : FmtSett(DefaultFormatSettings()) {}

TQzBaseReport::~TQzBaseReport() = default;

void TQzBaseReport::SetTemplateBuffer(std::shared_ptr<const ByteArray> buffer, int32_t size) {
  if (FExecute) throw EIOError(std::string_view("Can't set template while executing report"));
  FSource.SetTemplateBuffer(std::move(buffer), size);
}

void TQzBaseReport::SetTemplateBuffer(ByteArray buffer) {
  if (FExecute) throw EIOError(std::string_view("Can't set template while executing report"));
  // The size is compared in 64 bits before it is narrowed to int32_t, so an oversized buffer
  // raises an error instead of losing its upper bits.
  if (static_cast<int64_t>(buffer.size()) > TQzTemplateSource::kMaxTemplateSize)
    throw EIOError(TQzTemplateSource::TooLargeText(u"the buffer", static_cast<int64_t>(buffer.size())));
  const auto size = static_cast<int32_t>(buffer.size());
  SetTemplateBuffer(std::make_shared<const ByteArray>(std::move(buffer)), size);
}

int TQzBaseReport::CtoN(const String& c) const { return FAliases.IndexOf(c); }

int TQzBaseReport::ShellOpenFile(const String& FileName, int ShowCmd) {
  const std::string name = StringToUtf8(FileName);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return 2;
  char prog[] = "xdg-open";
  std::string arg = name;
  char* argv[] = {prog, arg.data(), nullptr};
  pid_t pid;
  const int rc = ::posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ);
  if (rc == ENOENT) return 31;
  if (rc == ENOMEM) return 8;
  if (rc != 0) return 0;
  int status = 0;
  // Waits for xdg-open to end, so the call blocks until then; a wait interrupted by a signal is
  // started again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return 0;
  switch (WEXITSTATUS(status)) {
    case 0: return 42;
    case 2: return 2;   // the file does not exist
    case 3: return 31;  // no tool to open it
    // This still counts as a failure, since -1 is not above 32, and ShellErrorText answers it with
    // "Reason unknown."
    default: return -1;
  }
}

String ShellErrorText(int code) {
  switch (code) {
    case 0: return u"The operating system is out of memory or resources.";
    case 2: return u"The specified file was not found.";
    case 3: return u"The specified path was not found.";
    case 5: return u"The operating system denied access to the specified file.";
    case 8: return u"There was not enough memory to complete the operation.";
    case 11: return u"The .EXE file is invalid (non-Win32 .EXE or error in .EXE image).";
    case 26: return u"A sharing violation occurred.";
    case 27: return u"The filename association is incomplete or invalid.";
    case 28: return u"The DDE transaction could not be completed because the request timed out.";
    case 29: return u"The DDE transaction failed.";
    case 30: return u"The DDE transaction could not be completed because other DDE transactions were being processed.";
    case 31: return u"There is no application associated with the given filename extension.";
    case 32: return u"The specified dynamic-link library was not found.";
    default: return u"Reason unknown.";
  }
}

// --- TQzBaseRTFReport ----------------------------------------------------------------------------

TQzBaseRTFReport::TQzBaseRTFReport() { FSink.SetOutFile(u"outfile.doc"); }

String TQzBaseRTFReport::CreateFileName(const String& Directory, const String& Prefix) {
  return CreateFileName(Directory, Prefix, u".doc");
}

String TQzBaseRTFReport::CreateFileName(const String& Directory, const String& Prefix, const String& Extension) {
  String dir = Directory;
  // An empty directory skips the check and adds nothing before the prefix; any other must exist
  // and gets a closing slash if it lacks one.
  if (!dir.empty()) {
    struct stat st {};
    if (::stat(StringToUtf8(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw EIOError(u"CreateFileName: directory " + Directory + u" does not exist");
    if (dir.back() != u'/') dir += u'/';
  }
  String ext = Extension;
  if (!ext.empty() && ext.front() != u'.') ext.insert(ext.begin(), u'.');
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds of the monotonic clock, cut to 32 bits: 1234.567 seconds give 1234567, which is
  // 12D687 in hex once leading zeros are dropped below.
  const auto ticks = static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
  String t = IntToHex(ticks, 8);
  const size_t firstNonZero = t.find_first_not_of(u'0');
  // A reading of zero has no other digit to start from, so a single "0" is kept.
  t = firstNonZero == String::npos ? String(u"0") : t.substr(firstNonZero);
  const String r = IntToHex(std::uniform_int_distribution<uint32_t>(0, 65534)(FRandom), 4);
  return dir + Prefix + t + r + ext;
}

}  // namespace qz
