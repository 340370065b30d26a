#pragma once
// Where an error of a report arose, given beside its message (which stays as it is): the field of
// the template being compiled or run, and for an error in data the data set, record and field.
#include <cstdint>

#include "platform/ustring.h"

namespace qz {

struct TQzErrorPlace {
  String File;  // the template file; empty for a template given as bytes

  // The field: template positions (1-based bytes) of its opening delimiter and after its closing
  // one; 0 when the error belongs to no field.
  int32_t Offset = 0;
  int32_t EndOffset = 0;
  // As an editor counts: line and column (1-based) of the opening delimiter; 0 until computed from
  // the template's bytes.
  int32_t Line = 0;
  int32_t Column = 0;
  // As a word processor counts: the paragraph (body paragraphs and table cells in order, 1-based)
  // the field stands in; in a header, footer, footnote or text box, the paragraph within it, and
  // Story names it ("header", "footer", "footnote", "annotation", "text box"; empty for the body).
  int32_t Paragraph = 0;
  String Story;
  String Field;    // the field as the author typed it, delimiters included
  String Context;  // up to 40 characters of the visible text before it in its paragraph

  // An error in data: the data set, the record (1-based, 0 when none is current) and the field.
  String DataSet;
  int32_t Record = 0;
  String DataField;

  // What the system said, where the message leaves it out (the reason a file cannot be read).
  String Reason;

  bool HasField() const { return Offset > 0; }
  bool HasData() const { return !DataSet.empty(); }
};

}  // namespace qz
