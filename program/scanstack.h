#pragma once
// The block stack of one execution. Every block of a template (a scan block, and each branch of a
// conditional block) gets one TQzScanInfo when the compile pass meets its opening command. TQzScans
// owns them, numbers them 1, 2, 3, ... in the order of their opening commands, keeps the stack of
// blocks open during the compile pass, and in the run pass selects the current block by the number
// that every command item carries. A scan block also carries its record cursor: the data set order,
// or the bookmarks of a grid's selected rows.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dataset.h"
#include "platform/tobject.h"
#include "platform/ustring.h"

namespace qz {

class TQzRTF;

// Block kinds. Blocks are created as qzlngScan (a scan, with or without while), qzlngIf (the branch
// after IF(), qzlngElse (the branch after ELSE, and the wrapper that ELSIF( opens) or qzlngElsIf
// (the branch after ELSIF(); the other values only index the command columns of the command table.
enum TQzLngId : int32_t {
  qzlngScan = 0,
  qzlngScanEntry = 1,
  qzlngScanFooter = 2,
  qzlngEndScan = 3,
  qzlngIf = 4,
  qzlngElse = 5,
  qzlngEndIf = 6,
  qzlngElsIf = 7,
};

class TQzScanInfo : public TObject {
public:
  TQzScanInfo(const TQzScanInfo&) = delete;
  TQzScanInfo& operator=(const TQzScanInfo&) = delete;

  // Read-only.
  int32_t CmPosition() const { return FCmPosition; }
  int32_t EntryCmPosition() const { return FEntryCmPosition; }
  bool NewPage() const { return FNewPage; }
  bool NoEof() const { return FNoEof; }
  bool IsEntry() const { return FIsEntry; }
  bool IsFooter() const { return FIsFooter; }
  bool IsWhile() const { return FIsWhile; }
  const String& WhileString() const { return FWhileString; }
  int32_t QzLngId() const { return FqzlngId; }
  TQzRTF* OwnerReport() const { return FOwnerReport; }
  int32_t Number() const { return FNumber; }
  int32_t ScanLevel() const { return FLevel; }
  TDataSet* DataSet() const { return FDataSet; }
  // Template positions and the footer's place, for the run-pass steps.
  int32_t ScanPnt() const { return FScanPnt; }
  int32_t ScanEntryPnt() const { return FScanEntryPnt; }
  int32_t FooterCmPosition() const { return FFooterCmPosition; }
  int32_t ScanFooterPnt() const { return FScanFooterPnt; }
  int32_t BookMarkPos() const { return FBookMarkPos; }

  // Read-write.
  bool IsCompleted() const { return FIsCompleted; }
  void SetIsCompleted(bool Value) { FIsCompleted = Value; }
  bool ScanManageResult() const { return FScanManageResult; }
  void SetScanManageResult(bool Value) { FScanManageResult = Value; }
  bool FirstPass() const { return FFirstPass; }
  void SetFirstPass(bool Value) { FFirstPass = Value; }
  bool Balance() const { return FBalance; }
  void SetBalance(bool Value) { FBalance = Value; }
  int32_t FullBalance() const { return FFullBalance; }
  void SetFullBalance(int32_t Value) { FFullBalance = Value; }
  const String& EmptyBalance() const { return FEmptyBalanceS; }
  void SetEmptyBalance(String Value) { FEmptyBalanceS = std::move(Value); }
  bool UseSelectedRows() const { return FUseBookMarkList; }
  void SetUseSelectedRows(bool Value) { FUseBookMarkList = Value; }
  TBookmarkList* SelectedRows() const { return FBookMarkList; }
  // Setting a list does not switch the scan to it (UseSelectedRows does); clearing it does.
  void SetSelectedRows(TBookmarkList* Value);

private:
  friend class TQzScans;
  TQzScanInfo(TQzRTF* OwnerReport, int32_t m_pnt, int32_t m_cmpos, int32_t n, int32_t level, TDataSet* D,
              bool m_page, bool m_noeof, bool m_iswhile, String swh, int32_t mqzlngId);

