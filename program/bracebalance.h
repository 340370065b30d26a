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

struct TQzItemProgram;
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

// Sets the balances of block `cur` of `blocks`, and of every block nested in it that has none yet,
// from one walk over the decoded program from the block's opening item to its closing item, so that
// each item is read once however deep blocks nest. `templateBytes` are the template (element 0 is
// position 1). A block's empty balance: the counted braces of its opening item's SPar and of every
// item up to, not including, its closing item, with directly adjacent pairs dropped. Its full
// balance (a scan): the net braces of the SPar it restarts with (its entry's, else its own), of every
// item after that, nested blocks whole, and of the OutStr of the item that ends a pass (its footer,
// else its end). Reads nothing but the program; a program that does not hold the block whole raises
// EIOError.
void CountBlockBalances(const TQzItemProgram& program, std::span<const uint8_t> templateBytes, TQzScans& blocks,
                        TQzScanInfo& cur);

}  // namespace qz
