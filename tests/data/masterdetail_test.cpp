// Data sets that follow a master's current record: a query that names master fields as
// parameters, and files filtered by master fields.
#include "data/masterdetail.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "data/csvdataset.h"
#include "data/jsondataset.h"
#include "data/sqlitedataset.h"
#include "platform/convert.h"
#include "platform/memdataset.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using test::TempDir;
using test::WriteFile;

// Invoice 1 has lines at positions 1 and 2, invoice 2 none, invoice 3 one line; line 99 belongs to
// no invoice.
constexpr const char* kShop =
    "CREATE TABLE invoices (id INTEGER, no TEXT);"
    "INSERT INTO invoices VALUES (1, 'A-1'), (2, 'A-2'), (3, 'A-3');"
    "CREATE TABLE lines (invoice_id INTEGER, pos INTEGER, item TEXT);"
    "INSERT INTO lines VALUES (3, 1, 'tea'), (1, 2, 'jam'), (1, 1, 'bread'), (99, 1, 'lost');";
// The same four lines as in kShop, in the same stored order. A filtered file therefore gives
// invoice 1 as "jam,bread", while a query sorted by pos gives "bread,jam".
constexpr const char* kLinesCsv = "invoice_id,pos,item\n3,1,tea\n1,2,jam\n1,1,bread\n99,1,lost\n";
constexpr const char* kLinesJson =
    R"([{"invoice_id": 3, "pos": 1, "item": "tea"}, {"invoice_id": 1, "pos": 2, "item": "jam"},
        {"invoice_id": 1, "pos": 1, "item": "bread"}, {"invoice_id": 99, "pos": 1, "item": "lost"}])";

// Gives a test its own database, CSV file and JSON file with the same invoice lines, so a detail
// can be built over a query or over a file and compared. A test builds its data sets closed,
// passes them to OpenDataSets, which links details to masters by name, then moves the master and
// reads what the detail lists.
class MasterDetailTest : public ::testing::Test {
protected:
  void SetUp() override {
    // FormatSettings() hands out shared settings, so they are saved here and restored in TearDown,
    // which gtest also runs after a failed ASSERT. Otherwise the change would carry over into
    // later tests of the same process.
    saved_ = FormatSettings();
    FormatSettings() = TFormatSettings::EnUS();
    TQzSQLiteDataSet::ExecuteScript(db_, kShop);
    WriteFile(csv_, kLinesCsv);
    WriteFile(json_, kLinesJson);
  }
  void TearDown() override { FormatSettings() = saved_; }

  // The data set comes back closed and belongs to the caller. Its name matters: a reference such
  // as :Invoices.id is looked up among the names of the data sets opened together.
  std::unique_ptr<TQzSQLiteDataSet> Query(const char16_t* name, const std::string& sql) {
    return std::make_unique<TQzSQLiteDataSet>(name, db_, sql);
  }
  // The items of the detail's records, in order.
  static std::string Items(TDataSet& detail) {
    std::string items;
    // Rewinds the detail first and leaves it at its end, so a test that cares about the detail's
    // position must not call this in between. A detail without records gives "".
    for (detail.First(); !detail.Eof(); detail.Next())
      items += (items.empty() ? "" : ",") + StringToUtf8(detail.FieldByName(u"item").AsString());
    return items;
  }
  // Catches EDatabaseError only; another exception type escapes and fails the test. When nothing
  // is thrown, the returned text differs from the messages the tests expect, so a missing error
  // shows up too.
  static std::string ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EDatabaseError& e) {
      return e.what();
    }
    return "(no error)";
  }

  TFormatSettings saved_;
  // Must stay above the three paths: members are initialised in order of declaration, and their
  // initialisers call dir_.File.
  TempDir dir_;
  std::string db_ = dir_.File("shop.db");
  std::string csv_ = dir_.File("lines.csv");
  std::string json_ = dir_.File("lines.json");
};

