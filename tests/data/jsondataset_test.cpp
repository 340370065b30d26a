// The JSON data set's own rules: strings and their escapes, types from values and declarations,
// keys that come and go, and errors that name the file, the line, the record and the key.
#include "data/jsondataset.h"

#include <gtest/gtest.h>

#include "platform/convert.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using test::TempDir;
using test::WriteFile;

// Writes JSON text to a file in a temporary directory, builds the data set on it and compares
// names, types, values and error texts with what the text should give. Input that must be readable
// goes through Load, which returns an open data set standing on its first record; input that must
// be refused goes through ErrorOf, which returns the message. Both write the same file, so each
// call replaces the text of the one before. Dates and numbers are compared as formatted text, so
// the shared format settings are fixed for the length of a test.
class JsonDataSetTest : public ::testing::Test {
protected:
  // Expected texts such as "3/1/2024 10:15:30 AM" hold only under the US settings, so the test
  // must not depend on those already in force.
  void SetUp() override {
    saved_ = FormatSettings();
    FormatSettings() = TFormatSettings::EnUS();
  }
  // FormatSettings() hands out shared state; without this the US settings would leak into tests
  // that run later in the same process.
  void TearDown() override { FormatSettings() = saved_; }

  // A column left out of `types` gets its type from its values.
  std::unique_ptr<TQzJsonDataSet> Load(const std::string& json, const std::map<std::string, std::string>& types = {}) {
    WriteFile(file_, json);
    auto ds = std::make_unique<TQzJsonDataSet>(u"Items", file_, types);
    ds->Open();
    return ds;
  }
  // Builds the data set but does not open it, so the error has to come from the constructor. When
  // nothing is raised, the test is marked failed and the result is empty; an exception of another
  // type passes through to the caller.
  std::string ErrorOf(const std::string& json, const std::map<std::string, std::string>& types = {}) {
    WriteFile(file_, json);
    try {
      TQzJsonDataSet ds(u"Items", file_, types);
      ADD_FAILURE() << "no error for:\n" << json;
    } catch (const EDatabaseError& e) {
      return e.what();
    }
    return {};
  }
  static std::vector<String> FieldNames(const TDataSet& ds) {
    std::vector<String> names;
    for (int i = 0; i < ds.FieldCount(); ++i) names.push_back(ds.Fields()[i].FieldName());
    return names;
  }

  // Holds the settings found by SetUp until TearDown puts them back.
  TFormatSettings saved_;
  TempDir dir_;
  // Members are initialized in the order they are declared, so dir_ must stay above this line.
  std::string file_ = dir_.File("items.json");
};

TEST_F(JsonDataSetTest, ReadsStringsWithEveryEscape) {
  auto ds = Load(R"([{"s": "q\" b\\ s\/ \b\f\n\r\t \u00e9\u20AC \ud83d\ude00 \udc00 Zoë", "e": "", "k\u0041": 1}])");
  EXPECT_EQ(ds->FieldByName(u"s").AsString(), u"q\" b\\ s/ \b\f\n\r\t é€ \U0001F600 \xDC00 Zoë");
  // An empty string is a value of its own and must not turn into null.
  EXPECT_FALSE(ds->FieldByName(u"e").IsNull());
  EXPECT_EQ(ds->FieldByName(u"e").AsString(), u"");
  EXPECT_EQ(ds->Fields()[2].FieldName(), u"kA");  // keys are unescaped too
}

