// Fuzz target for the stream form of unit values: the input is read as header-less DNF
// content holding a unit value, a unit rectangle and a unit size, in a unit system chosen
// by the first byte. Loading answers False for anything that does not fit; a crash, an
// exception, a huge allocation or a hang is a finding. A value that loaded must convert
// without trouble and save again.
#include <cstddef>
#include <cstdint>

#include "framework/DNFStreamImp.h"
#include "framework/StreamImp.h"
#include "raster/PixelUnits.h"

namespace fuzz_unit_value {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const TPixelUnitSystems& s = PixelUnitSystems();
  const IPtr<IUnitSystem> systems[] = {s.Angle,
                                       s.Percent,
                                       s.Length,
                                       s.LengthWithPixel,
                                       s.LengthWithDefaultPercentConversion,
                                       s.LengthWithPixelAndDefaultPercentConversion,
                                       s.LengthWithDefaultPixelAndDefaultPercentConversion,
                                       s.LengthWithPixelAndDefaultPercentAndPixelConversion,
                                       s.LengthWithDefaultPercentConversionAndAbsPixel,
                                       s.LengthWithPixelAbsPixelAndAngle};
  const IPtr<IUnitSystem>& system = systems[data[0] % 10];
  IPtr<IMemoryStream> mem(New<TMemoryStreamImp>());
  if (size > 1) mem->WriteBuffer(data + 1, int64_t(size - 1));
  mem->SetPosition(0);
  IPtr<IDNFStream> dnf = Supports<IDNFStream>(TIDNFStreamCreator().CreateInterface());
  dnf->SetBaseStream(IPtr<IStream>(mem), ssSimpleStream);

  TUnitValue v = TUnitValue::Create(system);
  if (v.LoadFromStream(dnf)) {
    for (int u = 0; u <= utPixelNonConv; ++u) {
      float out;
      v.Convert(TUnitType(u), 96, out);
    }
    IPtr<IMemoryStream> back(New<TMemoryStreamImp>());
    IPtr<IDNFStream> w = Supports<IDNFStream>(TIDNFStreamCreator().CreateInterface());
    w->SetBaseStream(IPtr<IStream>(back), ssSimpleStream);
    if (!v.SaveToStream(w)) __builtin_trap();
  }
  TUnitValueRect r = TUnitValueRect::Empty(system, 0, utPercent, 0);
  r.LoadFromStream(dnf);
  TUnitValueSize z = TUnitValueSize::Create(TUnitValue::Create(system), TUnitValue::Create(system));
  z.LoadFromStream(dnf);
  return 0;
}

}  // namespace fuzz_unit_value
