#include "cli/rendereach.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "cli/cleanup.h"
#include "cli/exitstatus.h"
#include "cli/namepattern.h"
#include "cli/officeconvert.h"
#include "cli/outputfiles.h"
#include "cli/progress.h"
#include "cli/recordsnapshot.h"
#include "cli/reportmessages.h"
#include "cli/reportsetup.h"
#include "data/columndataset.h"
#include "report/qzrtf.h"

namespace qz::cli {

namespace {

// One LibreOffice start takes seconds: a worker converts up to this many documents with one.
constexpr int kMaxOfficeBatch = 50;

struct Document {
  int record;          // 0-based, in the data set
  std::string output;  // the file name the pattern makes of the record
  std::string label;   // "record 7 of Invoices (No=2024-0815)", for messages
};

// What the command and its workers share, in memory mapped into all of them.
struct SharedState {
  std::atomic<int> next{0};       // the next document to take
  std::atomic<bool> stop{false};  // no document is started any more
};

// What a worker tells the command, in one write of at most PIPE_BUF bytes (so that the messages
// of several workers never mix).
enum MessageKind : uint8_t { kStarted, kDone, kFailed, kSetupFailed, kWarning };
struct MessageHeader {
  int32_t document;  // index into the documents; -1 for kSetupFailed
  uint16_t worker;
  uint8_t kind;
  uint8_t unused = 0;
  uint32_t length;   // of the text after the header
};
constexpr size_t kMaxMessageText = PIPE_BUF - sizeof(MessageHeader);

int CoreCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

// A field's value as the output name takes it: dates and times in ISO form.
std::string NameText(const TFieldValue& v) {
  switch (v.Kind) {
    case vkDate:
    case vkTime:
    case vkDateTime: return FormatIsoText(v.Kind, v.Real);
    default: return StringToUtf8(ValueAsString(v));
  }
}

// The records of the --each data set, read once; the data set itself is closed again (the workers
// open their own).
std::unique_ptr<TRecordSnapshot> ReadRecords(const CommandLine& cl) {
  for (const DataSetArg& arg : cl.dataSets)
    if (arg.name == cl.each->dataSet) {
      std::unique_ptr<TDataSet> source = MakeDataSet(arg);
      source->SetAccess(daForwardOnce);
      source->Open();
      try {
        return std::make_unique<TRecordSnapshot>(*source);
      } catch (const std::bad_alloc&) {
        throw EOutOfMemory("out of memory while reading the records of " + arg.name);
      }
    }
  throw std::logic_error("the data set of --each is not on the command line");
}

// Raised for two records that make one output name.
class DuplicateNameError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One document per record, named by the pattern. Raises UsageError for a field the data set does
// not have, DuplicateNameError for a name made twice.
std::vector<Document> MakeDocuments(const CommandLine& cl, const TRecordSnapshot& records) {
  const NamePattern pattern(*cl.output);
  const std::string& name = cl.each->dataSet;
  std::vector<int> fields;
  for (const NamePattern::Field& f : pattern.Fields()) {
    const TField* field = records.FindField(Utf8ToString(f.field));
    if (!field)
      throw UsageError("output name pattern " + *cl.output + ": " + name + " has no field " + f.field);
    fields.push_back(field->Index());
  }
  std::vector<Document> documents;
  documents.reserve(static_cast<size_t>(records.Records()));
  std::unordered_map<std::string, int> recordOfName;
  for (int r = 0; r < records.Records(); ++r) {
    std::string label = "record " + std::to_string(r + 1) + " of " + name;
    std::vector<std::string> values;
    for (size_t i = 0; i < fields.size(); ++i) {
      values.push_back(NameText(records.ValueAt(r, fields[i])));
      label += (i == 0 ? " (" : ", ") + pattern.Fields()[i].field + "=" + values.back();
    }
    if (!fields.empty()) label += ")";
    size_t next = 0;
    std::string output = pattern.Expand([&](const NamePattern::Field&) { return values[next++]; });
    if (const auto [it, fresh] = recordOfName.emplace(output, r); !fresh)
      throw DuplicateNameError("records " + std::to_string(it->second + 1) + " and " + std::to_string(r + 1) + " of " +
                               name + " both make the output name " + output +
                               "; put a field that tells them apart into the pattern");
    documents.push_back({r, std::move(output), std::move(label)});
  }
  return documents;
}

// The K-th of N slices: records [floor((K-1)M/N), floor(KM/N)).
std::vector<Document> Slice(std::vector<Document> documents, const EachArg& each) {
  const int64_t m = static_cast<int64_t>(documents.size());
  const auto begin = documents.begin() + (each.sliceIndex - 1) * m / each.sliceCount;
  const auto end = documents.begin() + each.sliceIndex * m / each.sliceCount;
  return std::vector<Document>(std::make_move_iterator(begin), std::make_move_iterator(end));
}

// ---------------------------------------------------------------------------------------------
// A worker process.

class Worker {
public:
  Worker(const CommandLine& cl, TRecordSnapshot& records, const std::vector<Document>& documents,
         const TemplateSource& source, OutputFormat format, const std::string& office, SharedState& shared,
         int pipe, int number, int batch)
      : cl_(cl), records_(records), documents_(documents), source_(source), format_(format), office_(office),
        shared_(shared), pipe_(pipe), number_(number), batch_(batch), rules_(OutputRules(cl)) {}

