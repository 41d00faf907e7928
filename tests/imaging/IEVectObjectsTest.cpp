// The vector object store: handle resolution (removed handles refused), the template and
// its reset, accessors with rules of their own, shared bitmap counts, polyline vertices,
// the drawing order and its lookups, selection, and the nearest-object search.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/io/IEInit.h"
#include "imaging/view/IEVectObjects.h"

namespace ie_vect_objects_test {

namespace {

// Folds both outcomes into one string: an empty result means GetObj resolved the handle, anything
// else is the message it threw. Only EIEException is caught, so another exception type fails the
// calling test instead of passing as a refusal.
std::string ErrorOf(TIEVectObjects& V, int32_t h) {
  try {
    V.GetObj(h);
  } catch (const EIEException& e) {
    return e.Message();
  }
  return "";
}

// The fill matters to the search tests: a solid box is hit anywhere inside at distance 0, while a
// clear one is measured to its outline unless ObjBoxInnerSelectable is set.
int32_t AddBox(TIEVectObjects& V, TIERect R, bool Filled = true) {
  const int32_t h = V.AddNewObject(iekBOX, R, 0, false);
  V.SetObjBrushStyle(h, Filled ? bsSolid : bsClear);
  return h;
}

}  // namespace

TEST(IEVectObjectsTest, ResolverAcceptsLiveHandlesAndRefusesTheRest) {
  TIEVectObjects v;
  EXPECT_EQ(v.GetObjKind(-1), iekNONE);  // the template on a fresh store
  // An empty store refuses with a message of its own, even for -2, since there is no last object
  // to stand for. Once something is stored, bad handles give the index message instead.
  EXPECT_EQ(ErrorOf(v, 0), "Invalid Object Heap");
  EXPECT_EQ(ErrorOf(v, -2), "Invalid Object Heap");
  const int32_t a = AddBox(v, {0, 0, 9, 9}), b = AddBox(v, {10, 0, 19, 9}), c = AddBox(v, {20, 0, 29, 9});
  ASSERT_EQ((std::vector<int32_t>{a, b, c}), (std::vector<int32_t>{0, 1, 2}));
  // Removing the middle object leaves a hole: c keeps handle 2 and b's number 1 becomes refusable,
  // which the table below checks.
  v.RemoveObject(b);
  struct {
    int32_t h;
    const char* error;
  } cases[] = {
      {a, ""}, {c, ""}, {-2, ""},  // live handles keep their numbers; -2 is the last stored
      {b, "Invalid object index"},  // removed: refused, never the released record
      {-5, "Invalid object index"},   {3, "Invalid object index"},
      {INT32_MAX, "Invalid object index"}, {INT32_MIN, "Invalid object index"},
  };
  for (const auto& k : cases) EXPECT_EQ(ErrorOf(v, k.h), k.error) << k.h;
  EXPECT_EQ(v.GetObjLeft(c), 20);
  EXPECT_EQ(v.GetObjLeft(-2), 20);
  // Removing the last slot shrinks the store; a handle beyond it is refused.
  v.RemoveObject(c);
  // One removal takes away two slots: c's own and the hole left by b just below it, so only a's
  // slot 0 remains.
  EXPECT_EQ(v.HeapCount(), 1);
  EXPECT_EQ(ErrorOf(v, 5), "Invalid object index");
  EXPECT_THROW(v.RemoveObject(b), EIEException);
  EXPECT_THROW(v.SetObjPenColor(7, 0), EIEException);
  // Clearing everything brings back the empty-store message, not the index one.
  v.RemoveAllObjects();
  EXPECT_EQ(ErrorOf(v, 0), "Invalid Object Heap");
}

TEST(IEVectObjectsTest, TemplateDefaultsAndReset) {
  TIEVectObjects v;
  TIELogFontW f;
  f.lfHeight = -13;
  v.SetTemplateFont(f, 0x123456);
  EXPECT_EQ(v.GetObjFontName(-1), u"Arial");
  EXPECT_EQ(v.GetObjPenColor(-1), 0x123456u);  // the font colour until a reset
  v.SetObjBrushStyle(-1, bsSolid);
  v.SetObjShapeWidth(-1, 33);
  // One call does two things: the new object takes the template's values, then the template falls
  // back to its defaults. The checks on h therefore see the changed values and those on -1 see the
  // defaults.
  const int32_t h = v.AddNewObject(true);
  EXPECT_EQ(v.GetObjPenColor(h), 0x123456u);
  EXPECT_EQ(v.GetObjBrushStyle(h), bsSolid);
  EXPECT_EQ(v.GetObjShapeWidth(h), 33);
  EXPECT_EQ(v.GetObjPenColor(-1), 0xFFFFFFu);
  EXPECT_EQ(v.GetObjBrushStyle(-1), bsClear);
  EXPECT_EQ(v.GetObjShapeWidth(-1), 10);
  EXPECT_EQ(v.GetObjShapeHeight(-1), 20);
  EXPECT_EQ(v.GetObjStyle(-1), IEVDefaultStyle);
  EXPECT_EQ(v.GetObjTransparency(-1), 255);
  EXPECT_DOUBLE_EQ(v.GetObjArcEndingAngle(-1), 6.283185307179586);
  TIERect r;
  v.GetObjRect(-1, r);
  EXPECT_EQ(r, (TIERect{0, 0, 63, 63}));
}

TEST(IEVectObjectsTest, AccessorRules) {
  TIEVectObjects v;
  int32_t repaints = 0;
  v.OnUpdate = [&] { ++repaints; };
  const int32_t h = v.AddNewObject(iekLINE, {5, 0, 20, 30}, 0, false);
  // Both edges count towards the width, so x2 = 5 + 10 - 1 = 14.
  v.SetObjWidth(h, 10);
  EXPECT_EQ(v.GetObj(h).x2, 14);
  EXPECT_EQ(v.GetObjWidth(h), 10);
  // With x1 = 14 and x2 = 5 the width is |14 - 5| + 1 = 10, so the direction is kept without a
  // negative size. Equal y values give a height of 1, not 0.
  v.SetObjRect(h, {14, 3, 5, 3}, false);  // drawn right to left
  EXPECT_EQ(v.GetObjWidth(h), 10);
  EXPECT_EQ(v.GetObjHeight(h), 1);
  // The left edge goes from 14 to 100, a shift of 86, so x2 becomes 5 + 86 = 91 and the line still
  // runs right to left.
  v.SetObjLeft(h, 100);  // moves: the width stays
  EXPECT_EQ(v.GetObj(h).x2, 91);
  v.SetObjMemoFixedHeight(h, 7);
  const int32_t before = repaints;
  v.SetObjMemoFixedHeight(h, 8);
  EXPECT_EQ(repaints, before);  // the one setter that does not repaint
  v.SetObjPenWidth(-1, 3);
  EXPECT_EQ(repaints, before);  // the template never repaints

  // Texts and fonts.
  v.SetObjKind(h, iekTEXT);
  EXPECT_EQ(v.GetObjText(h), u"");
  // The carriage return is dropped on storing, so a line break reads back as a single newline.
  v.SetObjText(h, u"a\r\nb");
  EXPECT_EQ(v.GetObjText(h), u"a\nb");
  // The face name field of a LOGFONT holds 32 characters including the terminator, so 40 are cut
  // to 31.
  v.SetObjFontName(h, std::u16string(40, u'x'));
  EXPECT_EQ(v.GetObjFontName(h), std::u16string(31, u'x'));
  // The angle is kept as whole tenths of a degree and truncated, not rounded: 12.37 becomes 123
  // and reads back as 12.3.
  v.SetObjFontAngle(h, 12.37);
  EXPECT_EQ(v.GetObj(h).LogFont->lfEscapement, 123);
  EXPECT_DOUBLE_EQ(v.GetObjFontAngle(h), 12.3);
  v.SetObjFontStyles(h, fsBold | fsUnderline);
  EXPECT_EQ(v.GetObjFontStyles(h), fsBold | fsUnderline);
  EXPECT_EQ(v.GetObj(h).LogFont->lfWeight, 700);
  v.SetObjTextCurveCharRot(h, 4.56);
  EXPECT_DOUBLE_EQ(v.GetObjTextCurveCharRot(h), 4.5);
  // Fonts of an object without one read as nothing and ignore writes.
  const int32_t b = v.AddNewObject(iekBOX, {0, 0, 1, 1}, 0, false);
  v.SetObjFontHeight(b, 30);
  EXPECT_EQ(v.GetObjFontHeight(b), 0);
  EXPECT_EQ(v.GetObjFontName(b), u"");
  EXPECT_EQ(v.GetObjFontStyles(b), 0);
  v.SetObjName(b, "named");
  EXPECT_EQ(v.GetObjName(b), "named");
  EXPECT_EQ(v.GetObjName(h), "");
}

TEST(IEVectObjectsTest, UserDataSetterKeepsTheOldBlock) {
  TIEVectObjects v;
  const int32_t h = v.AddNewObject(iekBOX, {0, 0, 1, 1}, 0, false);
  char* first = static_cast<char*>(std::malloc(4));
  v.SetObjUserData(h, first);
  v.SetObjUserDataLength(h, 4);
  char* second = static_cast<char*>(std::malloc(8));
  v.SetObjUserData(h, second);  // the store now owns the second; the first stays the caller's
  first[0] = 'k';               // still valid memory
  EXPECT_EQ(first[0], 'k');
  std::free(first);
  v.RemoveObject(h);  // releases the owned block (a leak or double free shows under the sanitiser)
}

TEST(IEVectObjectsTest, SharedBitmapCounts) {
  TIEBitmap pic;
  pic.Allocate(4, 3, ie24RGB);
  pic.Fill(90);
  // The same picture given to two objects takes one slot counted twice when sharing is on, and two
  // slots counted once each when it is off.
  struct {
    bool share;
    int32_t slotsAfterTwo, countAfterTwo;
  } cases[] = {{true, 1, 2}, {false, 2, 1}};
  for (const auto& k : cases) {
    TIEVectObjects v;
    v.ShareBitmaps = k.share;
    const int32_t a = v.AddNewObject(iekBITMAP, {0, 0, 9, 9}, 0, false);
    const int32_t b = v.AddNewObject(iekBITMAP, {0, 0, 9, 9}, 0, false);
    v.SetObjBitmap(a, &pic);
    v.SetObjBitmap(b, &pic);
    int32_t used = 0;
    // The slot list may contain empty entries, so only those holding a bitmap are counted.
    for (int32_t i = 0; i < v.BitmapSlots(); ++i) used += v.SlotBitmap(i) != nullptr;
    EXPECT_EQ(used, k.slotsAfterTwo) << k.share;
    EXPECT_EQ(v.SlotRefCount(v.GetObj(a).BitmapIdx), k.countAfterTwo) << k.share;
    // The slot number is read before the removals because b's record cannot be asked afterwards.
    // With sharing on this is also a's slot, and removing a lowers its count from 2 to 1; with
    // sharing off it is b's own and stays at 1.
    const int32_t slot = v.GetObj(b).BitmapIdx;
    v.RemoveObject(a);
    EXPECT_EQ(v.SlotRefCount(slot), 1) << k.share;
    v.RemoveObject(b);
    EXPECT_EQ(v.SlotBitmap(slot), nullptr) << k.share;
  }
  // A different picture takes a slot of its own; copying a bitmap object shares by slot.
  TIEVectObjects v;
  TIEBitmap other;
  other.Allocate(4, 3, ie24RGB);
  // Same size and format as the first picture and only the fill differs, so sharing must compare
  // pixels and not just dimensions.
  other.Fill(91);
  const int32_t a = v.AddNewObject(iekBITMAP, {0, 0, 9, 9}, 0, false);
  v.SetObjBitmap(a, &pic);
  const int32_t b = v.AddNewObject(iekBITMAP, {0, 0, 9, 9}, 0, false);
  v.SetObjBitmap(b, &other);
  EXPECT_NE(v.GetObj(a).BitmapIdx, v.GetObj(b).BitmapIdx);
  const int32_t c = v.AddObjectFromRecord(v.GetObj(a));
  EXPECT_EQ(v.GetObj(c).BitmapIdx, v.GetObj(a).BitmapIdx);
  EXPECT_EQ(v.SlotRefCount(v.GetObj(a).BitmapIdx), 2);
  // The copy c still holds a's slot with a count of 1, so compacting finds nothing to drop: both
  // slots stay and c still reads the first picture's 90.
  v.RemoveObject(a);
  v.CompactBitmaps();
  EXPECT_EQ(v.BitmapSlots(), 2);
  EXPECT_EQ(v.GetObjBitmap(c)->GetPixels_ie24RGB(0, 0).r, 90);
}

TEST(IEVectObjectsTest, BitmapFromFile) {
  // Other tests of this program stop the I/O unit; files are read through its registry.
  InitializeImageIOUnit();
  const std::string dir = ::testing::TempDir();
  TIEBitmap pic;
  pic.Allocate(6, 4, ie24RGB);
  pic.Fill(0x00FF00);
  ASSERT_TRUE(pic.Write(dir + "/vect_pic.png"));
  TIEVectObjects v;
  const int32_t h = v.AddNewObject(iekBITMAP, {0, 0, 9, 9}, 0, false);
  EXPECT_TRUE(v.SetObjBitmapFromFile(h, dir + "/vect_pic.png"));
  ASSERT_NE(v.GetObjBitmap(h), nullptr);
  EXPECT_EQ(v.GetObjBitmap(h)->Width(), 6);
  const int32_t slot = v.GetObj(h).BitmapIdx;
  // A failed load returns false and leaves the object with the picture it had.
  EXPECT_FALSE(v.SetObjBitmapFromFile(h, dir + "/no_such_picture.png"));
  EXPECT_EQ(v.GetObj(h).BitmapIdx, slot);  // unchanged
  EXPECT_EQ(v.GetObjBitmap(h)->Height(), 4);
}

TEST(IEVectObjectsTest, PolylineVertices) {
  TIEVectObjects v;
  const int32_t h = v.AddNewObject(iekPOLYLINE, {0, 0, 0, 0}, 0, false);
  // The repeated point (1,1) is stored once, leaving two vertices, and the object's rectangle
  // becomes their bounding box. Index 2 is then past the end and reads as (-1,-1).
  v.SetObjPolylinePoints(h, {{1, 1}, {1, 1}, {5, 3}});
  EXPECT_EQ(v.GetObjPolylinePointsCount(h), 2);
  TIERect r;
  v.GetObjRect(h, r);
  EXPECT_EQ(r, (TIERect{1, 1, 5, 3}));
  EXPECT_EQ(v.GetObjPolylinePoints(h, 2), (TIEPoint{-1, -1}));
  v.SetObjPolylinePoints(h, {{10, 0}, {13, 5}, {20, 10}});
  // Resizing scales the vertices about the left edge. The span grows from 10 to 20, so x = 13
  // becomes 10 + 3 * 2 = 16, while the y values stay.
  v.SetObjWidth(h, 21);  // x2 = 30: twice as wide
  const TIEPoint want[] = {{10, 0}, {16, 5}, {30, 10}};
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(v.GetObjPolylinePoints(h, i), want[i]) << i;
}

TEST(IEVectObjectsTest, DrawingOrderAndLookups) {
  TIEVectObjects v;
  const int32_t a = AddBox(v, {0, 0, 1, 1}), b = AddBox(v, {0, 0, 1, 1}), c = AddBox(v, {0, 0, 1, 1});
  v.SetObjName(a, "twin");
  v.SetObjName(c, "twin");
  v.SetObjID(b, 7);
  // Of two objects with the same name, the lookup gives c, the later one in the drawing order; the
  // match is case sensitive.
  EXPECT_EQ(v.GetObjFromName("twin"), c);
  EXPECT_EQ(v.GetObjFromName("Twin"), -1);
  EXPECT_EQ(v.GetObjFromID(7), b);
  EXPECT_EQ(v.GetObjFromID(8), -1);
  auto order = [&] { return v.DrawOrder(); };
  // The rows run on one store, so each expected order is the starting point of the next row and
  // they cannot be rearranged. Orders are listed back to front. A ref of -2 moves one position, -1
  // goes all the way, and a handle names the neighbour.
  struct {
    bool front;
    int32_t h, ref;
    std::vector<int32_t> want;
  } steps[] = {
      {true, c, -2, {a, b, c}},   // already front-most
      {false, a, -2, {a, b, c}},  // already back-most
      {false, c, -2, {a, c, b}},  // one position back
      {true, a, -2, {c, a, b}},   // one position forward
      {true, c, -1, {a, b, c}},   // to the front
      {false, c, -1, {c, a, b}},  // to the back
      {true, c, a, {a, c, b}},    // right after a
      {false, b, c, {a, b, c}},   // right before c
  };
  for (const auto& s : steps) {
    if (s.front) v.SetObjFrontOf(s.h, s.ref);
    else v.SetObjBackTo(s.h, s.ref);
    EXPECT_EQ(order(), s.want) << s.front << " " << s.h << " " << s.ref;
  }
  EXPECT_EQ(v.GetObjFromIndex(3), -1);
  EXPECT_EQ(v.GetIndexFromObj(b), 1);
}

TEST(IEVectObjectsTest, ExtentsOfTheObjects) {
  TIEVectObjects v;
  EXPECT_EQ(v.ObjectsExtents(), (TIERect{0, 0, 0, 0}));
  // The extents start at the origin, not at the object, and end one past the largest coordinates:
  // 30 + 1 = 31 and 20 + 1 = 21. The line runs upwards, so the larger y is its first one.
  v.AddNewObject(iekLINE, {10, 20, 30, 5}, 0, false);
  EXPECT_EQ(v.ObjectsExtents(), (TIERect{0, 0, 31, 21}));
}

TEST(IEVectObjectsTest, NearestObjectAndSelection) {
  const TIERect all{0, 0, INT32_MAX, INT32_MAX};
  TIEVectObjects v;
  int32_t events = 0;
  v.OnSelectObject = [&] { ++events; };
  const int32_t low = AddBox(v, {10, 10, 60, 60}), top = AddBox(v, {10, 10, 60, 60});
  const int32_t hollow = AddBox(v, {100, 100, 140, 140}, false);
  double d = 0;
  EXPECT_EQ(v.FindNearestObject(30, 30, false, d, all), top);  // equal distances: the top one
  EXPECT_EQ(d, 0);
  v.SetObjFrontOf(low, -1);
  EXPECT_EQ(v.FindNearestObject(30, 30, false, d, all), low);
  // The point (120,120) is the centre of the hollow box, 20 from each side. A limit of -1 means
  // none, and the limit is inclusive: 20 finds the box, 19 gives -3, though the distance is still
  // reported as 20.
  struct {
    double maxDistance;
    bool inner;
    int32_t want;
    double distance;
  } cases[] = {{-1, false, hollow, 20}, {19, false, -3, 20}, {20, false, hollow, 20}, {-1, true, hollow, 0}};
  for (const auto& k : cases) {
    v.ObjBoxInnerSelectable = k.inner;
    EXPECT_EQ(v.FindNearestObject(120, 120, false, d, all, k.maxDistance), k.want) << k.maxDistance;
    EXPECT_EQ(d, k.distance) << k.maxDistance;
  }
  v.ObjBoxInnerSelectable = false;
  // Invisible: never found; unselectable: found, never selected.
  v.SetObjStyle(hollow, IEVDefaultStyle & ~IEVStyleOf(ievsVisible));
  EXPECT_NE(v.FindNearestObject(120, 120, false, d, all), hollow);
  v.SetObjStyle(hollow, IEVDefaultStyle & ~IEVStyleOf(ievsSelectable));
  EXPECT_EQ(v.FindNearestObject(120, 120, false, d, all), hollow);
  // With the third argument true, unselectable objects are passed over, so the search goes on to
  // the two coincident boxes, where low was brought to the front earlier.
  EXPECT_EQ(v.FindNearestObject(120, 120, true, d, all), low);  // the front-most of the equals
  v.AddSelObject(hollow);
  EXPECT_FALSE(v.IsSelObject(hollow));
  // A box outside the search area is skipped.
  EXPECT_EQ(v.FindNearestObject(30, 30, false, d, {200, 200, 300, 300}), -3);

  // This box starts at x = -5. SelAllObjects leaves it out, as it does the unselectable hollow
  // one, but AddSelObject accepts it as the third selected object.
  const int32_t left = AddBox(v, {-5, 0, 5, 5});
  events = 0;
  v.SelAllObjects();
  EXPECT_EQ(v.SelObjectsCount(), 2);
  EXPECT_FALSE(v.IsSelObject(left));
  v.AddSelObject(left);
  EXPECT_EQ(v.GetSelObjects(2), left);
  EXPECT_EQ(v.GetSelObjects(3), -1);
  events = 0;
  // The handle -9 stands for the whole selection: three objects go, with one selection event for
  // each, and only hollow is left, now at index 0.
  v.RemoveObject(-9);
  EXPECT_EQ(events, 3);
  EXPECT_EQ(v.ObjectsCount(), 1);
  EXPECT_EQ(v.GetObjFromIndex(0), hollow);
}

TEST(IEVectObjectsTest, DistanceByKind) {
  TIEVectObjects v;
  const int32_t line = v.AddNewObject(iekLINE, {0, 0, 100, 0}, 0, false);
  const int32_t ell = v.AddNewObject(iekELLIPSE, {0, 0, 100, 50}, 0, false);
  const int32_t none = v.AddNewObject(iekNONE, {0, 0, 100, 50}, 0, false);
  // Half the pen width comes off the distance, never going below 0: 10 - 6 / 2 = 7, and 2 - 3
  // gives 0. Past the end of a line the distance runs to the end point, 110 - 100 = 10. An object
  // of no kind reports -1.
  struct {
    int32_t h, penWidth, x, y;
    double want;
  } cases[] = {
      {line, 1, 50, 10, 10}, {line, 6, 50, 10, 7}, {line, 6, 50, 2, 0}, {line, 1, 110, 0, 10},
      {ell, 1, 50, -10, 10}, {none, 1, 5, 5, -1},
  };
  for (const auto& k : cases) {
    v.SetObjPenWidth(k.h, k.penWidth);
    // The tolerance of 0.6 leaves room for the half pixel of a pen of width 1.
    EXPECT_NEAR(v.ObjectDistance(v.GetObj(k.h), k.x, k.y), k.want, 0.6) << k.h << " " << k.x << "," << k.y;
  }
}

}  // namespace ie_vect_objects_test
