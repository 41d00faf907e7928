// The layer: construction and defaults, rotation and size rules, Assign and Swap, the
// conversions through an owner view, mask and index lookup, and the layer record read by
// an independent Python reader, round-tripped, and refused when cut short or inconsistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "imaging/core/layer/IELayer.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_layer_test {

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Converts as the view needs it: truncated toward zero and held at the int32 limits. NaN is tested
// first because it fails both comparisons and would reach a cast whose result is undefined. 1e12
// gives kMax and -2.7 gives -2.
int32_t Clamp32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return kMax;
  if (v <= -2147483648.0) return kMin;
  return int32_t(std::trunc(v));
}

// A view that maps linearly: bitmap b lies at client Off + trunc(b * zoom / 100).
class TFakeView : public TObject, public TIELayerOwner {
 public:
  double ZoomX = 100, ZoomY = 100;
  int32_t Off = 5;
  std::vector<TIELayer*> Layers;
  TIEBitmap* Working = nullptr;
  // A marker that is never dereferenced. Starting from a non-null value lets the swap test see
  // that null was really handed over.
  TBitmap* WorkingPlatform = reinterpret_cast<TBitmap*>(1);
  int32_t Handovers = 0;

  // Undoes the offset before the scale. At 200 percent client 25 gives (25 - 5) * 100 / 200 = 10.
  // Clamp32 truncates the quotient and turns the NaN of an unusable zoom into 0.
  int32_t XScr2Bmp(int32_t x) override { return Clamp32((double(x) - Off) * 100 / ZoomX); }
  int32_t YScr2Bmp(int32_t y) override { return Clamp32((double(y) - Off) * 100 / ZoomY); }
  // The product is truncated before Off is added, because truncating the sum would round negative
  // positions differently. At 50 percent x = -3 gives trunc(-1.5) + 5 = 4, while trunc(3.5) would
  // be 3.
  int32_t XBmp2Scr(int32_t x) override { return Clamp32(std::trunc(x * ZoomX / 100) + Off); }
  int32_t YBmp2Scr(int32_t y) override { return Clamp32(std::trunc(y * ZoomY / 100) + Off); }
  double GetZoomX() override { return ZoomX; }
  double GetZoomY() override { return ZoomY; }
  int32_t GetLayersCount() override { return int32_t(Layers.size()); }
  // at() throws on an index outside the list, so a lookup that runs past the last layer fails the
  // test instead of reading stray memory.
  TIELayer* GetLayer(int32_t idx) override { return Layers.at(size_t(idx)); }
  TIEBitmap* IEBitmap() override { return Working; }
  void SetLayerWorkingBitmap(TIEBitmap* IEBitmap, TBitmap* Bitmap) override {
    Working = IEBitmap;
    WorkingPlatform = Bitmap;
    ++Handovers;
  }
};

// Gives neighbouring pixels different colours so that shifted or swapped pixels are noticed. With
// seed 3, pixel (4, 3) is red 55, green 24, blue 4. The bitmap must already be ie24RGB.
void Fill(TIEBitmap& b, uint8_t seed) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(x * 13 + seed), uint8_t(y * 7 + seed), uint8_t(x ^ y ^ seed)));
}

// The block comes from malloc and passes to the layer, which releases it. An earlier pointer is
// overwritten without being freed, so call this only on a layer that has no user data yet.
void SetUserData(TIELayer& l, const std::string& bytes) {
  void* p = std::malloc(bytes.size());
  std::memcpy(p, bytes.data(), bytes.size());
  l.UserData = p;
  l.UserDataLen = int32_t(bytes.size());
}

// Tests the length before touching the pointer, which is null on a layer without user data.
std::string UserData(const TIELayer& l) {
  return l.UserDataLen > 0 ? std::string(static_cast<const char*>(l.UserData), size_t(l.UserDataLen)) : std::string();
}

