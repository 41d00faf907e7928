// The processing component: its frame over a scripted view (selection write-back, refresh
// calls), attachment, undo and redo of images, selections, objects and layers, and the
// small operations with the cases their definitions pin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/imagingproc.h"
#include "platform/Clipboard.h"
#include "tests/imaging/FakeImagingView.h"

namespace imaging_proc_test {

using imagingtest::TFakeView;

namespace {

// Each pixel is (20x + seed, 30y + seed, xy + seed), cut to a byte. It depends on position and
// seed but not on the picture's size, so two patterns with one seed agree wherever they overlap,
// and different seeds shift each channel by a constant until a value passes 255.
void Pattern24(TIEBitmap& b, int32_t w, int32_t h, uint8_t seed = 0) {
  b.SetLocation(ieMemory);
  b.Allocate(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(x * 20 + seed), uint8_t(y * 30 + seed), uint8_t(x * y + seed)));
}

// The three suite names ImagingProcFrame, ImagingProcUndo and ImagingProcOps are aliases of this
// fixture. They group the tests without sharing state, because GoogleTest builds a new fixture
// object for each test; the unit's set-up therefore runs many times in one process and has to
// tolerate that.
struct ProcFixture : ::testing::Test {
  void SetUp() override { InitImagingProcUnit(); }
};

}  // namespace

using ImagingProcFrame = ProcFixture;

TEST_F(ImagingProcFrame, OnlyMaskedPixelsChange) {
  TFakeView view;
  Pattern24(*view.Image, 8, 6);
  TIEBitmap before;
  before.Assign(view.Image);
  view.Mask.AllocateBits(8, 6, 1);
  const TIEPoint tri[] = {{2, 1}, {6, 1}, {2, 5}};
  view.Mask.DrawPolygon(1, tri, 3);
  // The polygon is handed over besides the mask because GetReSel reports both; the mask alone
  // decides which pixels change.
  view.Poly.assign(tri, tri + 3);
  view.HasSelection = true;
  TImagingProc proc;
  proc.SetAttachedImaging(&view);
  EXPECT_EQ(proc.AttachedIEBitmap(), view.Image);
  EXPECT_EQ(proc.GetDPIX(), 150);
  EXPECT_EQ(proc.GetBackground(), 0x123456);
  int32_t x1, y1, x2, y2, n;
  std::vector<TIEPoint> poly;
  TIEMask* mask;
  ASSERT_TRUE(proc.GetReSel(x1, y1, x2, y2, poly, n, mask));
  EXPECT_EQ(n, 3);
  // The mask's X2 and Y2 are the last selected column and row, while the component returns a right
  // and bottom edge just past them, hence the + 1.
  EXPECT_EQ((std::array{x1, y1, x2, y2}), (std::array{view.Mask.X1(), view.Mask.Y1(), view.Mask.X2() + 1, view.Mask.Y2() + 1}));
  int finished = 0;
  proc.OnFinishWork = [&](TObject*) { ++finished; };
  proc.Fill(MakeRGB(255, 0, 0));
  EXPECT_EQ(finished, 1);
  int changed = 0;
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool in = view.Mask.GetPixel(x, y) != 0;
      // The expected value is taken per pixel from the mask itself, so the slanted side of the
      // triangle is checked exactly as the mask drew it.
      const TRGB want = in ? MakeRGB(255, 0, 0) : before.GetPixels_ie24RGB(x, y);
      EXPECT_EQ(view.Image->GetPixels_ie24RGB(x, y), want) << x << "," << y;
      changed += in;
    }
  // Guards the loop above: with an empty mask it would pass without a single filled pixel having
  // been checked.
  EXPECT_GT(changed, 3);
  // The view must hear Update before ImageChange, with no other logged call between the two.
  EXPECT_NE(view.Log.find("Update;ImageChange;"), std::string::npos);

  // Without a selection the whole image changes.
  view.HasSelection = false;
  proc.Fill(MakeRGB(0, 0, 9));
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(view.Image->GetPixels_ie24RGB(x, y), MakeRGB(0, 0, 9));
}

TEST_F(ImagingProcFrame, MaskLargerThanImageStaysInside) {
  TFakeView view;
  Pattern24(*view.Image, 4, 4);
  view.Mask.AllocateBits(40, 40, 1);
  // The selection runs to 39 on a 4 x 4 picture. Only columns and rows 2 and 3 exist, so the
  // write-back has to clip to the image or it would write past its rows.
  view.Mask.SetRectangle(2, 2, 39, 39, 1);
  view.HasSelection = true;
  TImagingProc proc;
  proc.SetAttachedImaging(&view);
  proc.Fill(MakeRGB(1, 2, 3));
  EXPECT_EQ(view.Image->GetPixels_ie24RGB(3, 3), MakeRGB(1, 2, 3));
  // The pattern has (20, 30, 1) here, outside the selection, and must keep it.
  EXPECT_NE(view.Image->GetPixels_ie24RGB(1, 1), MakeRGB(1, 2, 3));
}

