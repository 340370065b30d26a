#pragma once
// What the compile pass needs of a template format: the fields in order, each with its text apart
// from the format's codes, and the format's own work around block commands (the paragraph a
// command stands alone in, the table row it opens or closes). A format records the template's
// stretches and its own items in the item stream as it reads; the compile pass sees nothing of its
// syntax. The RTF reader (rtf/fieldscanner.h) is the one implementation.
#include <cstdint>

#include "platform/ustring.h"

namespace qz {

// A field as the reader found it.
struct TQzFieldText {
  String testf;      // the raw text between the delimiters; empty when the template ended first
  String fldname;    // the field text proper, handed to the classifier
  String fldoutstr;  // the format codes that stood inside the field
  int32_t Start = 0;  // template position of the opening delimiter; 0 when no field was found
};

class TQzTemplateReader {
public:
  virtual ~TQzTemplateReader() = default;
  // Start of a compile pass over the template: nothing read yet.
  virtual void ResetScanState() = 0;
  // Reads on to the next field and fills `field`. The template's cursor ends after the field.
  virtual void NextField(TQzFieldText& field) = 0;
  // A block command stands in the paragraph being read: the codes that end that paragraph when the
  // command stands alone in it, which the command takes with it (empty when it does not).
  virtual String KillPar() = 0;
  // A command that is the first thing its table row shows takes the row's start: the codes from the
  // row's start up to the command, withdrawn from the items. False, changing nothing, otherwise.
  virtual bool TakeRowStart(String& prefix) = 0;
  // An end command that is the last thing its row shows takes the rest of the row, when the part of
  // the block that it closes (from template position `sectionStart`) holds the whole row.
  virtual bool TakeRowEnd(int32_t sectionStart, String& suffix) = 0;
  // A block was opened by the field just read: what follows belongs to the block.
  virtual void NoteBlockStart() = 0;
};

}  // namespace qz