// Every setting a record or a swap carries, set away from the defaults.
void Decorate(TIELayer& l, int32_t k) {
  l.ResizedWidth = 30 + k;
  l.ResizedHeight = 40 + k;
  l.Visible = false;
  l.VisibleBox = false;
  l.Selectable = false;
  l.Transparency = 100 + k;
  l.Opacity = 0.25 + k / 100.0;
  l.PosX = -7 - k;
  l.PosY = 9 + k;
  // The four fields are left, top, right and bottom. k changes the outer two, so tests can tell
  // from them which layer a box came from.
  l.ClientAreaBox = {1 + k, 2, 3, 4 + k};
  l.Cropped = true;
  l.Locked = true;
  // Enabled, rate, style and source, in that order.
  l.Magnify = {true, 3.5 + k, iemEllipse, iemBackgroundLayer};
  // Counts on from ielMul in enum order: the tests expect ielAND for k = 2 and ielXOR for k = 3.
  // Inserting a value into that stretch of the enum would break them.
  l.Operation = TIERenderOperation(ielMul + k);
  SetUserData(l, "data-" + std::to_string(k));
  l.ResampleFilter = rfBicubic;
  l.UseResampleFilter = true;
  l.Name = "layer " + std::to_string(k);
  l.IsMask = true;
  l.DrawOuter = true;
  l.SetRotate(12.5 + k);
  l.RotateCenterX = 0.25;
  l.RotateCenterY = 0.75;
}

std::string Bytes(TMemoryStream& s) { return imagingtest::MemBytes(s); }

}  // namespace

// Exact multiples of 360 become 0, but other angles are stored as given: 450 stays 450 and is not
// reduced to 90. 1e-9 is kept too, so no tolerance may be applied around a whole turn.
TEST(IELayer, RotateKeepsAnglesAndDropsWholeTurns) {
  const struct {
    double in, stored;
  } cases[] = {{360, 0}, {-720, 0}, {0, 0}, {720, 0}, {360.5, 360.5}, {450, 450}, {-90, -90}, {1e-9, 1e-9}, {-360.25, -360.25}};
  for (const auto& c : cases) {
    TIELayer l(nullptr, nullptr, false);
    l.SetRotate(c.in);
    EXPECT_EQ(l.Rotate(), c.stored) << c.in;
  }
}

// ResizedWidth and ResizedHeight of 0 mean that the layer shows the bitmap's own size. SetWidth
// and SetHeight change the display size alone, which is why the bitmap is still 640 x 480 at the
// end.
TEST(IELayer, SizeIsResizedSizeOrBitmapSize) {
  TIEBitmap tmpl;
  tmpl.Allocate(640, 480, ie24RGB);
  TIELayer l(nullptr, &tmpl, false);
  EXPECT_EQ(l.Width(), 640);
  EXPECT_EQ(l.Height(), 480);
  l.SetWidth(320);
  l.SetHeight(100);
  EXPECT_EQ(l.Width(), 320);
  EXPECT_EQ(l.Height(), 100);
  EXPECT_EQ(l.Bitmap->Width(), 640);
  EXPECT_EQ(l.Bitmap->Height(), 480);
}

TEST(IELayer, CreationFromTemplateAndDefaults) {
  TIEBitmap tmpl;
  tmpl.Allocate(300, 200, ie24RGB);
  TIELayer a(nullptr, &tmpl, false), b(nullptr, &tmpl, false), empty(nullptr, nullptr, false);
  // With false as the last argument the template is copied, so tmpl can live on the stack and
  // serve several layers. Both a and b get a bitmap and a GUID of their own.
  ASSERT_NE(a.Bitmap, &tmpl);
  EXPECT_EQ(a.Bitmap->Width(), 300);
  EXPECT_EQ(a.Bitmap->Height(), 200);
  EXPECT_EQ(a.Bitmap->PixelFormat(), ie24RGB);
  EXPECT_TRUE(empty.Bitmap->IsEmpty());
  EXPECT_TRUE(a.Visible && a.Selectable && a.VisibleBox && a.FreeBitmapOnDestroy);
  EXPECT_FALSE(a.Cropped || a.Locked || a.IsMask || a.DrawOuter || a.Magnify.Enabled);
  EXPECT_EQ(a.Transparency, 255);
  EXPECT_EQ(a.Opacity, 1.0);
  EXPECT_EQ(a.Magnify.Rate, 2.0);
  EXPECT_EQ(a.Magnify.Source, iemCanvas);
  EXPECT_EQ(a.Magnify.Style, iemRectangle);
  EXPECT_EQ(a.Operation, ielNormal);
  EXPECT_EQ(a.RotateCenterX, 0.5);
  EXPECT_EQ(a.RotateCenterY, 0.5);
  EXPECT_FALSE(a.GUID.IsNull());
  EXPECT_NE(a.GUID, b.GUID);
  EXPECT_NE(a.GUID, empty.GUID);

  // JustAssign takes the bitmap object itself (and owns it).
  auto* own = new TIEBitmap();
  own->Allocate(3, 2, ie8g);
  // With true the layer keeps the pointer and destroys the object later, so the test must not
  // delete own itself.
  TIELayer taken(nullptr, own, true);
  EXPECT_EQ(taken.Bitmap, own);

  // A taken bitmap wrapping a platform bitmap: the layer frees that too (the leak checker
  // reports it otherwise); one the layer does not own stays.
  auto* platform = new TBitmap();
  platform->SetBitCount(24);
  platform->SetSize(5, 4);
  auto* wrapper = new TIEBitmap();
  wrapper->EncapsulateTBitmap(platform, true);
  ASSERT_TRUE(wrapper->EncapsulatedFromTBitmap());
  { TIELayer owner(nullptr, wrapper, true); }
  TBitmap kept;
  kept.SetBitCount(24);
  kept.SetSize(2, 2);
  TIEBitmap keptWrapper;
  keptWrapper.EncapsulateTBitmap(&kept, true);
  {
    TIELayer borrower(nullptr, &keptWrapper, true);
    // Both the wrapper and its platform bitmap are on the stack, so the layer must be told not to
    // free them before the scope ends. Reading the wrapper's width afterwards shows that it
    // survived.
    borrower.FreeBitmapOnDestroy = false;
  }
  EXPECT_EQ(keptWrapper.Width(), 2);
}

