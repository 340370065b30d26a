// The CSV data set's own rules: RFC 4180 quoting, the header and its types, type inference, and
// errors that name the file and the line.
#include "data/csvdataset.h"

#include <gtest/gtest.h>

#include "platform/convert.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using test::TempDir;
using test::WriteFile;

// Writes CSV texts to a file in a temporary directory and checks what the CSV data set makes of
// them. Load returns an opened data set for the value tests, while ErrorOf expects the constructor
// itself to raise and hands back its message. Both write to the same path, so each call replaces
// the text before it. Expected dates such as 3/1/2024 rest on the shared format settings, which
// are switched to en-US around each test and then put back.
class CsvDataSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = FormatSettings();
    FormatSettings() = TFormatSettings::EnUS();
  }
  void TearDown() override { FormatSettings() = saved_; }

  std::unique_ptr<TQzCsvDataSet> Load(const std::string& csv) {
    WriteFile(file_, csv);
    auto ds = std::make_unique<TQzCsvDataSet>(u"People", file_);
    ds->Open();
    return ds;
  }
  // Parsing happens in the constructor, so Open is not needed to get the error. If nothing is
  // raised, the failure is recorded and an empty text returned, and the caller's own checks still
  // run.
  std::string ErrorOf(const std::string& csv) {
    WriteFile(file_, csv);
    try {
      TQzCsvDataSet ds(u"People", file_);
      ADD_FAILURE() << "no error for:\n" << csv;
    } catch (const EDatabaseError& e) {
      return e.what();
    }
    return {};
  }
  // Every value of field `name`, record by record, as text; "<null>" for null.
  static std::vector<std::string> Column(TDataSet& ds, const char16_t* name) {
    std::vector<std::string> values;
    // The field is looked up once and follows the current record as the loop moves. The data set
    // is left at its end, so a caller must call First before it reads records again.
    TField& f = ds.FieldByName(name);
    for (ds.First(); !ds.Eof(); ds.Next()) values.push_back(f.IsNull() ? "<null>" : StringToUtf8(f.AsString()));
    return values;
  }

  TFormatSettings saved_;
  TempDir dir_;
  // Initialized from dir_, so it must stay declared after it.
  std::string file_ = dir_.File("people.csv");
};

TEST_F(CsvDataSetTest, ReadsQuotedFieldsWithCommasQuotesAndLineBreaks) {
  // Records end here in CRLF, a lone LF, a lone CR and the end of the file, and the blank line
  // gives no record, which leaves five. The cell written as four quotes is one quote character.
  auto ds = Load(
      "\xEF\xBB\xBF"
      "name,note\r\n"
      "\"Smith, John\",\"He said \"\"hi\"\"\"\r\n"
      "Ann,\"two\r\nlines\"\n"
      "\n"
      "\"\",\r"
      "Zoë,\"\"\"\"\r\n"
      "last,");  // no line break at the end, an empty last cell
  ASSERT_EQ(ds->FieldCount(), 2);
  EXPECT_EQ(ds->Fields()[0].FieldName(), u"name");  // the BOM is not part of the name
  EXPECT_EQ(Column(*ds, u"name"), (std::vector<std::string>{"Smith, John", "Ann", "", "Zoë", "last"}));
  EXPECT_EQ(Column(*ds, u"note"),
            (std::vector<std::string>{"He said \"hi\"", "two\r\nlines", "<null>", "\"", "<null>"}));
  // "" is an empty text, an empty cell null.
  ds->First();
  // Two steps lead to the third record, whose first cell is a quoted empty text and whose second
  // has nothing at all.
  ds->Next();
  ds->Next();
  EXPECT_FALSE(ds->FieldByName(u"name").IsNull());
  EXPECT_TRUE(ds->FieldByName(u"note").IsNull());
}

