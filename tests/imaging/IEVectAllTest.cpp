// Layers-and-objects files: round trips (the same layers and objects, pixel-equal frames),
// the layout read by an independent Python reader, damaged files that must leave the view
// as it was, the content probes, and the I/O component's dispatch of objects files and
// layers-and-objects files (into an attached vector view, or drawn without one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEFormatDetection.h"
#include "imaging/io/IEStaticInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/IEVectIEV.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_vect_all_test {

using namespace imagingtest;

namespace {

using TVect = IEViews::TImagingVect;

const std::string kOracle = (testsupport::SourceDir() / "tests/imaging/iev_oracle.py").string();

void FillPattern(TIEBitmap* B, uint32_t Seed) {
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x)
      B->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 13 + Seed), uint8_t(y * 29 + Seed * 3), uint8_t((x ^ y) + Seed * 7)});
}

// A vector view with three layers (one with alpha, one off the origin) and objects of
// several kinds, a picture among them.
struct TScene {
  // The library's defaults are in place before the view takes them.
  struct TStart {
    TStart() { StaticInitialize(); }
  } start;
  TVect view{nullptr};
  explicit TScene(bool Objects = true) {
    view.SetLegacyBitmap(false);
    view.IEBitmap()->Allocate(40, 30, ie24RGB);
    FillPattern(view.IEBitmap(), 0);
    view.LayersAdd(12, 9, ie24RGB, 5, 4);
    FillPattern(view.IEBitmap(), 1);
    TIEBitmap* a = view.IEBitmap()->AlphaChannel();
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) a->ScanLine(y)[x] = uint8_t((x * 37 + y * 11) & 0xFF);
    a->SyncFull();
    view.LayersAdd(7, 5, ie24RGB, 30, 22);
    FillPattern(view.IEBitmap(), 2);
    view.Layer(2)->Opacity = 0.5;
    view.Layer(2)->Name = "top";
    view.Update();
    if (!Objects) return;
    TIEVectObjects& o = view.Objects();
    o.AddNewObject(iekLINE, TIERect{2, 3, 35, 25}, 0x0000FF, false);
    const int32_t box = o.AddNewObject(iekBOX, TIERect{8, 6, 20, 18}, 0x00FF00, false);
    o.GetObj(box).BrushColor = 0x804020;
    o.GetObj(box).BrushStyle = TIEBrushStyle(0);  // solid
    o.AddNewObject(iekELLIPSE, TIERect{20, 10, 38, 28}, 0xFF0000, false);
    TIEBitmap pic(6, 4, ie24RGB);
    FillPattern(&pic, 9);
    const int32_t b = o.AddNewObject(iekBITMAP, TIERect{1, 20, 9, 28}, 0, false);
    o.SetObjBitmap(b, &pic);
  }
};

std::string Bytes(TMemoryStream& S) { return std::string(static_cast<const char*>(S.Memory()), size_t(S.GetSize())); }

std::string AllBytes(TVect& V, int32_t Compression = -1) {
  TMemoryStream s;
  V.SaveToStreamAll(s, Compression);
  return Bytes(s);
}
std::string LayersBytes(TVect& V) {
  TMemoryStream s;
  V.LayersSaveToStream(s, -2);
  return Bytes(s);
}
std::string ObjectBytes(TVect& V) {
  TMemoryStream s;
  V.SaveToStreamIEV(s, IEV_ALL);
  return Bytes(s);
}

// Everything a reader could lose: the layers (raw, so every pixel) and the objects.
std::string State(TVect& V) { return LayersBytes(V) + "|" + ObjectBytes(V); }

// The layers merged and the objects drawn over them, as 24-bit pixels.
std::string Frame(TVect& V) {
  TIEBitmap out;
  V.LayersDrawTo(&out);
  V.SyncTextPainter();
  V.Painter().DrawObjectsToBitmap(&out, true, true);
  std::string px = std::to_string(out.Width()) + "x" + std::to_string(out.Height()) + ":";
  for (int32_t y = 0; y < out.Height(); ++y) px.append(reinterpret_cast<const char*>(out.ScanLine(y)), size_t(out.Width()) * 3);
  return px;
}

