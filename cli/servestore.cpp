/*
 * Keeps each template in a file named by the SHA-256 of its bytes, so equal content meets in one
 * file and a stored file is not rewritten. Put hashes, looks for the file and otherwise writes a
 * temporary one and renames it; PathOf and Remove accept nothing but a well-formed id before they
 * build a path.
 */
#include "cli/servestore.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qz::cli {

namespace {

// Must be called before another system call can change errno.
std::string Reason() { return std::strerror(errno); }

}  // namespace

TemplateStore::TemplateStore(std::string folder) : folder_(std::move(folder)) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec || !std::filesystem::is_directory(folder_))
    throw std::runtime_error("Cannot use the template store " + folder_ + ": " +
                             (ec ? ec.message() : std::string("not a folder")));
}

// Capital letters are refused, so a template has one spelling of its id.
bool TemplateStore::IsId(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string TemplateStore::Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF becomes "af".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

TemplateStore::Stored TemplateStore::Put(std::string_view bytes) {
  const std::string id = Sha256Hex(bytes);
  const std::string file = FileOf(id);
  if (::access(file.c_str(), F_OK) == 0) return {id, false};
  // Written under a name of its own and renamed into place: a reader never sees half a template,
  // also when two services store the same template at once.
  std::string part = folder_ + "/." + id + ".XXXXXX";
  const int fd = ::mkstemp(part.data());
  if (fd < 0) throw std::runtime_error("Cannot store the template in " + folder_ + ": " + Reason());
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write cut short by a signal is repeated; a partial write moves `done` on.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // mkstemp makes the file readable by its owner only, hence the fchmod. The fsync puts the bytes
  // on disk before the final name appears.
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // Saved now because close may change errno.
  const std::string why = ok ? "" : Reason();
  ::close(fd);
  if (!ok || ::rename(part.c_str(), file.c_str()) != 0) {
    const std::string reason = ok ? Reason() : why;
    ::unlink(part.c_str());
    throw std::runtime_error("Cannot store the template in " + folder_ + ": " + reason);
  }
  return {id, true};
}

std::string TemplateStore::PathOf(const std::string& id) const {
  if (!IsId(id)) return "";
  const std::string file = FileOf(id);
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? file : "";
}

bool TemplateStore::Remove(const std::string& id) {
  if (!IsId(id)) return false;
  if (::unlink(FileOf(id).c_str()) == 0) return true;
  // Another process may have removed it first, which is no failure.
  if (errno == ENOENT) return false;
  throw std::runtime_error("Cannot remove the template " + id + ": " + Reason());
}

}  // namespace qz::cli
