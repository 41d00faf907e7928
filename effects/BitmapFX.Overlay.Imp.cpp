#include "effects/BitmapFX.Overlay.Imp.h"

#include <cmath>
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.FramePiece.h"
#include "effects/BitmapFX.Mask.Imp.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "effects/RandomGenerator.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "imaging/core/util/IEImageLimits.h"
#include "metadata/MetaDataInt.h"
#include "platform/PathCase.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/RectTools.h"
#include "vfs/VFS.Tools.h"

// ---- Items --------------------------------------------------------------------------------------

TOverlayItem::TOverlayItem()
    : FFiles(New<TInterfacedStringList>()), FTransformation(TTransformationData::CreateDefault()) {}

void TOverlayItem::SetScaleRelative(bool Value) {
  if (Value)
    FTransformation.ScaleOptions |= ScaleOpt(soRelative);
  else
    FTransformation.ScaleOptions &= TScaleOptions(~ScaleOpt(soRelative));
}

IPtr<IOverlayItem> TOverlayItem::Copy() {
  IPtr<TOverlayItem> copy(New<TOverlayItem>());
  copy->FFiles->Add(FFiles.get());
  return IPtr<IOverlayItem>(copy);
}

bool TOverlayItem::SaveToStream(const IPtr<IDNFStream>& DNF) {
  bool open = false;
  try {
    DNF->BeginSubChunk(2);
    open = true;
    bool ok = FTransformation.SaveToStream(DNF);
    DNF->WriteBool(FScaleFromBounds);
    DNF->WriteString(FFiles->GetText());
    DNF->WriteByte(uint8_t(FAlignment));
    open = false;
    DNF->EndSubChunk();
    return ok;
  } catch (...) {
    if (open) LeaveFXSubChunkQuietly(DNF, false);
    return false;
  }
}

bool TOverlayItem::LoadFromStream(const IPtr<IDNFStream>& DNF) {
  bool open = false;
  try {
    int32_t version = 0;
    DNF->BeginReadSubChunk(version);
    open = true;
    int32_t type = -1;
    bool fromBounds = FScaleFromBounds;
    const bool ok = FTransformation.LoadFromStream(DNF, version == 0, true, type, fromBounds);
    // Version 1 carries no flag: the item keeps what it had (True for a new item).
    if (version >= 2) fromBounds = DNF->ReadBool();
    FScaleFromBounds = fromBounds;
    FFiles->SetText(DNF->ReadString());
    const uint8_t alignment = DNF->ReadByte();
    FAlignment = alignment <= paStretch ? TPicAlignment(alignment) : paCenter;
    FBlendOp = fboMerge;
    open = false;
    DNF->SkipSubChunk();
    return ok;
  } catch (...) {
    if (open) LeaveFXSubChunkQuietly(DNF, true);
    return false;
  }
}

// ---- Collection ------------------------------------------------------------------------------------

void TOverlayCollection::Check(int32_t Index) const {
  if (Index < 0 || size_t(Index) >= FItems.size()) throw EListError(Format(RTLConsts::SListIndexError, Index));
}

IPtr<IOverlayEnumerator> TOverlayCollection::GetEnumerator() {
  return IPtr<IOverlayEnumerator>(New<TOverlayEnumerator>(IPtr<IOverlayCollection>(this)));
}

IPtr<IOverlayItem> TOverlayCollection::GetItem(int32_t Index) {
  Check(Index);
  return FItems[size_t(Index)];
}

void TOverlayCollection::SetItem(int32_t Index, const IPtr<IOverlayItem>& Item) {
  Check(Index);
  FItems[size_t(Index)] = Item;
}

int32_t TOverlayCollection::Add(const IPtr<IOverlayItem>& Item) {
  FItems.push_back(Item);
  return int32_t(FItems.size()) - 1;
}

int32_t TOverlayCollection::Add() { return Add(IPtr<IOverlayItem>(New<TOverlayItem>())); }

void TOverlayCollection::Delete(int32_t Index) {
  Check(Index);
  FItems.erase(FItems.begin() + Index);
}

