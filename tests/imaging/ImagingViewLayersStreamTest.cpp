// Layer merging and the layers and view-state streams of the image view: the two-layer
// merge against a numpy model, list merges and flattening, layers files read by a Python
// struct/zlib reader and checked with pngcheck, write-read-write identity, old versions,
// damaged files, the view state, and the load/save component's layers and PSD paths (the
// PSD composite read back by python3-pil).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "framework/SysUtils.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/layer/IELayer.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/ImagingVect.h"
#include "imaging/view/imagingview.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/imaging/ViewRig.h"
#include "platform/Windows.h"

namespace imaging_view_layers_stream_test {

using TView = IEViews::TImagingView;

namespace {

std::string Oracle() { return testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/layers_oracle.py "; }

void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
}

unsigned long zlib_crc(const std::string& S) { return crc32(0, reinterpret_cast<const Bytef*>(S.data()), uInt(S.size())); }

std::string StreamBytes(TMemoryStream& S) { return std::string(static_cast<const char*>(S.Memory()), size_t(S.GetSize())); }

void FillPattern(TIEBitmap* B, uint32_t Seed) {
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x)
      B->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 13 + Seed), uint8_t(y * 29 + Seed * 3), uint8_t((x ^ y) + Seed * 7)});
}

// ---- merge against numpy -----------------------------------------------------------------

std::string Json(TIEBitmap* B, bool Alpha) {
  std::ostringstream o;
  o << "\"px\":[";
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x) {
      const TRGB p = B->GetPixels_ie24RGB(x, y);
      o << (x || y ? "," : "") << int(p.b) << "," << int(p.g) << "," << int(p.r);
    }
  o << "],\"a\":";
  if (Alpha && B->HasAlphaChannel()) {
    o << "[";
    TIEBitmap* a = B->AlphaChannel();
    for (int32_t y = 0; y < B->Height(); ++y)
      for (int32_t x = 0; x < B->Width(); ++x) o << (x || y ? "," : "") << int(a->ScanLine(y)[x]);
    o << "]";
  } else {
    o << "null";
  }
  return o.str();
}

std::string JsonLayer(TIELayer* L) {
  std::ostringstream o;
  o.precision(17);
  o << "{\"x\":" << L->PosX << ",\"y\":" << L->PosY << ",\"w\":" << L->Bitmap->Width() << ",\"h\":" << L->Bitmap->Height()
    << ",\"T\":" << L->Transparency << ",\"O\":" << L->Opacity << ",\"op\":" << int(L->Operation)
    << ",\"cropped\":" << (L->Cropped ? "true" : "false") << "," << Json(L->Bitmap, true) << "}";
  return o.str();
}

TEST(ImagingViewMerge, PairMatchesNumpyModel) {
  std::mt19937 rng(20261213);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  const int32_t ops[] = {ielNormal, ielAdd, ielSub, ielMul, ielXOR, ielMAX, ielMIN, ielAverage};
  const int32_t transp[] = {0, 1, 128, 254, 255, 300};
  const double opac[] = {0.0, 0.25, 0.5, 0.7, 1.0};
  testsupport::TempDir dir;
  const std::string path = (dir.Path() / "merge.jsonl").string();
  std::ofstream out(path);
  auto makeLayer = [&](bool AllowAlpha) {
    auto* b = new TIEBitmap(pick(1, 9), pick(1, 9), ie24RGB);
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(pick(0, 255)), uint8_t(pick(0, 255)), uint8_t(pick(0, 255))});
    if (AllowAlpha && pick(0, 2) > 0) {
      TIEBitmap* a = b->AlphaChannel();
      const bool extremes = pick(0, 3) == 0;
      for (int32_t y = 0; y < a->Height(); ++y)
        for (int32_t x = 0; x < a->Width(); ++x) a->ScanLine(y)[x] = uint8_t(extremes ? pick(0, 1) * 255 : pick(0, 255));
      a->SyncFull();
    }
    auto* L = new TIELayer(nullptr, b, true);
    L->PosX = pick(-6, 6);
    L->PosY = pick(-6, 6);
    L->Transparency = transp[pick(0, 5)];
    L->Opacity = opac[pick(0, 4)];
    return std::unique_ptr<TIELayer>(L);
  };
  for (int32_t id = 0; id < 400; ++id) {
    auto lower = makeLayer(true), upper = makeLayer(true);
    upper->Operation = TIERenderOperation(ops[pick(0, 7)]);
    upper->Cropped = pick(0, 2) == 0;
    std::unique_ptr<TIELayer> mask;
    if (pick(0, 2) == 0) {
      auto* mb = new TIEBitmap(pick(1, 9), pick(1, 9), ie8g);
      for (int32_t y = 0; y < mb->Height(); ++y)
        for (int32_t x = 0; x < mb->Width(); ++x) mb->ScanLine(y)[x] = uint8_t(pick(0, 255));
      mask = std::make_unique<TIELayer>(nullptr, mb, true);
      mask->PosX = pick(-6, 6);
      mask->PosY = pick(-6, 6);
      mask->IsMask = true;
    }
    const bool keep = pick(0, 1) == 1;
    const TColor bg = TColor(pick(0, 0xFFFFFF));
    TIEBitmap dest;
    TView::MergeLayerPair(lower.get(), upper.get(), mask.get(), keep, bg, rfNone, &dest);
    const TRGB bgp = IEViews::ViewColor(bg);
    out << "{\"id\":" << id << ",\"keep\":" << (keep ? "true" : "false") << ",\"bg\":[" << int(bgp.b) << "," << int(bgp.g)
        << "," << int(bgp.r) << "],\"lower\":" << JsonLayer(lower.get()) << ",\"upper\":" << JsonLayer(upper.get());
    if (mask) {
      out << ",\"mask\":{\"x\":" << mask->PosX << ",\"y\":" << mask->PosY << ",\"w\":" << mask->Bitmap->Width()
          << ",\"h\":" << mask->Bitmap->Height() << ",\"v\":[";
      for (int32_t y = 0; y < mask->Bitmap->Height(); ++y)
        for (int32_t x = 0; x < mask->Bitmap->Width(); ++x) out << (x || y ? "," : "") << int(mask->Bitmap->ScanLine(y)[x]);
      out << "]}";
    }
    out << ",\"result\":{\"w\":" << dest.Width() << ",\"h\":" << dest.Height() << "," << Json(&dest, true) << "}}\n";
  }
  out.close();
  int status = 0;
  const std::string said = imagingtest::RunCommand(Oracle() + "merge " + path + " 2>&1", status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("cases 400 bad 0"), std::string::npos) << said;
}

// The merged extents and alpha of the edge cases, checked from their geometry alone.
TEST(ImagingViewMerge, ExtentsAndAlphaOfEdgeCases) {
  struct TCase {
    const char* What;
    int32_t LW, LH, LX, LY, UW, UH, UX, UY;
    bool UCropped, Keep;
    int32_t W, H;
    bool Alpha;
  } cases[] = {
      {"opaque layer inside the background", 100, 100, 0, 0, 20, 20, 10, 10, false, false, 100, 100, false},
      {"two layers above layer 0", 20, 20, 10, 10, 20, 20, 50, 30, false, true, 60, 40, true},
      {"cropped upper cut to the background", 30, 30, 0, 0, 20, 20, 20, 20, true, false, 30, 30, false},
      {"cropped upper above layer 0 keeps its extent", 30, 30, 0, 0, 20, 20, 20, 20, true, true, 40, 40, true},
      {"upper left of the lower shifts both", 10, 10, 0, 0, 10, 10, -5, -3, false, false, 15, 13, true},
  };
  for (const TCase& c : cases) {
    TIELayer lower(nullptr, new TIEBitmap(c.LW, c.LH, ie24RGB), true), upper(nullptr, new TIEBitmap(c.UW, c.UH, ie24RGB), true);
    FillPattern(lower.Bitmap, 1);
    FillPattern(upper.Bitmap, 2);
    lower.PosX = c.LX, lower.PosY = c.LY, upper.PosX = c.UX, upper.PosY = c.UY;
    upper.Cropped = c.UCropped;
    TIEBitmap dest;
    TView::MergeLayerPair(&lower, &upper, nullptr, c.Keep, 0x00FF00, rfNone, &dest);
    EXPECT_EQ(dest.Width(), c.W) << c.What;
    EXPECT_EQ(dest.Height(), c.H) << c.What;
    EXPECT_EQ(dest.HasAlphaChannel(), c.Alpha) << c.What;
  }
  // Layers at the ends of the 32-bit range: the extent is computed in 64 bits and refused.
  const int32_t far[][2] = {{INT32_MIN, 0}, {INT32_MAX - 1, 0}, {0, INT32_MIN}, {INT32_MIN, INT32_MAX}};
  for (const auto& f : far) {
    TIELayer lower(nullptr, new TIEBitmap(4, 4, ie24RGB), true), upper(nullptr, new TIEBitmap(4, 4, ie24RGB), true);
    upper.PosX = f[0];
    upper.PosY = f[1];
    TIEBitmap dest;
    EXPECT_THROW(TView::MergeLayerPair(&lower, &upper, nullptr, false, 0, rfNone, &dest), Exception) << f[0] << "," << f[1];
    EXPECT_TRUE(dest.IsEmpty());
  }
}

