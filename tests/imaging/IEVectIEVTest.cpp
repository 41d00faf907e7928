// Object streams: the bytes we write read back by an independent Python reader (struct,
// zlib, PIL) to the same objects, streams of older versions written by a Python writer from
// the layout tables, round trips of every kind, the registry of extended objects, and bad
// input (cut anywhere, counts past the data, deep groups, zlib bombs, stray values).
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEImagingAnnot.h"
#include "imaging/io/IEStaticInit.h"
#include "imaging/view/IEVectClipboard.h"
#include "imaging/view/IEVectExtended.h"
#include "imaging/view/IEVectIEV.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/ImagingVect.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "platform/Clipboard.h"
#include "platform/Windows.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_vect_iev_test {

using namespace imagingtest;

namespace {

// The script is run in two modes: "read" decodes a stream written here, "write" produces a stream
// of a given version and prints the objects it should load as.
const std::string kOracle = (testsupport::SourceDir() / "tests/imaging/iev_oracle.py").string();

// Seventeen significant digits identify a double uniquely, so two equal strings mean two equal
// values. The script has to print the same form, for instance 0.10000000000000001 for 0.1.
std::string G(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Each UTF-16 unit becomes four hex digits, so the euro sign prints as 20ac. An absent text and an
// empty one both give "T"; comparisons built on this do not tell them apart.
std::string TextHex(const std::optional<std::u16string>& t) {
  std::string s = "T";
  char b[8];
  if (t)
    for (char16_t c : *t) {
      std::snprintf(b, sizeof b, "%04x", unsigned(c));
      s += b;
    }
  return s;
}

// An absent font prints as "F-". The face is cut at its first zero and narrowed to one byte per
// character, which is enough for the ASCII face names used here.
std::string FontStr(const std::optional<TIELogFontW>& f) {
  if (!f) return "F-";
  std::string face;
  for (char16_t c : f->lfFaceName) {
    if (!c) break;
    face += char(c);
  }
  return "F" + face + "/" + std::to_string(f->lfHeight) + "/" + std::to_string(f->lfWeight) + "/" +
         std::to_string(f->lfItalic);
}

// The picture is reduced to its size and two sums taken modulo 2^32, one over the colours and one
// over the alpha channel. Each pixel is weighted by its position, so exchanging two different
// pixels normally changes the sum. The first pixel of Picture(5) has the bytes 5, 15, 200 and adds
// 200 + 2 x 15 + 3 x 5 = 245.
std::string BitmapStr(TIEBitmap* b) {
  if (!b) return "B-";
  EXPECT_EQ(b->PixelFormat(), ie24RGB);
  const int32_t w = b->Width(), h = b->Height();
  uint32_t cs = 0, as = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = b->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      // Weights start at 1; with 0 the top left pixel would drop out of both sums.
      const uint32_t k = uint32_t(y * w + x + 1);
      cs += k * (row[3 * x + 2] + 2u * row[3 * x + 1] + 3u * row[3 * x]);
      if (b->HasAlphaChannel()) as += k * b->AlphaChannel()->ScanLine(y)[x];
    }
  }
  return "B" + std::to_string(w) + "x" + std::to_string(h) + "/" + std::to_string(cs) + "/" +
         (b->HasAlphaChannel() ? std::to_string(as) : std::string("-"));
}

// One line per object in drawing order, in the form iev_oracle.py prints.
std::vector<std::string> Describe(TIEVectObjects& S) {
  // The lines are compared as plain strings with the script's output, so the order of fields, the
  // separators and the number forms here and in iev_oracle.py have to change together.
  std::vector<std::string> out;
  // Handles are left out of the text, because the same objects may have other handles in another
  // store; the position in drawing order identifies them instead.
  for (int32_t h : S.DrawOrder()) {
    TIEVObject& o = S.GetObj(h);
    std::ostringstream f;
    const auto& sh = o.softShadow;
    std::string name, ud;
    char b[4];
    // Name bytes go out as hex, so the byte e9 that FillGallery puts into names passes through the
    // script's output without any question of encoding.
    for (char c : o.Name.value_or("")) std::snprintf(b, sizeof b, "%02x", unsigned(uint8_t(c))), name += b;
    // A zero or negative length prints as no user data, and the pointer is then not read.
    for (int32_t i = 0; i < (o.UserDataLength > 0 ? o.UserDataLength : 0); ++i)
      std::snprintf(b, sizeof b, "%02x", unsigned(static_cast<uint8_t*>(o.UserData)[i])), ud += b;
    f << int(o.Kind) << ' ' << o.x1 << ' ' << o.y1 << ' ' << o.x2 << ' ' << o.y2 << ' ' << int(o.AspectRatio) << ' '
      << int(o.BlendOperation) << ' ' << o.Layer << ' ' << int(sh.Enabled) << ' ' << G(sh.Radius) << ' '
      << sh.OffsetX << ' ' << sh.OffsetY << ' ' << sh.Intensity << ' ' << int(sh.ShadowColor.b) << ','
      << int(sh.ShadowColor.g) << ',' << int(sh.ShadowColor.r) << " N" << name << ' ' << o.ID << ' '
      << uint32_t(o.PenColor) << ' ' << int(o.PenStyle) << ' ' << o.PenWidth << ' ' << uint32_t(o.BrushColor) << ' '
      << int(o.BrushStyle) << ' ' << int(o.Style) << ' ' << o.Transparency << ' ' << int(o.BoxHighlight) << ' '
      << int(o.FontQuality) << " U" << ud;
    // From here on fields are printed for the kinds that use them. FillGallery sets many of them
    // on every kind, and those of other kinds stay out of the comparison.
    const int k = o.Kind;
    if (k == iekLINELABEL)
      f << ' ' << uint32_t(o.LabelBrushColor) << ' ' << int(o.LabelBrushStyle) << ' ' << int(o.LabelPosition) << ' '
        << int(o.LabelBorder);
    if (k == iekLINE || k == iekLINELABEL)
      f << ' ' << int(o.BeginShape) << ' ' << int(o.EndShape) << ' ' << o.ShapeWidth << ' ' << o.ShapeHeight;
    if (k == iekARC) f << ' ' << G(o.a1) << ' ' << G(o.a2);
    // The picture is described by its content and not by its slot index, since loading with append
    // moves the index while the object stays the same.
    if (k == iekBITMAP) f << ' ' << BitmapStr(S.GetObjBitmap(h)) << ' ' << int(o.BitmapBorder) << ' ' << TextHex(o.Text);
    if (k == iekTEXT || k == iekLINELABEL || k == iekEXTENDED) {
      f << ' ' << int(o.TextAlign) << ' ' << int(o.TextAutoSize) << ' ' << TextHex(o.Text) << ' ' << FontStr(o.LogFont)
        << " C";
      for (size_t i = 0; i < o.CurvedPos.size(); ++i)
        f << (i ? ";" : "") << G(o.CurvedPos[i].X) << ',' << G(o.CurvedPos[i].Y);
      f << ' ' << o.CurvedCharRot << ' ' << int(o.MaintainTextAlignmentOnRotate);
    }
    if (k == iekMEMO) {
      f << ' ' << TextHex(o.Text) << ' ' << FontStr(o.LogFont) << ' ' << int(o.FontLocked) << ' '
        << int(o.TextAutoSize) << ' ' << o.LineSpace << ' ' << uint32_t(o.MemoBorderColor) << ' '
        << int(o.MemoBorderStyle) << ' ' << int(o.TextAlign) << ' ' << o.MemoFixedHeight << ' '
        << int(o.MemoHasBitmap);
      // The picture part of a memo appears just when its flag is set, so the number of fields in a
      // memo line varies with the flag.
      if (o.MemoHasBitmap) f << ' ' << BitmapStr(S.GetObjBitmap(h)) << ' ' << int(o.BitmapBorder);
      f << ' ' << G(o.MemoMarginLeft) << ' ' << G(o.MemoMarginTop) << ' ' << G(o.MemoMarginRight) << ' '
        << G(o.MemoMarginBottom) << ' ' << int(o.MemoCharsBrushStyle) << " R";
      for (size_t i = 0; i < o.TextFormatRef.size(); ++i) f << (i ? "," : "") << o.TextFormatRef[i];
      f << " M";
      for (size_t i = 0; i < o.TextFormat.size(); ++i) {
        const TIECharInfo& c = o.TextFormat[i];
        std::string hex;
        // Format names are held here as UTF-8, so hex keeps their multi-byte characters
        // comparable.
        for (char ch : c.name) std::snprintf(b, sizeof b, "%02x", unsigned(uint8_t(ch))), hex += b;
        f << (i ? ";" : "") << c.refcount << '/' << hex << '/' << c.height << '/' << int(c.style) << '/'
          << uint32_t(c.color) << '/' << uint32_t(c.brushColor) << '/' << int(c.brushStyle) << '/' << int(c.align);
      }
    }
    // TextEditable follows the text, bitmap and memo parts, while the ruler, polyline and angle
    // parts come after it.
    f << ' ' << int(o.TextEditable);
    if (k == iekRULER) f << ' ' << int(o.RulerUnit) << ' ' << int(o.RulerType) << ' ' << FontStr(o.LogFont);
    if (k == iekPOLYLINE) {
      f << " P";
      for (size_t i = 0; i < o.PolyPoints.size(); ++i) f << (i ? ";" : "") << o.PolyPoints[i].x << ',' << o.PolyPoints[i].y;
      f << ' ' << o.PolyBaseX1 << ',' << o.PolyBaseY1 << ',' << o.PolyBaseX2 << ',' << o.PolyBaseY2 << ' '
        << int(o.PolyClosed);
    }
    if (k == iekANGLE)
      f << " A" << o.AnglePoints[0].x << ',' << o.AnglePoints[0].y << ';' << o.AnglePoints[1].x << ','
        << o.AnglePoints[1].y << ';' << o.AnglePoints[2].x << ',' << o.AnglePoints[2].y << ' ' << FontStr(o.LogFont);
    out.push_back(f.str());
  }
  return out;
}

