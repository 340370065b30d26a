#pragma once
// Passes over a block that is not written: a scan block over no records, an IF branch not taken.
// Its nested blocks are passed over whole, each block met is marked for a first pass again, and the
// braces the block's items would have opened or closed (its EmptyBalance), then its closing item's
// codes and paragraph remainder, are written instead.
//
// The two kinds differ in how they pass over expression blocks: a skipped scan block reads each as
// an evaluation would without computing values, so that the aggregates it holds are reset as when
// it runs; a skipped IF branch passes them over untouched, so that aggregates keep counting.
namespace qz {

class TQzRunContext;
class TQzEvaluator;

enum class TQzSkippedBlock { Scan, If };

// The reader stands after the block's opening item; it ends after the item that closes the block.
void SkipBlock(TQzRunContext& C, TQzEvaluator& evaluator, TQzSkippedBlock kind);

}  // namespace qz
