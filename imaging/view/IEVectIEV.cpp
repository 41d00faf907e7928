#include "imaging/view/IEVectIEV.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/EncodingTools.h"
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/core/util/IEDocumentBudget.h"
#include "imaging/view/IEVectExtended.h"
#include "imaging/view/IEVectObjects.h"

static_assert(std::endian::native == std::endian::little, "fonts are stored as laid out in memory");

// ---- slots the reader fills

int32_t TIEVectObjects::AppendBitmapSlots(int32_t N) {
  const int32_t base = int32_t(fBitmaps.size());
  fBitmaps.resize(fBitmaps.size() + size_t(std::max(N, 0)));
  return base;
}

void TIEVectObjects::PutSlotBitmap(int32_t idx, std::unique_ptr<TIEBitmap> Bitmap) {
  TIEVBitmap& slot = fBitmaps.at(size_t(idx));
  slot.fBitmap = std::move(Bitmap);
  slot.fRefCount = 0;
}

void TIEVectObjects::FreeUnusedSlots(int32_t From, int32_t Count) {
  for (int32_t i = From; i < From + Count && i < int32_t(fBitmaps.size()); ++i)
    if (fBitmaps[size_t(i)].fRefCount <= 0) {
      fBitmaps[size_t(i)].fBitmap.reset();
      fBitmaps[size_t(i)].fRefCount = 0;
    }
}

namespace {

[[noreturn]] void Bad(const char* What) { throw EReadError(std::string("Object stream: ") + What); }

// ---- little-endian fields

void PutU8(TStream& S, uint8_t v) { S.WriteBuffer(&v, 1); }
void PutI32(TStream& S, int32_t v) {
  const uint32_t u = uint32_t(v);
  const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  S.WriteBuffer(b, 4);
}
void PutF64(TStream& S, double v) {
  uint8_t b[8];
  std::memcpy(b, &v, 8);
  S.WriteBuffer(b, 8);
}
void PutBool(TStream& S, bool v) { PutU8(S, v ? 1 : 0); }

int64_t Left(TStream& S) { return S.GetSize() - S.GetPosition(); }
void Need(TStream& S, int64_t n) {
  if (n < 0 || n > Left(S)) Bad("a count or length runs past the data");
}
uint8_t GetU8(TStream& S) {
  uint8_t v;
  S.ReadBuffer(&v, 1);
  return v;
}
int32_t GetI32(TStream& S) {
  uint8_t b[4];
  S.ReadBuffer(b, 4);
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}
// Numbers that are not finite are refused where they enter: no field of an object has a
// use for them, and later arithmetic would carry them into integer conversions.
double GetF64(TStream& S) {
  uint8_t b[8];
  S.ReadBuffer(b, 8);
  double v;
  std::memcpy(&v, b, 8);
  if (!std::isfinite(v)) Bad("a number is not finite");
  return v;
}
// The size a stored PNG or BMP announces in its header, read before it is decoded.
bool StoredImageSize(const std::string& Img, int32_t& W, int32_t& H) {
  const auto* b = reinterpret_cast<const uint8_t*>(Img.data());
  auto be = [&](size_t at) { return int32_t(uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]); };
  auto le = [&](size_t at) { return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24); };
  if (Img.size() >= 24 && std::memcmp(b, "\x89PNG", 4) == 0) {
    W = be(16), H = be(20);
  } else if (Img.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    W = le(18), H = le(22);
    if (H < 0 && H != INT32_MIN) H = -H;
  } else {
    return false;
  }
  return W > 0 && H > 0;
}
// An enumeration byte: values past the last member are refused.
uint8_t GetEnum(TStream& S, uint8_t Last) {
  const uint8_t v = GetU8(S);
  if (v > Last) Bad("an enumeration value is out of range");
  return v;
}
bool GetBool(TStream& S) { return GetEnum(S, 1) != 0; }
// A count of items of ItemSize bytes each that must fit the bytes left.
int32_t GetCount(TStream& S, int64_t ItemSize) {
  const int32_t n = GetI32(S);
  if (n < 0) Bad("a negative count");
  Need(S, int64_t(n) * ItemSize);
  return n;
}
// Count items of ItemSize bytes, read whole: every stored name, text, alpha block and user
// data goes through here, so none is allocated before it is known to fit the bytes left.
std::string GetBlock(TStream& S, int64_t ItemSize = 1) {
  const int32_t n = GetCount(S, ItemSize);
  std::string b(size_t(n) * size_t(ItemSize), '\0');
  if (!b.empty()) S.ReadBuffer(b.data(), int64_t(b.size()));
  return b;
}
TIEPoint GetPoint(TStream& S) {
  const int32_t x = GetI32(S);
  return {x, GetI32(S)};
}

constexpr uint8_t kLastPenStyle = 8, kLastBrushStyle = 7, kLastBlendOperation = 43, kLastUnit = 10;

// ---- sub-forms

