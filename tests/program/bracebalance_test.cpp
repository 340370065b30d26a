/*
 * Tests the counting of RTF braces, first in plain strings and byte ranges, then over the item
 * stream of a template with scan and if blocks. BlockTemplate builds template text, stream records
 * and block stack in step; after Finish, RunTo reads up to the opening item of a block and Balance
 * computes that block's balances. The case tables go through CheckBalances, which compares them
 * with worked values. Further tests compare one outer walk with separate walks over random nests,
 * check the reader's state after a walk, and expect an error for a block without an end.
 */
#include "program/bracebalance.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string_view>
#include <vector>

#include "common/conscom.h"
#include "program/scanstack.h"
#include "support/expect_message.h"
#include "program/itemstream.h"

namespace qz {
namespace {

using test::MessageOf;

// The result points into the characters of `s` without copying them, so the text must outlive the
// span.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// --- counting ------------------------------------------------------------------------------------

struct CountCase {
  // `balance` is opening minus closing braces; `braces` lists the same braces in order with
  // nothing cancelled. For `{{\*\x}}}` that is 2 - 3 = -1 and `{{}}}`.
  const char* text;
  int32_t balance;
  const char16_t* braces;
};

TEST(BraceCount, StringsAndStretchesCountUnescapedBraces) {
  const std::vector<CountCase> cases = {
      {"", 0, u""},
      {"{\\b bold}", 0, u"{}"},
      {"}{\\b ", 0, u"}{"},
      {"{\\i text", 1, u"{"},
      {"\\{ escaped \\} braces", 0, u""},
      {"a\\}b}", -1, u"}"},
      {"{{\\*\\x}}}", -1, u"{{}}}"},
      {"\\\\{", 1, u"{"},  // an escaped backslash escapes nothing after it
      {"\\\\\\{\\\\\\}", 0, u""},  // escaped backslashes, then escaped braces
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.text);
    const String s = U(c.text);
    EXPECT_EQ(CountStringBalance(s), c.balance);
    EXPECT_EQ(CountStringBalanceEmp(s), c.braces);
    const auto bytes = Bytes(c.text);
    EXPECT_EQ(CountBlockBalance(bytes, 0, bytes.size()), c.balance);
    EXPECT_EQ(CountBlockBalanceEmp(bytes, 0, bytes.size()), c.braces);
  }
}

TEST(BraceCount, StretchIsCountedOnItsOwn) {
  // The backslash before the range does not escape its first brace.
  const auto bytes = Bytes("x\\{y}z{");
  // The arguments are a zero-based start and a length: 2, 3 selects `{y}`. The range 0, 3 further
  // down selects `x\{`, where the backslash is inside the range and does escape the brace.
  EXPECT_EQ(CountBlockBalanceEmp(bytes, 2, 3), u"{}");
  EXPECT_EQ(CountBlockBalance(bytes, 2, 1), 1);
  EXPECT_EQ(CountBlockBalance(bytes, 0, 3), 0);
  EXPECT_EQ(CountBlockBalanceEmp(bytes, 4, 0), u"");
}

TEST(BraceCount, StretchOutsideTheTemplateCountsOnlyWhatExists) {
  const auto bytes = Bytes("{a}{");
  EXPECT_EQ(CountBlockBalanceEmp(bytes, 2, 100), u"}{");
  // A negative start uses up length before the text begins: positions -2, -1 and 0 leave just the
  // first `{`. Moving the start to 0 and keeping the length 3 would give `{}` instead.
  EXPECT_EQ(CountBlockBalanceEmp(bytes, -2, 3), u"{");
  EXPECT_EQ(CountBlockBalance(bytes, 10, 5), 0);
  EXPECT_EQ(CountBlockBalance(bytes, 1, -4), 0);
}

// Pairs are removed in one pass, not until none is left: `{{}}` loses its inner pair and keeps the
// outer two braces, although they now touch.
TEST(BraceCount, RemoveEmptyBracketsDropsOnlyDirectlyAdjacentPairs) {
  const std::vector<std::pair<const char16_t*, const char16_t*>> cases = {
      {u"", u""},         {u"{}", u""},       {u"}{", u"}{"},   {u"{{}}", u"{}"},
      {u"{}{}", u""},     {u"}{}", u"}"},     {u"{{}", u"{"},   {u"}}{{", u"}}{{"},
      {u"{a}", u"{}"},  // other characters go, and a pair they separated stays
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RemoveEmptyBrackets(in), out) << StringToUtf8(in);
}

// --- the walks -----------------------------------------------------------------------------------

// Builds a template and its item stream as the compile pass does: text between fields becomes block
// items, each field's own text is consumed by the item it compiles to, and the block commands open
// and close blocks on the block stack.
class BlockTemplate {
public:
  // The begin item records position 1, which is where the first stretch of text then starts.
  BlockTemplate() {
    items.CreateCmStream();
    fpnt = 1;
    items.CmSaveBegin();
  }

