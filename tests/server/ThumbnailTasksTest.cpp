// The thumbnail worker's file tasks, request to reply: "ufthumb" of good and bad files and
// sizes (TIFFs of every orientation upright, a small TIFF claiming a huge page), "rfthumb"
// of process files and items, and names that would leave the store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/StreamImp.h"
#include "raster/Bitmap32Imp.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "raster/Raster32.Color.h"
#include "server/App.Worker.IO.h"
#include "server/App.Worker.Thumbnail.h"
#include "server/ConsoleOut.h"
#include "tasks/Task.FileThumbnail.h"
#include "tests/support/ClaimFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/tasks/TasksTestSupport.h"

namespace thumbnail_tasks_test {

namespace {

using namespace taskstest;

struct TReply {
  bool Sent = false;
  std::string Type, Body;
};

class ThumbnailTasks : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    RegisterBitmap32Classes();
    GetInterfaceFactory()->RegisterOnDemand(IMemoryStream::IID, IPtr<ICreator>(New<TIMemoryStreamCreator>()),
                                            HInstance);
    InitializeImageLoaders();
    InitializeImageSavers();
  }

  TReply Serve(TWorker& worker, const std::string& text) {
    TZMQFrame identity, id, body;
    identity.setAsUtf8String("peer");
    id.setAsUtf8String("1");
    body.setAsUtf8String(text);
    FlushConsole();
    testing::internal::CaptureStdout();
    auto reply = worker.HandleRequest(identity, id, body);
    FlushConsole();
    Console = testing::internal::GetCapturedStdout();
    TReply r;
    if (!reply) return r;
    EXPECT_EQ(reply->size(), 4u);
    r.Sent = true;
    r.Type = reply->getItem(2)->GetasUtf8String();
    r.Body = reply->getItem(3)->GetasUtf8String();
    return r;
  }
  TReply Thumb(const std::string& text) { return Serve(*Thumbs, text); }

  // The reply's PNG decoded by our loader; nil when it is none.
  static IPtr<IBitmap32> Decode(const TReply& r) {
    if (!r.Sent || r.Type != "image/png") return nullptr;
    IPtr<IStream> s(New<TMemoryStreamImp>());
    s->WriteBuffer(r.Body.data(), int64_t(r.Body.size()));
    s->SetPosition(0);
    TImageLoader loader;
    loader.SetStream(s, "png");
    return loader.LoadAsBitmap32();
  }

  // A picture of one colour, written by ImageMagick.
  std::string Picture(const std::string& name, const std::string& size, const std::string& colour) {
    std::string file = (Tmp.Path() / name).string();
    fs::create_directories(fs::path(file).parent_path());
    std::string cmd = "/usr/bin/convert -size " + size + " xc:" + colour + " '" + file + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return file;
  }

  static std::string UF(const std::string& file, const std::string& w, const std::string& h) {
    return "{\"task\":\"ufthumb\",\"file\":" + TJsonObject::Create(file)->AsJSon() + ",\"width\":" + w +
           ",\"height\":" + h + "}";
  }
  static std::string RF(const std::string& recipe, const std::string& pid, const std::string& fid) {
    return "{\"task\":\"rfthumb\",\"recipe\":" + TJsonObject::Create(recipe)->AsJSon() +
           ",\"pid\":" + TJsonObject::Create(pid)->AsJSon() + ",\"fid\":" + TJsonObject::Create(fid)->AsJSon() +
           ",\"width\":40,\"height\":30}";
  }

  // Opaque black on both diagonals, transparent in the middle of each side.
  static void ExpectCross(const IPtr<IBitmap32>& b, int w, int h, const std::string& what) {
    ASSERT_TRUE(b) << what;
    ASSERT_EQ(b->GetWidth(), w) << what;
    ASSERT_EQ(b->GetHeight(), h) << what;
    EXPECT_EQ(b->GetPixel(0, 0), clBlack32) << what;
    EXPECT_EQ(b->GetPixel(w / 2, h / 2), clBlack32) << what;
    EXPECT_EQ(AlphaComponent(b->GetPixel(w / 2, 1)), 0) << what;
    EXPECT_EQ(AlphaComponent(b->GetPixel(1, h / 2)), 0) << what;
  }