void PutText(TStream& S, const std::optional<std::u16string>& Text) {
  if (!Text || Text->empty()) {
    PutI32(S, 0);
    return;
  }
  if (Text->size() > size_t(INT32_MAX / 2)) throw EWriteError("text too long");
  PutI32(S, int32_t(Text->size()));
  std::string bytes(Text->size() * 2, '\0');
  for (size_t i = 0; i < Text->size(); ++i) {
    bytes[2 * i] = char(uint16_t((*Text)[i]) & 0xFF);
    bytes[2 * i + 1] = char(uint16_t((*Text)[i]) >> 8);
  }
  S.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void PutFont(TStream& S, const std::optional<TIELogFontW>& Font) {
  PutU8(S, Font ? 1 : 0);
  if (Font) S.WriteBuffer(&*Font, sizeof(TIELogFontW));
}

// The memo's per-character formats: a flag byte and one format index per character of its
// text, then the format list as 280-byte records (reference count; the font name as a
// length byte and 255 Windows-1252 bytes; height; style byte and 3 spare; colour; brush
// colour; brush style; alignment; 2 spare). A memo in its font alone stores flag 0 and no
// formats.
constexpr int64_t kCharInfoSize = 280;

void PutCharFormats(TStream& S, const TIEVObject& O) {
  const size_t chars = O.Text ? O.Text->size() : 0;
  const bool has = !O.TextFormat.empty() && !O.TextFormatRef.empty() && chars > 0;
  PutBool(S, has);
  if (!has) {
    PutI32(S, 0);
    return;
  }
  const int32_t last = int32_t(O.TextFormat.size()) - 1;
  for (size_t i = 0; i < chars; ++i)
    // Characters past the reference list (or naming no format) take the first format, as the
    // painter draws them.
    PutI32(S, i < O.TextFormatRef.size() && O.TextFormatRef[i] >= 0 && O.TextFormatRef[i] <= last
                  ? O.TextFormatRef[i]
                  : 0);
  PutI32(S, last + 1);
  for (const TIECharInfo& f : O.TextFormat) {
    uint8_t rec[kCharInfoSize] = {};
    const std::string name = EncodingTools::UTF8ToWindows1252(f.name).substr(0, 255);
    const int32_t color = int32_t(f.color), brush = int32_t(f.brushColor);
    std::memcpy(rec, &f.refcount, 4);
    rec[4] = uint8_t(name.size());
    std::memcpy(rec + 5, name.data(), name.size());
    std::memcpy(rec + 260, &f.height, 4);
    rec[264] = f.style;
    std::memcpy(rec + 268, &color, 4);
    std::memcpy(rec + 272, &brush, 4);
    rec[276] = uint8_t(f.brushStyle);
    rec[277] = uint8_t(f.align);
    S.WriteBuffer(rec, kCharInfoSize);
  }
}

void PutCurve(TStream& S, const TIEVObject& O) {
  PutI32(S, O.CurvedLen());
  if (O.CurvedLen() <= 0) return;
  for (const TDPoint& p : O.CurvedPos) {
    PutF64(S, p.X);
    PutF64(S, p.Y);
  }
  PutI32(S, O.CurvedCharRot);
}

}  // namespace

std::u16string ReadIEVText(TStream& Stream, int32_t Version) {
  const bool wide = Version >= 0x55;
  const std::string bytes = GetBlock(Stream, wide ? 2 : 1);
  const size_t n = bytes.size() / (wide ? 2 : 1);
  std::u16string t(n, u'\0');
  for (size_t i = 0; i < n; ++i)
    t[i] = wide ? char16_t(uint8_t(bytes[2 * i]) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8)
                // Every Windows-1252 character lies in the 16-bit plane.
                : char16_t(EncodingTools::Windows1252ToChar(uint8_t(bytes[i])));
  return t;
}

bool ReadIEVLogFont(TStream& Stream, int32_t Version, TIELogFontW& Font) {
  if (!GetBool(Stream)) return false;
  if (Version >= 0x55) {
    Stream.ReadBuffer(&Font, sizeof(TIELogFontW));
    Font.lfFaceName[31] = 0;  // a name that fills the field still ends inside it
  } else {
    TIELogFontA a;
    Stream.ReadBuffer(&a, sizeof(TIELogFontA));
    LogFontAToLogFontW(a, Font);
  }
  return true;
}