TEST_F(JsonDataSetTest, TypesComeFromTheValues) {
  // No column's type may be settled by the first record alone: "ratio" starts as 1 and becomes a
  // float at 2.5, "big" outgrows 32 bits at 5000000000, and "huge" has twenty digits, more than 64
  // bits can hold. A column with nothing but nulls falls back to string.
  auto ds = Load(R"([
    {"id": 1, "name": "Ann", "ratio": 1, "paid": true, "big": 1, "none": null, "huge": 1},
    {"id": 2, "name": null, "ratio": 2.5, "paid": false, "big": 5000000000, "none": null,
     "huge": 99999999999999999999},
    {"id": -3, "name": "Bob", "ratio": -1e2, "paid": null, "big": 2, "none": null, "huge": 3}
  ])");
  const std::pair<const char16_t*, TFieldType> types[] = {
      {u"id", ftInteger},  {u"name", ftString}, {u"ratio", ftFloat}, {u"paid", ftBoolean},
      {u"big", ftLargeint}, {u"none", ftString}, {u"huge", ftFloat},
  };
  for (const auto& [name, type] : types)
    EXPECT_EQ(FieldTypeName(ds->FieldByName(name).DataType()), FieldTypeName(type)) << StringToUtf8(name);
  EXPECT_EQ(ds->FieldByName(u"ratio").AsFloat(), 1.0);  // the integer before the fraction kept its value
  ds->Next();
  EXPECT_EQ(ds->FieldByName(u"big").AsLargeInt(), 5000000000);
  EXPECT_TRUE(ds->FieldByName(u"name").IsNull());
  // The twenty nines have no exact double; the nearest one is 1e20.
  EXPECT_EQ(ds->FieldByName(u"huge").AsFloat(), 1e20);
  ds->Next();
  EXPECT_EQ(ds->FieldByName(u"ratio").AsFloat(), -100.0);
  EXPECT_TRUE(ds->FieldByName(u"paid").IsNull());
  EXPECT_EQ(ds->FieldByName(u"id").AsInteger(), -3);
}

// Integers are taken without parsing while their digits cannot leave the range: the types and
// values at the edges of 32 and 64 bits, after a short value in the same column.
TEST_F(JsonDataSetTest, IntegerColumnsWidenAtTheEdgesOf32And64Bits) {
  struct Case {
    const char* Literal;
    TFieldType Type;
    const char* Value;  // AsString of the second record
  };
  // Nine digits fit 32 bits whatever they are, and eighteen fit 64 bits; one digit more and the
  // value itself decides. Hence 2147483647 stays an integer while 2147483648 widens the column,
  // and 9223372036854775808, one past the 64-bit maximum, makes it a float shown with fifteen
  // significant digits.
  const Case cases[] = {
      {"999999999", ftInteger, "999999999"},
      {"2147483647", ftInteger, "2147483647"},
      {"-2147483648", ftInteger, "-2147483648"},
      {"2147483648", ftLargeint, "2147483648"},
      {"-2147483649", ftLargeint, "-2147483649"},
      {"999999999999999999", ftLargeint, "999999999999999999"},
      {"-9223372036854775808", ftLargeint, "-9223372036854775808"},
      {"9223372036854775807", ftLargeint, "9223372036854775807"},
      {"9223372036854775808", ftFloat, "9.22337203685478E18"},
      {"-0", ftInteger, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Literal);
    auto ds = Load(std::string("[{\"n\": 7}, {\"n\": ") + c.Literal + "}]");
    EXPECT_EQ(FieldTypeName(ds->FieldByName(u"n").DataType()), FieldTypeName(c.Type));
    // The 7 was read before the column widened and must keep its value in the wider type.
    EXPECT_EQ(ds->FieldByName(u"n").AsString(), u"7");
    ds->Next();
    EXPECT_EQ(StringToUtf8(ds->FieldByName(u"n").AsString()), c.Value);
  }
}

// Escaped text takes a short way when it is ASCII without \u escapes: the same text and field size
// as the long way, which other text takes.
TEST_F(JsonDataSetTest, EscapedTextKeepsItsTextAndSize) {
  auto ds = Load(R"([{"s": "a\\b\"c\/d\te"}, {"s": "\u00e9\\x"}, {"s": "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
                     {"s": "Zoë\n"}, {"s": "x\n\n"}])");
  // The ten é decide the size: sixty characters in the JSON source and twenty bytes in UTF-8, yet
  // 10 here. The first text has only nine characters once unescaped.
  EXPECT_EQ(ds->FieldByName(u"s").Size(), 10);  // the longest text, counted after unescaping
  const String texts[] = {u"a\\b\"c/d\te", u"é\\x", String(10, u'é'), u"Zoë\n", u"x\n\n"};
  // The texts stand in record order, so the list and the data set advance together, and Eof
  // afterwards shows that no record is left over.
  for (const String& text : texts) {
    EXPECT_EQ(ds->FieldByName(u"s").AsString(), text);
    ds->Next();
  }
  EXPECT_TRUE(ds->Eof());
  // The start of the message holds the temporary path, which is cut off before comparing.
  EXPECT_EQ(ErrorOf(R"([{"s": "ok\n"}, {"s": "bad \q"}])").substr(("Items: " + file_).size()),
            ":1: unknown escape \\q in a string");
}

