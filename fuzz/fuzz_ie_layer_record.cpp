// Layer record bytes through TIELayer::LoadInfo. Besides not crashing: a refused record
// raises EReadError and nothing else; an accepted one writes, reads back and writes again
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "imaging/core/imgutils.h"
#include "imaging/core/layer/IELayer.h"

namespace fuzz_ie_layer_record {

namespace {

std::string Save(TIELayer& l, bool withBitmap) {
  TMemoryStream s;
  l.SaveInfo(s, withBitmap);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), true);
  (void)once;
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIELayer layer(nullptr, nullptr, false);
  try {
    layer.LoadInfo(s);
  } catch (const EReadError&) {
    return 0;
  }
  const bool withBitmap = !layer.Bitmap->IsEmpty();
  const std::string once1 = Save(layer, withBitmap);
  TMemoryStream back;
  back.WriteBuffer(once1.data(), int64_t(once1.size()));
  back.SetPosition(0);
  TIELayer again(nullptr, nullptr, false);
  again.LoadInfo(back);
  if (back.GetPosition() != int64_t(once1.size())) std::abort();
  if (Save(again, withBitmap) != once1) std::abort();
  return 0;
}

}  // namespace fuzz_ie_layer_record
