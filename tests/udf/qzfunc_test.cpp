/*
 * Exercises the registry of host functions: how an item takes its name, argument bounds, result
 * type and callback, and how the owning list finds, copies and deletes items. A new name is
 * trimmed, compared without regard to case with the names in the same collection and checked for
 * form, and a refused name leaves the stored one alone. Copying a whole item skips these checks,
 * so a collection can hold duplicates, and a lookup then gives the first. The fixture puts Sum2 at
 * index 0 and NewFunction at index 1, and the expected indexes and counts rest on that order.
 */
#include "udf/qzfunc.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/conscom.h"
#include "support/expect_message.h"

namespace qz {
namespace {

using test::MessageOf;

std::string Utf8(StringView s) { return StringToUtf8(s); }

// A registry with two named functions.
class UDFListTest : public ::testing::Test {
protected:
  void SetUp() override {
    list_.Functions().Add().SetName(u"Sum2");
    list_.Functions().Add().SetName(u"NewFunction");
  }
  TQzUDF& Item(int i) { return list_.Functions().Items(i); }
  TQzUDFList list_;
};

TEST_F(UDFListTest, NewItemHasNoNameNoBoundsAndYieldsAValue) {
  TQzUDF& f = list_.Functions().Add();
  EXPECT_EQ(f.Name(), u"");
  // While the name is empty, the display name falls back to the class name.
  EXPECT_EQ(Utf8(f.GetDisplayName()), "TQzUDF");
  EXPECT_EQ(f.ArgMinCount(), 0);
  EXPECT_EQ(f.ArgMaxCount(), 0);
  EXPECT_EQ(f.ResultType, udfrTQzReportVariable);
  EXPECT_FALSE(f.OnCalculate);
  EXPECT_EQ(f.Index(), 2);
  EXPECT_EQ(f.Collection(), &list_.Functions());
  EXPECT_EQ(list_.Functions().GetOwner(), &list_);
  EXPECT_EQ(list_.Count(), 3);
  // Attaching the registry to a report's function references compares this number with the
  // report's own version and refuses a mismatch.
  EXPECT_EQ(list_.Version(), 310);
  f.SetName(u"Tax");
  EXPECT_EQ(Utf8(f.GetDisplayName()), "Tax");
}

TEST_F(UDFListTest, NamesAreTrimmedAndCheckedForForm) {
  struct Case {
    const char16_t* value;
    std::optional<const char16_t*> stored;  // nullopt: refused with "Illegal function name "
  } cases[] = {
      {u"_x1", u"_x1"},         {u"A_b", u"A_b"},         {u"  MyFunc  ", u"MyFunc"},
      {u"\tTab\r\n", u"Tab"},   {u"z9_", u"z9_"},         {u"1abc", std::nullopt},
      {u"my-func", std::nullopt}, {u"caf\u00E9", std::nullopt}, {u"two words", std::nullopt},
      {u" 9 ", std::nullopt},   {u"a.b", std::nullopt},
  };
  for (const Case& c : cases) {
    TQzUDF& f = list_.Functions().Add();
    // A refused name must leave something recognisable behind: with a name already set, the check
    // after the exception can tell an untouched name from a cleared one.
    f.SetName(u"Previous");
    if (c.stored) {
      f.SetName(c.value);
      EXPECT_EQ(f.Name(), *c.stored) << Utf8(c.value);
    } else {
      // The message quotes the trimmed name, so " 9 " is reported as "Illegal function name 9".
      EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { f.SetName(c.value); }),
                u"Illegal function name " + Trim(c.value));
      EXPECT_EQ(f.Name(), u"Previous") << Utf8(c.value);
    }
    // A refused case leaves its item named "Previous". If the item stayed, SetName(u"Previous") in
    // the next round would be refused as a duplicate.
    list_.Functions().Delete(f.Index());
  }
}