TEST_F(ImagingProcFrame, AttachmentAndViewLifetime) {
  TImagingProc proc;
  TIEBitmap own;
  Pattern24(own, 3, 3);
  {
    TFakeView view;
    Pattern24(*view.Image, 5, 5);
    proc.SetAttachedImaging(&view);
    // Attaching registers the component with the view; this link is how it later learns of a
    // replaced bitmap or of the view's end.
    EXPECT_EQ(view.Registrations(), 1u);
    // Nil while a view is attached keeps the view's bitmap.
    proc.SetAttachedIEBitmap(nullptr);
    EXPECT_EQ(proc.AttachedIEBitmap(), view.Image);
    // The view replaces its bitmap: the component follows.
    TIEBitmap other;
    Pattern24(other, 7, 2);
    view.ReplaceBitmap(&other);
    EXPECT_EQ(proc.AttachedIEBitmap(), &other);
    proc.Fill(MakeRGB(9, 9, 9));
    EXPECT_EQ(other.GetPixels_ie24RGB(6, 1), MakeRGB(9, 9, 9));
    // The replacement bitmap is declared after the view and so destroyed before it. Without
    // putting the layer's own bitmap back, view and component would still point to a dead bitmap
    // while the view is torn down.
    view.ReplaceBitmap(view.Layer(0)->Bitmap());
  }  // the view goes away: the component keeps nothing of it
  EXPECT_EQ(proc.AttachedImaging(), nullptr);
  ASSERT_NE(proc.AttachedIEBitmap(), nullptr);
  // After the view's end AttachedIEBitmap() is an empty bitmap and not null, so operations need no
  // separate case for a detached component.
  EXPECT_TRUE(proc.AttachedIEBitmap()->IsEmpty());
  proc.Fill(MakeRGB(1, 1, 1));  // on its own empty bitmap: no access to the dead view

  // A view without a TIEBitmap: the component wraps its platform bitmap.
  TFakeView pview;
  TBitmap pb;
  pb.SetBitCount(24);
  pb.SetSize(4, 3);
  // With no TIEBitmap in the view, the component must take the platform bitmap instead.
  pview.Image = nullptr;
  pview.PlatformBitmap = &pb;
  proc.SetAttachedImaging(&pview);
  EXPECT_EQ(proc.AttachedBitmap(), &pb);
  EXPECT_EQ(proc.AttachedIEBitmap()->Width(), 4);
  proc.Fill(MakeRGB(10, 20, 30));
  // Reading the last row of the platform bitmap shows that Fill wrote through the wrapper into the
  // same pixels and not into a copy.
  EXPECT_EQ(pb.ScanLine(2)[0], 30);  // b, g, r
  EXPECT_EQ(pb.ScanLine(2)[2], 10);
  proc.SetAttachedIEBitmap(&own);
  EXPECT_EQ(proc.AttachedImaging(), nullptr);
  // Attaching a bitmap alone must also withdraw the registration, or the view would go on
  // notifying a component that no longer follows it.
  EXPECT_EQ(pview.Registrations(), 0u);
}

// An operation on a platform bitmap attached alone marks the bitmap changed, so that its
// holder shows it again; with a view the view is told instead and the flag stays clear.
TEST_F(ImagingProcFrame, AttachedPlatformBitmapIsFlaggedModified) {
  TBitmap pb;
  pb.SetBitCount(24);
  pb.SetSize(4, 3);
  pb.ScanLine(1)[0] = 10;
  auto proc = TImagingProc::CreateFromBitmap(&pb);
  // Neither direct writes through ScanLine nor the attachment set the flag; only the operation
  // may.
  EXPECT_FALSE(pb.Modified);
  proc->Negative();
  // The negative of the blue byte 10 is 255 - 10 = 245.
  EXPECT_EQ(pb.ScanLine(1)[0], 245);
  EXPECT_TRUE(pb.Modified);

  TBitmap shown;
  shown.SetBitCount(24);
  shown.SetSize(4, 3);
  TFakeView view;
  view.Image = nullptr;
  view.PlatformBitmap = &shown;
  TImagingProc withView;
  withView.SetAttachedImaging(&view);
  withView.Negative();
  // Nothing was drawn on this bitmap, so its zero bytes become 255. That proves the operation
  // reached it, and the clear flag below is then no sign of skipped work.
  EXPECT_EQ(shown.ScanLine(1)[0], 255);
  EXPECT_FALSE(shown.Modified);
}

using ImagingProcUndo = ProcFixture;

TEST_F(ImagingProcUndo, LimitsAndSmallImages) {
  TIEBitmap b;
  Pattern24(b, 4, 4);
  auto proc = TImagingProc::CreateFromBitmap(&b);
  EXPECT_FALSE(proc->AutoUndo);
  int saves = 0;
  proc->OnSaveUndo = [&](TObject*, TIEUndoSource) { ++saves; };
  // A limit of 0 switches undo off entirely: no snapshot is taken and OnSaveUndo does not fire
  // either.
  proc->UndoLimit = 0;
  proc->SaveUndo(ieuImage);
  EXPECT_EQ(proc->UndoCount(), 0);
  EXPECT_EQ(saves, 0);
  proc->UndoLimit = 1;
  proc->SaveUndoCaptioned("a");
  proc->SaveUndoCaptioned("b");
  // With a limit of 1 the second save pushes out the first, and position 0 is the newest entry.
  EXPECT_EQ(proc->UndoCount(), 1);
  EXPECT_EQ(proc->UndoCaptions(0), "b");
  EXPECT_EQ(saves, 2);
  // A selection snapshot needs a view: nothing saved, the newest caption keeps its text.
  proc->SaveUndoCaptioned("sel", ieuSelection);
  EXPECT_EQ(proc->UndoCaptions(0), "b");
  EXPECT_EQ(saves, 3);  // the event comes also when nothing was saved

  TIEBitmap one;
  Pattern24(one, 1, 1);
  TObject owner;
  TImagingProc p2(&owner);  // an owner: AutoUndo
  EXPECT_TRUE(p2.AutoUndo);
  p2.SetAttachedIEBitmap(&one);
  // AutoUndo is on, yet a 1 x 1 picture leaves no snapshot, neither from an operation nor from the
  // explicit call after it.
  p2.Fill(MakeRGB(1, 2, 3));
  EXPECT_EQ(p2.UndoCount(), 0);
  p2.SaveUndo(ieuImage);  // 1 x 1: no snapshot
  EXPECT_EQ(p2.UndoCount(), 0);
}