  std::unique_ptr<TWorker> Thumbs{New<TThumbnailWorker>("backend", nullptr)};
  std::string Console;
};

TEST_F(ThumbnailTasks, OnlyItsFileTasksAnswer) {
  EXPECT_TRUE(Thumbs->HasTask("rfthumb"));
  EXPECT_TRUE(Thumbs->HasTask("ufthumb"));
  EXPECT_FALSE(Thumbs->HasTask("keepalive"));
  EXPECT_FALSE(Thumb("{\"task\":\"keepalive\"}").Sent);
  EXPECT_EQ(Console, "backend: keepalive\n");
  EXPECT_TRUE(Thumb(UF("/missing.png", "8", "8")).Sent);
  EXPECT_EQ(Console, "backend: ufthumb\n");

  std::unique_ptr<TWorker> io(New<TIOWorker>("backend", nullptr));
  EXPECT_TRUE(io->HasTask("getuiasset"));
  EXPECT_FALSE(Serve(*io, "{\"task\":\"GetUIAsset\",\"id\":\"x\"}").Sent);
  EXPECT_EQ(Console, "backend: getuiasset\n");
  EXPECT_FALSE(io->HasTask("ufthumb"));
}

TEST_F(ThumbnailTasks, FileThumbnailSizes) {
  std::string wide = Picture("wide.png", "200x100", "red");
  struct TCase {
    const char* W;
    const char* H;
    int ExpectW, ExpectH;  // 0: no reply
  } cases[] = {
      {"64", "64", 64, 64},        {"64", "0", 64, 32},       {"0", "50", 100, 50},   {"-7", "20", 40, 20},
      {"0", "0", 0, 0},            {"-1", "-1", 0, 0},        {"\"64\"", "\"64\"", 0, 0},
      {"2147483647", "2147483647", 0, 0},                     {"2147483647", "0", 0, 0},
      {"1", "2147483647", 0, 0},   {"99999999999", "10", 0, 0},
  };
  for (const TCase& c : cases) {
    std::string what = std::string(c.W) + " x " + c.H;
    TReply r = Thumb(UF(wide, c.W, c.H));
    if (c.ExpectW == 0) {
      EXPECT_FALSE(r.Sent) << what;
      continue;
    }
    IPtr<IBitmap32> b = Decode(r);
    ASSERT_TRUE(b) << what;
    EXPECT_EQ(b->GetWidth(), c.ExpectW) << what;
    EXPECT_EQ(b->GetHeight(), c.ExpectH) << what;
  }
  // Fitted with its aspect and centred: transparent bands above and below, red inside.
  IPtr<IBitmap32> b = Decode(Thumb(UF(wide, "64", "64")));
  ASSERT_TRUE(b);
  EXPECT_EQ(AlphaComponent(b->GetPixel(32, 2)), 0);
  EXPECT_EQ(b->GetPixel(32, 32), clRed32);
  EXPECT_EQ(AlphaComponent(b->GetPixel(32, 61)), 0);
}

