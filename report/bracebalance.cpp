#include "report/bracebalance.h"

#include <algorithm>

#include "common/conscom.h"
#include "report/scanstack.h"
#include "values/itemstream.h"

namespace qz {

namespace {

// Calls `onBrace` with every counted brace of `n` characters at `p`.
template <class Char, class OnBrace>
void ForEachCountedBrace(const Char* p, size_t n, OnBrace onBrace) {
  Char prev = ' ';
  for (size_t i = 0; i < n; ++i) {
    const Char c = p[i];
    if ((c == '{' || c == '}') && prev != '\\') onBrace(c);
    prev = c;
  }
}

// The part of [index, index + ln) that lies inside the buffer.
std::span<const uint8_t> ClampedRange(std::span<const uint8_t> buffer, int64_t index, int64_t ln) {
  const int64_t size = static_cast<int64_t>(buffer.size());
  const int64_t from = std::clamp<int64_t>(index, 0, size);
  const int64_t to = std::clamp<int64_t>(index + std::max<int64_t>(ln, 0), from, size);
  return buffer.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

int32_t BalanceOf(char16_t brace) { return brace == u'{' ? 1 : -1; }

bool IsFieldItem(int32_t id) {
  switch (id) {
    case cmiVar:
    case cmiConstNumber:
    case cmiConstString:
    case cmiConstBoolean:
    case cmiConstDate:
    case cmiFieldDot:
    case cmiFieldColon:
      return true;
    default:
      return false;
  }
}

}  // namespace

// --- counting ------------------------------------------------------------------------------------

int32_t CountStringBalance(StringView s) {
  int32_t res = 0;
  ForEachCountedBrace(s.data(), s.size(), [&](char16_t c) { res += BalanceOf(c); });
  return res;
}

int32_t CountBlockBalance(std::span<const uint8_t> buffer, int64_t index, int64_t ln) {
  const auto range = ClampedRange(buffer, index, ln);
  int32_t res = 0;
  ForEachCountedBrace(range.data(), range.size(), [&](uint8_t c) { res += BalanceOf(c); });
  return res;
}

String CountStringBalanceEmp(StringView s) {
  String res;
  ForEachCountedBrace(s.data(), s.size(), [&](char16_t c) { res += c; });
  return res;
}

String CountBlockBalanceEmp(std::span<const uint8_t> buffer, int64_t index, int64_t ln) {
  const auto range = ClampedRange(buffer, index, ln);
  String res;
  ForEachCountedBrace(range.data(), range.size(), [&](uint8_t c) { res += static_cast<char16_t>(c); });
  return res;
}

String RemoveEmptyBrackets(StringView s) {
  String res;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'{') {
      if (i + 1 >= s.size() || s[i + 1] != u'}') res += u'{';
    } else if (s[i] == u'}') {
      if (i == 0 || s[i - 1] != u'{') res += u'}';
    }
  }
  return res;
}

// --- the walks -----------------------------------------------------------------------------------

int32_t TQzBlockBalance::NextItem(const TQzScanInfo& cur) {
  FItems.CmReadItemInfo();
  const int32_t id = FItems.FCmLastId;
  if (id == cmiEnd || id == cmiBegin)
    throw EIOError(u"Unexpected end of the item stream in block " + IntToStr(cur.Number()));
  return id;
}

void TQzBlockBalance::PassOverExpression(const TQzScanInfo& cur) {
  for (;;) {
    const int32_t id = NextItem(cur);
    FItems.SkipItem();
    if (id == cmiExprEnd) return;
  }
}

String TQzBlockBalance::PassOverNestedScan(const TQzScanInfo& cur) {
  int depth = 1;
  for (;;) {
    const int32_t id = NextItem(cur);
    if (id == cmiScan || id == cmiScanWhile) {
      ++depth;
    } else if (id == cmiEndScan && --depth == 0) {
      String out, spar;
      uint16_t n = 0;
      FItems.CmReadEndScanItem(out, spar, n);
      return spar;
    }
    FItems.SkipItem();
  }
}

// A block item stands for the template bytes from FCmLastFpnt to Fpnt - 1 (1-based).
int64_t TQzBlockBalance::StretchIndex() const { return int64_t{FItems.FCmLastFpnt} - 1; }
int64_t TQzBlockBalance::StretchLength() const { return int64_t{Fpnt} - FItems.FCmLastFpnt; }

void TQzBlockBalance::CountBalanceEmp(TQzScanInfo& cur, const String& SMpar, TWalk walk) {
  String res = CountStringBalanceEmp(SMpar);
  const auto add = [&](StringView s) { res += CountStringBalanceEmp(s); };
  String out, spar;
  uint16_t n = 0;
  bool elseflag = false;
  TQzRowContent rc;
  // Items of the walk's own kind nest; the closing item that ends the block adds nothing, its codes
  // are written with the end of a skipped block anyway.
  int depth = 1;
  while (depth > 0) {
    const int32_t id = NextItem(cur);
    if (IsFieldItem(id)) {
      FItems.CmReadField(rc);
      add(rc.sout);
      continue;
    }
    switch (id) {
      case cmiIf:
        FItems.CmReadIfItem(out, spar, n, elseflag);
        if (walk == TWalk::If) ++depth;
        add(out);
        add(spar);
        break;
      case cmiScan:
      case cmiScanWhile:
        FItems.CmReadScanItem(out, spar, n);
        if (walk == TWalk::Scan) ++depth;
        add(out);
        add(spar);
        break;
      case cmiScanEntry:
        FItems.CmReadScanEntryItem(out, spar, n);
        add(out);
        add(spar);
        break;
      case cmiScanFooter:
        FItems.CmReadScanFooterItem(out, spar, n);
        add(out);
        add(spar);
        break;
      case cmiEndIf:
      case cmiEndScan:
        if (id == cmiEndIf)
          FItems.CmReadEndIfItem(out, spar, n);
        else
          FItems.CmReadEndScanItem(out, spar, n);
        // Only the closing item of the walk's own kind changes the depth.
        if ((id == cmiEndIf) == (walk == TWalk::If)) --depth;
        if (depth > 0) {
          add(out);
          add(spar);
        }
        break;
      case cmiRaw:
        FItems.CmReadRawItem(out);
        add(out);
        break;
      case cmiExprBegin: {
        bool inDocument = false, isManage = false;
        FItems.CmReadExprBeginItem(rc, inDocument, isManage, n);
        add(rc.sout);
        PassOverExpression(cur);
        break;
      }
      case cmiBlock:
        FItems.CmReadBlocItem();
        res += CountBlockBalanceEmp(FTemplate, StretchIndex(), StretchLength());
        break;
      default:  // balanced groups, table markers, document tables, scan advances
        FItems.SkipItem();
        break;
    }
  }
  cur.SetEmptyBalance(RemoveEmptyBrackets(res));
}