// getline drops the line ends, and a final line end adds no empty entry, so the result holds one
// string per printed object line.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// At most 31 units of the face are copied, which leaves the last one of the 32 for the terminating
// zero.
TIELogFontW Font(const char16_t* Face, int32_t Height, int32_t Weight) {
  TIELogFontW f;
  f.lfHeight = Height;
  f.lfWeight = Weight;
  for (int i = 0; Face[i] && i < 31; ++i) f.lfFaceName[i] = Face[i];
  return f;
}

// A 6 x 4 picture with a varied alpha channel.
std::unique_ptr<TIEBitmap> Picture(uint8_t Seed) {
  // Colours and alpha vary with column, row and seed, so a swapped channel, a flipped picture or a
  // shifted row changes the sums of BitmapStr. Pictures made with equal seeds are equal byte for
  // byte, which several cases use to provoke sharing.
  auto b = std::make_unique<TIEBitmap>(6, 4, ie24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      uint8_t* p = b->ScanLine(y) + 3 * x;
      p[0] = uint8_t(Seed + 40 * x), p[1] = uint8_t(Seed * 3 + 60 * y), p[2] = uint8_t(200 - 10 * x);
      b->AlphaChannel()->ScanLine(y)[x] = uint8_t(40 * y + 7 * x + Seed);
    }
  // This comes after the last direct write to the alpha rows, so that it works on the finished
  // values.
  b->AlphaChannel()->SyncFull();
  return b;
}

// One object of each kind but extended, with fields away from their defaults.
void FillGallery(TIEVectObjects& S) {
  // Eight characters, matching the eight entries of TextFormatRef set for the memo below. The last
  // one lies outside Windows-1252, so the text has to be stored as UTF-16 to survive.
  const std::u16string text = u"Grüße €\u4e2d";
  // The loop runs over consecutive kinds starting at iekLINE, which puts the object of kind k at
  // index k - 1. Other cases look objects up that way, such as iekBITMAP - 1, so an object added
  // in front would shift them.
  for (int k = iekLINE; k <= iekLINELABEL; ++k) {
    const int32_t h = S.AddNewObject(false);
    S.SetObjKind(h, TIEVObjectKind(k));
    TIEVObject& o = S.GetObj(h);
    // Lines run from their start to their end point; boxes of the other kinds are ordered.
    if (k == iekLINE || k == iekRULER || k == iekLINELABEL)
      o.x1 = 50 - k, o.y1 = 7 * k, o.x2 = 3, o.y2 = -4 * k;
    else
      o.x1 = 3, o.y1 = -4 * k, o.x2 = 50 - k, o.y2 = 7 * k;
    o.AspectRatio = k % 2;
    o.BlendOperation = TIERenderOperation(k);
    o.Layer = k % 3;
    o.softShadow.Enabled = true;
    // A third or a seventh has no exact binary form, so the radius shows whether the full eight
    // bytes of the double are kept.
    o.softShadow.Radius = 1.0 / k;
    o.softShadow.OffsetX = -k, o.softShadow.OffsetY = k;
    o.softShadow.Intensity = 10 * k;
    o.softShadow.ShadowColor = TRGB{uint8_t(k), 2, 250};
    S.SetObjName(h, std::string("n\xe9") + std::to_string(k));
    o.ID = 1000 + k;
    // The remainders keep each value inside its enumeration: pen styles end at 8 and brush styles
    // at 7. A record with pen style 9 is refused by the loader, as the bad input case shows.
    o.PenColor = 0x123456 + k, o.PenStyle = TIEPenStyle(k % 9), o.PenWidth = k;
    o.BrushColor = 0xABCDEF, o.BrushStyle = TIEBrushStyle(k % 8);
    // One bit is set throughout and the low four bits follow k, so kind 5 gets 0x15. The objects
    // thus differ in their style flags, which matters to callers that want to select them.
    o.Style = uint8_t(0x10 | (k & 0xF));
    o.Transparency = 100 + k, o.BoxHighlight = true, o.FontQuality = TIEFontQuality(k % 7);
    // The block has to come from malloc, because the copying case below releases it with
    // std::free.
    o.UserData = std::malloc(2);
    static_cast<uint8_t*>(o.UserData)[0] = uint8_t(k), static_cast<uint8_t*>(o.UserData)[1] = 0xEE;
    o.UserDataLength = 2;
    o.LabelBrushColor = 0x010203, o.LabelBrushStyle = bsCross, o.LabelPosition = ielBegin, o.LabelBorder = ielEllipse;
    o.BeginShape = iesINARROW, o.EndShape = iesOUTARROW, o.ShapeWidth = 11, o.ShapeHeight = 13;
    // The tiny second angle would turn into 0 if it went through a single precision number or a
    // fixed number of decimals.
    o.a1 = 0.1, o.a2 = 1e-300;
    o.TextAlign = iejCenter, o.TextAutoSize = true, o.MaintainTextAlignmentOnRotate = true, o.TextEditable = false;
    if (k == iekTEXT) o.CurvedPos = {{0.5, 0.25}, {-3, 1e10}}, o.CurvedCharRot = 45;
    o.Text = text;
    o.LogFont = Font(u"DejaVu Sans", -17 - k, 700);
    o.LineSpace = 3, o.MemoBorderColor = 0x778899, o.MemoBorderStyle = psDot, o.MemoFixedHeight = 40;
    o.MemoMarginLeft = 1.5, o.MemoMarginTop = 2.5, o.MemoMarginRight = 0.125, o.MemoMarginBottom = 4;
    o.MemoCharsBrushStyle = bsClear, o.FontLocked = false;
    o.RulerUnit = TIEUnits(5), o.RulerType = iertQUOTEEND;
    o.AnglePoints[0] = {1, 2}, o.AnglePoints[1] = {-30, 40}, o.AnglePoints[2] = {5, 6};
    // The points are set through the store and the closed flag directly on the object afterwards;
    // Describe prints both.
    if (k == iekPOLYLINE) S.SetObjPolylinePoints(h, {{3, 4}, {20, 9}, {-5, 30}}), o.PolyClosed = true;
    if (k == iekMEMO) {
      o.MemoHasBitmap = true;
      // Two character formats over the eight characters; the names go through Windows-1252.
      o.TextFormat.resize(2);
      o.TextFormat[0].refcount = 4, o.TextFormat[0].name = "Gr\xc3\xbc\xc3\x9f", o.TextFormat[0].height = -15;
      o.TextFormat[0].style = fsBold | fsUnderline, o.TextFormat[0].color = 0x0000FF;
      o.TextFormat[1].refcount = 3, o.TextFormat[1].name = "Mono", o.TextFormat[1].height = 30;
      o.TextFormat[1].brushColor = 0x00FF00, o.TextFormat[1].brushStyle = bsSolid, o.TextFormat[1].align = iejRight;
      o.TextFormatRef = {0, 0, 1, 1, 0, 1, 0, 1};
    }
    if (k == iekBITMAP || k == iekMEMO) {
      // The seed differs between the two kinds, so they need two entries in the bitmap list. The
      // picture dies at the end of this block while the object's picture is read later, so
      // SetObjBitmap has to keep a copy of its own.
      auto pic = Picture(k == iekBITMAP ? 5 : 9);
      S.SetObjBitmap(h, pic.get());
      o.BitmapBorder = true;
    }
  }
}

// Writes into a fresh memory stream, so the returned string starts with the header at offset 0 and
// offsets in the cases below can be counted from there.
std::string SaveBytes(TIEVectObjects& S, int32_t hobj = IEV_ALL, double Scale = 1.5) {
  TMemoryStream m;
  SaveToStreamIEV(S, m, hobj, Scale);
  return MemBytes(m);
}

// Loads Bytes; "ok", "false" or the read error's message.
std::string TryLoad(TIEVectObjects& S, const std::string& Bytes, bool Append = false) {
  // An EReadError becomes part of the returned text, and any other exception passes through and
  // fails the case. The loaded scale is dropped; cases that need it call LoadFromStreamIEV
  // themselves.
  TMemoryStream m;
  if (!Bytes.empty()) m.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
  m.SetPosition(0);
  double scale = 0;
  try {
    return LoadFromStreamIEV(S, m, Append, scale) ? "ok" : "false";
  } catch (const EReadError& e) {
    return "error: " + e.Message();
  }
}

// Object part bytes of a stream built by hand: header with no bitmaps, then zlib(Records).
std::string Stream(uint8_t Version, const std::string& Records) {
  // The header takes 20 bytes: "IEV" and the version at 0 to 3, the total size at 4, the scale as
  // a double at 8 and the bitmap count at 16. With a count of zero the compressed object part
  // follows directly at 20.
  std::string s = "IEV";
  s += char(Version);
  s += std::string(4, '\0');
  const double scale = 1;
  s.append(reinterpret_cast<const char*>(&scale), 8);
  s += std::string(4, '\0');
  // compressBound gives the largest size the result can have. compress then replaces n with the
  // real size, and the buffer is trimmed to it so that no filler bytes follow the compressed data.
  uLongf n = compressBound(uLong(Records.size()));
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(Records.data()), uLong(Records.size()));
  z.resize(n);
  s += z;
  // The total covers the header as well and is known after compression, so it is patched over the
  // four zero bytes reserved at offset 4.
  const int32_t total = int32_t(s.size());
  std::memcpy(&s[4], &total, 4);
  return s;
}

