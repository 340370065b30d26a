#pragma once
// The registry of the host's own template functions: one TQzUDF item per function (name, argument
// count range, result type, handler), held by the TQzUDFList component in a TQzUDFCollection.
// The registry evaluates nothing itself; the report looks names up here and calls the handlers.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/tobject.h"
#include "platform/ustring.h"

namespace qz {

class TQzUDFCollection;
class TQzUDFList;

// The argument values handed to a handler, in the order written: data set fields (TField), report
// variables (TQzReportVariable), the picture or memory stream of a nested call, or nullptr for a
// nested call that yields nothing. The handler owns none of them.
using TQzUDFArgs = std::vector<TObject*>;

// What a function yields, and so which result object its handler receives. A one-byte integer:
// values other than the four named ones can be stored, and the evaluator refuses them.
enum TQzUDFResultType : uint8_t {
  udfrNil = 0,                // no result object; side effects only
  udfrTQzReportVariable = 1,  // a local TQzReportVariable to fill
  udfrTPicture = 2,           // an empty TPicture to fill
  udfrTMemoryStream = 3,      // an empty TMemoryStream to write RTF into
};

// The handler of one function. `Sender` is the report evaluating the call, `ArgCount` the number of
// arguments given in the template, `UDFResult` the result object created by the evaluator for the
// function's result type (nullptr for udfrNil); the handler fills it and must not free it.
using TQzUDFOnCalculate =
    std::function<void(TObject* Sender, const TQzUDFArgs& Args, int ArgCount, TObject* UDFResult)>;

// One function of the registry.
class TQzUDF : public TObject {
public:
  // An item belonging to no collection (for example a source for TQzUDFCollection::SetItems); its
  // name is checked for form only. Items of a collection are made by TQzUDFCollection::Add.
  TQzUDF() = default;
  TQzUDF(const TQzUDF&) = delete;
  TQzUDF& operator=(const TQzUDF&) = delete;

  TQzUDFOnCalculate OnCalculate;
  TQzUDFResultType ResultType = udfrTQzReportVariable;

  const String& Name() const { return FName; }
  // Trims `Value` and stores it. Raises EIllegalFunctionUse "User defined function with name
  // <Value> already exists" when any item of the collection (this one included) already has that
  // name without regard to case, and "Illegal function name <Value>" when CheckName refuses it. A
  // value equal to the current name exactly changes nothing.
  void SetName(StringView Value);
  uint16_t ArgMinCount() const { return FArgMinCount; }
  uint16_t ArgMaxCount() const { return FArgMaxCount; }
  // Each setter keeps ArgMinCount <= ArgMaxCount by moving the other bound along.
  void SetArgMinCount(uint16_t Value);
  void SetArgMaxCount(uint16_t Value);

  // Copies handler, name (without the checks of SetName), bounds and result type.
  void Assign(const TQzUDF& Source);
  // The name, or the class name "TQzUDF" for an unnamed item.
  String GetDisplayName() const;
  // ASCII letters and underscores, and digits anywhere but first. The empty name passes.
  static bool CheckName(StringView s);

  TQzUDFCollection* Collection() const { return FCollection; }
  // Position in the collection, -1 for an item of none.
  int Index() const;

private:
  friend class TQzUDFCollection;
  explicit TQzUDF(TQzUDFCollection* collection) : FCollection(collection) {}

  TQzUDFCollection* FCollection = nullptr;
  String FName;
  uint16_t FArgMinCount = 0;
  uint16_t FArgMaxCount = 0;
};

// The ordered items of a registry; owns them. Changing an item notifies nobody.
class TQzUDFCollection : public TObject {
public:
  // `list` is the owning registry, nullptr for a free-standing collection.
  explicit TQzUDFCollection(TQzUDFList* list = nullptr) : FQzUDFList(list) {}
  TQzUDFCollection(const TQzUDFCollection&) = delete;
  TQzUDFCollection& operator=(const TQzUDFCollection&) = delete;

  // Appends a new item: unnamed, no handler, both bounds 0, result type udfrTQzReportVariable.
  TQzUDF& Add();
  int Count() const { return static_cast<int>(FItems.size()); }
  // Index access raises EListError "List index out of bounds (<Index>)" when out of range.
  TQzUDF& Items(int Index) const;
  // Copies `Value` into the item at `Index` (TQzUDF::Assign).
  void SetItems(int Index, const TQzUDF& Value);
  void Delete(int Index);
  void Clear() { FItems.clear(); }
  // Replaces the items by copies of the items of `Source`.
  void Assign(const TQzUDFCollection& Source);

  // Index of the first item whose name equals `Name`, both trimmed and compared without regard to
  // ASCII letter case; -1 when none.
  int FindFunction(StringView Name) const;
  // The registry this collection belongs to (its persistence owner), nullptr when free-standing.
  TQzUDFList* GetOwner() const { return FQzUDFList; }

private:
  friend class TQzUDF;
  TQzUDFList* FQzUDFList;
  std::vector<std::unique_ptr<TQzUDF>> FItems;
};

// The registry component the host fills and hands to a report (which keeps a reference to it, not
// a copy).
class TQzUDFList : public TObject {
public:
  TQzUDFList() = default;
  TQzUDFList(const TQzUDFList&) = delete;
  TQzUDFList& operator=(const TQzUDFList&) = delete;
  // Calls every free-notification handler before the items go.
  ~TQzUDFList() override;

  TQzUDFCollection& Functions() { return FFunctions; }
  const TQzUDFCollection& Functions() const { return FFunctions; }
  // Copies the items of `Value`; keeps no reference to it.
  void SetFunctions(const TQzUDFCollection& Value) { FFunctions.Assign(Value); }
  int Count() const { return FFunctions.Count(); }
  // Index of the function named `Name` (trimmed, without regard to letter case), -1 when none.
  int FindFunction(StringView Name) const { return FFunctions.FindFunction(Name); }
  // Reports refuse a registry whose version differs from their own.
  int Version() const { return 310; }

  // Free notification: `onDestroy` runs when this registry is destroyed, so that `Subscriber`
  // can drop its reference. A second call for the same subscriber replaces its handler.
  void FreeNotification(const void* Subscriber, std::function<void()> onDestroy);
  void RemoveFreeNotification(const void* Subscriber);

private:
  TQzUDFCollection FFunctions{this};
  std::vector<std::pair<const void*, std::function<void()>>> FFreeNotifies;
};

}  // namespace qz
