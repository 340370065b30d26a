/*
 * Turns the parsed command line into what a report run needs: the process's code page and locale,
 * the report's settings and variables, the template and the open data sets. The current code page
 * is shared by the whole process: ApplyProcessSettings sets it before a report is made, and
 * TemplateSource::Load may set it again from the template's bytes. Failures are raised, except
 * that SetUpReport returns its text, and memory running out during a read becomes an EOutOfMemory
 * that says what was being read.
 */
#include "cli/reportsetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/conscom.h"
#include "data/csvdataset.h"
#include "data/jsondataset.h"
#include "data/masterdetail.h"
#include "data/pgdataset.h"
#include "data/sqlitedataset.h"
#include "platform/codepage.h"
#include "platform/formatsettings.h"
#include "report/qzrtf.h"
#include "io/templatesource.h"

namespace qz::cli {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

// All of a descriptor; raises EReadError when it cannot be read, EIOError when it is too large for
// a template.
ByteArray ReadWhole(int fd, const std::string& name) {
  ByteArray bytes;
  uint8_t chunk[65536];
  try {
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n == 0) return bytes;
      if (n < 0) {
        // A signal can interrupt the read before any byte has arrived; nothing is lost, so it is
        // tried again.
        if (errno == EINTR) continue;
        throw EReadError("Cannot read the template from " + name + ": " + ErrnoText());
      }
      // Checked before the chunk is added, so the buffer never grows past the limit. The size in
      // the error is what has been read so far, not the whole input's; exactly the limit still
      // passes.
      const int64_t size = static_cast<int64_t>(bytes.size()) + n;
      if (size > TQzTemplateSource::kMaxTemplateSize)
        throw EIOError(TQzTemplateSource::TooLargeText(Utf8ToString(name), size));
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("out of memory while reading the template from " + name);
  }
}

