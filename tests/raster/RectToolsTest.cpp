/*
 * Compares the rectangle scaling, rounding and size functions with results worked out beforehand;
 * one table feeds both the fitting and the filling scaler, so the two answers for a source and
 * target stand side by side.
 */
#include "raster/RectTools.h"

#include <gtest/gtest.h>

namespace rect_tools_test {

namespace {

struct TScaleCase {
  const char* Name;
  TRect Src, Target;
  bool Center;
  TRect Fit, Fill;
};

TEST(RectTools, ScaleToFitAndFill) {
  // In the tall row the 10 by 40 source meets a 100 by 50 target. Fitting scales by 1.25 to 12.5
  // by 50, centred as 54 to 66; filling scales by 10 to 100 by 400, so Top is 45 - 200 = -155.
  const TScaleCase cases[] = {
      {"wide into square", {0, 0, 200, 100}, {0, 0, 100, 100}, false, {0, 0, 100, 50}, {0, 0, 200, 100}},
      {"wide into square, centred", {0, 0, 200, 100}, {0, 0, 100, 100}, true, {0, 25, 100, 75}, {-50, 0, 150, 100}},
      {"tall into wide, offset target", {5, 5, 15, 45}, {10, 20, 110, 70}, true, {54, 20, 66, 70}, {10, -155, 110, 245}},
      {"empty source", {3, 3, 3, 9}, {1, 2, 30, 40}, true, {1, 2, 30, 40}, {1, 2, 30, 40}},
      {"inverted source", {9, 0, 3, 9}, {1, 2, 30, 40}, false, {1, 2, 30, 40}, {1, 2, 30, 40}},
      {"target of width 0", {0, 0, 50, 20}, {4, 4, 4, 30}, false, {4, 4, 5, 5}, {4, 4, 69, 30}},
      {"extreme ratio keeps a pixel", {0, 0, 10000, 1}, {0, 0, 100, 100}, false, {0, 0, 100, 1}, {0, 0, 1000000, 100}},
      {"half rounds to even", {0, 0, 4, 1}, {0, 0, 10, 10}, false, {0, 0, 10, 2}, {0, 0, 40, 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScaleRectToFit(c.Src, c.Target, c.Center), c.Fit) << c.Name;
    EXPECT_EQ(ScaleRectToFill(c.Src, c.Target, c.Center), c.Fill) << c.Name;
  }
}

TEST(RectTools, RoundingAndAreaTests) {
  // Halves go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2.
  EXPECT_EQ(RoundDoubleRect({0.5, 1.5, 2.5, -0.5}), MakeRect(0, 2, 2, 0));
  EXPECT_EQ(RoundDoubleRect({-1.5, 2.49, 2.51, 7}), MakeRect(-2, 2, 3, 7));
  EXPECT_TRUE(RectHasArea({0, 0, 1, 1}));
  EXPECT_FALSE(RectHasArea({0, 0, 0, 5}));
  EXPECT_FALSE(RectHasArea({5, 5, 4, 9}));
  EXPECT_TRUE(RectIsZeroSize({3, 4, 3, 4}));
  EXPECT_FALSE(RectIsZeroSize({0, 0, 0, 5}));
}

}  // namespace

}  // namespace rect_tools_test