namespace {

void WriteRecord(TIEVectObjects& Store, TStream& S, int32_t h) {
  const TIEVObject& o = Store.GetObj(h);
  PutI32(S, h);
  PutI32(S, o.x1);
  PutI32(S, o.y1);
  PutI32(S, o.x2);
  PutI32(S, o.y2);
  PutU8(S, o.Kind);
  PutBool(S, o.AspectRatio);
  PutU8(S, uint8_t(o.BlendOperation));
  PutI32(S, o.Layer);
  PutBool(S, o.softShadow.Enabled);
  PutF64(S, o.softShadow.Radius);
  PutI32(S, o.softShadow.OffsetX);
  PutI32(S, o.softShadow.OffsetY);
  PutI32(S, o.softShadow.Intensity);
  PutU8(S, o.softShadow.ShadowColor.b);
  PutU8(S, o.softShadow.ShadowColor.g);
  PutU8(S, o.softShadow.ShadowColor.r);
  const std::string name = o.Name.value_or(std::string());
  PutI32(S, int32_t(name.size()));
  S.WriteBuffer(name.data(), int64_t(name.size()));
  PutI32(S, o.ID);
  PutI32(S, int32_t(o.PenColor));
  PutU8(S, uint8_t(o.PenStyle));
  PutI32(S, o.PenWidth);
  PutI32(S, int32_t(o.BrushColor));
  PutU8(S, uint8_t(o.BrushStyle));
  PutU8(S, o.Style);
  PutI32(S, o.Transparency);
  PutBool(S, o.BoxHighlight);
  PutU8(S, o.FontQuality);
  // Only a block the object owns travels with it.
  const bool owned = o.UserDataLength > 0 && o.UserData;
  PutI32(S, owned ? o.UserDataLength : 0);
  if (owned) S.WriteBuffer(o.UserData, o.UserDataLength);

  const TIEVObjectKind k = o.Kind;
  if (k == iekLINELABEL) {
    PutI32(S, int32_t(o.LabelBrushColor));
    PutU8(S, uint8_t(o.LabelBrushStyle));
    PutU8(S, o.LabelPosition);
    PutU8(S, o.LabelBorder);
  }
  if (k == iekLINE || k == iekLINELABEL) {
    PutU8(S, o.BeginShape);
    PutU8(S, o.EndShape);
    PutI32(S, o.ShapeWidth);
    PutI32(S, o.ShapeHeight);
  }
  if (k == iekARC) {
    PutF64(S, o.a1);
    PutF64(S, o.a2);
  }
  if (k == iekBITMAP) {
    PutI32(S, o.BitmapIdx);
    PutBool(S, o.BitmapBorder);
    PutText(S, o.Text);
  }
  if (k == iekTEXT || k == iekLINELABEL || k == iekEXTENDED) {
    PutU8(S, o.TextAlign);
    PutBool(S, o.TextAutoSize);
    PutText(S, o.Text);
    PutFont(S, o.LogFont);
    PutCurve(S, o);
    PutBool(S, o.MaintainTextAlignmentOnRotate);
  }
  if (k == iekMEMO) {
    PutText(S, o.Text);
    PutFont(S, o.LogFont);
    PutCharFormats(S, o);
    PutBool(S, o.FontLocked);
    PutBool(S, o.TextAutoSize);
    PutI32(S, o.LineSpace);
    PutI32(S, int32_t(o.MemoBorderColor));
    PutU8(S, uint8_t(o.MemoBorderStyle));
    PutU8(S, o.TextAlign);
    PutI32(S, o.MemoFixedHeight);
    PutBool(S, o.MemoHasBitmap);
    if (o.MemoHasBitmap) {
      PutI32(S, o.BitmapIdx);
      PutBool(S, o.BitmapBorder);
    }
    PutF64(S, o.MemoMarginLeft);
    PutF64(S, o.MemoMarginTop);
    PutF64(S, o.MemoMarginRight);
    PutF64(S, o.MemoMarginBottom);
    PutU8(S, uint8_t(o.MemoCharsBrushStyle));
  }
  PutBool(S, o.TextEditable);
  if (k == iekRULER) {
    PutU8(S, o.RulerUnit);
    PutU8(S, o.RulerType);
    PutFont(S, o.LogFont);
  }
  if (k == iekPOLYLINE) {
    PutI32(S, o.PolyPointsCount());
    for (const TIEPoint& p : o.PolyPoints) {
      PutI32(S, p.x);
      PutI32(S, p.y);
    }
    PutI32(S, o.PolyBaseX1);
    PutI32(S, o.PolyBaseY1);
    PutI32(S, o.PolyBaseX2);
    PutI32(S, o.PolyBaseY2);
    PutBool(S, o.PolyClosed);
  }
  if (k == iekANGLE) {
    for (const TIEPoint& p : o.AnglePoints) {
      PutI32(S, p.x);
      PutI32(S, p.y);
    }
    PutFont(S, o.LogFont);
  }
  if (k == iekEXTENDED) {
    TIEExtendedObject* ext = o.extendedObject.get();
    const std::string cls = ext ? GetExtendedObjectClassName(ext) : std::string();
    // An instance of a class nobody registered could not be read back: store the object
    // without it rather than a name no reader finds.
    PutU8(S, cls.empty() ? 0 : 1);
    if (!cls.empty()) {
      PutI32(S, int32_t(cls.size()));
      S.WriteBuffer(cls.data(), int64_t(cls.size()));
      ext->SaveToStream(S);
    }
  }
}

struct TReadCtx {
  TIEVectObjects& Store;
  int32_t Version;
  int32_t BitmapBase;
  bool MapBitmaps;
  int32_t BitmapCount;
  void* Parent;
};

// The smallest record of the oldest version: the common fields without name, user data or
// any kind section. Counts of records are checked against it.
constexpr int64_t kMinRecord = 16 + 1 + 4 + 4 + 4 + 1 + 4 + 4 + 1 + 1 + 1;

int32_t ReadBitmapIdx(TStream& S, const TReadCtx& C) {
  const int32_t idx = GetI32(S);
  if (!C.MapBitmaps || idx < 0) return -1;
  if (idx >= C.BitmapCount) Bad("a bitmap index names no stored bitmap");
  return C.BitmapBase + idx;
}

void ReadCurve(TStream& S, TIEVObject& O) {
  const int32_t n = GetI32(S);
  if (n <= 0) {
    O.CurvedCharRot = -10;
    return;
  }
  Need(S, int64_t(n) * 16 + 4);
  O.CurvedPos.resize(size_t(n));
  for (TDPoint& p : O.CurvedPos) {
    p.X = GetF64(S);
    p.Y = GetF64(S);
  }
  O.CurvedCharRot = GetI32(S);
}

// Before 0x43 the references are always there. A memo without formats keeps no references;
// a reference past the list, or a field out of its range, is refused.
void ReadCharFormats(TStream& S, int32_t V, TIEVObject& O) {
  const size_t chars = O.Text ? O.Text->size() : 0;
  std::vector<int32_t> refs;
  if (V < 0x43 || GetBool(S)) {
    Need(S, int64_t(chars) * 4);
    refs.resize(chars);
    for (int32_t& r : refs) r = GetI32(S);
  }
  const std::string recs = GetBlock(S, kCharInfoSize);
  const size_t n = recs.size() / size_t(kCharInfoSize);
  // Formats nobody refers to, or references without formats: the memo draws in its font.
  if (n == 0 || refs.empty()) return;
  for (int32_t r : refs)
    if (r < 0 || size_t(r) >= n) Bad("a character names no stored format");
  O.TextFormat.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(recs.data()) + i * size_t(kCharInfoSize);
    if (rec[264] > 0x0F || rec[276] > kLastBrushStyle || rec[277] > iejJustify) Bad("a character format is out of range");
    TIECharInfo& f = O.TextFormat[i];
    int32_t color, brush;
    std::memcpy(&f.refcount, rec, 4);
    f.name = EncodingTools::Windows1252ToUTF8(std::string_view(reinterpret_cast<const char*>(rec + 5), rec[4]));
    std::memcpy(&f.height, rec + 260, 4);
    f.style = rec[264];
    std::memcpy(&color, rec + 268, 4);
    std::memcpy(&brush, rec + 272, 4);
    f.color = TColor(color);
    f.brushColor = TColor(brush);
    f.brushStyle = TIEBrushStyle(rec[276]);
    f.align = TIEAlignment(rec[277]);
  }
  O.TextFormatRef = std::move(refs);
}

