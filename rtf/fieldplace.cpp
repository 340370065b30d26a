#include "rtf/fieldplace.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace qz {

namespace {

// Groups whose first word makes them hold nothing the reader sees in the text.
bool HiddenDestination(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "listtext", "pntext", "pntxta", "pntxtb", "sp",
      "nonshppict", "fldinst", "datafield", "xe", "tc", "txe", "rxe", "bkmkstart", "bkmkend",
      "themedata", "colorschememapping", "latentstyles", "datastore", "listtable", "listoverridetable", "revtbl",
      "rsidtbl", "generator", "filetbl", "pgdsctbl", "mmathPr", "userprops", "docvar", "template", "xmlnstbl",
      "objdata", "objclass", "objname", "falt", "panose", "fontemb", "fontfile", "blipuid"};
  for (std::string_view k : kWords)
    if (w == k) return true;
  return false;
}

// Groups that hold a text of their own, with its own paragraphs; nullptr for others.
const char16_t* StoryOf(std::string_view w) {
  if (w == "header" || w == "headerl" || w == "headerr" || w == "headerf") return u"header";
  if (w == "footer" || w == "footerl" || w == "footerr" || w == "footerf") return u"footer";
  if (w == "footnote") return u"footnote";
  if (w == "annotation") return u"annotation";
  // A shape's text, and the copy of it that Word writes for readers without shapes.
  if (w == "shptxt" || w == "shprslt") return u"text box";
  return nullptr;
}

// Control words that stand for a character.
char16_t SymbolOf(std::string_view w) {
  if (w == "tab" || w == "line" || w == "emspace" || w == "enspace" || w == "qmspace") return u' ';
  if (w == "emdash") return u'\u2014';
  if (w == "endash") return u'\u2013';
  if (w == "bullet") return u'\u2022';
  if (w == "lquote") return u'\u2018';
  if (w == "rquote") return u'\u2019';
  if (w == "ldblquote") return u'\u201C';
  if (w == "rdblquote") return u'\u201D';
  return 0;
}

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AsciiLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool AsciiDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Walks RTF bytes token by token and keeps what a reader sees: the paragraph of each story and
// the visible text of the current paragraph. In `wholeText` mode it keeps every visible character
// instead, paragraph marks read as spaces.
class TQzRtfPlaceFinder::TWalker {
public:
  TWalker(std::span<const uint8_t> bytes, size_t from, const TCodePage& page, bool wholeText)
      : bytes_(bytes), page_(page), wholeText_(wholeText), pos_(from) {
    groups_.push_back(TGroup{});
    stories_.push_back(TStory{u"", 1, {}, false});
  }

  // Handles every token that begins before byte index `index`.
  void WalkTo(size_t index) {
    const size_t end = std::min(index, bytes_.size());
    while (pos_ < end) Token();
  }
  size_t Pos() const { return pos_; }
  // Told of every visible character (with the byte index of its token) and every paragraph mark.
  std::function<void(char16_t, size_t)> OnChar;
  std::function<void(size_t)> OnParagraphEnd;
  int32_t Paragraph() const { return stories_.back().paragraph; }
  const char16_t* Story() const { return stories_.back().name; }
  const String& Text() const { return stories_.back().text; }

private:
  struct TGroup {
    bool skip = false;    // holds nothing visible
    bool hidden = false;  // \v
    int32_t uc = 1;       // fallback characters after \u
    size_t stories = 1;   // stories open when the group began
  };
  struct TStory {
    const char16_t* name;
    int32_t paragraph;
    String text;
    bool content;  // visible text since the last paragraph mark
  };

  uint8_t At(size_t i) const { return i < bytes_.size() ? bytes_[i] : 0; }

