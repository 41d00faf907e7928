// Looking into a recipe's effect tree before a task renders it: a pre-order walk that
// yields effect nodes, a node's parameter object, the lookup of a node by class GUID, and
// BindSourceAndSinks, which points the product's file source at the photo (or, for
// previews, at the default source picture), tells every file sink whether to write, and
// picks the resolution of the pass.
#pragma once

#include <string>

#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.FileSource.Imp.h"
#include "effects/BitmapFXInt.h"
#include "framework/CustomTreeInt.h"
#include "framework/InterfaceImp.h"
#include "framework/PropertiesInt.h"

// The class GUIDs the tasks look for.
inline constexpr TGUID PlenwickFileSourceClassGUID = TGUID::Parse("{0F740D00-BCAA-4019-BE16-6646E09D352D}");
inline constexpr TGUID StaticFileSinkClassGUID = TGUID::Parse("{BAC9FFB9-980C-427C-8A64-F3A296F481A5}");
// The product whose static file sinks with a fixed resolution set the pass's resolution.
inline constexpr int32_t ExplicitResolutionProductID = 713;
// The picture previews render when their recipe names none, in the "DataDir" folder.
inline constexpr const char* DefaultSourceImageName = "DefaultSourceImg.png";

struct IBitmapFXTreeEnumerator : virtual IInterface {
  PWK_INTERFACE(IInterface, "{1598E2BD-214B-45D2-9450-2758A14EF4EB}");
  // Steps to the pre-order successor (children before the next sibling); false at the
  // end of the tree and at an item that is no effect node, which ends the walk.
  virtual bool MoveNext() = 0;
  // The node last stepped to; nil before the first MoveNext.
  virtual IPtr<IBitmapFX> GetCurrent() = 0;
};

struct IBitmapFXTreeEnumerable : virtual IInterface {
  PWK_INTERFACE(IInterface, "{BBE1CE4D-66E4-40AC-B588-7DEB90168B28}");
  // A new walk over the same tree.
  virtual IPtr<IBitmapFXTreeEnumerator> GetEnumerator() = 0;
  // Items at all levels.
  virtual int32_t NodeCount() = 0;
  // The item Index steps after the first in pre-order (Index 0 or below: the first);
  // nil past the end or when that item is no effect node.
  virtual IPtr<IBitmapFX> GetNode(int32_t Index) = 0;
};

class TBitmapFXTreeEnumerator : public TInterfacedObject, public IBitmapFXTreeEnumerator {
 public:
  explicit TBitmapFXTreeEnumerator(IPtr<IBitmapFXTree> ATree) : FTree(std::move(ATree)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IBitmapFXTreeEnumerator)
  bool MoveNext() override;
  IPtr<IBitmapFX> GetCurrent() override { return FCurrent; }

 private:
  IPtr<IBitmapFXTree> FTree;
  IPtr<IBitmapFX> FCurrent;
  bool FDone = false;
};

class TBitmapFXTreeEnumerable : public TInterfacedObject, public IBitmapFXTreeEnumerable {
 public:
  explicit TBitmapFXTreeEnumerable(IPtr<IBitmapFXTree> ATree) : FTree(std::move(ATree)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IBitmapFXTreeEnumerable)
  IPtr<IBitmapFXTreeEnumerator> GetEnumerator() override;
  int32_t NodeCount() override;
  IPtr<IBitmapFX> GetNode(int32_t Index) override;

 private:
  IPtr<IBitmapFXTree> FTree;
};

// The node's parameter object: the node itself when it is one, else what its
// IHasProperty answers; nil otherwise.
void GetEffectProperty(const IPtr<IInterface>& Effect, IPtr<IProperty>& Prop);

// True when the node's parameter object answers T (Intf then holds it).
template <class T>
bool SupportsEffectProperty(const IPtr<IInterface>& Effect, IPtr<T>& Intf) {
  IPtr<IProperty> prop;
  GetEffectProperty(Effect, prop);
  Intf = prop ? Supports<T>(prop) : nullptr;
  return Intf != nullptr;
}

// The first node in pre-order whose class GUID (IInterfaceIdent) is ClassGUID; nil when
// none is.
void FindEffectByClassGUID(const IPtr<IBitmapFXTree>& Tree, const TGUID& ClassGUID, IPtr<IBitmapFX>& Effect);
// The product's file source; nil when the tree has none.
void FindPlenwickFileSource(const IPtr<IBitmapFXTree>& Tree, IPtr<IFXPlenwickFileSource>& Source);

// DataDir joined with DefaultSourceImageName.
std::string DefaultSourceImagePath();

// Prepares the tree for one pass. The product's file source reads SourceFile (with
// UseDefaultSource: keeps its own file, else the default source picture); every file sink
// writes its file unless UseDefaultSource. DPI is 96, or with Product713 the resolution of
// the last static file sink whose resolution is not automatic; the result tells whether
// such a sink was found (the pass then renders at that explicit resolution).
bool BindSourceAndSinks(const IPtr<IBitmapFXTree>& Tree, const std::string& SourceFile, bool UseDefaultSource,
                        float& DPI, bool Product713);