// A view of W x H whose layer 0 holds the pattern of seed 0.
struct TLayeredView {
  TView view{nullptr};
  explicit TLayeredView(int32_t W = 40, int32_t H = 30) {
    view.IEBitmap()->Allocate(W, H, ie24RGB);
    FillPattern(view.IEBitmap(), 0);
    view.Update();
  }
  int32_t Add(int32_t W, int32_t H, int32_t X, int32_t Y, uint32_t Seed, bool Alpha) {
    const int32_t i = view.LayersAdd(W, H, ie24RGB, X, Y);
    FillPattern(view.IEBitmap(), Seed);
    if (Alpha) {
      TIEBitmap* a = view.IEBitmap()->AlphaChannel();
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) a->ScanLine(y)[x] = uint8_t((x * 37 + y * 11) & 0xFF);
      a->SyncFull();
    }
    return i;
  }
};

TEST(ImagingViewMerge, ListMergesAndFlattening) {
  {
    TLayeredView t;
    t.Add(10, 10, 5, 5, 1, false);
    t.Add(10, 10, 8, 8, 2, true);
    t.view.LayersMerge(std::vector<int32_t>{1});
    EXPECT_EQ(t.view.LayersCount(), 3) << "one entry merges nothing";
    t.view.LayersMerge(std::vector<int32_t>{});
    EXPECT_EQ(t.view.LayersCount(), 1) << "an empty list merges every layer into layer 0";
    EXPECT_EQ(t.view.LayersCurrent(), 0);
    EXPECT_EQ(t.view.IEBitmap(), t.view.Layer(0)->Bitmap);
    EXPECT_EQ(t.view.IEBitmap()->Width(), 40);
  }
  {
    // The pair merge of two layers above 0 lands at their common corner.
    TLayeredView t;
    t.Add(20, 20, 10, 10, 1, false);
    t.Add(20, 20, 50, 30, 2, false);
    t.view.LayersMerge(1, 2, true);
    ASSERT_EQ(t.view.LayersCount(), 2);
    EXPECT_EQ(t.view.Layer(1)->PosX, 10);
    EXPECT_EQ(t.view.Layer(1)->PosY, 10);
    EXPECT_EQ(t.view.Layer(1)->Bitmap->Width(), 60);
    EXPECT_EQ(t.view.Layer(1)->Bitmap->Height(), 40);
    EXPECT_THROW(t.view.LayersMerge(1, 7, true), Exception);
  }
  {
    // A layer at (-20, -10) widens the flattened picture; layer 0 lands at (20, 10).
    TLayeredView t(30, 20);
    t.Add(6, 5, -20, -10, 3, false);
    TIEBitmap flat;
    t.view.LayersDrawTo(&flat);
    ASSERT_EQ(flat.Width(), 50);
    ASSERT_EQ(flat.Height(), 30);
    TIEBitmap* l0 = t.view.Layer(0)->Bitmap;
    TIEBitmap* l1 = t.view.Layer(1)->Bitmap;
    const TRGB bg = IEViews::ViewColor(t.view.Background());
    struct TProbe {
      int32_t X, Y;
      TRGB Want;
    } probes[] = {
        {20, 10, l0->GetPixels_ie24RGB(0, 0)}, {49, 29, l0->GetPixels_ie24RGB(29, 19)}, {0, 0, l1->GetPixels_ie24RGB(0, 0)},
        {5, 4, l1->GetPixels_ie24RGB(5, 4)},   {10, 0, bg},                             {0, 29, bg},
    };
    for (const TProbe& p : probes) {
      const TRGB got = flat.GetPixels_ie24RGB(p.X, p.Y);
      EXPECT_TRUE(got.r == p.Want.r && got.g == p.Want.g && got.b == p.Want.b) << p.X << "," << p.Y;
    }
    EXPECT_EQ(t.view.Zoom(), 100);
    t.view.LayersMergeAll();
    EXPECT_EQ(t.view.LayersCount(), 1);
    EXPECT_EQ(t.view.IEBitmap()->Width(), 50);
  }
}

TEST(ImagingViewMerge, LayersFromTextAndClipboard) {
  TLayeredView t(200, 80);
  const int32_t i = t.view.LayersCreateFromText("Hi", "DejaVu Sans", 24, TColor(0x0000FF), 0, false, 0, 0, 0, false);
  ASSERT_EQ(i, 1);
  EXPECT_EQ(t.view.LayersCurrent(), 1);
  TIEBitmap* b = t.view.Layer(1)->Bitmap;
  // Cropped to the text: smaller than the canvas, with both ink and see-through pixels.
  EXPECT_LT(b->Width(), 200);
  EXPECT_LT(b->Height(), 80);
  ASSERT_TRUE(b->HasAlphaChannel());
  int32_t clear = 0, ink = 0;
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) {
      const uint8_t a = b->AlphaChannel()->ScanLine(y)[x];
      const TRGB p = b->GetPixels_ie24RGB(x, y);
      if (a == 0) ++clear;
      else if (p.r == 255 && p.g == 0 && p.b == 0) ++ink;
    }
  EXPECT_GT(clear, 0);
  EXPECT_GT(ink, 10);
  // The clipboard's picture as a new layer.
  TLayeredView src(9, 7);
  FillPattern(src.view.IEBitmap(), 11);
  ASSERT_TRUE(src.view.Proc()->CopyToClipboard());
  const int32_t j = t.view.LayersCreateFromClipboard();
  ASSERT_EQ(j, 2);
  TIEBitmap* c = t.view.Layer(2)->Bitmap;
  ASSERT_EQ(c->Width(), 9);
  ASSERT_EQ(c->Height(), 7);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      const TRGB a = c->GetPixels_ie24RGB(x, y), e = src.view.IEBitmap()->GetPixels_ie24RGB(x, y);
      ASSERT_TRUE(a.r == e.r && a.g == e.g && a.b == e.b) << x << "," << y;
    }
}

// A layers file may hand the compositor any contrast, channel offsets and black/white
// bounds: drawing saturates (the sanitizers fail this test on an overflow).
TEST(ImagingViewMerge, ExtremeSnapshotSettingsDrawSaturated) {
  struct TCase {
    const char* What;
    int32_t Contrast, Offset;
    double Black, White;
  } cases[] = {
      {"lowest contrast", INT32_MIN, 0, 0, 0},
      {"highest contrast", INT32_MAX, 0, 0, 0},
      {"channel offsets at the limit", 0, INT32_MAX, 0, 0},
      {"negative channel offsets at the limit", 5, INT32_MIN, 0, 0},
      {"huge black and white", 0, 0, -1e300, 1e300},
      {"black equals white", 0, 0, 7, 7},
  };
  for (const TCase& c : cases) {
    TLayeredView t(8, 6);
    t.Add(5, 4, 1, 1, 3, false);
    TIEBitmap* b = t.view.IEBitmap();
    b->Contrast = c.Contrast;
    for (int32_t& o : b->ChannelOffset) o = c.Offset;
    b->EnableChannelOffset = c.Offset != 0;
    b->BlackValue = c.Black;
    b->WhiteValue = c.White;
    TIEBitmap flat;
    t.view.LayersDrawTo(&flat);
    EXPECT_EQ(flat.Width(), 8) << c.What;
    if (c.Offset == INT32_MAX) {
      const TRGB p = flat.GetPixels_ie24RGB(2, 2);
      EXPECT_TRUE(p.r == 255 && p.g == 255 && p.b == 255) << c.What;
    }
  }
}

// ---- layers files ---------------------------------------------------------------------

std::string SaveLayers(TView& V, int32_t Format) {
  TMemoryStream s;
  V.LayersSaveToStream(s, Format);
  return StreamBytes(s);
}

void LoadLayers(TView& V, const std::string& Bytes, bool WantResult = true) {
  TIEMemStream s(Bytes.data(), int64_t(Bytes.size()));
  EXPECT_EQ(V.LayersLoadFromStream(s), WantResult);
}

std::string PyRead(const std::string& Bytes) {
  testsupport::TempDir dir;
  const std::string path = (dir.Path() / "l.lyr").string();
  WriteFile(path, Bytes);
  return imagingtest::Sh(Oracle() + "read " + path);
}

