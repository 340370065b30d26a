/*
 * Stores the functions a host registers for its templates, finds them by name, and notifies
 * subscribers when the store is destroyed. The collection owns its items through unique pointers,
 * and each item points back to it, which SetName needs to look for duplicates and Index to find
 * its place. The checks sit in the setters; Assign copies the fields directly and passes the
 * checks by.
 */
#include "udf/qzfunc.h"

#include <algorithm>
#include <string>

#include "common/conscom.h"

namespace qz {

// --- TQzUDF ---

void TQzUDF::SetName(StringView Value) {
  // The search below would find this item under its own name, so without this return setting an
  // unchanged name would raise.
  if (Value == FName) return;
  const String name = Trim(Value);
  // The search includes this item, so even a change of letter case only is refused.
  if (FCollection != nullptr && FCollection->FindFunction(name) >= 0)
    throw EIllegalFunctionUse(u"User defined function with name " + name + u" already exists");
  // A blank name passes CheckName, but FindFunction matches it with the first unnamed item, so
  // inside a collection a name can be cleared only while no item is unnamed.
  if (!name.empty() && !CheckName(name)) throw EIllegalFunctionUse(u"Illegal function name " + name);
  FName = name;
}

void TQzUDF::SetArgMinCount(uint16_t Value) {
  if (Value == FArgMinCount) return;
  FArgMinCount = Value;
  // From 0 and 0, a minimum of 2 gives 2 and 2; a maximum of 1 after that gives 1 and 1.
  if (FArgMaxCount < FArgMinCount) FArgMaxCount = FArgMinCount;
}

void TQzUDF::SetArgMaxCount(uint16_t Value) {
  if (Value == FArgMaxCount) return;
  FArgMaxCount = Value;
  if (FArgMinCount > FArgMaxCount) FArgMinCount = FArgMaxCount;
}

void TQzUDF::Assign(const TQzUDF& Source) {
  if (&Source == this) return;
  OnCalculate = Source.OnCalculate;
  FName = Source.FName;
  FArgMinCount = Source.FArgMinCount;
  FArgMaxCount = Source.FArgMaxCount;
  ResultType = Source.ResultType;
}

String TQzUDF::GetDisplayName() const { return FName.empty() ? String(u"TQzUDF") : FName; }

bool TQzUDF::CheckName(StringView s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    const bool digit = c >= u'0' && c <= u'9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

int TQzUDF::Index() const {
  if (FCollection == nullptr) return -1;
  const auto& items = FCollection->FItems;
  auto it = std::find_if(items.begin(), items.end(), [this](const auto& p) { return p.get() == this; });
  return static_cast<int>(it - items.begin());
}

// --- TQzUDFCollection ---

TQzUDF& TQzUDFCollection::Add() {
  // The constructor is private, so make_unique could not call it. Items live in their own heap
  // blocks, so the returned reference survives later calls of Add.
  FItems.push_back(std::unique_ptr<TQzUDF>(new TQzUDF(this)));
  return *FItems.back();
}

TQzUDF& TQzUDFCollection::Items(int Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return *FItems[Index];
}

void TQzUDFCollection::SetItems(int Index, const TQzUDF& Value) { Items(Index).Assign(Value); }

void TQzUDFCollection::Delete(int Index) {
  Items(Index);  // range check
  // Frees the item and moves those after it down by one, so their earlier indexes no longer fit.
  FItems.erase(FItems.begin() + Index);
}

void TQzUDFCollection::Assign(const TQzUDFCollection& Source) {
  // The clear below would otherwise empty the source as well.
  if (&Source == this) return;
  FItems.clear();
  for (const auto& item : Source.FItems) Add().Assign(*item);
}

int TQzUDFCollection::FindFunction(StringView Name) const {
  const String key = UpperCase(Trim(Name));
  for (int i = 0; i < Count(); ++i)
    if (UpperCase(Trim(FItems[i]->FName)) == key) return i;
  return -1;
}

// --- TQzUDFList ---

TQzUDFList::~TQzUDFList() {
  // Taken out first, so that a handler may call RemoveFreeNotification safely.
  auto notifies = std::move(FFreeNotifies);
  FFreeNotifies.clear();
  for (auto& [subscriber, onDestroy] : notifies)
    if (onDestroy) onDestroy();
}

void TQzUDFList::FreeNotification(const void* Subscriber, std::function<void()> onDestroy) {
  for (auto& entry : FFreeNotifies)
    if (entry.first == Subscriber) {
      entry.second = std::move(onDestroy);
      return;
    }
  FFreeNotifies.emplace_back(Subscriber, std::move(onDestroy));
}

void TQzUDFList::RemoveFreeNotification(const void* Subscriber) {
  std::erase_if(FFreeNotifies, [Subscriber](const auto& entry) { return entry.first == Subscriber; });
}

}  // namespace qz