std::string BitmapPixels(TIEBitmap* B) {
  std::string px = std::to_string(B->Width()) + "x" + std::to_string(B->Height()) + ":";
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x) {
      const TRGB c = B->GetPixels_ie24RGB(x, y);
      px += char(c.r), px += char(c.g), px += char(c.b);
    }
  return px;
}

std::vector<std::string> Lines(const std::string& S) {
  std::vector<std::string> out;
  std::istringstream in(S);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Two pixel strings of Frame or BitmapPixels: equal, or how many bytes differ and where first.
testing::AssertionResult SamePixels(const std::string& A, const std::string& B) {
  if (A == B) return testing::AssertionSuccess();
  if (A.size() != B.size() || A.substr(0, A.find(':')) != B.substr(0, B.find(':')))
    return testing::AssertionFailure() << "sizes " << A.substr(0, A.find(':')) << " and " << B.substr(0, B.find(':'));
  size_t n = 0, first = std::string::npos;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i] != B[i]) ++n, first = std::min(first, i);
  return testing::AssertionFailure() << n << " bytes differ, the first at byte " << first - A.find(':') - 1;
}

// Byte strings: equal, or their sizes and the first byte that differs.
testing::AssertionResult SameBytes(const std::string& A, const std::string& B) {
  if (A == B) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < A.size() && i < B.size() && A[i] == B[i]) ++i;
  return testing::AssertionFailure() << "sizes " << A.size() << " and " << B.size() << ", first difference at " << i;
}

int32_t I32(const std::string& B, size_t At) {
  int32_t v;
  std::memcpy(&v, B.data() + At, 4);
  return v;
}
void PutI32(std::string& B, size_t At, int32_t V) { std::memcpy(&B[At], &V, 4); }

// "ok", "false" or "error"; the state of the view before and after a failure must agree.
std::string TryLoad(TVect& V, const std::string& B) {
  TIEMemStream s(B.data(), int64_t(B.size()));
  try {
    return V.LoadFromStreamAll(s) ? "ok" : "false";
  } catch (const EReadError&) {
    return "error";
  }
}

}  // namespace

TEST(IEVectAll, RoundTripKeepsLayersObjectsAndFrames) {
  TScene a;
  const std::string frame = Frame(a.view);
  for (int32_t compression : {-1, -2, 8}) {
    SCOPED_TRACE(compression);
    const std::string all = AllBytes(a.view, compression);
    // The int32 up front is where the objects part begins; the layers stream lies between.
    const int32_t off = I32(all, 0);
    ASSERT_GT(off, 29);
    ASSERT_LT(size_t(off), all.size());
    EXPECT_TRUE(SameBytes(all.substr(size_t(off), 4), "IEVU"));
    EXPECT_TRUE(SameBytes(all.substr(4, 13), "IMAGINGLAYERS"));
    EXPECT_TRUE(SameBytes(all.substr(size_t(off)), ObjectBytes(a.view)));

    TScene b(false);
    b.view.Objects().AddNewObject(iekBOX, TIERect{0, 0, 3, 3}, 0, false);  // replaced
    TIEMemStream s(all.data(), int64_t(all.size()));
    ASSERT_TRUE(b.view.LoadFromStreamAll(s));
    EXPECT_EQ(s.GetPosition(), int64_t(all.size()));
    EXPECT_TRUE(SameBytes(ObjectBytes(b.view), ObjectBytes(a.view)));
    EXPECT_EQ(b.view.LayersCount(), 3);
    if (compression != 8) { EXPECT_TRUE(SameBytes(LayersBytes(b.view), LayersBytes(a.view))); }
    EXPECT_TRUE(SamePixels(Frame(b.view), frame));
    // Written again, the file is the same.
    EXPECT_TRUE(SameBytes(AllBytes(b.view, compression), all));
  }
}

