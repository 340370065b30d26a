/*
 * Checks that the integer stack returns values last in, first out, gives 0 instead of failing when
 * it is empty, and works on after it has run empty or been cleared.
 */
#include <gtest/gtest.h>

#include "rtf/intstack.h"

namespace qz {
namespace {

TEST(IntStackTest, PopsInReverseOrderAndZeroWhenEmpty) {
  TQzIntStack s;
  EXPECT_EQ(s.Pop(), 0);
  s.Push(1);
  s.Push(2);
  EXPECT_EQ(s.Pop(), 2);
  s.Push(3);
  EXPECT_EQ(s.Pop(), 3);
  EXPECT_EQ(s.Pop(), 1);
  EXPECT_EQ(s.Pop(), 0);
  EXPECT_EQ(s.Count(), 0) << "a pop from the empty stack must not go below zero";
  s.Push(7);
  EXPECT_EQ(s.Pop(), 7);
}

TEST(IntStackTest, ClearEmptiesAndKeepsWorking) {
  TQzIntStack s;
  for (int i = 0; i < 100; ++i) s.Push(i);
  s.Clear();
  EXPECT_EQ(s.Pop(), 0);
  s.Push(5);
  s.Push(6);
  EXPECT_EQ(s.Pop(), 6);
  EXPECT_EQ(s.Pop(), 5);
}

}  // namespace
}  // namespace qz