TEST_F(ImagingProcUndo, UndoAtRedoAndHandled) {
  TIEBitmap b;
  Pattern24(b, 4, 4);
  TObject owner;
  TImagingProc proc(&owner);
  proc.SetAttachedIEBitmap(&b);
  proc.UndoLimit = 5;
  proc.UndoLocation = ieMemory;
  const TRGB cols[] = {MakeRGB(1, 1, 1), MakeRGB(2, 2, 2), MakeRGB(3, 3, 3)};
  for (int i = 0; i < 3; ++i) {
    // The view index current at the time of saving is stored as the entry's tag; the three entries
    // get 10, 11 and 12.
    proc.fMViewIndex = 10 + i;
    proc.Fill(cols[i]);  // each saves the image before it
  }
  // Position 0 is the newest. It holds colour 2 (saved before the third fill), position 1 holds
  // colour 1 (before the second) and position 2 the pattern. The captions name the operation that
  // followed each snapshot, not its content.
  ASSERT_EQ(proc.UndoCount(), 3);
  EXPECT_EQ(proc.UndoCaptions(0), "Fill (3, 3, 3)");
  EXPECT_EQ(proc.UndoCaptions(2), "Fill (1, 1, 1)");
  EXPECT_EQ(proc.UndoCaptions(3), "");
  EXPECT_EQ(proc.UndoTag(0), 12);
  EXPECT_EQ(proc.UndoPeekAt(0), ieuImage);
  // Positions outside the list answer with ieuUnknown or an empty caption, so callers may probe
  // without checking the count first.
  EXPECT_EQ(proc.UndoPeekAt(3), ieuUnknown);
  EXPECT_EQ(proc.UndoPeekAt(-1), ieuUnknown);
  // Position 1 is the middle entry (the image before the third fill): colour 1.
  proc.UndoAt(1, false);
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), cols[0]);
  // Restoring does not use an entry up: the list keeps its three entries until one is cleared, and
  // the later steps of this test rely on that.
  EXPECT_EQ(proc.UndoCount(), 3);
  proc.UndoAt(7, false);  // outside: nothing
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), cols[0]);

  // With AutoRedo the current image goes to the redo list with the entry's tag, no caption.
  proc.Undo(true);
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), cols[1]);
  // The picture before this undo, colour 1, is what goes to the redo list, so the Redo below turns
  // colour 2 back into colour 1.
  ASSERT_EQ(proc.RedoCount(), 1);
  EXPECT_EQ(proc.RedoCaptions(0), "");
  EXPECT_EQ(proc.RedoTag(0), 12);
  proc.Redo();
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), cols[0]);

  // A handler that takes the restore over leaves the image alone.
  bool seen = false;
  proc.OnUndoRedoEvent = [&](TObject*, bool isUndo, TIEUndoSource s, TIEUndoObject* o, int32_t idx, bool& handled) {
    // The event receives the entry's tag, 12 for the newest, and not its position in the list.
    seen = isUndo && s == ieuImage && o && o->Bitmap && idx == 12;
    handled = true;
  };
  proc.Undo(false);
  EXPECT_TRUE(seen);
  // Without the handler the picture would now have colour 2.
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), cols[0]);
  // Removed so that it cannot take over the restores that follow.
  proc.OnUndoRedoEvent = nullptr;

  // UndoRect copies only the (ordered, inclusive) rectangle back.
  proc.UndoRect(2, 2, 1, 1);
  // The corners (2, 2) and (1, 1) come in reverse order and must be sorted; then the pixels from 1
  // to 2 on both axes are copied and (3, 3) keeps its colour.
  EXPECT_EQ(b.GetPixels_ie24RGB(1, 1), cols[1]);
  EXPECT_EQ(b.GetPixels_ie24RGB(3, 3), cols[0]);
  // Both ends lie outside the picture. The rectangle has to be clipped before any width is
  // computed, because INT32_MAX + 1 for an inclusive edge would overflow.
  proc.UndoRect(-100, -100, INT32_MAX, INT32_MAX);
  EXPECT_EQ(b.GetPixels_ie24RGB(3, 3), cols[1]);

  proc.ClearUndoAt(2);  // the oldest
  EXPECT_EQ(proc.UndoCount(), 2);
  EXPECT_EQ(proc.UndoCaptions(1), "Fill (2, 2, 2)");
  // Drops a single entry, two becoming one, while ClearAllUndo below empties the list.
  proc.ClearUndo();
  EXPECT_EQ(proc.UndoCount(), 1);
  proc.ClearAllUndo();
  proc.ClearAllRedo();
  EXPECT_FALSE(proc.CanUndo());
  EXPECT_FALSE(proc.CanRedo());
}