// The bytes are in the order of the host, as in the header fields that are copied in with memcpy.
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A 0x55 box record: handle, box, kind and the common fields, TextEditable.
std::string BoxRecord(uint8_t Kind = iekBOX, uint8_t PenStyle = 0, const std::string& AfterUserData = "") {
  // The fields are packed without padding, and cases below rely on the offsets: five integers fill
  // bytes 0 to 19, the kind is at 20, the name length at 51, the user data length at 80, and the
  // part that depends on the kind starts at 84. TextEditable closes the record, so a plain box
  // takes 85 bytes.
  std::string r = I32(0) + I32(1) + I32(2) + I32(30) + I32(40);
  r += char(Kind);
  r += std::string(1, '\0') + std::string(1, '\0') + I32(0);                // aspect, blend, layer
  r += std::string(1, '\0') + std::string(8, '\0') + I32(0) + I32(0);       // shadow
  r += I32(100) + std::string(3, '\0');                                     // intensity, colour
  r += I32(0) + I32(7) + I32(0xFF) + char(PenStyle) + I32(1) + I32(0) + char(1) + char(0x0F) + I32(255);
  r += std::string(1, '\0') + std::string(1, '\0') + I32(0);                // highlight, quality, user data
  // The kind's own part goes between the common fields and TextEditable. For a group it is the
  // number of child records, which follow after the closing byte.
  r += AfterUserData;
  r += char(1);                                                             // TextEditable
  return r;
}

std::string Byte(int v) { return std::string(1, char(v)); }

// A 280-byte character format with the given style, brush style and alignment bytes.
std::string CharFormat(uint8_t Style = 0, uint8_t BrushStyle = 1, uint8_t Align = 0) {
  // The name is stored as a length byte at offset 4 with its characters from 5 on. Replacing four
  // bytes by four keeps the size at 280, so the style at 264, the brush style at 276 and the
  // alignment at 277 stay in place.
  std::string f(280, '\0');
  f[4] = 4, f.replace(5, 4, "Mono");
  f[264] = char(Style), f[276] = char(BrushStyle), f[277] = char(Align);
  return f;
}

// The memo section of a 0x55 record with the text "ab", no font, the references and formats.
std::string MemoSection(const std::vector<int32_t>& Refs, const std::vector<std::string>& Formats) {
  // The text holds zero bytes, so its length must be passed explicitly or the string would end
  // after "a". Its stored length of 2 counts characters, and one format reference per character
  // follows. With two references the format count lies at 4 + 4 + 1 + 1 + 2 x 4 = 18 bytes into
  // the section.
  std::string r = I32(2) + std::string("a\0b\0", 4) + Byte(0) + Byte(1);
  for (int32_t x : Refs) r += I32(x);
  r += I32(int32_t(Formats.size()));
  for (const std::string& f : Formats) r += f;
  // The 32 zero bytes are the four margins, stored as doubles.
  r += Byte(1) + Byte(0) + I32(0) + I32(0) + Byte(0) + Byte(0) + I32(0) + Byte(0) + std::string(32, '\0') + Byte(0);
  return r;
}

// The library is started for every case: the picture codecs and the class registry live from
// its start-up to its shut-down, and other tests of this program stop it.
class IEVectIEV : public ::testing::Test {
 protected:
  void SetUp() override { StaticInitialize(); }
  void TearDown() override { StaticFinalize(); }
};

// An extended object that stores a counter of its own.
class TCounterObject : public TIEExtendedObject {
 public:
  // Value is the part that goes through the stream. Initialized is not stored, so finding it true
  // after a load proves that Initialize was called on the loaded object.
  int32_t Value = 0;
  bool Initialized = false;
  // The clone gets the state, the parent and its own Initialize call. When objects are copied to
  // another view, the copying case expects the destination as parent, so the one set here is
  // replaced afterwards.
  std::unique_ptr<TIEExtendedObject> Clone() const override {
    auto c = std::make_unique<TCounterObject>();
    c->Value = Value;
    c->fParent = fParent;
    c->Initialize();
    return c;
  }
  void Draw(TIEBitmap*, int32_t, int32_t, int32_t, int32_t, bool, double, double) override {}
  void Initialize() override { Initialized = true; }
  void SaveToStream(TStream& S) override { S.WriteBuffer(&Value, 4); }
  // It must read exactly the four bytes that SaveToStream wrote, since further records follow in
  // the same data. A negative counter is reported as a failure through the result.
  bool LoadFromStream(TStream& S) override {
    S.ReadBuffer(&Value, 4);
    return Value >= 0;
  }
};

}  // namespace

TEST_F(IEVectIEV, EmptyStoreWritesHeaderAndZlibOfZero) {
  TIEVectObjects s;
  const std::string b = SaveBytes(s, IEV_ALL, 2.5);
  // The copies below read up to byte 19, so a shorter result has to stop the case here.
  ASSERT_GE(b.size(), 20u);
  EXPECT_EQ(b.substr(0, 4), "IEVU");
  int32_t total, count;
  double scale;
  std::memcpy(&total, &b[4], 4), std::memcpy(&scale, &b[8], 8), std::memcpy(&count, &b[16], 4);
  EXPECT_EQ(total, int32_t(b.size()));
  EXPECT_EQ(scale, 2.5);
  EXPECT_EQ(count, 0);
  // The buffer is larger than the four bytes expected; a longer object part would show up as
  // another length or as an error from uncompress.
  uint8_t out[16];
  uLongf n = sizeof out;
  ASSERT_EQ(uncompress(out, &n, reinterpret_cast<const Bytef*>(b.data() + 20), uLong(b.size() - 20)), Z_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string(4, '\0'));
}

TEST_F(IEVectIEV, GalleryReadByPythonAndReadBackAlike) {
  testsupport::TempDir dir;
  TIEVectObjects s;
  FillGallery(s);
  // Two objects showing one picture share its entry; the template's own bitmap is not saved.
  auto pic = Picture(5);
  // This object shows the same pixels as the gallery's bitmap object, which was made with seed 5,
  // so both should end up using one entry.
  const int32_t twin = s.AddNewObject(iekBITMAP, TIERect{0, 0, 9, 9}, 0, false);
  s.SetObjBitmap(twin, pic.get());
  auto only = Picture(77);
  s.SetObjBitmap(IEV_TEMPLATE, only.get());
  // The description is taken once and then held against two readers, the script and the loader, so
  // an error shared by our writer and our loader would still show up in the script's lines.
  const std::vector<std::string> want = Describe(s);
  const std::string bytes = SaveBytes(s, IEV_ALL, 0.75);
  testsupport::WriteFile(dir.File("g.iev"), bytes);

  int status = 0;
  // The script prints a header line followed by one line per object, and it puts each stored
  // picture as a PNG file into the directory given last.
  const std::vector<std::string> py =
      Lines(RunCommand(testsupport::Python() + " " + kOracle + " read " + dir.File("g.iev") + " " + dir.Path().string(), status));
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(py.empty());
  EXPECT_EQ(py[0], "version 85 total " + std::to_string(bytes.size()) + " end " + std::to_string(bytes.size()) +
                       " scale 0.75");
  EXPECT_EQ(std::vector<std::string>(py.begin() + 1, py.end()), want);
  // Entries: the shared picture, the memo's picture, the template's (count 0, no image).
  int32_t entries;
  // Three entries are counted although just two PNG files appear: seed 5 is shared by two objects,
  // seed 9 belongs to the memo, and the template's entry is stored without an image.
  std::memcpy(&entries, &bytes[16], 4);
  EXPECT_EQ(entries, 3);
  int pngs = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    if (e.path().extension() == ".png") {
      ++pngs;
      // This case needs the pngcheck program at this path; it judges the pictures independently of
      // our own PNG code.
      EXPECT_EQ(std::system(("/usr/bin/pngcheck -q " + e.path().string() + " >/dev/null").c_str()), 0) << e.path();
    }
  EXPECT_EQ(pngs, 2);

  TIEVectObjects back;
  EXPECT_EQ(TryLoad(back, bytes), "ok");
  EXPECT_EQ(Describe(back), want);
  // Handles in the freshly loaded store start at 0 in stream order, so the gallery's bitmap object
  // has the handle iekBITMAP - 1. The use count of 2 covers this object and the twin.
  EXPECT_EQ(back.SlotRefCount(back.GetObj(0 + iekBITMAP - 1).BitmapIdx), 2);  // sharing rebuilt
}

TEST_F(IEVectIEV, OlderVersionsWrittenByPython) {
  testsupport::TempDir dir;
  // The numbers are the version bytes as they stand in the header, from the character '1' (0x31)
  // to 'U' (0x55), the version that SaveToStreamIEV writes.
  for (int v : {0x31, 0x32, 0x38, 0x3C, 0x3D, 0x43, 0x4E, 0x54, 0x55}) {
    SCOPED_TRACE(v);
    int status = 0;
    const std::string file = dir.File("v" + std::to_string(v) + ".iev");
    // One run of the script produces both the file and the expected description, so the
    // expectation does not depend on our writer.
    const std::vector<std::string> want =
        Lines(RunCommand(testsupport::Python() + " " + kOracle + " write " + std::to_string(v) + " " + file, status));
    ASSERT_EQ(status, 0);
    TIEVectObjects s;
    const std::string bytes = ReadFile(file);
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    m.SetPosition(0);
    double scale = 0;
    ASSERT_TRUE(LoadFromStreamIEV(s, m, false, scale));
    EXPECT_EQ(scale, v == 0x31 ? 3.0 : 2.5);
    // The loader must stop exactly behind the stream, neither short of its end nor beyond it, so
    // that a caller can go on reading from there.
    EXPECT_EQ(m.GetPosition(), int64_t(bytes.size()));
    EXPECT_EQ(Describe(s), want);
    // The entry only the template used stays empty; the other is the bitmap's.
    EXPECT_EQ(s.SlotBitmap(0), nullptr);
  }
}