TEST(IEVectAll, StreamInsideALargerStreamAndEmptyViews) {
  // The stored offset is the absolute position: a file that starts after other bytes.
  TScene a;
  TMemoryStream s;
  s.WriteBuffer("prefix", 6);
  a.view.SaveToStreamAll(s, -2);
  const std::string b = Bytes(s);
  EXPECT_EQ(b.substr(size_t(I32(b, 6)), 3), "IEV");
  s.SetPosition(6);
  EXPECT_TRUE(TVect::ProbeAllStream(s));
  EXPECT_EQ(s.GetPosition(), 6);
  TScene c(false);
  s.SetPosition(6);
  ASSERT_TRUE(c.view.LoadFromStreamAll(s));
  EXPECT_TRUE(SameBytes(State(c.view), State(a.view)));

  // Without objects the objects part is still there: header and an empty object list.
  TScene e(false);
  const std::string all = AllBytes(e.view);
  const int32_t off = I32(all, 0);
  EXPECT_TRUE(SameBytes(all.substr(size_t(off)), ObjectBytes(e.view)));
  EXPECT_TRUE(SameBytes(all.substr(size_t(off), 4), "IEVU"));
  TScene f;
  EXPECT_EQ(TryLoad(f.view, all), "ok");
  EXPECT_EQ(f.view.Objects().ObjectsCount(), 0);
}

TEST(IEVectAll, PythonReaderSeesTheLayout) {
  testsupport::TempDir dir;
  TScene a;
  for (int32_t compression : {-1, -2, 8}) {
    SCOPED_TRACE(compression);
    const std::string all = AllBytes(a.view, compression);
    testsupport::WriteFile(dir.File("v.all"), all);
    testsupport::WriteFile(dir.File("v.iev"), ObjectBytes(a.view));
    int status = 0;
    const std::vector<std::string> got = Lines(RunCommand(testsupport::Python() + " " + kOracle + " all " + dir.File("v.all"), status));
    ASSERT_EQ(status, 0) << testsupport::ReadFile(dir.File("v.all")).size();
    const std::vector<std::string> objects =
        Lines(RunCommand(testsupport::Python() + " " + kOracle + " read " + dir.File("v.iev"), status));
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "offset " + std::to_string(I32(all, 0)) + " format " + std::to_string(compression) +
                          " layers 40x30@0,0 12x9@5,4 7x5@30,22 version 85 scale 1");
    // The objects part holds the view's objects, as the reader of objects files sees them.
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
              std::vector<std::string>(objects.begin() + 1, objects.end()));
    EXPECT_EQ(got.size(), 5u);
  }
}