TEST_F(UDFListTest, DuplicateNamesAreRefusedWithoutRegardToCaseOrBlanks) {
  TQzUDF& f = list_.Functions().Add();
  for (const char16_t* value : {u"sum2", u"  SUM2 ", u"newfunction"}) {
    EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { f.SetName(value); }),
              u"User defined function with name " + Trim(value) + u" already exists");
    EXPECT_EQ(f.Name(), u"");
  }
  // The item itself takes part in the search: only the exact current name is a no-op.
  Item(0).SetName(u"Sum2");
  EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { Item(0).SetName(u"SUM2"); }),
            u"User defined function with name SUM2 already exists");
  EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { Item(0).SetName(u"Sum2 "); }),
            u"User defined function with name Sum2 already exists");
  EXPECT_EQ(Item(0).Name(), u"Sum2");
  // Duplicates are checked before the form of the name.
  Item(0).SetName(u"bad");
  EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { Item(1).SetName(u" BAD"); }),
            u"User defined function with name BAD already exists");
}

// Without a collection there are no other names to compare with and no position, hence the index
// of -1. The form is still checked, and a leading digit is refused.
TEST(UDFItemTest, ItemOfNoCollectionIsCheckedForFormOnly) {
  TQzUDF f;
  f.SetName(u" Free ");
  EXPECT_EQ(f.Name(), u"Free");
  EXPECT_EQ(f.Index(), -1);
  EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { f.SetName(u"0x"); }), u"Illegal function name 0x");
}

// Each setter stores its own value as given and moves the other bound only when the two would
// cross, so the later call wins. From 0..1, a minimum of 4 gives 4..4; from 1..3, a minimum of 2
// gives 2..3.
TEST(UDFItemTest, BoundsStayOrderedWhicheverIsSet) {
  struct Step {
    bool setMin;
    uint16_t value;
    uint16_t min, max;  // after the step
  };
  const std::vector<std::vector<Step>> sequences = {
      {{true, 5, 5, 5}, {false, 2, 2, 2}},                    // max below min pulls min down
      {{false, 1, 0, 1}, {true, 4, 4, 4}},                    // min above max pushes max up
      {{true, 1, 1, 1}, {false, 3, 1, 3}, {true, 2, 2, 3}},   // inside the range: the other stays
      {{false, 65535, 0, 65535}, {true, 65535, 65535, 65535}, {false, 0, 0, 0}},
  };
  for (size_t s = 0; s < sequences.size(); ++s) {
    // A new item for each sequence starts it at 0..0, and the steps inside a sequence build on
    // each other.
    TQzUDF f;
    for (const Step& step : sequences[s]) {
      step.setMin ? f.SetArgMinCount(step.value) : f.SetArgMaxCount(step.value);
      EXPECT_EQ(f.ArgMinCount(), step.min) << "sequence " << s << ", value " << step.value;
      EXPECT_EQ(f.ArgMaxCount(), step.max) << "sequence " << s << ", value " << step.value;
    }
  }
}

TEST_F(UDFListTest, FindFunctionIgnoresCaseAndBlanksOnBothSides) {
  struct Case {
    const char16_t* name;
    int index;
  } cases[] = {{u"newfunction", 1}, {u"  SUM2\t", 0}, {u"Sum", -1}, {u"Sum2x", -1}, {u"", -1}};
  // The whole name has to match: "Sum" and "Sum2x" miss "Sum2". The empty name is not found here
  // because both items of the fixture are named.
  for (const Case& c : cases) EXPECT_EQ(list_.FindFunction(c.name), c.index) << Utf8(c.name);
  // The empty name finds the first unnamed item.
  list_.Functions().Add();
  // Items 2 and 3 are now both unnamed, and the lookup gives the lower index.
  list_.Functions().Add();
  EXPECT_EQ(list_.FindFunction(u"  "), 2);
}

