#pragma once
// --each: the template rendered once for each record of a data set, each document into the file that
// the output name pattern makes of its record.
//
// The command reads the data set's records once, makes every output name (a name made twice is an
// error before anything is written), takes its slice (--slice K/N), and starts worker processes
// (-j N; processes, since the report engine keeps process-wide state). Each worker opens its own
// data sets once, the --each data set being the records read, and renders the documents it takes
// from a shared counter, each in a report of its own, each output complete or absent; it tells the
// command of every document over a pipe. PDF, DOCX and ODT are converted by one LibreOffice process
// per batch of documents per worker.
#include "cli/commandline.h"

namespace qz::cli {

// Renders every document; returns the exit status (messages on stderr).
int RenderEach(const CommandLine& cl);

}  // namespace qz::cli
