#pragma once
// The data sets of one execution, in the order of the execute call, found by their alias: a data
// set's component name (any letter case), or a letter for its position (A the first).
#include <memory>
#include <vector>

#include "platform/stringlist.h"
#include "platform/ustring.h"

namespace qz {

class TDataSet;

class TQzDataSetLookup {
public:
  virtual ~TQzDataSetLookup() = default;
  // Index of the data set named by `alias`, -1 when none (may be out of range: Find checks).
  virtual int IndexOf(const String& alias) const = 0;
  virtual const std::vector<TDataSet*>& List() const = 0;
  // The data set named by `alias`, nullptr when none.
  TDataSet* Find(const String& alias) const {
    const int index = IndexOf(alias);
    return index >= 0 && index < static_cast<int>(List().size()) ? List()[index] : nullptr;
  }
};

// The alias list of an execution: one line NAME=index per data set, NAME its component name in
// upper case. Duplicate names are kept as they come; the lookup finds the first.
class TQzDataSetAliases : public TQzDataSetLookup {
public:
  void Register(const std::vector<TDataSet*>& DS);
  void Clear();
  // CtoN: the trimmed alias without regard to case; a one-letter alias names a data set of that
  // name if there is one, else the data set at the letter's position.
  int IndexOf(const String& c) const override;
  const std::vector<TDataSet*>& List() const override { return FDFiles; }

  std::vector<TDataSet*> FDFiles;
  std::unique_ptr<TStringList> FInDList;
  bool FInDListOneCharExists = false;

private:
  // Decimal digits to a number, -1 for anything else.
  static int StrToIntDef(const String& s);
};

}  // namespace qz
