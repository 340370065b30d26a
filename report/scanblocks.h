#pragma once
// Scan blocks: SCAN(alias) ... [SCANENTRY] ... [SCANFOOTER] ... ENDSCAN repeat their body once per
// record of a data set. The compile pass checks the commands and writes their items; the run pass
// replays the body by jumping back in the item stream.
#include <cstdint>

#include "platform/ustring.h"

namespace qz {

class TQzRTF;

// Which block commands may follow the innermost open block, by block kind (row) and command
// (column), both in qzlng order: SCAN(, SCANENTRY, SCANFOOTER, ENDSCAN, IF(, ELSE, ENDIF, ELSIF(.
extern const bool QzBaseLangControl[8][8];

class TQzScanInfo;
// Whether block command `command` (a qzlng value) may follow the block `top`.
bool LangControlAllows(const TQzScanInfo& top, int command);

class TQzScanBlocks {
public:
  explicit TQzScanBlocks(TQzRTF& report) : R(report) {}

  // Compile pass: `ItemId` is the classifier's code of SCAN( -3, SCANENTRY -11, SCANFOOTER -12 or
  // ENDSCAN -4.
  void ProcessScanDefinition(int32_t ItemId);

  // Run pass, for the items of ids -3/-21, -11, -22 and -12/-4.
  void ScanStart(int32_t id);
  void ScanEntry();
  void ScanAdvance();
  void ScanPassEnd(int32_t id);

private:
  void ProcessScan(const String& s, const class TStringList& args);
  // The paragraph remainder of a scan, entry or footer command: with `row` (the command took the
  // start of its table row, `rowStart`), that start followed by the command's codes.
  String CommandRemainder(bool row, const String& rowStart);
  // The silent function calls of a scan command (arguments after the first).
  void CheckSilentCalls(const String& s, const class TStringList& args, int first);
  void CheckAggregateArgs(int32_t udfnumber, const class TStringList& callArgs, const String& a);
  void WriteWhileCondition(const String& whileText, uint16_t ScanNum);
  void SkipScanBlock();

  TQzRTF& R;
};

}  // namespace qz