TEST_F(UDFListTest, AssignCopiesEverythingAndSkipsTheNameChecks) {
  std::vector<int> calls;
  TQzUDF source;
  source.SetName(u"Sum2");  // the same name as item 0
  source.SetArgMaxCount(3);
  source.SetArgMinCount(1);
  source.ResultType = udfrTMemoryStream;
  // The callback records its argument count, so calling it through the copy shows that the handler
  // itself was copied and not just a flag that one is set.
  source.OnCalculate = [&](TObject*, const TQzUDFArgs&, int ArgCount, TObject*) {
    calls.push_back(ArgCount);
  };
  // This overwrites NewFunction in place with a second Sum2, a name that SetName would have
  // refused on item 1.
  list_.Functions().SetItems(1, source);
  const TQzUDF& copy = Item(1);
  EXPECT_EQ(copy.Name(), u"Sum2");
  EXPECT_EQ(copy.ArgMinCount(), 1);
  EXPECT_EQ(copy.ArgMaxCount(), 3);
  EXPECT_EQ(copy.ResultType, udfrTMemoryStream);
  ASSERT_TRUE(copy.OnCalculate);
  // The handler is called directly, so the bounds 1..3 play no part and the count of 7 arrives
  // unchanged.
  copy.OnCalculate(nullptr, {}, 7, nullptr);
  EXPECT_EQ(calls, std::vector<int>{7});
  EXPECT_EQ(list_.FindFunction(u"sum2"), 0);  // the first of the two
}

TEST_F(UDFListTest, SetFunctionsCopiesTheItemsIntoTheOwnedCollection) {
  TQzUDFCollection source;
  source.Add().SetName(u"Alpha");
  TQzUDF& beta = source.Add();
  beta.SetName(u"Beta");
  beta.ResultType = udfrTPicture;
  // A collection that belongs to no list still checks names among its own items.
  EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { beta.SetName(u"ALPHA"); }),
            u"User defined function with name ALPHA already exists");

  list_.SetFunctions(source);
  // Renaming and then clearing the source shows that the registry holds items of its own; had it
  // kept references, Alpha and Beta would be gone.
  source.Items(0).SetName(u"Changed");
  source.Clear();
  ASSERT_EQ(list_.Count(), 2);
  EXPECT_EQ(Item(0).Name(), u"Alpha");
  EXPECT_EQ(Item(1).ResultType, udfrTPicture);
  EXPECT_EQ(Item(1).Collection(), &list_.Functions());
  EXPECT_EQ(list_.FindFunction(u"Sum2"), -1);
  // The copies are checked against the registry's own items.
  EXPECT_EQ(MessageOf<EIllegalFunctionUse>([&] { Item(0).SetName(u"beta"); }),
            u"User defined function with name beta already exists");
  // Clearing the target before copying would lose both items here, since source and target are the
  // same collection.
  list_.SetFunctions(list_.Functions());  // assigning itself keeps the items
  EXPECT_EQ(list_.Count(), 2);
}

TEST_F(UDFListTest, IndexOutsideTheItemsIsAListError) {
  // With two items the valid indexes are 0 and 1, so these are the nearest ones outside on either
  // side.
  for (int index : {-1, 2}) {
    EXPECT_EQ(Utf8(MessageOf<EListError>([&] { list_.Functions().Items(index); })),
              "List index out of bounds (" + std::to_string(index) + ")");
    EXPECT_THROW(list_.Functions().Delete(index), EListError);
  }
  // Items after the deleted one move down, so an index kept from before a deletion may name
  // another function.
  list_.Functions().Delete(0);
  EXPECT_EQ(Item(0).Name(), u"NewFunction");
  EXPECT_EQ(Item(0).Index(), 0);
}

// Subscriptions are keyed by the address passed in: a second one for &a replaces the first, and
// the one for &b is withdrawn. Handlers 3 and 4 are left, and they run when the list is destroyed
// at the end of the inner block, not before.
TEST(UDFListNotificationTest, DestroyingTheListNotifiesRemainingSubscribers) {
  std::vector<int> notified;
  int a = 0, b = 0, c = 0;
  {
    TQzUDFList list;
    list.FreeNotification(&a, [&] { notified.push_back(1); });
    list.FreeNotification(&b, [&] { notified.push_back(2); });
    list.FreeNotification(&a, [&] { notified.push_back(3); });  // replaces a's handler
    list.FreeNotification(&c, [&] { notified.push_back(4); });
    list.RemoveFreeNotification(&b);
    EXPECT_TRUE(notified.empty());
  }
  EXPECT_EQ(notified, (std::vector<int>{3, 4}));
}

}  // namespace
}  // namespace qz
