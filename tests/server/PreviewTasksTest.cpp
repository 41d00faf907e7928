// The recipe pictures from request to reply: the PNG frames, the requests that get no
// reply, and "dbthumb"'s error text.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/codeclib/IEJpegParallel.h"
#include "imaging/core/util/IEImageLimits.h"
#include "server/App.Worker.IO.h"
#include "server/App.Worker.Thumbnail.h"
#include "server/ConsoleOut.h"
#include "raster/Bitmap32Imp.h"
#include "raster/ImageSaver.h"
#include "server/zmqobjects.h"
#include "tests/tasks/PreviewTestSupport.h"
#include "vfs/CryptographyTools.h"
#include "tests/support/TestSupport.h"

namespace preview_tasks_test {

namespace {

// A PNG reply decoded by libpng's own reader into 8-bit RGBA rows.
struct TDecoded {
  bool Ok = false;
  uint32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
  // 0xAARRGGBB of a pixel.
  uint32_t At(uint32_t x, uint32_t y) const {
    const uint8_t* p = &Rgba[(size_t(y) * Width + x) * 4];
    return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

TDecoded DecodePng(const std::string& Bytes) {
  TDecoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, Bytes.data(), Bytes.size())) return d;
  image.format = PNG_FORMAT_RGBA;
  d.Rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.Rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return d;
  }
  d.Ok = true;
  d.Width = image.width;
  d.Height = image.height;
  return d;
}

class PreviewTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    previewtest::RegisterPreviewServices();
    Thumbs.reset(New<TThumbnailWorker>("backend", nullptr));
    IO.reset(New<TIOWorker>("backend", nullptr));
  }
  void TearDown() override {
    Thumbs.reset();
    IO.reset();
    previewtest::ReleasePreviewServices();
  }
  // "<content type> <payload>" of the reply, or "<none>".
  static std::string Serve(TWorker& Worker, const std::string& Request) {
    TZMQFrame identity, id, body;
    identity.setAsUtf8String("peer");
    id.setAsUtf8String("9");
    body.setAsUtf8String(Request);
    FlushConsole();
    testing::internal::CaptureStdout();
    auto reply = Worker.HandleRequest(identity, id, body);
    FlushConsole();
    testing::internal::GetCapturedStdout();
    if (!reply) return "<none>";
    return reply->getItem(2)->GetasUtf8String() + " " + reply->getItem(3)->GetasUtf8String();
  }
  static bool IsPng(const std::string& Reply) { return Reply.rfind("image/png \x89PNG", 0) == 0; }
  // The picture of a PNG reply.
  static TDecoded Picture(const std::string& Reply) {
    if (!IsPng(Reply)) return {};
    return DecodePng(Reply.substr(std::string("image/png ").size()));
  }
  // An opaque 8 x 4 picture of one colour, saved as PNG; its name.
  std::string SolidPhoto(uint32_t Argb) {
    IPtr<IBitmap32> b = NewBitmap32();
    b->SetSize(8, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) b->SetPixel(x, y, TColor32(Argb));
    const std::string path = Dir.File("solid.png");
    TImageSaver saver;
    saver.SetFileName(path);
    saver.SetFormat("png");
    EXPECT_TRUE(saver.SaveBitmap32(b));
    return path;
  }

  testsupport::TempDir Dir;
  std::unique_ptr<TWorker> Thumbs, IO;
};

const std::string Source = R"({"id":"plenwickfilesource"})";

