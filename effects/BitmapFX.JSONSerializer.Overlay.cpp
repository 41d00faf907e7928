/*
 * Turns an overlay effect into a JSON node and back, with the item conversion kept in two free
 * functions that the serializer calls per list entry. Both directions run the base class first:
 * reading needs the effect it creates, writing the node object it fills. An item's transformation
 * keys lie directly in the item object, beside "files" and "alignment", so LoadFromJSON and
 * SaveToJSON get that same object.
 */
#include "effects/BitmapFX.JSONSerializer.Overlay.h"

IPtr<IOverlayItem> OverlayItemFromJSON(const IPtr<IJsonObject>& JSON) {
  IPtr<IOverlayItem> item(New<TOverlayItem>());
  // A missing "files" array leaves the item without files. An entry without "filename" still adds
  // an empty name, so the positions in the list match those in the array.
  if (TJsonArray* files = ReadJSONArray(JSON, "files"))
    for (int32_t i = 0; i < files->Length(); ++i)
      item->GetFiles()->Add(ReadJSONString(files->GetO(i), "filename", ""));
  TTransformationData defaults = TTransformationData::CreateDefault();
  // "keepratio" (read only) picks the scale mode of the defaults; a "scalemode" key wins.
  const bool keepRatioGiven = JSONHasKey(JSON, "keepratio");
  // Without "keepratio" the scale mode of CreateDefault stays. An explicit false is therefore not
  // the same as a missing key: it asks for smStretch.
  if (keepRatioGiven) defaults.ScaleMode = ReadJSONBoolean(JSON, "keepratio", false) ? smProportional : smStretch;
  item->SetAlignment(JSONNameToPicAlignment(ReadJSONString(JSON, "alignment", "center")));
  item->SetScaleFromBounds(ReadJSONBoolean(JSON, "scalefrombounds", false));
  TTransformationData t = TTransformationData::LoadFromJSON(JSON, defaults);
  // Sets the mode again after loading, so that it does not depend on what LoadFromJSON does with a
  // missing "scalemode". For example {"keepratio": true} ends as smProportional, while a node that
  // also has "scalemode" keeps the loaded mode.
  if (keepRatioGiven && !JSONHasKey(JSON, "scalemode")) t.ScaleMode = defaults.ScaleMode;
  item->SetTransformation(t);
  item->SetBlendOp(JSONNameToBlendOp(ReadJSONString(JSON, "blendop", "merge")));
  return item;
}

IPtr<IJsonObject> OverlayItemToJSON(const IPtr<IOverlayItem>& Item) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  IPtr<IJsonObject> files = TJsonObject::Create(stArray);
  IPtr<IStringList> names = Item->GetFiles();
  for (int32_t i = 0; i < names->GetCount(); ++i) {
    IPtr<IJsonObject> f = TJsonObject::Create(stObject);
    f->AsObject()->PutS("filename", names->Get(i));
    files->AsArray()->Add(f);
  }
  TJsonTableString* t = o->AsObject();
  t->PutO("files", files);
  t->PutS("alignment", PicAlignmentToJSONName(Item->GetAlignment()));
  t->PutB("scalefrombounds", Item->GetScaleFromBounds());
  Item->GetTransformation().SaveToJSON(o);
  t->PutS("blendop", BlendOpToJSONName(Item->GetBlendOp()));
  return o;
}

bool TFXOverlayJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXOverlayProperty> p = FXParameters<IFXOverlayProperty>(Fx);
  // An effect without overlay parameters still counts as read; it then carries just what the base
  // class set.
  if (!p) return true;
  IPtr<IOverlayCollection> list = p->GetOverlays();
  // Drops whatever the new effect starts with, so that the node alone decides which overlays there
  // are, even when it has no "items".
  list->Clear();
  if (TJsonArray* items = ReadJSONArray(JSON, "items"))
    for (int32_t i = 0; i < items->Length(); ++i) list->Add(OverlayItemFromJSON(items->GetO(i)));
  p->SetAutoAdjustOrientation(ReadJSONBoolean(JSON, "autoadjustorientation", false));
  return true;
}

bool TFXOverlayJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXOverlayProperty> p = FXParameters<IFXOverlayProperty>(AFx);
  if (!ok || !p) return ok;
  IPtr<IJsonObject> items = TJsonObject::Create(stArray);
  IPtr<IOverlayCollection> list = p->GetOverlays();
  for (int32_t i = 0; i < list->GetCount(); ++i) items->AsArray()->Add(OverlayItemToJSON(list->GetItem(i)));
  TJsonTableString* o = JSON->AsObject();
  o->PutO("items", items);
  o->PutB("autoadjustorientation", p->GetAutoAdjustOrientation());
  return true;
}