// Runs the three kinds of detail through one series of master moves. Apart from the order of
// invoice 1's lines, the expectations are the same for all three.
TEST_F(MasterDetailTest, EveryKindOfDetailListsOnlyTheMastersRecordsWhereverTheMasterMoves) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TQzColumnDataSet>()> Make;
  };
  const Case cases[] = {
      {"query", [&] { return Query(u"Lines", "SELECT * FROM lines WHERE invoice_id = :Invoices.id ORDER BY pos"); }},
      {"CSV filter",
       [&] {
         auto lines = std::make_unique<TQzCsvDataSet>(u"Lines", csv_);
         // The outer spaces, those around "=" and the spelling ID for the column id must not
         // matter. The JSON case below does the same with the data set's name in lower case.
         lines->AddMasterFilter(u" invoice_id = Invoices.ID ");
         return lines;
       }},
      {"JSON filter",
       [&] {
         auto lines = std::make_unique<TQzJsonDataSet>(u"Lines", json_);
         lines->AddMasterFilter(u"invoice_id=invoices.id");
         return lines;
       }},
  };
  // The filters keep the file's order; the query orders by position.
  const bool ordered[] = {true, false, false};
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(cases[c].Name);
    auto invoices = Query(u"Invoices", "SELECT * FROM invoices ORDER BY id");
    // Declared after the master, so it is destroyed before it. The opposite order of destruction
    // has its own test at the end.
    auto lines = cases[c].Make();
    // Both are told they are read forward once, yet First, Last and Prior are called below: the
    // access is a hint about reading and must not change which records are found. The casts give
    // the list one element type.
    for (TDataSet* ds : {static_cast<TDataSet*>(invoices.get()), static_cast<TDataSet*>(lines.get())}) ds->SetAccess(daForwardOnce);
    OpenDataSets({lines.get(), invoices.get()});  // the master opens first whatever the order given
    const std::string first = ordered[c] ? "bread,jam" : "jam,bread";

    EXPECT_EQ(Items(*lines), first);
    EXPECT_EQ(lines->RecordCount(), 2);
    invoices->Next();
    // Items already left the detail at its end, so Eof alone would not prove that it followed to
    // invoice 2. The count of 0 does.
    EXPECT_TRUE(lines->Eof());
    EXPECT_EQ(lines->RecordCount(), 0);
    EXPECT_EQ(Items(*lines), "");
    invoices->Next();
    EXPECT_EQ(Items(*lines), "tea");
    invoices->Next();  // past the end the last invoice stays current
    EXPECT_EQ(Items(*lines), "tea");
    invoices->First();
    EXPECT_EQ(lines->RecordCount(), 2);
    EXPECT_EQ(Items(*lines), first);
    invoices->Last();
    EXPECT_EQ(Items(*lines), "tea");
    invoices->Prior();
    EXPECT_EQ(Items(*lines), "");
    invoices->Close();  // no master record: nothing matches
    EXPECT_EQ(Items(*lines), "");
    // Reopening puts the master on invoice 1 again, and the detail follows without a second
    // OpenDataSets: the link outlasts a Close of the master.
    invoices->Open();
    EXPECT_EQ(Items(*lines), first);
  }
}

TEST_F(MasterDetailTest, AMasterMoveStartsTheDetailAtItsFirstRecordAndInvalidatesItsBookmarks) {
  auto invoices = Query(u"Invoices", "SELECT * FROM invoices ORDER BY id");
  auto lines = Query(u"Lines", "SELECT * FROM lines WHERE invoice_id = :Invoices.id ORDER BY pos");
  OpenDataSets({invoices.get(), lines.get()});
  // From bread to jam, so the bookmark is on a record that is not the first and belongs to invoice
  // 1's lines.
  lines->Next();
  TBookmark jam = lines->GetBookmark();
  EXPECT_TRUE(lines->BookmarkValid(jam));
  invoices->Next();
  invoices->Next();
  EXPECT_EQ(lines->FieldByName(u"item").AsString(), u"tea");
  EXPECT_FALSE(lines->BookmarkValid(jam));
  EXPECT_NE(ErrorOf([&] { lines->GotoBookmark(jam); }).find("Invalid bookmark"), std::string::npos);
  // A move of the master onto the record it stands on changes nothing.
  lines->Next();
  // Invoice 3 has a single line, so one Next reaches the end. Had the detail been run again by the
  // GotoBookmark below, it would stand on tea with Eof false.
  ASSERT_TRUE(lines->Eof());
  invoices->GotoBookmark(invoices->GetBookmark());
  EXPECT_TRUE(lines->Eof());
}

