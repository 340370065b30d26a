#pragma once
// The compile pass: walks the template once through its reader, classifies each field and turns it
// into items of the item stream; at the end, open blocks are errors.
#include <cstdint>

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
  TQzCompileContext& C;
  TQzExpressionCompiler expressions_;
  TQzScanCompiler scans_;
  TQzIfCompiler ifs_;
};

}  // namespace qz
