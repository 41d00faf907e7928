// IPTC data on arbitrary bytes: the IIM stream itself and JPEG, PSD and TIFF hosts. Besides
// not crashing: no tag holds more bytes than the input, an IIM stream read and written
// reads back the same, and saving into a recognised host either fails cleanly or writes a
// graphic from which the same datasets load again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/Vesk.Exif.IPTC.h"

namespace fuzz_iptc {

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}

int64_t TotalBytes(TIPTCData& d) {
  int64_t total = 0;
  for (TIPTCSection* s : d.Sections())
    for (TIPTCTag* t : *s) total += t->DataSize() + 5;
  return total;
}

std::string Saved(TIPTCData& d) {
  TMemoryStream s;
  d.SaveToStream(s);
  std::string r(size_t(s.GetSize()), '\0');
  s.SetPosition(0);
  if (!r.empty()) s.ReadBuffer(r.data(), int64_t(r.size()));
  return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream s(data, int32_t(size));
  {
    TIPTCData d;
    d.LoadFromStream(s);
    Check(TotalBytes(d) <= int64_t(size));
    std::string once = Saved(d);
    TIPTCData again;
    TUserMemoryStream r(once.data(), int32_t(once.size()));
    again.LoadFromStream(r);
    Check(Saved(again) == once);
  }
  s.SetPosition(0);
  TIPTCData d;
  bool known = false;
  try {
    known = d.LoadFromGraphic(s);
  } catch (const Exception&) {
    return 0;
  }
  Check(TotalBytes(d) <= int64_t(size));
  if (!known) return 0;
  std::string before = Saved(d);
  s.SetPosition(0);
  TGraphicSaveRoutine routine;
  d.GetGraphicSaveMethod()(s, routine);
  Check(bool(routine));
  TMemoryStream out;
  try {
    s.SetPosition(0);
    routine(s, out);
  } catch (const Exception&) {
    return 0;
  }
  out.SetPosition(0);
  TIPTCData back;
  Check(back.LoadFromGraphic(out));
  // Nothing written: the graphic holds no IPTC, whatever encoding flag each side keeps.
  if (d.Empty())
    Check(back.Empty());
  else
    Check(Saved(back) == before);
  return 0;
}

}  // namespace fuzz_iptc
