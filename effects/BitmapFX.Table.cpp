/*
 * Lists the node kinds in one table and registers them with the framework at start-up.
 * RegisterBitmapFXServices puts in the effect factory and the tree creator, then calls
 * RegisterBitmapFXKinds, which walks the table and wraps each row's constructor in a
 * TBitmapFXNodeCreator under the row's class GUID. When such a creator is asked for an interface,
 * it runs that constructor and hands back the new node. The table is the only state here, and it
 * is constant once built.
 */
#include "effects/BitmapFX.Table.h"

#include "effects/BitmapFX.AutoLightCorrection.Imp.h"
#include "effects/BitmapFX.Blur.Imp.h"
#include "effects/BitmapFX.Border.Imp.h"
#include "effects/BitmapFX.BrightnessContrast.Imp.h"
#include "effects/BitmapFX.Collage.Imp.h"
#include "effects/BitmapFX.ColorCorrection.Imp.h"
#include "effects/BitmapFX.ColorFill.Imp.h"
#include "effects/BitmapFX.ColorSeparation.Imp.h"
#include "effects/BitmapFX.Colorize.Imp.h"
#include "effects/BitmapFX.Crop.Imp.h"
#include "effects/BitmapFX.GammaCorrection.Imp.h"
#include "effects/BitmapFX.Group.Imp.h"
#include "effects/BitmapFX.HistogramCorrection.Imp.h"
#include "effects/BitmapFX.JSONSerializer.AutoLightCorrection.h"
#include "effects/BitmapFX.JSONSerializer.Blur.h"
#include "effects/BitmapFX.JSONSerializer.Border.h"
#include "effects/BitmapFX.JSONSerializer.BrightnessContrast.h"
#include "effects/BitmapFX.JSONSerializer.Collage.h"
#include "effects/BitmapFX.JSONSerializer.ColorCorrection.h"
#include "effects/BitmapFX.JSONSerializer.ColorFill.h"
#include "effects/BitmapFX.JSONSerializer.ColorSeparation.h"
#include "effects/BitmapFX.JSONSerializer.Colorize.h"
#include "effects/BitmapFX.JSONSerializer.Contour.h"
#include "effects/BitmapFX.JSONSerializer.Crop.h"
#include "effects/BitmapFX.JSONSerializer.FileSink.h"
#include "effects/BitmapFX.JSONSerializer.FileSource.h"
#include "effects/BitmapFX.JSONSerializer.Frame.h"
#include "effects/BitmapFX.JSONSerializer.GammaCorrection.h"
#include "effects/BitmapFX.JSONSerializer.HistogramCorrection.h"
#include "effects/BitmapFX.JSONSerializer.Mask.h"
#include "effects/BitmapFX.JSONSerializer.Mirror.h"
#include "effects/BitmapFX.JSONSerializer.Overlay.h"
#include "effects/BitmapFX.JSONSerializer.Random.h"
#include "effects/BitmapFX.JSONSerializer.Shadow.h"
#include "effects/BitmapFX.JSONSerializer.Sharpen.h"
#include "effects/BitmapFX.JSONSerializer.Transformation.h"
#include "effects/BitmapFX.JSONSerializer.Transparency.h"
#include "effects/BitmapFX.Random.Imp.h"
#include "effects/BitmapFX.Sharpen.Imp.h"
#include "effects/BitmapFX.Transparency.Imp.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "effects/PlenwickWorker.BitmapFXFactory.h"
#include "framework/InterfaceFactory.h"