void ReadFontInto(TStream& S, int32_t V, TIEVObject& O) {
  TIELogFontW f;
  if (ReadIEVLogFont(S, V, f)) O.LogFont = f;
}

// The template's font at Height with face "Arial": what rulers and angles written before
// their font was stored show.
TIELogFontW DefaultFont(TIEVectObjects& Store, int32_t Height) {
  TIELogFontW f = Store.Template().LogFont.value_or(TIELogFontW{});
  f.lfHeight = Height;
  std::fill(std::begin(f.lfFaceName), std::end(f.lfFaceName), u'\0');
  const char16_t arial[] = u"Arial";
  std::copy(std::begin(arial), std::end(arial), f.lfFaceName);
  return f;
}

int32_t ReadRecord(TStream& S, const TReadCtx& C, int32_t Depth);

// Frees the user data block of a record that never reached the store.
struct TUserDataGuard {
  TIEVObject& O;
  ~TUserDataGuard() {
    if (O.UserData) std::free(O.UserData);
  }
};

int32_t ReadRecord(TStream& S, const TReadCtx& C, int32_t Depth) {
  const int32_t V = C.Version;
  TIEVObject o;
  // Fields a version does not store read as zero, with these exceptions.
  o.x1 = o.y1 = o.x2 = o.y2 = 0;
  o.PenColor = 0;
  o.BrushColor = 0;
  o.BrushStyle = TIEBrushStyle(0);
  o.a2 = 0;
  o.ShapeWidth = o.ShapeHeight = 0;
  o.LabelBrushColor = 0;
  o.LabelPosition = ielBegin;
  o.LabelBorder = ielNone;
  o.MemoBorderColor = 0;
  o.RulerType = iertRULER;
  o.Style = 0;
  o.PenWidth = 0;
  o.softShadow.OffsetX = o.softShadow.OffsetY = 2;  // shadows stored before they had offsets
  for (TIEPoint& p : o.AnglePoints) p = {IEVUnsetPoint, IEVUnsetPoint};
  TUserDataGuard guard{o};

  if (V >= 0x3C) GetI32(S);  // the writer's handle: handles are given anew
  o.x1 = GetI32(S);
  o.y1 = GetI32(S);
  o.x2 = GetI32(S);
  o.y2 = GetI32(S);
  o.Kind = TIEVObjectKind(GetEnum(S, iekEXTENDED));
  if (V >= 0x4D) o.AspectRatio = GetBool(S);
  if (V >= 0x52) o.BlendOperation = TIERenderOperation(GetEnum(S, kLastBlendOperation));
  if (V >= 0x53) o.Layer = GetI32(S);
  if (V >= 0x3D) {
    o.softShadow.Enabled = GetBool(S);
    o.softShadow.Radius = GetF64(S);
    o.softShadow.OffsetX = GetI32(S);
    o.softShadow.OffsetY = GetI32(S);
  }
  if (V >= 0x4F) {
    o.softShadow.Intensity = GetI32(S);
    o.softShadow.ShadowColor.b = GetU8(S);
    o.softShadow.ShadowColor.g = GetU8(S);
    o.softShadow.ShadowColor.r = GetU8(S);
  }
  o.Name = GetBlock(S);
  o.ID = GetI32(S);
  o.PenColor = TColor(GetI32(S));
  o.PenStyle = TIEPenStyle(GetEnum(S, kLastPenStyle));
  o.PenWidth = GetI32(S);
  o.BrushColor = TColor(GetI32(S));
  o.BrushStyle = TIEBrushStyle(GetEnum(S, kLastBrushStyle));
  o.Style = GetEnum(S, 0x1F);
  if (V >= 0x3D) o.Transparency = GetI32(S);
  if (V >= 0x40) o.BoxHighlight = GetBool(S);
  if (V >= 0x51) o.FontQuality = TIEFontQuality(GetEnum(S, iefqProof));
  if (V >= 0x49) {
    const std::string ud = GetBlock(S);
    if (!ud.empty()) {
      o.UserData = std::malloc(ud.size());
      if (!o.UserData) throw EOutOfMemory("user data");
      o.UserDataLength = int32_t(ud.size());
      std::memcpy(o.UserData, ud.data(), ud.size());
    }
  }
  int32_t members = 0;
  if (o.Kind == iekNONE) members = GetCount(S, kMinRecord);

  const TIEVObjectKind k = o.Kind;
  if (k == iekLINELABEL) {
    o.LabelBrushColor = TColor(GetI32(S));
    o.LabelBrushStyle = TIEBrushStyle(GetEnum(S, kLastBrushStyle));
    o.LabelPosition = TIELabelPos(GetEnum(S, ielEnd));
    if (V >= 0x50) o.LabelBorder = TIELabelBorder(GetEnum(S, ielEllipse));
  }
  if (k == iekLINE || k == iekLINELABEL) {
    o.BeginShape = TIEShape(GetEnum(S, iesOUTARROW));
    o.EndShape = TIEShape(GetEnum(S, iesOUTARROW));
    o.ShapeWidth = GetI32(S);
    o.ShapeHeight = GetI32(S);
  }
  if (k == iekARC) {
    o.a1 = GetF64(S);
    o.a2 = GetF64(S);
  }
  if (k == iekBITMAP) {
    o.BitmapIdx = ReadBitmapIdx(S, C);
    if (V >= 0x42) o.BitmapBorder = GetBool(S);
    if (V >= 0x46) o.Text = ReadIEVText(S, V);
  }
  if (k == iekTEXT || k == iekLINELABEL || k == iekEXTENDED) {
    if (V >= 0x34) o.TextAlign = TIEAlignment(GetEnum(S, iejJustify));
    if (V >= 0x39) o.TextAutoSize = GetBool(S);
    o.Text = ReadIEVText(S, V);
    ReadFontInto(S, V, o);
    if (V >= 0x3F) ReadCurve(S, o);
    if (V >= 0x54) o.MaintainTextAlignmentOnRotate = GetBool(S);
  }
  if (k == iekMEMO) {
    o.Text = ReadIEVText(S, V);
    ReadFontInto(S, V, o);
    ReadCharFormats(S, V, o);
    o.FontLocked = GetBool(S);
    o.TextAutoSize = GetBool(S);
    o.LineSpace = GetI32(S);
    o.MemoBorderColor = TColor(GetI32(S));
    o.MemoBorderStyle = TIEPenStyle(GetEnum(S, kLastPenStyle));
    o.TextAlign = TIEAlignment(GetEnum(S, iejJustify));
    o.MemoFixedHeight = GetI32(S);
    if (V >= 0x49) o.MemoHasBitmap = GetBool(S);
    if (o.MemoHasBitmap) {
      o.BitmapIdx = ReadBitmapIdx(S, C);
      if (V >= 0x42) o.BitmapBorder = GetBool(S);
    }
    if (V >= 0x48) {
      o.MemoMarginLeft = GetF64(S);
      o.MemoMarginTop = GetF64(S);
      o.MemoMarginRight = GetF64(S);
      o.MemoMarginBottom = GetF64(S);
    }
    if (V >= 0x4C) o.MemoCharsBrushStyle = TIEBrushStyle(GetEnum(S, kLastBrushStyle));
  }
  if (V >= 0x4A) o.TextEditable = GetBool(S);
  if (k == iekRULER) {
    if (V >= 0x35) {
      o.RulerUnit = TIEUnits(GetEnum(S, kLastUnit));
      o.RulerType = TIEVRulerType(GetEnum(S, iertQUOTEEND));
    }
    if (V >= 0x41)
      ReadFontInto(S, V, o);
    else
      o.LogFont = DefaultFont(C.Store, 12);
  }
  if (k == iekPOLYLINE && V >= 0x38) {
    const int32_t n = GetCount(S, 8);
    o.PolyPoints.resize(size_t(n));
    for (TIEPoint& p : o.PolyPoints) p = GetPoint(S);
    o.PolyBaseX1 = GetI32(S);
    o.PolyBaseY1 = GetI32(S);
    o.PolyBaseX2 = GetI32(S);
    o.PolyBaseY2 = GetI32(S);
    if (V >= 0x3B) o.PolyClosed = GetBool(S);
  }
  if (k == iekANGLE) {
    if (V >= 0x3A)
      for (TIEPoint& p : o.AnglePoints) p = GetPoint(S);
    if (V >= 0x4B)
      ReadFontInto(S, V, o);
    else
      o.LogFont = DefaultFont(C.Store, 10);
  }
  std::unique_ptr<TIEExtendedObject> ext;
  if (k == iekEXTENDED && V >= 0x4E && GetBool(S)) {
    const std::string cls = GetBlock(S);
    ext = FindExtendedObjectClass(cls);
    // Its data has no length of its own: nothing after it can be found.
    if (!ext) throw EReadError("Object stream: extended object class \"" + cls + "\" is not registered");
    ext->SetParent(C.Parent);
    ext->Initialize();
    if (!ext->LoadFromStream(S)) throw EReadError("Object stream: extended object \"" + cls + "\" refused its data");
  }

  if (k == iekNONE) {
    // A group: its members are ordinary objects; the group record adds nothing.
    if (Depth >= IEVMaxGroupDepth) Bad("groups nest too deep");
    for (int32_t i = 0; i < members; ++i) ReadRecord(S, C, Depth + 1);
    return IEV_NONE;
  }

  // The store copies what the record owns, except the user data block, which it takes over.
  void* userData = o.UserData;
  const int32_t userLen = o.UserDataLength;
  o.UserData = nullptr;
  o.UserDataLength = 0;
  int32_t h;
  try {
    h = C.Store.AddObjectFromRecord(o);
  } catch (...) {
    std::free(userData);
    throw;
  }
  TIEVObject& added = C.Store.GetObj(h);
  added.UserData = userData;
  added.UserDataLength = userLen;
  if (k == iekBITMAP && o.Text && !o.Text->empty()) added.Text = o.Text;  // the caption of a picture
  if (ext) {
    ext->SetObject(&added);
    ext->Instance(h);
    added.extendedObject.reset(std::move(ext));
  }
  return h;
}