TEST_F(JsonDataSetTest, FieldOrderComesFromTheFirstObjectAndLaterKeysFollow) {
  // The empty object at the end still counts as a record, with null in every column.
  auto ds = Load(R"([{"b": 1, "a": 2}, {"a": 3, "c": "x"}, {}])");
  EXPECT_EQ(FieldNames(*ds), (std::vector<String>{u"b", u"a", u"c"}));
  ASSERT_EQ(ds->RecordCount(), 3);
  EXPECT_TRUE(ds->FieldByName(u"c").IsNull());  // not in the first object
  ds->Next();
  EXPECT_TRUE(ds->FieldByName(u"b").IsNull());  // missing from the second
  EXPECT_EQ(ds->FieldByName(u"a").AsInteger(), 3);
  EXPECT_EQ(ds->FieldByName(u"c").AsString(), u"x");
  ds->Next();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ds->Fields()[i].IsNull());
}

// Keys that only some objects hold: one in every other object, one in every seventh (null in some),
// one in the first and the last object, and a key of its own in each object. Every record reads
// back the same whether the data set is read forward once, walked back from its end or entered
// through a bookmark.
TEST_F(JsonDataSetTest, KeysThatFewObjectsHoldReadBackInEveryRecord) {
  constexpr int kRecords = 150;
  // Gives the text a record holds under a key: "" when the key is left out and "null" when a null
  // is written. For "seventh", record 3 gives "null", record 10 gives "s10" and record 4 gives "".
  auto value = [](int record, const std::string& key) -> std::string {
    if (key == "id") return std::to_string(record);
    if (key == "odd") return record % 2 ? "o" + std::to_string(record) : "";
    if (key == "seventh") return record % 7 == 3 ? (record % 2 ? "null" : "s" + std::to_string(record)) : "";
    if (key == "ends") return record == 0 || record == kRecords - 1 ? "e" + std::to_string(record) : "";
    return key == "own" + std::to_string(record) ? std::to_string(record * 10) : "";
  };
  std::vector<std::string> keys = {"id", "odd", "seventh", "ends"};
  for (int i = 0; i < kRecords; ++i) keys.push_back("own" + std::to_string(i));
  std::string json = "[";
  for (int i = 0; i < kRecords; ++i) {
    std::string object;
    for (const std::string& key : keys) {
      const std::string v = value(i, key);
      if (v.empty()) continue;
      // Numbers and null are written bare; quoting "null" would make it a string.
      const bool number = key == "id" || key.starts_with("own") || v == "null";
      object += (object.empty() ? "" : ", ") + ("\"" + key + "\": ") + (number ? v : "\"" + v + "\"");
    }
    json += (i ? ",\n{" : "{") + object + "}";
  }
  auto ds = Load(json + "]");
  // Four shared keys and 150 own keys make 154 columns. They stand in order of first appearance,
  // not in the order of `keys`, so the check below looks fields up by name.
  ASSERT_EQ(ds->FieldCount(), static_cast<int>(keys.size()));
  auto check = [&](int record) {
    SCOPED_TRACE(record);
    for (const std::string& key : keys) {
      const TField& field = ds->FieldByName(Utf8ToString(key));
      const std::string expected = value(record, key);
      // A missing key and a written null both read back as null, so both are compared as "". A
      // failed ASSERT leaves only this lambda; the remaining records are still checked.
      ASSERT_EQ(field.IsNull() ? "" : StringToUtf8(field.AsString()), expected == "null" ? "" : expected) << key;
    }
  };
  // Access is forward-only for the first pass and must be switched to navigated before Last, Prior
  // and the bookmark are used.
  ds->SetAccess(daForwardOnce);
  for (int record = 0; !ds->Eof(); ++record, ds->Next()) check(record);
  ds->SetAccess(daNavigated);
  ds->Last();
  TBookmark middle;
  for (int record = kRecords - 1; record >= 0; --record, ds->Prior()) {
    check(record);
    if (record == 70) middle = ds->GetBookmark();
  }
  // The backward walk has run past the first record by now, so the bookmark alone must bring back
  // record 70, where only "id" (70) and "own70" (700) hold values.
  ds->GotoBookmark(middle);
  check(70);
}