TEST_F(ImagingProcUndo, ViewSourcesAndLayers) {
  TFakeView view;
  Pattern24(*view.Image, 4, 4);
  auto* second = view.AddLayer(2);
  Pattern24(*second->Bitmap(), 3, 3, 50);
  TImagingProc proc;
  proc.UndoLimit = 10;
  proc.SetAttachedImaging(&view);

  view.SelectionId = 7;
  // Each save is followed by a change to what it stored, so a restore that did nothing would be
  // seen. Afterwards position 0 holds the layers, position 1 the objects and position 2 the
  // selection with id 7.
  proc.SaveUndo(ieuSelection);
  view.SelectionId = 8;
  view.Objects = "circle";
  proc.SaveUndo(ieuObject);
  view.Objects = "square";
  view.Layer(0)->Property = 1;
  second->Property = 2;
  proc.SaveUndo(ieuFullLayer);
  view.Layer(0)->Property = 11;
  second->Property = 12;
  TIEBitmap saved;
  saved.Assign(second->Bitmap());
  // Blanks the second layer, so the comparison after the undo can only succeed if its pixels came
  // back from the snapshot.
  second->Bitmap()->Fill(0);

  proc.UndoAt(0);  // layers: both properties back, the current layer's pixels too
  EXPECT_EQ(view.Layer(0)->Property, 1);
  EXPECT_EQ(second->Property, 2);
  EXPECT_TRUE(SameIEBitmap(second->Bitmap(), &saved));
  proc.UndoAt(1);
  EXPECT_EQ(view.Objects, "circle");
  proc.UndoAt(2, true);  // the selection of now goes to the redo list
  EXPECT_EQ(view.SelectionId, 7);
  EXPECT_NE(view.Log.find("LoadSelection1;"), std::string::npos);  // iersMoveToAdapt
  ASSERT_EQ(proc.RedoCount(), 1);
  EXPECT_EQ(proc.RedoPeekAt(0), ieuSelection);
  proc.Redo();
  // The redo entry was made from the selection at the time of the undo, id 8, so that one returns.
  // The undo list still has its three entries.
  EXPECT_EQ(view.SelectionId, 8);
  EXPECT_EQ(proc.UndoCount(), 3);
  proc.SaveUndo(ieuObjectsAndLayers);
  proc.UndoAt(0);
  EXPECT_NE(view.Log.find("SaveAll-1;"), std::string::npos);
  EXPECT_NE(view.Log.find("LoadAll;"), std::string::npos);

  // An image snapshot goes back into the layer that was current when it was saved.
  view.Current = 1;
  // Changing Current does not by itself change the bitmap the component works on; the view has to
  // announce the new one as well.
  view.ReplaceBitmap(second->Bitmap());  // the view shows its current layer
  proc.SaveUndo(ieuImage);
  second->Bitmap()->Fill(0);
  view.Current = 0;
  view.ReplaceBitmap(view.Layer(0)->Bitmap());
  proc.Undo();
  // The view shows layer 0 when Undo runs, yet the pixels must return to the second layer.
  // Restoring into whatever is attached now would overwrite the wrong layer.
  EXPECT_TRUE(SameIEBitmap(second->Bitmap(), &saved));
}

TEST_F(ImagingProcUndo, LayerRecordsCutShortOrLying) {
  TFakeView view;
  Pattern24(*view.Image, 4, 4);
  TImagingProc proc;
  proc.SetAttachedImaging(&view);
  proc.UndoLimit = 3;
  view.Layer(0)->Property = 5;
  // One real snapshot is enough: undo keeps its entry, so each case below rewrites the stream of
  // this same entry.
  proc.SaveUndo(ieuLayer);
  // Rewrite the saved stream through the event: lengths of 0, beyond the end, cut short.
  struct Case {
    std::vector<uint8_t> bytes;
    int loads;
  };
  std::vector<uint8_t> good(25, 0);
  // A record starts with a 4-byte length, low byte first, that counts the whole record: 25. Then
  // follow 16 bytes that name the layer, here all 1, and from byte 20 on the layer's data.
  good[0] = 25;
  std::fill(good.begin() + 4, good.begin() + 20, 1);
  good[20] = 9;
  std::vector<uint8_t> zero = good;
  // A length of 0 would never move the reader forward, so reading has to stop there and not loop.
  zero[0] = 0;
  std::vector<uint8_t> huge = good;
  // Setting the highest length byte makes 0x7F000019, about two thousand million bytes, in a
  // stream of 25.
  huge[3] = 0x7F;
  // Twelve bytes end in the middle of the layer's name.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 12);
  std::vector<uint8_t> other = good;
  std::fill(other.begin() + 4, other.begin() + 20, 9);  // no such layer: skipped by its length
  std::vector<uint8_t> two = other;
  // The first record names an unknown layer and is stepped over by its 25 bytes; the second must
  // then still be found and loaded once.
  two.insert(two.end(), good.begin(), good.end());
  const Case cases[] = {{good, 1}, {zero, 0}, {huge, 0}, {cut, 0}, {other, 0}, {two, 1}, {{}, 0}};
  for (const Case& c : cases) {
    view.Layer(0)->Loads = 0;
    // The handler leaves the handled flag alone, so after rewriting the stream the component goes
    // on with its own restore. The write leaves the position at the end, and the component has to
    // rewind before it reads.
    proc.OnUndoRedoEvent = [&](TObject*, bool, TIEUndoSource, TIEUndoObject* o, int32_t, bool&) {
      o->Stream->SetSize(0);
      o->Stream->Seek(0, soBeginning);
      // An empty vector may return a null data pointer, so the write is skipped and the stream
      // stays empty.
      if (!c.bytes.empty()) o->Stream->Write(c.bytes.data(), int32_t(c.bytes.size()));
    };
    proc.Undo();
    EXPECT_EQ(view.Layer(0)->Loads, c.loads) << c.bytes.size();
  }
}