// The bytes of the image that starts at the position: a PNG up to and with its IEND chunk,
// a BMP as long as its file header says. Both must fit the bytes left.
std::string ReadImageBytes(TStream& S, bool Png) {
  const int64_t start = S.GetPosition();
  int64_t len = 0;
  if (Png) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t head[8];
    S.ReadBuffer(head, 8);
    if (std::memcmp(head, sig, 8) != 0) Bad("a stored bitmap is not a PNG image");
    len = 8;
    for (;;) {
      uint8_t ch[8];
      S.ReadBuffer(ch, 8);
      const uint32_t n = uint32_t(ch[0]) << 24 | uint32_t(ch[1]) << 16 | uint32_t(ch[2]) << 8 | ch[3];
      if (n > 0x7FFFFFFFu) Bad("a PNG chunk is too long");
      Need(S, int64_t(n) + 4);
      S.Seek(int64_t(n) + 4, soCurrent);
      len += 12 + int64_t(n);
      if (std::memcmp(ch + 4, "IEND", 4) == 0) break;
    }
  } else {
    uint8_t head[6];
    S.ReadBuffer(head, 6);
    if (head[0] != 'B' || head[1] != 'M') Bad("a stored bitmap is not a BMP image");
    len = int64_t(uint32_t(head[2]) | uint32_t(head[3]) << 8 | uint32_t(head[4]) << 16 | uint32_t(head[5]) << 24);
    if (len < 14) Bad("a BMP image is too short");
  }
  S.SetPosition(start);
  Need(S, len);
  std::string bytes(size_t(len), '\0');
  S.ReadBuffer(bytes.data(), len);
  return bytes;
}