TEST_F(MasterDetailTest, DetailsFollowThroughSeveralLevels) {
  TQzSQLiteDataSet::ExecuteScript(db_, "CREATE TABLE notes (invoice_id INTEGER, pos INTEGER, note TEXT);"
                                       "INSERT INTO notes VALUES (1, 1, 'fresh'), (1, 2, 'sweet'), (3, 1, 'green');");
  auto invoices = Query(u"Invoices", "SELECT * FROM invoices ORDER BY id");
  auto lines = Query(u"Lines", "SELECT * FROM lines WHERE invoice_id = :Invoices.id ORDER BY pos");
  // Follows two fields of Lines and reaches Invoices only through it. DependsOn must therefore
  // look through the masters of masters.
  auto notes = Query(u"Notes", "SELECT note FROM notes WHERE invoice_id = :Lines.invoice_id AND pos = :Lines.pos");
  OpenDataSets({notes.get(), lines.get(), invoices.get()});
  EXPECT_TRUE(notes->DependsOn(*invoices));
  auto note = [&] { return StringToUtf8(notes->FieldByName(u"note").AsString()); };
  EXPECT_EQ(note(), "fresh");
  // The invoice stays 1 and only pos changes, from 1 to 2, which is enough to make notes run
  // again.
  lines->Next();
  EXPECT_EQ(note(), "sweet");
  invoices->Last();  // lines re-run for invoice 3, notes for its first line
  EXPECT_EQ(note(), "green");
}

TEST_F(MasterDetailTest, MasterValuesAreBoundInTheirKindAndNeverWrittenIntoTheQuery) {
  // The column val has no declared type, so SQLite stores the values as given and compares them
  // with a parameter without converting: the number 42 does not equal the text '42'. A row is
  // found only if the master's value is bound in the matching kind, with dates and times as text
  // in the form shown.
  TQzSQLiteDataSet::ExecuteScript(
      db_,
      "CREATE TABLE v (tag TEXT, val);"
      "INSERT INTO v VALUES ('int', 42), ('real', 2.5), ('whole currency', 7), ('currency', 19.99), ('true', 1),"
      "('date', '2024-03-01'), ('stamp', '2024-03-01 10:15:30'), ('time', '10:15:30'),"
      "('quote', 'x'' OR ''1''=''1'), ('unicode', 'Zoë'), ('bytes', x'00ff');");
  TMemDataSet m(u"M");
  m.AddField(u"i", ftInteger);
  m.AddField(u"r", ftFloat);
  m.AddField(u"w", ftBCD);
  m.AddField(u"c", ftBCD);
  m.AddField(u"b", ftBoolean);
  m.AddField(u"d", ftDate);
  m.AddField(u"s", ftDateTime);
  m.AddField(u"t", ftTime);
  m.AddField(u"q", ftString);
  m.AddField(u"u", ftString);
  m.AddField(u"y", ftBlob);
  m.AddField(u"n", ftInteger);
  m.AddField(u"inject", ftString);
  // Values go in the order of the AddField calls. The text for q, pasted into the SQL between
  // quotes, would make the condition true for all rows; bound as a value it equals just the
  // 'quote' row.
  m.AppendRecord({42, 2.5, 7, u"19.99", true, EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 1) + EncodeTime(10, 15, 30, 0),
                  EncodeTime(10, 15, 30, 0), u"x' OR '1'='1", u"Zoë", ByteArray{0x00, 0xFF}, nullptr,
                  u"1; DROP TABLE v"});
  // Master field and the tag its detail must find. A null finds nothing, because "=" with NULL is
  // not true in SQL, and the text in inject is stored in no row.
  const std::pair<const char*, const char*> cases[] = {
      {"i", "int"},   {"r", "real"},  {"w", "whole currency"}, {"c", "currency"}, {"b", "true"},
      {"d", "date"},  {"s", "stamp"}, {"t", "time"},           {"q", "quote"},    {"u", "unicode"},
      {"y", "bytes"}, {"n", ""},      {"inject", ""},
  };
  std::vector<std::unique_ptr<TQzSQLiteDataSet>> details;
  std::vector<TDataSet*> all = {&m};
  for (const auto& [field, tag] : cases) {
    details.push_back(Query((u"D" + Utf8ToString(field)).c_str(), std::string("SELECT tag FROM v WHERE val = :M.") + field));
    all.push_back(details.back().get());
  }
  OpenDataSets(all);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    TQzSQLiteDataSet& d = *details[i];
    std::string tags;
    // Tags are joined without a separator, so one match too many changes the text as surely as a
    // missing one.
    for (d.First(); !d.Eof(); d.Next()) tags += StringToUtf8(d.FieldByName(u"tag").AsString());
    EXPECT_EQ(tags, cases[i].second);
  }
  auto everything = Query(u"All", "SELECT * FROM v");
  everything->Open();
  EXPECT_EQ(everything->RecordCount(), 11);  // nothing was dropped
}

