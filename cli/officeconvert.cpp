/*
 * Finds a LibreOffice program and runs it to turn rendered RTF files into PDF, DOCX or ODT.
 * FindOffice supplies the path that an OfficeConverter is made with; each Convert call with files
 * to convert then starts one process for the whole list, through the scratch folder and with a
 * time limit. Profile, temporary files and log share one working folder, which later calls use
 * again. Success is read from the result files, and the log serves to explain a missing one.
 */
#include "cli/officeconvert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qz::cli {

namespace fs = std::filesystem;

namespace {

// The filter LibreOffice's --convert-to takes for each format.
const char* ConvertFilter(OutputFormat format) {
  switch (format) {
    case OutputFormat::Pdf: return "pdf:writer_pdf_Export";
    case OutputFormat::Docx: return "docx:MS Word 2007 XML";
    case OutputFormat::Odt: return "odt:writer8";
    case OutputFormat::Rtf: break;
  }
  throw std::logic_error("no conversion to RTF");
}

std::string Extension(OutputFormat format) {
  switch (format) {
    case OutputFormat::Pdf: return ".pdf";
    case OutputFormat::Docx: return ".docx";
    case OutputFormat::Odt: return ".odt";
    case OutputFormat::Rtf: return ".rtf";
  }
  return "";
}

// The last `maxLines` lines of the log that are not empty, joined by " / ".
std::string LastLines(const std::string& file, size_t maxLines) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  std::string text;
  // With 5 lines and maxLines 3, i starts at 2. The sizes are compared first because the unsigned
  // subtraction would wrap for a shorter log.
  for (size_t i = lines.size() > maxLines ? lines.size() - maxLines : 0; i < lines.size(); ++i)
    text += (text.empty() ? "" : " / ") + lines[i];
  return text;
}

// The environment with TMPDIR in the private folder: what LibreOffice leaves there goes with it.
std::vector<std::string> OfficeEnvironment(const std::string& tmpDir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
  env.push_back("TMPDIR=" + tmpDir);
  return env;
}

}  // namespace

std::string FindOffice(OutputFormat format) {
  const std::string missing = FormatName(format) + " output needs LibreOffice: apt-get install libreoffice-writer-nogui";
  // QZRTF_SOFFICE names the program to use instead of the one on PATH.
  if (const char* chosen = std::getenv("QZRTF_SOFFICE"); chosen && *chosen) {
    if (::access(chosen, X_OK) == 0) return chosen;
    // A program chosen by the variable is final: when it cannot be executed, PATH is not searched.
    throw OfficeError(missing);
  }
  if (const char* path = std::getenv("PATH")) {
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty()) continue;
      // Both names are tried in one folder before the next, so libreoffice in an earlier folder
      // wins over soffice in a later one.
      for (const char* name : {"soffice", "libreoffice"}) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      }
    }
  }
  throw OfficeError(missing);
}

// `scratch` is kept by reference and must outlive the converter. Its folder "office" is made only
// when no `workDir` is given.
OfficeConverter::OfficeConverter(std::string program, const ScratchFolder& scratch, int secondsPerDocument,
                                 const std::string& workDir)
    : program_(std::move(program)), scratch_(scratch),
      workDir_(workDir.empty() ? scratch.MakeFolder("office") : workDir), secondsPerDocument_(secondsPerDocument) {}

std::string OfficeConverter::ResultPath(const std::string& rtfFile, OutputFormat format, const std::string& outDir) {
  // Only the last extension is replaced: a.b.rtf becomes a.b.pdf. The files of one call need
  // different names, since their folders play no part in the result's path.
  return (fs::path(outDir) / fs::path(rtfFile).filename().replace_extension(Extension(format))).string();
}

std::vector<std::string> OfficeConverter::Convert(const std::vector<std::string>& rtfFiles, OutputFormat format,
                                                  const std::string& outDir) {
  std::vector<std::string> failures(rtfFiles.size());
  if (rtfFiles.empty()) return failures;
  const std::string tmp = workDir_ + "/tmp";
  if (::mkdir(tmp.c_str(), 0700) != 0 && errno != EEXIST)
    throw OfficeError("Cannot create the folder \"" + tmp + "\". " + std::strerror(errno));
  const std::string log = workDir_ + "/office.log";
  std::vector<std::string> args{program_,
                                "-env:UserInstallation=file://" + workDir_ + "/profile",
                                "--headless", "--norestore", "--nologo", "--nolockcheck", "--nodefault",
                                "--convert-to", ConvertFilter(format), "--outdir", outDir};
  args.insert(args.end(), rtfFiles.begin(), rtfFiles.end());
  const int documents = static_cast<int>(rtfFiles.size());
  // The limit is for the whole process: 3 documents at 60 s each give 180 s, and a slow one may
  // use time that the others leave.
  const int timeout = secondsPerDocument_ * documents;
  const GuardedOutcome outcome = scratch_.Run({args, OfficeEnvironment(tmp), log, timeout});
  if (outcome.kind == GuardedOutcome::Kind::NotStarted)
    throw OfficeError("Cannot start LibreOffice (" + program_ + "): " + std::strerror(outcome.value));
  if (outcome.kind == GuardedOutcome::Kind::TimedOut)
    throw OfficeError("LibreOffice did not finish within " + std::to_string(timeout) + " s (--convert-timeout " +
                      std::to_string(secondsPerDocument_) +
                      (documents > 1 ? " for each of " + std::to_string(documents) + " documents" : "") +
                      ") and was ended");
  const int status = outcome.value;

  for (size_t i = 0; i < rtfFiles.size(); ++i) {
    std::error_code ec;
    const std::string result = ResultPath(rtfFiles[i], format, outDir);
    // The exit status does not decide, so one bad file does not fail the rest. A result left from
    // an earlier call would pass here, so outDir must not hold one; Worker::Convert deletes each
    // after delivery.
    if (fs::is_regular_file(result, ec) && fs::file_size(result, ec) > 0) continue;
    std::string why = LastLines(log, 3);
    // A zero status is told only when the log has nothing to say.
    if (status != 0 || why.empty()) why += (why.empty() ? "" : " / ") + ("exit status " + std::to_string(status));
    failures[i] = "LibreOffice could not convert it to " + FormatName(format) + ": " + why;
  }
  return failures;
}

}  // namespace qz::cli