// Decorate first moves the settings off their defaults, so an untouched field cannot pass for a
// reset one. User data counts as display state and is dropped, while name, filter choice, GUID and
// bitmap remain.
TEST(IELayer, SetDefaultsResetsDisplayButKeepsIdentityAndImage) {
  TIEBitmap tmpl;
  tmpl.Allocate(4, 4, ie24RGB);
  TIELayer l(nullptr, &tmpl, false);
  Decorate(l, 1);
  const TGUID guid = l.GUID;
  l.FreeBitmapOnDestroy = true;
  l.SetDefaults();
  EXPECT_EQ(l.ResizedWidth, 0);
  EXPECT_EQ(l.PosX, 0);
  EXPECT_EQ(l.Transparency, 255);
  EXPECT_EQ(l.Opacity, 1.0);
  EXPECT_EQ(l.UserData, nullptr);
  EXPECT_EQ(l.UserDataLen, 0);
  EXPECT_EQ(l.Rotate(), 0);
  EXPECT_EQ(l.RotateCenterX, 0.5);
  EXPECT_EQ(l.Magnify.Rate, 2.0);
  EXPECT_FALSE(l.IsMask);
  // Kept: name, filter choice, GUID, image.
  EXPECT_EQ(l.Name, "layer 1");
  EXPECT_EQ(l.ResampleFilter, rfBicubic);
  EXPECT_TRUE(l.UseResampleFilter);
  EXPECT_EQ(l.GUID, guid);
  EXPECT_EQ(l.Bitmap->Width(), 4);
}

TEST(IELayer, AssignCopiesImageAndSettingsKeepsIdentity) {
  TIEBitmap tmpl;
  tmpl.Allocate(6, 5, ie24RGB);
  TIELayer src(nullptr, &tmpl, false), dst(nullptr, nullptr, false);
  Fill(*src.Bitmap, 3);
  Decorate(src, 2);
  // Gives dst a block and an angle of its own: Assign must release the old block when it stores
  // the copy, and must leave the angle at 33.
  SetUserData(dst, "old block");
  dst.SetRotate(33);
  const TGUID dstGuid = dst.GUID;
  dst.Assign(&src);
  EXPECT_NE(dst.Bitmap, src.Bitmap);
  ASSERT_EQ(dst.Bitmap->Width(), 6);
  EXPECT_EQ(dst.Bitmap->GetPixels_ie24RGB(4, 3), src.Bitmap->GetPixels_ie24RGB(4, 3));
  // The numbers come from Decorate with k = 2: 30 + 2, -7 - 2, 100 + 2, 1 + 2 and 3.5 + 2.
  EXPECT_EQ(dst.ResizedWidth, 32);
  EXPECT_EQ(dst.PosX, -9);
  EXPECT_EQ(dst.Transparency, 102);
  EXPECT_EQ(dst.ClientAreaBox.Left, 3);
  EXPECT_EQ(dst.Magnify.Rate, 5.5);
  EXPECT_EQ(dst.Operation, ielAND);
  EXPECT_EQ(dst.Name, "layer 2");
  EXPECT_TRUE(dst.IsMask && dst.DrawOuter && dst.Cropped && dst.Locked);
  EXPECT_FALSE(dst.Visible || dst.VisibleBox || dst.Selectable);
  EXPECT_EQ(dst.GUID, dstGuid);
  EXPECT_EQ(dst.Rotate(), 33);
  EXPECT_EQ(dst.RotateCenterX, 0.5);
  // An own copy of the block: each layer frees its own (the sanitizer sees a double free).
  EXPECT_EQ(UserData(dst), "data-2");
  EXPECT_NE(dst.UserData, src.UserData);
  // Changes the source's block after the copy. If the two layers shared memory, dst would now read
  // Xata-2.
  static_cast<char*>(src.UserData)[0] = 'X';
  EXPECT_EQ(UserData(dst), "data-2");
}

