// Settings files: whatever the bytes, loading answers true or false and never reads
// outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/Classes.h"
#include "framework/Language.Properties.Imp.h"
#include "framework/Properties.h"

namespace fuzz_settings {

namespace {

// Settings objects of both kinds the list may hold.
class TFuzzProperties : public TProperties {
 public:
  PWK_PROPERTIES_CLASS(TFuzzProperties)
  bool LoadFromDNFStream(TDNFStream& DNF) override {
    DNF.BeginReadSubChunk();
    Number = DNF.ReadInteger();
    Text = DNF.ReadString();
    DNF.SkipSubChunk();
    return true;
  }
  int32_t Number = 0;
  std::string Text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Registry writes of the language settings go to a scratch store.
  static bool once = [] {
    setenv("XDG_CONFIG_HOME", "/nonexistent-pwk-fuzz", 1);
    return true;
  }();
  (void)once;
  TPropertiesList* list = New<TPropertiesList>();
  list->AddProperties("Fuzz", PropertiesClassOf<TFuzzProperties>(), "", true);
  list->AddProperties("Fuzz", PropertiesClassOf<TLanguageProperties>(), "", true);
  TMemoryStream ms;
  if (size) ms.WriteBuffer(data, int64_t(size));
  ms.SetPosition(0);
  try {
    TDNFStream* dnf = New<TDNFStream>(&ms, ssStreamOpenRead);
    try {
      list->LoadFromStream(*dnf);
    } catch (const Exception&) {
    }
    try {
      dnf->Free();
    } catch (const Exception&) {
    }
  } catch (const Exception&) {
  }
  // The stream form of one object.
  ms.SetPosition(0);
  list->GetPropertiesItem(1)->LoadFromStream(ms, 0, 0);
  list->Free();
  return 0;
}

}  // namespace fuzz_settings