TEST(IEVectAll, DamagedFilesLeaveTheViewAsItWas) {
  TScene src;
  // A last layer of 7200 bytes of pixels.
  src.view.LayersAdd(60, 40, ie24RGB, 0, 0);
  FillPattern(src.view.IEBitmap(), 4);
  const std::string good = AllBytes(src.view, -2);
  const int32_t off = I32(good, 0);
  const std::string objects = good.substr(size_t(off));
  // The objects part copied into the last layer's pixels (its raw header and end left
  // alone), the offset pointing there: a valid objects stream, but inside the layers.
  ASSERT_LT(objects.size(), 5000u);
  std::string inLayers = good;
  const size_t inside = size_t(off) - 6000;
  inLayers.replace(inside, objects.size(), objects);
  PutI32(inLayers, 0, int32_t(inside));
  auto withOffset = [&](int32_t v) {
    std::string b = good;
    PutI32(b, 0, v);
    return b;
  };
  std::string badCount = good;
  PutI32(badCount, size_t(off) + 16, 0x7FFFFFFF);  // the objects part's bitmap count
  std::string badLayers = good;
  PutI32(badLayers, 4 + 21, 1000000);  // layer count
  std::string wrongTag = good;
  wrongTag[5] = 'X';
  const struct {
    const char* What;
    std::string Bytes;
    const char* Want;
  } cases[] = {
      {"negative offset", withOffset(-8), "error"},
      {"offset 0", withOffset(0), "error"},
      {"offset inside the layers header", withOffset(20), "error"},
      {"objects part inside the layers", inLayers, "error"},
      {"offset past the end", withOffset(int32_t(good.size())), "error"},
      {"offset at the last three bytes", withOffset(int32_t(good.size()) - 3), "error"},
      {"offset not at an objects part", withOffset(off + 1), "error"},
      {"offset of 2^31 - 1", withOffset(0x7FFFFFFF), "error"},
      {"object count past the data", badCount, "error"},
      {"layer count past the data", badLayers, "error"},
      {"no layers tag", wrongTag, "false"},
      {"three bytes", good.substr(0, 3), "false"},
      {"empty", std::string(), "false"},
  };
  for (const auto& c : cases) {
    TScene v(false);
    v.view.Objects().AddNewObject(iekBOX, TIERect{1, 1, 5, 5}, 0xFF, false);
    const std::string before = State(v.view);
    EXPECT_EQ(TryLoad(v.view, c.Bytes), c.Want) << c.What;
    EXPECT_TRUE(SameBytes(State(v.view), before)) << c.What;
  }
  // Cut anywhere: refused or an error, never half loaded.
  for (size_t cut = 0; cut < good.size(); cut += cut < 64 ? 1 : 97) {
    TScene v(false);
    const std::string before = State(v.view);
    const std::string r = TryLoad(v.view, good.substr(0, cut));
    EXPECT_NE(r, "ok") << cut;
    EXPECT_TRUE(SameBytes(State(v.view), before)) << cut;
  }
}

TEST(IEVectAll, ProbesInDetectionOrder) {
  TScene a;
  const std::string all = AllBytes(a.view);
  const std::string iev = ObjectBytes(a.view);
  TMemoryStream ls;
  a.view.LayersSaveToStream(ls, -1);
  const std::string lyr = Bytes(ls);
  std::string insideHeader = all;
  PutI32(insideHeader, 0, 28);
  std::string negative = all;
  PutI32(negative, 0, -4);
  std::string pastEnd = all;
  PutI32(pastEnd, 0, int32_t(all.size()) - 3);
  std::string v56 = iev, v30 = iev, v31 = iev;
  v56[3] = 0x56, v30[3] = 0x30, v31[3] = 0x31;
  const struct {
    const char* What;
    std::string Bytes;
    int32_t Detected;
    bool All;
  } cases[] = {
      {"layers and objects", all, 27, true},
      {"objects", iev, 25, false},
      {"oldest objects version", v31, 25, false},
      {"objects version 0x56", v56, 0, false},
      {"objects version 0x30", v30, 0, false},
      {"layers", lyr, 26, false},
      {"offset inside the layers header", insideHeader, -1, false},
      {"negative offset", negative, -1, false},
      {"offset past the end", pastEnd, -1, false},
      {"four bytes", all.substr(0, 4), -1, false},
  };
  for (const auto& c : cases) {
    TMemoryStream s;
    s.WriteBuffer("xy", 2);
    s.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    // Shift the stored offset with the stream's start: it is an absolute position.
    if (c.All) {
      const int32_t off = I32(c.Bytes, 0) + 2;
      s.SetPosition(2);
      s.WriteBuffer(&off, 4);
    }
    s.SetPosition(2);
    // -1: whatever the other probes say, not a layers-and-objects file.
    if (c.Detected < 0) { EXPECT_NE(DetectStreamFormat(s), 27) << c.What; }
    else EXPECT_EQ(DetectStreamFormat(s), c.Detected) << c.What;
    EXPECT_EQ(s.GetPosition(), 2) << c.What;
    EXPECT_EQ(TVect::ProbeAllStream(s), c.All) << c.What;
    EXPECT_EQ(s.GetPosition(), 2) << c.What;
  }
}