TEST(IELayer, SwapExchangesSettingsAndMovesTheImage) {
  TIEBitmap tmpl;
  tmpl.Allocate(7, 3, ie24RGB);
  TFakeView view;
  // Just a has an owner and just b has an image, so the direction in which the image and the
  // view's notice travel is unambiguous.
  TIELayer a(&view, nullptr, false), b(nullptr, &tmpl, false);
  Fill(*b.Bitmap, 9);
  TIEBitmap expected;
  // The reference pixels must be copied before the swap, because afterwards b's bitmap is empty.
  expected.Assign(b.Bitmap);
  Decorate(b, 3);
  a.SetRotate(10);
  b.SetRotate(20);
  a.ClientAreaBox = {9, 9, 9, 9};
  const TGUID ga = a.GUID, gb = b.GUID;
  // The bitmap objects must stay with their layers while the contents move between them. Code that
  // holds a Bitmap pointer thus keeps a valid one but sees another image.
  TIEBitmap* aBmp = a.Bitmap;
  TIEBitmap* bBmp = b.Bitmap;
  b.FreeBitmapOnDestroy = true;
  a.FreeBitmapOnDestroy = true;
  // Makes the view work on the other layer's bitmap, whose image is about to leave; this is the
  // situation in which Swap has to redirect the view.
  view.Working = b.Bitmap;

  a.Swap(&b);
  EXPECT_EQ(a.Bitmap, aBmp);
  EXPECT_EQ(b.Bitmap, bBmp);
  ASSERT_EQ(a.Bitmap->Width(), 7);
  EXPECT_EQ(a.Bitmap->GetPixels_ie24RGB(5, 2), expected.GetPixels_ie24RGB(5, 2));
  EXPECT_TRUE(b.Bitmap->IsEmpty());
  EXPECT_EQ(a.GUID, gb);
  EXPECT_EQ(b.GUID, ga);
  EXPECT_EQ(a.Name, "layer 3");
  EXPECT_EQ(b.Name, "");
  EXPECT_EQ(UserData(a), "data-3");
  EXPECT_EQ(b.UserDataLen, 0);
  // From Decorate with k = 3: -7 - 3 = -10. b receives a's values, which were still the defaults.
  EXPECT_EQ(a.PosX, -10);
  EXPECT_EQ(b.PosX, 0);
  EXPECT_EQ(a.Operation, ielXOR);
  EXPECT_EQ(b.Transparency, 255);
  // Rotation and the drawn box stay with their layers.
  EXPECT_EQ(a.Rotate(), 10);
  EXPECT_EQ(b.Rotate(), 20);
  EXPECT_EQ(a.ClientAreaBox.Left, 9);
  EXPECT_EQ(b.ClientAreaBox.Left, 4);
  // The view worked on b's bitmap: now on a's, with no platform bitmap behind it.
  EXPECT_EQ(view.Working, a.Bitmap);
  EXPECT_EQ(view.WorkingPlatform, nullptr);
  EXPECT_EQ(view.Handovers, 1);

  // A view working on another bitmap is left alone.
  TIELayer c(nullptr, &tmpl, false);
  // The view now works on a's own bitmap and not on c's, so no redirection is due and the counter
  // must stay at 1.
  a.Swap(&c);
  EXPECT_EQ(view.Working, a.Bitmap);
  EXPECT_EQ(view.Handovers, 1);
}

