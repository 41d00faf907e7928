// Looking into a recipe's effect tree before a task renders it: a node's parameter object,
// a node by class GUID, the product's file source, and the preparation of a tree for one
// rendering pass (which photo the source reads, whether the sinks write, which resolution
// the pass renders at).
#pragma once

#include <string>

#include "effects/BitmapFXInt.h"
#include "effects/BitmapFX.FileSource.Imp.h"
#include "framework/PropertiesInt.h"

// The class GUID of the static file sink, whose fixed resolution can decide a pass's DPI.
inline constexpr TGUID StaticFileSinkClassGUID = TGUID::Parse("{BAC9FFB9-980C-427C-8A64-F3A296F481A5}");
// The picture previews render when the recipe's own source names no file, in "DataDir".
inline constexpr const char* DefaultSourceImageName = "DefaultSourceImg.png";

// The node's parameter object: the node itself when it is one, else what it holds; nil
// otherwise.
IPtr<IProperty> GetEffectProperty(const IPtr<IInterface>& Effect);
// The first node in pre-order whose class GUID is ClassGUID; nil when none is.
IPtr<IBitmapFX> FindEffectByClassGUID(const IPtr<IInterface>& Tree, const TGUID& ClassGUID);
// The product's file source; nil when the tree has none.
IPtr<IFXPlenwickFileSource> FindPlenwickFileSource(const IPtr<IInterface>& Tree);
// The default preview picture: "DefaultSourceImg.png" in the "DataDir" folder.
std::string DefaultSourceImagePath();

// Prepares Tree for one pass. With UseDefaultSource the product's file source keeps its own
// file name (or, without one, reads the default preview picture) and no sink writes;
// otherwise the source reads SourceFile and every sink writes. DPI is 96 unless Product713
// and a static file sink with a fixed resolution decide it (the last such sink wins); the
// result says whether one did, and the caller then renders with an explicit resolution.
bool BindSourceAndSinks(const IPtr<IInterface>& Tree, const std::string& SourceFile, bool UseDefaultSource,
                        float& DPI, bool Product713);