  void Text(std::string_view s) {
    Append(s);
    items.CmSaveBlocItem();
  }
  // A whole RTF group the scanner recognised.
  void Group(std::string_view s) {
    // The group gets an item kind of its own, so its braces stay out of the balances and the text
    // before and after it is not merged into one record.
    Append(s);
    items.CmSaveBalancedBlocItem();
  }
  void Var(const String& sout) {
    Append("\\Name\\");
    TQzRowContent rc;
    rc.Field = u"Name";
    rc.sout = sout;
    items.CmSaveField(cmiVar, rc);
  }
  // An expression field whose argument item carries `argSout`.
  void Expr(const String& sout, const String& argSout) {
    // The field's own text contains no braces, so whatever an expression adds to a balance comes
    // from `sout`.
    Append("\\UPPER(Name)\\");
    ExpressionBlock(sout, argSout, true, false);
  }
  void Raw(const String& s) {
    Append("\\Gone\\");
    items.CmSaveRawItem(s);
  }
  void Scan(const String& out = u"", const String& spar = u"") { OpenScan(out, spar, false); }
  void ScanWhile(const String& out = u"", const String& spar = u"") { OpenScan(out, spar, true); }
  void Entry(const String& out = u"", const String& spar = u"") {
    Append("\\SCANENTRY\\");
    // Taken before the item is written, so it is the start of the entry's own record.
    const int32_t cmpos = items.FCmPos;
    items.CmSaveScanEntryItem(out, spar, Innermost());
    scans.SetScanEntry(cmpos, fpnt);
  }
  void Footer(const String& out = u"", const String& spar = u"") {
    Append("\\SCANFOOTER\\");
    // The skip item comes before the position is taken, so the footer's recorded position is that
    // of the footer item and not of the skip item.
    items.CmSaveScanSkipItem(Innermost());
    const int32_t cmpos = items.FCmPos;
    items.CmSaveScanFooterItem(out, spar, Innermost());
    scans.SetScanFooter(cmpos, fpnt);
  }
  void EndScan(const String& out = u"", const String& spar = u"") {
    Append("\\ENDSCAN\\");
    // A footer has already written the skip item, so one is added here only for a scan without a
    // footer. This and the block number must be read before ExitScan takes the scan off the stack.
    if (!scans.GetTopScanInfo()->IsFooter()) items.CmSaveScanSkipItem(Innermost());
    items.CmSaveEndScanItem(out, spar, Innermost());
    scans.ExitScan();
  }
  void If(const String& out = u"", const String& spar = u"") {
    Append("\\IF(x)\\");
    // The condition's items precede the position taken below, so the block starts at its if item
    // and the condition lies outside it.
    Condition();
    const int32_t cmpos = items.FCmPos;
    items.CmSaveIfItem(out, spar, scans.ScCount() + 1, false);
    scans.EnterScan(cmpos, fpnt, nullptr, false, false, true, u"IF(x)", qzlngIf);
  }
  void Else(const String& out = u"", const String& spar = u"") {
    Append("\\ELSE\\");
    // An else closes the if block and opens a new one with its own number, so `out` and `spar`
    // belong to the end of the first block. If, Else, EndIf in an empty template gives blocks 1
    // and 2, and EndIf closes block 2.
    items.CmSaveEndIfItem(out, spar, Innermost());
    scans.ExitScan();
    const int32_t cmpos = items.FCmPos;
    items.CmSaveIfItem(u"", u"", scans.ScCount() + 1, true);
    scans.EnterScan(cmpos, fpnt, nullptr, false, false, true, u"", qzlngElse);
  }
  void EndIf(const String& out = u"", const String& spar = u"") {
    Append("\\ENDIF\\");
    items.CmSaveEndIfItem(out, spar, Innermost());
    scans.ExitScan();
  }
  // Must be called once all blocks are written and before RunTo, as the reader has no records
  // until the decoded stream is loaded. The default tail closes the group that the tests open with
  // `{\rtf1 `.
  void Finish(std::string_view tail = "}") {
    Text(tail);
    items.CmSaveEnd();
    reader.Load(items.Decode());
  }

