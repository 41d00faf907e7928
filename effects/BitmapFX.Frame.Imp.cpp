/*
 * Lays a picture into a frame whose sides, corners and background tile are image files named by a
 * description in ini form. ApplyEffect reads the description, bakes the pending matrix, computes
 * the framed size from the scaled pieces and draws background, picture, sides and corners in that
 * order into a new bitmap. TPieces loads a piece on first use and keeps it for that one call, so
 * the layout can ask for sizes freely. The property class stores the settings and the redirections
 * of piece names, which ChangeFilename records and FindPieceFile consults before the name itself.
 */
#include "effects/BitmapFX.Frame.Imp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "framework/AsciiCase.h"
#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/DirManager.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/RectTools.h"
#include "vfs/VFS.Tools.h"

// ---- Parameters ------------------------------------------------------------------------------

IPtr<IUnitSystem> TFXFrameProperty::LengthUnitSystem() { return PixelUnitSystems().LengthWithPixel; }

IPtr<IUnitSystem> TFXFrameProperty::PercentUnitSystem() { return PixelUnitSystems().Percent; }

// A new node has no gap between picture and frame and leaves the pieces at their
// resolution-adjusted size.
TFXFrameProperty::TFXFrameProperty()
    : FBackgroundOffset(TUnitValue::Create(LengthUnitSystem(), 0, utCentimeter, 0)),
      FDistance(TUnitValue::Create(LengthUnitSystem(), 0, utCentimeter, 0)),
      FScaling(TUnitValue::Create(PercentUnitSystem(), 100, utPercent, 0)) {}

bool TFXFrameProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  // LoadFromStream relies on this field order. The redirections lie in a sub-chunk of their own,
  // as a count followed by pairs of strings.
  return SaveFXSubChunk(DNF, 1, [&] {
    DNF->WriteString(FFileName);
    DNF->WriteString(FName);
    // TUnitValue reports a failure by its result; the exception makes it end the save like a
    // failed write.
    if (!FDistance.SaveToStream(DNF) || !FScaling.SaveToStream(DNF)) throw EWriteError(RTLConsts::SWriteError);
    DNF->BeginSubChunk(0);
    DNF->WriteInteger(int32_t(FEncryptedNameHash.size()));
    for (const auto& [original, piece] : FEncryptedNameHash) {
      DNF->WriteString(piece.OriginalFileName);
      DNF->WriteString(piece.EncryptedName);
    }
    DNF->EndSubChunk();
    DNF->WriteBool(FPaintCompletePieces);
    DNF->WriteBool(FFillBackground);
    DNF->WriteBool(FUseBackgroundImage);
    // Lowest byte first: 0xFF102030 is written as 30, 20, 10, FF, and the load puts it together
    // the same way.
    for (int shift = 0; shift < 32; shift += 8) DNF->WriteByte(uint8_t(FFillColor >> shift));
    if (!FBackgroundOffset.SaveToStream(DNF)) throw EWriteError(RTLConsts::SWriteError);
  });
}

bool TFXFrameProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t version) {
    FFileName = DNF->ReadString();
    FName = DNF->ReadString();
    if (version >= 1) {
      if (!FDistance.LoadFromStream(DNF) || !FScaling.LoadFromStream(DNF)) throw EReadError(RTLConsts::SReadError);
    } else {
      // Version 0 stored bare numbers: the distance as a single in the legacy unit, the scaling as
      // a double in percent.
      FDistance = TUnitValue::Create(LengthUnitSystem(), DNF->ReadSingle(), FLegacyUnitType, 0);
      FScaling = TUnitValue::Create(PercentUnitSystem(), float(DNF->ReadDouble()), utPercent, 0);
    }
    // Cleared before the first early exit, so a stream without redirections does not leave those
    // of an earlier load. The other settings behind an early end keep their present values.
    FEncryptedNameHash.clear();
    if (DNF->SubChunkEnd()) return;
    DNF->BeginReadSubChunk();
    const int32_t count = DNF->ReadInteger();
    // The count comes from the stream, so the loop also stops at the end of the chunk, and a
    // negative count reads nothing. A name that occurs twice keeps the later pair.
    for (int32_t i = 0; i < count && !DNF->SubChunkEnd(); ++i) {
      TEncryptedPiece piece;
      piece.OriginalFileName = DNF->ReadString();
      piece.EncryptedName = DNF->ReadString();
      FEncryptedNameHash[piece.OriginalFileName] = piece;
    }
    DNF->SkipSubChunk();
    if (DNF->SubChunkEnd()) return;
    FPaintCompletePieces = DNF->ReadBool();
    FFillBackground = DNF->ReadBool();
    if (DNF->SubChunkEnd()) return;
    FUseBackgroundImage = DNF->ReadBool();
    TColor32 color = 0;
    for (int shift = 0; shift < 32; shift += 8) color |= TColor32(DNF->ReadByte()) << shift;
    FFillColor = color;
    if (version >= 1) {
      if (!FBackgroundOffset.LoadFromStream(DNF)) throw EReadError(RTLConsts::SReadError);
    } else {
      FBackgroundOffset = TUnitValue::Create(LengthUnitSystem(), DNF->ReadSingle(), FLegacyUnitType, 0);
    }
  });
}