TEST_F(IEVectIEV, SingleObjectAppendAndBitmapBase) {
  TIEVectObjects src;
  FillGallery(src);
  // The bitmap object's picture is stored index 0, and the memo's picture is the second entry of
  // the list.
  const int32_t bmpObj = src.GetObjFromIndex(iekBITMAP - 1);
  const std::string one = SaveBytes(src, bmpObj);
  int32_t entries;
  std::memcpy(&entries, &one[16], 4);
  EXPECT_EQ(entries, 2);  // the list is stored whole; only the named object's record follows

  TIEVectObjects dst;
  // Two different pictures occupy slots 0 and 1, so appended entries land behind them: stored
  // index 0 becomes 0 + 2 = 2 and stored index 1 becomes 3.
  for (uint8_t seed : {1, 2}) {
    auto p = Picture(seed);
    dst.SetObjBitmap(dst.AddNewObject(iekBITMAP, TIERect{0, 0, 5, 5}, 0, false), p.get());
  }
  EXPECT_EQ(TryLoad(dst, one, true), "ok");
  ASSERT_EQ(dst.ObjectsCount(), 3);
  EXPECT_EQ(dst.GetObj(dst.GetObjFromIndex(2)).BitmapIdx, 2);  // stored index 0 after two present
  EXPECT_EQ(dst.SlotBitmap(3), nullptr);                       // the memo's entry: nobody took it
  EXPECT_EQ(Describe(dst).back(), Describe(src)[size_t(iekBITMAP - 1)]);

  // Without append the three objects present give way to the one in the stream.
  EXPECT_EQ(TryLoad(dst, one, false), "ok");
  EXPECT_EQ(dst.ObjectsCount(), 1);

  // -1 and -2 write no record; a bad handle raises before writing.
  for (int32_t h : {IEV_TEMPLATE, IEV_LAST}) {
    TIEVectObjects e;
    EXPECT_EQ(TryLoad(e, SaveBytes(src, h)), "ok");
    EXPECT_EQ(e.ObjectsCount(), 0);
  }
  TMemoryStream m;
  EXPECT_THROW(SaveToStreamIEV(src, m, 999, 1), EIEException);
  EXPECT_EQ(m.GetSize(), 0);
}

// The bounds are tried from both sides: '1' and 'U' are accepted, while '0' and 'V', the
// characters just outside, are not. Two bytes are too few for a signature and give false instead
// of an error.
TEST_F(IEVectIEV, ProbeAcceptsOnlyKnownVersionsAndKeepsPosition) {
  struct Case {
    std::string bytes;
    bool want;
  } cases[] = {{"IEV1", true}, {"IEVU", true}, {"IEV0", false}, {"IEVV", false}, {"IEW1", false}, {"IE", false}};
  for (const auto& c : cases) {
    TMemoryStream m;
    // Two foreign bytes stand in front, so a probe that read from the start of the stream or
    // rewound to 0 would be noticed.
    m.WriteBuffer(("xx" + c.bytes).data(), int64_t(c.bytes.size() + 2));
    m.SetPosition(2);
    EXPECT_EQ(ProbeIEVStream(m), c.want) << c.bytes;
    EXPECT_EQ(m.GetPosition(), 2);
    TIEVectObjects s;
    s.AddNewObject(false);
    m.SetPosition(2);
    const std::string r = TryLoad(s, c.bytes);
    // An accepted signature without a body still fails to load, with an error, so the outcome is
    // checked for the refused ones alone.
    if (!c.want) {
      EXPECT_EQ(r, "false") << c.bytes;
      EXPECT_EQ(s.ObjectsCount(), 1) << "a refused stream changes nothing";
    }
  }
}

TEST_F(IEVectIEV, BadInputIsRefused) {
  const std::string box = BoxRecord();
  std::string deep;  // 100000 groups, each holding the next
  // Each record announces one child and the next record is that child. A reader that called itself
  // for every level without a limit would run out of stack here.
  for (int i = 0; i < 100000; ++i) deep += BoxRecord(iekNONE, 0, I32(1));
  // objectsAfter counts the objects that were read whole before the error and remain in the store.
  // Two cases depend on offsets: a box cut at byte 51 ends right before its name length, and the
  // memo's format count is overwritten at 84 + 18 = 102, the start of the section plus its
  // distance from there.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t objectsAfter;
  } cases[] = {
      {"object count 2^31-1", Stream(0x55, I32(INT32_MAX) + box), 0},
      {"negative object count", Stream(0x55, I32(-1)), 0},
      {"kind 200", Stream(0x55, I32(1) + BoxRecord(200)), 0},
      {"pen style 9", Stream(0x55, I32(1) + BoxRecord(iekBOX, 9)), 0},
      {"nested groups", Stream(0x55, I32(1) + deep), 0},
      {"group count past the data", Stream(0x55, I32(1) + BoxRecord(iekNONE, 0, I32(1000))), 0},
      {"second record damaged, first kept", Stream(0x55, I32(3) + box + BoxRecord(77) + box), 1},
      {"name length past the data", Stream(0x55, I32(1) + box.substr(0, 51) + I32(1 << 30)), 0},
      {"memo character names format 1 of 1",
       Stream(0x55, I32(1) + BoxRecord(iekMEMO, 0, MemoSection({0, 1}, {CharFormat()}))), 0},
      {"memo character names format -1",
       Stream(0x55, I32(1) + BoxRecord(iekMEMO, 0, MemoSection({-1, 0}, {CharFormat()}))), 0},
      {"memo format style 0x10", Stream(0x55, I32(1) + BoxRecord(iekMEMO, 0, MemoSection({0, 0}, {CharFormat(0x10)}))), 0},
      {"memo format brush style 8",
       Stream(0x55, I32(1) + BoxRecord(iekMEMO, 0, MemoSection({0, 0}, {CharFormat(0, 8)}))), 0},
      {"memo format alignment 4",
       Stream(0x55, I32(1) + BoxRecord(iekMEMO, 0, MemoSection({0, 0}, {CharFormat(0, 1, 4)}))), 0},
      {"memo format count past the data",
       Stream(0x55, I32(1) + BoxRecord(iekMEMO, 0, MemoSection({0, 0}, {})).replace(84 + 18, 4, I32(1 << 24))), 0},
  };
  for (const auto& c : cases) {
    TIEVectObjects s;
    const std::string r = TryLoad(s, c.bytes);
    // rfind with position 0 tests for a prefix, so "ok" and "false" both fail the check.
    EXPECT_EQ(r.rfind("error: ", 0), 0u) << c.name << ": " << r;
    EXPECT_EQ(s.ObjectsCount(), c.objectsAfter) << c.name;
  }
  // The hand-made records themselves are sound.
  TIEVectObjects s;
  EXPECT_EQ(TryLoad(s, Stream(0x55, I32(2) + box + box)), "ok");
  EXPECT_EQ(s.ObjectsCount(), 2);
  EXPECT_EQ(TryLoad(s, Stream(0x55, I32(1) + BoxRecord(iekMEMO, 0, MemoSection({1, 0}, {CharFormat(), CharFormat(3)})))),
            "ok");
  ASSERT_EQ(s.ObjectsCount(), 1);
  // References 1 and 0 are valid because two formats are stored; with a single format the same
  // reference 1 is refused above.
  EXPECT_EQ(s.GetObj(0).TextFormatRef, (std::vector<int32_t>{1, 0}));
  ASSERT_EQ(s.GetObj(0).TextFormat.size(), 2u);
  EXPECT_EQ(s.GetObj(0).TextFormat[1].style, 3);
  EXPECT_EQ(s.GetObj(0).TextFormat[1].name, "Mono");
}

// A stored number that is not finite (a memo margin, an angle, a point of a curve) is
// refused where it is read; huge finite ones load and are held in range where used.
TEST_F(IEVectIEV, NonFiniteNumbersAreRefused) {
  // The last value is the control: 1e308 is huge but finite and has to load.
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e308};
  for (double v : values) {
    for (int field = 0; field < 2; ++field) {
      TIEVectObjects src;
      const int32_t h = src.AddNewObject(field == 0 ? iekMEMO : iekARC, {0, 0, 40, 20}, 0, false);
      // The value is written straight into the field, so it gets into the stream and the loader is
      // the one to refuse it.
      if (field == 0) src.GetObj(h).MemoMarginLeft = v;
      else src.GetObj(h).a1 = v;
      TIEVectObjects back;
      const std::string got = TryLoad(back, SaveBytes(src, IEV_ALL, 1));
      if (std::isfinite(v)) {
        EXPECT_EQ(got, "ok") << v;
      } else {
        // The message is checked too, because a load that failed for another reason would satisfy
        // a test for just any error.
        EXPECT_NE(got.find("not finite"), std::string::npos) << v << " field " << field << ": " << got;
        EXPECT_EQ(back.ObjectsCount(), 0) << v;
      }
    }
  }
}

// The stored bitmaps of one stream share one budget, the per-image limit taken as the
// whole stream's: three 6 x 4 pictures (24 pixels each) load under a limit of 72 pixels
// and are refused as a damaged stream under one of 71.
TEST_F(IEVectIEV, StoredBitmapsShareOneBudget) {
  TIEVectObjects src;
  for (uint8_t seed : {1, 2, 3}) {
    const int32_t h = src.AddNewObject(iekBITMAP, {0, 0, 6, 4}, 0, false);
    auto pic = Picture(seed);
    src.SetObjBitmap(h, pic.get());
  }
  // The stream is written before a limit is set, so the limit acts on loading alone.
  const std::string bytes = SaveBytes(src, IEV_ALL, 1);
  for (uint64_t limit : {uint64_t(72), uint64_t(71)}) {
    IESetImageLimits(limit, 0);
    TIEVectObjects back;
    const std::string got = TryLoad(back, bytes);
    // The limit is not tied to one load, so it is lifted before anything is checked; otherwise the
    // cases that follow would run under it.
    IEResetImageLimits();
    if (limit == 72) {
      EXPECT_EQ(got, "ok");
      EXPECT_EQ(back.ObjectsCount(), 3);
    } else {
      EXPECT_NE(got.find("together exceed"), std::string::npos) << got;
    }
  }
}

