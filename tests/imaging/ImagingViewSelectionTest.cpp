// The image view's selection: rectangle, ellipse, rounded-rectangle and polygon shapes and
// their masks (against the independent mask model in mask_oracle.py), the wand and colour
// passes (against OpenCV), inverting and moving, the selection stream (read back by a
// Python struct reader) and its damaged forms, the saved-selection stack across layer
// changes, and the pixel transfers (against PIL and numpy).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <sstream>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/view/imagingview.h"
#include "platform/InputDriver.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/imaging/ViewRig.h"

namespace imaging_view_selection_test {

using namespace PlatformUI;
using namespace imagingtest;
using TView = IEViews::TImagingView;
using IEViews::iespAdd;
using IEViews::iespReplace;

namespace {

// A view on a form, the image W x H ie24RGB, selections in bitmap coordinates.
struct TRig {
  // Declared before the view, so the form is already constructed when the constructor body hands
  // it to PlaceView.
  TForm form{nullptr};
  TView* view = nullptr;
  TRig(int32_t ImgW, int32_t ImgH, int32_t ClientW = 300, int32_t ClientH = 200) {
    view = viewrig::PlaceView<TView>(form, ClientW, ClientH);
    // The image gets its size before Update. SelectionBase then switches to bitmap coordinates, so
    // the numbers a test passes to Select are image pixels, independent of the centring offset and
    // the zoom.
    view->IEBitmap()->Allocate(ImgW, ImgH, ie24RGB);
    view->Update();
    view->SelectionBase = IEViews::iesbBitmap;
    ProcessMessages();
  }
  // A destructor body runs before the members are destroyed, so the input state is reset while the
  // form still exists, and the next test starts without leftovers from this one.
  ~TRig() { ResetInputState(); }
  TIEMask* mask() { return view->SelectionMask(); }
};

// Copies the polygon point by point. The IESelBreak pairs between parts come along as ordinary
// points, so a caller comparing lists has to expect them too.
std::vector<TIEPoint> Poly(TView* v) {
  std::vector<TIEPoint> p;
  for (int32_t i = 0; i < v->PolySelCount(); ++i) p.push_back(v->GetPolySel(i));
  return p;
}

// Gives text such as "(10,10)(50,10)", so a failed comparison prints both point lists in readable
// form.
std::string Str(const std::vector<TIEPoint>& p) {
  std::string s;
  for (const TIEPoint& q : p) s += "(" + std::to_string(q.x) + "," + std::to_string(q.y) + ")";
  return s;
}

// The mask as rows of 0/1 (any non-zero value counts).
std::string MaskRows(TIEMask* m) {
  // The layout has to equal Python's ' '.join plus print character for character: single spaces,
  // no trailing space, a newline after each row. The oracle and OpenCV results are compared with
  // it as plain strings.
  std::string out;
  for (int32_t y = 0; y < m->Height(); ++y) {
    for (int32_t x = 0; x < m->Width(); ++x) out += (x ? " " : "") + std::string(m->GetPixel(x, y) ? "1" : "0");
    out += "\n";
  }
  return out;
}

// Found through the source directory, so the test does not depend on the directory it is run from.
std::string OracleScript() { return (testsupport::SourceDir() / "tests/imaging/mask_oracle.py").string(); }

// The rows mask_oracle.py fills for the polygon commands Python prints.
std::string OracleRows(const std::string& PythonPoints) {
  // The point generator is written to a temporary file and its output is piped into the oracle.
  // The directory object lives until the function returns, by which time the output has been read
  // into a string.
  testsupport::TempDir dir;
  const std::string gen = dir.File("gen.py");
  testsupport::WriteFile(gen, PythonPoints);
  std::string out = Sh(testsupport::Python() + " " + gen + " | /usr/bin/python3 " + OracleScript());
  // Drop the box line.
  return out.substr(out.find('\n') + 1);
}

// The saved bytes cover size, polygon, flags, layer position and mask, so equal strings before and
// after an operation mean that no stored part of the selection changed. Other tests use them as
// input for a second view.
std::string SaveSel(TView* v) {
  TMemoryStream s;
  v->SaveSelectionToStream(s);
  return MemBytes(s);
}

// ---- rectangles -------------------------------------------------------------------------

TEST(ImagingViewSelection, RectangleShapesAndClipping) {
  // The polygon keeps the corners as given, while the mask box is inclusive: Select(10, 10, 50,
  // 40) has a polygon corner at x 50 but a last mask column of 49. Both are checked because they
  // differ by one on the right and at the bottom.
  struct TCase {
    const char* What;
    // Height divided by width; the -1 cases leave the corners free. With 0.5, a width of 100 gives
    // height 50 and the passed y2 of 10 is overridden. With 2 from (10, 10), a width of 90 would
    // need height 180, but only 90 rows remain, so the width shrinks to 45 and the right edge
    // lands on 55.
    double Ratio;
    int32_t x1, y1, x2, y2;
    std::vector<TIEPoint> Want;
    int32_t X1, Y1, X2, Y2;  // the mask box
  } cases[] = {
      {"in order", -1, 10, 10, 50, 40, {{10, 10}, {50, 10}, {50, 40}, {10, 40}}, 10, 10, 49, 39},
      {"reversed corners", -1, 50, 40, 10, 10, {{10, 10}, {50, 10}, {50, 40}, {10, 40}}, 10, 10, 49, 39},
      {"past the bitmap", -1, -20, -5, 300, 150, {{0, 0}, {200, 0}, {200, 100}, {0, 100}}, 0, 0, 199, 99},
      {"ratio 0.5", 0.5, 0, 0, 100, 10, {{0, 0}, {100, 0}, {100, 50}, {0, 50}}, 0, 0, 99, 49},
      {"ratio 2 past the bottom", 2, 10, 10, 100, 20, {{10, 10}, {55, 10}, {55, 100}, {10, 100}}, 10, 10, 54, 99},
  };
  for (const TCase& c : cases) {
    // A new view for each case, so neither the ratio nor the previous selection carries over.
    TRig r(200, 100);
    r.view->SelectionAspectRatio = c.Ratio;
    r.view->Select(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(Str(Poly(r.view)), Str(c.Want)) << c.What;
    // The four box values are packed into a vector so that one comparison covers them and a
    // failure prints them together.
    EXPECT_EQ((std::vector<int32_t>{r.mask()->X1(), r.mask()->Y1(), r.mask()->X2(), r.mask()->Y2()}),
              (std::vector<int32_t>{c.X1, c.Y1, c.X2, c.Y2}))
        << c.What;
    EXPECT_TRUE(r.view->Selected()) << c.What;
    const IEViews::TIERectangle sr = r.view->GetSelectedRect();
    // The selected rectangle holds an origin and a size, hence the + 1 on the inclusive box:
    // columns 10 to 49 are 40 pixels wide.
    EXPECT_EQ(sr, (IEViews::TIERectangle{c.X1, c.Y1, c.X2 - c.X1 + 1, c.Y2 - c.Y1 + 1})) << c.What;
  }
}

TEST(ImagingViewSelection, ZeroWidthRebuildsTheMaskFromThePolygon) {
  // A polygon-based selection survives...
  TRig a(100, 100);
  a.view->Select(10, 10, 50, 40);
  // Both x values are 10, so this call describes no area. The earlier rectangle has to come back
  // from its polygon, which is why the last mask column is still 49.
  a.view->Select(10, 10, 10, 50);
  EXPECT_TRUE(a.view->Selected());
  EXPECT_EQ(a.mask()->X2(), 49);
  // ...a selection that lived only in the mask is dropped.
  TRig b(100, 100);
  // Writing to the mask directly leaves the polygon list empty, and SelectCustom then makes the
  // view accept the mask as its selection. The zero-width Select that follows has no polygon to
  // rebuild from, so it ends with an empty mask.
  b.mask()->SetRectangle(5, 5, 20, 20, 1);
  b.view->SelectCustom();
  EXPECT_TRUE(b.view->Selected());
  b.view->Select(10, 10, 10, 50);
  EXPECT_FALSE(b.view->Selected());
  EXPECT_TRUE(b.mask()->IsEmpty());
}

TEST(ImagingViewSelection, AddedRectanglesShareOnePolygonAndMask) {
  TRig r(60, 60);
  r.view->Select(0, 0, 10, 10);
  r.view->Select(20, 20, 30, 30, iespAdd);
  // Four corners, one break marker and four more corners make nine entries, with the marker at
  // index 4.
  ASSERT_EQ(r.view->PolySelCount(), 9);
  EXPECT_EQ(r.view->GetPolySel(4), (TIEPoint{IEViews::IESelBreak, IEViews::IESelBreak}));
  // Valid indices run from 0 to 8. One past the end and one before the start both give (0, 0)
  // instead of reading outside the list.
  EXPECT_EQ(r.view->GetPolySel(9), (TIEPoint{0, 0}));
  EXPECT_EQ(r.view->GetPolySel(-1), (TIEPoint{0, 0}));
  EXPECT_TRUE(r.view->IsPointInsideSelection(5, 5));
  EXPECT_TRUE(r.view->IsPointInsideSelection(25, 25));
  // (15, 15) lies inside the common mask box of 0 to 29 but in the gap between the rectangles, so
  // the test has to consult the mask pixels and not just the box.
  EXPECT_FALSE(r.view->IsPointInsideSelection(15, 15));
  EXPECT_EQ(r.mask()->X1(), 0);
  EXPECT_EQ(r.mask()->X2(), 29);
}

TEST(ImagingViewSelection, ClientCoordinatesGoThroughTheLayerAndZoom) {
  TRig r(100, 100, 400, 400);
  r.view->SelectionBase = IEViews::iesbClientArea;
  r.view->SetZoom(200);
  // The 200 x 200 image sits centred in the 400 x 400 client area.
  const int32_t ox = r.view->OffX(), oy = r.view->OffY();
  // Subtracting the offset and halving for 200 percent turns (20, 40) into (10, 20) and (60, 100)
  // into (30, 50).
  r.view->Select(ox + 20, oy + 40, ox + 60, oy + 100);
  EXPECT_EQ(Str(Poly(r.view)), Str({{10, 20}, {30, 20}, {30, 50}, {10, 50}}));
  // Sizes are scaled by 100 / zoom: a 40-pixel client ellipse is 20 bitmap pixels wide.
  r.view->SelectEllipse(ox + 100, oy + 100, 40, 40);
  EXPECT_EQ(r.mask()->X1(), 40);
  EXPECT_EQ(r.mask()->X2(), 59);
}

// ---- ellipses, rounded rectangles, polygons against the independent fill model ----------

TEST(ImagingViewSelection, EllipseRoundRectAndLassoMasksMatchTheModel) {
  // Each case draws a shape through the view and describes the same outline in Python. The two
  // masks meet as text, so an error in the view's point generation or in its polygon fill shows up
  // as a difference.
  struct TCase {
    const char* What;
    std::function<void(TView*)> Do;
    // The ellipse formulas take a quarter of the circumference of the smaller radius as the point
    // count: radius 18 gives 113 >> 2 = 28 points. Coordinates round halves away from zero and are
    // clamped to 0..80 and 0..60, both ends included, because a polygon corner may sit on the far
    // edge of the image.
    std::string Points;  // Python printing the polygon as mask_oracle commands
  } cases[] = {
      {"ellipse", [](TView* v) { v->SelectEllipse(40, 30, 50, 36); },
       "import math\nn=max(3,int(min(25,18)*2*math.pi)>>2)\n"
       "c=lambda v,hi: max(0,min(hi,v))\n"
       "r=lambda v: math.floor(v+0.5) if v>=0 else -math.floor(-v+0.5)\n"
       "pts=[(c(r(math.cos(2*math.pi/n*k)*25+40),80),c(r(math.sin(2*math.pi/n*k)*18+30),60)) for k in range(n)]\n"},
      {"ellipse cut by the border", [](TView* v) { v->SelectEllipse(75, 5, 30, 30); },
       "import math\nn=max(3,int(15*2*math.pi)>>2)\n"
       "c=lambda v,hi: max(0,min(hi,v))\n"
       "r=lambda v: math.floor(v+0.5) if v>=0 else -math.floor(-v+0.5)\n"
       "pts=[(c(r(math.cos(2*math.pi/n*k)*15+75),80),c(r(math.sin(2*math.pi/n*k)*15+5),60)) for k in range(n)]\n"},
      {"rounded rectangle", [](TView* v) { v->SelectRoundRect(5, 6, 70, 50, 12, 9); },
       "L,T,R,B,RW,RH=5,6,70,50,12,9\nn=min(RW*RH,16*(RW+RH))\n"
       "import math\nr=lambda v: math.floor(v+0.5) if v>=0 else -math.floor(-v+0.5)\n"
       "def bez(p0,p1,p3,t):\n u=1-t\n return r(u**3*p0+3*u*u*t*p1+(3*u*t*t+t**3)*p3)\n"
       "cs=[((L,T+RH),(L,T),(L+RW,T),False),((R,T+RH),(R,T),(R-RW,T),True),"
       "((R,B-RH),(R,B),(R-RW,B),False),((L,B-RH),(L,B),(L+RW,B),True)]\npts=[]\n"
       "for p0,p1,p3,rev in cs:\n ks=range(n,0,-1) if rev else range(1,n+1)\n"
       " for k in ks:\n  t=k/n\n  pts.append((max(0,min(80,bez(p0[0],p1[0],p3[0],t))),max(0,min(60,bez(p0[1],p1[1],p3[1],t)))))\n"},
      {"lasso with two parts",
       [](TView* v) {
         // Points are collected one at a time and form the selection when EndSelect is called.
         // AddSelBreak separates the two triangles and quadrilaterals; in the Python list the pair
         // of 1048575 takes its place.
         for (TIEPoint p : {TIEPoint{3, 3}, {40, 8}, {22, 50}}) v->AddSelPoint(p.x, p.y);
         v->AddSelBreak();
         // (90, 70) lies outside the 80 x 60 image. The Python list holds it unclamped, so the
         // fill has to cut the shape at the border without bending its edges.
         for (TIEPoint p : {TIEPoint{50, 10}, {78, 12}, {90, 70}, {55, 40}}) v->AddSelPoint(p.x, p.y);
         v->EndSelect();
       },
       "pts=[(3,3),(40,8),(22,50),(1048575,1048575),(50,10),(78,12),(90,70),(55,40)]\n"},
  };
  for (const TCase& c : cases) {
    TRig r(80, 60);
    c.Do(r.view);
    // The mask size in this command has to match the 80 x 60 rig below which the points were made;
    // with another size the rows could not be equal.
    const std::string py = c.Points + "print('mask 80 60 1')\nprint('poly 1 ' + ' '.join('%d %d' % p for p in pts))\n";
    EXPECT_EQ(MaskRows(r.mask()), OracleRows(py)) << c.What;
    EXPECT_TRUE(r.view->Selected()) << c.What;
  }
}

TEST(ImagingViewSelection, EllipseAndRoundRectPointCounts) {
  struct TCase {
    const char* What;
    std::function<void(TView*)> Do;
    // For the 4 x 4 ellipse the radius is 2, so 12 >> 2 gives the minimum of 3 points. A rounded
    // rectangle takes the same number of samples at each of its four corners: radii 3 and 2 give 3
    // x 2 = 6, radii of 2000 give 16 x 4000 = 64000 instead of 4 million, and the largest radii
    // stop at 65536.
    int32_t Count;
    bool Selected;
  } cases[] = {
      {"4 x 4 ellipse: three points", [](TView* v) { v->SelectEllipse(50, 50, 4, 4); }, 3, true},
      {"ellipse of width 0: nothing", [](TView* v) { v->SelectEllipse(50, 50, 0, 40); }, 0, false},
      {"round width 0: no corner, no selection", [](TView* v) { v->SelectRoundRect(10, 10, 90, 90, 0, 10); }, 0, false},
      {"small corners keep RW x RH samples", [](TView* v) { v->SelectRoundRect(10, 10, 90, 90, 3, 2); }, 4 * 6, true},
      // 2000 x 2000 corners took 4 million samples each, 64 bits later overflowing.
      {"big corners: at most 16 (RW + RH)", [](TView* v) { v->SelectRoundRect(0, 0, 100, 100, 2000, 2000); },
       4 * 64000, true},
      {"radii of 2^31 stay bounded",
       [](TView* v) { v->SelectRoundRect(0, 0, 100, 100, INT32_MAX, INT32_MAX); }, 4 * 65536, true},
  };
  for (const TCase& c : cases) {
    TRig r(100, 100);
    c.Do(r.view);
    // The count and the selected flag are checked separately, since a degenerate shape has to
    // leave no points as well as no selection.
    EXPECT_EQ(r.view->PolySelCount(), c.Count) << c.What;
    EXPECT_EQ(r.view->Selected(), c.Selected) << c.What;
  }
}

TEST(ImagingViewSelection, HostileCoordinatesNeitherCrashNorHang) {
  TRig r(64, 48);
  // The extremes of the integer range, a value just outside the image, and the break marker, which
  // a caller could pass as if it were a coordinate.
  const int32_t big[] = {INT32_MIN, -1, INT32_MAX, IEViews::IESelBreak};
  // The sixteen pairs run through one view without a reset, so each call also meets whatever state
  // the earlier ones left. Nothing is asserted inside the loop: getting through it without a crash
  // or a hang is the check.
  for (int32_t a : big)
    for (int32_t b : big) {
      r.view->Select(a, b, b, a);
      r.view->SelectEllipse(a, b, 7, 5, iespAdd);
      r.view->AddSelPoint(a, b);
      r.view->AddSelBreak();
      r.view->EndSelect();
      r.view->MoveSelection(a, b);
      r.view->SelectMagicWand(a, b);
      r.view->SelectRoundRect(a, b, b, a, 3, 3, iespAdd);
    }
  // Radii of 2^31: the point counts stay bounded.
  r.view->SelectEllipse(32, 24, INT32_MAX, INT32_MAX);
  // A point count proportional to a radius of 2^31 would be in the billions; the limit here is
  // 262144 points.
  EXPECT_LE(r.view->PolySelCount(), 1 << 18);
  r.view->SelectEllipse(INT32_MIN, INT32_MAX, INT32_MAX, 3);
  r.view->SelectRoundRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
  EXPECT_LE(r.view->PolySelCount(), 4 * 65536);
  for (int32_t tol : {-1, 1000000}) {
    // -1 is below the smallest possible colour difference of 0, and 1000000 is above the largest
    // of 255, so the wand has to select nothing or the whole image in each of its three modes.
    r.view->MagicWandTolerance = tol;
    for (auto mode : {IEViews::iewInclusive, IEViews::iewExclusive, IEViews::iewGlobal}) {
      r.view->MagicWandMode = mode;
      // Without this, a selection left by the previous mode could decide the check at (60, 40) in
      // place of the wand call being tested.
      r.view->DeSelect();
      r.view->SelectMagicWand(3, 3);
      // Tolerance -1 matches nothing; 10^6 matches everything.
      EXPECT_EQ(r.view->IsPointInsideSelection(60, 40), tol > 0) << tol << " " << int(mode);
    }
  }
}

// ---- wand and colours against OpenCV ------------------------------------------------------

// A blocky random picture with some noise: regions to flood and near colours to range.
void BlockPicture(TIEBitmap* B, unsigned Seed) {
  // The standard fixes the output of mt19937, so the same seed and size give the same picture on
  // each call. The wand test relies on it to give OpenCV and the view equal images.
  std::mt19937 rng(Seed);
  // The fourth colour is within 5 of the first in each channel. A small tolerance can keep the two
  // apart while a tolerance of 10 can join them.
  const uint8_t pal[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {205, 45, 35}};
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x) {
      // Blocks of 7 x 5 pixels choose the colour, the (x * y) % 5 term breaks up their insides,
      // and about one pixel in three is shifted to the next colour. This leaves both regions to
      // flood and ragged borders.
      const uint32_t k = ((x / 7) * 31 + (y / 5) * 17 + (x * y) % 5 + (rng() % 3 == 0)) % 4;
      // n runs from -3 to 3 and the palette from 35 to 205, so the sums stay within 32 to 208 and
      // the casts to uint8_t do not wrap.
      const int n = int(rng() % 7) - 3;
      // TRGB is filled blue first, while the palette rows are written red first, hence the indices
      // 2, 1, 0.
      B->SetPixels_ie24RGB(x, y,
                           TRGB{uint8_t(pal[k][2] + n), uint8_t(pal[k][1] - n), uint8_t(pal[k][0] + n)});
    }
}

// Writes the picture as PPM and returns OpenCV's masks (rows of 0/1) for each code, in
// one Python run (importing OpenCV is the slow part).
std::vector<std::string> OpenCVMasks(TIEBitmap* B, const std::vector<std::string>& Codes) {
  testsupport::TempDir dir;
  // A binary PPM is uncompressed and holds eight bits per channel, so OpenCV reads exactly the
  // pixels the view has.
  std::string ppm = "P6\n" + std::to_string(B->Width()) + " " + std::to_string(B->Height()) + "\n255\n";
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x) {
      const TRGB p = B->GetPixels_ie24RGB(x, y);
      // PPM stores red, green, blue, so the fields are written by name and not in the order TRGB
      // is filled.
      ppm += char(p.r);
      ppm += char(p.g);
      ppm += char(p.b);
    }
  testsupport::WriteFile(dir.File("in.ppm"), ppm);
  std::string py = "import cv2, numpy as np, sys\nsrc = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)\n";
  // Each code starts from its own copy of the picture and has to leave its mask in m. The loop
  // prints the rows in the layout of MaskRows and closes with a "--" line.
  for (const std::string& c : Codes)
    py += "img = src.copy()\n" + c + "for row in m:\n    print(' '.join('1' if v else '0' for v in row))\nprint('--')\n";
  testsupport::WriteFile(dir.File("cv.py"), py);
  const std::string out = Sh(testsupport::Python() + " " + dir.File("cv.py") + " " + dir.File("in.ppm"));
  std::vector<std::string> masks;
  size_t at = 0;
  // Rows hold nothing but 0, 1 and spaces, so "--" cannot occur inside a mask. Each piece keeps
  // its last newline, as MaskRows does. If Python stops early, fewer pieces come back, and the
  // caller checks the count before it indexes them.
  for (size_t e; (e = out.find("--\n", at)) != std::string::npos; at = e + 3) masks.push_back(out.substr(at, e - at));
  return masks;
}

TEST(ImagingViewSelection, WandModesAndColourRangesMatchOpenCV) {
  struct TCase {
    const char* What;
    std::function<void(TView*)> Do;
    std::string Code;
  };
  auto wand = [](IEViews::TIEMagicWandMode Mode, int32_t x, int32_t y, int32_t Tol) {
    // Captures by value, because the returned function runs after wand has returned and its
    // parameters are gone.
    return [=](TView* v) {
      v->MagicWandMode = Mode;
      v->MagicWandTolerance = Tol;
      v->SelectMagicWand(x, y);
    };
  };
  auto flood = [](int32_t x, int32_t y, int32_t Tol) {
    const std::string t = std::to_string(Tol);
    // floodFill requires a mask one pixel larger on each side, and the slice 1:-1 removes that
    // border again. FIXED_RANGE compares each pixel with the seed and not with its neighbour, so a
    // gradual drift in colour cannot carry the flood beyond the tolerance. The 4 restricts it to
    // side neighbours.
    return "h, w = img.shape[:2]\nmk = np.zeros((h + 2, w + 2), np.uint8)\ncv2.floodFill(img, mk, (" +
           std::to_string(x) + ", " + std::to_string(y) + "), (0, 0, 0), (" + t + ",) * 3, (" + t + ",) * 3, " +
           "4 | cv2.FLOODFILL_FIXED_RANGE | cv2.FLOODFILL_MASK_ONLY | (255 << 8))\nm = mk[1:-1, 1:-1]\n";
  };
  auto range = [](int32_t x, int32_t y, int32_t Tol) {
    const std::string t = std::to_string(Tol);
    // numpy indexes the row first, so y comes before x. The sample is widened to int before the
    // tolerance is applied: in uint8, 3 - 10 would wrap to 249, whereas here it is clipped to 0.
    return "s = img[" + std::to_string(y) + ", " + std::to_string(x) + "].astype(int)\n" +
           "m = cv2.inRange(img, np.clip(s - " + t + ", 0, 255).astype(np.uint8), np.clip(s + " + t +
           ", 0, 255).astype(np.uint8))\n";
  };
  const std::vector<TCase> cases = {
      {"exclusive, tolerance 10", wand(IEViews::iewExclusive, 12, 9, 10), flood(12, 9, 10)},
      {"exclusive, tolerance 0", wand(IEViews::iewExclusive, 40, 30, 0), flood(40, 30, 0)},
      {"exclusive, tolerance 60", wand(IEViews::iewExclusive, 3, 44, 60), flood(3, 44, 60)},
      {"global, tolerance 10", wand(IEViews::iewGlobal, 12, 9, 10), range(12, 9, 10)},
      {"global, tolerance 2", wand(IEViews::iewGlobal, 60, 20, 2), range(60, 20, 2)},
      {"colour range", [](TView* v) { v->SelectColors(MakeRGB(195, 35, 30), MakeRGB(210, 50, 45)); },
       "m = cv2.inRange(img, np.array([30, 35, 195], np.uint8), np.array([45, 50, 210], np.uint8))\n"},
      {"colour range, ends swapped", [](TView* v) { v->SelectColors(MakeRGB(210, 50, 45), MakeRGB(195, 35, 30)); },
       "m = cv2.inRange(img, np.array([30, 35, 195], np.uint8), np.array([45, 50, 210], np.uint8))\n"},
  };
  // This rig only supplies the picture for OpenCV. Each case below paints the same seed into a
  // view of its own, so no selection or wand setting passes between cases.
  TRig pic(90, 70);
  BlockPicture(pic.view->IEBitmap(), 11);
  std::vector<std::string> codes;
  for (const TCase& c : cases) codes.push_back(c.Code);
  const std::vector<std::string> theirs = OpenCVMasks(pic.view->IEBitmap(), codes);
  // An assertion that ends the test, because the loop indexes theirs by case number.
  ASSERT_EQ(theirs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    TRig r(90, 70);
    BlockPicture(r.view->IEBitmap(), 11);
    cases[i].Do(r.view);
    EXPECT_EQ(MaskRows(r.mask()), theirs[i]) << cases[i].What;
    // Two empty masks would also be equal, so the reference has to contain at least one selected
    // pixel.
    EXPECT_NE(theirs[i].find('1'), std::string::npos) << cases[i].What;
  }
}

TEST(ImagingViewSelection, InclusiveWandFillsHoles) {
  TRig r(40, 40);
  TIEBitmap* b = r.view->IEBitmap();
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      // A frame covering 5 to 34 in both directions with a hole at 15 to 24. The hole has the
      // colour of the outside, so colour alone cannot separate the two.
      const bool ring = x >= 5 && x < 35 && y >= 5 && y < 35 && !(x >= 15 && x < 25 && y >= 15 && y < 25);
      b->SetPixels_ie24RGB(x, y, ring ? TRGB{0, 0, 255} : TRGB{255, 255, 255});
    }
  r.view->MagicWandMode = IEViews::iewInclusive;
  // The inclusive mode leaves a polygon of the region's outline, and filling that takes in the
  // hole at (20, 20). The exclusive mode below selects the matching pixels in the mask alone, so
  // the hole stays out and the polygon list is empty.
  r.view->SelectMagicWand(6, 6);
  EXPECT_TRUE(r.view->IsPointInsideSelection(20, 20));  // the hole
  EXPECT_TRUE(r.view->IsPointInsideSelection(5, 5));
  EXPECT_FALSE(r.view->IsPointInsideSelection(4, 4));
  EXPECT_GT(r.view->PolySelCount(), 3);
  r.view->MagicWandMode = IEViews::iewExclusive;
  r.view->SelectMagicWand(6, 6);
  EXPECT_FALSE(r.view->IsPointInsideSelection(20, 20));
  EXPECT_EQ(r.view->PolySelCount(), 0);
}