using ImagingProcOps = ProcFixture;

// Two 24-bit pictures of equal size and pixels; the padding after each row's last pixel is
// not the picture's and is never compared.
::testing::AssertionResult SamePixels24(TIEBitmap* A, TIEBitmap* B) {
  // A null picture is a failed comparison and not a crash, so results of GetHSVChannel can be
  // passed in unchecked.
  if (!A || !B) return ::testing::AssertionFailure() << "no picture";
  if (A->Width() != B->Width() || A->Height() != B->Height())
    return ::testing::AssertionFailure() << "sizes differ";
  for (int32_t y = 0; y < A->Height(); ++y)
    for (int32_t x = 0; x < A->Width(); ++x) {
      const TRGB a = A->GetPixels_ie24RGB(x, y), b = B->GetPixels_ie24RGB(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b) return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    }
  return ::testing::AssertionSuccess();
}

TEST_F(ImagingProcOps, Channels) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  b.Allocate(3, 1, ie24RGB);
  b.SetPixels_ie24RGB(0, 0, MakeRGB(255, 0, 0));
  b.SetPixels_ie24RGB(1, 0, MakeRGB(0, 0, 255));
  b.SetPixels_ie24RGB(2, 0, MakeRGB(128, 128, 128));
  auto proc = TImagingProc::CreateFromBitmap(&b);
  auto red = proc->GetRGBChannel(iecRed);
  ASSERT_TRUE(red);
  // A channel comes back as a gray 24-bit picture: the red value 255 is repeated in all three
  // bytes.
  EXPECT_EQ(red->GetPixels_ie24RGB(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(red->GetPixels_ie24RGB(1, 0), MakeRGB(0, 0, 0));
  int fin = 0;
  proc->OnFinishWork = [&](TObject*) { ++fin; };
  EXPECT_EQ(proc->GetRGBChannel(TIEChannel(7)), nullptr);
  // An unknown channel yields no picture but still reports the end of the work once.
  EXPECT_EQ(fin, 1);
  auto h0 = proc->GetHSVChannel(0), h7 = proc->GetHSVChannel(7);
  // A channel number out of range is treated as 0, the hue.
  EXPECT_TRUE(SamePixels24(h0.get(), h7.get()));
  EXPECT_EQ(h0->GetPixels_ie24RGB(0, 0).r, 0);           // pure red: H 0
  // Hue 0 to 359 is stretched over 0 to 255: 240 * 255 / 359 gives 170 in integer division.
  EXPECT_EQ(h0->GetPixels_ie24RGB(1, 0).r, 240 * 255 / 359);  // blue: H 240
  TIEBitmap H, S, V;
  proc->GetHSVChannelAll(&H, &S, &V);
  // Gray has no hue and no saturation; both are stored as 0, and V is the common level.
  EXPECT_EQ(H.GetPixels_ie24RGB(2, 0).r, 0);
  EXPECT_EQ(S.GetPixels_ie24RGB(2, 0).r, 0);
  EXPECT_EQ(V.GetPixels_ie24RGB(2, 0).r, 128);
  // A hue of 359.
  b.SetPixels_ie24RGB(0, 0, MakeRGB(255, 0, 5));
  int32_t hh, ss, vv;
  RGBToHSV(MakeRGB(255, 0, 5), hh, ss, vv);
  // Checks the premise first: the hue of (255, 0, 5) is 358.8 and rounds to 359, the highest
  // value, which must map to 255 and not wrap round.
  ASSERT_EQ(hh, 359);
  EXPECT_EQ(proc->GetHSVChannel(0)->GetPixels_ie24RGB(0, 0).r, 255);
}

TEST_F(ImagingProcOps, FillAcrossFormats) {
  struct {
    TIEPixelFormat pf;
    TRGB c;
    uint8_t want0;  // first byte of row 0 afterwards
  } cases[] = {
      {ie1g, MakeRGB(0, 255, 255), 0x00},   {ie1g, MakeRGB(1, 0, 0), 0xFF},
      {ie8g, MakeRGB(255, 0, 0), 53},       {ie24RGB, MakeRGB(1, 2, 3), 3},
      {ie16g, MakeRGB(7, 0, 0), 7},         {ie48RGB, MakeRGB(0, 0, 2), 0},
  };
  // In 1-bit pictures red 0 clears the bits despite full green and blue, and red 1 already sets
  // them. In 24 bits the first byte is blue, hence 3. The 16-bit gray picture takes the red value
  // 7 unscaled, low byte first.
  for (auto& c : cases) {
    TIEBitmap b;
    b.SetLocation(ieMemory);
    b.Allocate(10, 3, c.pf);
    // Row 0 starts with a mixed bit pattern, so a fill that skipped it would match none of the
    // expected bytes.
    std::memset(b.ScanLine(0), 0x5A, size_t(b.Rowlen()));
    auto proc = TImagingProc::CreateFromBitmap(&b);
    proc->Fill(c.c);
    EXPECT_EQ(b.ScanLine(0)[0], c.want0) << int(c.pf);
    if (c.pf == ie1g) {
      // Ten 1-bit pixels put two into the second byte; only their two high bits belong to the
      // picture and are compared.
      EXPECT_EQ(b.ScanLine(2)[1] & 0xC0, c.want0 & 0xC0);
    }
  }
}

TEST_F(ImagingProcOps, PaintMarkAndIsolatedPixels) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  b.Allocate(5, 5, ie24RGB);
  b.Fill(0);
  auto proc = TImagingProc::CreateFromBitmap(&b);
  // The argument is the gap between painted pixels, so 1 paints each second pixel of each second
  // row and 0 paints the whole picture.
  proc->PaintMark(1, MakeRGB(9, 9, 9));
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x)
      EXPECT_EQ(b.GetPixels_ie24RGB(x, y).r, (x % 2 == 0 && y % 2 == 0) ? 9 : 0) << x << "," << y;
  proc->PaintMark(0, MakeRGB(4, 4, 4));
  EXPECT_EQ(b.GetPixels_ie24RGB(3, 1).r, 4);
  proc->PaintMark(-5, MakeRGB(6, 6, 6));  // below 0 counts as 0
  EXPECT_EQ(b.GetPixels_ie24RGB(4, 4).r, 6);

  TIEBitmap m;
  m.SetLocation(ieMemory);
  m.Allocate(8, 6, ie1g);
  m.Fill(0);
  m.SetPixels_ie1g(1, 1, true);  // alone
  m.SetPixels_ie1g(5, 3, true);  // a pair
  m.SetPixels_ie1g(6, 3, true);
  auto p2 = TImagingProc::CreateFromBitmap(&m);
  // The second argument is the largest group that is removed: 1 takes the single pixel and spares
  // the pair, 2 takes the pair as well.
  p2->RemoveIsolatedPixels(1, 1);
  EXPECT_FALSE(m.GetPixels_ie1g(1, 1));
  EXPECT_TRUE(m.GetPixels_ie1g(5, 3));
  EXPECT_TRUE(m.GetPixels_ie1g(6, 3));
  p2->RemoveIsolatedPixels(1, 2);
  EXPECT_FALSE(m.GetPixels_ie1g(5, 3));
}

