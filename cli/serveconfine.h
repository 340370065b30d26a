#pragma once
// What a process of the service may touch: the files the kernel lets it open (Landlock, Linux 5.13
// and later) and the resources it may use. Once confined, a process and everything it starts stay
// confined.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qz::cli {

// The kernel's Landlock version; 0 when it has none (or it is turned off).
int ConfinementVersion();

struct Confinement {
  struct Path {
    std::string path;  // a folder (and everything beneath it) or a file
    // MakeSocket: a Unix socket may be made and removed in the folder, and nothing else done there.
    enum Access { Read, ReadWrite, ReadExecute, MakeSocket } access;
  };
  std::vector<Path> paths;
  bool noNetwork = true;  // no TCP connection made or accepted (where the kernel can say so)
};

// Confines the calling process to `c`: no file beyond its paths can be opened, none created or
// changed beyond those it may write. A path that does not exist is left out. Raises
// std::runtime_error when the kernel refuses.
void Confine(const Confinement& c);

// The folder of the C library's character set modules, which iconv loads when a code page is first
// used.
std::string CharsetModuleFolder();

// Resource limits of a process that makes one report: its address space, the size of any file it
// writes (past it a write fails and `OutputLimitReached` tells), no core files. A limit of 0 is not
// set.
void LimitResources(int64_t maxMemory, int64_t maxFileSize);
// Whether a write of this process failed for the file size limit.
bool OutputLimitReached();

}  // namespace qz::cli