void TOverlayCollection::Remove(const IPtr<IOverlayItem>& AnItem) {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == AnItem.get()) {
      FItems.erase(FItems.begin() + std::ptrdiff_t(i));
      return;
    }
}

// ---- Parameters -------------------------------------------------------------------------------------

TFXOverlayProperty::TFXOverlayProperty() : FOverlayList(New<TOverlayCollection>()) { FOverlayList->Add(); }

bool TFXOverlayProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  bool open = false;
  try {
    DNF->BeginSubChunk(1);
    open = true;
    const int32_t n = FOverlayList->GetCount();
    DNF->WriteInteger(n);
    bool ok = true;
    for (int32_t i = 0; i < n; ++i) {
      IPtr<IDNFStreamable> item = Supports<IDNFStreamable>(FOverlayList->GetItem(i));
      if (!item) throw EWriteError(RTLConsts::SWriteError);
      ok = item->SaveToStream(DNF) && ok;
    }
    DNF->WriteBool(FAutoAdjustOrientation);
    open = false;
    DNF->EndSubChunk();
    return ok;
  } catch (...) {
    if (open) LeaveFXSubChunkQuietly(DNF, false);
    return false;
  }
}

bool TFXOverlayProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  FOverlayList->Clear();
  bool open = false;
  try {
    int32_t version = 0;
    const int32_t payload = DNF->BeginReadSubChunk(version);
    open = true;
    const int32_t n = DNF->ReadInteger();
    // Every item takes at least a sub-chunk header of four bytes: a count beyond what the
    // sub-chunk can hold is damage, refused before anything is appended.
    if (n < 0 || n > (payload - 4) / 4) throw EReadError(RTLConsts::SReadError);
    for (int32_t i = 0; i < n; ++i) {
      IPtr<TOverlayItem> item(New<TOverlayItem>());
      // A sub-chunk that does not open leaves nothing to go on with.
      if (DNF->SubChunkEnd()) throw EReadError(RTLConsts::SReadError);
      item->LoadFromStream(DNF);
      FOverlayList->Add(IPtr<IOverlayItem>(item));
    }
    FAutoAdjustOrientation = version > 0 ? DNF->ReadBool() : false;
    open = false;
    DNF->SkipSubChunk();
    return true;
  } catch (...) {
    if (open) LeaveFXSubChunkQuietly(DNF, true);
    return false;
  }
}

IPtr<IGUIDList> TFXOverlayProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{E924CFE5-E8FA-46F5-8ECD-996887F11E2D}"));
  return sheets;
}

// ---- Placement ------------------------------------------------------------------------------------------

namespace {

// The nearest integer, halves to even; values that are no number or lie far beyond any
// picture are refused.
int64_t Nearest(double V, const char* What) {
  if (!std::isfinite(V) || std::fabs(V) > 1073741824.0)
    throw EBitmapFXError(Format(LoadResString("Ungültiger Wert für %s der Überlagerung"), LoadResString(What)));
  return int64_t(std::nearbyint(V));
}

double Pixels(const TUnitValue& V, float DPI) { return V.ConvertDef(utPixel, DPI, 0); }

int64_t NewLength(const TUnitValue& V, bool Relative, int32_t Ref, float DPI, const char* What) {
  const double v = V.CurrentValue();
  switch (V.CurrentUnit()) {
    case utPercent: return Nearest(Relative ? Ref * v + Ref : Ref * v, What);
    case utPixelNonConv: return Nearest(Relative ? Ref + v : v, What);
    default: return Nearest(Relative ? Pixels(V, DPI) + Ref : Pixels(V, DPI), What);
  }
}

double OverlaySkewFactor(const TUnitValue& V, int32_t Length, float DPI) {
  const double v = V.CurrentValue();
  switch (V.CurrentUnit()) {
    case utCentimeter:
    case utMillimeter:
    case utInch:
    case utPixel: return Pixels(V, DPI) / Length;
    case utDegree: return std::tan(v * M_PI / 180.0);
    case utRad: return std::tan(v);
    case utPixelNonConv: return v / Length;
    default: return 0;
  }
}

double Offset(const TUnitValue& V, int32_t Length, float DPI) {
  switch (V.CurrentUnit()) {
    case utPercent: return double(V.CurrentValue()) * Length;
    case utPixelNonConv: return V.CurrentValue();
    default: return Pixels(V, DPI);
  }
}

// Finite float bounds of a W x H rectangle under M, refused otherwise.
TRect CheckedBounds(float W, float H, const TFloatMatrix& M) {
  TFloatRect f;
  GetTransformedFloatBounds(FloatRect(0, 0, W, H), M, f);
  for (float v : {f.Left, f.Top, f.Right, f.Bottom})
    if (!std::isfinite(v) || std::fabs(v) > 1073741824.0f)
      throw EBitmapFXError(LoadResString("Ungültige Bildgrenzen der Überlagerung"));
  TRect r;
  TransformedRectBounds(FloatRect(0, 0, W, H), M, false, r);
  return r;
}

void CheckSize(int64_t W, int64_t H) {
  if (W > 0 && H > 0 && !IEImageSizeAllowed(W, H, 32))
    throw EBitmapFXError(Format(LoadResString("Bildgröße %d x %d überschreitet die zulässige Grenze"), W,
                                H));
}

}  // namespace

