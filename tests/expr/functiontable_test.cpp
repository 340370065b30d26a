/*
 * Checks the table of built-in functions and the two tables that lead from an operator to its
 * function. Rows are looked up by name and by number, then the whole table is walked to prove that
 * names are unique and that argument limits and result types are as listed. The last test follows
 * an operator from its spelling to a number, from the number to a system function name, and from
 * that name to a row of the function table, so the three tables have to be changed together.
 */
#include "expr/functiontable.h"

#include <gtest/gtest.h>

#include <set>

namespace qz {
namespace {

std::string Utf8(const char16_t* s) { return StringToUtf8(s); }

// An empty or all-blank name is not a failed lookup but finds the qzfnBracket row. Names are
// compared whole: UPPE and UPPERX both miss although UPPER exists.
TEST(FunctionTableTest, FindsBuiltInsByTrimmedNameWithoutRegardToCase) {
  struct Case {
    const char* name;
    int32_t id;
  } cases[] = {{"SUM", qzfnSUM},           {" upper ", qzfnUPPER},
               {"Iif", qzfnIIF},           {"sys_iif_false", qzfnSYS_IIF_FALSE},
               {"", qzfnBracket},          {"   ", qzfnBracket},
               {"SYS_GTEQ", qzfnSYS_GTEQ}, {"elsif", qzfnELSIF}};
  for (const Case& c : cases) {
    const TQZBaseFunctionIDs* f = FindBaseFunction(U(c.name));
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->id, c.id) << c.name;
  }
  for (const char* unknown : {"NOSUCHF", "UPPE", "UPPERX", "SYS_"})
    EXPECT_EQ(FindBaseFunction(U(unknown)), nullptr) << unknown;
}

// Numbers run downwards from -1 for SUM to -68 for SYS_IIF_FALSE. Zero, positive numbers and
// anything tried below -68 give a null pointer, which callers have to test for.
TEST(FunctionTableTest, FindsBuiltInsByNumber) {
  const TQZBaseFunctionIDs* iif = BaseFunctionById(qzfnIIF);
  ASSERT_NE(iif, nullptr);
  EXPECT_EQ(Utf8(iif->name), "IIF");
  EXPECT_EQ(iif->argmin, 3);
  EXPECT_EQ(iif->argmax, 3);
  EXPECT_EQ(Utf8(BaseFunctionById(-1)->name), "SUM");
  EXPECT_EQ(Utf8(BaseFunctionById(-68)->name), "SYS_IIF_FALSE");
  for (int32_t id : {0, 1, -69, -1000}) EXPECT_EQ(BaseFunctionById(id), nullptr) << id;
}

TEST(FunctionTableTest, NamesAreUniqueSoEveryRowCanBeFound) {
  std::set<std::u16string> names;
  for (const TQZBaseFunctionIDs& f : QzBaseFunctionsArr) {
    EXPECT_TRUE(names.insert(f.name).second) << Utf8(f.name);
    // Compares addresses, so the loop variable must be a reference into the table. If two rows
    // shared a name, the lookup could return only one of them and the other would fail here.
    EXPECT_EQ(FindBaseFunction(f.name), &f) << Utf8(f.name);
  }
}

// The rows that differ from "one or two fixed arguments, yields a value".
TEST(FunctionTableTest, ArgumentBoundsAndResultTypesOfTheIrregularRows) {
  // The irregular rows are collected and compared as whole sets, so a row that becomes irregular
  // fails just like one that stops being so. SUM with limits 2 and 3 is entered as "SUM 2-3". A
  // new row of this kind has to be added to the lists below.
  std::set<std::string> nil, ranged, noArgs;
  for (const TQZBaseFunctionIDs& f : QzBaseFunctionsArr) {
    const std::string name = Utf8(f.name);
    if (f.ResultType == 0)
      nil.insert(name);
    else
      EXPECT_EQ(f.ResultType, 1) << name;
    if (f.argmin != f.argmax)
      ranged.insert(name + " " + std::to_string(f.argmin) + "-" + std::to_string(f.argmax));
    if (f.argmax == 0) noArgs.insert(name);
  }
  EXPECT_EQ(nil, (std::set<std::string>{"SUM", "CTN", "CTS", "VAR", "SET", "NEXT", "PRIOR", "FIRST",
                                        "LAST", "SYS_LET"}));
  EXPECT_EQ(ranged,
            (std::set<std::string>{"SUM 2-3", "CTN 2-3", "CTS 2-3", "VAR 1-10000", "MID 2-3",
                                   "SUBSTR 2-3", "COPY 2-3", "STR 1-3", "ROUND 1-2"}));
  EXPECT_EQ(noArgs, (std::set<std::string>{"NOW", "DATE", "TIME"}));
}

TEST(FunctionTableTest, EveryOperatorMapsToASystemFunctionOfItsArity) {
  for (const TQzIdentMapEntry& op : QzMathIDs) {
    int32_t number = -1;
    ASSERT_TRUE(IdentToInt(op.Name, number, QzMathIDs));
    String sysName;
    ASSERT_TRUE(IntToIdent(number, sysName, QzSysIDs)) << Utf8(op.Name);
    const TQZBaseFunctionIDs* f = FindBaseFunction(sysName);
    ASSERT_NE(f, nullptr) << StringToUtf8(sysName);
    // The two signs carry a "u" in the table to tell them from the binary plus and minus. These
    // three operators take one operand, the others two.
    const bool prefix =
        StringView(op.Name) == u"u-" || StringView(op.Name) == u"u+" || StringView(op.Name) == u"!";
    EXPECT_EQ(f->argmin, prefix ? 1 : 2) << Utf8(op.Name);
    EXPECT_EQ(f->argmax, f->argmin) << Utf8(op.Name);
  }
  int32_t number = -1;
  EXPECT_FALSE(IdentToInt(u"(", number, QzMathIDs));
  EXPECT_TRUE(IdentToInt(u"=>", number, QzMathIDs));
  String a, b;
  // The loop above has already proved that numbers in QzMathIDs have a name in QzSysIDs.
  IntToIdent(number, a, QzSysIDs);
  IdentToInt(u">=", number, QzMathIDs);
  IntToIdent(number, b, QzSysIDs);
  EXPECT_EQ(a, b) << "=> is a second spelling of >=";
}

}  // namespace
}  // namespace qz