IPtr<IGUIDList> TFXFrameProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{E6E405EB-DDBE-4449-A873-6830B8D3C70B}"));
  return sheets;
}

// ---- Files ------------------------------------------------------------------------------------

bool ReadSmallVFSFile(const IPtr<IVFSFile>& File, size_t MaxBytes, std::string& Bytes) {
  Bytes.clear();
  IPtr<IStream> stream;
  // Bytes is emptied on the failures handled here, so no partial content gets out. An empty file
  // is no failure: the result is true with an empty string.
  try {
    if (!File || !File->GetStream(stream) || !stream) return false;
    char buffer[65536];
    for (;;) {
      const int32_t n = stream->Read(buffer, int32_t(sizeof buffer));
      if (n <= 0) break;
      Bytes.append(buffer, size_t(n));
      // Checked after each block of at most 65536 bytes, so an oversized file is given up soon
      // after it passes the limit. A file of exactly MaxBytes is accepted.
      if (Bytes.size() > MaxBytes) {
        Bytes.clear();
        return false;
      }
    }
  } catch (const Exception&) {
    Bytes.clear();
    return false;
  }
  return true;
}

namespace {

// A piece name of a description must stay below the folders it is looked up in: a name
// with a ".." step or a NUL byte names no piece.
bool PieceNameAllowed(const std::string& Name) {
  if (Name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // Splits at both kinds of slash and compares whole steps: "a/../b" is refused, "a..b" is
  // allowed. The condition includes the end position, so the step after a trailing slash is
  // examined as well.
  while (start <= Name.size()) {
    size_t end = Name.find_first_of("/\\", start);
    if (end == std::string::npos) end = Name.size();
    if (Name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// The file a piece name leads to in Env: its redirection when that file exists, else the
// name itself; nil when neither exists.
IPtr<IVFSFile> FindPieceFile(TFXFrameProperty* P, const std::string& Name, const IPtr<IVFSFileEnvironment>& Env) {
  if (Name.empty() || !PieceNameAllowed(Name)) return nullptr;
  IPtr<IVFSFile> file;
  auto it = P->EncryptedNames().find(Name);
  if (it != P->EncryptedNames().end() && !it->second.EncryptedName.empty() &&
      TBitmapFX::FindFile(it->second.EncryptedName, Env, file))
    return file;
  if (TBitmapFX::FindFile(Name, Env, file)) return file;
  return nullptr;
}

// A whole number of pixels, or EBitmapFXError naming What.
int64_t WholePixels(double V, const char* What) {
  // The bound of 1e15 keeps the value inside int64_t and in the range where a double still holds
  // every whole number. In the default rounding mode halves go to the even neighbour: 2.5 becomes
  // 2 and 3.5 becomes 4.
  if (!std::isfinite(V) || std::fabs(V) > 1e15)
    throw EBitmapFXError(Format(LoadResString("Ungültige Rahmengröße: %s"), LoadResString(What)));
  return int64_t(std::nearbyint(V));
}

// A length in whole pixels at DPI: 0 when its unit does not convert, EBitmapFXError when
// its number is not finite or lies far past any picture.
int64_t LengthPixels(const TUnitValue& V, float DPI, const char* What) {
  // The stored number is checked before the conversion, whose default of 0 is meant for units that
  // do not convert.
  if (!std::isfinite(V.CurrentValue()))
    throw EBitmapFXError(Format(LoadResString("Ungültige Rahmengröße: %s"), LoadResString(What)));
  return WholePixels(V.ConvertDef(utPixel, DPI, 0), What);
}

// The pieces of one application: loaded and scaled on first use, kept for the call.
class TPieces {
 public:
  // Keeps the property object by pointer and the description by reference, so both must outlive
  // this object.
  TPieces(TFXFrameProperty* P, const TIniReader& Ini, const IPtr<IVFSFileEnvironment>& Env, float DPI, double Scale)
      : FP(P), FIni(Ini), FEnv(Env), FDPI(DPI), FScale(Scale) {}

  IPtr<IBitmap32> Get(const char* Key) {
    auto it = FLoaded.find(Key);
    if (it != FLoaded.end()) return it->second;
    IPtr<IBitmap32> piece = Load(Key);
    // Nil is stored too, so a piece that is missing is searched for once per application, not at
    // each question about its size.
    FLoaded.emplace(Key, piece);
    return piece;
  }
  int32_t W(const char* Key) {
    IPtr<IBitmap32> b = Get(Key);
    // A missing piece measures 0, so the layout sums need no special case for frames that lack
    // some of the pieces.
    return b ? b->GetWidth() : 0;
  }
  int32_t H(const char* Key) {
    IPtr<IBitmap32> b = Get(Key);
    return b ? b->GetHeight() : 0;
  }

 private:
  IPtr<IBitmap32> Load(const char* Key) {
    const std::string name = FIni.ReadString("Frame", Key, std::string());
    IPtr<IVFSFile> file = FindPieceFile(FP, name, FEnv);
    if (!file) return nullptr;
    IPtr<IBitmap32> bitmap;
    LoadFramePiece(file, 0, 0, bitmap);
    if (!bitmap || bitmap->Empty()) return nullptr;
    bitmap->SetDrawMode(dmOpaque);
    bitmap->SetStretchFilter(sfMitchell);
    // The factor in single precision, like the resolution it comes from.
    const double f = double(FDPI / 96.0f);
    // Rounded twice, first for the resolution and then for the scaling. At 150 dpi the factor is
    // 1.5625, so a piece 10 pixels wide becomes 15.625, rounded to 16, and a scaling of 50 % makes
    // it 8.
    const double w1 = double(WholePixels(bitmap->GetWidth() * f, "Auflösung"));
    const double h1 = double(WholePixels(bitmap->GetHeight() * f, "Auflösung"));
    // At least one pixel remains, even for a scaling of 0 or below.
    const int64_t w2 = std::max<int64_t>(WholePixels(w1 * FScale, "Skalierung"), 1);
    const int64_t h2 = std::max<int64_t>(WholePixels(h1 * FScale, "Skalierung"), 1);
    // Tested while the sizes are still 64 bits wide, before they are narrowed for the resize.
    if (w2 > INT32_MAX || h2 > INT32_MAX || !IEImageSizeAllowed(w2, h2, 32))
      throw EBitmapFXError(LoadResString("Ein Rahmenteil ist für ein Bild zu groß"));
    IPtr<IBitmap32> scaled;
    CreateResizedBitmap(bitmap, int32_t(w2), int32_t(h2), scaled);
    // Pieces are laid over the picture and over each other, so they have to blend; TileRect
    // switches this off for a while and restores it.
    scaled->SetDrawMode(dmBlend);
    scaled->SetCombineMode(cmMerge);
    return scaled;
  }

  TFXFrameProperty* FP;
  const TIniReader& FIni;
  IPtr<IVFSFileEnvironment> FEnv;
  float FDPI;
  double FScale;
  std::map<std::string, IPtr<IBitmap32>> FLoaded;
};

// Repeats Piece along Strip (rightwards, or downwards when Vertical); the remainder gets the
// piece's leading part.
void DrawRepeated(const IPtr<IBitmap32>& Dst, TRect Strip, const IPtr<IBitmap32>& Piece, bool Vertical) {
  if (!Piece || !RectHasArea(Strip)) return;
  const int32_t pw = Piece->GetWidth(), ph = Piece->GetHeight();
  if (pw <= 0 || ph <= 0) return;
  if (!Vertical) {
    const int32_t h = Strip.Bottom - Strip.Top;
    // A strip of 130 pixels and a piece of 50 give full pieces at 0 and 50, and the first 30
    // columns of the piece at 100.
    while (Strip.Right - Strip.Left >= pw) {
      Piece->DrawTo(Dst, Strip.Left, Strip.Top);
      Strip.Left += pw;
    }
    if (Strip.Right > Strip.Left) Piece->DrawTo(Dst, Strip.Left, Strip.Top, MakeRect(0, 0, Strip.Right - Strip.Left, h));
  } else {
    const int32_t w = Strip.Right - Strip.Left;
    while (Strip.Bottom - Strip.Top >= ph) {
      Piece->DrawTo(Dst, Strip.Left, Strip.Top);
      Strip.Top += ph;
    }
    if (Strip.Bottom > Strip.Top) Piece->DrawTo(Dst, Strip.Left, Strip.Top, MakeRect(0, 0, w, Strip.Bottom - Strip.Top));
  }
}

// Tiles Tile unblended over R (which may reach past Dst) from R's top-left corner. Only the
// tiles inside Dst are drawn: one row of them is laid out once and copied downwards, so a
// tiny tile over a large area costs rows plus columns of draws, not their product.
void TileRect(const IPtr<IBitmap32>& Dst, int64_t L, int64_t T, int64_t R, int64_t B, const IPtr<IBitmap32>& Tile) {
  const int64_t tw = Tile->GetWidth(), th = Tile->GetHeight();
  if (tw <= 0 || th <= 0) return;
  const int64_t cl = std::max<int64_t>(L, 0), ct = std::max<int64_t>(T, 0);
  const int64_t cr = std::min<int64_t>(R, Dst->GetWidth()), cb = std::min<int64_t>(B, Dst->GetHeight());
  if (cr <= cl || cb <= ct) return;
  // The first tile at or before the visible edge, kept in step with the corner of the area. With L
  // = -25 and a tile width of 10, the visible edge 0 gives -25 + 2 * 10 = -5.
  const int64_t x0 = L + (cl - L) / tw * tw, y0 = T + (ct - T) / th * th;
  IPtr<IBitmap32> band = NewBitmap32();
  band->SetSize(int32_t(cr - x0), int32_t(th));
  band->SetDrawMode(dmOpaque);
  Tile->SetDrawMode(dmOpaque);
  Tile->DrawTo(band, 0, 0);
  // The filled part doubles with each copy and is cut at the end. For a tile of 10 and a band of
  // 55 the copies are 10, 20 and then the last 15 pixels, so source and destination do not
  // overlap.
  for (int64_t filled = tw; filled < cr - x0; filled *= 2)
    band->Draw(int32_t(filled), 0, MakeRect(0, 0, int32_t(std::min(filled, cr - x0 - filled)), int32_t(th)), band);
  const TRect saved = Dst->GetClipRect();
  // The band may begin left of and above the area, and its last row may reach below it; the clip
  // cuts both off. The target's previous clip is put back afterwards.
  Dst->SetClipRect(MakeRect(int32_t(cl), int32_t(ct), int32_t(cr), int32_t(cb)));
  for (int64_t y = y0; y < cb; y += th) band->DrawTo(Dst, int32_t(x0), int32_t(y));
  Dst->SetClipRect(saved);
  Tile->SetDrawMode(dmBlend);
}

}  // namespace

// ---- The effect -------------------------------------------------------------------------------

std::string TFXFrame::GetText() { return LoadResString("Rahmen"); }

// Adds the "Frames" folder below each effect directory that is set. Without a directory manager
// the environment of the base class is used as it is.
void TFXFrame::CreateResourceEnvironment(const IPtr<IVFSFileEnvironment>& Base, IPtr<IVFSFileEnvironment>& Environment) {
  TBitmapFX::CreateResourceEnvironment(Base, Environment);
  IPtr<IDirManager> dirs;
  if (!GetInterfaceFactory()->TryCreateInterface(dirs, HInstance) || !dirs) return;
  for (const char* id : {"APP_BITMAPFX", "USER_BITMAPFX", "GLOBAL_BITMAPFX"}) {
    const std::string dir = dirs->GetDir(id, HInstance);
    if (dir.empty()) continue;
    const std::string frames = TVFSTools::Join({dir, "Frames"}, TVFSTools::tpdhIncludeTrailingPathDelimiter);
    if (IPtr<IVFSFileEnvironmentItem> item = TVFSTools::EnvironmentItemFromURI(frames)) Environment->Push(item);
  }
}

bool TFXFrame::ReadDescription(const IPtr<IVFSFileEnvironment>& Env, IPtr<IVFSFile>& File, TIniReader& Ini) {
  // Reset first, because callers tell two failures apart by it: nil means the description was not
  // found, a file that it was found but could not be read.
  File = nullptr;
  const std::string name = Properties()->GetFileName();
  if (name.empty() || !FindFile(name, Env, File)) return false;
  std::string bytes;
  return ReadSmallVFSFile(File, TIniReader::MaxBytes, bytes) && Ini.Load(bytes);
}

void TFXFrame::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                           const IPtr<IInterface>& /*Owner*/) {
  TFXFrameProperty* p = Properties();
  IPtr<IVFSFileEnvironment> env;
  CreateResourceEnvironment(Environment, env);
  IPtr<IVFSFile> ini;
  TIniReader desc;
  // A node that names no frame changes nothing, not even the pending matrix; one whose
  // description is missing or unreadable cannot frame, and says which file it lacks.
  const std::string name = p->GetFileName();
  if (name.empty()) return;
  if (!ReadDescription(env, ini, desc)) {
    if (!ini) throw EBitmapFXError(Format(LoadResString("Der Rahmen \"%s\" wurde nicht gefunden"), name));
    throw EBitmapFXError(Format(LoadResString("Der Rahmen \"%s\" kann nicht gelesen werden"), name));
  }
  // Lets piece names be resolved from where the description lies. This has to happen before
  // TPieces looks up its first piece.
  if (IPtr<IVFSFileEnvironmentItem> folder = TVFSTools::EnvironmentItemFromVFSFile(ini)) env->Push(folder);
  // Baked after the description has been read, so a missing frame raises with picture and matrix
  // unchanged. From here on Matrix is a pure translation.
  BakeMatrix(Bitmap, Matrix, 0, 0);
  if (!Bitmap) return;

  IPtr<IBitmap32> src = Bitmap;
  const float dpi = GetDPI();
  int64_t dist = LengthPixels(p->GetDistance(), dpi, "Abstand");
  // The stored number is a percentage whatever unit it carries.
  const double scale = double(p->GetScaling().CurrentValue()) / 100.0;
  TPieces pc(p, desc, env, dpi, scale);

  if (dist < 0)
    dist = std::max({dist, -int64_t((pc.H("t") + pc.H("b")) / 2), -int64_t((pc.W("l") + pc.W("r")) / 2)});
  // With sides of 40, a distance of 10 and a picture 800 wide the sum is 40 + 40 + 20 + 800 = 900,
  // and the picture starts at 40 + 10 = 50.
  int64_t width = int64_t(pc.W("l")) + pc.W("r") + 2 * dist + src->GetWidth();
  int64_t height = int64_t(pc.H("t")) + pc.H("b") + 2 * dist + src->GetHeight();
  int64_t offX = dist, offY = dist;
  // Widens the gap until whole side pieces fit between the corner pieces. The top row determines
  // the width and the left column the height; a bottom or right piece of another size may still
  // end in a cut one.
  if (p->GetPaintCompletePieces()) {
    int64_t run = width - (int64_t(pc.W("lt")) + pc.W("llt") + pc.W("rrt") + pc.W("rt"));
    const int64_t tw = pc.W("t");
    // Continuing with a width of 900, corner pieces of 60 each and a top piece of 50: the run of
    // 780 leaves 30 over and grows to 800. The picture moves by 10 to start at 60, and the width
    // becomes 920. Of an odd growth the extra pixel falls to the far side.
    if (tw > 0 && run % tw != 0) {
      const int64_t grown = (run / tw + 1) * tw;
      offX += (grown - run) / 2;
      run = grown;
    }
    width = run + pc.W("lt") + pc.W("llt") + pc.W("rrt") + pc.W("rt");
    run = height - (int64_t(pc.H("lt")) + pc.H("ltt") + pc.H("lbb") + pc.H("lb"));
    const int64_t lh = pc.H("l");
    if (lh > 0 && run % lh != 0) {
      const int64_t grown = (run / lh + 1) * lh;
      offY += (grown - run) / 2;
      run = grown;
    }
    height = run + pc.H("lt") + pc.H("ltt") + pc.H("lbb") + pc.H("lb");
  }
  // The sums are kept in 64 bits up to this test, so large pieces or distances are rejected here
  // and not wrapped by the casts below.
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX ||
      (width > 0 && height > 0 && !IEImageSizeAllowed(width, height, 32)))
    throw EBitmapFXError(LoadResString("Der Rahmen ist für ein Bild zu groß"));
  // The background's numbers and tile, too, are settled before anything is sized.
  const bool fill = p->GetFillBackground();
  const int64_t off = fill ? LengthPixels(p->GetBackgroundOffset(), dpi, "Hintergrundabstand") : 0;
  IPtr<IBitmap32> content = fill && p->GetUseBackgroundImage() ? pc.Get("content") : nullptr;
  const int32_t W = int32_t(width), H = int32_t(height);
  const int32_t wl = pc.W("l"), wr = pc.W("r"), ht = pc.H("t"), hb = pc.H("b");

  IPtr<IBitmap32> result;
  GetInterfaceFactory()->CreateInterface(result, HInstance);
  result->SetDrawMode(dmBlend);
  result->SetSize(W, H);
  result->Clear(0);
  // Taken over before the background branch changes the modes of src, so the result goes on with
  // the picture's original ones.
  result->SetDrawMode(src->GetDrawMode());
  result->SetStretchFilter(src->GetStretchFilter());
  result->SetCombineMode(src->GetCombineMode());

  if (fill) {
    // A positive offset pulls the background in from the inner edges of the sides, a negative one
    // pushes it under them. With a width of 920, sides of 40 and an offset of -5 it runs from 35
    // to 885.
    const int64_t l = wl + off, t = ht + off, r = int64_t(W) - wr - off, b = int64_t(H) - hb - off;
    if (content) {
      if (r > l && b > t) TileRect(result, l, t, r, b, content);
      // Blended, so the tiles show through transparent parts of the picture.
      src->SetDrawMode(dmBlend);
      src->SetCombineMode(cmMerge);
    } else {
      if (!p->GetUseBackgroundImage()) {
        const int64_t cl = std::max<int64_t>(l, 0), ct = std::max<int64_t>(t, 0);
        const int64_t cr = std::min<int64_t>(r, W), cb = std::min<int64_t>(b, H);
        if (cr > cl && cb > ct)
          result->FillRectS(int32_t(cl), int32_t(ct), int32_t(cr), int32_t(cb), p->GetFillColor());
      }
      src->SetDrawMode(dmOpaque);
    }
  }
  src->DrawTo(result, int32_t(wl + offX), int32_t(ht + offY));

  // Each strip runs between the corner pieces and their neighbours. In the example above the top
  // strip goes from 60 to 860 and takes exactly 16 pieces of 50. The sides come after the picture,
  // so with a negative distance they cover its edge.
  DrawRepeated(result, MakeRect(pc.W("lt") + pc.W("llt"), 0, W - pc.W("rt") - pc.W("rrt"), ht), pc.Get("t"), false);
  DrawRepeated(result, MakeRect(0, pc.H("lt") + pc.H("ltt"), wl, H - pc.H("lb") - pc.H("lbb")), pc.Get("l"), true);
  DrawRepeated(result, MakeRect(W - wr, pc.H("rt") + pc.H("rtt"), W, H - pc.H("rb") - pc.H("rbb")), pc.Get("r"), true);
  DrawRepeated(result, MakeRect(pc.W("lb") + pc.W("llb"), H - hb, W - pc.W("rb") - pc.W("rrb"), H), pc.Get("b"), false);

  // Draws a piece a single time at its own size; a piece the description does not supply is
  // skipped.
  auto once = [&](const char* key, int32_t x, int32_t y) {
    if (IPtr<IBitmap32> piece = pc.Get(key)) piece->DrawTo(result, x, y);
  };
  once("llt", pc.W("lt"), 0);
  once("rrt", W - pc.W("rt") - pc.W("rrt"), 0);
  once("ltt", 0, pc.H("lt"));
  once("lbb", 0, H - pc.H("lb") - pc.H("lbb"));
  once("rtt", W - pc.W("rtt"), pc.H("rt"));
  once("rbb", W - pc.W("rbb"), H - pc.H("rb") - pc.H("rbb"));
  // Bottom pieces are aligned by their own height, so pieces of different heights still end at the
  // lower edge.
  once("llb", pc.W("lb"), H - pc.H("llb"));
  once("rrb", W - pc.W("rb") - pc.W("rrb"), H - pc.H("rrb"));
  // The four corners come last and lie on top where pieces overlap.
  once("lt", 0, 0);
  once("rt", W - pc.W("rt"), 0);
  once("lb", 0, H - pc.H("lb"));
  once("rb", W - pc.W("rb"), H - pc.H("rb"));

  // Replaced only when everything is drawn; an exception before this point leaves the caller with
  // the baked picture, not a half-drawn frame.
  Bitmap = result;
  // The new bitmap begins further left and further up than the picture did, so the translation
  // moves back by the same amount and the picture keeps its place. With the picture at x = 60 the
  // shift is -60.
  TranslateMatrix(Matrix, -float(wl + offX), -float(ht + offY));
}

// ---- File names --------------------------------------------------------------------------------

std::string TFXFrame::GetFilename() {
  // Resolved without a caller's environment, so a name that needs one gives an empty string.
  IPtr<IVFSFileEnvironment> env;
  CreateResourceEnvironment(nullptr, env);
  IPtr<IVFSFile> file;
  const std::string name = Properties()->GetFileName();
  if (name.empty() || !FindFile(name, env, file)) return std::string();
  return file->GetVirtualURI();
}

IPtr<IStringList> TFXFrame::GetAllRawFilenames() {
  IPtr<IStringList> list(New<TInterfacedStringList>());
  IPtr<IVFSFileEnvironment> env;
  CreateResourceEnvironment(nullptr, env);
  IPtr<IVFSFile> ini;
  TIniReader desc;
  // One entry for each key, empty where the description names no piece, and the description's own
  // name at the end. If it cannot be read, that name is the single entry.
  if (ReadDescription(env, ini, desc))
    for (const char* key : FramePieceKeys) list->Add(desc.ReadString("Frame", key, std::string()));
  list->Add(Properties()->GetFileName());
  return list;
}

IPtr<IStringList> TFXFrame::GetAllFilenames() {
  IPtr<IStringList> list(New<TInterfacedStringList>());
  IPtr<IVFSFileEnvironment> env;
  CreateResourceEnvironment(nullptr, env);
  IPtr<IVFSFile> ini;
  TIniReader desc;
  // A single entry again: the address of a description that was found but not read, or an empty
  // string when there is none.
  if (!ReadDescription(env, ini, desc)) {
    list->Add(ini ? ini->GetVirtualURI() : std::string());
    return list;
  }
  if (IPtr<IVFSFileEnvironmentItem> folder = TVFSTools::EnvironmentItemFromVFSFile(ini)) env->Push(folder);
  for (const char* key : FramePieceKeys) {
    IPtr<IVFSFile> file = FindPieceFile(Properties(), desc.ReadString("Frame", key, std::string()), env);
    // Pieces without a file add an empty string, so the positions match those of
    // GetAllRawFilenames.
    list->Add(file ? file->GetVirtualURI() : std::string());
  }
  list->Add(ini->GetVirtualURI());
  return list;
}

bool TFXFrame::ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) {
  TFXFrameProperty* p = Properties();
  // The description's own name is tried first, and a match there leaves the redirections as they
  // are.
  if (LowerAscii(OldFilename) == LowerAscii(p->GetFileName())) {
    p->SetFileName(NewFilename);
    return true;
  }
  IPtr<IVFSFileEnvironment> env;
  CreateResourceEnvironment(nullptr, env);
  IPtr<IVFSFile> ini;
  TIniReader desc;
  if (!ReadDescription(env, ini, desc)) return false;
  bool changed = false;
  for (const char* key : FramePieceKeys) {
    const std::string value = desc.ReadString("Frame", key, std::string());
    if (value.empty() || LowerAscii(value) != LowerAscii(OldFilename)) continue;
    // The description file is not rewritten; the new name is kept in the node, under the spelling
    // the description uses, since FindPieceFile looks it up by that. The loop goes on because
    // several keys may name the same piece.
    p->AddRedirection(value, NewFilename);
    changed = true;
  }
  return changed;
}