TEST(IEVectAll, FilesThroughTheComponent) {
  testsupport::TempDir dir;
  TScene a;
  const std::string all = dir.File("v.all"), other = dir.File("v.bin"), iev = dir.File("v.iev");
  // Saving: by extension or by number, with the attached vector view.
  a.view.IO()->SaveToFile(all, -1);
  a.view.IO()->SaveToFile(other, 27);
  EXPECT_TRUE(SameBytes(testsupport::ReadFile(all), AllBytes(a.view)));
  EXPECT_TRUE(SameBytes(testsupport::ReadFile(other), AllBytes(a.view)));
  EXPECT_EQ(DetectFileFormat(all, true), 27);
  a.view.SaveToFileIEV(iev);
  EXPECT_EQ(DetectFileFormat(iev, true), 25);

  {
    // Into an attached vector view: layers and objects replaced.
    TScene b(false);
    ASSERT_TRUE(b.view.IO()->LoadFromFile(all, int32_t(-1)));
    EXPECT_EQ(b.view.IO()->Params().FileType, 27);
    EXPECT_TRUE(SameBytes(State(b.view), State(a.view)));
    // By content when the extension says nothing.
    TScene c(false);
    ASSERT_TRUE(c.view.IO()->LoadFromFileAuto(other));
    EXPECT_TRUE(SameBytes(State(c.view), State(a.view)));
    TIEMemStream garbage("\x40\0\0\0IMAGINGLAYERS\x07\0\0\0\xfe\xff\xff\xff\x05\0\0\0", 29);
    EXPECT_FALSE(c.view.IO()->LoadFromStreamFormat(garbage, 27)) << "a damaged file is a failed load";
    EXPECT_TRUE(c.view.IO()->Aborting());
    EXPECT_TRUE(SameBytes(State(c.view), State(a.view)));
    EXPECT_EQ(c.view.IO()->Params().FileType, 27);
  }
  {
    // An objects file into an attached vector view: the objects over a white, transparent
    // background as large as their extents.
    TScene b(false);
    ASSERT_TRUE(b.view.IO()->LoadFromFile(iev, int32_t(-1)));
    EXPECT_EQ(b.view.IO()->Params().FileType, 25);
    EXPECT_TRUE(SameBytes(ObjectBytes(b.view), ObjectBytes(a.view)));
    const TIERect e = a.view.Objects().ObjectsExtents();
    EXPECT_EQ(b.view.IEBitmap()->Width(), e.Right);
    EXPECT_EQ(b.view.IEBitmap()->Height(), e.Bottom);
    EXPECT_EQ(b.view.IEBitmap()->GetPixels_ie24RGB(e.Right - 1, 0).r, 255);
    EXPECT_EQ(b.view.IEBitmap()->AlphaChannel()->ScanLine(0)[0], 0);
  }
  {
    // Without a view the component draws the file into its bitmap.
    TScene want;
    want.view.LayersMergeAll();
    want.view.CopyObjectsToBack(true, true);
    TImagingIO io;
    ASSERT_TRUE(io.LoadFromFile(all, int32_t(-1)));
    EXPECT_EQ(io.Params().FileType, 27);
    EXPECT_TRUE(SamePixels(BitmapPixels(io.IEBitmap()), BitmapPixels(want.view.IEBitmap())));
    // ... but reads no stream: there is no view to take it.
    const std::string allBytes = testsupport::ReadFile(all);
    TIEMemStream s2(allBytes.data(), int64_t(allBytes.size()));
    EXPECT_FALSE(io.LoadFromStream(s2));

    TScene objects(false);
    objects.view.LayersClear();
    objects.view.Objects().AddNewObject(iekLINE, TIERect{0, 0, 1, 1}, 0, false);
    ASSERT_TRUE(objects.view.IO()->LoadFromFile(iev, int32_t(-1)));
    objects.view.CopyObjectsToBack(true, true);
    TImagingIO io2;
    ASSERT_TRUE(io2.LoadFromFile(iev, int32_t(-1)));
    EXPECT_EQ(io2.Params().FileType, 25);
    EXPECT_TRUE(SamePixels(BitmapPixels(io2.IEBitmap()), BitmapPixels(objects.view.IEBitmap())));
  }
  {
    // Objects far out would need a huge background: refused, nothing allocated.
    TScene far(false);
    far.view.Objects().AddNewObject(iekLINE, TIERect{0, 0, 2000000000, 2000000000}, 0, false);
    const std::string farFile = dir.File("far.iev");
    far.view.SaveToFileIEV(farFile);
    TImagingIO io;
    EXPECT_FALSE(io.LoadFromFile(farFile, int32_t(-1)));
    EXPECT_TRUE(io.Aborting());
  }
  {
    // ".all" needs a vector view: an image view is the wrong class.
    IEViews::TImagingView plain(nullptr);
    plain.IEBitmap()->Allocate(4, 4, ie24RGB);
    EXPECT_THROW(plain.IO()->SaveToFile(dir.File("p.all"), -1), EInvalidCast);
    // Without a view the registry has no writer for it: nothing written.
    TImagingIO io;
    io.IEBitmap()->Allocate(4, 4, ie24RGB);
    io.SaveToFile(dir.File("q.all"), -1);
    EXPECT_TRUE(io.Aborting());
  }
  // The file forms: no name, no load; the type is set even for a refused file.
  TScene d(false);
  const std::string before = State(d.view);
  EXPECT_FALSE(d.view.LoadFromFileAll(""));
  d.view.SaveToFileAll("", -1);
  testsupport::WriteFile(dir.File("junk.all"), "not a layers file at all");
  EXPECT_FALSE(d.view.LoadFromFileAll(dir.File("junk.all")));
  EXPECT_EQ(d.view.IO()->Params().FileType, 27);
  EXPECT_EQ(d.view.IO()->Params().FileName, dir.File("junk.all"));
  EXPECT_TRUE(SameBytes(State(d.view), before));
}

