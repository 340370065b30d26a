#include "program/scanstack.h"

#include <algorithm>
#include <limits>

#include "common/conscom.h"

namespace qz {

// --- TQzScanInfo ---------------------------------------------------------------------------------

TQzScanInfo::TQzScanInfo(TQzRTF* OwnerReport, int32_t m_pnt, int32_t m_cmpos, int32_t n, int32_t level,
                         TDataSet* D, bool m_page, bool m_noeof, bool m_iswhile, String swh,
                         int32_t mqzlngId)
    : FOwnerReport(OwnerReport),
      FScanPnt(m_pnt),
      FCmPosition(m_cmpos),
      FNumber(n),
      FLevel(level),
      FEntryCmPosition(m_cmpos),
      FScanEntryPnt(m_pnt),
      FDataSet(D),
      FNewPage(m_page),
      FNoEof(m_noeof),
      FIsWhile(m_iswhile),
      FWhileString(std::move(swh)),
      FqzlngId(mqzlngId) {}

void TQzScanInfo::SetSelectedRows(TBookmarkList* Value) {
  FBookMarkList = Value;
  if (!Value) FUseBookMarkList = false;
}

// --- TQzScans: compile pass ----------------------------------------------------------------------

TQzScans::TQzScans(TQzRTF* OwnerReport, const bool& ManageResult)
    : FOwnerReport(OwnerReport), FManageResult(ManageResult) {}

TQzScans::~TQzScans() = default;

void TQzScans::EnterScan(int32_t m_cmpos, int32_t m_pnt, TDataSet* Ds, bool m_page, bool m_noeof,
                         bool m_iswhile, const String& swh, int32_t mqzlngId) {
  // Items carry block numbers in 16 bits, and 0 means none.
  if (FScCount == std::numeric_limits<uint16_t>::max())
    throw EIllegalScanUse(u"Too many blocks in template: at most " + IntToStr(FScCount) + u" are allowed");
  ++FScLevel;
  FScLevelMax = std::max(FScLevelMax, FScLevel);
  ++FScCount;
  FArrScanInfo.push_back(std::unique_ptr<TQzScanInfo>(new TQzScanInfo(
      FOwnerReport, m_pnt, m_cmpos, FScCount, FScLevel, Ds, m_page, m_noeof, m_iswhile, swh, mqzlngId)));
  if (FScanNum.size() < FScLevel) FScanNum.resize(FScLevel);
  FScanNum[FScLevel - 1] = FScCount;
}

void TQzScans::ExitScan() {
  if (FScLevel == 0) return;
  --FScLevel;
  if (FScLevel == 0) {
    FScLevelMax = 0;
    FScanNum.clear();
  }
}

void TQzScans::SetScanEntry(int32_t m_cmpos, int32_t m_pnt) {
  if (TQzScanInfo* s = GetTopScanInfo()) {
    s->FEntryCmPosition = m_cmpos;
    s->FScanEntryPnt = m_pnt;
    s->FIsEntry = true;
  }
}

void TQzScans::SetScanFooter(int32_t m_cmpos, int32_t m_pnt) {
  if (TQzScanInfo* s = GetTopScanInfo()) {
    s->FFooterCmPosition = m_cmpos;
    s->FScanFooterPnt = m_pnt;
    s->FIsFooter = true;
  }
}

int32_t TQzScans::GetCurrentScanNum() const { return FScLevel > 0 ? FScanNum[FScLevel - 1] : 0; }

TQzScanInfo* TQzScans::GetTopScanInfo() const { return Block(GetCurrentScanNum()); }

TQzScanInfo* TQzScans::Block(int32_t n) const {
  if (n < 1 || n > static_cast<int32_t>(FArrScanInfo.size())) return nullptr;
  return FArrScanInfo[n - 1].get();
}

// --- TQzScans: run pass --------------------------------------------------------------------------

void TQzScans::SetCurrentScan(uint16_t n) {
  if (n == 0) {
    FNum = 0;
    FScLevel = 0;
    return;
  }
  const TQzScanInfo* s = Block(n);
  if (!s) throw EIOError(u"Block number out of range: " + IntToStr(n));
  FNum = n;
  FScLevel = static_cast<uint16_t>(s->FLevel);
}

TQzScanInfo* TQzScans::GetCurrentScanInfo() const { return Block(FNum); }

TQzScanInfo& TQzScans::Current() const {
  TQzScanInfo* s = GetCurrentScanInfo();
  if (!s) throw EIOError(u"No current block");
  return *s;
}

int32_t TQzScans::GetScanpnt() const { return Current().FScanPnt; }

int32_t TQzScans::GetScanEntryPnt() const { return Current().FScanEntryPnt; }

void TQzScans::GoFirst() {
  TQzScanInfo& s = Current();
  if (s.FIsWhile) return;  // a while scan continues from where its data set stands
  if (s.FUseBookMarkList) {
    s.FBookMarkPos = 0;
    if (s.FBookMarkList && s.FBookMarkList->Count() > 0 && s.FDataSet)
      s.FDataSet->GotoBookmark(s.FBookMarkList->Items(0));
  } else if (s.FDataSet) {
    s.FDataSet->First();
  }
}

void TQzScans::GoNext() {
  TQzScanInfo& s = Current();
  if (!s.FDataSet) return;  // a while scan without alias, or an if block: nothing to move
  if (s.FUseBookMarkList) {
    ++s.FBookMarkPos;
    if (s.FBookMarkList && s.FBookMarkPos < s.FBookMarkList->Count())
      s.FDataSet->GotoBookmark(s.FBookMarkList->Items(s.FBookMarkPos));
  } else {
    s.FDataSet->Next();
  }
}

bool TQzScans::NotDataSetEof() const {
  const TQzScanInfo& s = Current();
  if (s.FIsWhile && !s.FDataSet) return true;
  if (!s.FUseBookMarkList) return s.FDataSet && !s.FDataSet->Eof();
  return s.FBookMarkList && s.FBookMarkPos < s.FBookMarkList->Count();
}

bool TQzScans::NotEof() const {
  const bool condition = Current().FIsWhile ? LastManageResult() : true;
  return condition && NotDataSetEof();
}

}  // namespace qz
