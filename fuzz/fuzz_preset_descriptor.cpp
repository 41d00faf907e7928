// Fuzz target for the preset descriptor's stream form: the input is read as header-less
// DNF content by TBitmapFXPresetDescriptor::LoadFromStream, which must answer false for
// anything damaged without raising, crashing or allocating without bound. What it accepts
// is written again and must read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framework/DNFStream.h"
#include "framework/DNFStreamInt.h"
#include "framework/StreamImp.h"
#include "framework/ToolboxInt.h"

namespace fuzz_preset_descriptor {

namespace {

bool Load(TMemoryStream& ms, TBitmapFXPresetDescriptor& d) {
  ms.SetPosition(0);
  TDNFStream* dnf = New<TDNFStream>(&ms, ssSimpleStreamReadOnly);
  bool ok = d.LoadFromStream(IPtr<IDNFStream>(dnf));
  try {
    dnf->Free();
  } catch (...) {
  }
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream ms;
  if (size) ms.WriteBuffer(data, int64_t(size));
  TBitmapFXPresetDescriptor d;
  if (!Load(ms, d)) return 0;
  TMemoryStream out;
  TDNFStream* w = New<TDNFStream>(&out, ssSimpleStream);
  bool saved = d.SaveToStream(IPtr<IDNFStream>(w));
  w->Free();
  if (!saved) std::abort();
  TBitmapFXPresetDescriptor back;
  if (!Load(out, back) || !back.Equals(d) || back.GetLocalPath() != d.GetLocalPath()) std::abort();
  return 0;
}

}  // namespace fuzz_preset_descriptor
