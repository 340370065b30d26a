#include "program/bracebalance.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/conscom.h"
#include "program/scanstack.h"
#include "program/itemstream.h"

namespace qz {

namespace {

// Calls `onBrace` with every counted brace of `n` characters at `p`.
template <class Char, class OnBrace>
void ForEachCountedBrace(const Char* p, size_t n, OnBrace onBrace) {
  for (size_t i = 0; i < n; ++i) {
    const Char c = p[i];
    if (c == '\\') ++i;  // an escaped character, a backslash or a brace included
    else if (c == '{' || c == '}') onBrace(c);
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

// --- the walk ------------------------------------------------------------------------------------

namespace {

// The braces of a whole walk, in order, and the net balance so far; each block's balances are
// ranges of these.
class TBraceTrail {
public:
  void Add(StringView s) {
    ForEachCountedBrace(s.data(), s.size(), [&](char16_t c) { Append(c); });
  }
  void Add(std::span<const uint8_t> bytes) {
    ForEachCountedBrace(bytes.data(), bytes.size(), [&](uint8_t c) { Append(static_cast<char16_t>(c)); });
  }
  size_t Size() const { return braces_.size(); }
  int32_t Net() const { return net_; }

  // RemoveEmptyBrackets of braces [from, to), in time proportional to its result: the trail with
  // every adjacent pair dropped is kept once, and a range only adds back the half of a pair that
  // it cuts at either end.
  String Reduced(size_t from, size_t to) {
    if (from >= to) return String();
    if (kept_.size() != braces_.size() + 1) Index();
    String res;
    if (braces_[from] == u'}' && from > 0 && braces_[from - 1] == u'{') res += u'}';
    res.append(reduced_, kept_[from], kept_[to] - kept_[from]);
    if (braces_[to - 1] == u'{' && to < braces_.size() && braces_[to] == u'}') res += u'{';
    return res;
  }

private:
  void Append(char16_t c) {
    braces_ += c;
    net_ += c == u'{' ? 1 : -1;
  }
  void Index() {
    reduced_.clear();
    kept_.assign(braces_.size() + 1, 0);
    for (size_t i = 0; i < braces_.size(); ++i) {
      kept_[i] = reduced_.size();
      if (braces_[i] == u'{' && i + 1 < braces_.size() && braces_[i + 1] == u'}') {
        kept_[i + 1] = reduced_.size();
        ++i;
        continue;
      }
      reduced_ += braces_[i];
    }
    kept_[braces_.size()] = reduced_.size();
  }

  String braces_;
  int32_t net_ = 0;
  String reduced_;            // the braces without adjacent pairs
  std::vector<size_t> kept_;  // kept_[i]: how many of reduced_ come before brace i
};

// A block open during the walk.
struct TOpenBlock {
  TQzScanInfo* info;  // nullptr when the block is not known (nothing is set for it)
  bool scan;
  size_t emptyFrom;     // trail index where its empty balance begins
  std::optional<int32_t> fullFrom;  // net balance where its pass begins, once it has begun
  bool passEnded;       // its footer ended the pass
  int32_t full;
};

// A block whose items have all been read.
struct TClosedBlock {
  TQzScanInfo* info;
  size_t emptyFrom, emptyTo;
  int32_t full;
};

}  // namespace

void CountBlockBalances(const TQzItemProgram& program, std::span<const uint8_t> templateBytes, TQzScans& blocks,
                        TQzScanInfo& cur) {
  const auto blockInfo = [&](uint16_t n) -> TQzScanInfo* {
    if (n == cur.Number()) return &cur;
    TQzScanInfo* info = blocks.Block(n);
    return info && !info->Balance() ? info : nullptr;
  };
  const std::vector<TQzDecodedRecord>& records = program.Records;
  int32_t at = program.IndexOf(cur.CmPosition());
  // The next record of the block; the end of the stream inside a block raises EIOError.
  const auto next = [&]() -> const TQzDecodedRecord& {
    ++at;
    if (at >= static_cast<int32_t>(records.size()) || records[at].Id == cmiEnd || records[at].Id == cmiBegin)
      throw EIOError(u"Unexpected end of the item stream in block " + IntToStr(cur.Number()));
    return records[at];
  };

  TBraceTrail trail;
  std::vector<TOpenBlock> open;
  std::vector<TClosedBlock> closed;

  // An opening item: its codes belong to the enclosing block, its paragraph remainder to its own.
  const auto openBlock = [&](const TQzDecodedRecord& r, uint16_t n, bool scan) {
    trail.Add(program.GetString(r.Str1));
    TQzScanInfo* info = blockInfo(n);
    open.push_back({info, scan, trail.Size(), trail.Net(), false, 0});
    // A further pass restarts at the entry when there is one, else at the scan item.
    if (scan && info && info->IsEntry()) open.back().fullFrom.reset();
    trail.Add(program.GetString(r.Str2));
  };
  const auto endPass = [&](TOpenBlock& block) {
    if (!block.fullFrom) throw EIOError(u"Scan entry of block " + IntToStr(block.info->Number()) + u" not found");
    block.full = trail.Net() - *block.fullFrom;
    block.passEnded = true;
  };

  if (at < 0 || (records[at].Id != cmiScan && records[at].Id != cmiScanWhile && records[at].Id != cmiIf))
    throw EIOError(u"Opening item of block " + IntToStr(cur.Number()) + u" not found");
  openBlock(records[at], static_cast<uint16_t>(cur.Number()), records[at].Id != cmiIf);

  while (!open.empty()) {
    const TQzDecodedRecord& r = next();
    if (IsFieldItem(r.Id)) {
      trail.Add(program.Rows[r.Row].sout);
      continue;
    }
    switch (r.Id) {
      case cmiIf:
        openBlock(r, r.N, false);
        break;
      case cmiScan:
      case cmiScanWhile:
        openBlock(r, r.N, true);
        break;
      case cmiScanEntry: {
        trail.Add(program.GetString(r.Str1));
        TOpenBlock& block = open.back();
        if (block.scan && !block.fullFrom) block.fullFrom = trail.Net();
        trail.Add(program.GetString(r.Str2));
        break;
      }
      case cmiScanFooter: {
        trail.Add(program.GetString(r.Str1));
        TOpenBlock& block = open.back();
        if (block.scan && block.info && block.info->IsFooter() && !block.passEnded) endPass(block);
        trail.Add(program.GetString(r.Str2));
        break;
      }
      case cmiEndIf:
      case cmiEndScan: {
        TOpenBlock& block = open.back();
        if (block.scan != (r.Id == cmiEndScan))
          throw EIOError(u"Unexpected end item in block " + IntToStr(cur.Number()));
        const size_t emptyTo = trail.Size();
        trail.Add(program.GetString(r.Str1));
        if (block.scan && !block.passEnded) endPass(block);
        trail.Add(program.GetString(r.Str2));
        if (block.info) closed.push_back({block.info, block.emptyFrom, emptyTo, block.scan ? block.full : 0});
        open.pop_back();
        break;
      }
      case cmiRaw:
        trail.Add(program.GetString(r.Str1));
        break;
      case cmiExprBegin:
        trail.Add(program.Rows[r.Row].sout);
        at = program.ExpressionEnd(at);
        if (at < 0) throw EIOError(u"Unexpected end of the item stream in block " + IntToStr(cur.Number()));
        break;
      case cmiBlock:
        // A stretch: the template bytes from the previous record's pnt up to its own (1-based).
        trail.Add(ClampedRange(templateBytes, int64_t{records[at - 1].Pnt} - 1,
                               int64_t{r.Pnt} - records[at - 1].Pnt));
        break;
      default:  // balanced groups, table markers, document tables, scan advances
        break;
    }
  }
  for (const TClosedBlock& block : closed) {
    block.info->SetEmptyBalance(trail.Reduced(block.emptyFrom, block.emptyTo));
    block.info->SetFullBalance(block.full);
    block.info->SetBalance(true);
  }
}

}  // namespace qz