TEST(ImagingViewLayersFile, PythonReaderSeesTheLayout) {
  TLayeredView t(10, 10);
  t.view.Layer(0)->Name = "ab";
  t.view.Layer(0)->UserData = std::malloc(3);
  std::memcpy(t.view.Layer(0)->UserData, "\x01\x02\x03", 3);
  t.view.Layer(0)->UserDataLen = 3;
  const int32_t i = t.Add(7, 5, -3, 4, 9, true);
  TIELayer* L = t.view.Layer(i);
  L->Opacity = 0.375;
  L->Transparency = 200;
  L->Operation = ielMAX;
  L->Selectable = false;
  L->DrawOuter = true;
  L->Magnify.Rate = 3.5;
  struct TCase {
    int32_t Format;
    const char* Header;
    const char* Image0;  // the start of the first layer's image summary
  } cases[] = {
      {-2, "version 7 format -2 count 2", "raw 10x10 pf5"},
      {-1, "version 7 format -1 count 2", "raw 10x10 pf5"},
      {1, "version 7 format 8 count 2", "sig 89504e470d0a1a0a"},
      {8, "version 7 format 8 count 2", "sig 89504e470d0a1a0a"},
  };
  for (const TCase& c : cases) {
    const std::string bytes = SaveLayers(t.view, c.Format);
    const std::string said = PyRead(bytes);
    EXPECT_NE(said.find(c.Header), std::string::npos) << c.Format << "\n" << said;
    // Descriptor of layer 0: 65 bytes plus its name and user data; its image follows the
    // second descriptor (65 bytes, no name or data).
    EXPECT_NE(said.find("name 'ab' udata 010203 mask 0 sel 1 outer 0 desc 70 offset 160 " + std::string(c.Image0)), std::string::npos)
        << c.Format << "\n" << said;
    EXPECT_NE(said.find("layer 1 vis 1 1 T 200 O 0.375 pos -3 4 crop 0 lock 0 mag 0 3.5 0 1 op 8"), std::string::npos) << said;
    EXPECT_NE(said.find("sel 0 outer 1 desc 65 offset"), std::string::npos) << said;
    if (c.Format == -2 || c.Format == -1) {
      // The raw snapshots are the bitmaps' own.
      TMemoryStream raw;
      t.view.Layer(1)->Bitmap->SaveRAWToBufferOrStream(nullptr, &raw, true);
      const std::string rb = StreamBytes(raw);
      char crc[16];
      std::snprintf(crc, sizeof crc, "crc%08lx", zlib_crc(rb));
      EXPECT_NE(said.find(std::string("raw 7x5 pf5 ") + crc), std::string::npos) << said;
    }
    if (c.Format == 8) {
      testsupport::TempDir dir;
      const std::string path = (dir.Path() / "l.lyr").string();
      WriteFile(path, bytes);
      imagingtest::Sh(Oracle() + "pngs " + path + " " + dir.Path().string());
      imagingtest::Sh("/usr/bin/pngcheck -q " + (dir.Path() / "layer0.png").string() + " " + (dir.Path() / "layer1.png").string());
    }
  }
}

TEST(ImagingViewLayersFile, WriteReadWriteIsByteIdentical) {
  for (int32_t format : {-1, -2, 8}) {
    TLayeredView t(24, 16);
    t.Add(9, 7, 3, -2, 4, true);
    t.Add(5, 5, 30, 10, 5, false);
    t.view.Layer(2)->Name = "top";
    t.view.Layer(2)->Cropped = true;
    // A layer that cannot be chosen still gets its own image back.
    t.view.Layer(1)->Selectable = false;
    const std::string first = SaveLayers(t.view, format);
    TLayeredView u(3, 3);
    LoadLayers(u.view, first);
    ASSERT_EQ(u.view.LayersCount(), 3) << format;
    EXPECT_EQ(u.view.LayersCurrent(), 2) << "the last layer is current";
    EXPECT_EQ(u.view.Layer(2)->Name, "top");
    EXPECT_EQ(u.view.Layer(1)->PosY, -2);
    EXPECT_EQ(SaveLayers(u.view, format), first) << format;
  }
}

// A layers file of version Version with layers written field by field.
struct TBytes {
  std::string b;
  template <typename T>
  TBytes& Put(T V) {
    b.append(reinterpret_cast<const char*>(&V), sizeof V);
    return *this;
  }
  TBytes& Raw(const std::string& S) {
    b += S;
    return *this;
  }
};

std::string RawOf(TIEBitmap* B) {
  TMemoryStream s;
  B->SaveRAWToBufferOrStream(nullptr, &s, true);
  return StreamBytes(s);
}

TEST(ImagingViewLayersFile, LargeImagesKeepTheirCountsAndOffsets) {
  // Noise does not compress: the zlib stream of the 1200 x 1000 layer runs over several
  // megabytes, written piece by piece, and the count before it and the offset of the
  // layer after it must still say where everything is.
  TLayeredView t(16, 8);
  const int32_t big = t.Add(1200, 1000, 5, 6, 1, true);
  std::mt19937 rng(5);
  for (TIEBitmap* b : {t.view.IEBitmap(), t.view.IEBitmap()->AlphaChannel()})
    for (int32_t y = 0; y < b->Height(); ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int64_t x = 0; x < b->Rowlen(); ++x) row[x] = uint8_t(rng());
    }
  t.Add(9, 7, 0, 0, 4, false);
  for (int32_t format : {-1, -2}) {
    const std::string bytes = SaveLayers(t.view, format);
    const std::string said = PyRead(bytes);
    for (int32_t l = 0; l < 3; ++l) {
      TIEBitmap* b = t.view.Layer(l)->Bitmap;
      char want[64];
      std::snprintf(want, sizeof want, "raw %dx%d pf5 crc%08lx n", b->Width(), b->Height(), zlib_crc(RawOf(b)));
      EXPECT_NE(said.find(want), std::string::npos) << format << " layer " << l << "\n" << said;
    }
    const size_t at = said.find("raw 1200x1000 pf5");
    ASSERT_NE(at, std::string::npos);
    const long n = std::atol(said.c_str() + said.find(" n", at) + 2);
    EXPECT_GT(n, 3L << 20) << format;
    if (format == -2) { EXPECT_EQ(n, long(RawOf(t.view.Layer(big)->Bitmap).size())); }
    TLayeredView u(3, 3);
    LoadLayers(u.view, bytes);
    ASSERT_EQ(u.view.LayersCount(), 3) << format;
    EXPECT_EQ(SaveLayers(u.view, format), bytes) << format;
  }
}

TEST(ImagingViewLayersFile, OldVersionsKeepWhatTheyLack) {
  TIEBitmap img(3, 2, ie24RGB);
  FillPattern(&img, 5);
  const std::string raw = RawOf(&img);
  // Version 2: no opacity, magnifier source, resample fields, name, user data, mask,
  // selectable or outer flag; two layers, each image right after its descriptor.
  auto descriptor = [](TBytes& t, int32_t PosX, int32_t Version) {
    t.Put<uint8_t>(1).Put<uint8_t>(0).Put<int32_t>(180).Put<int32_t>(PosX).Put<int32_t>(2);
    t.Put<uint8_t>(0).Put<uint8_t>(1).Put<uint8_t>(0).Put<double>(2.5).Put<uint8_t>(1);
    if (Version >= 3) t.Put<uint8_t>(0);
    t.Put<uint8_t>(uint8_t(ielAdd)).Put<int32_t>(0).Put<int32_t>(0);
  };
  for (int32_t version : {2, 5}) {
    TBytes t;
    t.Raw("IMAGINGLAYERS").Put<int32_t>(version).Put<int32_t>(-2).Put<int32_t>(2);
    const int64_t desc = version == 2 ? 43 : 43 + 2 + 4 + 4 + 1 + 1 + 1;
    for (int32_t i = 0; i < 2; ++i) {
      descriptor(t, 7 + i, version);
      if (version >= 3) t.Put<uint8_t>(0).Put<uint8_t>(0).Put<int32_t>(0).Put<int32_t>(0).Put<uint8_t>(0);
      if (version >= 4) t.Put<uint8_t>(1);
      t.Put<int64_t>(25 + 2 * desc + i * (4 + int64_t(raw.size())));
    }
    for (int32_t i = 0; i < 2; ++i) t.Put<int32_t>(int32_t(raw.size())).Raw(raw);
    TLayeredView v(5, 5);
    TIELayer* l0 = v.view.Layer(0);
    l0->Opacity = 0.5;
    l0->Name = "kept";
    l0->Selectable = false;
    l0->DrawOuter = true;
    l0->Magnify.Source = iemBackgroundLayer;
    LoadLayers(v.view, t.b);
    ASSERT_EQ(v.view.LayersCount(), 2) << version;
    TIELayer* a = v.view.Layer(0);
    TIELayer* b = v.view.Layer(1);
    struct TCheck {
      const char* What;
      double Got, Want;
    } checks[] = {
        {"layer 0 keeps its opacity", a->Opacity, 0.5},
        {"layer 0 keeps its outer flag", double(a->DrawOuter), 1},
        {"layer 0 position read", double(a->PosX), 7},
        {"layer 0 transparency read", double(a->Transparency), 180},
        {"layer 0 operation read", double(a->Operation), ielAdd},
        {"layer 0 image read", double(a->Bitmap->Width()), 3},
        {"new layer opacity default", b->Opacity, 1},
        {"new layer selectable", double(b->Selectable), 1},
        {"new layer outer default", double(b->DrawOuter), 0},
        {"new layer position read", double(b->PosX), 8},
        {"new layer magnifier rate read", b->Magnify.Rate, 2.5},
    };
    for (const TCheck& c : checks) EXPECT_EQ(c.Got, c.Want) << c.What << " (version " << version << ")";
    if (version == 2) {
      EXPECT_EQ(a->Name, "kept");
      EXPECT_FALSE(a->Selectable);
      EXPECT_EQ(a->Magnify.Source, iemBackgroundLayer);
    } else {
      EXPECT_EQ(a->Name, "") << "version 5 has the name";
      EXPECT_TRUE(a->Selectable);
    }
    EXPECT_EQ(b->Name, "");
  }
}

