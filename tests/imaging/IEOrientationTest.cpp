// Mirroring, quarter turns and the orientation fix, against python3-pil's Image.transpose
// for every orientation, on several pixel formats and storages; the alpha channel follows.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "imaging/core/bitmap/IEOrientation.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_orientation_test {

using namespace imagingtest;

namespace {

// PIL's transpose of w x h RGB images given as hex bytes r, g, b per pixel, top row first,
// in one Python run: for each image, "w h hex" for orientations 2..8.
std::vector<std::vector<std::string>> PilOriented(const std::vector<std::tuple<int, int, std::string>>& images) {
  std::ostringstream py;
  // The names stand in the order of orientations 2 to 8. PIL turns counterclockwise, so
  // orientation 6, a clockwise quarter turn, is ROTATE_270. The getattr line finds the constants
  // whether PIL keeps them in Image.Transpose or in the module itself.
  py << "from PIL import Image\n"
     << "T = getattr(Image, 'Transpose', Image)\n"
     << "ops = ['FLIP_LEFT_RIGHT', 'ROTATE_180', 'FLIP_TOP_BOTTOM', 'TRANSPOSE', 'ROTATE_270', 'TRANSVERSE',"
     << " 'ROTATE_90']\n"
     << "images = [\n";
  for (const auto& [w, h, hex] : images) py << "  (" << w << ", " << h << ", '" << hex << "'),\n";
  py << "]\n"
     << "for w, h, hex in images:\n"
     << "  im = Image.frombytes('RGB', (w, h), bytes.fromhex(hex))\n"
     << "  for op in ops:\n"
     << "    out = im.transpose(getattr(T, op))\n"
     << "    print(out.size[0], out.size[1], out.tobytes().hex())\n";
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("t.py"), py.str());
  int status = 0;
  std::istringstream out(RunCommand(testsupport::Python() + " " + dir.File("t.py"), status));
  EXPECT_EQ(status, 0);
  std::vector<std::vector<std::string>> result(images.size());
  std::string line;
  // Lines are matched to images by order alone, seven to each. If the output ends early, the
  // remaining lists stay short, and the caller checks their length before it indexes them.
  for (auto& perImage : result)
    for (int o = 2; o <= 8 && std::getline(out, line); ++o) perImage.push_back(line);
  return result;
}

// Two lower-case digits a byte, high half first, the form that Python's bytes.hex() prints: 10
// becomes "0a".
std::string Hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

// The image as "w h hex" of r, g, b bytes, top row first.
std::string Ours(TIEBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      // Reading through GetPixels gives r, g, b for each of the tested formats, so one text form
      // can be compared with PIL's RGB output.
      TRGB c = b.GetPixels(x, y);
      v.insert(v.end(), {c.r, c.g, c.b});
    }
  return std::to_string(b.Width()) + " " + std::to_string(b.Height()) + " " + Hex(v);
}

}  // namespace

TEST(IEOrientation, TwoByOneEdgeCases) {
  // Pixels P (left) and Q (right).
  const TRGB P = MakeRGB(10, 20, 30), Q = MakeRGB(200, 100, 50);
  // The pixel expected on top once the row has become a column: a clockwise turn (6) and a
  // transpose (5) bring the left one up, a counterclockwise turn (8) and a transverse (7) the
  // right one.
  struct Case {
    int orientation;
    TRGB top;
  } cases[] = {{6, P}, {8, Q}, {5, P}, {7, Q}};
  for (const auto& c : cases) {
    TIEBitmap b(2, 1, ie24RGB);
    b.SetPixels_ie24RGB(0, 0, P);
    b.SetPixels_ie24RGB(1, 0, Q);
    ApplyOrientationToBitmap(&b, c.orientation);
    ASSERT_EQ(b.Width(), 1);
    ASSERT_EQ(b.Height(), 2);
    EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), c.top) << c.orientation;
  }
  TIEBitmap same(2, 1, ie24RGB);
  same.SetPixels_ie24RGB(0, 0, P);
  same.SetPixels_ie24RGB(1, 0, Q);
  // 1 means already upright, and the others lie outside 1..8; none of them may change the image.
  for (int o : {1, 0, 9, -3}) ApplyOrientationToBitmap(&same, o);
  EXPECT_EQ(same.Width(), 2);
  EXPECT_EQ(same.GetPixels_ie24RGB(0, 0), P);
}

