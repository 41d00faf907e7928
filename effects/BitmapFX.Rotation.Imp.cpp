/*
 * Rotates a picture in one of two ways, chosen by CropStretchInnerRect. With the flag off, the
 * inherited transformation does the work; with it on, ApplyEffect bakes the pending matrix and
 * turns the pixels themselves. The flag is stored in a sub-chunk behind the transformation's data,
 * so saving and loading must run the inherited step first.
 */
#include "effects/BitmapFX.Rotation.Imp.h"

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "raster/BitmapTools.h"

TFXRotationProperty::TFXRotationProperty() {
  FTransformationType = ttRotate;
  FTransformation.RotAngle.SetStoredValue(0, 0, utDegree, true);
}

bool TFXRotationProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TFXTransformationProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] {
    DNF->WriteBool(FCropStretchInnerRect);
  });
}

bool TFXRotationProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TFXTransformationProperty::LoadFromStream(DNF, Header)) return false;
  // Property version 0 has no sub-chunk here; trying to open one would run into whatever follows,
  // so the flag keeps its present value.
  if (Header.Version <= 0) return true;
  return LoadFXSubChunk(DNF, [&](int32_t) {
    FCropStretchInnerRect = DNF->ReadBool();
  });
}

IPtr<IGUIDList> TFXRotationProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TFXTransformationProperty::GetPropertySheets();
  if (sheets) sheets->Insert(0, TGUID::Parse("{B01060B3-5318-402F-8A11-2776E7CE4506}"));
  return sheets;
}

std::string TFXRotation::GetText() { return LoadResString("Drehen"); }

void TFXRotation::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                              const IPtr<IVFSFileEnvironment>& Environment, const IPtr<IInterface>& Owner) {
  TFXRotationProperty* p = static_cast<TFXRotationProperty*>(FProperties);
  if (!p->GetCropStretchInnerRect()) {
    TFXTransformation::ApplyEffect(Bitmap, Matrix, Environment, Owner);
    return;
  }
  BakeMatrix(Bitmap, Matrix, 0, 0);
  if (!Bitmap || Bitmap->GetWidth() < 1 || Bitmap->GetHeight() < 1) return;
  const float angle = p->GetRotAngle().ConvertDef(utDegree, 0, 0);
  // A half turn, or a quarter turn of a square, covers the canvas exactly: the pixels are
  // permuted, not resampled.
  const int quarters = QuarterTurns(angle);
  // On a 300 x 200 picture a half turn passes, while a quarter turn would give 200 x 300 and so
  // goes on to RotateBitmap.
  if (quarters >= 0 && (quarters % 2 == 0 || Bitmap->GetWidth() == Bitmap->GetHeight())) {
    Bitmap = TurnedByQuarters(Bitmap, quarters);
    return;
  }
  IPtr<IBitmap32> rotated;
  RotateBitmap(Bitmap, true, rotated, angle);
  if (rotated) Bitmap = rotated;
}
