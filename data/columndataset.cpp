#include "data/columndataset.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qz {

// ---------------------------------------------------------------------------------------------
// Columns

void TDataColumn::SetKind(TValueKind kind) {
  if (FKind != vkNull) throw EDatabaseError(std::string_view("The column's kind is already set"));
  FKind = kind;
  // Every row so far is null; give each its placeholder in the new kind's storage.
  size_t rows = Count();
  switch (kind) {
    case vkInteger:
    case vkCurrency: FIntegers.assign(rows, 0); break;
    case vkFloat:
    case vkDate:
    case vkTime:
    case vkDateTime: FReals.assign(rows, 0); break;
    case vkBoolean: FBooleans.assign(rows, false); break;
    case vkText:
    case vkBytes: FEnds.assign(rows, 0); break;
    case vkNull: break;
  }
}

void TDataColumn::WidenToFloat() {
  if (FKind != vkInteger) return;
  FReals.reserve(FIntegers.capacity());
  for (int64_t i : FIntegers) FReals.push_back(static_cast<double>(i));
  FIntegers = {};
  FKind = vkFloat;
}

void TDataColumn::Reserve(size_t rows, size_t arenaUnits) {
  FNulls.reserve(rows);
  switch (FKind) {
    case vkInteger:
    case vkCurrency: FIntegers.reserve(rows); break;
    case vkFloat:
    case vkDate:
    case vkTime:
    case vkDateTime: FReals.reserve(rows); break;
    case vkBoolean: FBooleans.reserve(rows); break;
    case vkText:
      FEnds.reserve(rows);
      FChars.reserve(arenaUnits);
      break;
    case vkBytes:
      FEnds.reserve(rows);
      FBytes.reserve(arenaUnits);
      break;
    case vkNull: break;
  }
}

void TDataColumn::AppendNull() {
  FNulls.push_back(true);
  switch (FKind) {
    case vkInteger:
    case vkCurrency: FIntegers.push_back(0); break;
    case vkFloat:
    case vkDate:
    case vkTime:
    case vkDateTime: FReals.push_back(0); break;
    case vkBoolean: FBooleans.push_back(false); break;
    case vkText: FEnds.push_back(FChars.size()); break;
    case vkBytes: FEnds.push_back(FBytes.size()); break;
    case vkNull: break;
  }
}

void TDataColumn::MarkValue() { FNulls.push_back(false); }

void TDataColumn::AppendInteger(int64_t v) {
  MarkValue();
  FIntegers.push_back(v);
  if (FKind == vkInteger && (v < INT32_MIN || v > INT32_MAX)) FIntegersFit32 = false;
}

void TDataColumn::AppendReal(double v) {
  MarkValue();
  FReals.push_back(v);
}

void TDataColumn::AppendBoolean(bool v) {
  MarkValue();
  FBooleans.push_back(v);
}

void TDataColumn::AppendTextCell(size_t begin) {
  size_t length = FChars.size() - begin;
  if (FKind == vkText) {
    FEnds.push_back(FChars.size());
    if (length > FMaxTextLength) FMaxTextLength = length;
    return;
  }
  // A cell kept as text in a column of another kind: the kind's storage gets a placeholder.
  size_t row = Count() - 1;
  FTextCells.emplace(row, std::make_pair(begin, FChars.size()));
  switch (FKind) {
    case vkInteger:
    case vkCurrency: FIntegers.push_back(0); break;
    case vkBoolean: FBooleans.push_back(false); break;
    case vkBytes: FEnds.push_back(FBytes.size()); break;
    default: FReals.push_back(0); break;
  }
}

void TDataColumn::AppendText(StringView text) {
  MarkValue();
  size_t begin = FChars.size();
  FChars.insert(FChars.end(), text.begin(), text.end());
  AppendTextCell(begin);
}

void TDataColumn::AppendTextUtf8(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (!ascii) {
    AppendText(Utf8ToString(utf8));
    return;
  }
  MarkValue();
  size_t begin = FChars.size();
  FChars.insert(FChars.end(), utf8.begin(), utf8.end());  // ASCII widens unit for unit
  AppendTextCell(begin);
}

void TDataColumn::AppendBytes(const uint8_t* data, size_t length) {
  MarkValue();
  FBytes.insert(FBytes.end(), data, data + length);
  FEnds.push_back(FBytes.size());
}