TEST_F(PreviewTasks, PicturesAnswerAsPngOfTheirLayout) {
  constexpr uint32_t Red = 0xFFE01010u, Black = 0xFF000000u;
  const std::string source = R"({"id":"plenwickfilesource","filename":")" + SolidPhoto(Red) + "\"}";

  // The strip: one slot of 1 + 24 + 1 by 1 + 16 + 1; the 8 x 4 picture scaled by 3 to
  // 24 x 12, at the slot's left edge and centred in the 24 x 16 box (rows 3 to 14); the
  // rest of the strip is opaque black.
  for (const char* task : {"fxthumbnail", "FXThumbnail"}) {
    TDecoded strip = Picture(Serve(*Thumbs, std::string(R"({"task":")") + task +
                                                R"(","width":24,"height":16,"padding":{"left":1,"top":1,"right":1,"bottom":1},"recipe":[)" +
                                                source + "]}"));
    ASSERT_TRUE(strip.Ok) << task;
    EXPECT_EQ(strip.Width, 26u);
    EXPECT_EQ(strip.Height, 18u);
    struct { uint32_t x, y, argb; } pixels[] = {
        {1, 4, Red},    {12, 8, Red},   {22, 13, Red},  {12, 0, Black}, {12, 1, Black},
        {12, 16, Black}, {25, 8, Black}, {24, 17, Black}, {0, 0, Black},
    };
    for (const auto& p : pixels) EXPECT_EQ(strip.At(p.x, p.y), p.argb) << task << " at " << p.x << "," << p.y;
  }

  // "detail" of the source: the picture at its own size with a transparent 1-pixel margin.
  TDecoded detail = Picture(Serve(*IO, R"({"task":"detail","item":0,"recipe":[)" + source + "]}"));
  ASSERT_TRUE(detail.Ok);
  EXPECT_EQ(detail.Width, 10u);
  EXPECT_EQ(detail.Height, 6u);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 10; ++x) {
      bool inside = x >= 1 && x <= 8 && y >= 1 && y <= 4;
      if (inside)
        { EXPECT_EQ(detail.At(x, y), Red) << x << "," << y; }
      else
        EXPECT_EQ(detail.At(x, y) >> 24, 0u) << "margin at " << x << "," << y;
    }

  // "dbthumb": the recipe's own picture at the size the recipe gives it.
  const std::string recipe = Dir.File("r.pwk");
  testsupport::WriteFile(recipe, R"({"items":[)" + source + "]}");
  TDecoded whole = Picture(Serve(*Thumbs, R"({"task":"dbthumb","width":1,"height":1,"recipe":")" + recipe + "\"}"));
  ASSERT_TRUE(whole.Ok);
  EXPECT_EQ(whole.Width, 8u);
  EXPECT_EQ(whole.Height, 4u);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(whole.At(x, y), Red) << x << "," << y;

  // Without a file of its own the source renders the data folder's default picture.
  TDecoded fallback = Picture(Serve(*Thumbs, R"({"task":"fxthumbnail","width":24,"height":16,"recipe":[)" + Source + "]}"));
  ASSERT_TRUE(fallback.Ok);
  EXPECT_EQ(fallback.Width, 24u);
  EXPECT_EQ(fallback.Height, 16u);
}

// The strip of a large photo keeps its bytes, whichever way the photo is decoded: the
// digests are those of the replies before photos were decoded on several threads (with the
// pHYs chunk of 300 dpi that PNG replies state since, where they stated 0 x 0 pixels per
// metre; the pixels are the same). The
// photos are gradients with seeded noise written by PIL (three large enough for the
// threaded decoder, one below its size); each is asked for at 256 x 256 without margins and
// at 100 x 80 with margins of 2.
TEST_F(PreviewTasks, StripsOfLargePhotosKeepTheirBytes) {
  const std::string script = Dir.File("photos.py");
  testsupport::WriteFile(script,
                         "import sys, numpy as np\n"
                         "from PIL import Image\n"
                         "def noisy(seed, w, h, gray):\n"
                         "    r = np.random.default_rng(seed)\n"
                         "    y, x = np.mgrid[0:h, 0:w]\n"
                         "    base = np.stack([x * 255 // w, y * 255 // h, (x + y) * 255 // (w + h)], -1)\n"
                         "    a = np.clip(base + r.normal(0, 20, (h, w, 3)), 0, 255).astype(np.uint8)\n"
                         "    return a[:, :, 0] if gray else a\n"
                         "d = sys.argv[1]\n"
                         "Image.fromarray(noisy(11, 1700, 1300, False)).save(d + '/g420.jpg', quality=90, subsampling=2)\n"
                         "Image.fromarray(noisy(12, 1700, 1300, False)).save(d + '/g444.jpg', quality=95, subsampling=0)\n"
                         "Image.fromarray(noisy(13, 1300, 1700, True)).save(d + '/ggray.jpg', quality=85)\n"
                         "Image.fromarray(noisy(14, 640, 480, False)).save(d + '/gsmall.jpg', quality=90)\n");
  ASSERT_EQ(std::system((testsupport::Python() + " '" + script + "' '" + Dir.File("") + "'").c_str()), 0);
  struct Case {
    const char* File;
    int Width, Height, Padding;
    const char* Digest;
  } cases[] = {
      {"g420.jpg", 256, 256, 0, "65659ab8b3420d1f3b0bc801cc08cfca"},
      {"g420.jpg", 100, 80, 2, "4b9633fcc7f63a2906177ffaa6b16aad"},
      {"g444.jpg", 256, 256, 0, "1eb775da4e67d801b407a64b83182f9c"},
      {"g444.jpg", 100, 80, 2, "b3b8eebeb8ab65fc78880894b8cb1091"},
      {"ggray.jpg", 256, 256, 0, "dadc72bc1263452f4cbf9872c0db0d58"},
      {"ggray.jpg", 100, 80, 2, "619db3849ef68fc27ee422a87eec6f14"},
      {"gsmall.jpg", 256, 256, 0, "b5e57c0ea52b40439b8efc154b4751e7"},
      {"gsmall.jpg", 100, 80, 2, "be04c25e970daf3f850f7b0e3e524f0b"},
  };
  // Every processor in use, whatever else this machine runs.
  SetJpegParallelDecoding(true, true);
  const int64_t threadedBefore = JpegParallelDecodes();
  for (const Case& c : cases) {
    const std::string pad = std::to_string(c.Padding);
    const std::string reply =
        Serve(*Thumbs, R"({"task":"fxthumbnail","width":)" + std::to_string(c.Width) + R"(,"height":)" +
                           std::to_string(c.Height) + R"(,"padding":{"left":)" + pad + R"(,"top":)" + pad +
                           R"(,"right":)" + pad + R"(,"bottom":)" + pad +
                           R"(},"recipe":[{"id":"plenwickfilesource","filename":")" + Dir.File(c.File) + "\"}]}");
    ASSERT_TRUE(IsPng(reply)) << c.File;
    const std::string png = reply.substr(std::string("image/png ").size());
    EXPECT_EQ(DigestToHex(MD5Buffer(png.data(), png.size())), c.Digest) << c.File << " " << c.Width << "x" << c.Height;
  }
  // The three large photos went the threaded way (when this process may use two processors).
  if (JpegDecodingThreads() > 1) {
    EXPECT_EQ(JpegParallelDecodes() - threadedBefore, 6);
  }
  SetJpegParallelDecoding(true);
}