TEST(ImagingViewSelection, ColourOddCases) {
  TRig r(30, 20);
  BlockPicture(r.view->IEBitmap(), 5);
  // One colour, and a palette index on a 24-bit image (nothing).
  const TRGB one = r.view->IEBitmap()->GetPixels_ie24RGB(0, 0);
  r.view->SelectColors(one);
  EXPECT_TRUE(r.view->IsPointInsideSelection(0, 0));
  const std::string before = MaskRows(r.mask());
  // The cast picks the overload that takes a palette index instead of a colour. A 24-bit image has
  // no palette, so the selection from the call above has to survive unchanged.
  r.view->SelectColors(int32_t(3));
  EXPECT_EQ(MaskRows(r.mask()), before);
}

// ---- invert, move, deselect -----------------------------------------------------------

TEST(ImagingViewSelection, InvertAndMove) {
  struct TCase {
    const char* What;
    std::function<void(TView*)> Do;
    bool Selected;
    // The expected inclusive mask box. An empty mask is recognised by its minimum at INT32_MAX and
    // its maximum at 0. Moving columns 5 to 14 by 20 gives 25 to 34; moving them by 100 stops at
    // 40 to 49, the last position at which the full width of 10 fits into 50 columns.
    int32_t X1, Y1, X2, Y2;
  } cases[] = {
      {"invert everything: deselects", [](TView* v) { v->Select(0, 0, 50, 40); v->InvertSelection(); }, false,
       INT32_MAX, INT32_MAX, 0, 0},
      {"invert nothing: everything", [](TView* v) { v->InvertSelection(); }, true, 0, 0, 49, 39},
      {"invert a corner", [](TView* v) { v->Select(0, 0, 10, 40); v->InvertSelection(); }, true, 10, 0, 49, 39},
      {"move a rectangle", [](TView* v) { v->Select(5, 5, 15, 10); v->MoveSelection(20, 3); }, true, 25, 8, 34, 12},
      {"move against the border stops", [](TView* v) { v->Select(5, 5, 15, 10); v->MoveSelection(100, 0); }, true,
       40, 5, 49, 9},
      {"move a polygon's mask",
       [](TView* v) {
         // The triangle covers 2 to 11 in both directions, so a move by (4, 5) gives columns 6 to
         // 15 and rows 7 to 16.
         for (TIEPoint p : {TIEPoint{2, 2}, {12, 2}, {2, 12}}) v->AddSelPoint(p.x, p.y);
         v->EndSelect();
         v->MoveSelection(4, 5);
       },
       true, 6, 7, 15, 16},
      {"deselect", [](TView* v) { v->Select(5, 5, 15, 10); v->DeSelect(); }, false, INT32_MAX, INT32_MAX, 0, 0},
  };
  for (const TCase& c : cases) {
    TRig r(50, 40);
    c.Do(r.view);
    EXPECT_EQ(r.view->Selected(), c.Selected) << c.What;
    EXPECT_EQ((std::vector<int32_t>{r.mask()->X1(), r.mask()->Y1(), r.mask()->X2(), r.mask()->Y2()}),
              (std::vector<int32_t>{c.X1, c.Y1, c.X2, c.Y2}))
        << c.What;
  }
}