// A damaged or cut layers file is refused whole: the open layers stay as they were (the
// same layers, the same current one, the same pixels), not layer 0 alone.
TEST(ImagingViewLayersFile, DamagedFilesRaiseAndLeaveTheOpenLayers) {
  TLayeredView src(6, 4);
  src.Add(3, 3, 1, 1, 2, false);
  const std::string good = SaveLayers(src.view, -2);
  // Layout: header 25; descriptors of 65 bytes at 25 and 90 (no names); images at 155.
  auto with = [&](size_t At, auto V) {
    std::string b = good;
    std::memcpy(b.data() + At, &V, sizeof V);
    return b;
  };
  TIEBitmap big(2, 2, ie24RGB);
  std::string bomb;
  {
    // A zlib stream of a 2 x 2 snapshot followed by 64 MiB of zeros.
    std::string raw = RawOf(&big) + std::string(size_t(64) << 20, '\0');
    uLongf len = compressBound(uLong(raw.size()));
    std::string z(len, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6);
    z.resize(len);
    TBytes t;
    t.Raw("IMAGINGLAYERS").Put<int32_t>(7).Put<int32_t>(-1).Put<int32_t>(1);
    t.Raw(good.substr(25, 57)).Put<int64_t>(90).Put<int32_t>(int32_t(z.size())).Raw(z);
    bomb = t.b;
  }
  struct TCase {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"count 2^31-1", with(21, int32_t(INT32_MAX))},
      {"count -1", with(21, int32_t(-1))},
      {"name length 2^31-1", with(71, int32_t(INT32_MAX))},
      {"user data length 2^31-1", with(75, int32_t(INT32_MAX))},
      {"image offset negative", with(82, int64_t(-1))},
      {"image offset past the end", with(82, int64_t(good.size()))},
      {"image offset 2^62", with(147, int64_t(1) << 62)},
      {"image length 2^31-1", with(155, int32_t(INT32_MAX))},
      {"image length -1", with(155, int32_t(-1))},
      {"opacity NaN", with(31, std::numeric_limits<double>::quiet_NaN())},
      {"operation 200", with(25 + 35, uint8_t(200))},
      {"negative display size", with(25 + 36, int32_t(-5))},
      {"unknown image format", with(17, int32_t(12345))},
      {"layers file as its own image format", with(17, int32_t(26))},
      {"zlib bomb", bomb},
      {"damaged zlib stream", [&] { std::string b = bomb; b[b.size() / 2] ^= 0x55; b.resize(b.size() - 7); return b; }()},
  };
  // The view as it was: its layer objects, the current one, every layer's position and
  // pixels; and it goes on working.
  struct TShape {
    std::vector<TIELayer*> Layers;
    std::vector<std::string> Pixels;
    std::vector<int32_t> Places;
    int32_t Current = -1;
  };
  auto shape = [](TView& V) {
    TShape r;
    r.Current = V.LayersCurrent();
    for (int32_t i = 0; i < V.LayersCount(); ++i) {
      r.Layers.push_back(V.Layer(i));
      r.Pixels.push_back(RawOf(V.Layer(i)->Bitmap));
      r.Places.push_back(V.Layer(i)->PosX);
      r.Places.push_back(V.Layer(i)->PosY);
    }
    return r;
  };
  auto checkKept = [&](TView& V, const TShape& Before, const std::string& What) {
    const TShape now = shape(V);
    EXPECT_EQ(now.Layers, Before.Layers) << What;
    EXPECT_EQ(now.Current, Before.Current) << What;
    EXPECT_EQ(now.Places, Before.Places) << What;
    EXPECT_TRUE(now.Pixels == Before.Pixels) << What;
    ASSERT_NE(V.IEBitmap(), nullptr) << What;
    EXPECT_EQ(V.IEBitmap(), V.CurrentLayer()->Bitmap) << What;
    TIEBitmap flat;
    V.LayersDrawTo(&flat);
    EXPECT_FALSE(flat.IsEmpty()) << What;
  };
  for (const TCase& c : cases) {
    TLayeredView v(5, 5);
    v.Add(2, 2, 0, 0, 1, false);
    v.Add(3, 2, 1, 2, 2, true);
    v.view.SetLayersCurrent(1);
    const TShape before = shape(v.view);
    TIEMemStream s(c.Bytes.data(), int64_t(c.Bytes.size()));
    EXPECT_THROW(v.view.LayersLoadFromStream(s), EReadError) << c.What;
    checkKept(v.view, before, c.What);
  }
  // Cut anywhere: a short tag is no layers file, anything longer a read error; either way
  // the open layers stay.
  for (size_t n = 0; n < good.size(); ++n) {
    TLayeredView v(5, 5);
    v.Add(2, 2, 0, 0, 1, false);
    const TShape before = shape(v.view);
    const std::string cut = good.substr(0, n);
    TIEMemStream s(cut.data(), int64_t(cut.size()));
    if (n < 13) {
      EXPECT_FALSE(v.view.LayersLoadFromStream(s)) << n;
      EXPECT_EQ(s.GetPosition(), 0) << n;
    } else {
      EXPECT_THROW(v.view.LayersLoadFromStream(s), EReadError) << n;
    }
    checkKept(v.view, before, "cut at " + std::to_string(n));
  }
  // A wrong tag or an unusable version changes nothing.
  for (const std::string& b : {with(0, uint8_t('X')), with(13, int32_t(0)), with(13, int32_t(-4))}) {
    TLayeredView v(5, 5);
    v.Add(2, 2, 0, 0, 1, false);
    LoadLayers(v.view, b, false);
    EXPECT_EQ(v.view.LayersCount(), 2);
  }
  // The probe: the tag and a positive version, the position restored.
  struct TProbe {
    std::string Bytes;
    bool Want;
  } probes[] = {{good, true}, {with(13, int32_t(0)), false}, {good.substr(0, 24), false}, {"IMAGINGLAYER", false}};
  for (const TProbe& p : probes) {
    TIEMemStream s(p.Bytes.data(), int64_t(p.Bytes.size()));
    EXPECT_EQ(TView::ProbeLayersStream(s), p.Want);
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_EQ(DetectStreamFormat(s) == 26, p.Want);
  }
}

// The processing component keeps layers and objects as a raw layers file in its undo list.
TEST(ImagingViewLayersFile, UndoOfLayersRestoresTheList) {
  TLayeredView t(12, 9);
  t.Add(4, 3, 2, 1, 6, true);
  const std::string before = SaveLayers(t.view, -2);
  t.view.Proc()->SaveUndo(ieuObjectsAndLayers);
  t.Add(5, 5, 0, 0, 7, false);
  t.view.Layer(1)->PosX = 40;
  FillPattern(t.view.Layer(0)->Bitmap, 99);
  t.view.Proc()->Undo();
  EXPECT_EQ(t.view.LayersCount(), 2);
  EXPECT_EQ(SaveLayers(t.view, -2), before);
}

// ---- view state ---------------------------------------------------------------------------

std::string SelectionBytes(TView& V);