const std::vector<TBitmapFXTableEntry>& BitmapFXTable() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid and later calls cost no rebuild. The TFXTransformation row alone has reader aliases:
  // scaling, translation and skew recipes load as a transformation, but only the first serializer
  // writes it. TFXGroup has neither a serializer nor a place in the effect factory. Dropping a row
  // also drops its kind creator, and with it the means to re-create stored nodes of that class.
  static const std::vector<TBitmapFXTableEntry> table = {
      BitmapFXEntry<TFXAutoLightCorrection, TFXAutoLightCorrectionJSONSerializer>(),
      BitmapFXEntry<TFXBlur, TFXBlurJSONSerializer>(),
      BitmapFXEntry<TFXBorder, TFXBorderJSONSerializer>(),
      BitmapFXEntry<TFXBrightnessContrast, TFXBrightnessContrastJSONSerializer>(),
      BitmapFXEntry<TFXCollage, TFXCollageJSONSerializer>(),
      BitmapFXEntry<TFXColorCorrection, TFXColorCorrectionJSONSerializer>(),
      BitmapFXEntry<TFXColorFill, TFXColorFillJSONSerializer>(),
      BitmapFXEntry<TFXColorize, TFXColorizeJSONSerializer>(),
      BitmapFXEntry<TFXColorSeparation, TFXColorSeparationJSONSerializer>(),
      BitmapFXEntry<TFXContour, TFXContourJSONSerializer>(),
      BitmapFXEntry<TFXCrop, TFXCropJSONSerializer>(),
      BitmapFXEntry<TFXFileSink, TFXFileSinkJSONSerializer>(),
      BitmapFXEntry<TFXFileSource, TFXFileSourceJSONSerializer>(),
      BitmapFXEntry<TFXFrame, TFXFrameJSONSerializer>(),
      BitmapFXEntry<TFXGammaCorrection, TFXGammaCorrectionJSONSerializer>(),
      BitmapFXEntry<TFXGlow, TFXGlowJSONSerializer>(),
      BitmapFXEntry<TFXHistogramCorrection, TFXHistogramCorrectionJSONSerializer>(),
      BitmapFXEntry<TFXMask, TFXMaskJSONSerializer>(),
      BitmapFXEntry<TFXMirrorH, TFXMirrorHJSONSerializer>(),
      BitmapFXEntry<TFXMirrorV, TFXMirrorVJSONSerializer>(),
      BitmapFXEntry<TFXMirror, TFXMirrorJSONSerializer>(),
      BitmapFXEntry<TFXOverlay, TFXOverlayJSONSerializer>(),
      BitmapFXEntry<TFXRotation, TFXRotationJSONSerializer>(),
      BitmapFXEntry<TFXRandom, TFXRandomJSONSerializer>(),
      BitmapFXEntry<TFXShadow, TFXShadowJSONSerializer>(),
      BitmapFXEntry<TFXSharpen, TFXSharpenJSONSerializer>(),
      BitmapFXEntry<TFXStaticFileSource, TFXStaticFileSourceJSONSerializer>(),
      BitmapFXEntry<TFXStaticFileSink, TFXStaticFileSinkJSONSerializer>(),
      BitmapFXEntry<TFXTransformation, TFXTransformationJSONSerializer, TFXScalingJSONSerializer,
                    TFXTranslationJSONSerializer, TFXSkewJSONSerializer>(),
      BitmapFXEntry<TFXTransparency, TFXTransparencyJSONSerializer>(),
      BitmapFXEntry<TFXPlenwickFileSource, TFXPlenwickFileSourceJSONSerializer>(),
      BitmapFXKindEntry<TFXGroup>(),
  };
  return table;
}

IPtr<IInterface> TBitmapFXNodeCreator::CreateInterface() {
  // A creator without a constructor function yields an empty node pointer instead of a call
  // through null. The local fx keeps the new node alive while the raw pointer is turned into the
  // returned interface.
  IPtr<IBitmapFX> fx = FCreate ? FCreate() : nullptr;
  return IPtr<IInterface>(ToIInterface(fx.get()));
}

void RegisterBitmapFXKinds() {
  IPtr<IPluginInterfaceFactory> plugins = GetPluginInterfaceFactory();
  // InFactory is not tested, so the group gets a creator too; stored trees need it. All rows are
  // registered under the same interface id and differ by the class GUID in their ident. The
  // singleton is the ident with its creator, not a node: no node is built here, and each later
  // CreateInterface call makes a fresh one.
  for (const TBitmapFXTableEntry& e : BitmapFXTable())
    plugins->RegisterSingleton(
        IInterfaceIdent::IID,
        IPtr<IInterface>(static_cast<IInterface*>(static_cast<TInterfacedObject*>(
            New<TInterfaceIdent>(e.ClassGUID, IPtr<ICreator>(New<TBitmapFXNodeCreator>(e.Create)))))),
        HInstance);
}

void RegisterBitmapFXServices() {
  // The factory object is created right away and shared, whereas the tree is registered through a
  // creator and so is built only when asked for. The kinds are included, so a caller needs no
  // separate RegisterBitmapFXKinds.
  RegisterSingletonByTypeInfo<IBitmapFXFactory>(
      IPtr<IInterface>(static_cast<IInterface*>(static_cast<TInterfacedObject*>(New<TPlenwickWorkerBitmapFXFactory>()))),
      HInstance);
  RegisterOnDemandByTypeInfo<IBitmapFXTree>(IPtr<ICreator>(New<TBitmapFXTreeCreator>()), HInstance);
  RegisterBitmapFXKinds();
}