  // Reads the stream from its start as the run pass does, through the opening item of block `n`,
  // and makes that block current.
  TQzScanInfo& RunTo(uint16_t n) {
    reader.SeekToBeginCmStream();
    reader.Fpnt = 0;
    for (;;) {
      reader.CmReadItemInfo();
      const int32_t id = reader.FCmLastId;
      if (id == cmiEnd) throw std::logic_error("no opening item of that block");
      if (id == cmiScan || id == cmiScanWhile) {
        reader.CmReadScanItem(fldoutstr, MPar, Mn);
      } else if (id == cmiIf) {
        reader.CmReadIfItem(fldoutstr, MPar, Mn, MElseFlag);
      } else {
        reader.SkipItem();
        continue;
      }
      // Leaving the loop here keeps the reader just behind the opening item, with that item's
      // strings, number and else flag still in the working state.
      if (Mn == n) break;
    }
    scans.SetCurrentScan(n);
    return *scans.GetCurrentScanInfo();
  }
  void Balance(TQzScanInfo& cur) { CountBlockBalances(reader.Program(), Bytes(tmpl), scans, cur); }
  // Computes the balances of block `n` as on its first entry.
  TQzScanInfo& Count(uint16_t n) {
    TQzScanInfo& cur = RunTo(n);
    Balance(cur);
    return cur;
  }
  // The template text of the next record, which must be a block item.
  std::string NextStretch() {
    reader.CmReadItemInfo();
    EXPECT_EQ(reader.FCmLastId, cmiBlock);
    reader.CmReadBlocItem();
    // Positions are one-based and name the character after a record's text, so the stretch runs
    // from the previous record's position up to this one's. After `{\rtf1 ` (7 characters) and
    // `\SCAN(D)\` (9) the position is 17; `header ` moves it to 24, giving substr(16, 7).
    return tmpl.substr(reader.FCmLastFpnt - 1, reader.Fpnt - reader.FCmLastFpnt);
  }

