// A template written by LibreOffice Writer (lo-template.rtf, converted from lo-template.fodt): a
// header with a page number field, a table, a picture, report fields in several forms and non-ASCII
// text. lo-template.out.rtf is what the scanner gives back when every field is kept as it stood;
// converted by LibreOffice, it shows the same document as the template, without its information.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/template_passes.h"

namespace qz {
namespace {

using test::ReadFixture;
using test::ScanHarness;

size_t CountItems(const std::vector<test::Item>& items, int32_t id) {
  size_t n = 0;
  for (const test::Item& item : items) n += item.first == id;
  return n;
}

TEST(LibreOfficeTemplateTest, FieldsAreFoundAndTheirTextExtracted) {
  ScanHarness h(ReadFixture("lo-template.rtf"));
  h.Compile();
  const std::vector<std::string> texts = {
      "Company",                         // in the page style table's copy of the header
      "Company",                         // in the section's header
      "Name",
      "ds.Number",
      "Customer",                        // split over a bold and an italic run
      "first name",
      "\"Hello, World\"",
      "\u201Ctypographic\u201D",         // \u8220\'93 .. \u8221\'94
      "IIF(ds.Total>100,'big','small')",
      "Jm\u00E9no",
      "\u0418\u043C\u044F",
      "{2024-06-11}",
      "SCAN(ds)",
      "ds.Item",                         // table cells
      "ds.Price:FMT('0.00')",
      "ENDSCAN",
      "andtotal",                        // a stray backslash pairs with the next one
  };
  EXPECT_EQ(h.fieldTexts, texts);
  EXPECT_EQ(h.fields[4], "}{\\loch\\b\\loch\nCust}{\\loch\\cf17\\i\\loch\nomer}{\\loch\n");
  EXPECT_EQ(h.fieldCodes[4], "}{\\loch\\b\\loch\n}{\\loch\\cf17\\i\\loch\n}{\\loch\n");
  EXPECT_EQ(h.fields[7], "\\u8220\\'93typographic\\u8221\\'94");

  const std::vector<test::Item> items = h.Items();
  EXPECT_EQ(CountItems(items, cmiTableBegin), 3u) << "\\trowd and the \\intbl of both cells";
  EXPECT_EQ(CountItems(items, cmiTableEnd), 1u);
  EXPECT_EQ(CountItems(items, cmiBalancedBlock), 4u) << "two page fields and two pictures";
  EXPECT_EQ(CountItems(items, cmiFontTable) + CountItems(items, cmiColorTable) +
                CountItems(items, cmiStyleSheet) + CountItems(items, cmiDocInfo),
            4u);
}

TEST(LibreOfficeTemplateTest, DocumentPassesThroughWithTablesRewritten) {
  const std::string tpl = ReadFixture("lo-template.rtf");
  ScanHarness h(tpl);
  const std::string out = h.CompileAndRun();
  EXPECT_EQ(out, ReadFixture("lo-template.out.rtf"));

  // Everything after the information group is the template's, byte for byte.
  const size_t info = tpl.find("{\\info");
  ASSERT_NE(info, std::string::npos);
  const size_t afterInfo = tpl.find("}}", info) + 2;
  const std::string body = tpl.substr(afterInfo);
  ASSERT_GE(out.size(), body.size());
  EXPECT_EQ(out.substr(out.size() - body.size()), body);
  EXPECT_EQ(out.find("{\\info"), std::string::npos);
  // The fonts keep their character sets: the report declares none of its own.
  const size_t fonts = tpl.find("{\\fonttbl");
  const std::string fontTable = tpl.substr(fonts, tpl.find("}}", fonts) + 2 - fonts);
  EXPECT_NE(out.find(fontTable), std::string::npos) << fontTable;

  EXPECT_EQ(h.tables.FRTFFont->Count(), 5);
  EXPECT_EQ(h.tables.FRTFStyle->Count(), 9);
  EXPECT_EQ(h.tables.FDocColorCount, 17);
  EXPECT_EQ(h.tables.FDocColorTable[16].GetColor(), (30u << 16) | (33u << 8) | 201u);
  EXPECT_EQ(h.tables.FRTFDocInfo->Count(), 5);
}

}  // namespace
}  // namespace qz