TEST(ImagingViewState, RoundTripOldVersionAndBadInput) {
  TView a(nullptr);
  a.IEBitmap()->Allocate(100, 80, ie24RGB);
  FillPattern(a.IEBitmap(), 3);
  a.LayersAdd(10, 10, ie24RGB, 5, 6);
  // The selection is the view's own, on the current (second) layer, in its pixels.
  a.SelectionBase = IEViews::iesbBitmap;
  a.Select(2, 3, 7, 8);
  ASSERT_TRUE(a.Selected());
  const std::string selection = SelectionBytes(a);
  a.SetZoom(200);
  a.SetViewXY(30, 20);
  a.SetImageHorizAlignment(iehLeft);
  a.SetImageVertAlignment(ievBottom);
  a.SetZoomFilter(rfBilinear);
  a.SetBackgroundStyle(iebsChessboard);
  a.SetDisplayGrid(true);
  a.MouseInteract = IEViews::miMoveLayers | IEViews::miRotateLayers;
  a.SetEnableAlphaChannel(false);
  a.SetScrollBars(IEViews::ssVertical);
  TMemoryStream s;
  a.SaveState(s);
  EXPECT_EQ(SelectionBytes(a), selection) << "saving keeps the selection";
  const std::string bytes = StreamBytes(s);
  ASSERT_EQ(bytes.substr(0, 16), "IMAGINGVIEWSTATE");
  int32_t version;
  std::memcpy(&version, bytes.data() + 16, 4);
  EXPECT_EQ(version, 2);
  // The selection stream and 56 bytes of fields, then the layers file.
  EXPECT_EQ(bytes.substr(20, selection.size()), selection);
  EXPECT_EQ(bytes.substr(20 + selection.size() + 56, 13), "IMAGINGLAYERS");
  {
    TView b(nullptr);
    TIEMemStream in(bytes.data(), int64_t(bytes.size()));
    ASSERT_TRUE(b.LoadState(in));
    struct TCheck {
      const char* What;
      double Got, Want;
    } checks[] = {
        {"selected", double(b.Selected()), 1},
        {"selection left", double(b.SelectionMask()->X1()), 2},
        {"selection top", double(b.SelectionMask()->Y1()), 3},
        {"selection right", double(b.SelectionMask()->X2()), 6},
        {"selection bottom", double(b.SelectionMask()->Y2()), 7},
        {"current layer", double(b.LayersCurrent()), 1},
        {"zoom", b.Zoom(), 200},
        {"view x", double(b.ViewX()), double(a.ViewX())},
        {"view y", double(b.ViewY()), double(a.ViewY())},
        {"horizontal alignment", double(b.ImageHorizAlignment()), iehLeft},
        {"vertical alignment", double(b.ImageVertAlignment()), ievBottom},
        {"zoom filter", double(b.ZoomFilter()), rfBilinear},
        {"background style", double(b.BackgroundStyle()), iebsChessboard},
        {"grid", double(b.DisplayGrid()), 1},
        {"mouse interact", double(b.MouseInteract), IEViews::miMoveLayers | IEViews::miRotateLayers},
        {"alpha", double(b.EnableAlphaChannel()), 0},
        {"scroll bars", double(b.ScrollBars()), IEViews::ssVertical},
        {"layers", double(b.LayersCount()), 2},
        {"layer 1 x", double(b.Layer(1)->PosX), 5},
        {"paint unlocked", double(b.LockPaintCount()), 0},
    };
    for (const TCheck& c : checks) EXPECT_EQ(c.Got, c.Want) << c.What;
    EXPECT_EQ(SelectionBytes(b), selection);
    TMemoryStream again;
    b.SaveState(again);
    EXPECT_EQ(StreamBytes(again), bytes);
  }
  {
    // Version 1: one alignment byte, non-zero for both centred.
    std::string v1 = bytes;
    const int32_t one = 1;
    std::memcpy(v1.data() + 16, &one, 4);
    const size_t align = 20 + selection.size() + 8 + 8 + 4 + 4 + 1;
    v1[align] = 1;
    v1.erase(align + 1, 1);
    // The layers file moved one byte closer, and its image offsets are absolute: a new
    // one is written behind the shortened fields.
    TView c(nullptr);
    c.SetImageHorizAlignment(iehRight);
    std::string fixed = v1.substr(0, align + 1 + 6 + 4 + 3 + 16);
    TLayeredView plain(4, 4);
    TMemoryStream lay;
    lay.WriteBuffer(fixed.data(), int64_t(fixed.size()));
    plain.view.LayersSaveToStream(lay, -2);
    const std::string whole = StreamBytes(lay);
    TIEMemStream in2(whole.data(), int64_t(whole.size()));
    ASSERT_TRUE(c.LoadState(in2));
    EXPECT_EQ(c.ImageHorizAlignment(), iehCenter);
    EXPECT_EQ(c.ImageVertAlignment(), ievCenter);
  }
  // No tag, an unusable version, fields cut short.
  struct TBad {
    const char* What;
    std::string Bytes;
    bool Throws;
  } bad[] = {
      {"wrong tag", "IMAGINGVIEWSTATX" + bytes.substr(16), false},
      {"version 0", bytes.substr(0, 16) + std::string("\0\0\0\0", 4) + bytes.substr(20), false},
      {"too short for a header", bytes.substr(0, 19), false},
      {"fields cut", bytes.substr(0, 20 + selection.size() + 20), true},
      {"alignment out of range", [&] { std::string b = bytes; b[20 + selection.size() + 25] = 9; return b; }(), true},
  };
  for (const TBad& c : bad) {
    TView b(nullptr);
    b.SetZoom(50);
    TIEMemStream in(c.Bytes.data(), int64_t(c.Bytes.size()));
    if (c.Throws) { EXPECT_THROW(b.LoadState(in), EReadError) << c.What; }
    else EXPECT_FALSE(b.LoadState(in)) << c.What;
    EXPECT_EQ(b.Zoom(), 50) << c.What;
    EXPECT_EQ(b.LayersCount(), 1) << c.What;
  }
}

// ---- the load/save component --------------------------------------------------------------