void TQzBlockBalance::CountScanBalanceEmp(TQzScanInfo& cur, const String& SMpar) {
  CountBalanceEmp(cur, SMpar, TWalk::Scan);
}

void TQzBlockBalance::CountIfBalanceEmp(TQzScanInfo& cur, const String& SMpar) {
  CountBalanceEmp(cur, SMpar, TWalk::If);
}

void TQzBlockBalance::CountScanBalanceFull(TQzScanInfo& cur, String SMpar) {
  String out, spar;
  uint16_t n = 0;
  bool elseflag = false;
  TQzRowContent rc;
  // A further pass restarts at the entry: the header before it does not count.
  if (cur.IsEntry()) {
    int nested = 0;
    for (;;) {
      const int32_t id = NextItem(cur);
      if (id == cmiScanEntry && nested == 0) {
        FItems.CmReadScanEntryItem(out, SMpar, n);
        break;
      }
      if (id == cmiScan || id == cmiScanWhile) {
        ++nested;
      } else if (id == cmiEndScan) {
        if (nested == 0) throw EIOError(u"Scan entry of block " + IntToStr(cur.Number()) + u" not found");
        --nested;
      }
      FItems.SkipItem();
    }
  }
  int32_t res = CountStringBalance(SMpar);
  const auto add = [&](StringView s) { res += CountStringBalance(s); };
  for (;;) {
    const int32_t id = NextItem(cur);
    if (IsFieldItem(id)) {
      FItems.CmReadField(rc);
      add(rc.sout);
      continue;
    }
    switch (id) {
      case cmiIf:
        FItems.CmReadIfItem(out, spar, n, elseflag);
        add(out);
        add(spar);
        break;
      case cmiEndIf:
        FItems.CmReadEndIfItem(out, spar, n);
        add(out);
        add(spar);
        break;
      case cmiRaw:
        FItems.CmReadRawItem(out);
        add(out);
        break;
      case cmiExprBegin: {
        bool inDocument = false, isManage = false;
        FItems.CmReadExprBeginItem(rc, inDocument, isManage, n);
        add(rc.sout);
        PassOverExpression(cur);
        break;
      }
      case cmiBlock:
        FItems.CmReadBlocItem();
        res += CountBlockBalance(FTemplate, StretchIndex(), StretchLength());
        break;
      case cmiScan:
      case cmiScanWhile:
        // A nested scan writes its own body balanced; only its commands' codes count here.
        FItems.CmReadScanItem(out, spar, n);
        add(out);
        add(PassOverNestedScan(cur));
        break;
      case cmiScanFooter:
        FItems.CmReadScanFooterItem(out, spar, n);
        add(out);
        if (cur.IsFooter()) {
          cur.SetFullBalance(res);
          return;
        }
        break;
      case cmiEndScan:
        FItems.CmReadEndScanItem(out, spar, n);
        add(out);
        cur.SetFullBalance(res);
        return;
      default:
        FItems.SkipItem();
        break;
    }
  }
}

void TQzBlockBalance::CountScanBalance(TQzScanInfo& cur, String& fldoutstr, String& MPar, uint16_t& Mn) {
  const auto readScanItem = [&] {
    FItems.SeekTo(cur.CmPosition());
    FItems.CmReadItemInfo();
    if (FItems.FCmLastId != cmiScan && FItems.FCmLastId != cmiScanWhile)
      throw EIOError(u"Scan item of block " + IntToStr(cur.Number()) + u" not found");
    FItems.CmReadScanItem(fldoutstr, MPar, Mn);
    Fpnt = cur.ScanPnt();
  };
  CountScanBalanceEmp(cur, MPar);
  readScanItem();
  CountScanBalanceFull(cur, MPar);
  cur.SetBalance(true);
  readScanItem();
}

void TQzBlockBalance::CountIfBalance(TQzScanInfo& cur, String& fldoutstr, String& MPar, bool& MElseFlag,
                                     uint16_t& Mn) {
  CountIfBalanceEmp(cur, MPar);
  FItems.SeekTo(cur.CmPosition());
  FItems.CmReadItemInfo();
  if (FItems.FCmLastId != cmiIf) throw EIOError(u"If item of block " + IntToStr(cur.Number()) + u" not found");
  FItems.CmReadIfItem(fldoutstr, MPar, Mn, MElseFlag);
  Fpnt = cur.ScanPnt();
  cur.SetFullBalance(0);
  cur.SetBalance(true);
}

}  // namespace qz