bool TDataColumn::AppendBase64(std::string_view text) {
  size_t begin = FBytes.size();
  if (!DecodeBase64(text, FBytes)) {
    FBytes.resize(begin);
    return false;
  }
  MarkValue();
  FEnds.push_back(FBytes.size());
  return true;
}

bool TDataColumn::AppendParsed(std::string_view text) {
  switch (FKind) {
    case vkText: AppendTextUtf8(text); return true;
    case vkInteger: {
      int64_t i;
      if (!ParseInteger(text, i)) return false;
      AppendInteger(i);
      return true;
    }
    case vkCurrency: {
      int64_t c;
      if (!ParseScaled(text, c)) return false;
      AppendInteger(c);
      return true;
    }
    case vkFloat: {
      double d;
      if (!ParseReal(text, d)) return false;
      AppendReal(d);
      return true;
    }
    case vkBoolean: {
      bool b;
      if (!ParseBoolean(text, b)) return false;
      AppendBoolean(b);
      return true;
    }
    case vkDate:
    case vkTime:
    case vkDateTime: {
      TDateTime d;
      if (!ParseIsoOfKind(text, FKind, d)) return false;
      AppendReal(d);
      return true;
    }
    case vkBytes: return AppendBase64(text);
    case vkNull: break;
  }
  return false;
}

TFieldValue TDataColumn::Value(size_t row) const {
  if (FNulls[row]) return {};
  if (!FTextCells.empty()) {
    auto it = FTextCells.find(row);
    if (it != FTextCells.end())
      return TFieldValue::MakeText(StringView(FChars.data() + it->second.first, it->second.second - it->second.first));
  }
  switch (FKind) {
    case vkText: {
      size_t begin = row == 0 ? 0 : FEnds[row - 1];
      return TFieldValue::MakeText(StringView(FChars.data() + begin, FEnds[row] - begin));
    }
    case vkBytes: {
      size_t begin = row == 0 ? 0 : FEnds[row - 1];
      return TFieldValue::MakeBytes(FBytes.data() + begin, FEnds[row] - begin);
    }
    case vkInteger: return TFieldValue::MakeInteger(FIntegers[row]);
    case vkCurrency: return TFieldValue::MakeCurrency(FIntegers[row]);
    case vkFloat: return TFieldValue::MakeFloat(FReals[row]);
    case vkBoolean: return TFieldValue::MakeBoolean(FBooleans[row]);
    case vkDate:
    case vkTime:
    case vkDateTime: return TFieldValue::MakeDateTime(FKind, FReals[row]);
    case vkNull: break;
  }
  return {};
}