TEST_F(ImagingProcOps, DensityAndGrayHistograms) {
  TIEBitmap b;
  b.SetLocation(ieMemory);
  b.Allocate(6, 4, ie24RGB);
  b.Fill(0xFFFFFF);
  auto proc = TImagingProc::CreateFromBitmap(&b);
  std::vector<int32_t> v, h;
  proc->CalcDensityHistogram(v, h, 100, 100);
  // The first vector has one entry per row and the second one per column. A fully white picture
  // reaches the given maximum of 100 in each entry.
  EXPECT_EQ(v, std::vector<int32_t>(4, 100));
  EXPECT_EQ(h, std::vector<int32_t>(6, 100));

  TIEBitmap m;
  m.SetLocation(ieMemory);
  m.Allocate(10, 1, ie1g);
  m.Fill(0);
  for (int x : {0, 4, 9}) m.SetPixels_ie1g(x, 0, true);
  int32_t hist[256];
  CalcGrayHistogram(&m, hist);
  // A 1-bit picture is counted in bins 0 and 1, not 0 and 255: three set pixels out of ten.
  EXPECT_EQ(hist[0], 7);
  EXPECT_EQ(hist[1], 3);
  TIEBitmap f;
  f.SetLocation(ieMemory);
  f.Allocate(3, 1, ie32f);
  f.SetPixels_ie32f(0, 0, std::nanf(""));
  f.SetPixels_ie32f(1, 0, 1e30f);
  f.SetPixels_ie32f(2, 0, -5);
  CalcGrayHistogram(&f, hist);
  // NaN and -5 both count as 0 and 1e30 as 255. The value must be limited before it becomes an
  // index, since converting an out-of-range float to an integer is undefined in C++.
  EXPECT_EQ(hist[0], 2);
  EXPECT_EQ(hist[255], 1);

  uint8_t out[2] = {0xFF, 0x00};
  TIEThresholdBitWriter w{out, 128};
  for (uint32_t px : {0x000000u, 0xFFFFFFu, 0x7F7F7Fu, 0x808080u, 0u, 0u, 0u, 0u, 0xFFFFFFu})
    w.Put(px);
  // Pixels go in from the highest bit down: 0, 1, 0, 1 and four zeros make 0x50. Level 127 is
  // below the threshold and 128 counts as reached. The byte started as 0xFF, so zeros have to be
  // written too.
  EXPECT_EQ(out[0], 0x50);
  // The ninth pixel opens the next byte at its highest bit.
  EXPECT_EQ(out[1], 0x80);
}

