/*
 * Flips a picture in place and stores the axis it is flipped about. The axis lives in FAlign,
 * which the property class streams as one byte behind the base data, so saving and loading must
 * keep that same order. ApplyEffect reads it back through GetMirrorType and turns it into a flip,
 * plus a matrix shift for the edge axes.
 */
#include "effects/BitmapFX.Mirror.Imp.h"

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "raster/BitmapTools.h"

bool TFXMirrorProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] {
    DNF->WriteByte(uint8_t(FAlign));
  });
}

bool TFXMirrorProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t) {
    // The byte is not range-checked: a value above 5 ends in ApplyEffect's default branch, which
    // leaves the picture unflipped.
    FAlign = TMirrorType(DNF->ReadByte());
  });
}

IPtr<IGUIDList> TFXMirrorProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  if (sheets) sheets->Add(TGUID::Parse("{7FB2E430-B617-43C0-97B0-B560EB26CCF1}"));
  return sheets;
}

std::string TFXMirror::GetText() { return LoadResString("Spiegeln"); }

void TFXMirror::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                            const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) {
  // Baking comes first so that the flip and the size read below apply to the transformed picture.
  BakeMatrix(Bitmap, Matrix, 0, 0);
  if (!Bitmap) return;
  const float w = float(Bitmap->GetWidth()), h = float(Bitmap->GetHeight());
  switch (Properties()->GetMirrorType()) {
    // The type names the axis, not the direction: a horizontal axis swaps top and bottom.
    case mtHorizontallyCentered: Bitmap->FlipVert(nullptr); break;
    case mtVerticallyCentered: Bitmap->FlipHorz(nullptr); break;
    case mtLeft:
      Bitmap->FlipHorz(nullptr);
      // A picture 200 wide moves by -200 and so covers -200 to 0, touching the old left edge.
      TranslateMatrix(Matrix, -w, 0);
      break;
    case mtRight:
      Bitmap->FlipHorz(nullptr);
      TranslateMatrix(Matrix, w, 0);
      break;
    case mtTop:
      Bitmap->FlipVert(nullptr);
      TranslateMatrix(Matrix, 0, -h);
      break;
    case mtBottom:
      Bitmap->FlipVert(nullptr);
      TranslateMatrix(Matrix, 0, h);
      break;
    default: break;
  }
}