TEST(IEVectAll, FilesWrittenInPythonLoad) {
  // The fuzz seeds are written by Python from the layout (raw and zlib layers, objects of
  // versions 0x43 and 0x55, an empty objects part): each loads, with the layers and objects
  // the Python reader finds in it.
  testsupport::TempDir dir;
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(testsupport::SourceDir() / "fuzz/corpus/ie_all")) {
    if (e.path().filename().string().rfind("crash", 0) == 0) continue;
    ++files;
    SCOPED_TRACE(e.path().string());
    const std::string bytes = testsupport::ReadFile(e.path());
    TScene v(false);
    ASSERT_EQ(TryLoad(v.view, bytes), "ok");
    int status = 0;
    const std::vector<std::string> py = Lines(RunCommand(testsupport::Python() + " " + kOracle + " all " + e.path().string(), status));
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(py.empty());
    std::string layers;
    for (int32_t i = 0; i < v.view.LayersCount(); ++i) {
      TIELayer* L = v.view.Layer(i);
      layers += " " + std::to_string(L->Bitmap->Width()) + "x" + std::to_string(L->Bitmap->Height()) + "@" +
                std::to_string(L->PosX) + "," + std::to_string(L->PosY);
    }
    EXPECT_NE(py[0].find(" layers" + layers + " version "), std::string::npos) << py[0] << " /" << layers;
    // The objects read, written again and read by Python, are the objects Python read.
    testsupport::WriteFile(dir.File("back.iev"), ObjectBytes(v.view));
    const std::vector<std::string> back = Lines(RunCommand(testsupport::Python() + " " + kOracle + " read " + dir.File("back.iev"), status));
    ASSERT_EQ(status, 0);
    if (py[0].find("version 85") != std::string::npos)
      { EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), std::vector<std::string>(py.begin() + 1, py.end())); }
    else
      EXPECT_EQ(back.size(), py.size());
  }
  EXPECT_GE(files, 3);
}

}  // namespace ie_vect_all_test
