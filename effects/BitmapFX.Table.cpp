#include "effects/BitmapFX.Table.h"

#include "effects/BitmapFX.Collage.Imp.h"
#include "effects/BitmapFX.Group.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Collage.h"
#include "effects/BitmapFX.JSONSerializer.Contour.h"
#include "effects/BitmapFX.JSONSerializer.Random.h"
#include "effects/BitmapFX.JSONSerializer.Shadow.h"
#include "effects/BitmapFX.Random.Imp.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "effects/PlenwickWorker.BitmapFXFactory.h"
#include "framework/InterfaceFactory.h"

const std::vector<TBitmapFXTableEntry>& BitmapFXTable() {
  static const std::vector<TBitmapFXTableEntry> table = {
      BitmapFXEntry<TFXCollage, TFXCollageJSONSerializer>(),
      BitmapFXEntry<TFXRandom, TFXRandomJSONSerializer>(),
      BitmapFXKindEntry<TFXGroup>(),
      BitmapFXEntry<TFXContour, TFXContourJSONSerializer>(),
      BitmapFXEntry<TFXGlow, TFXGlowJSONSerializer>(),
      BitmapFXEntry<TFXShadow, TFXShadowJSONSerializer>(),
  };
  return table;
}

IPtr<IInterface> TBitmapFXNodeCreator::CreateInterface() {
  IPtr<IBitmapFX> fx = FCreate ? FCreate() : nullptr;
  return IPtr<IInterface>(ToIInterface(fx.get()));
}

void RegisterBitmapFXKinds() {
  IPtr<IPluginInterfaceFactory> plugins = GetPluginInterfaceFactory();
  for (const TBitmapFXTableEntry& e : BitmapFXTable())
    plugins->RegisterSingleton(
        IInterfaceIdent::IID,
        IPtr<IInterface>(static_cast<IInterface*>(static_cast<TInterfacedObject*>(
            New<TInterfaceIdent>(e.ClassGUID, IPtr<ICreator>(New<TBitmapFXNodeCreator>(e.Create)))))),
        HInstance);
}

void RegisterBitmapFXServices() {
  RegisterSingletonByTypeInfo<IBitmapFXFactory>(
      IPtr<IInterface>(static_cast<IInterface*>(static_cast<TInterfacedObject*>(New<TPlenwickWorkerBitmapFXFactory>()))),
      HInstance);
  RegisterOnDemandByTypeInfo<IBitmapFXTree>(IPtr<ICreator>(New<TBitmapFXTreeCreator>()), HInstance);
  RegisterBitmapFXKinds();
}