TEST(IELayer, ConversionsThroughTheOwnerView) {
  // View mapping: client = 5 + trunc(bitmap * zoom / 100); the vertical axis runs at half
  // the horizontal zoom to catch a mix-up of the axes.
  const struct {
    // The expected value is the view position of trunc(bx * resized / bmpW) plus trunc(pos * zoom
    // / 100). In the third-last-but-one style of row, zoom 50 with bx 7, this is 3 -> 5 + 1 = 6,
    // then + 4 = 10.
    double zoom;
    int32_t bmpW, resized, pos, bx, scr;
    // Below 100 percent several columns share a client pixel: at zoom 50 the scaled positions 2
    // and 3 both land on 6, so the way back cannot tell them apart and is not checked.
    bool inverse;  // at zooms from 100 the client position maps back to bx
  } cases[] = {
      {200, 10, 20, 10, 0, 25, true},    // XBmp2Scr(0) + 20
      {200, 10, 20, 10, 3, 37, true},    // scaled 6 -> 17, + 20
      {100, 10, 0, -7, 4, 2, true},      // no resize, negative position
      {50, 10, 5, 9, 7, 10, false},      // scaled 3 -> 6, + trunc(4.5)
      {300, 4, 10, -3, -2, -19, true},   // outside the layer: linear, truncated toward 0
      {400, 8, 8, 0, 8, 37, true},       // one past the right edge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " bx " << c.bx);
    TFakeView view;
    view.ZoomX = c.zoom;
    view.ZoomY = c.zoom / 2;
    TIEBitmap tmpl;
    // The bitmap is square and both axes get the same position and size, so one row of expected
    // numbers serves the horizontal and the vertical conversion.
    tmpl.Allocate(c.bmpW, c.bmpW, ie24RGB);
    TIELayer l(&view, &tmpl, false);
    l.ResizedWidth = c.resized;
    l.ResizedHeight = c.resized;
    l.PosX = c.pos;
    l.PosY = c.pos;
    EXPECT_EQ(l.ConvXBmp2Scr(c.bx), c.scr);
    if (c.inverse) { EXPECT_EQ(l.ConvXScr2Bmp(c.scr), c.bx); }
    // The same layer vertically, at half the zoom.
    view.ZoomX = c.zoom / 2;
    // Exchanges the two zooms, so the vertical axis now has the value the table was worked out
    // for. A conversion that asked for the wrong axis would be off by a factor of two.
    view.ZoomY = c.zoom;
    EXPECT_EQ(l.ConvYBmp2Scr(c.bx), c.scr);
    if (c.inverse) { EXPECT_EQ(l.ConvYScr2Bmp(c.scr), c.bx); }
  }
}

TEST(IELayer, ConversionsOfEmptyAndExtremeLayers) {
  TFakeView view;
  view.ZoomX = view.ZoomY = 200;
  // An empty bitmap has no scale: the scaled position counts as 0 and the screen side
  // maps to column 0.
  TIELayer empty(&view, nullptr, false);
  empty.ResizedWidth = empty.ResizedHeight = 20;
  empty.PosX = empty.PosY = 10;
  // The bitmap position has no influence here: 0 maps to client 5, and the layer position adds 10
  // * 200 / 100 = 20, giving 25 for both 7 and -7.
  EXPECT_EQ(empty.ConvXBmp2Scr(7), 25);
  EXPECT_EQ(empty.ConvYBmp2Scr(-7), 25);
  EXPECT_EQ(empty.ConvXScr2Bmp(100), 0);
  EXPECT_EQ(empty.ConvYScr2Bmp(100), 0);
  // With no resized size either, the layer's width and height are 0 as well. The inverse must
  // still return 0 and not divide by zero.
  empty.ResizedWidth = empty.ResizedHeight = 0;
  EXPECT_EQ(empty.ConvXScr2Bmp(100), 0);
  EXPECT_EQ(empty.ConvYScr2Bmp(100), 0);

  // Positions and sizes at the ends of 32 bits, huge zooms: saturated, never wrapped.
  TIEBitmap one;
  one.Allocate(1, 1, ie24RGB);
  const struct {
    double zoom;
    int32_t pos, resized, x;
    // The layer offset is saturated before it is added. In the second row position 0 maps to 5 and
    // the offset saturates to kMin, hence kMin + 5. With a NaN zoom both parts count as 0.
    int32_t bmp2scr;
  } cases[] = {
      {1e7, kMax, kMax, kMax, kMax},
      {1e7, kMin, kMax, 0, kMin + 5},
      {100, kMin, kMax, kMin, kMin},
      {std::numeric_limits<double>::quiet_NaN(), kMax, 1, 1, 0},
  };
  // The inverse conversions at the end of the loop have no expected value; they are called with
  // extreme input just to run the arithmetic.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " pos " << c.pos);
    view.ZoomX = view.ZoomY = c.zoom;
    TIELayer l(&view, &one, false);
    l.PosX = l.PosY = c.pos;
    l.ResizedWidth = l.ResizedHeight = c.resized;
    EXPECT_EQ(l.ConvXBmp2Scr(c.x), c.bmp2scr);
    EXPECT_EQ(l.ConvYBmp2Scr(c.x), c.bmp2scr);
    (void)l.ConvXScr2Bmp(c.x);
    (void)l.ConvYScr2Bmp(kMin);
  }
}

