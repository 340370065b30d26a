#include "data/libpq.h"

#include <dlfcn.h>

#include <string>

#include "platform/dataset.h"
#include "platform/ustring.h"

namespace qz {

namespace {

// The library's file: the major version of its interface, which the header belongs to.
constexpr const char* kLibPqFile = "libpq.so.5";

TLibPq Load(std::string& error) {
  TLibPq lib;
  void* handle = ::dlopen(kLibPqFile, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = ::dlerror();
    return lib;
  }
#define QZ_LIBPQ_LOOKUP(name)                                               \
  lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (!lib.name && error.empty()) error = std::string(kLibPqFile) + " has no " #name;
  QZ_LIBPQ_FUNCTIONS(QZ_LIBPQ_LOOKUP)
#undef QZ_LIBPQ_LOOKUP
  return lib;  // the handle stays open for the life of the process
}

}  // namespace

const TLibPq& LibPq() {
  static std::string error;
  static const TLibPq lib = Load(error);
  if (!error.empty())
    throw EDatabaseError(Utf8ToString("Cannot use PostgreSQL: the client library could not be loaded (" + error + ")"));
  return lib;
}

}  // namespace qz