TEST(ImagingViewSelection, MaskDepthAndIntensity) {
  TRig r(30, 20);
  r.view->Select(2, 2, 8, 8);
  // A depth of 4 is refused: the mask stays at 1 bit and the selection is kept.
  r.view->SetSelectionMaskDepth(4);
  EXPECT_EQ(r.mask()->BitsPerPixel(), 1);
  EXPECT_TRUE(r.view->Selected());
  // Changing to 8 bits does take effect and drops the selection, so the rectangle is selected
  // again below before any pixel is read.
  r.view->SetSelectionMaskDepth(8);
  EXPECT_FALSE(r.view->Selected());
  EXPECT_EQ(r.view->SelectionIntensity(), 255);
  r.view->Select(2, 2, 8, 8);
  EXPECT_EQ(r.mask()->GetPixel(3, 3), 255);
  // The new intensity is applied to the pixels already selected, which go from 255 to 128, while
  // the unselected pixel at (9, 9) stays 0.
  r.view->SetSelectionIntensity(128);
  EXPECT_EQ(r.mask()->GetPixel(3, 3), 128);
  EXPECT_EQ(r.mask()->GetPixel(9, 9), 0);
  // Feathering: the edge softens, the centre stays, far pixels stay clear, the box grows.
  TRig f(60, 40);
  // Feathering needs values between 0 and 255, which a 1-bit mask cannot hold.
  f.view->SetSelectionMaskDepth(8);
  f.view->Select(20, 10, 40, 30);
  // The rectangle covers columns 20 to 39. Column 18 was clear and now gets a value, column 20
  // falls below 255, the centre is 10 pixels from each edge and keeps 255, and column 5, 15 pixels
  // away, is not reached.
  f.view->MakeSelectionFeather(2.0);
  EXPECT_EQ(f.mask()->GetPixel(30, 20), 255);
  EXPECT_GT(f.mask()->GetPixel(20, 20), 0);
  EXPECT_LT(f.mask()->GetPixel(20, 20), 255);
  EXPECT_GT(f.mask()->GetPixel(18, 20), 0);
  EXPECT_EQ(f.mask()->GetPixel(5, 20), 0);
  EXPECT_LT(f.mask()->X1(), 20);
  EXPECT_GT(f.mask()->X2(), 39);
}

