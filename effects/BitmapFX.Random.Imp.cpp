/*
 * Stores the random choice as the common base data followed by an empty sub-chunk, which loading
 * opens and skips whole. A failed base step or an exception in the sub-chunk answers false.
 */
#include "effects/BitmapFX.Random.Imp.h"

#include "framework/Gettext.h"

bool TFXRandomProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  try {
    DNF->BeginSubChunk(0);
    DNF->EndSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

bool TFXRandomProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  try {
    DNF->BeginReadSubChunk();
    DNF->SkipSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

std::string TFXRandom::GetText() { return LoadResString("Zufallsauswahl"); }