// "detail" finds the photo the source node names through the folder of "src", and answers a
// photo it cannot read (or a "src" that names nothing) with error 105 and the name, where
// the host would otherwise wait for a reply that never comes.
TEST_F(PreviewTasks, DetailReadsThePhotoThroughSrcAndAnswers105WhenItCannot) {
  constexpr uint32_t Red = 0xFFE01010u;
  const std::string photo = SolidPhoto(Red);
  const std::string folder = Dir.Path().string() + "/";
  testsupport::WriteFile(Dir.File("notes.txt"), "no picture at all");
  const auto error = [](const std::string& Name) {
    std::string escaped;
    for (char c : Name) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    return R"(application/json {"error":{"extra":")" + escaped + R"(","code":105}})";
  };
  struct {
    std::string Src, FileName;
    std::string Error;  // the name of error 105; empty: the photo's picture
  } cases[] = {
      {folder, "solid.png", ""},              // relative to a folder
      {Dir.Path().string(), "solid.png", ""},  // the folder without its "/"
      {photo, "solid.png", ""},               // relative to the folder a file lies in
      {"", photo, ""},                        // absolute, no "src"
      {folder, photo, ""},
      {Dir.File("missing.jpg"), photo, Dir.File("missing.jpg")},
      {Dir.File("gone") + "/", "solid.png", Dir.File("gone") + "/"},
      {folder, "missing.png", "missing.png"},
      {"", Dir.File("missing.png"), Dir.File("missing.png")},
      {folder, "notes.txt", "notes.txt"},
  };
  for (const auto& c : cases) {
    const std::string request = R"({"task":"detail","item":0,"src":")" + c.Src +
                                R"(","recipe":[{"id":"plenwickfilesource","filename":")" + c.FileName + R"("}]})";
    const std::string reply = Serve(*IO, request);
    if (!c.Error.empty()) {
      EXPECT_EQ(reply, error(c.Error)) << request;
      continue;
    }
    TDecoded detail = Picture(reply);
    ASSERT_TRUE(detail.Ok) << request << ": " << reply.substr(0, 80);
    EXPECT_EQ(detail.Width, 10u) << request;
    EXPECT_EQ(detail.Height, 6u) << request;
    EXPECT_EQ(detail.At(1, 1), Red) << request;
  }
  // The photo is read for item 1 too; the effect that follows it does not matter.
  EXPECT_EQ(Serve(*IO, R"({"task":"detail","item":1,"src":")" + folder +
                           R"(","recipe":[{"id":"plenwickfilesource","filename":"missing.png"},{"id":"mirrorh"}]})"),
            error("missing.png"));
}