TEST(IELayer, IndexAndMaskInTheOwnerList) {
  TFakeView view;
  // outside has the view as owner but is missing from its list, and detached has no owner at all.
  // Both must report index -1 and no mask.
  TIELayer l0(&view, nullptr, false), l1(&view, nullptr, false), m1(&view, nullptr, false),
      l2(&view, nullptr, false), outside(&view, nullptr, false), detached(nullptr, nullptr, false);
  m1.IsMask = true;
  // A mask belongs to the layer directly before it, so l1 gets m1 while l0, two places ahead, gets
  // none. l2 is last and has no successor to look at.
  view.Layers = {&l0, &l1, &m1, &l2};
  const struct {
    TIELayer* layer;
    int32_t index;
    TIELayer* mask;
  } cases[] = {{&l0, 0, nullptr}, {&l1, 1, &m1}, {&m1, 2, nullptr}, {&l2, 3, nullptr},
               {&outside, -1, nullptr}, {&detached, -1, nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.layer->GetIndex(), c.index);
    EXPECT_EQ(c.layer->GetLayerMask(), c.mask);
  }
}

TEST(IELayerRecord, IndependentReaderSeesEveryField) {
  TIEBitmap tmpl;
  tmpl.Allocate(5, 3, ie24RGB);
  TIELayer l(nullptr, &tmpl, false);
  Fill(*l.Bitmap, 1);
  Decorate(l, 4);
  // Replaces the decorated rate and opacity by binary fractions, which are exact in a double and
  // so print as the same short text in Python. The decorated opacity for k = 4, 0.29, has no exact
  // binary form.
  l.Magnify.Rate = 1.5;
  l.Opacity = 0.125;
  for (bool withBitmap : {false, true}) {
    TMemoryStream s;
    s.WriteBuffer("pad", 3);  // the record starts wherever the stream stands
    l.SaveInfo(s, withBitmap);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    const std::string all = Bytes(s);
    testsupport::TempDir dir;
    const std::string path = (dir.Path() / "layer.rec").string();
    // Skips the three pad bytes, so the reader receives the record alone. A record that used
    // absolute stream positions inside would now be misread.
    std::ofstream(path, std::ios::binary).write(all.data() + 3, std::streamsize(all.size() - 3));
    int status = 0;
    // Errors are merged into the output so that a Python traceback appears in the message of the
    // status check below.
    const std::string out = imagingtest::RunCommand(
        testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/layer_record_reader.py " + path + " 2>&1",
        status);
    ASSERT_EQ(status, 0) << out;
    // Follows from Decorate with k = 4, for example a position of -7 - 4 and 9 + 4. The user data
    // is the six bytes of "data-4" in hexadecimal.
    const std::string expected = "guid " + l.GUID.ToString() +
                                 "\nresized 34 44\nvisible 0 0 0\ntransparency 104\nopacity 0.125\npos -11 13\n"
                                 "box 5 2 3 8\ncropped_locked 1 1\nmagnify 1 1.5 1 0\noperation 8\n"
                                 "userdata 6 646174612d34\nfilter 11 1\nname layer 4\nmask_outer 1 1\n"
                                 "rotate 16.5 0.25 0.75\n" +
                                 (withBitmap ? "bitmap 5 3 5\n" : "bitmap none\n");
    EXPECT_EQ(out, expected);
  }
}