// ---- the selection stream -------------------------------------------------------------

TEST(ImagingViewSelection, StreamFieldsReadByPython) {
  // A width of 21 is not a multiple of 8, so at 1 bit per pixel each row has unused bits and is
  // padded: (21 + 31) // 32 * 4 = 4 bytes.
  TRig r(21, 7);
  r.view->Select(3, 1, 12, 5);
  // A negative and a positive layer position show that the field is stored signed and that x and y
  // are not exchanged.
  r.view->CurrentLayer()->PosX = -4;
  r.view->CurrentLayer()->PosY = 9;
  testsupport::TempDir dir;
  const std::string f = dir.File("sel.bin");
  r.view->SaveSelectionToFile(f);
  // The reader walks through the fields in stream order, little-endian and without padding between
  // them. The rows are stored bottom row first, hence the [::-1]. Its final comparison of o with
  // len(b) shows that no bytes are left over: here 90 bytes of fields and 7 rows of 4 make 118.
  const std::string py =
      "import struct, sys\nb = open(sys.argv[1], 'rb').read()\no = 0\n"
      "def take(fmt):\n    global o\n    v = struct.unpack_from('<' + fmt, b, o)\n    o += struct.calcsize('<' + fmt)\n    return v\n"
      "w, h = take('ii'); n, = take('i'); pts = [take('ii') for _ in range(n)]\n"
      "box = take('iiii'); sel, = take('B'); pos = take('ii'); bpp, = take('i'); mbox = take('iiii'); full, = take('B')\n"
      "rl = ((w * bpp + 31) // 32) * 4\nrows = [b[o + i * rl:o + (i + 1) * rl] for i in range(h)][::-1]\no += rl * h\n"
      "print(w, h, n, pts, box, sel, pos, bpp, mbox, full, o == len(b))\n"
      "for r in rows:\n    print(''.join('1' if r[x // 8] & (0x80 >> (x % 8)) else '0' for x in range(w)))\n";
  testsupport::WriteFile(dir.File("read.py"), py);
  // Two boxes appear: the polygon's, (3, 1, 12, 5), keeps the corners as selected, and the mask's,
  // (3, 1, 11, 4), is inclusive and so ends one pixel earlier.
  std::string want = "21 7 4 [(3, 1), (12, 1), (12, 5), (3, 5)] (3, 1, 12, 5) 1 (-4, 9) 1 (3, 1, 11, 4) 0 True\n";
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 21; ++x) want += (x >= 3 && x <= 11 && y >= 1 && y <= 4) ? "1" : "0";
    want += "\n";
  }
  EXPECT_EQ(Sh(testsupport::Python() + " " + dir.File("read.py") + " " + f), want);
  // Read back into another view.
  TRig o(21, 7);
  EXPECT_TRUE(o.view->LoadSelectionFromFile(f, iersNone));
  // Mask, polygon and selected flag are compared separately, since the stream stores each of them
  // on its own.
  EXPECT_EQ(MaskRows(o.mask()), MaskRows(r.mask()));
  EXPECT_EQ(Str(Poly(o.view)), Str(Poly(r.view)));
  EXPECT_TRUE(o.view->Selected());
}

