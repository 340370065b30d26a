#pragma once
// The run pass's scan blocks: the body of SCAN(alias) ... [SCANENTRY] ... [SCANFOOTER] ... ENDSCAN
// is written once per record by jumping back in the item stream; the scan events are raised on the
// way.
#include <cstdint>
#include <vector>

#include "platform/dataset.h"

#include "platform/ustring.h"

namespace qz {

class TQzRunContext;
class TQzScanInfo;
class TQzEvaluator;

class TQzScanRunner {
public:
  TQzScanRunner(TQzRunContext& context, TQzEvaluator& evaluator) : C(context), Evaluator(evaluator) {}

  // The items of ids -3/-21 (scan), -11 (entry), -22 (advance) and -12/-4 (footer, end).
  void ScanStart(int32_t id);
  void ScanEntry();
  void ScanAdvance();
  void ScanPassEnd(int32_t id);

private:
  // A scan over a data set's records must move on from pass to pass: one whose data set was moved
  // back to a record it has passed would repeat without end. Notes where pass `cur` starts, and
  // raises EIllegalScanUse when that is not after where its previous pass started.
  void NotePassStart(const TQzScanInfo& cur, bool first);

  TQzRunContext& C;
  TQzEvaluator& Evaluator;
  String codes, par;  // OutStr and SPar of the command item being run
  std::vector<TDataSet::TPosition> passStarts_;  // by block number
};

}  // namespace qz