// Every "detail" is answered: the host waits for its picture, so a detail that has none is
// an error reply saying why (100: no recipe that reads; 105: the reason).
TEST_F(PreviewTasks, EveryDetailIsAnsweredAndOneWithoutAPictureSaysWhy) {
  const std::string photo = SolidPhoto(0xFF2040E0u);  // 8 x 4: its detail is 10 x 6
  const std::string source = R"({"id":"plenwickfilesource","filename":")" + photo + "\"}";
  struct {
    std::string Request;
    int Code;
    std::string Extra;  // a text the "extra" holds
  } cases[] = {
      {R"({"task":"detail","item":-1,"recipe":[)" + source + "]}", 105, "-1"},
      {R"({"task":"detail","item":2147483647,"recipe":[)" + source + "]}", 105, "2147483647"},
      {R"({"task":"detail","item":1099511627776,"recipe":[)" + source + "]}", 105, "1099511627776"},
      {R"({"task":"detail","item":1,"recipe":[)" + source + "]}", 105, "Nummer 1"},
      {R"({"task":"detail","item":0})", 100, ""},
      {R"({"task":"detail","item":0,"recipe":{"not":"a list"}})", 100, ""},
      {R"({"task":"detail","item":0,"recipe":[{"id":"nosucheffect"}]})", 100, ""},
  };
  // The JSON of a JSON reply; nil for none ("<none>") or a picture.
  const auto json = [](const std::string& Reply) {
    const std::string head = "application/json ";
    return Reply.rfind(head, 0) == 0 ? ParseJSONText(Reply.substr(head.size())) : IPtr<IJsonObject>();
  };
  for (const auto& c : cases) {
    IPtr<IJsonObject> reply = json(Serve(*IO, c.Request));
    ASSERT_TRUE(reply) << c.Request << ": no JSON reply";
    EXPECT_EQ(reply->GetI("error.code"), c.Code) << c.Request;
    EXPECT_NE(reply->GetS("error.extra").find(c.Extra), std::string::npos) << c.Request << ": " << reply->AsJSon();
  }

  // A picture whose detail (with its margin) passes the per-image limit, while the picture
  // itself is within it: the error names the size. The legal neighbour, whose detail is
  // exactly at the limit, is drawn.
  struct TLimits {
    TLimits(uint64_t Pixels) { IESetImageLimits(Pixels, 0); }
    ~TLimits() { IEResetImageLimits(); }
  };
  {
    TLimits limits(10 * 5);  // the 8 x 4 photo fits, its 10 x 6 detail does not
    IPtr<IJsonObject> reply = json(Serve(*IO, R"({"task":"detail","item":0,"recipe":[)" + source + "]}"));
    ASSERT_TRUE(reply) << "no JSON reply";
    EXPECT_EQ(reply->GetI("error.code"), 105);
    EXPECT_NE(reply->GetS("error.extra").find("10 x 6"), std::string::npos) << reply->AsJSon();
  }
  {
    TLimits limits(10 * 6);
    TDecoded detail = Picture(Serve(*IO, R"({"task":"detail","item":0,"recipe":[)" + source + "]}"));
    ASSERT_TRUE(detail.Ok);
    EXPECT_EQ(detail.Width, 10u);
    EXPECT_EQ(detail.Height, 6u);
  }
}

TEST_F(PreviewTasks, NoPictureNoReplyAndDbthumbAnswers108) {
  const char* silent[] = {
      R"({"task":"fxthumbnail","width":0,"height":16,"recipe":[{"id":"plenwickfilesource"}]})",
      R"({"task":"fxthumbnail","width":2147483647,"height":16,"recipe":[{"id":"plenwickfilesource"}]})",
      R"({"task":"fxthumbnail","width":16,"height":16,"padding":{"top":-2},"recipe":[{"id":"plenwickfilesource"}]})",
      R"({"task":"fxthumbnail","width":16,"height":16,"padding":{"left":4294967296},"recipe":[]})",
      R"({"task":"fxthumbnail","width":16,"height":16})",
  };
  for (const char* r : silent) EXPECT_EQ(Serve(*Thumbs, r), "<none>") << r;

  const std::string text = Dir.File("text.pwk"), fifo = Dir.File("pipe.pwk");
  testsupport::WriteFile(text, "no JSON at all");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string error = R"(application/json {"error":{"extra":"","code":108}})";
  for (const std::string& uri : {Dir.File("missing.pwk"), Dir.Path().string(), text, fifo, std::string("/dev/zero"),
                                 std::string()})
    EXPECT_EQ(Serve(*Thumbs, R"({"task":"dbthumb","width":1,"height":1,"recipe":")" + uri + "\"}"), error) << uri;
}

}  // namespace

}  // namespace preview_tasks_test