  std::string tmpl;
  // One-based position of the next template character. The writer puts its current value into the
  // records, so Append has to update it before an item is saved.
  int32_t fpnt = 0;
  TQzItemWriter items{fpnt};
  TQzItemReader reader;
  bool manageResult = false;
  TQzScans scans{nullptr, manageResult};
  // The driver's working state.
  String fldoutstr, MPar;
  uint16_t Mn = 0;
  bool MElseFlag = false;

private:
  void Append(std::string_view s) {
    tmpl += s;
    fpnt = static_cast<int32_t>(tmpl.size()) + 1;
  }
  uint16_t Innermost() const { return static_cast<uint16_t>(scans.GetCurrentScanNum()); }
  void ExpressionBlock(const String& sout, const String& argSout, bool inDocument, bool isManage) {
    TQzRowContent begin;
    begin.sout = sout;
    items.CmSaveExprBeginItem(begin, inDocument, isManage, Innermost());
    TQzRowContent arg;
    arg.Field = u"Name";
    arg.sout = argSout;
    items.CmSaveField(cmiVar, arg);
    items.CmSaveExecuteUDFItem(-1, 1, 0, 0, 0);
    items.CmSaveExprEndItem();
  }
  // The condition block written before an IF( or while scan item.
  void Condition() { ExpressionBlock(u"", u"{", false, true); }
  void OpenScan(const String& out, const String& spar, bool isWhile) {
    Append(isWhile ? "\\SCAN(), while(x)\\" : "\\SCAN(D)\\");
    if (isWhile) Condition();
    const int32_t cmpos = items.FCmPos;
    // Blocks are numbered from 1 in the order they open. The item needs the number before
    // EnterScan adds the block, hence the count plus one.
    const uint16_t n = scans.ScCount() + 1;
    if (isWhile)
      items.CmSaveScanWhileItem(out, spar, n);
    else
      items.CmSaveScanItem(out, spar, n);
    scans.EnterScan(cmpos, fpnt, nullptr, false, false, isWhile, isWhile ? u"while(x)" : u"", qzlngScan);
  }
};

// For a scan, `full` sums one pass: from the second string of the scan, or of its entry, through
// the first string of its end, or of its footer. `empty` takes the braces from the opening item's
// second string up to the closing command, header and footer included, and drops adjacent pairs
// once. In the if cases `full` is 0 even where braces remain.
struct BalanceCase {
  const char* name;
  std::function<void(BlockTemplate&)> build;
  uint16_t block;
  int32_t full;
  const char16_t* empty;
};

void CheckBalances(const std::vector<BalanceCase>& cases) {
  for (const BalanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    BlockTemplate t;
    t.Text("{\\rtf1 ");
    c.build(t);
    t.Finish();
    const TQzScanInfo& cur = t.Count(c.block);
    // The flag tells that the balances have been computed, not that the braces match; cases with
    // unmatched braces expect it too.
    EXPECT_TRUE(cur.Balance());
    EXPECT_EQ(cur.FullBalance(), c.full);
    EXPECT_EQ(cur.EmptyBalance(), c.empty);
  }
}

TEST(ScanBalance, BalancesOfScanBlocks) {
  CheckBalances({
      {"body closes a group and opens another",
       [](BlockTemplate& t) {
         t.Scan();
         t.Text("}{\\b row ");
         t.EndScan();
       },
       1, 0, u"}{"},
      {"body opens a group it does not close",
       [](BlockTemplate& t) {
         t.Scan();
         t.Text("{\\i text");
         t.EndScan();
       },
       1, 1, u"{"},
      {"escaped braces do not count",
       [](BlockTemplate& t) {
         t.Scan();
         t.Text("a \\{ b \\} c}");
         t.EndScan();
       },
       1, -1, u"}"},
      {"a pass counts the scan's paragraph remainder and the end's codes",
       [](BlockTemplate& t) {
         // Full: `{` from the scan and `}` from the end make 0. Empty stops before the end's codes
         // and keeps `{`. The scan's `{{` and the end's `}}}` count in neither.
         t.Scan(u"{{", u"{");
         t.Text("x");
         t.EndScan(u"}", u"}}}");
       },
       1, 0, u"{"},
      {"a pass restarts at the entry: the header and the scan's codes do not count",
       [](BlockTemplate& t) {
         // Full starts at the entry's second string: `{` and the row's `{` make 2. Empty covers
         // the header and both entry strings: `{{}{{` reduces to `{{{`.
         t.Scan(u"}", u"{");
         t.Text("{header");
         t.Entry(u"}", u"{\\b ");
         t.Text("row{");
         t.EndScan();
       },
       1, 2, u"{{{"},
      {"a pass ends at the footer's codes",
       [](BlockTemplate& t) {
         // Full is the row's `{` plus the footer's `}}`, so 1 - 2 = -1. Empty runs on through the
         // footer text: `{}}{}}` reduces to `}}`.
         t.Scan();
         t.Text("row{");
         t.Footer(u"}}", u"{");
         t.Text("footer}}");
         t.EndScan(u"{");
       },
       1, -1, u"}}"},
      {"nested scan: all of it counts, as all of it is written whatever its records",
       [](BlockTemplate& t) {
         // The braces in order are `{{}{{{}{}`: six open and three close, giving 3, and dropping
         // the three adjacent pairs leaves `{{{`.
         t.Scan();
         t.Text("a{");
         t.Scan(u"{", u"}");
         t.Text("inner{{{");
         t.EndScan(u"}", u"{");
         t.Text("}b");
         t.EndScan();
       },
       1, 3, u"{{{"},
      {"a scan in the header with an entry of its own",
       [](BlockTemplate& t) {
         t.Scan();
         t.Text("h");
         t.Scan();
         t.Entry(u"", u"{{{");
         t.Text("x");
         t.EndScan();
         t.Entry(u"", u"}");
         t.Text("row");
         t.EndScan();
       },
       1, -1, u"{{"},
      {"scans nested two deep count whole",
       [](BlockTemplate& t) {
         // `{{{}}` loses one pair in the single pass and stays `{{}`, while the sum is 3 - 2 = 1.
         t.Scan();
         t.Scan();
         t.Scan();
         t.Text("{");
         t.EndScan(u"", u"{");
         t.Text("{");
         t.EndScan(u"", u"}}");
         t.EndScan();
       },
       1, 1, u"{{}"},
      {"a group a nested while scan leaves open is closed after it",
       [](BlockTemplate& t) {
         t.Scan();
         t.ScanWhile();
         t.Text("{");
         t.EndScan();
         t.Text("}");
         t.EndScan();
       },
       1, 0, u""},
      {"inner scan of a nested pair",
       [](BlockTemplate& t) {
         t.Scan();
         t.Text("a{");
         t.Scan(u"{", u"}");
         t.Text("inner{{{");
         t.EndScan(u"}", u"{");
         t.Text("}b");
         t.EndScan();
       },
       2, 1, u"}{{{"},
      {"if block inside a scan: all of its commands count",
       [](BlockTemplate& t) {
         t.Scan();
         t.If(u"{");
         t.Text("x}");
         t.EndIf(u"", u"}");
         t.EndScan();
       },
       1, -1, u"}"},
      {"fields, expressions and raw text count their codes; arguments and whole groups do not",
       [](BlockTemplate& t) {
         // Counted are `{` from the field, `}` from the expression and `{` from the raw text,
         // which sum to 1 and reduce to `{`.
         t.Scan();
         t.Var(u"{\\b ");
         t.Expr(u"}", u"{{{{");
         t.Raw(u"{");
         t.Group("{\\v {\\b x}}");
         t.Text("x");
         t.EndScan();
       },
       1, 1, u"{"},
  });
}

TEST(IfBalance, BalancesOfIfBlocks) {
  CheckBalances({
      {"the closing command's codes are not part of the dropped block",
       [](BlockTemplate& t) {
         // The if's second string and the text give `{}{`, which reduces to `{`. The if's first
         // string is left out as well as both strings of the endif.
         t.If(u"}", u"{");
         t.Text("x}{");
         t.EndIf(u"{", u"}");
       },
       1, 0, u"{"},
      {"text after a nested endif belongs to the outer block",
       [](BlockTemplate& t) {
         t.If();
         t.Text("a");
         t.If();
         t.Text("b");
         t.EndIf();
         t.Text("c}");
         t.EndIf();
       },
       1, 0, u"}"},
      {"a nested if's commands count for the outer block",
       [](BlockTemplate& t) {
         t.If();
         t.If(u"{", u"{");
         t.Text("b");
         t.EndIf(u"}", u"");
         t.EndIf();
       },
       1, 0, u"{"},
      {"a scan inside an if: its end counts",
       [](BlockTemplate& t) {
         t.If();
         t.Scan();
         t.Text("{");
         t.EndScan(u"}");
         t.EndIf();
       },
       1, 0, u""},
      {"else branch ends at the endif",
       [](BlockTemplate& t) {
         // The `}` passed to Else closes block 1, so block 2 holds just the `}` of its text.
         t.If();
         t.Text("{");
         t.Else(u"}");
         t.Text("}else");
         t.EndIf(u"{");
       },
       2, 0, u"}"},
  });
}

TEST(BlockBalance, OneWalkSetsTheNestedBlocksAsTheirOwnWalksWould) {
  // Random nests of scans and if blocks with braces everywhere: the balances the walk of the first
  // block sets for the blocks inside it equal those each block gets from a walk of its own.
  std::mt19937 rng(1307);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const auto seed = rng();
    const auto build = [&](BlockTemplate& t) {
      // Each build starts a fresh generator from the same seed, so both templates get the same
      // blocks and text.
      std::mt19937 local(seed);
      const auto text = [&] {
        // No piece ends in a backslash that would escape what follows, so the way text is split
        // into pieces and records cannot change which braces count.
        static const char* const pieces[] = {"{", "}", "x", "\\{", "\\}", "\\\\", "{\\b ", "}{"};
        std::string s;
        for (int n = static_cast<int>(local() % 5); n > 0; --n) s += pieces[local() % 8];
        return s;
      };
      const auto str = [&] { return U(text().c_str()); };
      std::vector<bool> open;  // true for a scan
      std::vector<bool> hasElse;
      t.Text("{\\rtf1 ");
      t.Scan(str(), str());
      open.push_back(true);
      hasElse.push_back(false);
      for (int step = 0; step < 40 || !open.empty(); ++step) {
        // From step 40 on, each step closes a block until none is open. Before that, an operation
        // whose condition fails, such as a seventh nested block, does nothing.
        const int op = step >= 40 ? 9 : static_cast<int>(local() % 10);
        if (op < 3) {
          t.Text(text());
        } else if (op == 3 && open.size() < 6) {
          t.Scan(str(), str());
          open.push_back(true);
          hasElse.push_back(false);
        } else if (op == 4 && open.size() < 6) {
          t.If(str(), str());
          open.push_back(false);
          hasElse.push_back(false);
        } else if (op == 5 && !open.back() && !hasElse.back()) {
          t.Else(str());
          hasElse.back() = true;
        } else if (op == 6) {
          t.Var(str());
        } else if (op >= 7) {
          if (open.back())
            t.EndScan(str(), str());
          else
            t.EndIf(str(), str());
          open.pop_back();
          hasElse.pop_back();
          // The steps above look at the innermost open block, so the build has to stop once the
          // outermost one is closed.
          if (open.empty()) break;
        }
      }
      t.Finish();
    };
    BlockTemplate whole, each;
    build(whole);
    build(each);
    whole.Count(1);
    // A nested block has a higher number than the blocks around it, so going downwards gives each
    // block its own walk before the walk of an outer block can set it.
    for (int n = each.scans.ScCount(); n >= 1; --n) {
      TQzScanInfo& own = each.Count(static_cast<uint16_t>(n));
      const TQzScanInfo& nested = *whole.scans.Block(n);
      ASSERT_TRUE(nested.Balance()) << n;
      EXPECT_EQ(nested.EmptyBalance(), own.EmptyBalance()) << n << " " << whole.tmpl;
      EXPECT_EQ(nested.FullBalance(), own.FullBalance()) << n << " " << whole.tmpl;
    }
  }
}