IPtr<IBitmap32> OverlayPlaceholder() {
  IPtr<IBitmap32> b = NewBitmap32();
  b->SetSize(100, 100);
  b->Clear(0xFFFFFFFFu);
  b->FrameRectS(b->BoundsRect(), 0xFF000000u);
  b->LineS(0, 0, 99, 99, 0xFF000000u, false);
  b->LineS(99, 0, 0, 99, 0xFF000000u, false);
  b->SetDrawMode(dmBlend);
  return b;
}

namespace {

// The size an image of Wo x Ho pixels takes for Item on a TargetW x TargetH picture: Dest is
// the new size (from the origin), Source the part of the image drawn into it. Dest may be
// empty: nothing of the image shows then.
struct TOverlaySize {
  TRect Dest, Source;
  bool Empty() const { return Dest.Right - Dest.Left < 1 || Dest.Bottom - Dest.Top < 1; }
  bool KeepsImage(int32_t Wo, int32_t Ho) const {
    return Dest.Right - Dest.Left == Wo && Dest.Bottom - Dest.Top == Ho && Source == MakeRect(0, 0, Wo, Ho);
  }
};

TOverlaySize SizeOverlay(IOverlayItem* Item, int32_t wo, int32_t ho, int32_t TargetW, int32_t TargetH, float DPI) {
  const bool fromBounds = Item->GetScaleFromBounds();
  const int32_t rw = fromBounds ? TargetW : wo, rh = fromBounds ? TargetH : ho;
  const bool relative = Item->GetScaleRelative();
  const int64_t w = NewLength(Item->GetScaleX(), relative, rw, DPI, "die Breite");
  const int64_t h = NewLength(Item->GetScaleY(), relative, rh, DPI, "die Höhe");
  CheckSize(w, h);
  TOverlaySize r;
  r.Dest = MakeRect(0, 0, int32_t(std::max<int64_t>(w, 0)), int32_t(std::max<int64_t>(h, 0)));
  r.Source = MakeRect(0, 0, wo, ho);
  switch (Item->GetScaleMode()) {
    case smProportional: r.Dest = ScaleRectToFit(r.Source, r.Dest, false); break;
    case smProportionalMax: r.Dest = ScaleRectToFill(r.Source, r.Dest, false); break;
    case smProportionalCrop: r.Source = ScaleRectToFit(r.Dest, r.Source, true); break;
    default: break;
  }
  CheckSize(int64_t(r.Dest.Right) - r.Dest.Left, int64_t(r.Dest.Bottom) - r.Dest.Top);
  return r;
}

// Image replaced by its part Size.Source stretched over Size.Dest (a size that shows).
void ScaleOverlay(IPtr<IBitmap32>& Image, const TOverlaySize& Size) {
  if (Size.KeepsImage(Image->GetWidth(), Image->GetHeight())) return;
  IPtr<IBitmap32> scaled = NewBitmap32();
  scaled->SetSize(Size.Dest.Right - Size.Dest.Left, Size.Dest.Bottom - Size.Dest.Top);
  scaled->Clear(0);
  scaled->SetStretchFilter(Image->GetStretchFilter());
  // Copied, not blended: the overlay keeps its own alpha.
  const TDrawMode mode = Image->GetDrawMode();
  Image->SetDrawMode(dmOpaque);
  Image->DrawTo(scaled, scaled->BoundsRect(), Size.Source);
  Image->SetDrawMode(mode);
  scaled->SetDrawMode(dmBlend);
  Image = scaled;
}

// A new bitmap of Picture sized by Size, drawing in dmBlend; Picture stays as it is.
IPtr<IBitmap32> SizedOverlay(const IPtr<IBitmap32>& Picture, const TOverlaySize& Size) {
  IPtr<IBitmap32> image = Picture;
  if (Size.KeepsImage(Picture->GetWidth(), Picture->GetHeight())) image = Picture->Clone();
  else ScaleOverlay(image, Size);
  image->SetDrawMode(dmBlend);
  return image;
}

// Skew, alignment, offset and rotation of a placed W x H image into Matrix.
void PlaceOverlayMatrix(IOverlayItem* Item, int32_t W, int32_t H, int32_t TargetW, int32_t TargetH, float DPI,
                        TRandom& Random, TFloatMatrix& Matrix);

}  // namespace

