/*
 * Holds a layer's image, settings and user data, moves them between layers and to or from a stream
 * record, and converts between view and bitmap coordinates. What depends on the view goes through
 * OwnerView; when that gives null, the conversions work at 100 % and the layer has neither an
 * index nor a mask. SaveInfo and LoadInfo must walk the same fields in the same order, because the
 * record carries no field tags. A user data block and its length belong together, as the length
 * decides whether the block is freed.
 */
#include "imaging/core/layer/IELayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "framework/GUIDTools.h"
#include "framework/SysUtils.h"

namespace {

// Brings a 64-bit intermediate result back to 32 bits by clamping: 3000000000 becomes 2147483647,
// where a plain cast would turn it negative.
int32_t Saturate(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Trunc of a double into 32 bits, saturating; NaN counts as 0.
int32_t TruncSat(double v) {
  if (std::isnan(v)) return 0;
  // The limits are tested before the cast because converting a double outside the integer's range
  // is undefined in C++.
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(std::trunc(v));
}

// Returns null for no data, be it a length of 0 or a null source. The block comes from malloc
// because ReleaseUserData gives it back with free.
void* CopyBlock(const void* Source, int32_t Len) {
  if (Len <= 0 || !Source) return nullptr;
  void* p = std::malloc(size_t(Len));
  if (!p) throw EOutOfMemory("Out of memory");
  std::memcpy(p, Source, size_t(Len));
  return p;
}

}  // namespace

TIELayer::TIELayer(TObject* Owner, TIEBitmap* TemplateBitmap, bool JustAssign) : fOwner(Owner) {
  NewGUID(GUID);
  if (JustAssign) {
    // A null template leaves the layer with no bitmap at all, which is why the size and conversion
    // methods test Bitmap before using it.
    Bitmap = TemplateBitmap;
  } else {
    Bitmap = new TIEBitmap();
    if (TemplateBitmap) {
      if (TemplateBitmap->EncapsulatedFromTBitmap() && TemplateBitmap->VclBitmap()) {
        // A platform bitmap of the template's size and format that the new bitmap owns.
        Bitmap->SetLocation(ieTBitmap);
      } else {
        Bitmap->SetLocation(TemplateBitmap->Location());
      }
      Bitmap->Allocate(TemplateBitmap->Width(), TemplateBitmap->Height(), TemplateBitmap->PixelFormat());
    }
  }
  FreeBitmapOnDestroy = true;
  // SetDefaults also releases user data; nothing is freed at this point, since the member
  // initialisers have set the length to 0.
  SetDefaults();
}

TIELayer::~TIELayer() {
  if (FreeBitmapOnDestroy && Bitmap) {
    // A bitmap wrapping a platform bitmap it does not own: the layer owns that one too.
    if (Bitmap->EncapsulatedFromTBitmap()) {
      // The pointer is fetched before the wrapper forgets it, and the platform bitmap is deleted
      // after that, so the wrapper never refers to a deleted object.
      TBitmap* platform = Bitmap->VclBitmap();
      Bitmap->EncapsulateTBitmap(nullptr, true);  // forgets it without freeing
      delete platform;
    }
    delete Bitmap;
  }
  ReleaseUserData();
  FreeCachedLayerMask();
}

void TIELayer::FreeCachedLayerMask() {
  delete fCachedLayerMask;
  fCachedLayerMask = nullptr;
}

void TIELayer::SetCachedLayerMask(TIEBitmap* Mask) {
  // The layer owns the mask it is given. Handing in the one it already holds must change nothing,
  // or the delete below would leave a dangling pointer.
  if (Mask == fCachedLayerMask) return;
  delete fCachedLayerMask;
  fCachedLayerMask = Mask;
}

// The cast gives null both for no owner and for an owner without the view interface, so callers
// need a single test for a detached layer.
TIELayerOwner* TIELayer::OwnerView() const { return dynamic_cast<TIELayerOwner*>(fOwner); }

void TIELayer::Assign(TIELayer* Source) {
  if (!Source || Source == this) return;
  ResizedWidth = Source->ResizedWidth;
  ResizedHeight = Source->ResizedHeight;
  if (Bitmap && Source->Bitmap) Bitmap->Assign(Source->Bitmap);
  Visible = Source->Visible;
  VisibleBox = Source->VisibleBox;
  Selectable = Source->Selectable;
  Transparency = Source->Transparency;
  Opacity = Source->Opacity;
  PosX = Source->PosX;
  PosY = Source->PosY;
  ClientAreaBox = Source->ClientAreaBox;
  Cropped = Source->Cropped;
  Locked = Source->Locked;
  Magnify = Source->Magnify;
  Operation = Source->Operation;
  // Copy first: a failed allocation leaves this layer's block as it was.
  void* data = CopyBlock(Source->UserData, Source->UserDataLen);
  ReleaseUserData();
  UserData = data;
  // CopyBlock may have returned null although the source had a length; the length then becomes 0
  // so that the pair stays consistent.
  UserDataLen = data ? Source->UserDataLen : 0;
  ResampleFilter = Source->ResampleFilter;
  UseResampleFilter = Source->UseResampleFilter;
  Name = Source->Name;
  IsMask = Source->IsMask;
  DrawOuter = Source->DrawOuter;
}

void TIELayer::Swap(TIELayer* OtherLayer) {
  if (!OtherLayer || OtherLayer == this) return;
  TIELayer& o = *OtherLayer;
  std::swap(ResizedWidth, o.ResizedWidth);
  std::swap(ResizedHeight, o.ResizedHeight);
  std::swap(Visible, o.Visible);
  std::swap(VisibleBox, o.VisibleBox);
  std::swap(Selectable, o.Selectable);
  std::swap(Transparency, o.Transparency);
  std::swap(Opacity, o.Opacity);
  std::swap(PosX, o.PosX);
  std::swap(PosY, o.PosY);
  std::swap(Cropped, o.Cropped);
  std::swap(Locked, o.Locked);
  std::swap(Magnify, o.Magnify);
  std::swap(Operation, o.Operation);
  // Pointer and length change hands together, so a block keeps exactly one owner and no copy is
  // needed.
  std::swap(UserData, o.UserData);
  std::swap(UserDataLen, o.UserDataLen);
  std::swap(ResampleFilter, o.ResampleFilter);
  std::swap(UseResampleFilter, o.UseResampleFilter);
  std::swap(Name, o.Name);
  std::swap(IsMask, o.IsMask);
  std::swap(DrawOuter, o.DrawOuter);
  std::swap(FreeBitmapOnDestroy, o.FreeBitmapOnDestroy);
  std::swap(GUID, o.GUID);
  if (Bitmap && o.Bitmap && Bitmap != o.Bitmap) o.Bitmap->SwitchTo(Bitmap);
  // Both images changed: what was combined from the old ones no longer fits.
  FreeCachedLayerMask();
  o.FreeCachedLayerMask();
  // The view keeps a pointer to its working bitmap. If that is the object whose image has just
  // moved away, the view is pointed at the one that received it; the platform bitmap goes along
  // only when the image is stored in one.
  if (TIELayerOwner* view = OwnerView(); view && o.Bitmap && view->IEBitmap() == o.Bitmap) {
    TBitmap* platform = Bitmap && Bitmap->Location() == ieTBitmap ? Bitmap->VclBitmap() : nullptr;
    view->SetLayerWorkingBitmap(Bitmap, platform);
  }
}

// The view mapping of a detached layer: the identity at 100 %.
int32_t TIELayer::ConvXScr2Bmp(int32_t x) {
  const int32_t W = Width();
  // Without this test a width of 0 would be the divisor in the last step.
  if (W == 0 || !Bitmap) return 0;
  TIELayerOwner* view = OwnerView();
  const double zoom = view ? view->GetZoomX() : 100.0;
  const int32_t sx = Saturate(int64_t(x) - TruncSat(PosX * zoom / 100.0));
  const int64_t bx = view ? view->XScr2Bmp(sx) : sx;
  // Multiplied before dividing, in 64 bits, so no fraction is lost early. Detached, with PosX 10
  // and a 200 pixel wide bitmap shown 100 wide, x = 60 gives sx = 50 and column 50 * 200 / 100 =
  // 100.
  return Saturate(bx * Bitmap->Width() / W);
}

int32_t TIELayer::ConvYScr2Bmp(int32_t y) {
  const int32_t H = Height();
  if (H == 0 || !Bitmap) return 0;
  TIELayerOwner* view = OwnerView();
  const double zoom = view ? view->GetZoomY() : 100.0;
  // The subtraction runs in 64 bits, since y minus a position near the 32-bit limits may leave
  // that range.
  const int32_t sy = Saturate(int64_t(y) - TruncSat(PosY * zoom / 100.0));
  const int64_t by = view ? view->YScr2Bmp(sy) : sy;
  return Saturate(by * Bitmap->Height() / H);
}

// An empty bitmap has no scale: its scaled position counts as 0.
int32_t TIELayer::ConvXBmp2Scr(int32_t x) {
  TIELayerOwner* view = OwnerView();
  const double zoom = view ? view->GetZoomX() : 100.0;
  const int32_t bw = Bitmap ? Bitmap->Width() : 0;
  // The reverse of ConvXScr2Bmp: column 100 of a 200 pixel wide bitmap shown 100 wide scales to
  // 50, and a PosX of 10 then gives 60 on a detached layer.
  const int32_t scaled = bw == 0 ? 0 : Saturate(int64_t(Width()) * x / bw);
  const int64_t s = view ? view->XBmp2Scr(scaled) : scaled;
  return Saturate(s + TruncSat(PosX * zoom / 100.0));
}

int32_t TIELayer::ConvYBmp2Scr(int32_t y) {
  TIELayerOwner* view = OwnerView();
  const double zoom = view ? view->GetZoomY() : 100.0;
  const int32_t bh = Bitmap ? Bitmap->Height() : 0;
  const int32_t scaled = bh == 0 ? 0 : Saturate(int64_t(Height()) * y / bh);
  const int64_t s = view ? view->YBmp2Scr(scaled) : scaled;
  // The position is added after the view mapping and must therefore be zoomed by itself: PosY 10
  // at 200 % adds 20.
  return Saturate(s + TruncSat(PosY * zoom / 100.0));
}

TIELayer* TIELayer::GetLayerMask() {
  TIELayerOwner* view = OwnerView();
  if (!view) return nullptr;
  const int32_t idx = GetIndex();
  // A layer that is not in the list has index -1; without the first test the bottom layer would
  // pass for its neighbour above. The second test stops at the topmost layer.
  if (idx < 0 || idx + 1 >= view->GetLayersCount()) return nullptr;
  TIELayer* above = view->GetLayer(idx + 1);
  return above && above->IsMask ? above : nullptr;
}

int32_t TIELayer::GetIndex() {
  TIELayerOwner* view = OwnerView();
  if (!view) return -1;
  const int32_t n = view->GetLayersCount();
  // Compared by address and searched anew on each call, so reordering the list needs no update in
  // the layers.
  for (int32_t i = 0; i < n; ++i)
    if (view->GetLayer(i) == this) return i;
  return -1;
}

void TIELayer::ReleaseUserData() {
  // The length marks ownership: a pointer stored with length 0 is dropped without being freed.
  // Clearing both fields makes a second call harmless.
  if (UserDataLen > 0) std::free(UserData);
  UserData = nullptr;
  UserDataLen = 0;
}

void TIELayer::SetDefaults() {
  Visible = true;
  Transparency = 255;
  Opacity = 1.0;
  PosX = PosY = 0;
  ClientAreaBox = TIELayerRect{};
  ResizedWidth = ResizedHeight = 0;
  Cropped = false;
  VisibleBox = true;
  Selectable = true;
  Locked = false;
  Magnify = TIELayerMagnification{};
  Operation = ielNormal;
  ReleaseUserData();
  IsMask = false;
  DrawOuter = false;
  DrawingInfo = TIEDrawingInfo{};
  SetRotate(0);
  RotateCenterX = RotateCenterY = 0.5;
}

// A resized size of 0 means that none is set, so SetWidth(0) returns the layer to its bitmap's own
// width.
int32_t TIELayer::Width() const { return ResizedWidth != 0 ? ResizedWidth : Bitmap ? Bitmap->Width() : 0; }
int32_t TIELayer::Height() const { return ResizedHeight != 0 ? ResizedHeight : Bitmap ? Bitmap->Height() : 0; }

void TIELayer::SetRotate(double Angle) {
  // An angle that is no number is refused: the layer keeps its rotation.
  if (!std::isfinite(Angle)) return;
  // 360 and -720 become 0, whereas 450 and 360.5 are kept as given: an angle is not reduced to one
  // turn.
  const double whole = std::trunc(Angle);
  if (whole == Angle && std::fmod(whole, 360.0) == 0) fRotate = 0;
  else fRotate = Angle;
}

// ---- the layer record

namespace {

// Writes values one after another without padding, so the order of the calls in SaveInfo is the
// record layout.
class RecordWriter {
 public:
  explicit RecordWriter(TStream& s) : fS(s) {}
  template <class T>
  void Val(T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // the host is little-endian, as the record
    fS.WriteBuffer(b, sizeof(T));
  }
  void Bool(bool v) { Val(uint8_t(v ? 1 : 0)); }
  void Zeros(int n) {
    // The block of zeros is 8 bytes long, so n must not exceed 8.
    static const uint8_t z[8] = {};
    fS.WriteBuffer(z, n);
  }
  void Bytes(const void* p, int64_t n) {
    if (n > 0) fS.WriteBuffer(p, n);
  }

