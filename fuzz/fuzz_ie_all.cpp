// Layers-and-objects streams through the vector view's reader. Besides not crashing,
// hanging or allocating without bound: a refused stream (False or EReadError) leaves the
// view's layers and objects exactly as they were, and an accepted one writes, reads back
// and writes again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "imaging/core/imgutils.h"
#include "imaging/io/IEStaticInit.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/ImagingVect.h"

namespace fuzz_ie_all {

namespace {

std::string Save(IEViews::TImagingVect& v) {
  TMemoryStream s;
  v.SaveToStreamAll(s, -2);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StaticInitialize();
  IESetImageLimits(1u << 20, 1u << 24);
  IESetCutPictureMaxPixels(int64_t(1) << 12);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  IEViews::TImagingVect v(nullptr);
  v.SetLegacyBitmap(false);
  v.IEBitmap()->Allocate(3, 2, ie24RGB);
  v.LayersAdd(2, 2, ie24RGB, 1, 1);
  v.Objects().AddNewObject(iekLINE, TIERect{0, 0, 2, 1}, 0xFF, false);
  const std::string before = Save(v);
  bool loaded = false;
  try {
    loaded = v.LoadFromStreamAll(s);
  } catch (const EReadError&) {
    if (Save(v) != before) std::abort();
    return 0;
  }
  if (!loaded) {
    if (Save(v) != before) std::abort();
    return 0;
  }
  const std::string first = Save(v);
  TMemoryStream back;
  back.WriteBuffer(first.data(), int64_t(first.size()));
  back.SetPosition(0);
  IEViews::TImagingVect again(nullptr);
  again.SetLegacyBitmap(false);
  if (!again.LoadFromStreamAll(back)) std::abort();
  if (Save(again) != first) std::abort();
  return 0;
}

}  // namespace fuzz_ie_all