TEST_F(IEVectIEV, BadHeadersAndBitmapsAreRefused) {
  TIEVectObjects src;
  FillGallery(src);
  const std::string good = SaveBytes(src);
  // Replacing as many bytes as are inserted keeps the length and the later offsets. Offset 16
  // holds the bitmap count, and 24 is where the PNG data of the first entry begins.
  auto patched = [&](size_t at, const std::string& with) {
    std::string b = good;
    b.replace(at, with.size(), with);
    return b;
  };
  // A record naming bitmap entry 5 of a stream that stores none.
  std::string stray = BoxRecord(iekBITMAP);
  // The closing TextEditable byte is taken off, then the bitmap part is added in its order: entry
  // index 5, border, a text length of 0, and TextEditable again.
  stray = stray.substr(0, stray.size() - 1) + I32(5) + char(0) + I32(0) + char(1);
  // Zeros behind an object count: the object part inflates beyond its cap.
  std::string bomb(size_t(IEVMaxObjectPart + (1 << 20)), '\0');
  // The part starts with a count of one object and is 1 MiB larger than the cap. Zeros compress to
  // a tiny fraction of that, so the size of the file gives no hint of what it inflates to.
  bomb.replace(0, 4, I32(1));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"bitmap count 2^31-1", patched(16, I32(INT32_MAX))},
      {"bitmap count negative", patched(16, I32(-5))},
      {"PNG replaced", patched(24, "XXXX")},
      {"stray bitmap index", Stream(0x55, I32(1) + stray)},
      {"zlib bomb", Stream(0x55, bomb)},
  };
  for (const auto& c : cases) {
    TIEVectObjects s;
    const std::string r = TryLoad(s, c.bytes);
    EXPECT_EQ(r.rfind("error: ", 0), 0u) << c.name << ": " << r;
    EXPECT_EQ(s.ObjectsCount(), 0) << c.name;
    // A failed load may leave slots behind, but the first one must not hold a picture.
    EXPECT_EQ(s.BitmapSlots() == 0 || s.SlotBitmap(0) == nullptr, true) << c.name;
  }
}

TEST_F(IEVectIEV, EveryCutIsAnErrorAndKeepsAPrefix) {
  TIEVectObjects src;
  FillGallery(src);
  const std::vector<std::string> full = Describe(src);
  const std::string good = SaveBytes(src);
  // Each cut within the first 200 bytes is tried, where the header and the first bitmap entry
  // begin; beyond that every seventh byte keeps the running time down.
  for (size_t cut = 0; cut < good.size(); cut += (cut < 200 ? 1 : 7)) {
    TIEVectObjects s;
    const std::string r = TryLoad(s, good.substr(0, cut));
    // Fewer than four bytes do not hold a whole signature, so the stream counts as not recognised
    // and gives false; from the fourth byte on a cut is a read error.
    if (cut < 4) {
      EXPECT_EQ(r, "false") << cut;
      continue;
    }
    ASSERT_EQ(r.rfind("error: ", 0), 0u) << cut << ": " << r;
    // Whatever was read is a leading part of the objects, each one whole.
    const std::vector<std::string> got = Describe(s);
    ASSERT_LE(got.size(), full.size()) << cut;
    // Lines with a picture part, which Describe marks with " B", are left out of this comparison;
    // the limit on the number of objects still covers them.
    for (size_t i = 0; i < got.size(); ++i)
      if (full[i].find(" B") == std::string::npos) { EXPECT_EQ(got[i], full[i]) << cut; }
  }
}

TEST_F(IEVectIEV, ExtendedObjectsByRegisteredName) {
  // The name given here is what the stream stores for the object, and the loader creates the
  // object by looking that name up.
  ASSERT_TRUE(RegisterExtendedObjectClass<TCounterObject>("Counter"));
  EXPECT_EQ(FindExtendedObjectClass("counter"), nullptr);  // letter case counts
  auto fresh = FindExtendedObjectClass("Counter");
  ASSERT_NE(fresh, nullptr);
  // An instance that no store holds reports -1 as its handle; after loading, the one below reports
  // its real handle 0.
  EXPECT_EQ(fresh->HOBJ(), -1);
  EXPECT_FALSE(fresh->MouseOver());
  fresh->MouseEnter();
  EXPECT_TRUE(fresh->MouseOver());
  fresh->MouseLeave();
  EXPECT_FALSE(fresh->MouseOver());
  EXPECT_EQ(GetExtendedObjectClassName(fresh.get()), "Counter");

  TIEVectObjects s;
  const int32_t a = s.AddNewObject(iekEXTENDED, TIERect{1, 2, 3, 4}, 0, false);
  auto c = std::make_unique<TCounterObject>();
  c->Value = 4242;
  s.GetObj(a).extendedObject.reset(std::move(c));
  // The box stands behind the extended object, so it loads correctly just when the object's own
  // data was consumed to the exact byte.
  s.AddNewObject(iekBOX, TIERect{0, 0, 5, 5}, 0, false);
  const std::string bytes = SaveBytes(s);

  TIEVectObjects back;
  // The loader passes the parent on as a plain pointer, so the address of any variable will do for
  // recognising it again.
  int parent = 0;
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  m.SetPosition(0);
  double scale;
  ASSERT_TRUE(LoadFromStreamIEV(back, m, false, scale, &parent));
  ASSERT_EQ(back.ObjectsCount(), 2);
  auto* e = dynamic_cast<TCounterObject*>(back.GetObjExtendedObject(0));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Value, 4242);
  EXPECT_TRUE(e->Initialized);
  EXPECT_EQ(e->Parent(), &parent);
  EXPECT_EQ(e->HOBJ(), 0);
  EXPECT_EQ(e->Object(), &back.GetObj(0));

  // A class nobody registered ends the load with its name; the objects before it stay.
  TIEVectObjects other;
  other.AddNewObject(iekBOX, TIERect{0, 0, 5, 5}, 0, false);
  std::string rec = BoxRecord(iekEXTENDED);
  // TextEditable is taken off so that the text part can go in front of it. After it comes a byte
  // of 1, then the class name with its length of 7, then four bytes of the object's data.
  rec.pop_back();
  rec += std::string(1, '\0') + std::string(1, '\0') + I32(0) + char(0) + I32(0) + char(0);  // text part
  rec += char(1);                                                                              // TextEditable
  rec += char(1) + I32(7) + "Missing" + I32(1);
  const std::string r = TryLoad(other, Stream(0x55, I32(2) + BoxRecord() + rec));
  EXPECT_NE(r.find("\"Missing\""), std::string::npos) << r;
  // The old box went away because the load does not append; the one object left is the plain box
  // read before the unknown class.
  EXPECT_EQ(other.ObjectsCount(), 1);
}

TEST_F(IEVectIEV, ClipboardCopyPasteThroughTheProcessClipboard) {
  TIEVectObjects src;
  FillGallery(src);
  const std::vector<std::string> all = Describe(src);
  const int32_t bmp = src.GetObjFromIndex(iekBITMAP - 1), line = src.GetObjFromIndex(iekLINE - 1);
  // The bitmap is selected before the line although it is drawn after it. Selection order and
  // drawing order therefore differ, and the pasted objects show which one the block follows.
  src.AddSelObject(bmp);
  src.AddSelObject(line);
  ASSERT_TRUE(ObjCopyToClipboard(src));
  EXPECT_TRUE(ObjIsClipboardAvailable());
  const std::string block = BuildObjectClipboardBlock(src);
  int32_t count;
  // The block opens with the number of objects as a four-byte integer.
  std::memcpy(&count, block.data(), 4);
  EXPECT_EQ(count, 2);
  EXPECT_NE(block.find("\x89PNG"), std::string::npos);  // the bitmap object's picture follows it

  // An offset of -1 on either axis switches the shift off for both, so (10, -1) leaves the objects
  // where they were. (0, 0) is a real shift by nothing.
  struct Case {
    int32_t dx, dy, shift_x, shift_y;
  } cases[] = {{10, -1, 0, 0}, {-1, 10, 0, 0}, {-1, -1, 0, 0}, {10, 20, 10, 20}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    TIEVectObjects dst;
    const int32_t old = dst.AddNewObject(iekBOX, TIERect{0, 0, 3, 3}, 0, false);
    const int32_t keep = dst.AddNewObject(iekBOX, TIERect{0, 0, 4, 4}, 0, false);
    dst.AddSelObject(old);
    std::vector<int32_t> heard;
    // The callback receives each pasted handle, two in this case.
    ASSERT_TRUE(ObjPasteFromClipboard(dst, c.dx, c.dy, [&](int32_t h) { heard.push_back(h); }));
    ASSERT_EQ(dst.ObjectsCount(), 3) << "the selected object was replaced";
    // The unselected box remains and moves to the front, since the selected one before it was
    // removed.
    EXPECT_EQ(dst.GetObjFromIndex(0), keep);
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(dst.SelObjectsCount(), 2);
    std::vector<std::string> got = Describe(dst);
    // Moved back by the shift, the pasted objects equal the copied ones, in selection order.
    for (int32_t i : {1, 2}) {
      TIEVObject& o = dst.GetObj(dst.GetObjFromIndex(i));
      o.x1 -= c.shift_x, o.x2 -= c.shift_x, o.y1 -= c.shift_y, o.y2 -= c.shift_y;
    }
    got = Describe(dst);
    EXPECT_EQ(got[1], all[iekBITMAP - 1]) << c.dx << ',' << c.dy;
    EXPECT_EQ(got[2], all[iekLINE - 1]) << c.dx << ',' << c.dy;
  }

  // Cut removes what it copied.
  ASSERT_TRUE(ObjCutToClipboard(src));
  EXPECT_EQ(src.ObjectsCount(), int32_t(all.size()) - 2);
}