// Writes a selection stream with the given fields (mask rows filled with Fill).
std::string Stream(int32_t W, int32_t H, int32_t N, int32_t NStored, int32_t Bpp, int64_t RowBytes, uint8_t Fill) {
  std::string s;
  // Appends the bytes in the machine's own order, which agrees with the little-endian stream on
  // little-endian hosts.
  auto i32 = [&](int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  i32(W);
  i32(H);
  i32(N);
  for (int32_t i = 0; i < NStored; ++i) {
    i32(i);
    i32(i);
  }
  for (int32_t v : {0, 0, 4, 4}) i32(v);
  s += char(1);
  i32(0);
  i32(0);
  i32(Bpp);
  for (int32_t v : {0, 0, 3, 3}) i32(v);
  s += char(0);
  // A negative length is raised to 0 first; converted to size_t directly it would become a huge
  // number.
  s += std::string(size_t(std::max<int64_t>(RowBytes, 0)), char(Fill));
  return s;
}

TEST(ImagingViewSelection, DamagedStreamsRaiseAndKeepTheSelection) {
  // An 8 x 8 mask at 1 bit needs one byte per row, padded to 4, so 32 bytes of rows complete the
  // stream.
  const std::string good = Stream(8, 8, 2, 2, 1, 8 * 4, 0xF0);
  struct TCase {
    const char* What;
    // Each entry spoils one thing in the good stream. A depth of 8 bits, for example, needs 8 rows
    // of 8 bytes, 64 in all, but 32 are there; a count of 2^30 points would need 8 GiB of points.
    // A reader that allocated or looped by such fields before comparing them with the data would
    // fail here.
    std::string Bytes;
  } cases[] = {
      {"negative width", Stream(-8, 8, 2, 2, 1, 32, 0xF0)},
      {"width 2^31 - 1", Stream(INT32_MAX, 8, 2, 2, 1, 32, 0xF0)},
      {"height -2^31", Stream(8, INT32_MIN, 2, 2, 1, 32, 0xF0)},
      {"negative count", Stream(8, 8, -1, 2, 1, 32, 0xF0)},
      {"count past the data", Stream(8, 8, 1 << 30, 2, 1, 32, 0xF0)},
      {"depth 3", Stream(8, 8, 2, 2, 3, 32, 0xF0)},
      {"rows missing", Stream(8, 8, 2, 2, 1, 31, 0xF0)},
      {"8-bit rows of a 1-bit size", Stream(8, 8, 2, 2, 8, 32, 0xF0)},
      {"beyond the image limit", Stream(1 << 20, 1 << 20, 2, 2, 8, 32, 0xF0)},
  };
  std::vector<std::pair<std::string, std::string>> all;
  for (const TCase& c : cases) all.push_back({c.What, c.Bytes});
  // Cuts the good stream at each possible length, from empty to one byte short, so that the end of
  // the data falls inside each field once.
  for (size_t cut = 0; cut < good.size(); ++cut) all.push_back({"cut at " + std::to_string(cut), good.substr(0, cut)});
  // One view takes all the damaged streams in turn. A failure that changed its selection would
  // show in the comparison with the bytes saved here.
  TRig r(20, 10);
  r.view->Select(2, 3, 9, 7);
  const std::string before = SaveSel(r.view);
  for (const auto& [what, bytes] : all) {
    for (int merge = 0; merge < 2; ++merge) {
      TMemoryStream s;
      if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      // Writing leaves the position at the end. Without the rewind each read would fail for lack
      // of data, whatever the bytes were.
      s.SetPosition(0);
      if (merge) { EXPECT_THROW(r.view->MergeSelectionFromStream(s), EReadError) << what; }
      else EXPECT_THROW(r.view->LoadSelectionFromStream(s, iersNone), EReadError) << what;
      // A reader has to check the complete stream before it changes the view, otherwise a late
      // error such as a missing row would leave half of the new selection behind.
      EXPECT_EQ(SaveSel(r.view), before) << what;
    }
  }
  // The intact stream loads.
  TMemoryStream s;
  s.WriteBuffer(good.data(), int64_t(good.size()));
  s.SetPosition(0);
  // The control case: the same view accepts the undamaged bytes, although they describe an 8 x 8
  // mask and the image is 20 x 10.
  EXPECT_TRUE(r.view->LoadSelectionFromStream(s, iersNone));
  EXPECT_TRUE(r.view->Selected());
}

TEST(ImagingViewSelection, LoadingAdaptsToTheImage) {
  // A box at x 80..99 of a 100 x 100 image ends at 30..49 on a 50 x 50 one.
  TRig a(100, 100);
  // The mask covers columns 80 to 99, all beyond the right edge of the 50-pixel image that loads
  // it.
  a.view->Select(80, 10, 100, 30);
  const std::string bytes = SaveSel(a.view);
  struct TCase {
    const char* What;
    TIERestoreSelectionOptions Options;
    int32_t X1, X2;
  } cases[] = {{"move to adapt", iersMoveToAdapt, 30, 49}, {"none: cut", iersNone, INT32_MAX, 0}};
  for (const TCase& c : cases) {
    TRig b(50, 50);
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    // The result is true in both cases, even when cutting leaves nothing selected: it reports that
    // the stream was read, not that a selection exists.
    EXPECT_TRUE(b.view->LoadSelectionFromStream(s, c.Options));
    EXPECT_EQ(b.mask()->X1(), c.X1) << c.What;
    EXPECT_EQ(b.mask()->X2(), c.X2) << c.What;
    // The mask keeps the size of the loading image; the 100 x 100 size in the stream is not taken
    // over.
    EXPECT_EQ(b.mask()->Width(), 50) << c.What;
  }
}

TEST(ImagingViewSelection, MergeTakesTheLargerValue) {
  TRig a(40, 30);
  a.view->Select(0, 0, 10, 10);
  const std::string bytes = SaveSel(a.view);
  TRig b(40, 30);
  b.view->Select(20, 20, 30, 25);
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  // The masks are combined: (5, 5) is set in the stream alone and (25, 22) in the view alone, and
  // both are selected afterwards. (15, 15) is in neither and stays clear.
  EXPECT_TRUE(b.view->MergeSelectionFromStream(s));
  EXPECT_TRUE(b.view->IsPointInsideSelection(5, 5));
  EXPECT_TRUE(b.view->IsPointInsideSelection(25, 22));
  EXPECT_FALSE(b.view->IsPointInsideSelection(15, 15));
  EXPECT_EQ(b.view->PolySelCount(), 4);  // the stored polygon replaces the view's
}

TEST(ImagingViewSelection, SavedStackAndLayerChanges) {
  TRig r(60, 40);
  // With nothing saved, restoring and discarding both report false instead of failing.
  EXPECT_FALSE(r.view->RestoreSelection(true, iersNone));
  EXPECT_FALSE(r.view->DiscardSavedSelection());
  r.view->Select(20, 10, 40, 30);
  r.view->SaveSelection();
  r.view->DeSelect();
  EXPECT_EQ(r.view->SavedSelectionsCount(), 1);
  // The false argument leaves the entry on the stack, so the count is still 1 afterwards and the
  // discard below has something to remove.
  EXPECT_TRUE(r.view->RestoreSelection(false, iersNone));
  EXPECT_EQ(r.view->SavedSelectionsCount(), 1);
  EXPECT_EQ(r.mask()->X1(), 20);
  EXPECT_TRUE(r.view->DiscardSavedSelection());
  // A layer at (10, 5): the selection keeps its place over the image.
  const int32_t top = r.view->LayersAdd(60, 40, ie24RGB, 10, 5);
  EXPECT_EQ(r.view->SavedSelectionsCount(), 0);
  EXPECT_EQ(r.mask()->X1(), 10);
  EXPECT_EQ(r.mask()->Y1(), 5);
  EXPECT_EQ(r.mask()->X2(), 29);
  r.view->SetLayersCurrent(0);
  EXPECT_EQ(r.mask()->X1(), 20);
  EXPECT_EQ(r.mask()->Y2(), 29);
  EXPECT_EQ(top, 1);
}

TEST(ImagingViewSelection, LayerFromSelectionAndZoomToIt) {
  TRig r(60, 40);
  // Each pixel carries its own coordinates, so the new layer's first pixel tells where it was
  // taken from.
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) r.view->IEBitmap()->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x), uint8_t(y), 9});
  // The selection is in the layer's coordinates, so the new layer has to add this offset: 3 + 10 =
  // 13 for PosX, and 0 + 5 for PosY.
  r.view->CurrentLayer()->PosX = 3;
  r.view->Select(10, 5, 30, 25);
  const int32_t idx = r.view->LayersCreateFromSelection();
  EXPECT_EQ(r.view->LayersCurrent(), idx);
  TIELayer* L = r.view->Layer(idx);
  EXPECT_EQ(L->Bitmap->Width(), 20);
  EXPECT_EQ(L->Bitmap->Height(), 20);
  EXPECT_EQ(L->PosX, 13);
  EXPECT_EQ(L->PosY, 5);
  EXPECT_EQ(L->Bitmap->GetPixels_ie24RGB(0, 0), (TRGB{10, 5, 9}));
  // Zoom: a 20 x 10 selection in a 300 x 200 client area.
  TRig z(100, 100);
  z.view->Select(10, 20, 30, 30);
  // The width allows 300 / 20 = 15 times and the height 200 / 10 = 20 times. The smaller factor
  // keeps the whole selection visible, which gives 1500 percent, and the selection is dropped on
  // the way.
  z.view->ZoomSelection(true);
  EXPECT_FALSE(z.view->Selected());
  EXPECT_DOUBLE_EQ(z.view->Zoom(), 1500);
}