TEST_F(MasterDetailTest, FilterValuesMatchAcrossKindsAsInSql) {
  struct Case {
    TFieldValue A, B;
    bool Equal;
  };
  // MakeCurrency takes ten-thousandths: 70000 is 7 and 199900 is 19.99. A number matches a text
  // only in its plain spelling, so 7 equals "7" but not "007" or "+7". A date compares as its day
  // number, and bytes stay apart from text with the same content.
  const Case cases[] = {
      {TFieldValue::MakeInteger(7), TFieldValue::MakeFloat(7.0), true},
      {TFieldValue::MakeInteger(7), TFieldValue::MakeCurrency(70000), true},
      {TFieldValue::MakeFloat(19.99), TFieldValue::MakeCurrency(199900), true},
      {TFieldValue::MakeInteger(7), TFieldValue::MakeText(u"7"), true},
      {TFieldValue::MakeFloat(-2.5), TFieldValue::MakeText(u"-2.5"), true},
      {TFieldValue::MakeInteger(1), TFieldValue::MakeBoolean(true), true},
      {TFieldValue::MakeDateTime(vkDate, 45000), TFieldValue::MakeInteger(45000), true},
      {TFieldValue::MakeText(u"abc"), TFieldValue::MakeText(u"abc"), true},
      {TFieldValue::MakeInteger(7), TFieldValue::MakeText(u"007"), false},  // a code, not a number
      {TFieldValue::MakeInteger(7), TFieldValue::MakeText(u"+7"), false},
      {TFieldValue::MakeFloat(2.5), TFieldValue::MakeText(u"2.50"), false},
      {TFieldValue::MakeText(u"abc"), TFieldValue::MakeText(u"ABC"), false},
      {TFieldValue::MakeText(u"1"), TFieldValue::MakeBytes(reinterpret_cast<const uint8_t*>("1"), 1), false},
      {TFieldValue::MakeInteger(7), TFieldValue::MakeInteger(8), false},
  };
  for (const Case& c : cases) {
    std::string a, b;
    // Two values match when their keys are the same string. The key is appended to what the string
    // already holds, which lets several conditions share one key.
    ASSERT_TRUE(AppendMatchKey(a, c.A));
    ASSERT_TRUE(AppendMatchKey(b, c.B));
    EXPECT_EQ(a == b, c.Equal) << StringToUtf8(ValueAsString(c.A)) << " / " << StringToUtf8(ValueAsString(c.B));
  }
  std::string none;
  EXPECT_FALSE(AppendMatchKey(none, TFieldValue()));  // null matches nothing
  EXPECT_TRUE(none.empty());
  // Keys of two values stay apart: ("ab", "c") is not ("a", "bc").
  std::string ab_c, a_bc;
  // Simply joined, both pairs would give "abc", and a filter with two conditions would accept the
  // wrong records.
  AppendMatchKey(ab_c, TFieldValue::MakeText(u"ab"));
  AppendMatchKey(ab_c, TFieldValue::MakeText(u"c"));
  AppendMatchKey(a_bc, TFieldValue::MakeText(u"a"));
  AppendMatchKey(a_bc, TFieldValue::MakeText(u"bc"));
  EXPECT_NE(ab_c, a_bc);
}