 private:
  TStream& fS;
};

// Reads exactly what is asked or raises EReadError; lengths are checked against the bytes
// the stream still holds before anything is allocated for them.
class RecordReader {
 public:
  explicit RecordReader(TStream& s) : fS(s) {}
  template <class T>
  T Val() {
    uint8_t b[sizeof(T)];
    fS.ReadBuffer(b, sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
  }
  bool Bool() { return Val<uint8_t>() != 0; }
  double Finite() {
    const double v = Val<double>();
    // NaN and infinity are valid bit patterns of a double, so reading alone would let them through
    // to the layer.
    if (!std::isfinite(v)) throw EReadError("Layer record: a value is not a finite number");
    return v;
  }
  template <class E>
  E Enum(int last) {
    const uint8_t v = Val<uint8_t>();
    // Tested before the cast: with iemCanvas (1) as the last value, a stored 2 raises instead of
    // becoming an enumerator that does not exist.
    if (v > last) throw EReadError("Layer record: unknown enumeration value");
    return E(v);
  }
  void Skip(int n) {
    // The buffer sets the limit: n may be 8 at most.
    uint8_t b[8];
    fS.ReadBuffer(b, n);
  }
  int64_t Left() {
    const int64_t left = fS.GetSize() - fS.GetPosition();
    return left < 0 ? 0 : left;
  }
  // A byte count followed by that many bytes: refused when negative or past the end.
  int32_t Count(const char* what) {
    const int32_t n = Val<int32_t>();
    // Compared with what the stream still holds, so a damaged count cannot cause a huge
    // allocation.
    if (n > Left()) throw EReadError(std::string("Layer record: the ") + what + " reaches past the end");
    return n;
  }
  void Bytes(void* p, int32_t n) {
    if (n > 0) fS.ReadBuffer(p, n);
  }

 private:
  TStream& fS;
};

}  // namespace

void TIELayer::SaveInfo(TStream& Stream, bool saveBitmap) {
  RecordWriter w(Stream);
  const int64_t start = Stream.GetPosition();
  // Holds the place of the record length, which is known only after the last field. The length is
  // written over it at the end, so the stream must be able to seek backwards.
  w.Val(int32_t(0));
  const auto g = GUID.ToBytes();
  w.Bytes(g.data(), 16);
  w.Val(ResizedWidth);
  w.Val(ResizedHeight);
  w.Bool(Visible);
  w.Bool(VisibleBox);
  w.Bool(Selectable);
  w.Val(Transparency);
  w.Val(Opacity);
  w.Val(PosX);
  w.Val(PosY);
  w.Val(ClientAreaBox.Left);
  w.Val(ClientAreaBox.Top);
  w.Val(ClientAreaBox.Right);
  w.Val(ClientAreaBox.Bottom);
  w.Bool(Cropped);
  w.Bool(Locked);
  w.Bool(Magnify.Enabled);
  // The zeros pad the magnifier group to 24 bytes: 1 + 7 for the flag, 8 for Rate, 1 + 1 + 6 for
  // Style and Source. LoadInfo skips the same amounts.
  w.Zeros(7);
  w.Val(Magnify.Rate);
  w.Val(uint8_t(Magnify.Style));
  w.Val(uint8_t(Magnify.Source));
  w.Zeros(6);
  w.Val(uint8_t(Operation));
  // A null pointer with a leftover length is stored as length 0, because a reader takes the count
  // as the number of bytes that follow.
  const int32_t udl = UserData ? UserDataLen : 0;
  w.Val(udl);
  if (udl > 0) w.Bytes(UserData, udl);
  w.Val(uint8_t(ResampleFilter));
  w.Bool(UseResampleFilter);
  if (Name.size() > size_t(std::numeric_limits<int32_t>::max()))
    throw EWriteError("Layer record: the name is too long");
  w.Val(int32_t(Name.size()));
  w.Bytes(Name.data(), int64_t(Name.size()));
  w.Bool(IsMask);
  w.Bool(DrawOuter);
  w.Val(fRotate);
  w.Val(RotateCenterX);
  w.Val(RotateCenterY);
  // An empty image has no raw form a reader accepts, so it is saved as no image.
  const bool withBitmap = saveBitmap && Bitmap && !Bitmap->IsEmpty();
  w.Bool(withBitmap);
  if (withBitmap) Bitmap->SaveRAWToBufferOrStream(nullptr, &Stream, true);
  const int64_t end = Stream.GetPosition();
  Stream.SetPosition(start);
  // The length counts its own 4 bytes, as start lies before them.
  w.Val(Saturate(end - start));
  // Back behind the record, so that the next one can follow directly.
  Stream.SetPosition(end);
}

void TIELayer::LoadInfo(TStream& Stream) {
  RecordReader r(Stream);
  // Everything is read into a scratch layer first; only a complete record changes this one.
  struct Fields {
    TGUID guid;
    int32_t rw, rh;
    bool visible, visibleBox, selectable;
    int32_t transparency;
    double opacity;
    int32_t posX, posY;
    TIELayerRect box;
    bool cropped, locked;
    TIELayerMagnification magnify;
    TIERenderOperation operation;
    // Freed with free if a later field raises; once the record is complete, release hands the
    // block to the layer.
    std::unique_ptr<uint8_t, decltype(&std::free)> data{nullptr, &std::free};
    int32_t dataLen = 0;
    TResampleFilter filter;
    bool useFilter;
    std::string name;
    bool isMask, drawOuter;
    double rotate, cx, cy;
  } f;
  (void)r.Val<int32_t>();  // the record length; the fields themselves tell where it ends
  uint8_t g[16];
  r.Bytes(g, 16);
  f.guid = TGUID::FromBytes(g);
  f.rw = r.Val<int32_t>();
  f.rh = r.Val<int32_t>();
  f.visible = r.Bool();
  f.visibleBox = r.Bool();
  f.selectable = r.Bool();
  f.transparency = r.Val<int32_t>();
  f.opacity = r.Finite();
  f.posX = r.Val<int32_t>();
  f.posY = r.Val<int32_t>();
  f.box.Left = r.Val<int32_t>();
  f.box.Top = r.Val<int32_t>();
  f.box.Right = r.Val<int32_t>();
  f.box.Bottom = r.Val<int32_t>();
  f.cropped = r.Bool();
  f.locked = r.Bool();
  f.magnify.Enabled = r.Bool();
  r.Skip(7);
  f.magnify.Rate = r.Finite();
  f.magnify.Style = r.Enum<TIEMagnifyStyle>(iemEllipse);
  f.magnify.Source = r.Enum<TIEMagnifySource>(iemCanvas);
  r.Skip(6);
  f.operation = r.Enum<TIERenderOperation>(ielLuminosity2);
  f.dataLen = r.Count("user data");
  if (f.dataLen > 0) {
    f.data.reset(static_cast<uint8_t*>(std::malloc(size_t(f.dataLen))));
    if (!f.data) throw EOutOfMemory("Out of memory");
    r.Bytes(f.data.get(), f.dataLen);
  }
  f.filter = r.Enum<TResampleFilter>(rfWICFant);
  f.useFilter = r.Bool();
  const int32_t nameLen = r.Count("name");
  if (nameLen > 0) {
    f.name.resize(size_t(nameLen));
    r.Bytes(f.name.data(), nameLen);
  }
  f.isMask = r.Bool();
  f.drawOuter = r.Bool();
  f.rotate = r.Finite();
  f.cx = r.Finite();
  f.cy = r.Finite();
  // The image comes last and goes straight into the layer's bitmap. Past this block nothing reads
  // the stream, so a record that fails cannot leave the settings half changed.
  if (r.Bool()) {
    if (!Bitmap) throw EReadError("Layer record: an image for a layer without bitmap");
    // The raw reader leaves the bitmap untouched when the image is cut short or malformed.
    if (!Bitmap->LoadRAWFromBufferOrStream(nullptr, 0, &Stream))
      throw EReadError("Layer record: the image is damaged or incomplete");
    FreeCachedLayerMask();
  }
  GUID = f.guid;
  ResizedWidth = f.rw;
  ResizedHeight = f.rh;
  Visible = f.visible;
  VisibleBox = f.visibleBox;
  Selectable = f.selectable;
  Transparency = f.transparency;
  Opacity = f.opacity;
  PosX = f.posX;
  PosY = f.posY;
  ClientAreaBox = f.box;
  Cropped = f.cropped;
  Locked = f.locked;
  Magnify = f.magnify;
  Operation = f.operation;
  ReleaseUserData();
  if (f.dataLen > 0) {
    UserData = f.data.release();
    UserDataLen = f.dataLen;
  }
  ResampleFilter = f.filter;
  UseResampleFilter = f.useFilter;
  Name = std::move(f.name);
  IsMask = f.isMask;
  DrawOuter = f.drawOuter;
  // Goes through the setter so that a stored full turn becomes 0 here as well.
  SetRotate(f.rotate);
  RotateCenterX = f.cx;
  RotateCenterY = f.cy;
}