// ---- pixel transfer against PIL and numpy ---------------------------------------------

std::string PPM(TIEBitmap* B) {
  // The size in the header makes two results of different dimensions unequal even if their pixel
  // bytes happened to agree.
  std::string s = "P6\n" + std::to_string(B->Width()) + " " + std::to_string(B->Height()) + "\n255\n";
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x) {
      const TRGB p = B->GetPixels_ie24RGB(x, y);
      s += char(p.r);
      s += char(p.g);
      s += char(p.b);
    }
  return s;
}

std::string PGM(TIEBitmap* A) {
  std::string s = "P5\n" + std::to_string(A->Width()) + " " + std::to_string(A->Height()) + "\n255\n";
  // Copies Width bytes from the start of each row, so any bytes a row has beyond its width stay
  // out of the file.
  for (int32_t y = 0; y < A->Height(); ++y) s.append(reinterpret_cast<const char*>(A->ScanLine(y)), size_t(A->Width()));
  return s;
}

// Each channel follows its own formula and wraps at 256, so a shifted, mirrored or channel-swapped
// copy does not equal the original.
void Picture(TIEBitmap* B) {
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x)
      B->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 7 + y), uint8_t(y * 11), uint8_t(x * y)});
}

// Runs each code over in.ppm (and in.pgm when given) in one Python run; each code leaves
// its PPM/PGM bytes in `out`.
std::vector<std::string> PIL(const std::string& Ppm, const std::string& Pgm, const std::vector<std::string>& Codes) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("in.ppm"), Ppm);
  // Written only when given, so a code that opens in.pgm depends on the caller having passed a
  // mask.
  if (!Pgm.empty()) testsupport::WriteFile(dir.File("in.pgm"), Pgm);
  std::string py = "from PIL import Image, ImageDraw\nimport numpy as np, sys, os\nd = sys.argv[1]\n"
                   "src = Image.open(os.path.join(d, 'in.ppm')).convert('RGB')\n";
  for (const std::string& c : Codes) {
    py += "im = src.copy()\n";
    std::istringstream lines(c);
    // Each code runs inside a function of its own.
    py += "def op():\n";
    // Every line is indented by four spaces to become part of op, loops included, so a code keeps
    // its own relative indentation. The function returns the variable out.
    for (std::string l; std::getline(lines, l);) py += "    " + l + "\n";
    // The output is binary and can contain any byte, so no separator would be reliable. Ten
    // decimal digits of length come first instead.
    py += "    return out\nr = op()\nsys.stdout.buffer.write(b'%010d' % len(r) + r)\n";
  }
  testsupport::WriteFile(dir.File("op.py"), py);
  const std::string all = Sh(testsupport::Python() + " " + dir.File("op.py") + " " + dir.Path().string());
  std::vector<std::string> res;
  // Reads a ten-digit length, then that many bytes, and repeats. If the script broke off, the list
  // comes out short, and the callers compare its size before using it.
  for (size_t at = 0; at + 10 <= all.size();) {
    const size_t n = std::stoul(all.substr(at, 10));
    res.push_back(all.substr(at + 10, n));
    at += 10 + n;
  }
  return res;
}

