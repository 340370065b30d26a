/*
 * Decides where a report is written and keeps it off its own inputs. RenderEach asks InputAtOutput
 * about every output name before any worker starts; the workers then open their files under
 * OutputRules, and DeliverFile fills such a file from a converted one. OpenOutput chooses between
 * standard output and a named file.
 */
#include "cli/outputfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cli/namepattern.h"

namespace qz::cli {

namespace {

// Device and inode number together identify a file, so links and other spellings of a path match
// too.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string InputAtOutput(const CommandLine& cl, const std::string& output) {
  struct stat out {}, in {};
  if (output == "-" || ::stat(output.c_str(), &out) != 0) return "";
  // A template on standard input counts only when redirected from a regular file; a pipe has no
  // file to overwrite.
  if (cl.templatePath == "-" ? ::fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode) && SameFile(in, out)
                             : ::stat(cl.templatePath.c_str(), &in) == 0 && SameFile(in, out))
    return "the template";
  for (const DataSetArg& ds : cl.dataSets)
    if (ds.kind != DataSetArg::Kind::PgQuery && ::stat(ds.file.c_str(), &in) == 0 && SameFile(in, out))
      return "the data file of " + ds.name;
  return "";
}

TStagedFileRules OutputRules(const CommandLine& cl) {
  TStagedFileRules rules;
  rules.replaceReadOnly = cl.force;
  if (cl.each) {
    rules.stayIn = NamePattern(*cl.output).FixedFolder();
    rules.makeFolders = true;
  }
  return rules;
}

std::unique_ptr<TStagedFileStream> OpenOutput(const std::string& output, const TStagedFileRules& rules) {
  struct stat named {}, out {};
  if (output == "-" || (::stat(output.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && SameFile(named, out)))
    return std::make_unique<TStagedFileStream>(STDOUT_FILENO, "Cannot write the report to standard output: ");
  return std::make_unique<TStagedFileStream>(output, rules);
}

void DeliverFile(const std::string& converted, TStagedFileStream& target) {
  TFileStream source(converted, fmOpenRead);
  target.CopyFromFile(source, source.Size());
  // An exception in the copy leaves before this call, so a partial copy is not committed.
  target.Commit();
}

}  // namespace qz::cli
