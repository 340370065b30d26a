#pragma once
// The run pass: replays the item stream from its start against the data sets and variables and
// writes the report into the run output. Template stretches are copied, simple items write their
// values, expression blocks are evaluated, scan blocks jump back once per record and conditional
// blocks skip the branches not taken.
#include "output/valuewriter.h"
#include "run/evaluator.h"
#include "run/fieldwriters.h"
#include "run/ifrunner.h"
#include "run/runcontext.h"
#include "run/scanrunner.h"

namespace qz {

class TQzRunPass {
public:
  explicit TQzRunPass(TQzRunContext& context)
      : C(context), values_(context.Values()), fields_(context, values_), evaluator_(context, values_, fields_),
        scans_(context, evaluator_), ifs_(context, evaluator_) {}

  // Runs the whole item stream (the reader stands before its first record). An error raised by an
  // item carries the place of its field (see TQzRunContext::PlaceError).
  void Run();

private:
  void RunItems();

  TQzRunContext& C;
  TQzValueWriter values_;
  TQzFieldWriters fields_;
  TQzEvaluator evaluator_;
  TQzScanRunner scans_;
  TQzIfRunner ifs_;
};

}  // namespace qz