TEST(ImagingViewSelection, TransfersMatchPIL) {
  struct TCase {
    const char* What;
    std::function<std::string(TView*)> Ours;
    // An empty string means that the expected picture is painted from the view's own mask, which
    // the loop below builds.
    std::string Theirs;
    bool Alpha;
  } cases[] = {
      {"AssignSelTo a view: the box, background outside the selection",
       [](TView* v) {
         // The low byte of a colour value is red, so 0x00336699 is (0x99, 0x66, 0x33) in the
         // Python code.
         v->SetBackground(0x00336699);
         v->Select(4, 3, 20, 12);
         // The rectangles overlap, and their common box of columns 4 to 29 and rows 3 to 24 has
         // corners outside both, which is where the background has to appear. PIL includes the far
         // corner of a rectangle, hence 19 and 11 there for 20 and 12 here.
         v->Select(15, 10, 30, 25, iespAdd);
         TView other(nullptr);
         v->AssignSelTo(&other);
         return PPM(other.IEBitmap());
       },
       "bg = (0x99, 0x66, 0x33)\nm = Image.new('L', im.size, 0)\ndr = ImageDraw.Draw(m)\n"
       "dr.rectangle((4, 3, 19, 11), fill=255)\ndr.rectangle((15, 10, 29, 24), fill=255)\n"
       "box = m.getbbox()\nres = Image.new('RGB', im.size, bg)\nres.paste(im, (0, 0), m)\nres = res.crop(box)\n"
       "out = b'P6\\n%d %d\\n255\\n' % res.size + res.tobytes()\n",
       false},
      {"AssignSelTo a platform bitmap without a selection: an exact copy",
       [](TView* v) {
         TBitmap bmp;
         v->AssignSelTo(&bmp);
         TIEBitmap back;
         back.CopyFromTBitmap(&bmp);
         return PPM(&back);
       },
       "out = b'P6\\n%d %d\\n255\\n' % im.size + im.tobytes()\n", false},
      {"SetSelectedPixelsColor",
       [](TView* v) {
         v->SelectEllipse(20, 15, 21, 15);
         v->SetSelectedPixelsColor(MakeRGB(1, 2, 3));
         return PPM(v->IEBitmap());
       },
       "", false},
      {"SetSelectedAreaAlpha(0) on a rectangle",
       [](TView* v) {
         v->IEBitmap()->AlphaChannel();
         for (int32_t y = 0; y < 30; ++y) std::memset(v->IEBitmap()->AlphaChannel()->ScanLine(y), 200, 40);
         v->Select(5, 6, 25, 20);
         v->SetSelectedAreaAlpha(0);
         return PGM(v->IEBitmap()->AlphaChannel());
       },
       "a = Image.new('L', im.size, 200)\nImageDraw.Draw(a).rectangle((5, 6, 24, 19), fill=0)\n"
       "out = b'P5\\n%d %d\\n255\\n' % a.size + a.tobytes()\n",
       true},
      {"SetAlphaRangePixelsColor",
       [](TView* v) {
         TIEBitmap* a = v->IEBitmap()->AlphaChannel();
         // The alpha value is six times the column. The range 60 to 120 includes both ends, so
         // columns 10 to 20 are recoloured. The largest value, 39 * 6 = 234, fits into a byte.
         for (int32_t y = 0; y < 30; ++y)
           for (int32_t x = 0; x < 40; ++x) a->ScanLine(y)[x] = uint8_t(x * 6);
         v->SetAlphaRangePixelsColor(60, 120, MakeRGB(250, 0, 5));
         return PPM(v->IEBitmap());
       },
       "n = np.array(im)\nx = np.arange(40)[None, :].repeat(30, 0) * 6\nn[(x >= 60) & (x <= 120)] = (250, 0, 5)\n"
       "res = Image.fromarray(n)\nout = b'P6\\n%d %d\\n255\\n' % res.size + res.tobytes()\n",
       false},
  };
  std::vector<std::string> ours, codes;
  std::string ppm, pgm;
  for (const TCase& c : cases) {
    TRig r(40, 30);
    Picture(r.view->IEBitmap());
    // Taken before the operation, which may change the image. Each case paints the same picture,
    // so the text of the last round serves as input for all the Python codes.
    ppm = PPM(r.view->IEBitmap());
    ours.push_back(c.Ours(r.view));
    if (!c.Theirs.empty()) {
      codes.push_back(c.Theirs);
      continue;
    }
    // The selection as the view rasterised it, painted by numpy.
    std::string m;
    // This case checks which pixels are coloured, given the mask; the shape of the ellipse has its
    // own test against the oracle.
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) m += char(r.mask()->GetPixel(x, y) ? 255 : 0);
    // With an empty mask an operation that did nothing would pass, so a fair number of selected
    // pixels is required first.
    EXPECT_GT(std::count(m.begin(), m.end(), char(255)), 100) << c.What;
    pgm = "P5\n40 30\n255\n" + m;
    codes.push_back(
        "n = np.array(im)\nk = np.array(Image.open(os.path.join(d, 'in.pgm'))) > 0\nn[k] = (1, 2, 3)\n"
        "res = Image.fromarray(n)\nout = b'P6\\n%d %d\\n255\\n' % res.size + res.tobytes()\n");
  }
  const std::vector<std::string> theirs = PIL(ppm, pgm, codes);
  ASSERT_EQ(theirs.size(), std::size(cases));
  // Compared with == inside EXPECT_TRUE, so a failure prints the case and the two sizes and not
  // kilobytes of binary data.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_TRUE(ours[i] == theirs[i]) << cases[i].What << " sizes " << ours[i].size() << " " << theirs[i].size();
}

// Handing the selection to a platform bitmap or an image control marks the bitmap
// modified, so that its holder knows to show it again; the control repaints with it.
TEST(ImagingViewSelection, AssignSelToMarksTheTargetModified) {
  for (bool selected : {false, true}) {
    TRig r(40, 30);
    Picture(r.view->IEBitmap());
    if (selected) r.view->Select(4, 3, 20, 12);
    TBitmap bmp;
    // Shows that the flag is clear beforehand, so that the check below can be put down to
    // AssignSelTo.
    ASSERT_FALSE(bmp.Modified);
    r.view->AssignSelTo(&bmp);
    EXPECT_TRUE(bmp.Modified) << selected;
    // Columns 4 to 19 are 16 pixels wide. Without a selection the whole 40-pixel image is handed
    // over.
    EXPECT_EQ(bmp.Width(), selected ? 16 : 40);
    auto* image = new TImage(&r.form);
    image->SetBounds(300, 0, 40, 30);
    image->SetParent(&r.form);
    ASSERT_FALSE(image->Bitmap().Modified);
    r.view->AssignSelTo(image);
    EXPECT_TRUE(image->Bitmap().Modified) << selected;
    // Both targets are brought back into the library's own bitmap type and compared as pixels, so
    // the image control has to receive the same picture as the plain bitmap.
    TIEBitmap back;
    back.CopyFromTBitmap(&image->Bitmap());
    TIEBitmap want;
    want.CopyFromTBitmap(&bmp);
    EXPECT_EQ(PPM(&back), PPM(&want)) << selected;
  }
}

