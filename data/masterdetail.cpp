/*
 * Works on references written "DataSet.Field" and on data sets linked by them. Texts are split or
 * scanned here for such names, values are turned into byte keys so that equal ones of different
 * kinds compare equal, and linked data sets are opened in dependency order. The scanning and key
 * functions share no state and hand results back through their arguments or return value.
 * OpenDataSets finishes its ordering and name checks before its first Open, so an error found by
 * either leaves every data set as it was.
 */
#include "data/masterdetail.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "data/columndataset.h"

namespace qz {

namespace {

bool IsNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c >= 0x80;
}

// Bytes from 0x80 up count as name bytes, so a UTF-8 character of several bytes is never cut in
// the middle. This must accept the same names as IsNameChar does for UTF-16.
bool IsNameByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

bool IsName(StringView s) {
  if (s.empty()) return false;
  for (char16_t c : s)
    if (!IsNameChar(c)) return false;
  return true;
}

// Where the quoted text, quoted name or comment that begins at `pos` ends (just after it); `pos`
// itself when none begins there.
size_t SkipQuotedOrComment(std::string_view sql, size_t pos) {
  char c = sql[pos];
  auto closeAt = [&](char close) {
    // Up to the closing character; a doubled one stands for itself.
    for (size_t i = pos + 1; i < sql.size(); ++i)
      if (sql[i] == close) {
        // In 'it''s' the doubled quote is stepped over and the text goes on; a ']' closes at once,
        // doubled or not.
        if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
          ++i;
          continue;
        }
        return i + 1;
      }
    return sql.size();
  };
  switch (c) {
    case '\'': return closeAt('\'');
    case '"': return closeAt('"');
    case '`': return closeAt('`');
    case '[': return closeAt(']');
    case '-':
      if (pos + 1 < sql.size() && sql[pos + 1] == '-') {
        size_t end = sql.find('\n', pos);
        return end == std::string_view::npos ? sql.size() : end;
      }
      return pos;
    case '/':
      if (pos + 1 < sql.size() && sql[pos + 1] == '*') {
        size_t end = sql.find("*/", pos + 2);
        return end == std::string_view::npos ? sql.size() : end + 2;
      }
      return pos;
    default: return pos;
  }
}

size_t NameEnd(std::string_view sql, size_t pos) {
  while (pos < sql.size() && IsNameByte(sql[pos])) ++pos;
  return pos;
}

void AppendBytes(std::string& key, char tag, const void* data, size_t length) {
  key += tag;
  key.append(static_cast<const char*>(data), length);
}

// Whole numbers take the same 'i' form as integers, so 7.0 meets 7 and -0.0 meets 0. The bound
// keeps the cast inside int64_t; larger values, fractions, infinities and NaN are keyed by their
// bits.
void AppendNumberKey(std::string& key, double d) {
  if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
    int64_t i = static_cast<int64_t>(d);
    AppendBytes(key, 'i', &i, sizeof i);
    return;
  }
  uint64_t bits = std::bit_cast<uint64_t>(d);
  AppendBytes(key, 'r', &bits, sizeof bits);
}

// The number a text stands for when the text is exactly its plain decimal form: "7", "-2.5", not
// "007", "+7", "2.50" or "1e3".
bool PlainNumber(std::string_view text, std::string& number) {
  int64_t i;
  if (ParseInteger(text, i)) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, i);
    if (std::string_view(buffer, static_cast<size_t>(end - buffer)) != text) return false;
    AppendBytes(number, 'i', &i, sizeof i);
    return true;
  }
  double d;
  if (text.find_first_of("eE") != std::string_view::npos || !ParseReal(text, d)) return false;
  char buffer[40];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
  if (std::string_view(buffer, static_cast<size_t>(end - buffer)) != text) return false;
  AppendNumberKey(number, d);
  return true;
}

}  // namespace

bool SplitQualifiedName(StringView text, TQualifiedName& name) {
  // Splits at the first dot; a second one lands in the field part, where IsName rejects it, so
  // "a.b.c" fails. `name` is left unchanged on failure.
  size_t dot = text.find(u'.');
  if (dot == StringView::npos) return false;
  StringView dataSet = text.substr(0, dot), field = text.substr(dot + 1);
  if (!IsName(dataSet) || !IsName(field)) return false;
  name.DataSet = String(dataSet);
  name.Field = String(field);
  return true;
}

std::string ReplaceMasterReferences(std::string_view sql,
                                    const std::function<std::string(const TQualifiedName&)>& placeholder) {
  std::string out;
  out.reserve(sql.size());
  size_t pos = 0;
  while (pos < sql.size()) {
    // Quoted parts and comments are copied whole before any colon is looked at, so ':A.B' inside
    // quotes stays as written.
    size_t skipped = SkipQuotedOrComment(sql, pos);
    if (skipped != pos) {
      out.append(sql.substr(pos, skipped - pos));
      pos = skipped;
      continue;
    }
    // ":Name.Name", not part of "::" (a cast, or a parameter of another form).
    if (sql[pos] == ':' && (pos == 0 || sql[pos - 1] != ':')) {
      size_t dataSetEnd = NameEnd(sql, pos + 1);
      if (dataSetEnd > pos + 1 && dataSetEnd < sql.size() && sql[dataSetEnd] == '.') {
        size_t fieldEnd = NameEnd(sql, dataSetEnd + 1);
        if (fieldEnd > dataSetEnd + 1) {
          TQualifiedName name{Utf8ToString(sql.substr(pos + 1, dataSetEnd - pos - 1)),
                              Utf8ToString(sql.substr(dataSetEnd + 1, fieldEnd - dataSetEnd - 1))};
          out += placeholder(name);
          pos = fieldEnd;
          continue;
        }
      }
    }
    out += sql[pos++];
  }
  return out;
}