  void Token() {
    tokenStart_ = pos_;
    const uint8_t b = bytes_[pos_];
    const bool first = groupStart_;
    groupStart_ = false;
    if (b == '{') {
      TGroup g = groups_.back();
      g.stories = stories_.size();
      // Deep nesting is only counted: its groups take the state of the deepest one kept.
      if (groups_.size() < kMaxDepth) groups_.push_back(g); else ++overflow_;
      groupStart_ = true;
      fallback_ = 0;
      ++pos_;
      return;
    }
    if (b == '}') {
      if (overflow_ > 0) {
        --overflow_;
      } else if (groups_.size() > 1) {
        stories_.resize(groups_.back().stories);
        groups_.pop_back();
      }
      fallback_ = 0;
      ++pos_;
      return;
    }
    if (b == '\r' || b == '\n') {
      ++pos_;
      return;
    }
    if (b != '\\') {
      ++pos_;
      Char(b == '\t' ? u' ' : page_.ToChar(b));
      return;
    }
    const uint8_t n = At(pos_ + 1);
    if (AsciiLetter(n)) {
      ControlWord(first);
      return;
    }
    starPending_ = false;
    if (n == '\'') {
      const int hi = HexDigit(At(pos_ + 2)), lo = HexDigit(At(pos_ + 3));
      if (hi >= 0 && lo >= 0) {
        pos_ += 4;
        Char(page_.ToChar(static_cast<uint8_t>(hi * 16 + lo)));
      } else {
        pos_ += 2;
      }
      return;
    }
    pos_ += 2;
    switch (n) {
      case '*':
        // The word after it decides what the group is.
        if (first) starPending_ = groupStart_ = true;
        return;
      case '\\': case '{': case '}':
        Char(n);
        return;
      case '~':
        Char(u' ');
        return;
      case '_':
        Char(u'-');
        return;
      case '\r': case '\n':
        ParagraphEnd(false);
        return;
      default:
        return;
    }
  }

  void ControlWord(bool first) {
    size_t p = pos_ + 1;
    const size_t wordStart = p;
    while (p < bytes_.size() && AsciiLetter(bytes_[p]) && p - wordStart < 32) ++p;
    const std::string_view word(reinterpret_cast<const char*>(bytes_.data()) + wordStart, p - wordStart);
    bool negative = false, hasParam = false;
    int64_t param = 0;
    if (At(p) == '-' && AsciiDigit(At(p + 1))) {
      negative = true;
      ++p;
    }
    while (p < bytes_.size() && AsciiDigit(bytes_[p])) {
      hasParam = true;
      if (param < INT32_MAX) param = param * 10 + (bytes_[p] - '0');
      ++p;
    }
    if (negative) param = -param;
    if (At(p) == ' ') ++p;
    pos_ = p;

    TGroup& g = groups_.back();
    const bool star = starPending_;
    starPending_ = false;
    if (first && star) {
      // An ignorable destination: nothing of it is text, except the instructions of a shape,
      // which hold its text box.
      if (word != "shpinst") g.skip = true;
      return;
    }
    if (first) {
      if (HiddenDestination(word)) {
        g.skip = true;
        return;
      }
      if (const char16_t* story = StoryOf(word); story && !g.skip) {
        stories_.push_back(TStory{story, 1, {}, false});
        return;
      }
    }
    if (word == "bin") {
      // Data: as many bytes as the parameter says, looked at by nobody.
      const size_t left = bytes_.size() - pos_;
      pos_ += static_cast<size_t>(std::clamp<int64_t>(param, 0, static_cast<int64_t>(left)));
      return;
    }
    if (word == "uc") {
      g.uc = static_cast<int32_t>(std::clamp<int64_t>(param, 0, 16));
      return;
    }
    if (word == "u") {
      Char(static_cast<char16_t>(param < 0 ? param + 65536 : param));
      fallback_ = g.uc;
      return;
    }
    if (word == "v") {
      g.hidden = !(hasParam && param == 0);
      return;
    }
    if (word == "plain") {
      g.hidden = false;
      return;
    }
    if (word == "par" || word == "cell" || word == "nestcell") {
      ParagraphEnd(false);
      return;
    }
    if (word == "sect") {
      ParagraphEnd(true);
      return;
    }
    if (const char16_t c = SymbolOf(word)) Char(c);
  }

  void Char(char16_t c) {
    if (fallback_ > 0) {
      --fallback_;
      return;
    }
    const TGroup& g = groups_.back();
    if (g.skip || g.hidden) return;
    TStory& s = stories_.back();
    s.content = true;
    if (OnChar) OnChar(c, tokenStart_);
    s.text += c;
    if (!wholeText_ && s.text.size() > 4 * kContextLength) s.text.erase(0, s.text.size() - kContextLength);
  }

  // A paragraph mark; `ifContent`: only when the paragraph holds text (a section break ends the
  // paragraph before it, unless a paragraph mark already did).
  void ParagraphEnd(bool ifContent) {
    if (groups_.back().skip) return;
    TStory& s = stories_.back();
    if (ifContent && !s.content) return;
    if (OnParagraphEnd) OnParagraphEnd(tokenStart_);
    if (wholeText_) {
      s.text += u' ';
      return;
    }
    ++s.paragraph;
    s.text.clear();
    s.content = false;
  }