TEST(ImagingViewSelection, TransferEdgeCases) {
  TRig r(20, 10);
  Picture(r.view->IEBitmap());
  // Without an alpha channel: nothing recoloured, and the platform copy only turns 24-bit.
  const std::string before = PPM(r.view->IEBitmap());
  r.view->SetAlphaRangePixelsColor(0, 255, MakeRGB(9, 9, 9));
  EXPECT_EQ(PPM(r.view->IEBitmap()), before);
  TBitmap dest;
  dest.SetBitCount(8);
  // Smaller than the 20 x 10 source and in another depth, so the call has to deal with both. No
  // alpha channel exists, so the change to 24 bits is what remains of it.
  dest.SetSize(4, 4);
  r.view->CopyToBitmapWithAlpha(&dest, 0, 0);
  EXPECT_EQ(dest.BitCount(), 24);
  // An 8-bit grey platform bitmap becomes ie24RGB, a 1-bit one stays 1-bit.
  TBitmap grey;
  grey.SetBitCount(8);
  grey.SetSize(5, 3);
  r.view->Assign(&grey);
  EXPECT_EQ(r.view->IEBitmap()->PixelFormat(), ie24RGB);
  // Assign(nil) clears the view to its background colour.
  r.view->SetBackground(0x00123456);
  r.view->Assign(&grey);
  // Puts in a pixel that is not the background colour, so that clearing has something visible to
  // remove.
  r.view->IEBitmap()->SetPixels_ie24RGB(1, 1, TRGB{1, 2, 3});
  // The cast gives the null pointer a type, which settles the choice among the Assign overloads.
  r.view->Assign(static_cast<TObject*>(nullptr));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(r.view->IEBitmap()->GetPixels_ie24RGB(x, y), (TRGB{0x12, 0x34, 0x56}));
  TBitmap mono;
  mono.SetBitCount(1);
  mono.SetSize(9, 3);
  mono.ColorTable() = {0x000000, 0xFFFFFF};
  r.view->Assign(&mono);
  EXPECT_EQ(r.view->IEBitmap()->PixelFormat(), ie1g);
  // Another view: its layers, their places, the current index, background and resolution.
  TRig src(30, 20);
  Picture(src.view->IEBitmap());
  src.view->SetBackground(0x00445566);
  src.view->SetDPI(150, 75);
  src.view->LayersAdd(7, 5, ie24RGB, 4, 3);
  // LayersAdd made the new layer current, so this pixel goes into the 7 x 5 layer and not into the
  // picture underneath. It is looked for in layer 1 of the destination below.
  src.view->IEBitmap()->SetPixels_ie24RGB(2, 2, TRGB{9, 8, 7});
  src.view->SetLayersCurrent(0);
  TRig dst(10, 10);
  // The destination starts with three layers and the source has two, so Assign has to drop what
  // was there and not just overwrite or append.
  dst.view->LayersAdd(3, 3, ie24RGB, 0, 0);
  dst.view->LayersAdd(3, 3, ie24RGB, 0, 0);
  dst.view->Assign(src.view->Self());
  ASSERT_EQ(dst.view->LayersCount(), 2);
  EXPECT_EQ(dst.view->LayersCurrent(), 0);
  EXPECT_EQ(PPM(dst.view->IEBitmap()), PPM(src.view->IEBitmap()));
  EXPECT_EQ(dst.view->Layer(1)->PosX, 4);
  EXPECT_EQ(dst.view->Layer(1)->Bitmap->GetPixels_ie24RGB(2, 2), (TRGB{9, 8, 7}));
  EXPECT_EQ(dst.view->Background(), TColor(0x00445566));
  EXPECT_EQ(dst.view->DPIX(), 150);
  EXPECT_EQ(dst.view->DPIY(), 75);
}

// ---- the overlays the compositor draws ------------------------------------------------

TEST(ImagingViewSelection, MaskInvertAndOutlineAgainstNumpy) {
  TIEMask m;
  m.AllocateBits(24, 16, 1);
  m.SetRectangle(3, 2, 12, 9, 1);
  m.SetRectangle(15, 5, 20, 14, 1);
  struct TCase {
    const char* What;
    int32_t AniCounter;
    bool Invert;
  } cases[] = {{"outline phase 0", 0, false}, {"outline phase 5", 5, false}, {"inverted", 0, true}};
  std::string rows;
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 24; ++x) rows += char(m.GetPixel(x, y) ? 255 : 0);
  std::vector<std::string> ours, codes;
  std::string src;
  for (const TCase& c : cases) {
    // A new target for each case, because both overlays paint over it. The gradient is the same
    // each time, so the last copy in src is the input for every code.
    TIEBitmap dst(24, 16, ie24RGB);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 24; ++x) dst.SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 9), uint8_t(y * 13), 77});
    src = PPM(&dst);
    if (c.Invert) m.InvertCanvas(&dst, 0, 0, 24, 16, 0, 0, 24, 16);
    else m.DrawOutline(&dst, 0, 0, 24, 16, 0, 0, 24, 16, c.AniCounter, 0x0000FF, 0xFF0000, nullptr);
    ours.push_back(PPM(&dst));
    // The numpy model pads the mask by one clear pixel, so selected pixels on the image border
    // count as edge. An edge pixel is a selected one with a clear pixel among its eight
    // neighbours. Dashes are four pixels long along x + y + phase: the corner (3, 2) gives 5 in
    // phase 0 and falls into the second colour, and in phase 5 it gives 10 & 7 = 2, the first.
    codes.push_back(
        "n = np.array(im).astype(int)\nk = np.array(Image.open(os.path.join(d, 'in.pgm'))) > 0\n" +
        std::string(c.Invert ? "n[k] ^= 255\n"
                             : "p = np.pad(k, 1)\nnb = np.zeros_like(k)\n"
                               "for dy in (-1, 0, 1):\n    for dx in (-1, 0, 1):\n"
                               "        nb |= ~p[1 + dy:1 + dy + k.shape[0], 1 + dx:1 + dx + k.shape[1]]\n"
                               "edge = k & nb\nyy, xx = np.mgrid[0:k.shape[0], 0:k.shape[1]]\n"
                               "first = ((xx + yy + " + std::to_string(c.AniCounter) + ") & 7) < 4\n"
                               "n[edge & first] = (0, 0, 255)\nn[edge & ~first] = (255, 0, 0)\n") +
        "res = Image.fromarray(n.astype(np.uint8))\nout = b'P6\\n%d %d\\n255\\n' % res.size + res.tobytes()\n");
  }
  const std::vector<std::string> theirs = PIL(src, "P5\n24 16\n255\n" + rows, codes);
  // Ends the test if Python returned fewer pictures, since both loops and the comparison after
  // them index by case.
  ASSERT_EQ(theirs.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_TRUE(ours[i] == theirs[i]) << cases[i].What;
  EXPECT_NE(ours[0], ours[1]);  // the phase moves the dashes
}

TEST(ImagingViewSelection, FilledAndOuterOverlaysInTheFrame) {
  TRig r(40, 30, 40, 30);
  Picture(r.view->IEBitmap());
  r.view->Select(5, 5, 15, 12);
  // Adds the fill to the options already set, whereas the second half of the test replaces them
  // all with iesoMarkOuter.
  r.view->SetSelectionOptions(r.view->SelectionOptions() | IEViews::iesoFilled);
  r.view->Update();
  TIEBitmap frame(40, 30, ie24RGB);
  r.view->PaintToEx(&frame, nullptr, true, true);
  // Frame positions are bitmap positions plus these offsets, which lets the checks below name
  // image pixels.
  const int32_t ox = r.view->OffX(), oy = r.view->OffY();
  const TRGB in = r.view->IEBitmap()->GetPixels_ie24RGB(7, 7), out = r.view->IEBitmap()->GetPixels_ie24RGB(20, 20);
  // (7, 7) is inside the selection of columns 5 to 14 and rows 5 to 11 and not on its edge, so the
  // outline does not cover it and the inverted colour is seen. (20, 20) is outside and has to stay
  // as it was.
  EXPECT_EQ(frame.GetPixels_ie24RGB(ox + 7, oy + 7), (TRGB{uint8_t(in.b ^ 255), uint8_t(in.g ^ 255), uint8_t(in.r ^ 255)}));
  EXPECT_EQ(frame.GetPixels_ie24RGB(ox + 20, oy + 20), out);
  r.view->SetSelectionOptions(IEViews::iesoMarkOuter);
  r.view->PaintToEx(&frame, nullptr, true, true);
  // The roles are exchanged: now the inside keeps its picture and the outside is covered.
  EXPECT_EQ(frame.GetPixels_ie24RGB(ox + 7, oy + 7), in);
  EXPECT_EQ(frame.GetPixels_ie24RGB(ox + 20, oy + 20), (TRGB{97, 97, 97}));  // checkerboard, even square
}

}  // namespace

}  // namespace imaging_view_selection_test
