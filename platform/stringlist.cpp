/*
 * Keeps an ordered list of text lines, each with an object pointer that is stored but not freed
 * here. Reads that need a whole line go through Line, which completes a pending line on first use,
 * so const methods may still write to an item. Edits to text, count or order end in Changed, which
 * takes a fresh version; attaching an object does not.
 */
#include "platform/stringlist.h"

#include <atomic>
#include <string>

#include "platform/exceptions.h"

namespace qz {

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Relaxed order is enough because only the uniqueness of the number matters; no other data is
// published with it.
uint64_t TStringList::NewVersion() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TStringList::Changed() { version_ = NewVersion(); }

const String& TStringList::Strings(int index) const {
  CheckIndex(index);
  return Line(static_cast<size_t>(index));
}

void TStringList::SetStrings(int index, String s) {
  CheckIndex(index);
  items_[index].text = std::move(s);
  // Without this, the next read would run CompleteLine and append a value to the new text.
  items_[index].pending = false;
  Changed();
}

void TStringList::SwapStrings(int index, String& s) {
  CheckIndex(index);
  Line(static_cast<size_t>(index));  // the caller gets the old line whole
  items_[index].text.swap(s);
  Changed();
}

void TStringList::SetLinePending(int index, StringView name) {
  CheckIndex(index);
  items_[index].text.assign(name);
  items_[index].text += u'=';
  items_[index].pending = true;
  Changed();
}

// A pending line reads as its name and '=' alone unless a descendant overrides this.
void TStringList::CompleteLine(int, String&) const {}

const std::vector<TStringList::Item>& TStringList::CompletedItems() const {
  // The copy may go to a list whose CompleteLine knows nothing of these values, so no pending flag
  // may travel with it.
  for (size_t i = 0; i < items_.size(); ++i) Line(i);
  return items_;
}

TObject* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[index].object;
}

void TStringList::SetObjects(int index, TObject* obj) {
  CheckIndex(index);
  Line(static_cast<size_t>(index));  // its completion may need the object it had
  items_[index].object = obj;
}

int TStringList::Add(String s) { return AddObject(std::move(s), nullptr); }

int TStringList::AddObject(String s, TObject* obj) {
  items_.push_back(Item{std::move(s), obj});
  Changed();
  return Count() - 1;
}

void TStringList::Insert(int index, String s, TObject* obj) {
  if (index < 0 || index > Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  items_.insert(items_.begin() + index, Item{std::move(s), obj});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  items_.clear();
  Changed();
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  items_ = other.CompletedItems();
  Changed();
}

int TStringList::IndexOf(StringView s) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(Line(i), s)) return static_cast<int>(i);
  return -1;
}

int TStringList::IndexOfName(StringView name) const {
  for (int i = 0; i < Count(); ++i) {
    // A pending line holds its name and '=' already.
    const String& t = items_[i].text;
    const size_t eq = t.find(u'=');
    // A line without '=' cannot match, even when `name` is empty.
    if (eq != String::npos && SameText(StringView(t).substr(0, eq), name)) return i;
  }
  return -1;
}

String TStringList::Names(int index) const {
  const String& t = Strings(index);
  const size_t eq = t.find(u'=');
  return eq == String::npos ? String() : t.substr(0, eq);
}

String TStringList::ValueFromIndex(int index) const {
  const String& t = Strings(index);
  const size_t eq = t.find(u'=');
  return eq == String::npos ? String() : t.substr(eq + 1);
}

String TStringList::Values(StringView name) const {
  const int i = IndexOfName(name);
  return i < 0 ? String() : ValueFromIndex(i);
}

void TStringList::SetValues(StringView name, StringView value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  // The whole line is rebuilt, so the name takes the caller's spelling: setting KEY to 2 on
  // "key=1" gives "KEY=2". The line keeps its object.
  String line = String(name) + u'=' + String(value);
  if (i < 0)
    Add(std::move(line));
  else
    SetStrings(i, std::move(line));
}

String TStringList::Text() const {
  String r;
  for (size_t i = 0; i < items_.size(); ++i) {
    r += Line(i);
    r += u"\r\n";
  }
  return r;
}

void TStringList::SetText(StringView text) {
  // `text` must not view this list's own lines, which are gone after this call.
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
    Add(String(text.substr(start, end - start)));
    // CR LF counts as one break: in "a\r\nb" `end` moves from 1 to 2 and the next line starts at
    // 3. A break at the very end adds no empty line.
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
}

}  // namespace qz
