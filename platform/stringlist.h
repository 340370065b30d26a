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
  TStringList(const TStringList& other) : items_(other.CompletedItems()) {}
  TStringList& operator=(const TStringList& other) {
    if (&other != this) {
      items_ = other.CompletedItems();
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
  // A line whose text is still to be completed (see SetLinePending) is completed first.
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

protected:
  // Line `index` becomes `name` and '=', and its value is appended by CompleteLine only when
  // someone reads the line: a value written often and read seldom (a running total) is not turned
  // into text each time. It counts as a change of the line's text.
  void SetLinePending(int index, StringView name);
  // Whether line `index` waits for CompleteLine.
  bool LinePending(int index) const { return items_[static_cast<size_t>(index)].pending; }
  // Appends the value of pending line `index` to `line` (which holds its name and '=').
  virtual void CompleteLine(int index, String& line) const;

private:
  struct Item {
    // A pending line is completed on reading, also through const access.
    mutable String text;
    TObject* object = nullptr;
    mutable bool pending = false;
  };
  void CheckIndex(int index) const;
  void Changed();
  // The text of line `index`, completed when pending.
  const String& Line(size_t index) const {
    const Item& item = items_[index];
    if (item.pending) {
      CompleteLine(static_cast<int>(index), item.text);
      item.pending = false;
    }
    return item.text;
  }
  // The lines with every pending one completed, for a copy.
  const std::vector<Item>& CompletedItems() const;
  std::vector<Item> items_;
  uint64_t version_ = NewVersion();

  static uint64_t NewVersion();
};

}  // namespace qz