TEST_F(ImagingProcOps, ComparisonAndGamma) {
  TIEBitmap a, b;
  Pattern24(a, 5, 4, 20);
  Pattern24(b, 5, 4, 10);  // every channel darker by 10
  auto proc = TImagingProc::CreateFromBitmap(&a);
  double v[10];
  EXPECT_FALSE(proc->ComputeImageEquality(&b, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]));
  // The seeds differ by 10 and no channel wraps in a 5 x 4 pattern, whose largest value is 90 + 20
  // = 110, so the difference is exactly 10 at each pixel.
  EXPECT_EQ(v[6], 10);
  EXPECT_EQ(v[7], 10);
  EXPECT_EQ(v[8], 10);
  TIEBitmap a2;
  a2.Assign(&a);
  EXPECT_TRUE(proc->ComputeImageEquality(&a2, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]));
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(proc->CompareWith(&a2, nullptr), 1);
  TIEBitmap small;
  Pattern24(small, 3, 2, 20);
  // One variable stands in for the ten outputs: if any of them were written on a size mismatch, -7
  // would be lost.
  double keep = -7;
  EXPECT_FALSE(proc->ComputeImageEquality(&small, keep, keep, keep, keep, keep, keep, keep, keep, keep, keep));
  EXPECT_EQ(keep, -7);
  // Unlike ComputeImageEquality, CompareWith accepts other sizes. Both patterns use seed 20, so
  // the shared 3 x 2 area is identical and the result is 1.
  EXPECT_EQ(proc->CompareWith(&small, nullptr), 1);  // the common top-left area
  TIEBitmap white, black, diff;
  white.SetLocation(ieMemory);
  white.Allocate(2, 2, ie24RGB);
  white.Fill(0xFFFFFF);
  black.SetLocation(ieMemory);
  black.Allocate(3, 3, ie24RGB);
  black.Fill(0);
  diff.Allocate(1, 1, ie8g);
  auto pw = TImagingProc::CreateFromBitmap(&white);
  EXPECT_EQ(pw->CompareWith(&black, &diff), 0);
  // The difference picture is resized from 1 x 1 to the common area of the 2 x 2 and 3 x 3
  // pictures.
  EXPECT_EQ(diff.Width(), 2);
  EXPECT_EQ(diff.GetPixels_ie8(1, 1), 255);
  // No common area: 0, not a division by zero.
  TIEBitmap empty;
  empty.SetLocation(ieMemory);
  empty.Allocate(0, 0, ie24RGB);
  empty.SetPixelFormat(ie24RGB);
  EXPECT_EQ(pw->CompareWith(&empty, &diff), 0);

  // Gamma: 1 changes nothing; one channel changes only its byte; bad values change nothing.
  TIEBitmap g;
  Pattern24(g, 6, 3, 33);
  TIEBitmap g0;
  g0.Assign(&g);
  auto pg = TImagingProc::CreateFromBitmap(&g);
  pg->GammaCorrect(1, IECH(iecRed) | IECH(iecGreen) | IECH(iecBlue));
  EXPECT_TRUE(SameIEBitmap(&g, &g0));
  // The exponent is 1 / gamma, so 0 has to be turned away before the division; the other values
  // must not reach the table either.
  for (double bad : {0.0, -2.0, std::nan(""), double(INFINITY)}) {
    pg->GammaCorrect(bad, IECH(iecRed));
    EXPECT_TRUE(SameIEBitmap(&g, &g0)) << bad;
  }
  pg->GammaCorrect(2.2, IECH(iecRed));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const TRGB p = g.GetPixels_ie24RGB(x, y), q = g0.GetPixels_ie24RGB(x, y);
      EXPECT_EQ(p.g, q.g);
      EXPECT_EQ(p.b, q.b);
      // For example, red 33 becomes (33 / 255) to the power 1 / 2.2, which is 0.395, times 255 =
      // 100.7, rounded to 101.
      EXPECT_EQ(p.r, uint8_t(std::nearbyint(std::pow(q.r / 255.0, 1 / 2.2) * 255)));
    }
  // An extreme exponent stays in range: 1 / 1e-300 is infinite, so every blue level below
  // 255 goes to 0 and 255 stays, as (v / 255) to that power gives.
  TIEBitmap before;
  before.Assign(&g);
  pg->GammaCorrect(1e-300, IECH(iecBlue));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      // The blue levels here run from 33 to 5 * 2 + 33 = 43, all below 255.
      const TRGB p = g.GetPixels_ie24RGB(x, y), q = before.GetPixels_ie24RGB(x, y);
      EXPECT_EQ(p.r, q.r);
      EXPECT_EQ(p.g, q.g);
      EXPECT_EQ(p.b, q.b == 255 ? 255 : 0) << x << "," << y;
    }
}

TEST_F(ImagingProcOps, PenMarker) {
  TFakeView view;
  view.Image->SetLocation(ieMemory);
  view.Image->Allocate(9, 9, ie24RGB);
  view.Image->Fill(0);
  view.Image->SetPixels_ie24RGB(4, 5, MakeRGB(30, 0, 0));  // beyond the tolerance
  TImagingProc proc;
  proc.SetAttachedImaging(&view);
  proc.PaintPenMarker(4, 4, 1, 0x0000FF, 0, 10);
  // The marker colour is a TColor with red in its lowest byte, so 0x0000FF paints pure red.
  EXPECT_EQ(view.Image->GetPixels_ie24RGB(4, 4), MakeRGB(255, 0, 0));
  EXPECT_EQ(view.Image->GetPixels_ie24RGB(4, 3), MakeRGB(0, 0, 0));
  EXPECT_NE(view.Log.find("UpdateRect(16,26,21,31);"), std::string::npos) << view.Log;
  proc.PaintPenMarker(4, 4, 2, 0x00FF00, 0, 10);
  // Width 2 reaches the black neighbour above. The neighbour below has red 30, which is more than
  // 10 away from the reference colour 0, and stays.
  EXPECT_EQ(view.Image->GetPixels_ie24RGB(4, 3), MakeRGB(0, 255, 0));
  EXPECT_EQ(view.Image->GetPixels_ie24RGB(4, 5), MakeRGB(30, 0, 0));
  // Computing the marker's edges from this width must not overflow before they are clipped to the
  // 9 x 9 picture.
  proc.PaintPenMarker(4, 4, INT32_MAX, 0x0000FF, 0, 10);  // a huge width ends at the border
  EXPECT_EQ(view.Image->GetPixels_ie24RGB(0, 0), MakeRGB(255, 0, 0));
  // Outside the picture: nothing changes.
  TIEBitmap before;
  before.Assign(view.Image);
  // A marker of width 3 around x = -1 would overlap column 0, but a centre outside the picture
  // paints nothing.
  proc.PaintPenMarker(-1, 4, 3, 0x00FF00, 0, 10);
  proc.PaintPenMarker(4, 30, 3, 0x00FF00, 0, 10);
  EXPECT_TRUE(SameIEBitmap(view.Image, &before));
}