TEST_F(IEVectIEV, BadClipboardBlockLosesNothing) {
  TIEVectObjects src;
  FillGallery(src);
  for (int32_t i = 0; i < src.ObjectsCount(); ++i) {
    // FillGallery gives the objects different style flags, so the selectable one is switched on
    // first in order that each object can enter the selection and with it the block.
    src.GetObj(src.GetObjFromIndex(i)).Style |= IEVStyleOf(ievsSelectable);
    src.AddSelObject(src.GetObjFromIndex(i));
  }
  const std::string good = BuildObjectClipboardBlock(src);
  std::vector<std::pair<const char*, std::string>> cases = {
      {"count past the block", I32(1 << 30) + good.substr(4)},
      {"negative count", I32(-2) + good.substr(4)},
      {"empty", ""},
  };
  // Cuts begin at 4 so that the count is whole and the damage lies in the data behind it.
  for (size_t cut = 4; cut < good.size(); cut += 97) cases.emplace_back("cut", good.substr(0, cut));
  for (const auto& [name, bytes] : cases) {
    TIEVectObjects dst;
    const int32_t sel = dst.AddNewObject(iekBOX, TIERect{0, 0, 3, 3}, 0, false);
    dst.AddSelObject(sel);
    // The paste would replace the selected box. That the box is still there and still selected
    // afterwards shows that the block is read completely before anything in the store changes.
    EXPECT_THROW(PasteObjectClipboardBlock(dst, bytes, -1, -1), EReadError) << name << ' ' << bytes.size();
    EXPECT_EQ(dst.ObjectsCount(), 1) << name;
    EXPECT_TRUE(dst.IsSelObject(sel)) << name;
  }
  TIEVectObjects dst;
  EXPECT_EQ(PasteObjectClipboardBlock(dst, good, -1, -1), src.ObjectsCount());
  // The objects were selected in drawing order, so pasting into the empty store restores that
  // order too.
  EXPECT_EQ(Describe(dst), Describe(src));
}

TEST_F(IEVectIEV, UndoSnapshots) {
  TIEVectObjects s;
  double scale = 1;
  TIEVectUndoList undo;
  // A limit of 0 keeps nothing, three saves under 1 leave one, and five under 3 leave three, the
  // oldest ones being dropped.
  struct Step {
    int32_t limit, saves, wantCount;
  } steps[] = {{0, 3, 0}, {1, 3, 1}, {3, 5, 3}};
  for (const auto& st : steps) {
    undo.ClearAll();
    undo.Limit = st.limit;
    for (int32_t i = 0; i < st.saves; ++i) {
      s.AddNewObject(iekBOX, TIERect{i, i, 10, 10}, 0, false);
      // Scale and object count grow together, so either one identifies a snapshot. After the last
      // step positions 0, 1 and 2 hold the scales 5, 4 and 3, and each holds one object fewer than
      // the one before.
      undo.Save(s, 1.0 + i);
    }
    EXPECT_EQ(undo.Count(), st.wantCount);
    EXPECT_EQ(undo.CanUndo(), st.wantCount > 0);
  }
  // Newest is position 0; undoing twice restores the same snapshot twice.
  const int32_t newest = s.ObjectsCount();
  s.AddNewObject(false);
  // Undo leaves the snapshot in the list, which is why the second call below gives the same state
  // again.
  undo.Undo(s, scale);
  EXPECT_EQ(s.ObjectsCount(), newest);
  EXPECT_EQ(scale, 5.0);
  s.AddNewObject(false);
  undo.Undo(s, scale);
  EXPECT_EQ(s.ObjectsCount(), newest);
  // Position 2 is the third newest: two objects fewer than the newest one and a scale of 3.
  undo.UndoAt(s, 2, scale);
  EXPECT_EQ(s.ObjectsCount(), newest - 2);
  EXPECT_EQ(scale, 3.0);
  undo.UndoAt(s, 3, scale);  // beyond the list: nothing
  EXPECT_EQ(s.ObjectsCount(), newest - 2);
  EXPECT_THROW(undo.UndoAt(s, -1, scale), EListError);
  // Clear drops a single snapshot, from three to two; ClearAll, used in the loop above, empties
  // the list.
  undo.Clear();
  EXPECT_EQ(undo.Count(), 2);
}

namespace {
// A vector view on a form showing a white W x H image.
struct TVectRig {
  PlatformUI::TForm form{nullptr};
  IEViews::TImagingVect* view = nullptr;
  // The form is declared before the view because its address is passed on here. The image is
  // allocated and painted white so that frames of different rigs of the same size can be compared
  // byte by byte.
  TVectRig(int32_t W = 160, int32_t H = 120) {
    form.SetBounds(0, 0, W + 40, H + 40);
    view = new IEViews::TImagingVect(&form);
    view->SetBounds(0, 0, W, H);
    view->SetParent(&form);
    form.HandleNeeded();
    view->IEBitmap()->Allocate(W, H, ie24RGB);
    view->IEBitmap()->Fill(0xFFFFFF);
    view->Update();
  }
  // The image with every object drawn into it, as bytes.
  std::string Frame() {
    // CopyObjectsToBack paints into the view's own image. The copy is put back at the end;
    // otherwise objects drawn for one frame would still be visible in the next, even after their
    // removal.
    TIEBitmap keep;
    keep.Assign(view->IEBitmap());
    view->CopyObjectsToBack(true, false);
    std::string px;
    // Rows are copied one at a time with exactly three bytes per pixel, so padding between rows,
    // if there is any, does not enter the comparison.
    for (int32_t y = 0; y < view->IEBitmap()->Height(); ++y)
      px.append(reinterpret_cast<const char*>(view->IEBitmap()->ScanLine(y)), size_t(view->IEBitmap()->Width()) * 3);
    view->IEBitmap()->Assign(&keep);
    return px;
  }
};

void DrawSome(TIEVectObjects& S) {
  // Four objects with fixed places: line at index 0, ellipse at 1, box at 2, bitmap at 3. Cases
  // below use these indexes and the count of four.
  int32_t h = S.AddNewObject(iekLINE, TIERect{10, 20, 140, 100}, 0x0000FF, false);
  S.SetObjPenWidth(h, 3);
  S.SetObjEndShape(h, iesOUTARROW);
  h = S.AddNewObject(iekELLIPSE, TIERect{30, 30, 90, 80}, 0x00AA00, false);
  S.SetObjBrushStyle(h, bsSolid);
  S.SetObjBrushColor(h, 0xCC8844);
  S.SetObjTransparency(h, 128);
  h = S.AddNewObject(iekBOX, TIERect{100, 10, 150, 60}, 0x202020, false);
  auto pic = Picture(3);
  h = S.AddNewObject(iekBITMAP, TIERect{5, 70, 45, 110}, 0, false);
  S.SetObjBitmap(h, pic.get());
}
}  // namespace

TEST_F(IEVectIEV, ViewFilesUndoAndPasteGiveEqualFrames) {
  testsupport::TempDir dir;
  TVectRig a, b;
  DrawSome(a.view->Objects());
  a.view->SetScaleFactor(2.25);
  const std::string frame = a.Frame();
  // Without this check the comparisons of frames below would also hold for a view that draws
  // nothing at all.
  ASSERT_FALSE(frame == TVectRig().Frame()) << "the objects draw something";

  const std::string file = dir.File("o.iev");
  a.view->SaveToFileIEV(file);
  ASSERT_TRUE(b.view->LoadFromFileIEV(file));
  EXPECT_EQ(b.view->ScaleFactor(), 2.25);
  EXPECT_EQ(Describe(b.view->Objects()), Describe(a.view->Objects()));
  EXPECT_TRUE(b.Frame() == frame);
  EXPECT_EQ(b.view->IO()->Params().FileType, ioIEV);

  // A rejected stream still names the file and its type; an empty name does nothing.
  testsupport::WriteFile(dir.File("bad.iev"), "IEVV0000");
  // The type is reset because the successful load before had already set it; this way the rejected
  // load has to set it itself.
  b.view->IO()->Params().FileType = 0;
  EXPECT_FALSE(b.view->LoadFromFileIEV(dir.File("bad.iev")));
  EXPECT_EQ(b.view->IO()->Params().FileType, ioIEV);
  EXPECT_EQ(b.view->IO()->Params().FileName, dir.File("bad.iev"));
  // The refused file leaves the four objects loaded before in place.
  EXPECT_EQ(b.view->Objects().ObjectsCount(), 4);
  EXPECT_FALSE(b.view->LoadFromFileIEV(""));

  // Undo: a snapshot, a change, undo twice gives the snapshot twice.
  b.view->ObjUndoLimit = 2;
  b.view->ObjSaveUndo();
  b.view->Objects().RemoveObject(0);
  EXPECT_FALSE(b.Frame() == frame);
  b.view->ObjUndo();
  EXPECT_TRUE(b.Frame() == frame);
  b.view->Objects().RemoveAllObjects();
  b.view->ObjUndo();
  EXPECT_TRUE(b.Frame() == frame);
  // Both undo calls worked from the same snapshot, so the list still holds it.
  EXPECT_EQ(b.view->ObjUndoCount(), 1);
  EXPECT_THROW(b.view->ObjUndoAt(-1), EListError);

  // Copy everything from one view, paste into an empty one: the same frame.
  for (int32_t i = 0; i < 4; ++i) a.view->Objects().AddSelObject(a.view->Objects().GetObjFromIndex(i));
  a.view->ObjCopyToClipboard();
  EXPECT_TRUE(b.view->ObjIsClipboardAvailable());
  TVectRig c;
  int news = 0;
  c.view->OnNewObject = [&](TObject*, int32_t) { ++news; };
  c.view->ObjAutoUndo = true;
  c.view->ObjPasteFromClipboard(-1, -1);
  EXPECT_EQ(news, 4);
  EXPECT_TRUE(c.Frame() == frame);
  EXPECT_EQ(c.view->ObjUndoCount(), 1);  // the paste saved the empty view first
  c.view->ObjUndo();
  // The view was empty when the paste saved its undo step, so undoing leaves no object.
  EXPECT_EQ(c.view->Objects().ObjectsCount(), 0);
}