TEST_F(MasterDetailTest, SeveralFilterConditionsMustAllHold) {
  // Replaces the fixture's file before the data set is made. The last record has no invoice_id, to
  // be compared with the null master value below.
  WriteFile(csv_, "invoice_id,pos,item\n1,1,bread\n1,2,jam\n3,1,tea\n,1,nothing\n");
  TMemDataSet pick(u"Pick");
  pick.AddField(u"inv", ftInteger);
  pick.AddField(u"pos", ftString);
  pick.AppendRecord({1, u"2"});
  pick.AppendRecord({nullptr, u"1"});
  TQzCsvDataSet lines(u"Lines", csv_);
  lines.AddMasterFilter(u"invoice_id=Pick.inv");
  // A second call adds a condition and does not replace the first. For the master values 1 and
  // "2", bread fails on pos and jam meets both.
  lines.AddMasterFilter(u"pos=Pick.pos");
  OpenDataSets({&pick, &lines});
  EXPECT_EQ(Items(lines), "jam");
  // Now pos is "1", which fits bread, tea and nothing, but the null inv rules out all three.
  pick.Next();
  EXPECT_EQ(Items(lines), "");  // a null master value matches no record, not even one with null
}

TEST_F(MasterDetailTest, QueryReferencesAreFoundOutsideQuotesAndComments) {
  struct Case {
    const char* Sql;
    const char* Replaced;
  };
  // A doubled quote stays inside its string, and an unclosed one runs to the end of the text. A
  // reference needs one colon and two names: "::M.y", ":a", ":M." and ":.x" are left alone, while
  // ":M.x.y" takes M.x and leaves ".y". Names may contain letters outside ASCII.
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = :M.x", "SELECT * FROM t WHERE a = <M|x>"},
      {"a=:M.x AND b=:Other_2.field_3", "a=<M|x> AND b=<Other_2|field_3>"},
      {"':M.x' \":M.x\" [:M.x] `:M.x` -- :M.x\n /* :M.x */ :M.x", "':M.x' \":M.x\" [:M.x] `:M.x` -- :M.x\n /* :M.x */ <M|x>"},
      {"'it''s :M.x' || :M.x", "'it''s :M.x' || <M|x>"},
      {"x::M.y, :a, ?1, @b.c, :M., :.x, :M.x.y", "x::M.y, :a, ?1, @b.c, :M., :.x, <M|x>.y"},
      {":Zoë.Größe", "<Zoë|Größe>"},
      {"'unclosed :M.x", "'unclosed :M.x"},
  };
  for (const Case& c : cases) {
    std::string replaced = ReplaceMasterReferences(c.Sql, [](const TQualifiedName& name) {
      return "<" + StringToUtf8(name.DataSet) + "|" + StringToUtf8(name.Field) + ">";
    });
    EXPECT_EQ(replaced, c.Replaced) << c.Sql;
  }
}