TEST(ImagingViewLayersIO, LayersFilesAndPSDThroughTheComponent) {
  testsupport::TempDir dir;
  TLayeredView t(32, 24);
  t.Add(10, 8, 4, 3, 1, true);
  t.Add(12, 6, 25, 20, 2, false);
  TIEBitmap flat;
  t.view.LayersDrawTo(&flat);
  const std::string lyr = (dir.Path() / "v.lyr").string();
  t.view.IO()->SaveToFile(lyr, -1);
  EXPECT_EQ(DetectFileFormat(lyr, false), 26);
  EXPECT_EQ(DetectFileFormat(lyr, true), 26);
  {
    TLayeredView u(2, 2);
    EXPECT_TRUE(u.view.IO()->LoadFromFile(lyr, int32_t(-1)));
    EXPECT_EQ(u.view.LayersCount(), 3);
    EXPECT_EQ(u.view.IO()->Params().FileType, 26);
    TIEMemStream garbage("IMAGINGLAYERS\x07\0\0\0\xff\xff\xff\xff\x05\0\0\0", 25);
    EXPECT_FALSE(u.view.IO()->LoadFromStreamFormat(garbage, 26)) << "a damaged file is a failed load";
    EXPECT_TRUE(u.view.IO()->Aborting());
  }
  {
    // Without a view the component flattens the file.
    TImagingIO io;
    ASSERT_TRUE(io.LoadFromFile(lyr, int32_t(-1)));
    TIEBitmap* b = io.IEBitmap();
    ASSERT_EQ(b->Width(), flat.Width());
    ASSERT_EQ(b->Height(), flat.Height());
    for (int32_t y = 0; y < b->Height(); ++y)
      ASSERT_EQ(std::memcmp(b->ScanLine(y), flat.ScanLine(y), size_t(flat.Width()) * 3), 0) << y;
  }
  // The PSD of a layered view: python3-pil sees LayersDrawTo's picture; read back with
  // layers, the view gets them (and a transparent background when the first is offset).
  struct TCase {
    int32_t Layer0X, Layer0Y;
    int32_t Layers;
  } cases[] = {{0, 0, 3}, {4, 3, 4}};
  for (const TCase& c : cases) {
    t.view.Layer(0)->PosX = c.Layer0X;
    t.view.Layer(0)->PosY = c.Layer0Y;
    TIEBitmap composite;
    t.view.LayersDrawTo(&composite);
    const std::string psd = (dir.Path() / ("v" + std::to_string(c.Layers) + ".psd")).string();
    t.view.IO()->SaveToFile(psd, -1);
    ASSERT_FALSE(t.view.IO()->Aborting());
    const std::string rgb = (dir.Path() / "c.rgb").string();
    imagingtest::Sh(testsupport::Python() + " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
                    "print(im.size[0], im.size[1]); open(sys.argv[2],'wb').write(im.convert('RGB').tobytes())\" " +
                    psd + " " + rgb);
    const std::string pix = imagingtest::ReadFile(rgb);
    ASSERT_EQ(pix.size(), size_t(composite.Width()) * composite.Height() * 3);
    int32_t mismatches = 0;
    for (int32_t y = 0; y < composite.Height(); ++y)
      for (int32_t x = 0; x < composite.Width(); ++x) {
        const TRGB p = composite.GetPixels_ie24RGB(x, y);
        const size_t o = (size_t(y) * composite.Width() + x) * 3;
        if (uint8_t(pix[o]) != p.r || uint8_t(pix[o + 1]) != p.g || uint8_t(pix[o + 2]) != p.b) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
    TLayeredView back(2, 2);
    back.view.SetLegacyBitmap(false);
    back.view.IO()->Params().PSD_LoadLayers = true;
    back.view.IO()->Params().PSD_ReplaceLayers = true;
    ASSERT_TRUE(back.view.IO()->LoadFromFile(psd, int32_t(-1)));
    EXPECT_EQ(back.view.LayersCount(), c.Layers);
    EXPECT_EQ(back.view.IEBitmap(), back.view.CurrentLayer()->Bitmap);
  }
}


// ---- the selection across the view state, and what the layers of a file may cost ---------

std::string SelectionBytes(TView& V) {
  TMemoryStream s;
  V.SaveSelectionToStream(s);
  return StreamBytes(s);
}

// Writing and reading a state makes every layer current in turn, which fits the selection
// to each of them; the state keeps the selection aside meanwhile and brings it back whole.
TEST(ImagingViewState, SelectionSurvivesTheLayers) {
  TLayeredView a(100, 80);
  a.Add(20, 10, 70, 60, 4, false);  // small and far off: fitting to it cuts the selection
  a.Add(100, 80, 0, 0, 5, false);
  a.view.SetLayersCurrent(2);
  a.view.SelectionBase = IEViews::iesbBitmap;
  a.view.Select(10, 10, 90, 70);
  ASSERT_TRUE(a.view.Selected());
  const std::string before = SelectionBytes(a.view);
  TMemoryStream s;
  a.view.SaveState(s);
  EXPECT_EQ(SelectionBytes(a.view), before) << "saving changed the selection";
  EXPECT_EQ(a.view.SavedSelectionsCount(), 0);
  EXPECT_EQ(a.view.LayersCurrent(), 2);
  const std::string bytes = StreamBytes(s);
  TLayeredView b(100, 80);
  TIEMemStream in(bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(b.view.LoadState(in));
  EXPECT_EQ(b.view.LayersCount(), 3);
  EXPECT_EQ(b.view.LayersCurrent(), 2);
  EXPECT_TRUE(b.view.Selected());
  EXPECT_EQ(b.view.SavedSelectionsCount(), 0);
  TIEMask* m = b.view.SelectionMask();
  EXPECT_EQ(m->X1(), 10);
  EXPECT_EQ(m->Y1(), 10);
  EXPECT_EQ(m->X2(), 89);
  EXPECT_EQ(m->Y2(), 69);
  EXPECT_EQ(b.view.PolySelCount(), 4);
  // The selection options travel with the state.
  a.view.SetSelectionOptions(IEViews::iesoSelectTranspLayers | IEViews::iesoFilled);
  TMemoryStream s2;
  a.view.SaveState(s2);
  const std::string bytes2 = StreamBytes(s2);
  TLayeredView c(100, 80);
  TIEMemStream in2(bytes2.data(), int64_t(bytes2.size()));
  ASSERT_TRUE(c.view.LoadState(in2));
  EXPECT_EQ(c.view.SelectionOptions(), IEViews::iesoSelectTranspLayers | IEViews::iesoFilled);
  // A state whose layers are damaged leaves no saved selection behind.
  std::string cut = bytes.substr(0, bytes.size() - 9);
  TLayeredView d(100, 80);
  TIEMemStream in3(cut.data(), int64_t(cut.size()));
  EXPECT_THROW(d.view.LoadState(in3), EReadError);
  EXPECT_EQ(d.view.SavedSelectionsCount(), 0);
}

// A layer takes memory only for the image the file holds for it: empty stored images stay
// empty layers, and descriptors may not share an image (nor go back to an earlier one).
TEST(ImagingViewLayersFile, StoredImagesBoundTheLayers) {
  for (int32_t format : {-2, -1}) {
    TLayeredView src(300, 200);
    for (int32_t i = 0; i < 40; ++i) src.view.LayersAdd(0, 0, ie24RGB, i, 0);
    src.Add(3, 2, 5, 5, 9, false);
    const std::string bytes = SaveLayers(src.view, format);
    TLayeredView back(4, 4);
    LoadLayers(back.view, bytes);
    ASSERT_EQ(back.view.LayersCount(), 42) << format;
    EXPECT_EQ(back.view.Layer(0)->Bitmap->Width(), 300);
    for (int32_t i = 1; i <= 40; ++i) {
      EXPECT_TRUE(back.view.Layer(i)->Bitmap->IsEmpty()) << "layer " << i << " format " << format;
      EXPECT_EQ(back.view.Layer(i)->PosX, i - 1);
    }
    EXPECT_EQ(back.view.Layer(41)->Bitmap->Width(), 3);
    EXPECT_EQ(SaveLayers(back.view, format), bytes) << format;
    // Empty layers are painted (as nothing) on a window, made current and flattened.
    PlatformUI::TForm form{nullptr};
    TView* shown = viewrig::PlaceView<TView>(form, 120, 90);
    LoadLayers(*shown, bytes);
    shown->Invalidate();
    PlatformUI::ProcessMessages();
    shown->SetLayersCurrent(7);
    EXPECT_EQ(shown->IEBitmap(), shown->Layer(7)->Bitmap);
    shown->LayersMergeAll();
    EXPECT_EQ(shown->LayersCount(), 1);
    EXPECT_EQ(shown->IEBitmap()->Width(), 300);
  }
  // Two layers of one size, then their descriptors made to point at one image.
  TLayeredView src(30, 20);
  src.Add(30, 20, 0, 0, 3, false);
  const std::string good = SaveLayers(src.view, -1);
  int64_t first = 0, second = 0;
  std::memcpy(&first, good.data() + 25 + 57, 8);
  std::memcpy(&second, good.data() + 25 + 65 + 57, 8);
  ASSERT_EQ(first, 25 + 2 * 65);
  ASSERT_GT(second, first);
  struct TCase {
    const char* What;
    int64_t Second;
  } cases[] = {{"the same image", first}, {"inside the first image", first + 4}, {"before the first", 25 + 65}};
  for (const TCase& c : cases) {
    std::string b = good;
    std::memcpy(b.data() + 25 + 65 + 57, &c.Second, 8);
    TLayeredView v(5, 5);
    v.Add(2, 2, 0, 0, 1, false);
    TIEMemStream s(b.data(), int64_t(b.size()));
    EXPECT_THROW(v.view.LayersLoadFromStream(s), EReadError) << c.What;
    EXPECT_EQ(v.view.LayersCount(), 2) << c.What << ": the open layers stay";
    EXPECT_EQ(v.view.IEBitmap(), v.view.CurrentLayer()->Bitmap) << c.What;
  }
  TLayeredView ok(5, 5);
  LoadLayers(ok.view, good);
  EXPECT_EQ(ok.view.LayersCount(), 2);
}

// The images of one layers file share one budget, the per-image limit taken as the whole
// file's: three 50 x 40 layers (2000 pixels each) load under a limit of 6000 pixels and
// are refused, as a damaged file is, under one of 5000; the view keeps a whole layer 0.
TEST(ImagingViewLayersFile, ImagesShareOneBudget) {
  TLayeredView src(50, 40);
  src.Add(50, 40, 0, 0, 1, false);
  src.Add(50, 40, 3, 3, 2, false);
  struct TCase {
    int32_t Format;
    uint64_t MaxPixels;
    bool Loads;
  } cases[] = {{-2, 6000, true}, {-2, 5000, false}, {-1, 6000, true}, {-1, 5999, false}, {8, 5000, false}};
  for (const TCase& c : cases) {
    const std::string bytes = SaveLayers(src.view, c.Format);
    IESetImageLimits(c.MaxPixels, 0);
    TLayeredView back(4, 4);
    TIEMemStream in(bytes.data(), int64_t(bytes.size()));
    if (c.Loads) {
      EXPECT_NO_THROW(EXPECT_TRUE(back.view.LayersLoadFromStream(in))) << c.Format << " " << c.MaxPixels;
      EXPECT_EQ(back.view.LayersCount(), 3);
    } else {
      try {
        back.view.LayersLoadFromStream(in);
        ADD_FAILURE() << "loaded " << c.Format << " " << c.MaxPixels;
      } catch (const EReadError& e) {
        EXPECT_NE(std::string(e.what()).find("together"), std::string::npos) << e.what();
      }
      EXPECT_EQ(back.view.LayersCount(), 1);
      EXPECT_EQ(back.view.IEBitmap(), back.view.CurrentLayer()->Bitmap);
    }
    IEResetImageLimits();
  }
}

// ---- layer operations under a selection -----------------------------------------------------

// A window's view of three layers, the top one current, with a selection on it; each
// operation changes the layer list under the selection. The view stays whole: the working
// bitmap is the current layer's, the selection (if any) fits it, and a paint reads live
// pixels only (the sanitizer sees a freed bitmap).
TEST(ImagingViewLayersSelection, LayerListChangesKeepTheViewWhole) {
  auto build = [](TView& V, uint32_t Seed) {
    V.SelectionBase = IEViews::iesbBitmap;
    V.IEBitmap()->Allocate(40, 30, ie24RGB);
    FillPattern(V.IEBitmap(), Seed);
    V.LayersAdd(12, 10, ie24RGB, 4, 5);
    FillPattern(V.IEBitmap(), Seed + 1);
    V.LayersAdd(10, 8, ie24RGB, 20, 12);
    FillPattern(V.IEBitmap(), Seed + 2);
  };
  std::string layersFile, stateFile, otherStateFile, allFile;
  {
    TLayeredView other(30, 20);
    other.Add(6, 6, 3, 3, 5, true);
    layersFile = SaveLayers(other.view, -2);
    other.view.Select(10, 10, 20, 15);
    TMemoryStream st;
    other.view.SaveState(st);
    otherStateFile = StreamBytes(st);
    IEViews::TImagingVect vect(nullptr);
    vect.IEBitmap()->Allocate(16, 12, ie24RGB);
    vect.LayersAdd(5, 5, ie24RGB, 2, 2);
    TMemoryStream all;
    vect.SaveToStreamAll(all, -2);
    allFile = StreamBytes(all);
  }
  struct TCase {
    const char* What;
    std::function<void(TView&)> Op;
    bool Throws;
    bool KeepsOwnSelection;  // the selection box is the one made before the operation
  } cases[] = {
      {"remove the current layer", [](TView& V) { V.LayersRemove(2); }, false, false},
      {"remove a layer below the current one", [](TView& V) { V.LayersRemove(1); }, false, true},
      {"clear the layers", [](TView& V) { V.LayersClear(); }, false, false},
      {"merge the top two layers", [](TView& V) { V.LayersMerge(1, 2, true); }, false, false},
      {"merge a list", [](TView& V) { V.LayersMerge(std::vector<int32_t>{0, 2}); }, false, false},
      {"merge all layers", [](TView& V) { V.LayersMergeAll(); }, false, false},
      {"load a layers file", [&](TView& V) { LoadLayers(V, layersFile); }, false, false},
      {"load a cut layers file",
       [&](TView& V) {
         TIEMemStream in(layersFile.data(), int64_t(layersFile.size()) - 10);
         V.LayersLoadFromStream(in);
       },
       true, true},
      {"save and load the state",
       [](TView& V) {
         TMemoryStream st;
         V.SaveState(st);
         st.SetPosition(0);
         V.LoadState(st);
       },
       false, true},
      {"load another view's state", [&](TView& V) {
         TIEMemStream in(otherStateFile.data(), int64_t(otherStateFile.size()));
         V.LoadState(in);
       }, false, false},
      {"load a cut state",
       [&](TView& V) {
         TIEMemStream in(otherStateFile.data(), int64_t(otherStateFile.size()) - 10);
         V.LoadState(in);
       },
       true, true},
      {"assign another view",
       [](TView& V) {
         TView src(nullptr);
         src.IEBitmap()->Allocate(20, 20, ie24RGB);
         src.LayersAdd(4, 4, ie24RGB, 1, 1);
         V.Assign(&src);
       },
       false, false},
  };
  for (const TCase& c : cases) {
    PlatformUI::TForm form{nullptr};
    TView* v = viewrig::PlaceView<TView>(form, 80, 60);
    build(*v, 1);
    v->Select(2, 2, 7, 6);
    ASSERT_TRUE(v->Selected()) << c.What;
    if (c.Throws) {
      // A refused load keeps the layers it found.
      const int32_t layers = v->LayersCount(), current = v->LayersCurrent();
      EXPECT_THROW(c.Op(*v), EReadError) << c.What;
      EXPECT_EQ(v->LayersCount(), layers) << c.What;
      EXPECT_EQ(v->LayersCurrent(), current) << c.What;
    }
    else EXPECT_NO_THROW(c.Op(*v)) << c.What;
    ASSERT_GE(v->LayersCurrent(), 0) << c.What;
    ASSERT_LT(v->LayersCurrent(), v->LayersCount()) << c.What;
    EXPECT_EQ(v->IEBitmap(), v->CurrentLayer()->Bitmap) << c.What;
    if (v->Selected()) {
      EXPECT_EQ(v->SelectionMask()->Width(), v->IEBitmap()->Width()) << c.What;
      EXPECT_EQ(v->SelectionMask()->Height(), v->IEBitmap()->Height()) << c.What;
    }
    if (c.KeepsOwnSelection) {
      // The pixels (2, 2) to (6, 5) of the same layer.
      ASSERT_TRUE(v->Selected()) << c.What;
      EXPECT_EQ((std::vector<int32_t>{v->SelectionMask()->X1(), v->SelectionMask()->Y1(), v->SelectionMask()->X2(),
                                      v->SelectionMask()->Y2()}),
                (std::vector<int32_t>{2, 2, 6, 5}))
          << c.What;
    }
    TIEBitmap frame(80, 60, ie24RGB);
    v->PaintToEx(&frame, nullptr, true, true);
    v->Invalidate();
    PlatformUI::ProcessMessages();
    // The view goes on working: another layer, another selection, another paint.
    v->LayersAdd(3, 3, ie24RGB, 1, 1);
    v->Select(0, 0, 2, 2);
    v->PaintToEx(&frame, nullptr, true, true);
  }
  // The layers and objects file, through the vector view.
  {
    PlatformUI::TForm form{nullptr};
    auto* v = viewrig::PlaceView<IEViews::TImagingVect>(form, 80, 60);
    build(*v, 2);
    v->Select(2, 2, 7, 6);
    TIEMemStream in(allFile.data(), int64_t(allFile.size()));
    EXPECT_NO_THROW(EXPECT_TRUE(v->LoadFromStreamAll(in)));
    EXPECT_EQ(v->LayersCount(), 2);
    EXPECT_EQ(v->IEBitmap(), v->CurrentLayer()->Bitmap);
    TIEBitmap frame(80, 60, ie24RGB);
    v->PaintToEx(&frame, nullptr, true, true);
  }
}

// ---- list merges, the selection mask, what files may hold, layer records -----------------

// The layers, the current one and the pixels of a view, to compare before and after.
struct TListState {
  std::vector<TIELayer*> Layers;
  std::vector<std::string> Pixels;
  int32_t Current = -1;
  explicit TListState(TView& V) : Current(V.LayersCurrent()) {
    for (int32_t i = 0; i < V.LayersCount(); ++i) {
      Layers.push_back(V.Layer(i));
      Pixels.push_back(RawOf(V.Layer(i)->Bitmap));
    }
  }
  bool operator==(const TListState& O) const { return Layers == O.Layers && Pixels == O.Pixels && Current == O.Current; }
};

// A list that cannot be merged is refused before anything changes: an index outside the
// list or named twice, or a pair whose result would pass the image limit (a far layer).
TEST(ImagingViewMerge, ListMergeRefusalsLeaveTheList) {
  struct TCase {
    const char* What;
    std::vector<int32_t> List;
    bool FarLayer;
  } cases[] = {
      {"an index past the list", {1, 2, 9}, false},
      {"a negative index", {0, -1}, false},
      {"a layer listed twice", {1, 2, 2}, false},
      {"the first layer listed again", {1, 2, 1}, false},
      {"a far layer refused in the second pair", {1, 2, 3}, true},
      {"a far layer refused in the first pair", {3, 1}, true},
  };
  for (const TCase& c : cases) {
    TLayeredView t(30, 20);
    t.Add(6, 5, 2, 2, 1, false);
    t.Add(6, 5, 8, 3, 2, true);
    t.Add(4, 4, 1, 1, 3, false);
    if (c.FarLayer) t.view.Layer(3)->PosX = INT32_MAX - 2;
    t.view.SetLayersCurrent(1);
    const TListState before(t.view);
    EXPECT_THROW(t.view.LayersMerge(c.List), Exception) << c.What;
    EXPECT_TRUE(TListState(t.view) == before) << c.What;
    ASSERT_EQ(t.view.IEBitmap(), t.view.Layer(1)->Bitmap) << c.What;
    // The view goes on: it paints and merges a good list.
    TIEBitmap frame(60, 40, ie24RGB);
    t.view.PaintToEx(&frame, nullptr, true, true);
    t.view.Layer(3)->PosX = 1;
    t.view.LayersMerge(std::vector<int32_t>{1, 2});
    EXPECT_EQ(t.view.LayersCount(), 3) << c.What;
    EXPECT_EQ(t.view.IEBitmap(), t.view.CurrentLayer()->Bitmap) << c.What;
  }
}

// The listed layers merge in list order, each pair as the two-layer merge gives it, and the
// result takes the first listed layer's place and becomes current.
TEST(ImagingViewMerge, ListMergeInListOrder) {
  TLayeredView t(30, 20);
  t.Add(6, 5, 2, 2, 1, false);
  t.Add(7, 4, 9, 3, 2, true);
  t.Add(5, 6, 4, 8, 3, true);
  t.Add(3, 3, 0, 0, 4, false);
  TIELayer* second = t.view.Layer(2);
  TIELayer* top = t.view.Layer(4);
  // The oracle: the same pairs merged by hand, in the same order, outside the view.
  TIELayer acc(nullptr, new TIEBitmap(), true);
  TView::MergeLayerPair(t.view.Layer(3), t.view.Layer(1), nullptr, true, t.view.Background(), rfNone, acc.Bitmap);
  acc.PosX = std::min(t.view.Layer(3)->PosX, t.view.Layer(1)->PosX);
  acc.PosY = std::min(t.view.Layer(3)->PosY, t.view.Layer(1)->PosY);
  TIEBitmap want;
  TView::MergeLayerPair(&acc, t.view.Layer(2), nullptr, true, t.view.Background(), rfNone, &want);
  t.view.LayersMerge(std::vector<int32_t>{3, 1, 2});
  // [0, 1, 2, 3, 4] less 1, 2 and 3, the result where layer 3 was: [0, result, 4].
  ASSERT_EQ(t.view.LayersCount(), 3);
  EXPECT_EQ(t.view.Layer(2), top);
  EXPECT_NE(t.view.Layer(1), second);
  EXPECT_EQ(t.view.LayersCurrent(), 1);
  EXPECT_EQ(t.view.IEBitmap(), t.view.Layer(1)->Bitmap);
  EXPECT_EQ(t.view.Layer(1)->PosX, 2);
  EXPECT_EQ(t.view.Layer(1)->PosY, 2);
  EXPECT_EQ(RawOf(t.view.Layer(1)->Bitmap), RawOf(&want));
}

// A layer added by its size starts with every pixel defined (all bytes 0), not with what
// its memory held: it is shown, merged and saved like any other.
TEST(ImagingViewMerge, LayersAddedBySizeStartDefined) {
  TView v(nullptr);
  v.IEBitmap()->Allocate(8, 8, ie24RGB);
  for (TIEPixelFormat pf : {ie24RGB, ie8g, ie1g}) {
    SCOPED_TRACE(int(pf));
    TIEBitmap* b = v.Layer(v.LayersAdd(37, 5, pf, 1, 1))->Bitmap;
    const int64_t used = (37 * int64_t(IEBitsPerPixel(pf)) + 7) / 8;
    for (int32_t y = 0; y < 5; ++y)
      for (int64_t k = 0; k < used; ++k) ASSERT_EQ(b->ScanLine(y)[k], 0) << y << ", " << k;
  }
}

// The selection mask always has the current layer's size, so that edits inside a selection
// change the selected pixels.
TEST(ImagingViewLayersSelection, MaskHasTheCurrentLayersSize) {
  struct TCase {
    const char* What;
    std::function<void(TView&)> Op;
  } cases[] = {
      {"assign twice",
       [](TView& V) {
         TView src(nullptr);
         src.IEBitmap()->Allocate(50, 40, ie24RGB);
         src.LayersAdd(10, 10, ie24RGB, 3, 3);
         V.Assign(&src);
         V.Select(1, 1, 4, 4);
         V.Assign(&src);
       }},
      {"layer sync switched on", [](TView& V) { V.SetLayersSync(true); }},
      {"a layer from the selection with layer sync on",
       [](TView& V) {
         V.SetLayersSync(true);
         V.SetLayersCurrent(0);
         V.Select(3, 2, 9, 7);
         V.LayersCreateFromSelection();
       }},
  };
  for (const TCase& c : cases) {
    PlatformUI::TForm form{nullptr};
    TView* v = viewrig::PlaceView<TView>(form, 80, 60);
    v->SelectionBase = IEViews::iesbBitmap;
    v->IEBitmap()->Allocate(40, 30, ie24RGB);
    FillPattern(v->IEBitmap(), 1);
    v->LayersAdd(12, 8, ie24RGB, 4, 5);
    FillPattern(v->IEBitmap(), 2);
    v->Select(1, 1, 5, 4);
    c.Op(*v);
    TIEBitmap* b = v->IEBitmap();
    ASSERT_EQ(b, v->CurrentLayer()->Bitmap) << c.What;
    EXPECT_EQ(v->SelectionMask()->Width(), b->Width()) << c.What;
    EXPECT_EQ(v->SelectionMask()->Height(), b->Height()) << c.What;
    // An edit inside a new selection changes exactly its pixels.
    b->SetPixelFormat(ie24RGB);
    v->Select(1, 1, 5, 4);
    v->Proc()->Fill(TRGB{1, 2, 3});
    int32_t changed = 0, inside = 0;
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) {
        const TRGB p = b->GetPixels_ie24RGB(x, y);
        const bool filled = p.r == 3 && p.g == 2 && p.b == 1;
        changed += filled;
        inside += filled && x >= 1 && x <= 4 && y >= 1 && y <= 3;
      }
    EXPECT_EQ(changed, 12) << c.What;
    EXPECT_EQ(inside, 12) << c.What;
  }
}

// A setting the layers file or the view state would store and its reader refuse never gets
// into a file: the setters of the view refuse it, and the layers writer refuses a layer that
// holds one before it writes a byte.
TEST(ImagingViewLayersFile, NoFileHoldsWhatItsReaderRefuses) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* What;
    std::function<void(TIELayer*)> Set;
    int32_t Format;
  } cases[] = {
      {"lens rate infinite", [&](TIELayer* L) { L->Magnify.Rate = inf; }, -1},
      {"lens rate NaN", [&](TIELayer* L) { L->Magnify.Rate = nan; }, -2},
      {"opacity NaN", [&](TIELayer* L) { L->Opacity = nan; }, -2},
      {"negative display width", [](TIELayer* L) { L->ResizedWidth = -3; }, -2},
      {"blend operation 200", [](TIELayer* L) { L->Operation = TIERenderOperation(200); }, -2},
      {"lens style 7", [](TIELayer* L) { L->Magnify.Style = TIEMagnifyStyle(7); }, -2},
      {"resampling filter 99", [](TIELayer* L) { L->ResampleFilter = TResampleFilter(99); }, -2},
      {"the layers format as image format", [](TIELayer*) {}, 26},
      {"an unknown image format", [](TIELayer*) {}, 12345},
      {"image format 0", [](TIELayer*) {}, 0},
  };
  for (const TCase& c : cases) {
    TLayeredView t(8, 6);
    t.Add(4, 3, 1, 1, 5, false);
    c.Set(t.view.Layer(1));
    TMemoryStream s;
    EXPECT_THROW(t.view.LayersSaveToStream(s, c.Format), EWriteError) << c.What;
    EXPECT_EQ(s.GetSize(), 0) << c.What;
    EXPECT_EQ(t.view.LayersCurrent(), 1) << c.What;
  }
  // The view's own settings out of their range are refused where they are set: the state
  // the view then saves is read back.
  TView v(nullptr);
  v.IEBitmap()->Allocate(8, 6, ie24RGB);
  v.SetZoomFilter(rfBilinear);
  v.SetBackgroundStyle(iebsChessboard);
  v.SetScrollBars(IEViews::ssVertical);
  v.SetImageHorizAlignment(iehRight);
  v.SetImageVertAlignment(ievTop);
  v.SetZoomFilter(TResampleFilter(200));
  v.SetBackgroundStyle(TIEBackgroundStyle(77));
  v.SetScrollBars(IEViews::TScrollStyle(9));
  v.SetImageHorizAlignment(TIEHAlign(5));
  v.SetImageVertAlignment(TIEVAlign(6));
  EXPECT_EQ(v.ZoomFilter(), rfBilinear);
  EXPECT_EQ(v.BackgroundStyle(), iebsChessboard);
  EXPECT_EQ(v.ScrollBars(), IEViews::ssVertical);
  EXPECT_EQ(v.ImageHorizAlignment(), iehRight);
  EXPECT_EQ(v.ImageVertAlignment(), ievTop);
  TMemoryStream st;
  v.SaveState(st);
  st.SetPosition(0);
  TView w(nullptr);
  EXPECT_TRUE(w.LoadState(st));
  EXPECT_EQ(w.ZoomFilter(), rfBilinear);
  EXPECT_EQ(w.BackgroundStyle(), iebsChessboard);
}

