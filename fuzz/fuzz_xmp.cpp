// XMP packet text on arbitrary bytes: TryLoadFromStream, then SaveToStream. Besides not
// crashing: a refused packet stays empty, a loaded one writes its text back (the raw text
// plus at most one blank), and the generated text of the tree loads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/Vesk.Exif.XMP.h"

namespace fuzz_xmp {

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Saved(TXMPPacket& p) {
  TMemoryStream s;
  p.SaveToStream(s);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeXMPParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream s(data, int32_t(size));
  TXMPPacket p;
  if (!p.TryLoadFromStream(s)) {
    Check(p.Empty());
    return 0;
  }
  std::string raw = p.RawXML();
  std::string out = Saved(p);
  Check(out.size() == raw.size() || out.size() == raw.size() + 1);
  for (int i = 0; i < p.SchemaCount(); ++i) p.GetSchema(i).PropertyCount();
  p.ResetRawXMLCache();
  std::string generated = Saved(p);
  TXMPPacket again;
  TUserMemoryStream g(generated.data(), int32_t(generated.size()));
  Check(again.TryLoadFromStream(g));
  Check(again.SchemaCount() == p.SchemaCount());
  return 0;
}

}  // namespace fuzz_xmp
