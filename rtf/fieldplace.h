#pragma once
// Where a field stands in an RTF template, as its author finds it again: line and column in the
// file (as an editor counts), the paragraph (as a word processor counts: body paragraphs and table
// cells in order; headers, footers, footnotes and text boxes count their own), the field as typed
// and the visible text before it. Computed from the template's bytes only when asked, so that the
// passes pay nothing for it; fields asked for in template order are found in one pass over the
// bytes.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "io/fieldspans.h"
#include "platform/errorplace.h"
#include "platform/ustring.h"

namespace qz {

class TCodePage;

class TQzRtfPlaceFinder {
public:
  // `bytes` must outlive the finder; `page` maps bytes above 127 to characters.
  TQzRtfPlaceFinder(std::span<const uint8_t> bytes, const TCodePage& page);
  ~TQzRtfPlaceFinder();
  TQzRtfPlaceFinder(const TQzRtfPlaceFinder&) = delete;
  TQzRtfPlaceFinder& operator=(const TQzRtfPlaceFinder&) = delete;

  // Fills Offset, EndOffset, Line, Column, Paragraph, Story, Field and Context of `place` for the
  // field `span`. A field before the one asked for last makes the walk start over.
  void Locate(const TQzFieldSpan& span, TQzErrorPlace& place);

  // The visible text of the template bytes [from, to) (1-based positions), paragraph marks and
  // line breaks read as spaces: a field as its author typed it.
  String VisibleText(int32_t from, int32_t to) const;
  // The visible text of a piece of RTF, such as an entry of the font table.
  static String VisibleTextOf(std::span<const uint8_t> rtf, const TCodePage& page);

  // A backslash the document shows that opens no field (the reader gave the field start up: no
  // closing delimiter before the end of its paragraph, or a quote in it that never closed), with
  // the visible text after it up to the end of its paragraph.
  struct TLooseDelimiter {
    TQzFieldSpan Span;  // the backslash, and the end of its paragraph
    String Text;        // the backslash and the text after it
  };
  // Those outside the fields `fields`, the first `max` of them.
  std::vector<TLooseDelimiter> LooseDelimiters(const TQzFieldSpans& fields, size_t max) const;

  static constexpr size_t kContextLength = 40;

  class TWalker;

private:
  std::span<const uint8_t> bytes_;
  const TCodePage& page_;
  std::unique_ptr<TWalker> walker_;
  // Lines: the line and column at byte index linePos_.
  size_t linePos_ = 0;
  int32_t line_ = 1;
  int32_t column_ = 1;
};

}  // namespace qz
