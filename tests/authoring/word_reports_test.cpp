// Templates as Word and WordPad save them, filled end to end. Each word-NAME.rtf is written the way
// Word writes RTF: runs in groups, line ends after a few hundred characters, table rows with their
// definition after the cells (the first row also before them), tables in cells with \itap2,
// \nestcell and {\*\nesttableprops ... \nestrow}, list items with {\listtext ...} before the
// paragraph, a text box whose text stands in the shape and again in its result for readers without
// shapes. wordpad-list.rtf ends every line after \par and writes bullets as {\pntext ...}. Each
// NAME*.out.rtf is the report the qzrtf command wrote for the settings below, checked by converting
// it to PDF and PNG with LibreOffice and looking at it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authoring/authoring.h"
#include "data/csvdataset.h"
#include "platform/datetime.h"
#include "platform/formatsettings.h"
#include "report/qzrtf.h"
#include "support/render.h"

namespace qz {
namespace {

using test::Fixture;
using test::ReadFixtureFile;

struct WordCase {
  const char* name;
  const char* templateName;
  const char* expected;
  const char* dataSet;  // the CSV fixture of the data set, nullptr for none
  const char16_t* alias;
  std::function<void(TQzRTF&)> variables;
};

TEST(WordReportTest, TemplatesFillAsTheirAuthorsExpect) {
  SetProcessLocale("C");
  const auto order = [](Extended discount) {
    return [discount](TQzRTF& r) {
      r.CreateVar(u"Order", u"A-1");
      r.CreateVar(u"Discount", discount);
      r.CreateVar(u"Total", Extended(3));
    };
  };
  const WordCase cases[] = {
      {"a row per line and a discount row", "word-table.rtf", "word-table.out.rtf", "order.lines.csv", u"Lines",
       order(10)},
      {"no discount: its row goes", "word-table.rtf", "word-table.none.out.rtf", "order.lines.csv", u"Lines", order(0)},
      {"a row per line in a table in a cell", "word-nested.rtf", "word-nested.out.rtf", "order.lines.csv", u"Lines",
       [](TQzRTF& r) {
         r.CreateVar(u"Customer", u"Ann");
         r.CreateVar(u"Total", Extended(3));
       }},
      {"a text box and its result for readers without shapes", "word-textbox.rtf", "word-textbox.out.rtf", nullptr,
       nullptr,
       [](TQzRTF& r) {
         r.CreateVar(u"Name", u"Ann");
         r.CreateVar(u"Order", u"A-1");
         r.CreateVar(u"Due", EncodeDate(2024, 3, 2), true);
       }},
      {"block commands in numbered list items", "word-list.rtf", "word-list.out.rtf", "agenda.items.csv", u"Items",
       [](TQzRTF& r) { r.CreateVar(u"Meeting", u"Board"); }},
      {"WordPad: line ends after \\par, bullets", "wordpad-list.rtf", "wordpad-list.out.rtf", "agenda.items.csv",
       u"Items", [](TQzRTF& r) { r.CreateVar(u"Name", u"Ann"); }},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQzRTF report;
    report.Charset = 0;  // as the command declares fonts for code page 1252
    c.variables(report);
    std::vector<TDataSet*> sets;
    std::unique_ptr<TQzCsvDataSet> data;
    if (c.dataSet) {
      data = std::make_unique<TQzCsvDataSet>(c.alias, Fixture(c.dataSet));
      data->Open();
      sets.push_back(data.get());
    }
    const std::string out = test::Render(report, ReadFixtureFile(c.templateName), sets);
    EXPECT_GROUPS_BALANCE(out);
    EXPECT_EQ(out, ReadFixtureFile(c.expected));
  }
}

}  // namespace
}  // namespace qz