void TDataColumn::ShrinkToFit() {
  FNulls.shrink_to_fit();
  FIntegers.shrink_to_fit();
  FReals.shrink_to_fit();
  FBooleans.shrink_to_fit();
  FChars.shrink_to_fit();
  FBytes.shrink_to_fit();
  FEnds.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------------
// Data sets over columns

void TQzColumnDataSet::SetColumns(const std::string& source, const std::vector<TColumnDef>& defs,
                                  std::vector<TDataColumn> columns) {
  ClearFields();
  size_t rows = columns.empty() ? 0 : columns.front().Count();
  if (rows > static_cast<size_t>(INT32_MAX)) SourceError(source, 0, "too many records");
  for (const TColumnDef& def : defs) {
    if (FindField(def.Name)) SourceError(source, 0, "duplicate field name '" + StringToUtf8(def.Name) + "'");
    AddField(def.Name, def.Type, def.Size);
  }
  for (TDataColumn& column : columns) column.ShrinkToFit();
  FColumns = std::move(columns);
  FRecordCount = static_cast<int>(rows);
}

void TQzColumnDataSet::SourceError(const std::string& file, size_t line, const std::string& message) const {
  std::string text = file;
  if (line > 0) text += ":" + std::to_string(line);
  DatabaseError(Utf8ToString(text + ": " + message));
}

TFieldType FieldTypeOfColumn(TFieldType declared, const TDataColumn& column) {
  if (declared == ftInteger && !column.IntegersFit32()) return ftLargeint;
  return declared;
}

int FieldSizeOfColumn(TFieldType type, const TDataColumn& column) {
  if (FieldTypeValueKind(type) != vkText || IsBlobFieldType(type)) return 0;
  size_t n = column.MaxTextLength();
  return n == 0 ? 1 : n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------
// Type names

namespace {

struct NamedType {
  const char* Name;
  TFieldType Type;
};

constexpr NamedType kTypeNames[] = {
    {"string", ftString},     {"integer", ftInteger}, {"float", ftFloat},       {"number", ftBCD},
    {"currency", ftCurrency}, {"boolean", ftBoolean}, {"date", ftDate},         {"datetime", ftDateTime},
    {"time", ftTime},         {"memo", ftMemo},       {"blob", ftBlob},         {"graphic", ftGraphic},
};

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

bool FieldTypeByName(std::string_view name, TFieldType& type) {
  for (const NamedType& t : kTypeNames)
    if (SameAscii(name, t.Name)) {
      type = t.Type;
      return true;
    }
  return false;
}

std::string FieldTypeNames() {
  std::string names;
  for (const NamedType& t : kTypeNames) {
    if (!names.empty()) names += ", ";
    names += t.Name;
  }
  return names;
}

// ---------------------------------------------------------------------------------------------
// Reading values from text

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `pos`, as a number; false when they are not all digits.
bool Digits(std::string_view s, size_t pos, size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!IsDigit(s[i])) return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD" at the start of `s`.
bool DatePart(std::string_view s, TDateTime& result) {
  int y, m, d;
  return s.size() >= 10 && Digits(s, 0, 4, y) && s[4] == '-' && Digits(s, 5, 2, m) && s[7] == '-' &&
         Digits(s, 8, 2, d) && TryEncodeDate(y, m, d, result);
}

// "hh:mm[:ss[.fff]]" making up the whole of `s`; the fraction rounds to the millisecond.
bool TimePart(std::string_view s, TDateTime& result) {
  int h, n, sec = 0;
  if (!(Digits(s, 0, 2, h) && s.size() >= 5 && s[2] == ':' && Digits(s, 3, 2, n))) return false;
  size_t pos = 5;
  double fraction = 0;
  if (pos < s.size() && s[pos] == ':') {
    if (!Digits(s, pos + 1, 2, sec)) return false;
    pos += 3;
    if (pos < s.size() && s[pos] == '.') {
      double scale = 0.1;
      size_t digits = 0;
      for (++pos; pos < s.size() && IsDigit(s[pos]); ++pos, ++digits, scale /= 10) fraction += (s[pos] - '0') * scale;
      if (digits == 0) return false;
    }
  }
  if (pos != s.size()) return false;
  if (h > 23 || n > 59 || sec > 59) return false;
  double ms = std::nearbyint(fraction * 1000);
  result = ((h * 60.0 + n) * 60.0 + sec) * 1000.0 / MSecsPerDay + ms / MSecsPerDay;
  return true;
}

}  // namespace

bool ParseIsoDate(std::string_view s, TDateTime& result) { return s.size() == 10 && DatePart(s, result); }

bool ParseIsoDateTime(std::string_view s, TDateTime& result) {
  if (!DatePart(s, result)) return false;
  if (s.size() == 10) return true;
  if (s[10] != ' ' && s[10] != 'T') return false;
  std::string_view time = s.substr(11);
  if (!time.empty() && time.back() == 'Z') time.remove_suffix(1);  // UTC; the serial has no zone
  TDateTime t;
  if (!TimePart(time, t)) return false;
  result = result < 0 ? result - t : result + t;
  return true;
}

bool ParseIsoTime(std::string_view s, TDateTime& result) { return TimePart(s, result); }

bool ParseIsoOfKind(std::string_view s, TValueKind kind, TDateTime& result) {
  switch (kind) {
    case vkDate: return ParseIsoDateTime(s, result);
    case vkTime: return ParseIsoTime(s, result) || ParseIsoDateTime(s, result);
    case vkDateTime: return ParseIsoDateTime(s, result) || ParseIsoTime(s, result);
    default: return false;
  }
}

bool ParseInteger(std::string_view s, int64_t& result) {
  // One optional sign and digits only (from_chars alone would also take "-" after a "+").
  size_t digitsFrom = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (digitsFrom == s.size()) return false;
  for (size_t i = digitsFrom; i < s.size(); ++i)
    if (!IsDigit(s[i])) return false;
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), result);
  return ec == std::errc() && ptr == s.data() + s.size();
}