void PlaceOverlay(IOverlayItem* Item, IPtr<IBitmap32>& Image, int32_t TargetW, int32_t TargetH, float DPI,
                  TRandom& Random, TFloatMatrix& Matrix) {
  const int32_t wo = Image->GetWidth(), ho = Image->GetHeight();
  if (wo < 1 || ho < 1) return;
  const TOverlaySize size = SizeOverlay(Item, wo, ho, TargetW, TargetH, DPI);
  if (size.Empty()) {
    // Nothing of it can show: an empty picture, left unplaced.
    Image = NewBitmap32();
    Image->SetDrawMode(dmBlend);
    return;
  }
  ScaleOverlay(Image, size);
  PlaceOverlayMatrix(Item, Image->GetWidth(), Image->GetHeight(), TargetW, TargetH, DPI, Random, Matrix);
}

namespace {

void PlaceOverlayMatrix(IOverlayItem* Item, int32_t W, int32_t H, int32_t TargetW, int32_t TargetH, float DPI,
                        TRandom& Random, TFloatMatrix& Matrix) {
  // Skew.
  const double fx = OverlaySkewFactor(Item->GetSkewX(), H, DPI), fy = OverlaySkewFactor(Item->GetSkewY(), W, DPI);
  if (!std::isfinite(fx) || !std::isfinite(fy))
      throw EBitmapFXError(LoadResString("Ungültige Scherung der Überlagerung"));
  SkewMatrix(Matrix, float(fx), float(fy));
  // Alignment.
  TRect q = CheckedBounds(float(W), float(H), Matrix);
  const int64_t qw = int64_t(q.Right) - q.Left, qh = int64_t(q.Bottom) - q.Top;
  int64_t dx = 0, dy = 0;
  switch (Item->GetAlignment()) {
    case paCenterTop:
    case paCenter:
    case paCenterBottom: dx = (TargetW - qw) / 2; break;
    case paRightTop:
    case paRightCenter:
    case paRightBottom: dx = TargetW - qw; break;
    default: break;
  }
  switch (Item->GetAlignment()) {
    case paLeftCenter:
    case paCenter:
    case paRightCenter: dy = (TargetH - qh) / 2; break;
    case paLeftBottom:
    case paCenterBottom:
    case paRightBottom: dy = TargetH - qh; break;
    default: break;
  }
  TranslateMatrix(Matrix, float(dx), float(dy));
  // Offset.
  const double tx = Offset(Item->GetTransX(), TargetW, DPI), ty = Offset(Item->GetTransY(), TargetH, DPI);
  if (!std::isfinite(tx) || !std::isfinite(ty) || std::fabs(tx) > 1073741824.0 || std::fabs(ty) > 1073741824.0)
    throw EBitmapFXError(LoadResString("Ungültiger Versatz der Überlagerung"));
  TranslateMatrix(Matrix, float(tx), float(ty));
  // Rotation about a point of the placed bounds; a random spread of r around the angle.
  q = CheckedBounds(float(W), float(H), Matrix);
  double a = Item->GetRotAngle().ConvertDef(utDegree, 0, 0);
  const double r = Item->GetRandomRotAngle().ConvertDef(utDegree, 0, 0);
  if (r != 0) a = a + r / 2 - Random.RandomF(float(r));
  if (!std::isfinite(a)) throw EBitmapFXError(LoadResString("Ungültiger Drehwinkel der Überlagerung"));
  const double cx = q.Left + double(Item->GetRotCenterX().CurrentValue()) * (q.Right - q.Left);
  const double cy = q.Top + double(Item->GetRotCenterY().CurrentValue()) * (q.Bottom - q.Top);
  if (!std::isfinite(cx) || !std::isfinite(cy))
      throw EBitmapFXError(LoadResString("Ungültiger Drehpunkt der Überlagerung"));
  RotateMatrix(Matrix, float(cx), float(cy), float(a));
}

}  // namespace