TEST(ImagingProcUnit, PresetsAndTables) {
  InitImagingProcUnit();
  // The second call must leave the presets as they are; a repeated entry would appear at index 9,
  // which is checked below to have no name.
  InitImagingProcUnit();
  ASSERT_GE(PresetFilterCount(), 9);
  struct {
    int idx;
    const char* name;
    // The corner weight, the centre weight and the divisor. "None" has divisor 0, so code that
    // applies a filter cannot simply divide by this value.
    int32_t v00, v11, div;
  } cases[] = {{0, "None", 0, 1, 0},         {1, "Blur", 1, 1, 9},          {2, "Edges", 1, -8, 1},
               {3, "Emboss", -1, 1, 1},      {4, "High Pass 1", 0, 5, 1},   {5, "High Pass 2", -1, 9, 1},
               {6, "High Pass 3", 1, 5, 1},  {7, "Low Pass 1", 1, 1, 10},   {8, "Low Pass 2", 1, 4, 16}};
  for (auto& c : cases) {
    TGraphFilter f;
    std::string name;
    ASSERT_TRUE(GetPresetFilter(c.idx, f, &name));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(PresetFilterName(c.idx), c.name);
    EXPECT_EQ(f.Values[0][0], c.v00);
    EXPECT_EQ(f.Values[1][1], c.v11);
    EXPECT_EQ(f.Divisor, c.div);
  }
  EXPECT_EQ(PresetFilterName(9), "");
  EXPECT_EQ(PresetFilterName(-1), "");
  TGraphFilter f{};
  EXPECT_FALSE(GetPresetFilter(-1, f));
  // Each table row expands one byte to 8 pixels of 3 bytes. The highest bit fills bytes 0 to 2 and
  // the lowest bytes 21 to 23, so byte 3 already belongs to the second pixel.
  EXPECT_EQ(ExpandTable1To24[0x80][0], 0xFF);
  EXPECT_EQ(ExpandTable1To24[0x80][3], 0x00);
  EXPECT_EQ(ExpandTable1To24[0x01][23], 0xFF);
  EXPECT_NE(IERawClipboardFormat(), 0u);
  // Registering the same name again must return the same number. Programs that exchange this data
  // find each other by the name, so its spelling must not change.
  EXPECT_EQ(IERawClipboardFormat(), Platform::RegisterClipboardFormat("imaging raw format"));
}

TEST_F(ImagingProcOps, GrayHistogramOfConvertedFormats) {
  // The formats the PNG oracle cannot reach: one pixel each, gray through the RGB it stands for.
  struct {
    TIEPixelFormat pf;
    // Raw bytes in storage order. The 32-bit RGB pixel is stored blue first, so 10, 20, 30 is red
    // 30, green 20, blue 10, and the fourth byte does not count. In the second CMYK case cyan 0 is
    // full ink, giving red 0, and 200 scales green and blue to 200.
    std::vector<uint8_t> px;
    int32_t bin;
  } cases[] = {
      {ieCMYK, {255, 255, 255, 255}, 255},                  // stored inverted: no ink is white
      {ieCMYK, {0, 255, 255, 200}, GetIEGlobalSettings().GrayOf(0, 200, 200)},
      {ie32RGB, {10, 20, 30, 99}, GetIEGlobalSettings().GrayOf(30, 20, 10)},
      {ieCIELab, {255, 0, 0}, TRGBToGray(CIELabToRGB(TCIELab{255, 0, 0}))},
      {ie32f, {0, 0, 0, 63}, 127},                          // 0.5
  };
  for (auto& c : cases) {
    TIEBitmap b;
    b.SetLocation(ieMemory);
    b.Allocate(1, 1, c.pf);
    // The bytes are copied in directly, past the setters, so the test fixes the memory layout as
    // well as the conversion.
    std::memcpy(b.ScanLine(0), c.px.data(), c.px.size());
    int32_t hist[256];
    CalcGrayHistogram(&b, hist);
    EXPECT_EQ(hist[c.bin], 1) << int(c.pf);
  }
}

TEST_F(ImagingProcFrame, LegacyBitmapAndBackground) {
  TFakeView view;
  Pattern24(*view.Image, 3, 3);
  TImagingProc proc;
  proc.SetAttachedImaging(&view);
  view.Legacy = true;
  // A 24-bit request leaves the view on its legacy bitmap; the 48-bit one below makes it give that
  // up.
  proc.CheckLegacyBitmap(ie24RGB);
  EXPECT_TRUE(view.Legacy);
  proc.CheckLegacyBitmap(ie48RGB);
  EXPECT_FALSE(view.Legacy);
  proc.SetBackground(0x0000FF);
  // With a view attached the background is stored in the view; the component without one keeps its
  // own value and takes its resolution from the global settings.
  EXPECT_EQ(view.Background(), 0x0000FF);
  TImagingProc alone;
  alone.SetBackground(5);
  EXPECT_EQ(alone.GetBackground(), 5);
  EXPECT_EQ(alone.GetDPIX(), GetIEGlobalSettings().DefaultDPIX);
  EXPECT_EQ(TImagingProc::ImagingVersion(), "5.2.0");
  EXPECT_EQ(alone.PreviewsParams(), (1 << prppShowResetButton) | (1 << prppHardReset));
}

}  // namespace imaging_proc_test