TEST(ScanBalance, LeavesTheRunPassWhereItWas) {
  BlockTemplate t;
  t.Text("{\\rtf1 ");
  t.Scan(u"{\\b ", u"\\par ");
  t.Text("header ");
  t.Entry();
  t.Text("row ");
  t.EndScan();
  t.Finish();

  TQzScanInfo& cur = t.RunTo(1);
  t.Balance(cur);
  EXPECT_TRUE(cur.Balance());
  // The position is the start of the opening record, the same value that was taken before the scan
  // item was written.
  EXPECT_EQ(t.reader.FCmPos, cur.CmPosition());
  EXPECT_EQ(t.reader.FCmLastId, cmiScan);
  EXPECT_EQ(t.reader.Fpnt, cur.ScanPnt());
  EXPECT_EQ(t.fldoutstr, u"{\\b ");
  EXPECT_EQ(t.MPar, u"\\par ");
  EXPECT_EQ(t.Mn, 1);
  // The run pass goes on with the header, copied from just after the scan field.
  EXPECT_EQ(t.NextStretch(), "header ");
}

// The same check for an else branch: RunTo has to pass the first block, and the else flag it read
// must survive the walk.
TEST(IfBalance, LeavesTheRunPassWhereItWas) {
  BlockTemplate t;
  t.Text("{\\rtf1 ");
  t.If();
  t.Text("a");
  t.Else();
  t.Text("b");
  t.EndIf();
  t.Finish();

  TQzScanInfo& cur = t.RunTo(2);
  t.Balance(cur);
  EXPECT_TRUE(cur.Balance());
  EXPECT_EQ(t.reader.FCmPos, cur.CmPosition());
  EXPECT_EQ(t.reader.FCmLastId, cmiIf);
  EXPECT_EQ(t.reader.Fpnt, cur.ScanPnt());
  EXPECT_TRUE(t.MElseFlag);
  EXPECT_EQ(t.Mn, 2);
  EXPECT_EQ(t.NextStretch(), "b");
}

TEST(ScanBalance, BlockWithoutEndInTheStreamFails) {
  BlockTemplate t;
  t.Text("{\\rtf1 ");
  t.Scan();
  t.Text("{never closed");
  t.Finish();
  // The opening item exists, so RunTo succeeds; the error comes from the walk, which meets the end
  // item while block 1 is still open.
  TQzScanInfo& cur = t.RunTo(1);
  EXPECT_EQ(MessageOf<EIOError>([&] { t.Balance(cur); }),
            u"Unexpected end of the item stream in block 1");
}

}  // namespace
}  // namespace qz
