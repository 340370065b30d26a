#pragma once
// Stored templates, each a file named by the SHA-256 of its bytes: the same template stored twice is
// one file, and several services can share one folder.
#include <string>
#include <string_view>

namespace qz::cli {

class TemplateStore {
public:
  // Makes the folder when it is missing. Raises std::runtime_error when it cannot.
  explicit TemplateStore(std::string folder);

  struct Stored {
    std::string id;
    bool created;  // false: it was stored already
  };
  // Raises std::runtime_error when the file cannot be written.
  Stored Put(std::string_view bytes);
  // The file of a stored template; empty when there is none.
  std::string PathOf(const std::string& id) const;
  // False when there was none.
  bool Remove(const std::string& id);

  // 64 lower-case hexadecimal digits.
  static bool IsId(std::string_view text);
  static std::string Sha256Hex(std::string_view bytes);

private:
  std::string FileOf(const std::string& id) const { return folder_ + "/" + id + ".rtf"; }
  std::string folder_;
};

}  // namespace qz::cli