// Keys of several values are built by calling this repeatedly on one string. Each part therefore
// has to show where it ends: numbers have a fixed eight bytes after their tag, texts and bytes
// carry their length. On null, the parts appended earlier remain in `key`.
bool AppendMatchKey(std::string& key, const TFieldValue& v) {
  switch (v.Kind) {
    case vkNull: return false;
    case vkInteger: AppendBytes(key, 'i', &v.Int, sizeof v.Int); return true;
    case vkBoolean: {
      int64_t i = v.Bool ? 1 : 0;
      AppendBytes(key, 'i', &i, sizeof i);
      return true;
    }
    case vkCurrency:
      // Currency is an integer scaled by 10000: 70000 becomes the integer 7, while 25000 goes
      // through the double 2.5 and so meets a float 2.5.
      if (v.Int % 10000 == 0) {
        int64_t i = v.Int / 10000;
        AppendBytes(key, 'i', &i, sizeof i);
      } else {
        AppendNumberKey(key, static_cast<double>(v.Int) / 10000);
      }
      return true;
    case vkFloat:
    case vkDate:
    case vkTime:
    // Dates and times are keyed by their number alone, without their kind, so a date meets a
    // date-time holding the same number.
    case vkDateTime: AppendNumberKey(key, v.Real); return true;
    case vkText: {
      std::string text = StringToUtf8(v.Text());
      if (!PlainNumber(text, key)) {
        key += 't';
        key += std::to_string(text.size());  // keeps the parts of a key of several values apart
        key += ':';
        key += text;
      }
      return true;
    }
    case vkBytes:
      key += 'b';
      key += std::to_string(v.Length);
      key += ':';
      key.append(reinterpret_cast<const char*>(v.Data), v.Length);
      return true;
  }
  return false;
}

// The order is a depth-first walk over indexes into `dataSets`. Given {Lines, Invoices} with Lines
// following Invoices, `order` becomes 1, 0. Data sets that are not TQzColumnDataSet have no
// masters here but are still ordered and opened.
void OpenDataSets(const std::vector<TDataSet*>& dataSets) {
  // Which data sets each one follows, by name.
  const size_t n = dataSets.size();
  std::vector<std::vector<size_t>> masters(n);
  for (size_t i = 0; i < n; ++i) {
    auto* detail = dynamic_cast<TQzColumnDataSet*>(dataSets[i]);
    if (!detail) continue;
    for (const String& name : detail->MasterNames())
      for (size_t j = 0; j < n; ++j)
        if (j != i && SameText(dataSets[j]->Name(), name)) masters[i].push_back(j);
  }
  // Masters first; a data set met again while its masters are being ordered depends on itself.
  enum class Mark { None, Visiting, Done };
  std::vector<Mark> marks(n, Mark::None);
  std::vector<size_t> order, path;
  std::function<void(size_t)> visit = [&](size_t i) {
    // A master shared by several details is finished once and left out of later walks, so it is
    // not mistaken for a circle.
    if (marks[i] == Mark::Done) return;
    // Pushed before the circle test, so the repeated data set stands at both ends of the message,
    // as in "A -> B -> A".
    path.push_back(i);
    if (marks[i] == Mark::Visiting) {
      String cycle;
      for (size_t k = std::find(path.begin(), path.end(), i) - path.begin(); k < path.size(); ++k)
        cycle += (cycle.empty() ? u"" : u" -> ") + dataSets[path[k]]->Name();
      throw EDatabaseError(u"The data sets follow each other in a circle: " + cycle);
    }
    marks[i] = Mark::Visiting;
    for (size_t m : masters[i]) visit(m);
    marks[i] = Mark::Done;
    path.pop_back();
    // Added only after all its masters have been, which is what puts masters first.
    order.push_back(i);
  };
  for (size_t i = 0; i < n; ++i) visit(i);
  // Every name that can be checked now must match before anything opens.
  for (TDataSet* ds : dataSets)
    if (auto* detail = dynamic_cast<TQzColumnDataSet*>(ds)) detail->CheckMasterNames(dataSets);
  for (size_t i : order) {
    // Linking waits for the data set's turn, when the masters found above are already open, and
    // comes before its own Open so that its first records can follow them.
    if (auto* detail = dynamic_cast<TQzColumnDataSet*>(dataSets[i])) detail->LinkMasters(dataSets);
    dataSets[i]->Open();
  }
}

}  // namespace qz
