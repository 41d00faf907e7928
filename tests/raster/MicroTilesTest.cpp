/*
 * Checks the 32-pixel tile map that gathers changed areas and turns them into rectangles. Random
 * rectangles and a line go into two tile sets, which are merged and converted, and the outcome is
 * compared pixel by pixel with a simple model kept alongside. Fixed cases cover the packing of a
 * tile, empty and full maps, and coordinates at the limits of int32_t.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.MicroTiles.h"

namespace micro_tiles_test {

namespace {

TEST(MicroTiles, PackingAndUnion) {
  // A tile packs left, top, right and bottom from the high byte to the low one. Right and bottom
  // are exclusive, so a full tile ends at 32, or 0x20.
  EXPECT_EQ(MakeMicroTile(0, 0, 32, 32), MicroTileFull);
  EXPECT_EQ(MicroTileFull, 0x2020u);
  EXPECT_EQ(MakeMicroTile(1, 2, 3, 4), 0x01020304u);
  // A union takes the smaller left and top and the larger right and bottom: (3,4,10,12) with
  // (8,1,20,6) gives (3,1,20,12).
  struct {
    TMicroTile dst, src, want;
  } cases[] = {
      {MicroTileEmpty, MakeMicroTile(3, 4, 10, 12), MakeMicroTile(3, 4, 10, 12)},
      {MakeMicroTile(3, 4, 10, 12), MicroTileEmpty, MakeMicroTile(3, 4, 10, 12)},  // empty source
      {MakeMicroTile(3, 4, 10, 12), MakeMicroTile(8, 1, 20, 6), MakeMicroTile(3, 1, 20, 12)},
      {MicroTileFull, MakeMicroTile(8, 1, 20, 6), MicroTileFull},  // full stays
  };
  for (const auto& c : cases) {
    TMicroTile t = c.dst;
    MicroTileUnion(t, c.src);
    EXPECT_EQ(t, c.want);
  }
  EXPECT_NE(FindFunctionRegistry("Raster32_MicroTiles bindings"), nullptr);
}

// An independent model: per tile the bounds of every added pixel inside it; the pixels of
// those per-tile rectangles are what the rectangle list must cover, each exactly once.
struct TModel {
  int W, H;
  std::vector<TRect> tile;  // per tile, local bounds; Right = 0 when empty
  // There is a column more than the full tiles need: a width of 64 gives three, and the last one
  // never receives a pixel.
  TModel(int w, int h) : W(w), H(h), tile(((w >> 5) + 1) * ((h >> 5) + 1)) {}
  int Cols() const { return (W >> 5) + 1; }
  // Coordinates are relative to the bounds, and pixels outside are dropped. Pixel (37, 3) lands in
  // column 1, row 0, at local (5, 3).
  void AddPixel(int x, int y, bool whole) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    TRect& t = tile[(y >> 5) * Cols() + (x >> 5)];
    const int lx = x & 31, ly = y & 31;
    if (whole)
      t = {0, 0, 32, 32};
    else if (t.Right == 0)
      t = {lx, ly, lx + 1, ly + 1};
    else
      t = {std::min(t.Left, lx), std::min(t.Top, ly), std::max(t.Right, lx + 1), std::max(t.Bottom, ly + 1)};
  }
  std::vector<int> Covered() const {
    std::vector<int> c(W * H, 0);
    for (size_t i = 0; i < tile.size(); ++i) {
      const TRect& t = tile[i];
      if (t.Right == 0) continue;
      const int ox = static_cast<int>(i % Cols()) * 32, oy = static_cast<int>(i / Cols()) * 32;
      // A tile marked whole can reach past the right or bottom edge, so it is cut to the area
      // here.
      for (int y = oy + t.Top; y < std::min(oy + t.Bottom, H); ++y)
        for (int x = ox + t.Left; x < std::min(ox + t.Right, W); ++x) c[y * W + x] = 1;
    }
    return c;
  }
};

void ExpectRectsCover(const TMicroTiles& tiles, const TModel& model, bool whole, const TRect& bounds) {
  TRectList rects;
  const int32_t n = MicroTilesCalcRects(tiles, &rects, false, whole);
  ASSERT_EQ(n, rects.Count());
  // With no list to fill, the call only counts, and both ways must agree.
  EXPECT_EQ(MicroTilesCalcRects(tiles, nullptr, true, whole), n);
  std::vector<int> got(model.W * model.H, 0);
  for (int i = 0; i < rects.Count(); ++i) {
    const TRect r = rects.Items(i);
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        // Must come before the increment, since a pixel outside the bounds would index beyond the
        // vector.
        ASSERT_TRUE(x >= bounds.Left && x < bounds.Right && y >= bounds.Top && y < bounds.Bottom);
        // Counts instead of setting a flag, so overlapping rectangles leave a 2 and fail against
        // the model's 0 or 1.
        ++got[(y - bounds.Top) * model.W + (x - bounds.Left)];
      }
  }
  EXPECT_EQ(got, model.Covered());
}

TEST(MicroTiles, RectanglesLinesAndUnionsAgainstPixelModel) {
  // The constant seed makes every run use the same sequence, so a failure can be repeated.
  std::mt19937 rng(11);
  for (bool whole : {false, true})
    for (int trial = 0; trial < 20; ++trial) {
      const int W = 40 + static_cast<int>(rng() % 200), H = 30 + static_cast<int>(rng() % 150);
      // An origin away from zero, negative in y, exposes code that forgets to subtract the bounds.
      const TRect bounds{7, -5, 7 + W, -5 + H};
      TMicroTiles a, b;
      MicroTilesSetSize(a, bounds);
      MicroTilesSetSize(b, bounds);
      EXPECT_EQ(a.Columns, (W >> 5) + 1);
      // Storage holds one further column and row beyond Columns and Rows.
      EXPECT_EQ(a.Count, (a.Columns + 1) * (a.Rows + 1));
      TModel model(W, H);
      for (int i = 0; i < 6; ++i) {
        // Starts range from 30 pixels before the area to 29 past its far edge, so clipping is
        // exercised on all sides.
        const int x = static_cast<int>(rng() % (W + 60)) - 30 + bounds.Left,
                  y = static_cast<int>(rng() % (H + 60)) - 30 + bounds.Top;
        const TRect r{x, y, x + 1 + static_cast<int>(rng() % 70), y + 1 + static_cast<int>(rng() % 50)};
        // Odd rectangles go to a and even ones to b, while the model receives them all. Only the
        // union below makes the two comparable.
        MicroTilesAddRect(i % 2 ? a : b, r, whole);
        for (int yy = r.Top; yy < r.Bottom; ++yy)
          for (int xx = r.Left; xx < r.Right; ++xx) model.AddPixel(xx - bounds.Left, yy - bounds.Top, whole);
      }
      // A line change: every pixel of the line widened by twice its width.
      const int x1 = bounds.Left + static_cast<int>(rng() % W), y1 = bounds.Top + static_cast<int>(rng() % H);
      const int x2 = bounds.Left + static_cast<int>(rng() % W), y2 = bounds.Top + static_cast<int>(rng() % H);
      const int lw = static_cast<int>(rng() % 3);
      MicroTilesAddLine(a, x1, y1, x2, y2, lw, whole);
      TMicroTiles lineOnly;
      MicroTilesSetSize(lineOnly, bounds);
      // A separate exact map shows what the line alone covers, whatever mode the trial uses.
      MicroTilesAddLine(lineOnly, x1, y1, x2, y2, lw, false);
      TRectList lineRects;
      MicroTilesCalcRects(lineOnly, &lineRects, false, false);
      const int steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
      for (int s = 0; s <= steps; ++s) {
        // Samples one point per step along the longer axis. With equal end points steps is 0, and
        // the check avoids the division.
        const int px = x1 + (steps ? (x2 - x1) * s / steps : 0), py = y1 + (steps ? (y2 - y1) * s / steps : 0);
        bool in = false;
        for (int i = 0; i < lineRects.Count(); ++i) {
          const TRect r = lineRects.Items(i);
          in |= px >= r.Left && px < r.Right && py >= r.Top && py < r.Bottom;
        }
        ASSERT_TRUE(in) << px << "," << py;
      }
      // The model takes the line's extent from the line's own rectangles. Independently, only the
      // centre line is checked; the rest tests that merging and conversion keep that extent.
      for (int i = 0; i < lineRects.Count(); ++i) {
        const TRect r = lineRects.Items(i);
        for (int yy = r.Top; yy < r.Bottom; ++yy)
          for (int xx = r.Left; xx < r.Right; ++xx) model.AddPixel(xx - bounds.Left, yy - bounds.Top, whole);
      }
      MicroTilesUnion(a, b, whole);
      ExpectRectsCover(a, model, whole, bounds);
    }
}

TEST(MicroTiles, FullEmptyAndHugeInput) {
  TMicroTiles t;
  MicroTilesSetSize(t, {0, 0, 100, 70});
  TRectList rects;
  EXPECT_EQ(MicroTilesCalcRects(t, &rects, false, false), 0);
  MicroTilesAddRect(t, {5, 5, 5, 50});  // empty rectangle adds nothing
  EXPECT_EQ(MicroTilesCalcRects(t, &rects, false, false), 0);
  // Leaves the map fully used, not empty: the next query yields the entire area as one rectangle,
  // cut to 100 by 70 although the tiles reach further.
  MicroTilesClearUsed(t);
  ASSERT_EQ(MicroTilesCalcRects(t, &rects, false, false), 1);
  EXPECT_EQ(rects.Items(0), (TRect{0, 0, 100, 70}));
  MicroTilesClear(t);
  // The width of this rectangle does not fit in int32_t, so the input must be clipped without
  // computing it in 32 bits.
  MicroTilesAddRect(t, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
  MicroTilesAddLine(t, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX);
  // The ends lie 4000000000 apart, again more than int32_t can hold.
  MicroTilesAddLine(t, -2000000000, 10, 2000000000, 12, 1);
  // The list still holds the earlier rectangle, equal to the one expected below; without this the
  // check could pass on old data.
  rects.Clear();
  ASSERT_EQ(MicroTilesCalcRects(t, &rects, false, false), 1);
  EXPECT_EQ(rects.Items(0), (TRect{0, 0, 100, 70}));
}

}  // namespace

}  // namespace micro_tiles_test
