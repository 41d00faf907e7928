// The metafile player on hostile records: each case is a picture that paints its left half
// red and then holds one broken or extreme record; the record draws nothing it should not,
// nothing outside the surface is touched, and the red half stays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Metafile.h"

namespace metafile_player_test {

namespace {

using Bytes = std::string;

Bytes U16(uint16_t v) { return Bytes{char(v), char(v >> 8)}; }
Bytes U32(uint32_t v) { return U16(uint16_t(v)) + U16(uint16_t(v >> 16)); }

// WMF: a placeable header (box 0, 0, 40, 20 at 96 units an inch), the standard header
// with Objects slots, then the records.
Bytes WmfRecord(uint16_t Fn, const Bytes& Params) {
  Bytes p = Params;
  if (p.size() % 2) p += '\0';
  return U32(uint32_t(3 + p.size() / 2)) + U16(Fn) + p;
}
Bytes Wmf(const Bytes& Records, uint16_t Objects = 2) {
  Bytes b = U32(0x9AC6CDD7) + U16(0) + U16(0) + U16(0) + U16(40) + U16(20) + U16(96) + U32(0) + U16(0);
  b += U16(1) + U16(9) + U16(0x300) + U32(0) + U16(Objects) + U32(0) + U16(0);
  return b + Records + WmfRecord(0, "");
}
// A null pen and a red brush selected, the left half filled.
Bytes WmfRedHalf() {
  return WmfRecord(0x02FA, U16(5) + U16(0) + U16(0) + U32(0)) + WmfRecord(0x012D, U16(0)) +
         WmfRecord(0x02FC, U16(0) + U32(0x0000FF) + U16(0)) + WmfRecord(0x012D, U16(1)) +
         WmfRecord(0x041B, U16(20) + U16(20) + U16(0) + U16(0));
}

// EMF: the header (frame of 40 x 20 pixels at 96 dpi), then the records.
Bytes EmfRecord(uint32_t Type, const Bytes& Params) {
  Bytes p = Params;
  while (p.size() % 4) p += '\0';
  return U32(Type) + U32(uint32_t(8 + p.size())) + p;
}
Bytes Emf(const Bytes& Records) {
  Bytes h = U32(1) + U32(88) + U32(0) + U32(0) + U32(39) + U32(19) + U32(0) + U32(0) + U32(1058) + U32(529) +
            U32(0x464D4520) + U32(0x10000) + U32(0) + U32(0) + U16(4) + U16(0) + U32(0) + U32(0) + U32(0) +
            U32(960) + U32(960) + U32(254) + U32(254);
  return h + Records + EmfRecord(14, U32(0) + U32(16) + U32(20));
}
Bytes EmfRedHalf() {
  return EmfRecord(37, U32(0x80000008)) + EmfRecord(39, U32(1) + U32(0) + U32(0x0000FF) + U32(0)) +
         EmfRecord(37, U32(1)) + EmfRecord(43, U32(0) + U32(0) + U32(20) + U32(20));
}

constexpr int W = 40, H = 20, Guard = 32;

// Plays Picture onto a white 40 x 20 surface; false when a guard pixel after it changed.
bool Play(const Bytes& Picture, std::vector<uint32_t>& Px) {
  PlatformMetafile::TMetafile m;
  Px.assign(size_t(W * H + Guard), 0xFFFFFF);
  if (!m.LoadFromBytes(reinterpret_cast<const uint8_t*>(Picture.data()), Picture.size())) return false;
  const PlatformCanvas::HDC dc = PlatformCanvas::CreateMemoryDC();
  PlatformCanvas::SelectSurface(dc, PlatformFonts::TSurface{Px.data(), W, H});
  m.Play(dc, PlatformCanvas::TClip{0, 0, m.Width(), m.Height()});
  PlatformCanvas::DeleteDC(dc);
  for (int i = 0; i < Guard; ++i)
    if (Px[size_t(W * H + i)] != 0xFFFFFF) return false;
  return true;
}

}  // namespace

TEST(MetafilePlayer, HostileRecordsDrawNothingOutside) {
  const Bytes dib40 = U32(40) + U32(0x7FFFFFFF) + U32(0x7FFFFFFF) + U16(1) + U16(24) + U32(0) + U32(0) + U32(0) +
                      U32(0) + U32(0) + U32(0);  // a huge picture with four bytes of pixels
  struct Case {
    const char* what;
    bool emf;
    Bytes record;
    bool rightStaysWhite;
  } cases[] = {
      {"polygon count past the record", false, WmfRecord(0x0324, U16(30000) + U16(25) + U16(0) + U16(39) + U16(19)), true},
      {"poly-polygon counts past the record", false,
       WmfRecord(0x0538, U16(2) + U16(3) + U16(60000) + U16(25) + U16(0) + U16(39) + U16(0) + U16(39) + U16(19)), true},
      {"object index past the table", false, WmfRecord(0x012D, U16(65535)) + WmfRecord(0x041B, U16(20) + U16(40) + U16(0) + U16(20)), false},
      {"restore far below the saves", false, WmfRecord(0x0127, U16(uint16_t(-1000))), true},
      {"window extent 0", false, WmfRecord(0x020C, U16(0) + U16(0)) + WmfRecord(0x041B, U16(20) + U16(40) + U16(0) + U16(20)), false},
      {"rectangle of extreme coordinates", false, WmfRecord(0x041B, U16(0x7FFF) + U16(0x7FFF) + U16(0x8000) + U16(20)), false},
      {"stretched DIB with its pixels missing", false,
       WmfRecord(0x0F43, U32(0x00CC0020) + U16(0) + U16(10) + U16(10) + U16(0) + U16(0) + U16(20) + U16(20) + U16(0) +
                             U16(20) + dib40 + U32(0x00FF00FF)),
       true},
      {"text longer than the record", false, WmfRecord(0x0521, U16(60000) + "ab" + U16(5) + U16(25)), true},
      {"emf polygon count 2^32 - 1", true, EmfRecord(3, U32(0) + U32(0) + U32(0) + U32(0) + U32(0xFFFFFFFF) + U32(25) + U32(0)), true},
      {"emf text offset past the end", true,
       EmfRecord(84, Bytes(28, '\0') + U32(25) + U32(5) + U32(4) + U32(0xFFFFFF00) + Bytes(24, '\0')), true},
      {"emf blit offsets past the end", true,
       EmfRecord(81, Bytes(16, '\0') + U32(20) + U32(0) + U32(0) + U32(0) + U32(10) + U32(10) + U32(0xFFFFFFF0) +
                         U32(40) + U32(80) + U32(4) + U32(0) + U32(0x00CC0020) + U32(20) + U32(20)),
       true},
      {"emf handle past the table", true, EmfRecord(39, U32(0x7FFFFFFF) + U32(0) + U32(0x00FF00) + U32(0)) +
                                              EmfRecord(37, U32(0x7FFFFFFF)),
       true},
      {"emf anisotropic with window extent 0", true,
       EmfRecord(17, U32(8)) + EmfRecord(9, U32(0) + U32(0)) + EmfRecord(43, U32(20) + U32(0) + U32(40) + U32(20)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes records = c.emf ? EmfRedHalf() + c.record : WmfRedHalf() + c.record;
    std::vector<uint32_t> px;
    ASSERT_TRUE(Play(c.emf ? Emf(records) : Wmf(records), px));
    EXPECT_EQ(px[size_t(10 * W + 5)], 0xFF0000u) << "the red half";
    if (c.rightStaysWhite) { EXPECT_EQ(px[size_t(10 * W + 30)], 0xFFFFFFu); }
  }
  // Records of size 0 and past the end stop the playing; headers that are no metafile load
  // nothing.
  std::vector<uint32_t> px;
  const Bytes blue = WmfRecord(0x01F0, U16(1)) + WmfRecord(0x02FC, U16(0) + U32(0xFF0000) + U16(0)) +
                     WmfRecord(0x012D, U16(1)) +
                     WmfRecord(0x041B, U16(20) + U16(40) + U16(0) + U16(20));
  for (const Bytes& stop : {U32(0) + U16(0x041B), U32(0x7FFFFFFF) + U16(0x041B)}) {
    ASSERT_TRUE(Play(Wmf(WmfRedHalf() + stop + blue), px));
    EXPECT_EQ(px[size_t(10 * W + 5)], 0xFF0000u);
    EXPECT_EQ(px[size_t(10 * W + 30)], 0xFFFFFFu);
  }
  ASSERT_TRUE(Play(Wmf(WmfRedHalf() + blue), px));
  EXPECT_EQ(px[size_t(10 * W + 30)], 0x0000FFu) << "the same record plays when nothing stops it";
  PlatformMetafile::TMetafile m;
  for (const Bytes& junk : {Bytes(), Bytes(100, 'x'), Emf("").substr(0, 60), Wmf("").substr(0, 30)})
    EXPECT_FALSE(m.LoadFromBytes(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()));
  EXPECT_TRUE(m.Empty());
}

}  // namespace metafile_player_test