TEST_F(ThumbnailTasks, FilesThatDoNotLoadGiveTheCross) {
  std::string folder = (Tmp.Path() / "folder").string();
  fs::create_directories(folder);
  std::string fifo = (Tmp.Path() / "pipe.jpg").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string jpeg = Picture("whole.jpg", "300x200", "blue");
  std::string cut = (Tmp.Path() / "cut.jpg").string();
  testsupport::WriteFile(cut, testsupport::ReadFile(jpeg).substr(0, 40));
  // A PNG whose header declares 100000 x 100000 pixels.
  std::string png = testsupport::ReadFile(Picture("small.png", "4x4", "green"));
  std::string huge = png;
  const unsigned char size[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
  huge.replace(16, 8, reinterpret_cast<const char*>(size), 8);
  std::string hugeFile = (Tmp.Path() / "huge.png").string();
  testsupport::WriteFile(hugeFile, huge);
  std::string text = (Tmp.Path() / "text.png").string();
  testsupport::WriteFile(text, "not a picture");

  for (const std::string& file : {std::string("/nowhere/x.jpg"), std::string(""), folder, fifo,
                                  std::string("/dev/zero"), cut, hugeFile, text, folder + "/../text.png"})
    ExpectCross(Decode(Thumb(UF(file, "40", "30"))), 40, 30, file);
  // A missing file has no aspect: a side of 0 leaves nothing to draw.
  EXPECT_FALSE(Thumb(UF("/nowhere/x.jpg", "40", "0")).Sent);
}

TEST_F(ThumbnailTasks, ProcessFilesAndTheResultsTheirItemsName) {
  std::string p = Dir("r", "p");
  fs::create_directories(p);
  std::string inside = Picture("dn_pwk/proc/r/p/a.png", "40x30", "red");
  std::string watched = Picture("watch/w.png", "40x30", "blue");
  Put(p + "/w.png.pwl", "{\"target\":" + TJsonObject::Create(watched)->AsJSon() + ",\"source\":\"/s.jpg\"}");
  Put(p + "/broken.pwl", "{\"target\":");
  std::string outside = Picture("outside/o.png", "40x30", "lime");
  ASSERT_EQ(::symlink(outside.c_str(), (p + "/link.png").c_str()), 0);
  fs::create_directories(p + "/sub");

  EXPECT_EQ(Decode(Thumb(RF("r", "p", "a.png")))->GetPixel(20, 15), clRed32);
  // The item stands for the result it names.
  EXPECT_EQ(Decode(Thumb(RF("r", "p", "w.png.pwl")))->GetPixel(20, 15), 0xFF0000FFu);
  for (const char* fid : {"broken.pwl", "link.png", "sub", "gone.png", "meta.json"})
    ExpectCross(Decode(Thumb(RF("r", "p", fid))), 40, 30, fid);
  // Two dots inside a recipe key, process id or file id are ordinary names.
  Picture("dn_pwk/proc/Summer..2024.pwk/run..1/a..b.png", "40x30", "red");
  TReply dotted = Thumb(RF("Summer..2024.pwk", "run..1", "a..b.png"));
  ASSERT_EQ(dotted.Type, "image/png") << dotted.Body;
  EXPECT_EQ(Decode(dotted)->GetPixel(20, 15), clRed32);
}

TEST_F(ThumbnailTasks, NamesThatLeaveTheStoreAreRefused) {
  std::string outside = Picture("outside/o.png", "40x30", "lime");
  fs::create_directories(Dir("r", "p"));
  std::string longName(300, 'a');
  std::string nul("a\0b", 3);
  struct TCase {
    std::string Recipe, Pid, Fid;
    int Code;
  } cases[] = {
      {"..", "p", "a.png", 100},          {"", "p", "a.png", 100},         {"a\\b", "p", "a.png", 100},
      {nul, "p", "a.png", 100},           {longName, "p", "a.png", 100},   {"r", "..", "a.png", 101},
      {"r", "../r", "a.png", 101},        {"r", "a/b", "a.png", 101},      {"r", "a\\b", "a.png", 101},
      {"r", nul, "a.png", 101},           {"r", longName, "a.png", 101},   {"r", "", "a.png", 101},
      {"r", "p", "../../../outside/o.png", 105},                           {"r", "p", outside, 105},
      {"r", "p", "..", 105},              {"r", "p", "x/y.png", 105},      {"r", "p", "x\\y.png", 105},
      {"r", "p", nul, 105},               {"r", "p", longName, 105},       {"r", "p", "", 105},
  };
  for (const TCase& c : cases) {
    TReply r = Thumb(RF(c.Recipe, c.Pid, c.Fid));
    std::string what = c.Recipe.substr(0, 8) + " " + c.Pid.substr(0, 8) + " " + c.Fid.substr(0, 24);
    EXPECT_TRUE(r.Sent) << what;
    EXPECT_EQ(r.Type, "application/json") << what;
    EXPECT_EQ(r.Body, "{\"error\":{\"extra\":\"\",\"code\":" + std::to_string(c.Code) + "}}") << what;
  }
  // Members of another kind read as ''.
  EXPECT_EQ(Thumb("{\"task\":\"rfthumb\",\"recipe\":1,\"pid\":\"p\",\"fid\":\"a.png\"}").Body,
            "{\"error\":{\"extra\":\"\",\"code\":100}}");
  // A recipe folder that is a link is never entered.
  fs::create_directories(Tmp.Path() / "elsewhere" / "p");
  fs::copy_file(outside, Tmp.Path() / "elsewhere" / "p" / "o.png");
  ASSERT_EQ(::symlink((Tmp.Path() / "elsewhere").c_str(), Dir("linked").c_str()), 0);
  EXPECT_FALSE(Thumb(RF("linked", "p", "o.png")).Sent);
}

TEST_F(ThumbnailTasks, AJpegDecodesAtTheSmallestScaleCoveringTheThumbnail) {
  std::string jpeg = Picture("big.jpg", "800x600", "gray");
  struct TCase {
    int W, H, ExpectW, ExpectH;
  } cases[] = {
      {100, 100, 200, 150}, {100, 75, 100, 75}, {64, 0, 100, 75}, {0, 160, 300, 225},
      {400, 301, 500, 375}, {1000, 1000, 800, 600}, {0, 0, 800, 600},
  };
  for (const TCase& c : cases) {
    IPtr<IBitmap32> source = LoadThumbnailSource(jpeg, c.W, c.H);
    ASSERT_TRUE(source) << c.W << " x " << c.H;
    EXPECT_EQ(source->GetWidth(), c.ExpectW) << c.W << " x " << c.H;
    EXPECT_EQ(source->GetHeight(), c.ExpectH) << c.W << " x " << c.H;
  }
}

TEST_F(ThumbnailTasks, EncodingThatGivesNoStreamIsFalse) {
  std::string wide = Picture("wide.png", "200x100", "red");
  IPtr<IStream> s;
  EXPECT_TRUE(RenderFileThumbnail(wide, 20, 10, "image/png", s));
  EXPECT_GT(s->GetSize(), 0);
  for (const char* type : {"image/gif", "IMAGE/PNG", ""}) {
    EXPECT_FALSE(RenderFileThumbnail(wide, 20, 10, type, s)) << type;
    EXPECT_FALSE(s) << type;
  }
  EXPECT_TRUE(RenderFileThumbnail(wide, 20, 10, "image/bmp", s));
  EXPECT_TRUE(RenderFileThumbnail(wide, 20, 10, "image/jpeg", s));
}

}  // namespace