// ---- The effect ----------------------------------------------------------------------------------------

std::string TFXOverlay::GetText() { return LoadResString("Collage"); }

void TFXOverlay::CreateResourceEnvironment(const IPtr<IVFSFileEnvironment>& Base,
                                           IPtr<IVFSFileEnvironment>& Environment) {
  TBitmapFX::CreateResourceEnvironment(Base, Environment);
  PushPresetFolders(Environment, {"Images", "Masks"});
}

namespace {

// The EXIF orientation of File through a container made by its kind GUID; 1 when there is
// no such container, it does not load, or the value is no number.
int32_t FileOrientation(const IPtr<IVFSFile>& File) {
  IPtr<IMetaDataContainer> exif;
  if (!CreateByInterfaceIdent(ExifMetaDataContainerKind, false, exif) || !exif) return 1;
  if (!exif->Load(File)) return 1;
  const std::string text = exif->ResolveTagValue("Exif", "Orientation");
  try {
    size_t used = 0;
    const int32_t v = std::stoi(text, &used, 10);
    return used == text.size() ? v : 1;
  } catch (...) {
    return 1;
  }
}

}  // namespace

void TFXOverlay::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                             const IPtr<IInterface>& /*Owner*/) {
  if (!Bitmap) return;
  TFXOverlayProperty* p = Properties();
  IPtr<IVFSFileEnvironment> env;
  CreateResourceEnvironment(Environment, env);
  TRandom random(static_cast<uint64_t>(FSeed));
  BakeMatrix(Bitmap, Matrix, 0, 0);
  const int32_t tw = Bitmap->GetWidth(), th = Bitmap->GetHeight();
  const bool best = GetQuality() == fxqNonRealtime;

  // First every item is chosen, sized and placed; its sized picture is held for the drawing
  // only while the held sized pictures stay within a budget of the picture's own size (at
  // least 4 MiB), and sized once more from its picture when it is drawn otherwise. So the
  // memory of the sized pictures is bounded by the canvas and that budget, not by the
  // number of items.
  //
  // Every distinct picture is found, loaded and turned upright once per pass, whatever its
  // size, and held until the pass ends: items share it and are sized from it, so a picture
  // costs its own memory once and is never read again for another item or for the drawing.
  struct TEntry {
    size_t Picture = 0;  // in pictures
    TOverlaySize Size;
    IPtr<IBitmap32> Image;  // the sized picture, when held
    TFloatMatrix M;
    TFXBlendOp Op;
    TRect Bounds;
  };
  const int64_t budget = std::max<int64_t>(int64_t(tw) * th * 4, int64_t(4) << 20);
  int64_t held = 0;
  const bool orient = p->GetAutoAdjustOrientation();
  // Upright, at their own size, as loaded (the placeholder for a name that gives none).
  std::vector<IPtr<IBitmap32>> pictures;
  std::unordered_map<std::string, size_t> byName, byURI;
  // The picture of a name, found and loaded at its first use.
  auto pictureOf = [&](const std::string& Name) -> size_t {
    if (auto known = byName.find(Name); known != byName.end()) return known->second;
    IPtr<IVFSFile> file;
    if (Name.empty() || !FindFile(Name, env, file)) file = nullptr;
    size_t index;
    if (auto same = file ? byURI.find(file->GetVirtualURI()) : byURI.end(); same != byURI.end()) {
      index = same->second;
    } else {
      IPtr<IBitmap32> image;
      if (file) LoadFramePiece(file, 0, 0, image);
      if (!image) {
        image = OverlayPlaceholder();
      } else if (orient) {
        ApplyExifOrientation(image, FileOrientation(file));
      }
      image->SetDrawMode(dmBlend);
      index = pictures.size();
      pictures.push_back(image);
      if (file) byURI.emplace(file->GetVirtualURI(), index);
    }
    byName.emplace(Name, index);
    return index;
  };
  std::vector<TEntry> entries;
  IPtr<IOverlayCollection> list = p->GetOverlays();
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    IPtr<IOverlayItem> item = list->GetItem(i);
    IPtr<IStringList> files = item ? item->GetFiles() : nullptr;
    if (!files || files->GetCount() == 0) continue;
    const int32_t k = random.Random(files->GetCount());
    const std::string name = files->Get(std::clamp(k, 0, files->GetCount() - 1));
    TEntry e;
    e.Picture = pictureOf(name);
    const IPtr<IBitmap32>& picture = pictures[e.Picture];
    CopyMatrix(e.M, IdentityMatrix);
    e.Op = item->GetBlendOp();
    // A picture without pixels, or one sized to nothing, stays unplaced and draws nothing.
    if (picture->GetWidth() < 1 || picture->GetHeight() < 1) continue;
    e.Size = SizeOverlay(item.get(), picture->GetWidth(), picture->GetHeight(), tw, th, GetDPI());
    if (e.Size.Empty()) continue;
    const int32_t w = e.Size.Dest.Right, h = e.Size.Dest.Bottom;
    PlaceOverlayMatrix(item.get(), w, h, tw, th, GetDPI(), random, e.M);
    e.Bounds = CheckedBounds(float(w), float(h), e.M);
    const int64_t bytes = int64_t(w) * h * 4;
    if (held + bytes <= budget) {
      e.Image = SizedOverlay(picture, e.Size);
      held += bytes;
    }
    entries.push_back(std::move(e));
  }

  // The canvas: the picture and every placed overlay.
  TRect u = Bitmap->BoundsRect();
  for (const TEntry& e : entries) {
    if (u == TRect{})
      u = e.Bounds;
    else
      UnionRectOrZero(u, u, e.Bounds);
  }
  const int64_t cw = int64_t(u.Right) - u.Left, ch = int64_t(u.Bottom) - u.Top;
  CheckSize(cw, ch);
  if (u != Bitmap->BoundsRect()) {
    // The picture is the first layer, merged onto the cleared canvas.
    IPtr<IBitmap32> picture = Bitmap->Clone();
    Bitmap->SetSize(int32_t(cw), int32_t(ch));
    Bitmap->Clear(0);
    picture->SetDrawMode(dmBlend);
    picture->SetCombineMode(cmMerge);
    picture->DrawTo(Bitmap, -u.Left, -u.Top);
  } else if (PColor32 bits = Bitmap->GetBits()) {
    // A canvas of the picture's own size keeps the picture's pixels, as merging them onto a
    // cleared canvas does; only fully transparent pixels lose their colour there.
    const size_t n = size_t(tw) * size_t(th);
    for (size_t i = 0; i < n; ++i)
      if ((bits[i] >> 24) == 0) bits[i] = 0;
    if (auto* o = GetBitmap32Object(Bitmap)) o->Changed();
  }
  for (TEntry& e : entries) {
    IPtr<IBitmap32> layer = std::move(e.Image);
    if (!layer) layer = SizedOverlay(pictures[e.Picture], e.Size);
    switch (e.Op) {
      case fboOpaque: layer->SetDrawMode(dmOpaque); break;
      case fboBlend:
        layer->SetDrawMode(dmBlend);
        layer->SetCombineMode(cmBlend);
        break;
      case fboAdd:
      case fboSubtract:
      case fboMinimum:
      case fboMaximum:
        layer->SetDrawMode(dmCustom);
        layer->SetOnPixelCombine(GetBlendOpPixelCombine(e.Op));
        break;
      default:
        layer->SetDrawMode(dmBlend);
        layer->SetCombineMode(cmMerge);
        break;
    }
    layer->SetStretchFilter(best ? sfLanczos : sfLinear);
    TranslateMatrix(e.M, float(-u.Left), float(-u.Top));
    DrawWithMatrixKeepCombine(layer, Bitmap, e.M, best);
  }
  TranslateMatrix(Matrix, float(u.Left), float(u.Top));
}