TEST_F(IEVectIEV, AnnotationBlockCarriesViewObjects) {
  TVectRig a, b;
  DrawSome(a.view->Objects());
  const std::string frame = a.Frame();
  TIEImagingAnnot annot(nullptr);
  annot.CopyFromTImagingVect(a.view);
  ASSERT_FALSE(annot.IsEmpty());
  // The probe looks at the current position, so the data has to be rewound first.
  annot.Data().SetPosition(0);
  EXPECT_TRUE(ProbeIEVStream(annot.Data()));

  // Drawn through a view of its own onto a white picture: the frame of the objects' view.
  TIEBitmap drawn(160, 120, ie24RGB);
  drawn.Fill(0xFFFFFF);
  annot.DrawToBitmap(&drawn, true);
  std::string px;
  for (int32_t y = 0; y < 120; ++y) px.append(reinterpret_cast<const char*>(drawn.ScanLine(y)), 160 * 3);
  EXPECT_TRUE(px == frame);

  // Copying in adds to what the view holds.
  b.view->Objects().AddNewObject(iekBOX, TIERect{1, 1, 5, 5}, 0, false);
  annot.CopyToTImagingVect(b.view);
  // One box was there and the four objects of DrawSome were added.
  EXPECT_EQ(b.view->Objects().ObjectsCount(), 5);

  // Without a target and without a parameter set to find one through.
  EXPECT_THROW(annot.CopyToTImagingVect(nullptr), EInvalidCast);
  EXPECT_THROW(annot.CopyFromTImagingVect(nullptr), EInvalidCast);
}

namespace {
// The slots a view's objects show, each with its use count.
std::vector<std::pair<int32_t, int32_t>> PictureSlots(TIEVectObjects& S) {
  // Pairs come in drawing order, and objects with a negative index show no picture and are
  // skipped. Two objects sharing a picture would appear as two equal pairs with a use count of 2.
  std::vector<std::pair<int32_t, int32_t>> v;
  for (int32_t h : S.DrawOrder())
    if (S.GetObj(h).BitmapIdx >= 0) v.emplace_back(S.GetObj(h).BitmapIdx, S.SlotRefCount(S.GetObj(h).BitmapIdx));
  return v;
}
}  // namespace

TEST_F(IEVectIEV, CopiedObjectsAreEqualAndOwnTheirPictures) {
  TVectRig a, b;
  DrawSome(a.view->Objects());
  FillGallery(a.view->Objects());  // every kind, the memo with formats and a picture
  // A copy leaves the user data blocks behind (they belong to whoever set them).
  for (int32_t h : a.view->Objects().DrawOrder()) {
    TIEVObject& o = a.view->Objects().GetObj(h);
    // The block was allocated with malloc in FillGallery, and free accepts a null pointer as well.
    // Clearing pointer and length afterwards keeps Describe from reading released memory.
    std::free(o.UserData);
    o.UserData = nullptr, o.UserDataLength = 0;
  }
  const int32_t ext = a.view->Objects().AddNewObject(iekEXTENDED, TIERect{2, 2, 20, 20}, 0, false);
  a.view->Objects().GetObj(ext).extendedObject.reset(std::make_unique<TCounterObject>());
  static_cast<TCounterObject*>(a.view->Objects().GetObjExtendedObject(ext))->Value = 42;
  // Because drawing changes objects, the frame has to be taken before they are described; the
  // other way round the later comparisons with the source would differ.
  const std::string frame = a.Frame();  // drawing sets the pen width of highlighted boxes
  const std::vector<std::string> before = Describe(a.view->Objects());
  const auto slotsBefore = PictureSlots(a.view->Objects());

  // b already shows a picture equal to one of a's: a copy still gets an entry of its own.
  auto same = Picture(3);
  const int32_t mine = b.view->Objects().AddNewObject(iekBITMAP, TIERect{0, 0, 4, 4}, 0, false);
  b.view->Objects().SetObjBitmap(mine, same.get());
  b.view->Objects().RemoveObject(mine);  // leaves a free entry that the first copy reuses
  // The count already includes the entry freed just now. Three pictures are copied, one goes into
  // that entry and two need new ones, hence the expected growth by 2.
  const int32_t slotsB = b.view->Objects().BitmapSlots();
  a.view->CopyAllObjectsTo(b.view);
  EXPECT_EQ(Describe(b.view->Objects()), before);
  EXPECT_TRUE(b.Frame() == frame);
  EXPECT_EQ(Describe(a.view->Objects()), before) << "the source is left as it was";
  EXPECT_EQ(PictureSlots(a.view->Objects()), slotsBefore);
  const auto slots = PictureSlots(b.view->Objects());
  ASSERT_EQ(slots.size(), 3u);  // DrawSome's picture, the gallery's picture and memo
  // A use count of 1 means that no two copied objects share an entry.
  for (const auto& [slot, uses] : slots) EXPECT_EQ(uses, 1) << slot;
  EXPECT_NE(slots[0].first, slots[1].first);
  EXPECT_EQ(b.view->Objects().BitmapSlots(), slotsB + 2);
  // The picture is a copy: changing the source's leaves the destination's alone.
  const int32_t aPic = a.view->Objects().GetObjFromIndex(3);
  a.view->Objects().GetObjBitmap(aPic)->Fill(0);
  EXPECT_EQ(Describe(b.view->Objects()), before);
  // The extended object's copy belongs to b.
  TIEExtendedObject* e = b.view->Objects().GetObjExtendedObject(b.view->Objects().GetObjFromIndex(
      b.view->Objects().ObjectsCount() - 1));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(static_cast<TCounterObject*>(e)->Value, 42);
  EXPECT_EQ(e->Parent(), static_cast<void*>(b.view));

  // Selected objects in selection order; a copy into the view itself is a new object.
  TVectRig c;
  // The third object is selected before the first, so the copies must arrive in the order 2, 0 and
  // not in drawing order.
  a.view->Objects().AddSelObject(a.view->Objects().GetObjFromIndex(2));
  a.view->Objects().AddSelObject(a.view->Objects().GetObjFromIndex(0));
  a.view->CopySelectedObjectsTo(c.view);
  ASSERT_EQ(c.view->Objects().ObjectsCount(), 2);
  EXPECT_EQ(Describe(c.view->Objects())[0], Describe(a.view->Objects())[2]);
  EXPECT_EQ(Describe(c.view->Objects())[1], Describe(a.view->Objects())[0]);
  const int32_t n = a.view->Objects().ObjectsCount();
  const int32_t h = a.view->CopyObjectTo(aPic, a.view);
  EXPECT_EQ(a.view->Objects().ObjectsCount(), n + 1);
  // Even within one view the copy gets an entry of its own, so changing one picture leaves the
  // other as it is.
  EXPECT_NE(a.view->Objects().GetObj(h).BitmapIdx, a.view->Objects().GetObj(aPic).BitmapIdx);
  EXPECT_EQ(Describe(a.view->Objects()).back(), Describe(a.view->Objects())[3]);
  // An unknown handle raises an exception, and the destination still has its two objects
  // afterwards.
  EXPECT_THROW(a.view->CopyObjectTo(9999, c.view), EIEException);
  EXPECT_EQ(c.view->Objects().ObjectsCount(), 2);
}

TEST_F(IEVectIEV, AssignTakesObjectsAndScaleOfVectorViewsOnly) {
  TVectRig a, b;
  DrawSome(a.view->Objects());
  a.view->SetScaleFactor(3.5);
  b.view->Objects().AddNewObject(iekBOX, TIERect{1, 1, 50, 50}, 0x00FF00, false);
  int changed = 0;
  b.view->OnVectorialChanged = [&](TObject*) { ++changed; };
  // The objects of the source replace the green box instead of joining it, so both descriptions
  // are equal.
  b.view->Assign(a.view->Self());
  EXPECT_EQ(Describe(b.view->Objects()), Describe(a.view->Objects()));
  EXPECT_EQ(b.view->ScaleFactor(), 3.5);
  EXPECT_GE(changed, 1);
  EXPECT_TRUE(b.Frame() == a.Frame());

  // An image view, a bitmap: the objects stay; nothing: they go.
  PlatformUI::TForm form{nullptr};
  auto* plain = new IEViews::TImagingView(&form);
  plain->IEBitmap()->Allocate(160, 120, ie24RGB);
  plain->IEBitmap()->Fill(0x808080);
  b.view->Assign(plain->Self());
  EXPECT_EQ(b.view->Objects().ObjectsCount(), 4);
  TIEBitmap bmp(160, 120, ie24RGB);
  b.view->Assign(&bmp);
  EXPECT_EQ(b.view->Objects().ObjectsCount(), 4);
  // The cast selects the overload, as a bare nullptr would fit more than one pointer parameter.
  // Assigning nothing removes the objects.
  b.view->Assign(static_cast<TObject*>(nullptr));
  EXPECT_EQ(b.view->Objects().ObjectsCount(), 0);
  // The view overload takes the objects too.
  b.view->Assign(static_cast<IEViews::TImagingView*>(a.view));
  EXPECT_EQ(Describe(b.view->Objects()), Describe(a.view->Objects()));
}