TEST_F(ThumbnailTasks, TiffsOfEveryOrientationComeUpright) {
  // A 590 x 88 bilevel picture (a frame, a block in the top-left corner, bars) stored as a
  // G4 TIFF with each orientation 1-8 by tiffcp and tiffset; PIL's libtiff load turns
  // every one upright (checked by tests/support/fax_orientations.py). Each thumbnail must be
  // the one of the file stored upright.
  const fs::path dir = Tmp.Path() / "oriented";
  fs::create_directories(dir);
  const std::string make = testsupport::Python() + " " + testsupport::SourceDir().string() +
                           "/tests/support/fax_orientations.py '" + dir.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  IPtr<IBitmap32> upright = Decode(Thumb(UF((dir / "o1.tif").string(), "120", "90")));
  ASSERT_TRUE(upright);
  ASSERT_EQ(upright->GetWidth(), 120);
  // The picture fills the width: an opaque band across the middle, transparency above.
  EXPECT_EQ(AlphaComponent(upright->GetPixel(60, 45)), 255);
  EXPECT_EQ(AlphaComponent(upright->GetPixel(60, 5)), 0);
  for (int o = 2; o <= 8; ++o) {
    IPtr<IBitmap32> b = Decode(Thumb(UF((dir / ("o" + std::to_string(o) + ".tif")).string(), "120", "90")));
    ASSERT_TRUE(b) << o;
    ASSERT_EQ(b->GetWidth(), 120) << o;
    ASSERT_EQ(b->GetHeight(), 90) << o;
    int differ = 0;
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 120; ++x) differ += b->GetPixel(x, y) != upright->GetPixel(x, y);
    EXPECT_EQ(differ, 0) << "orientation " << o;
  }
}

