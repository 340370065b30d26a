#pragma once
// Brace balance of template blocks. A block need not respect RTF group boundaries (a scan may begin
// inside one group and end inside another, commands may sit inside formatting groups), so repeating
// or dropping it would unbalance the document. On a block's first entry the run pass walks its items
// once and keeps, in its TQzScanInfo, the braces to write instead of a dropped block (EmptyBalance)
// and, for a scan, the net number of groups one further pass opens (FullBalance).
//
// Brace rule: a `{` or `}` counts unless it is escaped (`\{`, `\}`); a backslash escapes the one
// character after it, so the brace in `\\{` counts. The first character of a string or stretch
// counts as preceded by a space (nothing carries over between two strings or stretches).
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/ustring.h"

namespace qz {

class TQzItemStream;
class TQzScanInfo;
class TQzScans;

// +1 per counted `{`, -1 per counted `}`: in a string, or in `ln` template bytes from 0-based
// `index` (the part of that range outside the buffer counts nothing).
int32_t CountStringBalance(StringView s);
int32_t CountBlockBalance(std::span<const uint8_t> buffer, int64_t index, int64_t ln);
// The counted braces themselves, in order.
String CountStringBalanceEmp(StringView s);
String CountBlockBalanceEmp(std::span<const uint8_t> buffer, int64_t index, int64_t ln);
// Drops directly adjacent `{}` pairs (one pass) and every character that is not a brace.
String RemoveEmptyBrackets(StringView s);

// The walk over a block's items. `items` reads from the report's item stream, whose template cursor
// is `Fpnt`; `templateBytes` are the template (element 0 is position 1). `blocks` are the execution's
// blocks (by default those of the block's report): the walk over a block sets the balances of every
// block nested in it too, so that each item is read once however deep blocks nest.
class TQzBlockBalance {
public:
  TQzBlockBalance(TQzItemStream& items, std::span<const uint8_t> templateBytes, int32_t& Fpnt,
                  TQzScans* blocks = nullptr)
      : FItems(items), FTemplate(templateBytes), Fpnt(Fpnt), FBlocks(blocks) {}

  // On entering scan block `cur` (the current block) for the first time: the stream stands right
  // after its scan item and `MPar` holds that item's SPar. Computes EmptyBalance and FullBalance
  // and sets Balance. Afterwards the stream, the cursor and the working strings are as before.
  void CountScanBalance(TQzScanInfo& cur, String& fldoutstr, String& MPar, uint16_t& Mn);
  // The same for if block `cur` (the stream right after its if item); FullBalance is 0.
  void CountIfBalance(TQzScanInfo& cur, String& fldoutstr, String& MPar, bool& MElseFlag, uint16_t& Mn);

private:
  // Reads block `cur` from its opening item to its closing item once and sets the balances of it and
  // of the blocks nested in it. Its empty balance: the counted braces of its opening item's SPar and
  // of every item up to, not including, its closing item, with directly adjacent pairs dropped. Its
  // full balance (a scan): the net braces of the SPar it restarts with (its entry's, else its own),
  // of every item after that, nested blocks whole, and of the OutStr of the item that ends a pass
  // (its footer, else its end).
  void CountBalances(TQzScanInfo& cur);
  // Reads the next record header; the end of the stream inside a block raises EIOError.
  int32_t NextItem(const TQzScanInfo& cur);
  // Passes over the rest of an expression block, up to and including its end item.
  void PassOverExpression(const TQzScanInfo& cur);
  // Byte range of the template stretch of the block item just read.
  int64_t StretchIndex() const;
  int64_t StretchLength() const;
  // Seeks to the opening item of `cur` and reads its header; raises EIOError unless it is one of `ids`.
  void ReadOpeningItem(const TQzScanInfo& cur, std::initializer_list<int32_t> ids, const char16_t* what);

  TQzItemStream& FItems;
  std::span<const uint8_t> FTemplate;
  int32_t& Fpnt;
  TQzScans* FBlocks;
};

}  // namespace qz