TEST_F(IEVectIEV, EditingOperationsSaveAnUndoStepFirst) {
  // Each operation changes the objects; with automatic undo the step saved before it
  // brings back the frame and the objects.
  struct Op {
    // Each operation is run on a fresh rig, so the handles it looks up by index refer to the four
    // objects of DrawSome.
    const char* name;
    std::function<void(IEViews::TImagingVect&)> run;
  } ops[] = {
      {"remove one", [](IEViews::TImagingVect& v) { v.RemoveObject(v.Objects().GetObjFromIndex(1)); }},
      {"remove selected",
       [](IEViews::TImagingVect& v) {
         v.Objects().AddSelObject(v.Objects().GetObjFromIndex(0));
         v.Objects().AddSelObject(v.Objects().GetObjFromIndex(3));
         v.RemoveObject(IEV_SELECTED);
       }},
      {"remove all", [](IEViews::TImagingVect& v) { v.RemoveAllObjects(); }},
      {"cut",
       [](IEViews::TImagingVect& v) {
         v.Objects().AddSelObject(v.Objects().GetObjFromIndex(2));
         v.ObjCutToClipboard();
       }},
  };
  // Separated mode keeps object steps in the view's own list, shared mode puts them into the list
  // of the image processor. Each operation is tried with both, and the list not in use has to stay
  // empty.
  for (const TIEObjUndoMode mode : {ieumSeparated, ieumShared})
    for (const auto& op : ops) {
      SCOPED_TRACE(std::string(op.name) + (mode == ieumShared ? " shared" : " separated"));
      TVectRig r;
      DrawSome(r.view->Objects());
      const std::string frame = r.Frame();
      const std::vector<std::string> objects = Describe(r.view->Objects());
      r.view->ObjAutoUndo = true;
      r.view->ObjUndoMode = mode;
      // The processor's list needs room for the step that shared mode saves there; it is set in
      // both modes, so an empty list in separated mode is not due to the limit.
      r.view->Proc()->UndoLimit = 4;
      op.run(*r.view);
      // An operation that changed nothing would make the checks after the undo meaningless.
      EXPECT_NE(Describe(r.view->Objects()), objects);
      if (mode == ieumSeparated) {
        EXPECT_EQ(r.view->ObjUndoCount(), 1);
        EXPECT_EQ(r.view->Proc()->UndoCount(), 0);
        r.view->ObjUndo();
      } else {
        EXPECT_EQ(r.view->ObjUndoCount(), 0);
        ASSERT_EQ(r.view->Proc()->UndoCount(), 1);
        EXPECT_EQ(r.view->Proc()->UndoPeekAt(0), ieuObject);
        r.view->Proc()->Undo();  // the processor reloads the objects through the view's interface
      }
      // The reference frame was taken with nothing selected, and some operations select objects,
      // so the selection is cleared before comparing.
      r.view->Objects().UnSelAllObjects();
      EXPECT_EQ(Describe(r.view->Objects()), objects);
      EXPECT_TRUE(r.Frame() == frame);
    }
  // Without automatic undo nothing is saved.
  TVectRig r;
  DrawSome(r.view->Objects());
  r.view->RemoveAllObjects();
  EXPECT_EQ(r.view->ObjUndoCount(), 0);
  EXPECT_EQ(r.view->Proc()->UndoCount(), 0);
}

TEST_F(IEVectIEV, ProcessorUndoesObjectsAndLayersThroughTheView) {
  TVectRig r;
  DrawSome(r.view->Objects());
  const std::string frame = r.Frame();
  const std::vector<std::string> objects = Describe(r.view->Objects());
  TImagingProc* p = r.view->Proc();
  // The steps are saved by hand in this case, so ObjAutoUndo stays untouched and just the
  // processor's list is involved.
  p->UndoLimit = 3;
  ::TImagingVect* iface = dynamic_cast<::TImagingVect*>(r.view->Self());
  ASSERT_NE(iface, nullptr);

  // Objects alone.
  p->SaveUndo(ieuObject);
  r.view->Objects().RemoveObject(0);
  // Something is removed and something added, so an undo that merely appended the saved objects,
  // or merely brought back the missing one, would not give the old list.
  r.view->Objects().AddNewObject(iekBOX, TIERect{3, 3, 9, 9}, 0, false);
  p->Undo();
  EXPECT_EQ(Describe(r.view->Objects()), objects);
  EXPECT_TRUE(r.Frame() == frame);

  // Layers and objects in one step.
  r.view->LayersAdd();
  // One added layer makes two, since the image itself counts as the first.
  ASSERT_EQ(r.view->LayersCount(), 2);
  // One saved step covers both the layer and the objects, so the single Undo below has to restore
  // the two together.
  p->SaveUndo(ieuObjectsAndLayers);
  r.view->LayersRemove(1);
  r.view->RemoveAllObjects();
  ASSERT_EQ(r.view->LayersCount(), 1);
  p->Undo();
  EXPECT_EQ(r.view->LayersCount(), 2);
  EXPECT_EQ(Describe(r.view->Objects()), objects);

  // The layers-and-objects stream: the offset at 0 names where "IEV" begins.
  TMemoryStream m;
  iface->SaveToStreamAll(m, -1);
  const std::string bytes = MemBytes(m);
  int32_t at;
  std::memcpy(&at, bytes.data(), 4);
  // The offset field itself takes the first four bytes and the layers follow it, so the object
  // part must begin later than 4. The next check keeps the three bytes of the signature inside the
  // data.
  ASSERT_GT(at, 4);
  ASSERT_LT(size_t(at) + 4, bytes.size());
  EXPECT_EQ(bytes.substr(size_t(at), 3), "IEV");
  // An offset pointing back into the layers is refused.
  std::string bad = bytes;
  // Offset 8 lies shortly behind the offset field, within the layer data.
  const int32_t inside = 8;
  std::memcpy(bad.data(), &inside, 4);
  TMemoryStream mb;
  mb.WriteBuffer(bad.data(), int64_t(bad.size()));
  mb.SetPosition(0);
  EXPECT_THROW(iface->LoadFromStreamAll(mb), EReadError);
}

TEST_F(IEVectIEV, PlainImageOnTheClipboardPastesAsABitmapObject) {
  // A 200 x 30 picture over a 160 x 120 view: centred, at most half the view on each axis.
  TIEBitmap pic(200, 30, ie24RGB);
  // The bytes depend on column and row without wrapping, as 7 x 29 = 203 is the largest row value,
  // so the pixel compared further down identifies its own place.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      uint8_t* p = pic.ScanLine(y) + 3 * x;
      p[0] = uint8_t(x), p[1] = uint8_t(7 * y), p[2] = 90;
    }
  // When centring, x starts at (160 - 80) / 2 = 40 and ends at 40 + 80 = 120, and y runs from (120
  // - 30) / 2 = 45 to 75. With both offsets given, the box (0, 0)-(63, 63) moves by (10, 20) to
  // (10, 20)-(73, 83).
  struct Case {
    int32_t ox, oy;
    TIERect want;
  } cases[] = {
      {-1, -1, {40, 45, 120, 75}},  // w = min(200, 80), h = min(30, 60)
      {10, -1, {40, 45, 120, 75}},  // one offset of -1 is enough to centre
      {10, 20, {10, 20, 73, 83}},   // the template's box (0, 0)-(63, 63) moved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ox) + "," + std::to_string(c.oy));
    // The clipboard is shared with the rest of the process and with the previous round of this
    // loop, so it is emptied first; the check for an unavailable paste below depends on it.
    ASSERT_TRUE(Platform::OpenClipboard());
    Platform::EmptyClipboard();
    Platform::CloseClipboard();
    TVectRig r;
    EXPECT_FALSE(r.view->ObjIsClipboardAvailable(true));
    ASSERT_TRUE(TImagingProc::CreateFromBitmap(&pic)->CopyToClipboard(true));
    // With false a plain image does not count as something to paste, with true it does.
    EXPECT_FALSE(r.view->ObjIsClipboardAvailable(false));
    EXPECT_TRUE(r.view->ObjIsClipboardAvailable(true));
    const int32_t old = r.view->Objects().AddNewObject(iekBOX, TIERect{1, 1, 9, 9}, 0, false);
    // The selected box is what the paste replaces; without the selection there would be two
    // objects afterwards.
    r.view->Objects().AddSelObject(old);
    int news = 0, selects = 0;
    r.view->OnNewObject = [&](TObject*, int32_t) { ++news; };
    r.view->OnSelectObject = [&](TObject*) { ++selects; };
    r.view->ObjAutoUndo = true;
    r.view->ObjPasteFromClipboard(c.ox, c.oy);
    ASSERT_EQ(r.view->Objects().ObjectsCount(), 1) << "the selected box made way";
    const int32_t h = r.view->Objects().GetObjFromIndex(0);
    const TIEVObject& o = r.view->Objects().GetObj(h);
    EXPECT_EQ(o.Kind, iekBITMAP);
    EXPECT_TRUE(o.x1 == c.want.Left && o.y1 == c.want.Top && o.x2 == c.want.Right && o.y2 == c.want.Bottom)
        << o.x1 << ',' << o.y1 << ',' << o.x2 << ',' << o.y2;
    EXPECT_TRUE(r.view->Objects().IsSelObject(h));
    // Pasting a plain image does not fire OnNewObject, in contrast to pasting vector objects,
    // which calls it for each of them.
    EXPECT_EQ(news, 0);
    EXPECT_EQ(selects, 1);  // the removed box's, none for the joining picture
    TIEBitmap* b = r.view->Objects().GetObjBitmap(h);
    ASSERT_NE(b, nullptr);
    // The sizes are asserted first, because the comparison below reads row 17 and column 123. They
    // also show that the picture is kept at full size although the object's box is smaller.
    ASSERT_EQ(b->Width(), 200);
    ASSERT_EQ(b->Height(), 30);
    EXPECT_EQ(std::memcmp(b->ScanLine(17) + 3 * 123, pic.ScanLine(17) + 3 * 123, 3), 0);
    EXPECT_EQ(r.view->ObjUndoCount(), 1);
    // The paste saved one step before it removed the box, so the undo takes the picture away and
    // brings the box back.
    r.view->ObjUndo();
    EXPECT_EQ(r.view->Objects().ObjectsCount(), 1);
    EXPECT_EQ(r.view->Objects().GetObj(r.view->Objects().GetObjFromIndex(0)).Kind, iekBOX);
  }
}

}  // namespace ie_vect_iev_test