// The processing component keeps layers as layer records (each the layer's settings, the
// current layer's pixels too for a full-layer entry) and restores them by GUID.
TEST(ImagingViewLayersFile, LayerRecordUndo) {
  for (const TIEUndoSource source : {ieuLayer, ieuFullLayer}) {
    const char* what = source == ieuLayer ? "layer" : "full layer";
    TLayeredView t(20, 16);
    t.Add(6, 5, 2, 3, 1, false);
    t.Add(4, 4, 9, 1, 2, true);
    t.view.Layer(2)->Name = "top";
    t.view.SetLayersCurrent(1);
    const std::string pixels1 = RawOf(t.view.Layer(1)->Bitmap), pixels2 = RawOf(t.view.Layer(2)->Bitmap);
    ASSERT_NO_THROW(t.view.Proc()->SaveUndo(source)) << what;
    ASSERT_EQ(t.view.Proc()->UndoCount(), 1) << what;
    // Settings and pixels change, a layer goes and another comes.
    t.view.Layer(1)->PosX = 17;
    t.view.Layer(1)->Opacity = 0.25;
    t.view.Layer(1)->Visible = false;
    FillPattern(t.view.Layer(1)->Bitmap, 40);
    t.view.Layer(2)->Name = "renamed";
    FillPattern(t.view.Layer(2)->Bitmap, 41);
    t.view.LayersRemove(2);
    t.view.LayersAdd(3, 3, ie24RGB, 5, 5);
    t.view.Layer(2)->Name = "new";
    t.view.SetLayersCurrent(1);
    t.view.Proc()->Undo();
    // The layer still there has its settings back; the removed one's record is skipped; the
    // new one has no record and stays as it is.
    ASSERT_EQ(t.view.LayersCount(), 3) << what;
    TIELayer* l1 = t.view.Layer(1);
    EXPECT_EQ(l1->PosX, 2) << what;
    EXPECT_EQ(l1->Opacity, 1.0) << what;
    EXPECT_TRUE(l1->Visible) << what;
    EXPECT_EQ(t.view.Layer(2)->Name, "new") << what;
    EXPECT_EQ(RawOf(l1->Bitmap) == pixels1, source == ieuFullLayer) << what;
    EXPECT_EQ(t.view.IEBitmap(), l1->Bitmap) << what;
    EXPECT_EQ(t.view.SelectionMask()->Width(), l1->Bitmap->Width()) << what;
    (void)pixels2;
  }
  // A full-layer record brings back pixels of another size: the selection follows them.
  {
    PlatformUI::TForm form{nullptr};
    TView* v = viewrig::PlaceView<TView>(form, 80, 60);
    v->SelectionBase = IEViews::iesbBitmap;
    v->IEBitmap()->Allocate(30, 20, ie24RGB);
    FillPattern(v->IEBitmap(), 3);
    const std::string before = RawOf(v->IEBitmap());
    v->Proc()->SaveUndo(ieuFullLayer);
    v->IEBitmap()->Allocate(50, 45, ie24RGB);
    v->Update();
    v->Select(2, 2, 40, 40);
    v->Proc()->Undo();
    EXPECT_EQ(RawOf(v->IEBitmap()), before);
    EXPECT_EQ(v->SelectionMask()->Width(), 30);
    EXPECT_EQ(v->SelectionMask()->Height(), 20);
  }
  // A record as an independent reader sees it: the layer's fields, the GUID the component
  // matches, and a length that covers the record.
  {
    TLayeredView t(8, 6);
    t.Add(4, 3, -7, 9, 3, true);
    TIELayer* L = t.view.Layer(1);
    L->Name = "lyr";
    L->Transparency = 77;
    TMemoryStream s;
    TIEViewLayer* h = t.view.GetLayer(1);
    h->SaveInfo(s, true);
    testsupport::TempDir dir;
    const std::string path = (dir.Path() / "r.bin").string();
    WriteFile(path, StreamBytes(s));
    const std::string out = imagingtest::Sh(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                            "/tests/imaging/layer_record_reader.py " + path + " 2>&1");
    EXPECT_NE(out.find("pos -7 9\n"), std::string::npos) << out;
    EXPECT_NE(out.find("transparency 77\n"), std::string::npos) << out;
    EXPECT_NE(out.find("name lyr\n"), std::string::npos) << out;
    EXPECT_NE(out.find("bitmap 4 3 5\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    const std::array<uint8_t, 16> g = h->GUID();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.data()), 16), StreamBytes(s).substr(4, 16));
  }
}

}  // namespace

}  // namespace imaging_view_layers_stream_test