TEST_F(ThumbnailTasks, ASmallTiffClaimingAHugePageGivesTheCrossCheaply) {
  // 1 KB of Deflate data in a TIFF claiming 16384 x 16383 RGB (1 GB at 32 bits): the
  // thumbnail is the cross of a file that does not load, and the worker never holds the
  // page (the high-water mark of resident memory, reset first, rises by little).
  const std::string file = (Tmp.Path() / "claim.tif").string();
  const std::string make =
      testsupport::Python() + " -c \"import struct, sys, zlib\n"
      "d = zlib.compress(b'\\x80' * 1000000, 9)\n"
      "tags = [(256, 4, 16384), (257, 4, 16383), (258, 3, 8), (259, 3, 8), (262, 3, 2), (273, 4, 8), (277, 3, 3),\n"
      "        (278, 4, 16383), (279, 4, len(d))]\n"
      "out = b'II*\\0' + struct.pack('<I', 8 + len(d) + len(d) % 2) + d + b'\\0' * (len(d) % 2)\n"
      "out += struct.pack('<H', len(tags))\n"
      "for t, ty, v in tags: out += struct.pack('<HHIHH', t, ty, 1, v, 0) if ty == 3 else struct.pack('<HHII', t, ty, 1, v)\n"
      "open(sys.argv[1], 'wb').write(out + b'\\0' * 4)\" '" + file + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_LT(fs::file_size(file), 4096u);
  TReply r;
  const int64_t grew = testsupport::PeakResidentGrowth([&] { r = Thumb(UF(file, "120", "90")); });
  ExpectCross(Decode(r), 120, 90, "claim.tif");
  EXPECT_LT(grew, int64_t(64) << 20);
  // The same claim in fax pages of each coding with 600 bytes of noise, and 300 bytes of
  // noise as arithmetic-coded JPEG data of a 16000 x 16000 frame. A progressive frame has
  // the decoder reserve its coefficients (512 MB) before its data can end: under the address
  // sanitizer that costs their shadow, an eighth, and nothing otherwise.
  using namespace claimfiles;
  const std::string noise = Garbage(600);
  const std::pair<const char*, std::string> made[] = {
      {"mh.tif", FaxTiff(2, 0, 16384, 16383, noise)},
      {"g3.tif", FaxTiff(3, 0, 16384, 16383, noise)},
      {"g3_2d.tif", FaxTiff(3, 1, 16384, 16383, noise)},
      {"g4.tif", FaxTiff(4, 0, 16384, 16383, noise)},
      {"arith.jpg", ArithJpeg(16000, 16000, false, Garbage(300), false)},
      {"arith_progressive.jpg", ArithJpeg(16000, 16000, true, Garbage(300), false)},
  };
  for (const auto& [name, bytes] : made) {
    const std::string path = (Tmp.Path() / name).string();
    testsupport::WriteFile(path, bytes);
    const int64_t more = testsupport::PeakResidentGrowth([&] { r = Thumb(UF(path, "120", "90")); });
    ExpectCross(Decode(r), 120, 90, name);
    EXPECT_LT(more, int64_t(std::strstr(name, "progressive") ? 112 : 64) << 20) << name;
  }
}

}  // namespace thumbnail_tasks_test