TEST_F(CsvDataSetTest, InfersTheTypeOfUntypedColumnsFromAllTheirCells) {
  struct Case {
    const char* Cells;  // one column, cells separated by '|'
    TFieldType Type;
  };
  const Case cases[] = {
      {"1|-2||+3", ftInteger},
      {"1|5000000000", ftLargeint},
      {"1|2.5|-1e3", ftFloat},
      {"true|FALSE|True", ftBoolean},
      {"2024-03-01|1999-12-31", ftDate},
      {"2024-03-01|2024-03-01 10:15:30|2024-03-01T08:00", ftDateTime},
      {"007|12", ftString},  // a leading zero makes a code
      {"1|2|x", ftString},
      {"true|1", ftString},
      {"true|yes", ftString},
      {"2024-02-30", ftString},
      {"10:15:30", ftString},
      {"||", ftString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cells);
    std::string csv = "v\n";
    for (const char* p = c.Cells;; ++p) {
      if (*p == '|' || *p == '\0') csv += '\n';
      else csv += *p;
      if (*p == '\0') break;
    }
    auto ds = Load(csv);
    EXPECT_EQ(FieldTypeName(ds->FieldByName(u"v").DataType()), FieldTypeName(c.Type));
  }
  // Blank lines are skipped, so an empty cell in a one-column file needs quotes... of a text column.
  auto ds = Load("v\n1\n\n2\n");
  EXPECT_EQ(Column(*ds, u"v"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(CsvDataSetTest, TypedHeaderColumnsReadTheirValues) {
  // Spaces around names and types are dropped and the case of a type does not matter: " amount :
  // number" declares the field amount. The second record leaves most cells empty to tell null from
  // false and from an empty blob.
  auto ds = Load(
      "id:INTEGER, amount : number,price:Currency,paid:boolean,born:date,stamp:datetime,start:time,"
      "notes:memo,data:blob,pic:graphic,code:string,ratio:float\n"
      "1,2.71828,19.99,1,2024-03-01,2024-03-01 10:15:30,10:15,\"a\nb\",AEHp/w==,iVBO,007,1e-3\n"
      "2,,,false,,,,,\"\",,,\n");
  const std::pair<const char16_t*, TFieldType> types[] = {
      {u"id", ftInteger}, {u"amount", ftBCD},  {u"price", ftCurrency}, {u"paid", ftBoolean},
      {u"born", ftDate},  {u"stamp", ftDateTime}, {u"start", ftTime},  {u"notes", ftMemo},
      {u"data", ftBlob},  {u"pic", ftGraphic}, {u"code", ftString},  {u"ratio", ftFloat},
  };
  for (const auto& [name, type] : types)
    EXPECT_EQ(FieldTypeName(ds->FieldByName(name).DataType()), FieldTypeName(type)) << StringToUtf8(name);
  // A column declared as number has the BCD type but holds currency values with four decimals, so
  // 2.71828 reads as 2.7183.
  EXPECT_EQ(ds->FieldByName(u"amount").Value().Kind, vkCurrency);
  EXPECT_EQ(ds->FieldByName(u"amount").AsString(), u"2.7183");
  EXPECT_EQ(ds->FieldByName(u"price").AsCurrency(), 19.99);
  // The cell is 1, which a declared boolean column accepts, although an undeclared column of true
  // and 1 becomes string.
  EXPECT_TRUE(ds->FieldByName(u"paid").AsBoolean());
  EXPECT_EQ(ds->FieldByName(u"born").AsString(), u"3/1/2024");
  EXPECT_EQ(ds->FieldByName(u"stamp").AsString(), u"3/1/2024 10:15:30 AM");
  // The cell 10:15 has no seconds, and they read as zero.
  EXPECT_EQ(ds->FieldByName(u"start").AsString(), u"10:15:00 AM");
  EXPECT_EQ(ds->FieldByName(u"notes").AsString(), u"a\nb");
  EXPECT_EQ(ds->FieldByName(u"data").AsBytes(), (ByteArray{0x00, 0x41, 0xE9, 0xFF}));
  EXPECT_EQ(ds->FieldByName(u"pic").AsBytes(), (ByteArray{0x89, 0x50, 0x4E}));
  // The declared string type keeps the leading zeros.
  EXPECT_EQ(ds->FieldByName(u"code").AsString(), u"007");
  EXPECT_EQ(ds->FieldByName(u"ratio").AsFloat(), 0.001);
  ds->Next();
  // The cell false must be a value of its own and not be mistaken for null.
  EXPECT_FALSE(ds->FieldByName(u"paid").AsBoolean());
  EXPECT_FALSE(ds->FieldByName(u"paid").IsNull());
  for (const char16_t* name : {u"amount", u"price", u"born", u"stamp", u"start", u"notes", u"pic", u"code", u"ratio"})
    EXPECT_TRUE(ds->FieldByName(name).IsNull()) << StringToUtf8(name);
  EXPECT_FALSE(ds->FieldByName(u"data").IsNull());  // "" is an empty blob
  EXPECT_EQ(ds->FieldByName(u"data").AsBytes(), ByteArray{});
}

TEST_F(CsvDataSetTest, EmptyFileHasNoFieldsAndHeaderOnlyNoRecords) {
  auto empty = Load("");
  EXPECT_EQ(empty->FieldCount(), 0);
  EXPECT_EQ(empty->RecordCount(), 0);
  auto header = Load("a:integer,b\r\n");
  EXPECT_EQ(header->FieldCount(), 2);
  EXPECT_EQ(header->RecordCount(), 0);
  EXPECT_TRUE(header->Eof());
}

TEST_F(CsvDataSetTest, MalformedInputRaisesNamingTheFileAndLine) {
  struct Case {
    const char* Csv;
    const char* Where;  // ":<line>: " or ": " when no line applies
    const char* Message;
  };
  const Case cases[] = {
      {"a,b\n1,\"two\n2,3\n", ":2: ", "a quoted field is not closed"},
      {"a,b\n\"x\ny\",1\n\"z\"w,2\n", ":4: ", "unexpected text after a closing quote"},
      {"a,b\n1,ab\"c\n", ":2: ", "a quote inside an unquoted field"},
      {"a,b\n1,2\n\n1,2,3\n", ":4: ", "the record has 3 field(s), the header 2"},
      {"a,b\n1\n", ":2: ", "the record has 1 field(s), the header 2"},
      {"a,b:int\n", ":1: ", "column 'b' has the unknown type 'int' (known types: string, integer,"},
      {"a,,c\n", ":1: ", "column 2 has no name"},
      {"a,A\n", ": ", "duplicate field name 'A'"},
      {"a,n:integer\nx,1\ny,1.5\n", ":3: ", "column 'n': '1.5' is not a valid integer value"},
      {"a,n:integer\nx,99999999999999999999\n", ":2: ", "column 'n': '99999999999999999999' is not a valid integer value"},
      {"d:date\n\"2024-02-30\"\n", ":2: ", "column 'd': '2024-02-30' is not a valid date value"},
      {"b:blob\n\"not base64\"\n", ":2: ", "column 'b': 'not base64' is not a valid blob value"},
      {"f:boolean\nyes\n", ":2: ", "column 'f': 'yes' is not a valid boolean value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Csv);
    std::string message = ErrorOf(c.Csv);
    std::string prefix = "People: " + file_ + c.Where;
    // With a start position of 0, rfind can match only at the beginning, so the message has to
    // open with the prefix.
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
  }
}

TEST_F(CsvDataSetTest, AHugeBadCellIsQuotedInPartWithItsLength) {
  // 10 << 20 is 10485760, and the leading 7 makes 10485761. The message quotes the first 80
  // characters, the 7 and 79 of the x, so its size does not grow with the cell.
  const std::string cell = "7" + std::string(10 << 20, 'x');  // 10 MiB and one character
  std::string message = ErrorOf("n:integer\n" + cell + "\n");
  EXPECT_EQ(message, "People: " + file_ + ":2: column 'n': '7" + std::string(79, 'x') + "...' (10485761 characters)" +
                         " is not a valid integer value");
}

TEST_F(CsvDataSetTest, MissingFileRaisesNamingIt) {
  std::string missing = dir_.File("nope.csv");
  try {
    TQzCsvDataSet ds(u"People", missing);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "People: " + missing + ": cannot read the file: No such file or directory");
  }
  EXPECT_THROW(TQzCsvDataSet(u"People", dir_.Path().string()), EDatabaseError);  // a directory
}

}  // namespace
}  // namespace qz
