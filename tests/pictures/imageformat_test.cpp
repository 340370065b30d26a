/*
 * Checks how TQzImageFormat keeps pixel sizes, percentage scales and millimetres in step, and how
 * it turns a border width into twips. Most tests start from a 200 × 100 picture, apply one change
 * and compare all six size values through ExpectFormat. The tables run each case on a fresh
 * object, so no case depends on another.
 */
#include <gtest/gtest.h>

#include "output/pictures.h"

namespace qz {
namespace {

struct Expected {
  uint16_t sizeX, sizeY, scaleX, scaleY;
  double mmX, mmY;
};

void ExpectFormat(const TQzImageFormat& f, const Expected& e) {
  EXPECT_EQ(f.SizeX(), e.sizeX);
  EXPECT_EQ(f.SizeY(), e.sizeY);
  EXPECT_EQ(f.ScaleX(), e.scaleX);
  EXPECT_EQ(f.ScaleY(), e.scaleY);
  EXPECT_NEAR(f.SizeXmm(), e.mmX, 1e-9);
  EXPECT_NEAR(f.SizeYmm(), e.mmY, 1e-9);
}

// Millimetres per pixel. It differs slightly from 25.4 / 96 = 0.264583, and the 1e-9 tolerance is
// tight enough to tell the two apart.
constexpr double kMm = 0.264596930676;

TEST(ImageFormat, CreateGivesPixelsMillimetresAndDefaults) {
  TQzImageFormat f(200, 100);
  ExpectFormat(f, {200, 100, 100, 100, 200 * kMm, 100 * kMm});
  EXPECT_TRUE(f.Proportional());
  EXPECT_EQ(f.Border().BrType, brNone);
  EXPECT_EQ(f.Border().ColorIndex, 0);
  EXPECT_EQ(f.BorderTwips(), 0);
}

// Fitting to 300 high is a factor of 3, so the width follows from 200 to 600. Setting millimetres
// also rounds the other axis to whole ones: halving the height takes the width from 52.92 to
// 26.46, hence 26.
TEST(ImageFormat, ScalingFollowsTheOtherAxisOnlyWhenProportional) {
  struct Case {
    const char* name;
    bool proportional;
    void (*change)(TQzImageFormat&);
    Expected expected;
  } cases[] = {
      {"fit to 100 wide", true, [](TQzImageFormat& f) { f.FitScaleToX(100); },
       {100, 50, 50, 50, 100 * kMm, 50 * kMm}},
      {"fit to 300 high", true, [](TQzImageFormat& f) { f.FitScaleToY(300); },
       {600, 300, 300, 300, 600 * kMm, 300 * kMm}},
      {"fit to 0 counts as 1", true, [](TQzImageFormat& f) { f.FitScaleToX(0); },
       {2, 1, 1, 1, 2 * kMm, 1 * kMm}},
      {"x alone", false, [](TQzImageFormat& f) { f.SetScaleX(150); },
       {300, 100, 150, 100, 300 * kMm, 100 * kMm}},
      {"y alone", false, [](TQzImageFormat& f) { f.SetScaleY(50); },
       {200, 50, 100, 50, 200 * kMm, 50 * kMm}},
      {"scale 0 counts as 1", true, [](TQzImageFormat& f) { f.SetScaleX(0); },
       {2, 1, 1, 1, 2 * kMm, 1 * kMm}},
      // Doubling the width in millimetres: the height's millimetres become whole (52.92 -> 53).
      {"millimetres x", true, [](TQzImageFormat& f) { f.SetSizeXmm(400 * kMm); },
       {400, 200, 200, 200, 400 * kMm, 53}},
      {"millimetres y", true, [](TQzImageFormat& f) { f.SetSizeYmm(50 * kMm); },
       {100, 50, 50, 50, 26, 50 * kMm}},
      {"millimetres x alone", false, [](TQzImageFormat& f) { f.SetSizeXmm(100 * kMm); },
       {100, 100, 50, 100, 100 * kMm, 100 * kMm}},
      {"millimetres not positive", true, [](TQzImageFormat& f) { f.SetSizeXmm(0), f.SetSizeYmm(-3); },
       {200, 100, 100, 100, 200 * kMm, 100 * kMm}},
      {"sizes again", true, [](TQzImageFormat& f) { f.SetScaleX(300), f.SetSizeXY(20, 10); },
       {20, 10, 100, 100, 20 * kMm, 10 * kMm}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQzImageFormat f(200, 100);
    // Must come before the change, because it decides whether the other axis follows.
    f.SetProportional(c.proportional);
    c.change(f);
    ExpectFormat(f, c.expected);
  }
}

// A tiny factor leaves a scale of 0; scaling from there must still give finite sizes.
TEST(ImageFormat, ScaleZeroLeftByTinyMillimetresIsSafeToScaleAgain) {
  TQzImageFormat f(200, 100);
  // 0.01 of 52.92 mm is about 0.02 percent, which rounds to a scale of 0.
  f.SetSizeXmm(0.01);
  EXPECT_EQ(f.ScaleX(), 0);
  EXPECT_EQ(f.SizeX(), 0);
  f.SetScaleX(50);
  EXPECT_EQ(f.ScaleX(), 50);
  // 0.01 mm × 50 = 0.5 mm: the old scale of 0 counts as 1 in the division.
  EXPECT_NEAR(f.SizeXmm(), 0.5, 1e-12);
}

// A point is 20 twips: 1.5 gives 30, and 12 is capped at 70. 0.03 gives 0.6, rounded to 1, while
// 0.02 gives 0.4, rounded to 0, which also turns the type into brNone. A brNone border still gets
// its 40 twips.
TEST(ImageFormat, BorderWidthBecomesTwipsCappedAtThreeAndAHalfPoints) {
  struct Case {
    TQzImageBorderType type;
    float width;
    uint8_t twips;
    TQzImageBorderType resultType;
  } cases[] = {
      {brDouble, 1.5f, 30, brDouble}, {brSingle, 3.5f, 70, brSingle}, {brThick, 12.0f, 70, brThick},
      {brDot, 0.03f, 1, brDot},       {brHair, 0.02f, 0, brNone},     {brShadow, -1.0f, 0, brNone},
      {brNone, 2.0f, 40, brNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    TQzImageFormat f(10, 10);
    f.SetBorderType(c.type, c.width, 7);
    EXPECT_EQ(f.BorderTwips(), c.twips);
    EXPECT_EQ(f.Border().BrType, c.resultType);
    EXPECT_EQ(f.Border().ColorIndex, 7);
    // The width stays as requested, even where the twips were capped or became 0.
    EXPECT_FLOAT_EQ(f.Border().Width, c.width);
  }
}

TEST(ImageFormat, SizesAgainKeepBorderAndProportional) {
  TQzImageFormat f(10, 10);
  f.SetBorderType(brSingle, 1, 3);
  f.SetProportional(false);
  f.SetSizeXY(30, 40);
  EXPECT_EQ(f.Border().BrType, brSingle);
  EXPECT_EQ(f.BorderTwips(), 20);
  EXPECT_FALSE(f.Proportional());
}

// Rounding halves away from zero would give 3 and -3 for the first and third values; 3.5 gives 4
// either way.
TEST(ImageFormat, RoundingTiesGoToEven) {
  EXPECT_EQ(RoundEven(2.5), 2);
  EXPECT_EQ(RoundEven(3.5), 4);
  EXPECT_EQ(RoundEven(-2.5), -2);
  // 150 × 0.5 = 75 exactly, 5 × 0.5 = 2.5 -> 2.
  TQzImageFormat f(5, 150);
  f.SetScaleX(50);
  EXPECT_EQ(f.SizeX(), 2);
  EXPECT_EQ(f.SizeY(), 75);
}

}  // namespace
}  // namespace qz
