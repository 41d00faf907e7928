// The object stream reader on arbitrary bytes. Besides not crashing, hanging or allocating
// without bound: a refused stream changes nothing, a read error leaves only whole objects,
// and what was read writes back into a stream that reads again to as many objects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "imaging/io/IEStaticInit.h"
#include "imaging/view/IEVectExtended.h"
#include "imaging/view/IEVectIEV.h"
#include "imaging/view/IEVectObjects.h"

namespace fuzz_ie_iev {

namespace {
// An extended class with data of its own, so streams that name it reach its reader.
class TFuzzExtended : public TIEExtendedObject {
 public:
  int32_t Value = 0;
  std::unique_ptr<TIEExtendedObject> Clone() const override {
    auto c = std::make_unique<TFuzzExtended>();
    c->Value = Value;
    return c;
  }
  void Draw(TIEBitmap*, int32_t, int32_t, int32_t, int32_t, bool, double, double) override {}
  void SaveToStream(TStream& S) override { S.WriteBuffer(&Value, 4); }
  bool LoadFromStream(TStream& S) override {
    S.ReadBuffer(&Value, 4);
    return true;
  }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StaticInitialize();
  RegisterExtendedObjectClass<TFuzzExtended>("X");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIEVectObjects store;
  store.AddNewObject(false);  // present before: removed by a load that replaces
  double scale = 0;
  bool ok = false;
  try {
    ok = LoadFromStreamIEV(store, s, false, scale);
  } catch (const EReadError&) {
    // Whatever the error, the store is consistent: every object resolves.
    for (int32_t h : store.DrawOrder()) store.GetObj(h);
    return 0;
  }
  if (!ok) {
    if (store.ObjectsCount() != 1) std::abort();
    return 0;
  }
  TMemoryStream back;
  SaveToStreamIEV(store, back, -3, scale);
  back.SetPosition(0);
  TIEVectObjects again;
  double scale2 = 0;
  if (!LoadFromStreamIEV(again, back, false, scale2) || again.ObjectsCount() != store.ObjectsCount()) std::abort();
  return 0;
}

}  // namespace fuzz_ie_iev