// Inflates one zlib stream from In into Out, at most Cap bytes. Returns the input bytes the
// stream took; Complete tells whether its end (and checksum) was reached.
size_t Inflate(const uint8_t* In, size_t InLen, std::string& Out, int64_t Cap, bool& Complete) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EOutOfMemory("zlib");
  z.next_in = const_cast<uint8_t*>(In);
  z.avail_in = uInt(std::min<size_t>(InLen, UINT32_MAX));
  std::vector<uint8_t> buf(65536);
  int64_t produced = 0;
  Complete = false;
  for (;;) {
    z.next_out = buf.data();
    z.avail_out = uInt(buf.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = buf.size() - z.avail_out;
    produced += int64_t(got);
    if (produced > Cap) {
      inflateEnd(&z);
      Bad("the object part inflates beyond its limit");
    }
    Out.append(reinterpret_cast<const char*>(buf.data()), got);
    if (rc == Z_STREAM_END) {
      Complete = true;
      break;
    }
    if (rc != Z_OK) break;  // corrupt or cut short: keep what inflated
    if (got == 0 && z.avail_in == 0) break;
  }
  const size_t used = size_t(z.total_in);
  inflateEnd(&z);
  return used;
}

void Deflate(TMemoryStream& In, TStream& Out) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw EOutOfMemory("zlib");
  z.next_in = static_cast<uint8_t*>(In.Memory());
  z.avail_in = uInt(In.GetSize());
  std::vector<uint8_t> buf(65536);
  int rc;
  do {
    z.next_out = buf.data();
    z.avail_out = uInt(buf.size());
    rc = deflate(&z, Z_FINISH);
    const size_t got = buf.size() - z.avail_out;
    if (got) Out.WriteBuffer(buf.data(), int64_t(got));
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw EWriteError("zlib");
}