// ---- File names -------------------------------------------------------------------------------------------

IPtr<IStringList> TFXOverlay::GetAllRawFilenames() {
  IPtr<IStringList> names(New<TInterfacedStringList>());
  IPtr<IOverlayCollection> list = Properties()->GetOverlays();
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (IPtr<IOverlayItem> item = list->GetItem(i)) names->Add(item->GetFiles().get());
  return names;
}

IPtr<IStringList> TFXOverlay::GetAllFilenames() {
  IPtr<IStringList> names = GetAllRawFilenames();
  IPtr<IVFSFileEnvironment> env;
  CreateResourceEnvironment(nullptr, env);
  for (int32_t i = 0; i < names->GetCount(); ++i) {
    IPtr<IVFSFile> file;
    const std::string name = names->Get(i);
    names->Put(i, !name.empty() && FindFile(name, env, file) ? file->GetVirtualURI() : std::string());
  }
  return names;
}

std::string TFXOverlay::GetFilename() {
  IPtr<IStringList> names = GetAllFilenames();
  return names->GetCount() ? names->Get(0) : std::string();
}

std::string TFXOverlay::GetRawFilename() {
  IPtr<IStringList> names = GetAllRawFilenames();
  return names->GetCount() ? names->Get(0) : std::string();
}

void TFXOverlay::SetFilename(const std::string& Value) {
  IPtr<IOverlayCollection> list = Properties()->GetOverlays();
  if (list->GetCount() == 0) return;
  IPtr<IStringList> files = list->GetItem(0)->GetFiles();
  if (files->GetCount() == 0)
    files->Add(Value);
  else
    files->Put(0, Value);
}

void TFXOverlay::AddFilename(const std::string& Filename) {
  IPtr<TOverlayItem> item(New<TOverlayItem>());
  item->GetFiles()->Add(Filename);
  Properties()->GetOverlays()->Add(IPtr<IOverlayItem>(item));
}

int32_t TFXOverlay::AcceptedFileCount() { return 1 + GetAllRawFilenames()->GetCount(); }

bool TFXOverlay::ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) {
  IPtr<IVFSFileEnvironment> env;
  CreateResourceEnvironment(nullptr, env);
  bool changed = false;
  IPtr<IOverlayCollection> list = Properties()->GetOverlays();
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    IPtr<IStringList> files = list->GetItem(i)->GetFiles();
    for (int32_t j = 0; j < files->GetCount(); ++j) {
      const std::string name = files->Get(j);
      bool match = PathCase::SameText(name, OldFilename);
      IPtr<IVFSFile> file;
      if (!match && !name.empty() && FindFile(name, env, file))
        match = PathCase::SameText(file->GetVirtualURI(), OldFilename);
      if (match) {
        files->Put(j, NewFilename);
        changed = true;
      }
    }
  }
  return changed;
}
