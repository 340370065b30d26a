/*
 * Walks the recorded items in order and hands each to the writer or runner for its kind, with the
 * reader, output and block state shared through the context. A case has to leave the reader at the
 * start of the next record, because the next turn reads an item header wherever the reader then
 * stands. Scan ends may move it backwards, so the loop follows the reader and does not count
 * items.
 */
#include "run/runpass.h"

#include "common/conscom.h"
#include "program/itemstream.h"

namespace qz {

void TQzRunPass::Run() {
  try {
    RunItems();
  } catch (Exception& e) {
    // The reader still describes the failing item here, which is what the place is derived from.
    C.PlaceError(e);
    throw;
  }
}

void TQzRunPass::RunItems() {
  TQzItemReader& items = C.Items;
  TStream& out = *C.Out.RunStream();
  items.SeekToBeginCmStream();
  items.Fpnt = 0;
  // The test looks at the item already handled, so the end item itself still passes through the
  // switch.
  while (items.FCmLastId != cmiEnd) {
    items.CmReadItemInfo();
    switch (items.FCmLastId) {
      case cmiBlock:
        items.CmReadBlocItem();
        C.WriteStretch();
        break;
      case cmiBalancedBlock:
        items.CmReadBalancedBlocItem();
        C.WriteStretch();
        break;
      case cmiTableBegin:
        items.CmReadTableBegin();
        C.InTable = true;
        break;
      case cmiTableEnd:
        items.CmReadTableEnd();
        C.InTable = false;
        break;
      case cmiVar:
        fields_.OutVar();
        break;
      case cmiConstNumber: case cmiConstString: case cmiConstBoolean: case cmiConstDate:
        fields_.OutConst(items.FCmLastId);
        break;
      case cmiFieldDot: case cmiFieldColon:
        fields_.OutAnyField();
        break;
      case cmiScan: case cmiScanWhile:
        scans_.ScanStart(items.FCmLastId);
        break;
      case cmiScanEntry:
        scans_.ScanEntry();
        break;
      case cmiScanSkip:
        scans_.ScanAdvance();
        break;
      case cmiScanFooter: case cmiEndScan:
        scans_.ScanPassEnd(items.FCmLastId);
        break;
      case cmiExprBegin:
        evaluator_.OutUDF();
        break;
      case cmiIf:
        ifs_.IfItem();
        break;
      case cmiEndIf:
        ifs_.EndIfItem();
        break;
      case cmiRaw: {
        String s;
        items.CmReadRawItem(s);
        C.Out.wr(s);
        break;
      }
      case cmiFontTable:
        items.CmReadFontTable();
        // Nothing is written yet: the call notes the current output position, and Assemble inserts
        // the table there.
        C.Tables.SaveToOutTable(cmiFontTable, out);
        break;
      case cmiColorTable:
        items.CmReadColorTable();
        C.Tables.SaveToOutTable(cmiColorTable, out);
        break;
      case cmiStyleSheet:
        items.CmReadStyleSheet();
        C.Tables.SaveToOutTable(cmiStyleSheet, out);
        break;
      case cmiDocInfo:
        items.CmReadDocInfo();
        C.Tables.SaveToOutTable(cmiDocInfo, out);
        break;
      default:
        items.SkipItem();
        break;
    }
  }
  C.Out.CheckSize();
}

}  // namespace qz