TEST_F(MasterDetailTest, NamesThatDoNotResolveAreErrorsBeforeAnythingOpens) {
  struct Case {
    const char* What;
    std::function<void(std::vector<std::unique_ptr<TDataSet>>&)> Make;
    const char* Message;
  };
  auto invoices = [&](std::vector<std::unique_ptr<TDataSet>>& sets) {
    sets.push_back(Query(u"Invoices", "SELECT * FROM invoices"));
  };
  auto filtered = [&](const char16_t* condition) {
    // The condition is captured by value because it is a parameter of the outer lambda, gone by
    // the time the returned function is called. The same holds for sql below.
    return [this, condition, invoices](std::vector<std::unique_ptr<TDataSet>>& sets) {
      invoices(sets);
      auto lines = std::make_unique<TQzCsvDataSet>(u"Lines", csv_);
      lines->AddMasterFilter(condition);
      sets.push_back(std::move(lines));
    };
  };
  auto queried = [&](const std::string& sql) {
    return [this, sql, invoices](std::vector<std::unique_ptr<TDataSet>>& sets) {
      invoices(sets);
      sets.push_back(Query(u"Lines", sql));
    };
  };
  const Case cases[] = {
      {"no such data set", queried("SELECT * FROM lines WHERE invoice_id = :Invoice.id"),
       "Lines: the query names Invoice.id, but there is no data set 'Invoice'"},
      {"no such master field", queried("SELECT * FROM lines WHERE invoice_id = :Invoices.nope"),
       "Lines: the query names Invoices.nope, but 'Invoices' has no field 'nope'"},
      {"itself", queried("SELECT * FROM lines WHERE invoice_id = :Lines.pos"),
       "Lines: the query names Lines.pos: a data set cannot follow itself"},
      {"filter: no such data set", filtered(u"invoice_id=Nope.id"),
       "Lines: the filter 'invoice_id=Nope.id' names Nope.id, but there is no data set 'Nope'"},
      {"filter: no such own field", filtered(u"nope=Invoices.id"),
       "Lines: the filter 'nope=Invoices.id' names the field 'nope', which this data set does not have"},
      {"in a circle",
       [&](std::vector<std::unique_ptr<TDataSet>>& sets) {
         // Each needs the other's current record first, so no opening order exists. The message
         // starts and ends with the same name to show the whole circle.
         sets.push_back(Query(u"A", "SELECT * FROM invoices WHERE id = :B.invoice_id"));
         sets.push_back(Query(u"B", "SELECT * FROM lines WHERE invoice_id = :A.id"));
       },
       "The data sets follow each other in a circle: A -> B -> A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::unique_ptr<TDataSet>> sets;
    c.Make(sets);
    std::vector<TDataSet*> raw;
    for (auto& ds : sets) raw.push_back(ds.get());
    EXPECT_EQ(ErrorOf([&] { OpenDataSets(raw); }), c.Message);
    // Checks the whole set, so Invoices, which has no error of its own, must be closed as well.
    for (TDataSet* ds : raw) EXPECT_FALSE(ds->Active()) << StringToUtf8(ds->Name());
  }
}

TEST_F(MasterDetailTest, MalformedFiltersAndUnlinkedDetailsAreRefused) {
  TQzCsvDataSet lines(u"Lines", csv_);
  // In turn: no "=", no own field, no dot, nothing after the dot, and a name of three parts. A
  // filter refuses the third part, whereas a query reference stops after the second and leaves the
  // rest as text.
  for (const char16_t* bad : {u"invoice_id", u"=Invoices.id", u"invoice_id=Invoices", u"invoice_id=Invoices.", u"a=b.c.d"})
    EXPECT_EQ(ErrorOf([&] { lines.AddMasterFilter(bad); }),
              "Lines: the filter '" + StringToUtf8(bad) + "' is not of the form field=DataSet.Field");
  auto detail = Query(u"Lines", "SELECT * FROM lines WHERE invoice_id = :Invoices.id");
  // The SQL is well formed, but Open on its own has no other data sets in which to look up
  // Invoices. Only OpenDataSets makes that link.
  EXPECT_EQ(ErrorOf([&] { detail->Open(); }),
            "Lines: the query names Invoices.id, which is not linked to a data set (open the data sets together)");
}

TEST_F(MasterDetailTest, ADetailOutlivingItsMasterFindsNothingMore) {
  auto lines = Query(u"Lines", "SELECT * FROM lines WHERE invoice_id = :Invoices.id ORDER BY pos");
  {
    // Lives only to the end of this block, so the master is destroyed while its detail is still
    // open.
    auto invoices = Query(u"Invoices", "SELECT * FROM invoices ORDER BY id");
    OpenDataSets({invoices.get(), lines.get()});
    EXPECT_EQ(Items(*lines), "bread,jam");
  }
  // The destroyed master must have left the detail's list, or the detail would keep a pointer to a
  // dead object. With the link gone, opening again fails just as for a detail that was never
  // linked.
  EXPECT_TRUE(lines->Masters().empty());
  lines->Close();
  EXPECT_NE(ErrorOf([&] { lines->Open(); }).find("not linked"), std::string::npos);
}

}  // namespace
}  // namespace qz