// Keys usually come in the columns' order and are matched in place; a key written with escapes,
// one holding a quote or a backslash, a longer key that begins with the expected one, and keys in
// another order still find their columns.
TEST_F(JsonDataSetTest, KeysFindTheirColumnsHoweverTheyAreWritten) {
  auto ds = Load(R"([{"a": 1, "q\\": 2, "b\\s": 3, "ab": 4},
                     {"a": 5, "q\"k": 6, "b\\s": 7, "ab": 8},
                     {"\u0061": 9, "q\\": 10, "b\u005cs": 11, "abc": 12},
                     {"ab": 13, "b\\s": 14, "a": 15}])");
  EXPECT_EQ(FieldNames(*ds), (std::vector<String>{u"a", u"q\\", u"b\\s", u"ab", u"q\"k", u"abc"}));
  const char* expected[] = {"1 2 3 4 - -", "5 - 7 8 6 -", "9 10 11 - - 12", "15 - 14 13 - -"};
  for (const char* record : expected) {
    std::string values;
    for (int i = 0; i < ds->FieldCount(); ++i)
      values += (i ? " " : "") + (ds->Fields()[i].IsNull() ? std::string("-") : StringToUtf8(ds->Fields()[i].AsString()));
    EXPECT_EQ(values, record);
    ds->Next();
  }
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ErrorOf(R"([{"a": 1, "b": 2}, {"a": 3, "\u0061": 4}])").substr(("Items: " + file_).size()),
            ":1: record 2 holds \"a\" twice");
}

TEST_F(JsonDataSetTest, DeclaredTypesReadIsoTextsAndBase64) {
  // The type name "DateTime" is accepted in mixed case. The integer column takes 4.0 because its
  // fraction is zero; 1.5 in such a column is an error.
  auto ds = Load(R"([{"born": "2024-03-01", "stamp": "2024-03-01T10:15:30Z", "start": "10:15:30",
                      "price": 19.99, "amount": 2.71828, "data": "AEHp/w==", "notes": "x", "n": 4.0},
                     {"born": null}])",
                 {{"born", "date"}, {"stamp", "DateTime"}, {"start", "time"}, {"price", "currency"},
                  {"amount", "number"}, {"data", "blob"}, {"notes", "memo"}, {"n", "integer"},
                  {"absent", "date"}});
  const std::pair<const char16_t*, TFieldType> types[] = {
      {u"born", ftDate},     {u"stamp", ftDateTime}, {u"start", ftTime}, {u"price", ftCurrency},
      {u"amount", ftBCD},    {u"data", ftBlob},      {u"notes", ftMemo}, {u"n", ftInteger},
      {u"absent", ftDate},
  };
  for (const auto& [name, type] : types)
    EXPECT_EQ(FieldTypeName(ds->FieldByName(name).DataType()), FieldTypeName(type)) << StringToUtf8(name);
  EXPECT_EQ(ds->Fields()[ds->FieldCount() - 1].FieldName(), u"absent");  // declared, in no record: last
  EXPECT_EQ(ds->FieldByName(u"born").AsString(), u"3/1/2024");
  // The Z at the end of the text does not shift the time.
  EXPECT_EQ(ds->FieldByName(u"stamp").AsString(), u"3/1/2024 10:15:30 AM");
  EXPECT_EQ(ds->FieldByName(u"start").AsString(), u"10:15:30 AM");
  EXPECT_EQ(ds->FieldByName(u"price").AsCurrency(), 19.99);
  // The BCD field keeps four decimals, so 2.71828 is rounded to 2.7183.
  EXPECT_EQ(ds->FieldByName(u"amount").AsString(), u"2.7183");
  // AEHp decodes to 00 41 E9 and /w== to the single byte FF.
  EXPECT_EQ(ds->FieldByName(u"data").AsBytes(), (ByteArray{0x00, 0x41, 0xE9, 0xFF}));
  EXPECT_EQ(ds->FieldByName(u"n").AsInteger(), 4);
  EXPECT_TRUE(ds->FieldByName(u"absent").IsNull());
  ds->Next();
  EXPECT_TRUE(ds->FieldByName(u"born").IsNull());
  EXPECT_TRUE(ds->FieldByName(u"data").IsNull());
}