TEST(IEOrientation, AllOrientationsMatchPil) {
  // Each case owns its source bitmap, because the comparison starts only after PIL has handled the
  // whole batch.
  struct Case {
    int w, h;
    TIEPixelFormat pf;
    bool onFile;
    std::unique_ptr<TIEBitmap> src;
  };
  std::vector<Case> cases;
  std::vector<std::tuple<int, int, std::string>> images;
  std::mt19937 rng(8);
  // Three sizes, seven formats and two storages make 42 images. None of the widths is a multiple
  // of eight, so the 1-bit rows end inside a byte.
  for (auto size : {std::pair{2, 1}, std::pair{3, 2}, std::pair{5, 7}})
    for (auto pf : {ie24RGB, ie8g, ie1g, ie48RGB, ie32RGB, ie16g, ie8p})
      for (bool onFile : {false, true}) {
        const auto [w, h] = size;
        auto src = std::make_unique<TIEBitmap>();
        // The limit is set before Allocate, and again on each copy before Assign; the Location
        // check below expects a file in these cases and memory in the others.
        if (onFile) src->MinFileSize = 0;
        ASSERT_TRUE(src->Allocate(w, h, pf));
        if (pf == ie8p)
          for (int i = 0; i < 256; ++i) src->SetPalette(i, MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // For the palette format v is the index itself; the other formats take a colour.
            uint8_t v = uint8_t(rng());
            if (pf == ie8p) src->SetPixels_ie8(x, y, v);
            else src->SetPixels(x, y, MakeRGB(v, uint8_t(rng()), uint8_t(rng())));
          }
        // The pixels are read back from the bitmap, so PIL starts from what the format could hold,
        // and the loss in a 1-bit or gray image doesn't count as a difference. Only the hex after
        // the last space is passed on.
        std::string base = Ours(*src);
        images.emplace_back(w, h, base.substr(base.rfind(' ') + 1));
        cases.push_back({w, h, pf, onFile, std::move(src)});
      }
  const auto pil = PilOriented(images);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(pil[i].size(), 7u);
    for (int o = 2; o <= 8; ++o) {
      // The turn works in place, so each orientation needs a fresh copy of the source.
      TIEBitmap b;
      if (c.onFile) b.MinFileSize = 0;
      b.Assign(c.src.get());
      ASSERT_EQ(b.Location(), c.onFile ? ieFile : ieMemory);
      ApplyOrientationToBitmap(&b, o);
      EXPECT_EQ(b.PixelFormat(), c.pf);
      EXPECT_EQ(Ours(b), pil[i][o - 2]) << "orientation " << o << " format " << int(c.pf) << " " << c.w << "x" << c.h
                                        << (c.onFile ? " file" : "");
    }
  }
}

TEST(IEOrientation, AlphaFollowsTheTurn) {
  TIEBitmap b(3, 2, ie24RGB);
  b.Fill(0);
  b.SetAlpha(0, 0, 11);  // top-left
  b.SetAlpha(2, 1, 99);  // bottom-right
  ApplyOrientationToBitmap(&b, 6);  // clockwise: top-left goes to top-right
  ASSERT_EQ(b.Width(), 2);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->Width(), 2);
  // A clockwise turn moves (x, y) to (h - 1 - y, x). With h = 2, (0, 0) goes to (1, 0) and (2, 1)
  // to (0, 2); pixels given no alpha stay at 255.
  EXPECT_EQ(b.GetAlpha(1, 0), 11);
  EXPECT_EQ(b.GetAlpha(0, 2), 99);
  EXPECT_EQ(b.GetAlpha(0, 0), 255);
  FlipIEBitmap(&b, fdVertical);
  EXPECT_EQ(b.GetAlpha(1, 2), 11);
}

TEST(IEOrientation, FlipsAndQuarterTurns) {
  // Ten 1-bit pixels take one byte and two bits of the next, so a mirror that only reversed whole
  // bytes would fail here.
  TIEBitmap g(10, 3, ie1g);
  std::mt19937 rng(3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) g.SetPixels_ie1g(x, y, rng() & 1);
  TIEBitmap ref(&g);
  FlipIEBitmap(&g, fdHorizontal);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(g.GetPixels_ie1g(x, 1), ref.GetPixels_ie1g(9 - x, 1));
  FlipIEBitmap(&g, fdHorizontal);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(g.GetPixels_ie1g(x, y), ref.GetPixels_ie1g(x, y));

  TIEBitmap h(2, 3, ie48RGB);
  // Values above 255 show that the flip keeps all 16 bits of a channel.
  for (int y = 0; y < 3; ++y) h.SetPixels_ie48RGB(1, y, MakeRGB48(uint16_t(y * 1000), 1, 2));
  FlipIEBitmap(&h, fdVertical);
  EXPECT_EQ(h.GetPixels_ie48RGB(1, 0).r, 2000);
  EXPECT_EQ(h.GetPixels_ie48RGB(1, 2).r, 0);

  TIEBitmap s(3, 2, ie8g), d;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) s.SetPixels_ie8(x, y, uint8_t(y * 3 + x));
  // The source rows 0 1 2 and 3 4 5 become 3 0, 4 1 and 5 2.
  ASSERT_TRUE(QuarterTurnCopy8(&s, &d));
  ASSERT_EQ(d.Width(), 2);
  // Destination row r, column c = source row h - 1 - c, column r.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(d.GetPixels_ie8(c, r), s.GetPixels_ie8(r, 1 - c));
  // The turn the other way, into the bitmap that still holds the first result, gives 2 5, 1 4 and
  // 0 3.
  ASSERT_TRUE(QuarterTurnBackCopy8(&s, &d));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(d.GetPixels_ie8(c, 2 - r), s.GetPixels_ie8(r, c));
  EXPECT_FALSE(QuarterTurnCopy24(&s, &d));  // not a 3-byte format
  // An empty bitmap must stay empty, and a null pointer must be accepted without a crash.
  TIEBitmap empty;
  FlipIEBitmap(&empty, fdHorizontal);
  ApplyOrientationToBitmap(&empty, 6);
  ApplyOrientationToBitmap(nullptr, 6);
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace ie_orientation_test
