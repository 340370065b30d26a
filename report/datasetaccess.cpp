#include "report/datasetaccess.h"

#include "program/scanstack.h"

#include <algorithm>

namespace qz {

std::vector<bool> DataSetsReadForwardOnce(const std::vector<TDataSet*>& dataSets, const TQzScans& blocks,
                                          bool hostMayNavigate) {
  std::vector<bool> forward(dataSets.size(), !hostMayNavigate);
  if (hostMayNavigate) return forward;
  auto indexOf = [&](const TDataSet* ds) -> int {
    for (size_t i = 0; i < dataSets.size(); ++i)
      if (dataSets[i] == ds) return static_cast<int>(i);
    return -1;
  };
  std::vector<int> scans(dataSets.size(), 0);
  // At each level, the data set of the innermost scan open there or around it (nullptr for none):
  // blocks are numbered in the order they open, so the blocks open around block n are the ones last
  // seen at the levels below its own.
  std::vector<const TDataSet*> scannedAtLevel;
  for (int n = 1; n <= blocks.ScCount(); ++n) {
    const TQzScanInfo* block = blocks.Block(n);
    if (!block) continue;
    size_t level = static_cast<size_t>(std::max(block->ScanLevel(), 1));
    scannedAtLevel.resize(level - 1);
    const TDataSet* outer = scannedAtLevel.empty() ? nullptr : scannedAtLevel.back();
    const TDataSet* ds = block->QzLngId() == qzlngScan ? block->DataSet() : nullptr;
    if (ds) {
      int i = indexOf(ds);
      // A while scan goes on from where its data set stands; any other starts from the first record,
      // once for each record of the scan around it.
      bool restarted = !block->IsWhile() && outer && !ds->DependsOn(*outer);
      if (i >= 0 && (++scans[static_cast<size_t>(i)] > 1 || restarted)) forward[static_cast<size_t>(i)] = false;
    }
    scannedAtLevel.push_back(ds ? ds : outer);
  }
  return forward;
}

void TellDataSetAccess(const std::vector<TDataSet*>& dataSets, const TQzScans& blocks, bool hostMayNavigate) {
  std::vector<bool> forward = DataSetsReadForwardOnce(dataSets, blocks, hostMayNavigate);
  for (size_t i = 0; i < dataSets.size(); ++i) dataSets[i]->SetAccess(forward[i] ? daForwardOnce : daNavigated);
}

}  // namespace qz