namespace {

// The parts of a decimal text: sign, the digits without the point, and where the point stands
// among them (after `point` digits; may lie outside them after an exponent).
struct Decimal {
  bool Negative = false;
  std::string_view Mantissa;  // digits and at most one '.'
  int64_t Exponent = 0;
};

// [+-]digits[.digits][(e|E)[+-]digits], at least one digit before or after the point.
bool SplitDecimal(std::string_view s, Decimal& d) {
  size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) d.Negative = s[pos++] == '-';
  size_t start = pos, digits = 0;
  bool point = false;
  for (; pos < s.size(); ++pos) {
    if (IsDigit(s[pos]))
      ++digits;
    else if (s[pos] == '.' && !point)
      point = true;
    else
      break;
  }
  if (digits == 0) return false;
  d.Mantissa = s.substr(start, pos - start);
  if (pos == s.size()) return true;
  if (s[pos] != 'e' && s[pos] != 'E') return false;
  ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  if (pos == s.size()) return false;
  for (; pos < s.size(); ++pos) {
    if (!IsDigit(s[pos])) return false;
    if (d.Exponent < 100000) d.Exponent = d.Exponent * 10 + (s[pos] - '0');
  }
  if (negative) d.Exponent = -d.Exponent;
  return true;
}

}  // namespace

bool ParseReal(std::string_view s, double& result) {
  Decimal d;
  if (!SplitDecimal(s, d)) return false;
  // from_chars reads the form checked above (it takes no '+' and would also take "inf" and "nan").
  const char* begin = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), result);
  return ec == std::errc() && ptr == s.data() + s.size();  // beyond the double's range: not a number
}

bool ParseScaled(std::string_view s, int64_t& result) {
  Decimal d;
  if (!SplitDecimal(s, d)) return false;
  // Digits in order, and the count of them before the point once scaled by 10,000.
  size_t pointAt = d.Mantissa.find('.');
  int64_t intDigits = static_cast<int64_t>(pointAt == std::string_view::npos ? d.Mantissa.size() : pointAt);
  int64_t keep = intDigits + d.Exponent + 4;  // digits that make up the scaled whole number
  uint64_t value = 0;
  int64_t index = 0;
  int roundDigit = 0;
  bool stickyNonZero = false;
  for (char c : d.Mantissa) {
    if (c == '.') continue;
    int digit = c - '0';
    if (index < keep) {
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    } else if (index == keep) {
      roundDigit = digit;
    } else if (digit != 0) {
      stickyNonZero = true;
    }
    ++index;
  }
  for (; index < keep; ++index) {  // the point stands beyond the digits given
    if (value > UINT64_MAX / 10) return false;
    value *= 10;
  }
  if (roundDigit > 5 || (roundDigit == 5 && (stickyNonZero || value % 2 == 1))) ++value;
  if (value > static_cast<uint64_t>(INT64_MAX)) return false;
  result = d.Negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return true;
}

bool ParseBoolean(std::string_view s, bool& result) {
  if (SameAscii(s, "true") || s == "1") {
    result = true;
    return true;
  }
  if (SameAscii(s, "false") || s == "0") {
    result = false;
    return true;
  }
  return false;
}

bool DecodeBase64(std::string_view s, std::vector<uint8_t>& out) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  if (s.size() % 4 == 1) return false;
  uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    int v = sextet(c);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Files

bool TFileBytes::Open(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    FError = std::strerror(errno);
    return false;
  }
  bool ok = true;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    FError = std::strerror(errno);
    ok = false;
  } else if (S_ISDIR(st.st_mode)) {
    FError = std::strerror(EISDIR);
    ok = false;
  } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      ::madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
      FData = static_cast<const char*>(p);
      FSize = static_cast<size_t>(st.st_size);
    }
  }
  if (ok && !FData) {  // not mappable (a pipe, an empty file): read what there is
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        FError = std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      FBuffer.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

TFileBytes::~TFileBytes() {
  if (FData) ::munmap(const_cast<char*>(FData), FSize);
}

}  // namespace qz