// Puts ShareBitmaps back and releases the loaded slots no object took, whatever happens.
struct TLoadGuard {
  TIEVectObjects& Store;
  bool Share;
  int32_t Base = 0, Count = 0;
  ~TLoadGuard() {
    Store.FreeUnusedSlots(Base, Count);
    Store.ShareBitmaps = Share;
    if (Store.OnUpdate) Store.OnUpdate();
  }
};

}  // namespace

void WriteIEVObject(TIEVectObjects& Store, TStream& Stream, int32_t hobj) {
  if (hobj == IEV_ALL || hobj == IEV_NONE) {
    for (int32_t h : std::vector<int32_t>(Store.DrawOrder())) WriteRecord(Store, Stream, h);
    return;
  }
  if (hobj < 0) return;
  WriteRecord(Store, Stream, hobj);
}

int32_t ReadIEVObject(TIEVectObjects& Store, TStream& Stream, int32_t Version, int32_t BitmapBase, bool MapBitmaps,
                      int32_t BitmapCount, void* Parent) {
  return ReadRecord(Stream, TReadCtx{Store, Version, BitmapBase, MapBitmaps, BitmapCount, Parent}, 0);
}

void SaveToStreamIEV(TIEVectObjects& Store, TStream& Stream, int32_t hobj, double ScaleFactor) {
  if (hobj >= 0) Store.GetObj(hobj);  // a bad handle raises before anything is written
  int32_t count = 0;
  if (hobj == IEV_ALL || hobj == IEV_NONE)
    count = Store.ObjectsCount();
  else if (hobj >= 0)
    count = 1;
  Store.CompactBitmaps();
  const int64_t p0 = Stream.GetPosition();
  Stream.WriteBuffer("IEV", 3);
  PutU8(Stream, IEVCurrentVersion);
  PutI32(Stream, 0);
  PutF64(Stream, ScaleFactor);
  const int32_t n = Store.BitmapSlots();
  PutI32(Stream, n);
  const int32_t templ = Store.Template().BitmapIdx;
  for (int32_t i = 0; i < n; ++i) {
    // The template's own use is not saved.
    const int32_t uses = Store.SlotRefCount(i) - (templ == i ? 1 : 0);
    PutI32(Stream, uses);
    if (uses > 0) {
      TIEBitmap* b = Store.SlotBitmap(i);
      // Alpha written row by row may still be marked full: the PNG carries it only when not.
      if (b && b->HasAlphaChannel()) b->AlphaChannel()->SyncFull();
      if (!b || !b->Write(Stream, ioPNG)) throw EWriteError("Object stream: a bitmap could not be written");
    }
  }
  // The memory stream grows to exactly what is written: reserve room for typical records
  // so that many objects do not copy the block over and over.
  TMemoryStream records;
  records.SetSize(4 + int64_t(count) * 160);
  records.SetPosition(0);
  PutI32(records, count);
  WriteIEVObject(Store, records, hobj == IEV_NONE ? IEV_ALL : hobj);
  records.SetSize(records.GetPosition());
  Deflate(records, Stream);
  const int64_t p1 = Stream.GetPosition();
  if (p1 - p0 > INT32_MAX) throw EWriteError("Object stream: too large");
  Stream.SetPosition(p0 + 4);
  PutI32(Stream, int32_t(p1 - p0));
  Stream.SetPosition(p1);
}