// The template when it can be read only once (standard input, a pipe such as <(...)); nothing for
// other files.
std::optional<ByteArray> ReadOnceOnlyTemplate(const std::string& path) {
  if (path == "-") return ReadWhole(STDIN_FILENO, "standard input");
  struct stat st {};
  // A path that stat cannot find counts as an ordinary file here, so its error comes from whoever
  // opens it later.
  if (::stat(path.c_str(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EReadError("Cannot read the template from " + path + ": " + ErrnoText());
  try {
    ByteArray bytes = ReadWhole(fd, path);
    ::close(fd);
    return bytes;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// A template file read as the report reads it, with the report's messages.
ByteArray ReadTemplateFile(const std::string& path) {
  try {
    TQzTemplateSource source;
    source.SetInFile(Utf8ToString(path));
    source.ReadFileBody();
    // The bytes are copied out because the source that holds them ends with this function.
    return ByteArray(source.Bytes(), source.Bytes() + source.Length());
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("out of memory while reading the template " + path);
  }
}

}  // namespace

void ApplyProcessSettings(const CommandLine& cl) {
  // --codepage wins over the template's own. A page of 0 means none was found and leaves the
  // current one; standard input counts as 0 here, since its bytes are first read in
  // TemplateSource::Load.
  if (cl.codePage) TCodePage::SetCurrent(*cl.codePage);
  else if (const int page = cl.templatePath == "-" ? 0 : AnsiCodePageOfFile(cl.templatePath)) TCodePage::SetCurrent(page);
  if (cl.locale) SetProcessLocale(*cl.locale);
}

void ApplySettings(const CommandLine& cl, TQzRTF& report) {
  if (cl.lang) report.Lang = *cl.lang;
  if (cl.charset) report.Charset = *cl.charset;
  if (cl.unicode) report.UnicodeByDefault = true;
  if (cl.trueText) report.TrueValue = *cl.trueText;
  if (cl.falseText) report.FalseValue = *cl.falseText;
  if (cl.maxPicturePixels) report.MaxPicturePixels = *cl.maxPicturePixels;
  report.MaxOutputSize = cl.maxOutputBytes;
  // An option that the command line does not list keeps the report's own setting.
  for (const auto& [option, on] : cl.options) on ? report.Options.Include(option) : report.Options.Exclude(option);
}

void CreateVariables(const CommandLine& cl, TQzRTF& report) {
  for (const VariableArg& var : cl.variables) {
    const String name = Utf8ToString(var.name);
    if (const auto* text = std::get_if<String>(&var.value))
      report.CreateVar(StringView(name), StringView(*text));
    else if (const auto* number = std::get_if<Extended>(&var.value))
      report.CreateVar(StringView(name), *number);
    else if (const auto* flag = std::get_if<bool>(&var.value))
      report.CreateVar(StringView(name), *flag);
    else if (const auto* date = std::get_if<DateValue>(&var.value))
      report.CreateVar(StringView(name), date->value, date->ignoreTime);
  }
}

std::string SetUpReport(const CommandLine& cl, TQzRTF& report) {
  ApplySettings(cl, report);
  try {
    // Variables made before the one that fails stay in the report, so a caller that gets a text
    // back should drop the report, as MakeReport does by raising UsageError.
    CreateVariables(cl, report);
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

TemplateSource TemplateSource::Load(const CommandLine& cl, bool readFile) {
  TemplateSource source;
  // Read whatever readFile says, because a second reading would find the input used up.
  std::optional<ByteArray> bytes = ReadOnceOnlyTemplate(cl.templatePath);
  if (!bytes && readFile) bytes = ReadTemplateFile(cl.templatePath);
  if (!bytes) {
    source.path_ = cl.templatePath;
    return source;
  }
  // Without --codepage the template's own \ansicpgN is the code page (a file's is read in Render).
  if (!cl.codePage)
    if (const int page = AnsiCodePageOf(*bytes)) TCodePage::SetCurrent(page);
  // Moved only after the code page was looked up in the bytes. Even an empty template gives a
  // pointer that is not null, which is how ApplyTo tells bytes from a path.
  source.bytes_ = std::make_shared<const ByteArray>(std::move(*bytes));
  return source;
}

void TemplateSource::ApplyTo(TQzRTF& report) const {
  if (!bytes_) {
    report.SetInFile(Utf8ToString(path_));
    return;
  }
  report.SetTemplateBuffer(bytes_, static_cast<int32_t>(bytes_->size()));
}

std::unique_ptr<TDataSet> MakeDataSet(const DataSetArg& arg) {
  const String name = Utf8ToString(arg.name);
  try {
    switch (arg.kind) {
      case DataSetArg::Kind::Query:
        return std::make_unique<TQzSQLiteDataSet>(name, arg.file, arg.sql);
      case DataSetArg::Kind::PgQuery:
        return std::make_unique<TQzPgDataSet>(name, arg.file, arg.sql, std::vector<std::string>{}, arg.timeoutSeconds);
      case DataSetArg::Kind::Csv: {
        auto csv = std::make_unique<TQzCsvDataSet>(name, arg.file);
        for (const std::string& condition : arg.masterFilters) csv->AddMasterFilter(Utf8ToString(condition));
        return csv;
      }
      case DataSetArg::Kind::Json: {
        auto json = std::make_unique<TQzJsonDataSet>(name, arg.file, arg.columnTypes);
        for (const std::string& condition : arg.masterFilters) json->AddMasterFilter(Utf8ToString(condition));
        return json;
      }
    }
  } catch (const std::bad_alloc&) {
    // For a PgQuery, arg.file describes a connection and not a file, so the message shows the name
    // made from it.
    const std::string source = arg.kind == DataSetArg::Kind::PgQuery ? TQzPgDataSet::ConnectionName(arg.file) : arg.file;
    throw EOutOfMemory("out of memory while reading data set " + arg.name + " (" + source + ")");
  }
  throw std::logic_error("unknown kind of data set");
}

CommandLineDataSets OpenCommandLineDataSets(const CommandLine& cl, TDataSet* standIn) {
  CommandLineDataSets sets;
  for (const DataSetArg& arg : cl.dataSets) {
    if (standIn && SameText(standIn->Name(), Utf8ToString(arg.name))) {
      sets.all.push_back(standIn);
      continue;
    }
    sets.owned.push_back(MakeDataSet(arg));
    // The pointer is to the data set itself, so it stays good when owned grows or the struct is
    // moved to the caller.
    sets.all.push_back(sets.owned.back().get());
  }
  try {
    OpenDataSets(sets.all);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("out of memory while reading the data sets");
  }
  return sets;
}

}  // namespace qz::cli
