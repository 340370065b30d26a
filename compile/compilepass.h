#pragma once
// The compile pass: walks the template once through its reader, classifies each field and turns it
// into items of the item stream; at the end, open blocks are errors. An error raised while a field
// is compiled carries the field's place (its template positions; the report computes the rest).
#include <cstdint>
#include <vector>

#include "compile/compilecontext.h"
#include "compile/expressioncompiler.h"
#include "compile/ifcommands.h"
#include "compile/scancommands.h"

namespace qz {

class TQzCompilePass {
public:
  explicit TQzCompilePass(TQzCompileContext& context)
      : C(context), expressions_(context), scans_(context, expressions_), ifs_(context, expressions_) {}

  // Compiles the whole template, from the reader's first field to the end, and checks that no block
  // is left open.
  void Run();
  // Compiles one classified field (the context's current field) into the item stream.
  void CompileField(int32_t id);
  void EndChecks();

private:
  // With an observer, after the current field (classified `id`) failed: takes back what it wrote
  // and keeps the blocks in step (see TQzCompileObserver).
  void Recover(int32_t id, int32_t itemsBefore, uint16_t levelBefore);
  // After field `id` compiled or failed: the opening commands of the blocks still open follow the
  // block stack's level.
  void FollowBlocks(int32_t id, uint16_t levelBefore);

  TQzCompileContext& C;
  TQzExpressionCompiler expressions_;
  TQzScanCompiler scans_;
  TQzIfCompiler ifs_;
  // The opening commands of the scans and IF chains open now, outermost first: where a block left
  // open at the end is placed.
  struct TOpenBlock {
    TQzFieldSpan span;
    bool scan;
  };
  std::vector<TOpenBlock> open_;
};

}  // namespace qz