bool ProbeIEVStream(TStream& Stream) {
  const int64_t p = Stream.GetPosition();
  uint8_t h[4] = {};
  const int32_t got = Stream.Read(h, 4);
  Stream.SetPosition(p);
  return got == 4 && std::memcmp(h, "IEV", 3) == 0 && h[3] >= IEVOldestVersion && h[3] <= IEVCurrentVersion;
}

bool LoadFromStreamIEV(TIEVectObjects& Store, TStream& Stream, bool AppendObjects, double& ScaleFactor, void* Parent) {
  const int64_t p0 = Stream.GetPosition();
  if (!ProbeIEVStream(Stream)) return false;
  Stream.Seek(3, soCurrent);
  const int32_t version = GetU8(Stream);

  TLoadGuard guard{Store, Store.ShareBitmaps};
  Store.ShareBitmaps = true;
  if (!AppendObjects) Store.RemoveAllObjects();

  const int32_t total = GetI32(Stream);
  ScaleFactor = version == 0x31 ? double(GetI32(Stream)) : GetF64(Stream);
  const int32_t n = GetCount(Stream, 4);
  guard.Base = Store.AppendBitmapSlots(n);
  guard.Count = n;
  // The stored bitmaps share one budget: together they may take what one image may.
  TIEDocumentBudget budget;
  for (int32_t i = 0; i < n; ++i) {
    if (GetI32(Stream) <= 0) continue;
    const std::string img = ReadImageBytes(Stream, version >= 0x33);
    int32_t w = 0, h = 0;
    if (StoredImageSize(img, w, h) && !budget.Fits(w, h, 24))
      Bad("the stored bitmaps together exceed the image size limit");
    auto bmp = std::make_unique<TIEBitmap>();
    if (!bmp->Read(img.data(), int32_t(img.size()), version >= 0x33 ? ioPNG : ioBMP) || bmp->Width() <= 0 ||
        bmp->Height() <= 0)
      Bad("a stored bitmap cannot be read");
    if (version >= 0x37 && version <= 0x3C) {
      // The alpha plane apart: rows of the 4-aligned width, the bottom row first.
      const std::string packed = GetBlock(Stream);
      const int64_t rowLen = (int64_t(bmp->Width()) + 3) / 4 * 4;
      std::string plane;
      bool complete = false;
      Inflate(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), plane, rowLen * bmp->Height(), complete);
      if (!complete || int64_t(plane.size()) != rowLen * bmp->Height()) Bad("an alpha block is damaged");
      TIEBitmap* alpha = bmp->AlphaChannel();
      const uint8_t* src = reinterpret_cast<const uint8_t*>(plane.data());
      for (int32_t y = 0; y < bmp->Height(); ++y)
        std::memcpy(alpha->ScanLine(bmp->Height() - 1 - y), src + rowLen * y, size_t(bmp->Width()));
      alpha->SyncFull();
    }
    if (!budget.Take(bmp->Width(), bmp->Height(), bmp->HasAlphaChannel() ? 32 : 24))
      Bad("the stored bitmaps together exceed the image size limit");
    Store.PutSlotBitmap(guard.Base + i, std::move(bmp));
  }

  // The object part: up to the end the total length names when it is plausible, else up to
  // the end of the stream.
  const int64_t partStart = Stream.GetPosition();
  int64_t end = Stream.GetSize();
  if (total >= partStart - p0 && p0 + total <= end) end = p0 + total;
  std::string packed(size_t(end - partStart), '\0');
  if (!packed.empty()) Stream.ReadBuffer(packed.data(), int64_t(packed.size()));
  std::string inflated;
  bool complete = false;
  const size_t used =
      Inflate(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), inflated, IEVMaxObjectPart, complete);
  Stream.SetPosition(partStart + int64_t(used));
  packed.clear();
  packed.shrink_to_fit();
  TMemoryStream records;
  records.SetSize(int64_t(inflated.size()));
  if (!inflated.empty()) std::memcpy(records.Memory(), inflated.data(), inflated.size());
  inflated.clear();
  inflated.shrink_to_fit();
  records.SetPosition(0);
  const int32_t count = GetCount(records, kMinRecord);
  const TReadCtx ctx{Store, version, guard.Base, true, n, Parent};
  for (int32_t i = 0; i < count; ++i) ReadRecord(records, ctx, 0);
  if (!complete) Bad("the object part is damaged or cut short");
  return true;
}