  static constexpr size_t kMaxDepth = 1000;

  std::span<const uint8_t> bytes_;
  const TCodePage& page_;
  const bool wholeText_;
  size_t pos_;
  std::vector<TGroup> groups_;
  std::vector<TStory> stories_;
  size_t overflow_ = 0;
  bool groupStart_ = false;
  bool starPending_ = false;
  int32_t fallback_ = 0;
  size_t tokenStart_ = 0;
};

TQzRtfPlaceFinder::TQzRtfPlaceFinder(std::span<const uint8_t> bytes, const TCodePage& page)
    : bytes_(bytes), page_(page) {}

TQzRtfPlaceFinder::~TQzRtfPlaceFinder() = default;

void TQzRtfPlaceFinder::Locate(const TQzFieldSpan& span, TQzErrorPlace& place) {
  place.Offset = span.Start;
  place.EndOffset = span.End;
  if (span.Start < 1) return;
  const size_t index = std::min(static_cast<size_t>(span.Start - 1), bytes_.size());
  if (!walker_ || walker_->Pos() > index) {
    walker_ = std::make_unique<TWalker>(bytes_, 0, page_, false);
    linePos_ = 0;
    line_ = 1;
    column_ = 1;
  }
  walker_->WalkTo(index);
  place.Paragraph = walker_->Paragraph();
  place.Story = walker_->Story();
  const String& text = walker_->Text();
  place.Context = text.size() > kContextLength ? text.substr(text.size() - kContextLength) : text;

  // A line ends at LF, at CR LF and at a CR alone; a column is a byte.
  for (; linePos_ < index; ++linePos_) {
    const uint8_t b = bytes_[linePos_];
    if (b == '\n' || (b == '\r' && (linePos_ + 1 >= bytes_.size() || bytes_[linePos_ + 1] != '\n'))) {
      ++line_;
      column_ = 1;
    } else if (b != '\r') {
      ++column_;
    }
  }
  place.Line = line_;
  place.Column = column_;
  place.Field = VisibleText(span.Start, span.End);
}

String TQzRtfPlaceFinder::VisibleText(int32_t from, int32_t to) const {
  if (from < 1 || to <= from) return String();
  const size_t end = std::min(static_cast<size_t>(to - 1), bytes_.size());
  TWalker walker(bytes_, static_cast<size_t>(from - 1), page_, true);
  walker.WalkTo(end);
  return walker.Text();
}

std::vector<TQzRtfPlaceFinder::TLooseDelimiter> TQzRtfPlaceFinder::LooseDelimiters(const TQzFieldSpans& fields,
                                                                                   size_t max) const {
  std::vector<TLooseDelimiter> found;
  TWalker walker(bytes_, 0, page_, false);
  bool open = false;  // a loose backslash was met in the paragraph being read
  TLooseDelimiter current;
  size_t last = 0;  // the text up to the last backslash after it, which may have been meant to close it
  auto close = [&](size_t end) {
    current.Span.End = static_cast<int32_t>(end) + 1;
    if (last > 1) current.Text.resize(last);
    found.push_back(std::move(current));
    open = false;
  };
  size_t lastEnd = 0;
  walker.OnChar = [&](char16_t c, size_t index) {
    const int32_t pos = static_cast<int32_t>(index) + 1;
    if (open) {
      current.Text += c;
      if (c == u'\\') {
        last = current.Text.size();
        lastEnd = walker.Pos();
      }
    } else if (c == u'\\' && found.size() < max) {
      const TQzFieldSpan* field = fields.FieldAt(pos + 1);
      if (field && pos < field->End) return;  // a delimiter of a field
      open = true;
      last = 0;
      current = {{pos, pos}, String(1, c)};
    }
  };
  walker.OnParagraphEnd = [&](size_t index) {
    if (open) close(last > 1 ? lastEnd : index);
  };
  walker.WalkTo(bytes_.size());
  if (open) close(last > 1 ? lastEnd : bytes_.size());
  return found;
}

String TQzRtfPlaceFinder::VisibleTextOf(std::span<const uint8_t> rtf, const TCodePage& page) {
  TWalker walker(rtf, 0, page, true);
  walker.WalkTo(rtf.size());
  return walker.Text();
}

}  // namespace qz
