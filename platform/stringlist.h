#pragma once
// A list of strings with Name=Value lines and an optional object per line.
#include <cstdint>
#include <vector>

#include "platform/tobject.h"
#include "platform/ustring.h"

namespace qz {

class TStringList : public TObject {
public:
  TStringList() = default;
  // A copy has lines of its own, so a version of its own.
  TStringList(const TStringList& other) : items_(other.items_) {}
  TStringList& operator=(const TStringList& other) {
    if (&other != this) {
      items_ = other.items_;
      Changed();
    }
    return *this;
  }

  // Changes whenever a line's text, the number of lines or their order may have changed (not for
  // objects). Unique among all lists, so that a position found in a list by its text stays valid
  // while the list and its version are the same.
  uint64_t Version() const { return version_; }

  int Count() const { return static_cast<int>(items_.size()); }
  // Index access raises EListError "List index out of bounds (<i>)" when out of range.
  const String& Strings(int index) const;
  void SetStrings(int index, String s);
  // Exchanges line `index` with `s`: the caller gets the old line (and its room) back.
  void SwapStrings(int index, String& s);
  TObject* Objects(int index) const;
  void SetObjects(int index, TObject* obj);

  int Add(String s);
  int AddObject(String s, TObject* obj);
  void Insert(int index, String s, TObject* obj = nullptr);
  virtual void Delete(int index);
  virtual void Clear();
  virtual void Assign(const TStringList& other);

  // Case-insensitive (ASCII) search of a whole line, -1 when absent.
  int IndexOf(StringView s) const;
  // Index of the first line whose name (text before the first '=') equals `name` without regard to
  // case; -1 when absent.
  int IndexOfName(StringView name) const;
  // Name and value of a line: the text before / after the first '='. A line without '=' has an
  // empty name and no value.
  String Names(int index) const;
  String ValueFromIndex(int index) const;
  // The value of the line named `name`, empty when absent.
  String Values(StringView name) const;
  // Sets the value of the line `name`, adding it when absent; an empty value deletes the line.
  void SetValues(StringView name, StringView value);

  // Lines joined with CR LF after each line.
  String Text() const;
  // Splits at CR LF, LF or CR.
  void SetText(StringView text);

private:
  struct Item {
    String text;
    TObject* object = nullptr;
  };
  void CheckIndex(int index) const;
  void Changed();
  std::vector<Item> items_;
  uint64_t version_ = NewVersion();

  static uint64_t NewVersion();
};

}  // namespace qz