  // Renders documents until none is left or the work stops; returns the exit status.
  int Run() {
    std::optional<CommandLineDataSets> dataSets;
    try {
      dataSets.emplace(OpenCommandLineDataSets(cl_, &records_));
    } catch (const std::bad_alloc&) {
      Tell(-1, kSetupFailed, "out of memory while reading the data sets");
      return kExitReportFailed;
    } catch (const std::exception& e) {
      Tell(-1, kSetupFailed, e.what());
      return kExitReportFailed;
    }
    for (;;) {
      if (shared_.stop.load()) break;
      const int first = shared_.next.fetch_add(batch_);
      if (first >= static_cast<int>(documents_.size())) break;
      const int last = std::min(first + batch_, static_cast<int>(documents_.size()));
      std::vector<int> rendered;
      for (int i = first; i < last && !shared_.stop.load(); ++i) {
        Tell(i, kStarted, "");
        const std::string failure = Render(i, dataSets->all);
        if (!failure.empty())
          Failed(i, failure);
        else if (format_ == OutputFormat::Rtf)
          Tell(i, kDone, "");
        else
          rendered.push_back(i);
      }
      Convert(rendered);
    }
    return kExitSuccess;
  }

private:
  void Tell(int document, MessageKind kind, const std::string& text) {
    // The text cut at a character's start where it is too long.
    size_t length = std::min(text.size(), kMaxMessageText);
    while (length < text.size() && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    char buffer[PIPE_BUF];
    MessageHeader header{document, static_cast<uint16_t>(number_), kind, 0, static_cast<uint32_t>(length)};
    std::memcpy(buffer, &header, sizeof header);
    std::memcpy(buffer + sizeof header, text.data(), length);
    // One write (at most PIPE_BUF bytes is never split); a command that is gone ends the worker
    // through SIGPIPE.
    while (::write(pipe_, buffer, sizeof header + length) < 0 && errno == EINTR) {
    }
  }

  void Failed(int document, const std::string& failure) {
    if (!cl_.each->keepGoing) shared_.stop.store(true);
    Tell(document, kFailed, failure);
  }

  // Where the RTF of a document to be converted is written.
  std::string ScratchRtf(int document) const { return rtfDir_ + "/" + std::to_string(document + 1) + ".rtf"; }

  // Renders one document into its output (or into the scratch folder, for LibreOffice); empty on
  // success, else why it failed.
  std::string Render(int document, const std::vector<TDataSet*>& dataSets) {
    try {
      if (format_ != OutputFormat::Rtf && !scratch_) {
        scratch_ = std::make_unique<ScratchFolder>();
        rtfDir_ = scratch_->MakeFolder("rtf");
        convertedDir_ = scratch_->MakeFolder("out");
        converter_ = std::make_unique<OfficeConverter>(office_, *scratch_, cl_.convertTimeoutSeconds);
      }
      records_.ShowOnly(documents_[static_cast<size_t>(document)].record);
      TQzRTF report;
      ApplySettings(cl_, report);
      CreateVariables(cl_, report);
      source_.ApplyTo(report);
      const std::string& output = documents_[static_cast<size_t>(document)].output;
      TStagedFileStream target = format_ == OutputFormat::Rtf ? TStagedFileStream(output, rules_)
                                                              : TStagedFileStream(ScratchRtf(document));
      std::vector<std::string> warnings;
      report.OnWarning = [&](const TQzDiagnostic& w) {
        const std::string at = PlaceText(w.Place, TemplateName(cl_));
        warnings.push_back(StringToUtf8(w.Message) + (at.empty() ? "" : "\n  " + at));
      };
      report.ExecuteStream(dataSets, &target);
      // Under --strict a document that lost a field or a picture fails; else the loss is told.
      if (cl_.strict && !warnings.empty()) return warnings.front() + "\n(--strict: the document is not written)";
      for (const std::string& w : warnings) Tell(document, kWarning, w);
      target.Commit();
      return "";
    } catch (const std::bad_alloc&) {
      return "out of memory while making the report";
    } catch (const Exception& e) {
      // The data set of --each holds the document's record alone: it is the record of the document.
      if (!e.ErrorPlace()) return e.what();
      TQzErrorPlace place = *e.ErrorPlace();
      if (place.HasData() && SameText(place.DataSet, Utf8ToString(cl_.each->dataSet)))
        place.Record = documents_[static_cast<size_t>(document)].record + 1;
      return FailureText(e.what(), &place, TemplateName(cl_));
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  // Converts the documents rendered as RTF with one LibreOffice process and puts each in place.
  void Convert(const std::vector<int>& documents) {
    if (documents.empty()) return;
    std::vector<std::string> rtfs;
    for (const int d : documents) rtfs.push_back(ScratchRtf(d));
    std::vector<std::string> failures;
    try {
      failures = converter_->Convert(rtfs, format_, convertedDir_);
    } catch (const std::exception& e) {
      failures.assign(documents.size(), e.what());
    }
    for (size_t i = 0; i < documents.size(); ++i) {
      const std::string converted = OfficeConverter::ResultPath(rtfs[i], format_, convertedDir_);
      if (failures[i].empty()) {
        try {
          TStagedFileStream target(documents_[static_cast<size_t>(documents[i])].output, rules_);
          DeliverFile(converted, target);
        } catch (const std::exception& e) {
          failures[i] = e.what();
        }
      }
      ::unlink(rtfs[i].c_str());
      ::unlink(converted.c_str());
      if (failures[i].empty())
        Tell(documents[i], kDone, "");
      else
        Failed(documents[i], failures[i]);
    }
  }

  const CommandLine& cl_;
  TRecordSnapshot& records_;
  const std::vector<Document>& documents_;
  const TemplateSource& source_;
  const OutputFormat format_;
  const std::string& office_;
  SharedState& shared_;
  const int pipe_;
  const int number_;
  const int batch_;
  const TStagedFileRules rules_;  // for the documents' files
  std::unique_ptr<ScratchFolder> scratch_;
  std::string rtfDir_, convertedDir_;
  std::unique_ptr<OfficeConverter> converter_;
};

// ---------------------------------------------------------------------------------------------
// The command: starts the workers, follows their messages, shows the progress.

class Coordinator {
public:
  Coordinator(const CommandLine& cl, const std::vector<Document>& documents)
      : cl_(cl), documents_(documents), state_(documents.size(), State::NotStarted),
        owner_(documents.size(), -1) {}

  // Follows the workers until every one has ended; returns the exit status.
  int Follow(int pipe, const std::vector<pid_t>& workers, SharedState& shared) {
    ProgressLine progress("documents", ProgressLine::Wanted(cl_.quiet));
    progress.SetTotal(static_cast<int64_t>(documents_.size()));
    std::string pending;
    char buffer[65536];
    for (;;) {
      pollfd p{pipe, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) {
        const ssize_t n = ::read(pipe, buffer, sizeof buffer);
        if (n == 0) break;  // every worker has ended
        if (n < 0 && errno != EINTR) break;
        if (n > 0) pending.append(buffer, static_cast<size_t>(n));
        Take(pending, progress, shared);
      }
      progress.Update(done_ + failed_);
    }
    progress.Finish();
    for (size_t w = 0; w < workers.size(); ++w) Reap(static_cast<int>(w), workers[w], shared);
    return Summary();
  }

private:
  enum class State : uint8_t { NotStarted, Started, Done, Failed };

  // Handles every complete message in `pending`.
  void Take(std::string& pending, ProgressLine& progress, SharedState& shared) {
    size_t at = 0;
    while (pending.size() - at >= sizeof(MessageHeader)) {
      MessageHeader header;
      std::memcpy(&header, pending.data() + at, sizeof header);
      if (pending.size() - at - sizeof header < header.length) break;
      const std::string text = pending.substr(at + sizeof header, header.length);
      at += sizeof header + header.length;
      if (header.kind == kSetupFailed) {
        // Every worker meets the same failure: it is shown once.
        shared.stop.store(true);
        if (!setupFailure_) {
          progress.Finish();
          ReportFailure(text);
        }
        setupFailure_ = true;
        continue;
      }
      const size_t d = static_cast<size_t>(header.document);
      if (d >= documents_.size()) continue;
      switch (header.kind) {
        case kStarted:
          state_[d] = State::Started;
          owner_[d] = header.worker;
          break;
        case kDone:
          state_[d] = State::Done;
          ++done_;
          break;
        case kFailed:
          progress.Finish();
          Fail(d, text);
          break;
        case kWarning:
          progress.Finish();
          std::fprintf(stderr, "qzrtf: %s, %s: warning: %s\n", documents_[d].label.c_str(),
                       documents_[d].output.c_str(), text.c_str());
          break;
      }
    }
    pending.erase(0, at);
  }

  void Fail(size_t d, const std::string& why) {
    state_[d] = State::Failed;
    ++failed_;
    ReportFailure(documents_[d].label + ", " + documents_[d].output + ": " + why);
  }

  // Waits for a worker; a worker that did not end by itself fails the documents it was making.
  void Reap(int number, pid_t pid, SharedState& shared) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ForgetWorker(pid);
    if (WIFEXITED(status)) return;
    const std::string why = "the process making it ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                            strsignal(WTERMSIG(status)) + ")";
    for (size_t d = 0; d < documents_.size(); ++d)
      if (state_[d] == State::Started && owner_[d] == number) {
        if (!cl_.each->keepGoing) shared.stop.store(true);
        Fail(d, why);
      }
  }

  int Summary() const {
    if (setupFailure_) return kExitReportFailed;
    if (failed_ == 0) return kExitSuccess;
    const int64_t total = static_cast<int64_t>(documents_.size());
    const int64_t notStarted = total - done_ - failed_;
    std::string text = std::to_string(failed_) + " of " + std::to_string(total) + " documents failed";
    if (notStarted > 0)
      text += "; " + std::to_string(notStarted) + " not started (--keep-going makes the others after a failure)";
    return ReportFailure(text);
  }

  const CommandLine& cl_;
  const std::vector<Document>& documents_;
  std::vector<State> state_;
  std::vector<int> owner_;  // the worker that started each document
  int64_t done_ = 0;
  int64_t failed_ = 0;
  bool setupFailure_ = false;
};

// Memory shared with the worker processes.
class SharedMemory {
public:
  SharedMemory() {
    void* p = ::mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error(std::string("Cannot share memory with the workers: ") + std::strerror(errno));
    state_ = new (p) SharedState();
  }
  ~SharedMemory() { ::munmap(state_, sizeof(SharedState)); }
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  SharedState& State() { return *state_; }

private:
  SharedState* state_;
};

// Starts `count` workers that each run `work(number)` and end with its status; the command's
// signal handler knows each before it can run. Returns the workers started (fewer when the system
// refuses more; none raises).
template <class Work>
std::vector<pid_t> StartWorkers(int count, Work work) {
  std::vector<pid_t> workers;
  const pid_t parent = ::getpid();
  std::fflush(stdout);
  std::fflush(stderr);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int forkError = 0;
  for (int w = 0; w < count; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ForgetInheritedCleanup();
      // A worker whose command is gone (even by SIGKILL) stops.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(kExitReportFailed);
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      int status = kExitReportFailed;
      try {
        status = work(w);
      } catch (...) {
      }
      // Not through exit(): what the command's own objects would do at their end is not the
      // worker's to do.
      ::_exit(status);
    }
    if (pid < 0) {
      forkError = errno;
      break;
    }
    RegisterWorker(pid);
    workers.push_back(pid);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (workers.empty()) throw std::runtime_error(std::string("Cannot start a worker process: ") + std::strerror(forkError));
  return workers;
}

}  // namespace

int RenderEach(const CommandLine& cl) {
  ApplyProcessSettings(cl);
  {
    TQzRTF probe;
    try {
      CreateVariables(cl, probe);
    } catch (const Exception& e) {
      return UsageFailure(e.what());
    }
  }
  const OutputFormat format = FormatOfOutput(cl, *cl.output);
  try {
    const std::string office = format == OutputFormat::Rtf ? "" : FindOffice(format);
    const TemplateSource source = TemplateSource::Load(cl, true);
    const std::unique_ptr<TRecordSnapshot> records = ReadRecords(cl);
    const std::vector<Document> documents = Slice(MakeDocuments(cl, *records), *cl.each);
    for (const Document& d : documents)
      if (const std::string input = InputAtOutput(cl, d.output); !input.empty())
        return UsageFailure("the output " + d.output + " is " + input + "; choose another output file");
    if (documents.empty()) return kExitSuccess;

    const int workerCount = std::min(cl.each->jobs > 0 ? cl.each->jobs : CoreCount(), static_cast<int>(documents.size()));
    // RTF documents are taken one by one; documents for LibreOffice in batches that share one start.
    const int batch = format == OutputFormat::Rtf
                          ? 1
                          : std::clamp(static_cast<int>((documents.size() + workerCount - 1) / workerCount), 1, kMaxOfficeBatch);
    SharedMemory shared;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("Cannot make a pipe: ") + std::strerror(errno));
    std::vector<pid_t> workers;
    try {
      workers = StartWorkers(workerCount, [&](int number) {
        ::close(fds[0]);
        return Worker(cl, *records, documents, source, format, office, shared.State(), fds[1], number, batch).Run();
      });
    } catch (...) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw;
    }
    ::close(fds[1]);
    const int status = Coordinator(cl, documents).Follow(fds[0], workers, shared.State());
    ::close(fds[0]);
    return status;
  } catch (const UsageError& e) {
    return UsageFailure(e.what());
  } catch (const std::bad_alloc&) {
    return ReportFailure("out of memory while making the documents");
  } catch (const std::exception& e) {
    return ReportFailure(e.what());
  }
}

}  // namespace qz::cli