TEST_F(JsonDataSetTest, EmptyArrayGivesNoFieldsAndNoRecords) {
  // The last text starts with a UTF-8 byte order mark, which must be skipped and not taken for
  // content.
  for (const char* json : {"[]", " \n[ \n ]\n", "\xEF\xBB\xBF[]"}) {
    auto ds = Load(json);
    EXPECT_EQ(ds->FieldCount(), 0) << json;
    EXPECT_EQ(ds->RecordCount(), 0) << json;
  }
}

TEST_F(JsonDataSetTest, MalformedInputRaisesNamingTheFileAndLine) {
  struct Case {
    const char* Json;
    const char* Where;
    const char* Message;
  };
  const Case cases[] = {
      {"", ":1: ", "expected an array of objects, found the end of the file"},
      {"{\"a\": 1}", ":1: ", "expected an array of objects, found '{'"},
      {"[\n1]", ":2: ", "record 1 is not an object, found '1'"},
      {"[{\"a\": 1}\n{\"a\": 2}]", ":2: ", "expected ',' or ']' after a record, found '{'"},
      {"[{\"a\": 1},\n]", ":2: ", "record 2 is not an object, found ']'"},
      {"[{\"a\": 1 \"b\": 2}]", ":1: ", "expected ',' or '}' in an object, found '\"'"},
      {"[{\"a\" 1}]", ":1: ", "expected ':' after a key, found '1'"},
      {"[{a: 1}]", ":1: ", "expected a string, found 'a'"},
      {"[{\"a\": \"x\n\n}]", ":1: ", "a string is not closed"},
      {"[{\"a\": \"\\x\"}]", ":1: ", "unknown escape \\x in a string"},
      {"[{\"a\": \"\\u12G4\"}]", ":1: ", "a \\u escape needs four hexadecimal digits"},
      {"[{\"a\": 01}]", ":1: ", "expected a value, found '0'"},
      {"[{\"a\": 1.}]", ":1: ", "expected a value, found '1'"},
      {"[{\"a\": -}]", ":1: ", "expected a value, found '-'"},
      {"[{\"a\": tru}]", ":1: ", "expected a value, found 't'"},
      {"[{\"a\": 1}] x", ":1: ", "unexpected text after the array"},
      {"[{\"a\": 1, \"a\": 2}]", ":1: ", "record 1 holds \"a\" twice"},
      {"[{\"a\": 1, \"A\": 2}]", ": ", "duplicate field name 'A'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    std::string message = ErrorOf(c.Json);
    std::string prefix = "Items: " + file_ + c.Where;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
  }
}

TEST_F(JsonDataSetTest, ValuesThatDoNotFitTheirColumnRaiseNamingRecordAndKey) {
  struct Case {
    std::string Json;
    std::map<std::string, std::string> Types;
    std::string Message;
  };
  // Numbers widen among themselves, but a column never changes between number, string and Boolean.
  // Quoted values are cut to 80 characters and followed by their full length: a 1 with 400 zeros
  // shows the 1 and 79 zeros, then "(401 characters)". In the case with "é" the value starts at
  // column 16; counting bytes would give 17. An unknown declared type is refused even when the
  // array is empty.
  const Case cases[] = {
      {"[{\"a\": 1},\n{\"a\": {\"b\": 2}}]", {},
       ":2: the value of \"a\" is an object; only strings, numbers, true, false and null are supported"},
      {"[{\"list\": [1, 2]}]", {}, ":1: the value of \"list\" is an array"},
      {"[{\"a\": 1},\n {\"a\": \"x\"}]", {}, ":2: record 2: \"a\" is a string, but the column's type is integer"},
      {"[{\"a\": \"x\"}, {\"a\": true}]", {}, ":1: record 2: \"a\" is a Boolean, but the column's type is string"},
      {"[{\"a\": true}, {\"a\": 0}]", {}, ":1: record 2: \"a\" is a number, but the column's type is boolean"},
      {"[{\"d\": \"2024-02-30\"}]", {{"d", "date"}}, ":1: record 1: \"d\" holds '2024-02-30', which is not a valid date value"},
      {"[{\"d\": 45000}]", {{"d", "date"}}, ":1: record 1: \"d\" is a number, but the column's type is date"},
      {"[{\"n\": 1.5}]", {{"n", "integer"}}, ":1: record 1: \"n\" holds 1.5, which is not a valid integer value"},
      {"[{\"n\": 123456789012345678901234567890}]", {{"n", "integer"}},
       ":1: record 1: \"n\" holds 123456789012345678901234567890, which is not a valid integer value"},
      {"[{\"n\": -1e19}]", {{"n", "integer"}}, ":1: record 1: \"n\" holds -1e19, which is not a valid integer value"},
      {"[{\"s\": 5}]", {{"s", "string"}}, ":1: record 1: \"s\" is a number, but the column's type is string"},
      {"[{\"b\": \"%%\"}]", {{"b", "blob"}}, ":1: record 1: \"b\" holds '%%', which is not a valid blob value"},
      {"[{\"f\": 1e999}]", {}, ":1:8: record 1: \"f\" holds 1e999, which is out of range"},
      // An integer too large even for a double, first in its column or after others; the line's
      // column is the value's first character, counted in characters.
      {"[{\"n\": 1" + std::string(400, '0') + "}]", {},
       ":1:8: record 1: \"n\" holds 1" + std::string(79, '0') + "... (401 characters), which is out of range"},
      {"[{\"n\": 1},\n {\"é\": 2, \"n\": -9" + std::string(400, '9') + "}]", {},
       ":2:16: record 2: \"n\" holds -9" + std::string(78, '9') + "... (402 characters), which is out of range"},
      // A fraction too small for a double, written without an exponent.
      {"[{\"f\": 1.5},\n {\"f\": 0." + std::string(400, '0') + "1}]", {},
       ":2:8: record 2: \"f\" holds 0." + std::string(78, '0') + "... (403 characters), which is out of range"},
      {"[{\"s\": \"" + std::string(100, 'y') + "\"}]", {{"s", "date"}},
       ":1: record 1: \"s\" holds '" + std::string(80, 'y') + "...' (100 characters), which is not a valid date value"},
      {"[]", {{"born", "day"}}, ": the column \"born\" is declared with the unknown type 'day' (known types: string,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    std::string message = ErrorOf(c.Json, c.Types);
    // Only the beginning is compared, so an expected text may stop before the message does.
    EXPECT_EQ(message.rfind("Items: " + file_ + c.Message, 0), 0u) << message;
  }
}

TEST_F(JsonDataSetTest, MissingFileRaisesNamingIt) {
  std::string missing = dir_.File("nope.json");
  try {
    TQzJsonDataSet ds(u"Items", missing);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    // The whole message is compared, including the system's own wording for a missing file.
    EXPECT_EQ(std::string(e.what()), "Items: " + missing + ": cannot read the file: No such file or directory");
  }
}

}  // namespace
}  // namespace qz