TEST(IELayerRecord, RoundTripsWithAndWithoutTheImage) {
  TIEBitmap tmpl;
  tmpl.Allocate(9, 4, ie24RGB);
  TIELayer src(nullptr, &tmpl, false);
  Fill(*src.Bitmap, 5);
  Decorate(src, 6);
  for (bool withBitmap : {false, true}) {
    SCOPED_TRACE(withBitmap);
    TMemoryStream s;
    src.SaveInfo(s, withBitmap);
    // Foreign bytes behind the record show whether LoadInfo stops at its end; a loader that read
    // on to the end of the stream would miss recordEnd by 4.
    s.WriteBuffer("tail", 4);
    const int64_t recordEnd = s.GetSize() - 4;
    int32_t len = 0;
    // The record opens with its own length, and that number includes these four bytes. It equals
    // recordEnd because the record starts at 0.
    std::memcpy(&len, s.Memory(), 4);
    EXPECT_EQ(len, recordEnd);

    // Differs from the source in size and format, so the branch without an image can prove that
    // LoadInfo left the existing bitmap alone.
    TIEBitmap other;
    other.Allocate(2, 2, ie8g);
    TIELayer dst(nullptr, &other, false);
    SetUserData(dst, "to be released");
    s.SetPosition(0);
    dst.LoadInfo(s);
    EXPECT_EQ(s.GetPosition(), recordEnd);
    EXPECT_EQ(dst.GUID, src.GUID);
    EXPECT_EQ(dst.ResizedWidth, src.ResizedWidth);
    EXPECT_EQ(dst.ResizedHeight, src.ResizedHeight);
    EXPECT_EQ(dst.Transparency, src.Transparency);
    EXPECT_EQ(dst.Opacity, src.Opacity);
    EXPECT_EQ(dst.PosY, src.PosY);
    EXPECT_EQ(dst.ClientAreaBox.Bottom, src.ClientAreaBox.Bottom);
    EXPECT_EQ(dst.Magnify.Style, iemEllipse);
    EXPECT_EQ(dst.Magnify.Source, iemBackgroundLayer);
    EXPECT_EQ(dst.Operation, src.Operation);
    EXPECT_EQ(UserData(dst), "data-6");
    EXPECT_EQ(dst.ResampleFilter, rfBicubic);
    EXPECT_EQ(dst.Name, "layer 6");
    EXPECT_EQ(dst.Rotate(), 18.5);
    EXPECT_EQ(dst.RotateCenterY, 0.75);
    if (withBitmap) {
      ASSERT_EQ(dst.Bitmap->Width(), 9);
      EXPECT_EQ(dst.Bitmap->PixelFormat(), ie24RGB);
      EXPECT_EQ(dst.Bitmap->GetPixels_ie24RGB(8, 3), src.Bitmap->GetPixels_ie24RGB(8, 3));
    } else {
      EXPECT_EQ(dst.Bitmap->Width(), 2);  // unchanged
      EXPECT_EQ(dst.Bitmap->PixelFormat(), ie8g);
    }
    // Writing what was read gives the same bytes.
    TMemoryStream again;
    // A second save catches fields that the comparisons above do not name, as a value lost or
    // altered in loading would change the bytes. The tail is cut from the first stream before
    // comparing.
    dst.SaveInfo(again, withBitmap);
    EXPECT_EQ(Bytes(again), Bytes(s).substr(0, size_t(recordEnd)));
  }
  // An empty image is recorded as none, so the record stays readable.
  TIELayer blank(nullptr, nullptr, false);
  TMemoryStream s;
  // An image is asked for, but the bitmap is empty. The record then ends with a 0 byte, which
  // tells the loader that no image follows.
  blank.SaveInfo(s, true);
  EXPECT_EQ(Bytes(s).back(), '\0');
  s.SetPosition(0);
  TIELayer back(nullptr, nullptr, false);
  back.LoadInfo(s);
  EXPECT_EQ(back.GUID, blank.GUID);
}

// LoadInfo has to read and check the whole record, image included, before it changes the layer. A
// loader that stored fields as it went would fail here at the first cut behind the GUID.
TEST(IELayerRecord, CutShortAnywhereRaisesAndKeepsTheLayer) {
  TIEBitmap tmpl;
  tmpl.Allocate(3, 2, ie24RGB);
  TIELayer src(nullptr, &tmpl, false);
  Fill(*src.Bitmap, 2);
  Decorate(src, 1);
  TMemoryStream full;
  src.SaveInfo(full, true);
  const std::string bytes = Bytes(full);
  TIEBitmap keep;
  keep.Allocate(4, 4, ie8g);
  TIELayer dst(nullptr, &keep, false);
  dst.Name = "kept";
  const TGUID guid = dst.GUID;
  // Tries each proper prefix, from the empty stream to one byte short of the full record. dst is
  // reused, so the checks inside are ASSERTs: once it changed, later lengths would report the same
  // damage again.
  for (size_t n = 0; n < bytes.size(); ++n) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(n));
    s.SetPosition(0);
    EXPECT_THROW(dst.LoadInfo(s), EReadError) << n;
    ASSERT_EQ(dst.GUID, guid) << n;
    ASSERT_EQ(dst.Name, "kept") << n;
    ASSERT_EQ(dst.Bitmap->Width(), 4) << n;
    ASSERT_EQ(dst.UserDataLen, 0) << n;
  }
}

