#include "raster/Raster32.Published.h"

#include "raster/Raster32.h"

void CopyPublishedProperties(TObject* Source, TObject* Dest, TTypeKinds TypeKinds) {
  auto* src = dynamic_cast<IPublishedProperties*>(Source);
  auto* dst = dynamic_cast<IPublishedProperties*>(Dest);
  if (!src || !dst) return;
  TPublishedProperties from;
  src->GetPublishedProperties(from);
  for (const TPublishedProperty& p : from) {
    if (!(TypeKinds & TypeKindBit(p.Kind))) continue;
    // Dest's list is taken again for every property: setting one (a class name) can
    // replace the objects another one reaches.
    TPublishedProperties to;
    dst->GetPublishedProperties(to);
    for (const TPublishedProperty& q : to) {
      if (q.Name != p.Name || q.Kind != p.Kind) continue;
      if (p.Kind == tkClass) {
        auto* a = dynamic_cast<TPlainInterfacedPersistent*>(std::get<TObject*>(q.Get()));
        TObject* b = std::get<TObject*>(p.Get());
        if (a && b && a != b) a->Assign(b);
      } else if (q.Set) {
        q.Set(p.Get());
      }
      break;
    }
  }
}
