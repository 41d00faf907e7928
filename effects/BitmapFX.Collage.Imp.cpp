/*
 * Saves and loads the two collage parameters in a sub-chunk behind the base data, and reports a
 * failure there as false instead of letting the exception out. In both directions a flag records
 * whether the sub-chunk is still open, so that the handler closes it only when needed.
 */
#include "effects/BitmapFX.Collage.Imp.h"

#include "effects/DNFSubChunks.h"
#include "framework/Gettext.h"

bool TFXCollageProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  bool open = false;
  try {
    DNF->BeginSubChunk(1);
    open = true;
    DNF->WriteBool(FKeepOriginal);
    DNF->WriteByte(uint8_t(FBlendOp));
    // Cleared before the call: if closing itself fails, the handler must not close a second time.
    open = false;
    DNF->EndSubChunk();
    return true;
  } catch (...) {
    if (open) EndSubChunkQuietly(DNF);
    return false;
  }
}

bool TFXCollageProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  bool open = false;
  try {
    int32_t version = 0;
    DNF->BeginReadSubChunk(version);
    open = true;
    FKeepOriginal = DNF->ReadBool();
    // Replaces whatever a reused object held before.
    FBlendOp = fboMerge;
    if (version >= 1) {
      const uint8_t op = DNF->ReadByte();
      if (op < FXBlendOpCount) FBlendOp = TFXBlendOp(op);
    }
    open = false;
    DNF->SkipSubChunk();
    return true;
  } catch (...) {
    if (open) SkipSubChunkQuietly(DNF);
    return false;
  }
}

IPtr<IGUIDList> TFXCollageProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{F88602EA-9438-4477-953B-66B4685ACCA9}"));
  return sheets;
}

std::string TFXCollage::GetText() { return LoadResString("Vervielfachen"); }