TEST(IELayerRecord, InconsistentRecordsAreRefused) {
  TIEBitmap tmpl;
  tmpl.Allocate(3, 2, ie24RGB);
  TIELayer src(nullptr, &tmpl, false);
  Fill(*src.Bitmap, 2);
  // Name and user data are two bytes each because the fixed offsets below depend on their lengths;
  // changing either text shifts the fields after it.
  src.Name = "nm";
  SetUserData(src, "ud");
  TMemoryStream full;
  src.SaveInfo(full, true);
  const std::string good = Bytes(full);
  // Offsets by the record layout (user data "ud", name "nm").
  constexpr size_t kOpacity = 35, kRate = 77, kStyle = 85, kSource = 86, kOperation = 93, kUserDataLen = 94,
                   kFilter = 100, kNameLen = 102, kRaw = 135, kRawWidth = kRaw + 20;
  // Confirms the offsets at three points before they are used, so a changed record layout stops
  // the test here instead of letting it damage the wrong fields.
  ASSERT_EQ(good.substr(kUserDataLen + 4, 2), "ud");
  ASSERT_EQ(good.substr(kNameLen + 4, 2), "nm");
  ASSERT_EQ(good.substr(kRaw, 12), "TIEBITMAPRAW");
  enum Kind { Int32, Byte, Double };
  const struct {
    const char* what;
    size_t at;
    Kind kind;
    // A double holds any int32 exactly, so one column can serve all three kinds; at is the offset
    // of the field's first byte.
    double value;
  } cases[] = {
      {"user data of 2^31-1 bytes", kUserDataLen, Int32, kMax},
      {"user data one byte past the end", kUserDataLen, Int32, double(good.size() - kUserDataLen - 4 + 1)},
      {"name of 2^31-1 bytes", kNameLen, Int32, kMax},
      {"operation 44", kOperation, Byte, 44},
      {"style 2", kStyle, Byte, 2},
      {"source 200", kSource, Byte, 200},
      {"filter 18", kFilter, Byte, 18},
      {"opacity NaN", kOpacity, Double, std::numeric_limits<double>::quiet_NaN()},
      {"rate infinite", kRate, Double, std::numeric_limits<double>::infinity()},
      {"image 2^31-1 wide", kRawWidth, Int32, kMax},
      {"image signature", kRaw, Byte, 'X'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    // Overwrites the field with as many bytes as it occupies, leaving the record's length and the
    // other fields intact. The exception can then be put down to this one value; 'X', for example,
    // replaces the first letter of the image signature.
    if (c.kind == Int32) {
      const int32_t v = int32_t(c.value);
      std::memcpy(bad.data() + c.at, &v, 4);
    } else if (c.kind == Byte) {
      bad[c.at] = char(uint8_t(c.value));
    } else {
      std::memcpy(bad.data() + c.at, &c.value, 8);
    }
    TMemoryStream s;
    s.WriteBuffer(bad.data(), int64_t(bad.size()));
    s.SetPosition(0);
    TIELayer dst(nullptr, nullptr, false);
    dst.Name = "kept";
    EXPECT_THROW(dst.LoadInfo(s), EReadError);
    EXPECT_EQ(dst.Name, "kept");
    EXPECT_TRUE(dst.Bitmap->IsEmpty());
  }
  // Lengths of 0 or less mean none.
  std::string none = good;
  const int32_t negative[2] = {-5, -1};
  // The name is cut first because it lies behind the user data. Cutting the user data first would
  // move the name two bytes forward and make kNameLen wrong.
  none.erase(kNameLen + 4, 2);
  std::memcpy(none.data() + kNameLen, &negative[1], 4);
  none.erase(kUserDataLen + 4, 2);
  std::memcpy(none.data() + kUserDataLen, &negative[0], 4);
  TMemoryStream s;
  s.WriteBuffer(none.data(), int64_t(none.size()));
  s.SetPosition(0);
  TIELayer dst(nullptr, nullptr, false);
  SetUserData(dst, "old");
  // The leading record length still counts the four erased bytes, and the load is expected to
  // succeed all the same. The old block must be released, and the image behind the shortened
  // fields must still be found, 3 pixels wide.
  dst.LoadInfo(s);
  EXPECT_EQ(dst.UserDataLen, 0);
  EXPECT_EQ(dst.UserData, nullptr);
  EXPECT_EQ(dst.Name, "");
  EXPECT_EQ(dst.Bitmap->Width(), 3);
}

}  // namespace ie_layer_test