  TQzRTF* FOwnerReport;
  int32_t FScanPnt;
  int32_t FCmPosition;
  int32_t FNumber;
  int32_t FLevel;
  int32_t FEntryCmPosition;
  int32_t FScanEntryPnt;
  bool FIsEntry = false;
  int32_t FFooterCmPosition = 0;
  int32_t FScanFooterPnt = 0;
  bool FIsFooter = false;
  TDataSet* FDataSet;
  bool FUseBookMarkList = false;
  TBookmarkList* FBookMarkList = nullptr;
  int32_t FBookMarkPos = 0;
  bool FNewPage;
  bool FNoEof;
  bool FIsCompleted = false;
  bool FFirstPass = true;
  bool FIsWhile;
  String FWhileString;
  bool FScanManageResult = false;
  bool FBalance = false;
  int32_t FFullBalance = 0;
  String FEmptyBalanceS;
  int32_t FqzlngId;
};

class TQzScans : public TObject {
public:
  // `ManageResult` is the report's condition result (the value of the last condition expression),
  // read by LastManageResult; it must outlive the block stack.
  TQzScans(TQzRTF* OwnerReport, const bool& ManageResult);
  ~TQzScans() override;
  TQzScans(const TQzScans&) = delete;
  TQzScans& operator=(const TQzScans&) = delete;

  // --- compile pass ---
  // Opens a block: it gets the next number and the next level. More blocks than a block number can
  // hold raise EIllegalScanUse.
  void EnterScan(int32_t m_cmpos, int32_t m_pnt, TDataSet* Ds, bool m_page, bool m_noeof, bool m_iswhile,
                 const String& swh, int32_t mqzlngId);
  // Closes the innermost open block; nothing when none is open.
  void ExitScan();
  // On the innermost open block.
  void SetScanEntry(int32_t m_cmpos, int32_t m_pnt);
  void SetScanFooter(int32_t m_cmpos, int32_t m_pnt);
  // Number of the innermost open block, 0 when none is open.
  int32_t GetCurrentScanNum() const;
  // The innermost open block; nullptr when none is open.
  TQzScanInfo* GetTopScanInfo() const;

  // --- run pass ---
  // Selects block `n` (0: none); ScLevel becomes its level.
  void SetCurrentScan(uint16_t n);
  // The current block, nullptr when none is selected.
  TQzScanInfo* GetCurrentScanInfo() const;
  int32_t GetScanpnt() const;
  int32_t GetScanEntryPnt() const;
  // The record cursor of the current block.
  void GoFirst();
  void GoNext();
  bool NotDataSetEof() const;
  bool NotEof() const;
  bool LastManageResult() const { return FManageResult; }

  // Block `n` (1-based), nullptr when no such block exists.
  TQzScanInfo* Block(int32_t n) const;

  // Properties.
  uint16_t ScElsIfCount() const { return FElsIfCount; }
  void SetScElsIfCount(uint16_t Value) { FElsIfCount = Value; }
  uint16_t ScLevel() const { return FScLevel; }
  uint16_t ScCount() const { return FScCount; }
  uint16_t ScLevelMax() const { return FScLevelMax; }
  int32_t ScanPnt() const { return GetScanpnt(); }
  int32_t ScanEntryPnt() const { return GetScanEntryPnt(); }
  int32_t CurrentScanNum() const { return GetCurrentScanNum(); }
  TQzScanInfo* CurrentScanInfo() const { return GetCurrentScanInfo(); }
  TQzScanInfo* CurrentTopScanInfo() const { return GetTopScanInfo(); }
  TQzRTF* OwnerReport() const { return FOwnerReport; }

private:
  // The current block; raises EIOError when none is selected.
  TQzScanInfo& Current() const;

  TQzRTF* FOwnerReport;
  const bool& FManageResult;
  uint16_t FScCount = 0;
  uint16_t FScLevel = 0;
  uint16_t FNum = 0;
  uint16_t FElsIfCount = 0;
  uint16_t FScLevelMax = 0;
  std::vector<uint16_t> FScanNum;
  std::vector<std::unique_ptr<TQzScanInfo>> FArrScanInfo;
};

}  // namespace qz
