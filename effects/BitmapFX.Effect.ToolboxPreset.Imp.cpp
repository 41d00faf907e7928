/*
 * Applies a file of stored bitmap effects to an editor or an effect tree, draws its thumbnail and
 * fills preset lists from folders of such files. The preset owns an editor property with two trees
 * and reads its file into the one GetFXTree returns, on first need. LoadData guards this with a
 * lock and a flag, and accepting, applying and drawing call it first. Applying streams the loaded
 * tree into the target's tree and then notifies the target. The loader methods pair a folder with
 * a creator for the presets found there.
 */
#include "effects/BitmapFX.Effect.ToolboxPreset.Imp.h"

#include <cmath>
#include <cstring>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "framework/DirManager.h"
#include "framework/FileNameInt.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/GenericInterfaceListImp.h"
#include "raster/BitmapTools.h"
#include "raster/Raster32.Transforms.h"
#include "raster/RectTools.h"
#include "vfs/VFS.Tools.h"

namespace {

// All four class keys below start with this text, so changing it changes every key.
const std::string EffectUnitName = "BitmapFX.Effect.ToolboxPreset.Imp";

// Identities of the host's editor objects; no class of this program offers them.
constexpr TGUID EffectAppOwnerIID = TGUID::Parse("{6746D96B-3A70-4705-A41D-1E87C9421B13}");
constexpr TGUID EffectUserOwnerIID = TGUID::Parse("{1642867E-281C-48F9-B5F5-250C6A36A0C0}");
constexpr TGUID EffectCPOwnerIID = TGUID::Parse("{64BB6490-927A-471A-BB60-D504178C8946}");
// AcceptsTarget refuses a plain effect tree that offers this identity.
constexpr TGUID NoEffectTreeTargetIID = TGUID::Parse("{C532479A-0BFD-4AD7-8E6A-28E1956EF4C7}");

// Asks by bare GUID, for identities that have no interface type here. A successful QueryInterface
// hands over a reference, which is released at once because only the answer counts.
bool Offers(const IPtr<IInterface>& Obj, const TGUID& IID) {
  if (!Obj) return false;
  IInterface* raw = nullptr;
  if (Obj->QueryInterface(IID, &raw) != S_OK || !raw) return false;
  raw->_Release();
  return true;
}

// Tests Start itself and then each owner above it. The step limit ends the walk if the owners form
// a cycle.
bool HasOwnerOffering(const IPtr<IInterface>& Start, const TGUID& IID) {
  IPtr<IInterface> o = Start;
  for (int depth = 0; o && depth < 4096; ++depth) {
    if (Offers(o, IID)) return true;
    IPtr<IHasOwner> h = Supports<IHasOwner>(o);
    if (!h) break;
    o = h->GetOwner();
  }
  return false;
}

// Asks the factory first and falls back to TBitmapFXTree, so the editor property gets its trees
// even when the factory cannot supply one.
IPtr<IBitmapFXTree> NewTree() {
  IPtr<IBitmapFXTree> tree;
  if (!GetInterfaceFactory()->TryCreateInterface(tree, HInstance) || !tree)
    tree = IPtr<IBitmapFXTree>(Make<TBitmapFXTree>().get());
  return tree;
}

void ClearTreeTopLevel(const IPtr<IBitmapFXTree>& Tree) {
  if (IPtr<ITree> t = Supports<ITree>(Tree))
    if (IPtr<ITreeItemList> items = t->GetItems()) items->Clear();
}

// Gives the tree a sub-chunk of its own. A tree that cannot be streamed writes nothing at all and
// returns false.
bool SaveTreeChunk(const IPtr<IDNFStream>& DNF, const IPtr<IBitmapFXTree>& Tree) {
  IPtr<IDNFStreamable> s = Supports<IDNFStreamable>(Tree);
  if (!s) return false;
  DNF->BeginSubChunk(0);
  bool ok = s->SaveToStream(DNF);
  DNF->EndSubChunk();
  return ok;
}

bool LoadTreeChunk(const IPtr<IDNFStream>& DNF, const IPtr<IBitmapFXTree>& Tree) {
  IPtr<IDNFStreamable> s = Supports<IDNFStreamable>(Tree);
  if (!s) return false;
  int32_t version = 0;
  DNF->BeginReadSubChunk(version);
  bool ok = s->LoadFromStream(DNF);
  // Moves past anything the tree left unread, so that the next tree's sub-chunk is found even
  // after this one failed to load in full.
  DNF->SkipSubChunk();
  return ok;
}

// A tree whose walk would write files (a sink anywhere in it) is never run for a
// thumbnail.
bool ContainsSink(const IPtr<ITreeItemList>& List, int Depth = 0) {
  // One expression answers both cases: a missing list within the depth limit holds no sink, while
  // nesting past the limit counts as holding one, so a tree too deep to search is not run.
  if (!List || Depth > MaxTreeItemListDepth) return Depth > MaxTreeItemListDepth;
  for (int i = 0; i < List->Count(); ++i) {
    IPtr<ITreeItem> item = List->GetItem(i);
    if (!item) continue;
    if (Supports<IFXSink>(item)) return true;
    if (item->HasChildren() && ContainsSink(item->GetItems(), Depth + 1)) return true;
  }
  return false;
}

// Copies by saving Source and loading the result into Dest, so both must be streamable. An
// exception on the way is reported as false.
bool CopyTreeInto(const IPtr<IBitmapFXTree>& Source, const IPtr<IInterface>& Dest) {
  IPtr<IDNFStreamable> src = Supports<IDNFStreamable>(Source);
  IPtr<IDNFStreamable> dst = Supports<IDNFStreamable>(Dest);
  if (!src || !dst) return false;
  try {
    return AssignByStreaming(src, dst);
  } catch (...) {
    return false;
  }
}

// The host's editor interfaces this preset talks to; no class of this program offers
// them, so a target offering the identity but not this shape is treated as refusing.
struct IEditorProvider : virtual IInterface {
  PWK_INTERFACE(IInterface, "{50C09460-A39E-4814-8C38-D91753CCE2BA}");
  virtual IPtr<IInterface> GetEditorObject() = 0;
  virtual bool HasEditorObject() = 0;
};
struct IEditorChanged : virtual IInterface {
  PWK_INTERFACE(IInterface, "{3E7A833A-7A5F-4B88-BA96-97BA7927B5A6}");
  virtual void Changed() = 0;
};
struct IEditorPresetApplied : virtual IInterface {
  PWK_INTERFACE(IInterface, "{13C73705-6A42-450E-89E7-2591F0440310}");
  virtual void PresetApplied(const IPtr<IInterface>& Preset) = 0;
};

}  // namespace

// The plain key is the fallback in GetClassKey; the other three add a suffix to it.
std::string EffectPresetClassKey() { return EffectUnitName + "." + "TIBitmapFXEffectToolboxPreset"; }
std::string EffectAppPresetClassKey() { return EffectPresetClassKey() + "_App"; }
std::string EffectUserPresetClassKey() { return EffectPresetClassKey() + "_User"; }
std::string EffectCPPresetClassKey() { return EffectPresetClassKey() + "_CP"; }

// ---- The editor property ---------------------------------------------------------------

TBitmapFXEditorBaseProperty::TBitmapFXEditorBaseProperty() : FIBitmapFXSimple(NewTree()), FIBitmapFXTree(NewTree()) {}

// The list holds the live trees, not copies, so changes made through it reach this property. Their
// order matches the stream.
IPtr<IInterfaceList> TBitmapFXEditorBaseProperty::GetContainedBitmapFXTrees() {
  IPtr<IInterfaceList> list(New<TInterfaceList<IInterface>>());
  list->Add(IPtr<IInterface>(FIBitmapFXSimple));
  list->Add(IPtr<IInterface>(FIBitmapFXTree));
  return list;
}

bool TBitmapFXEditorBaseProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  try {
    if (!TProperty::SaveToStream(DNF, Header)) return false;
    bool ok = SaveTreeChunk(DNF, FIBitmapFXSimple);
    // The second tree is saved even if the first one failed, and the result is true only if both
    // succeeded. LoadFromStream reads them in the same order.
    return SaveTreeChunk(DNF, FIBitmapFXTree) && ok;
  } catch (...) {
    return false;
  }
}

// Empties both trees before reading, so that items from an earlier load do not survive, not even
// when the base class fails. The overload that takes a header does no clearing of its own.
bool TBitmapFXEditorBaseProperty::LoadFromStream(const IPtr<IDNFStream>& DNF) {
  ClearTreeTopLevel(FIBitmapFXSimple);
  ClearTreeTopLevel(FIBitmapFXTree);
  return TProperty::LoadFromStream(DNF);
}

bool TBitmapFXEditorBaseProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  try {
    if (!TProperty::LoadFromStream(DNF, Header)) return false;
    bool ok = LoadTreeChunk(DNF, FIBitmapFXSimple);
    return LoadTreeChunk(DNF, FIBitmapFXTree) && ok;
  } catch (...) {
    return false;
  }
}

// ---- The preset ------------------------------------------------------------------------

TIBitmapFXEffectToolboxPreset::TIBitmapFXEffectToolboxPreset()
    : FBitmapFXData(IPtr<IBitmapFXEditorBaseProperty>(New<TBitmapFXEditorBaseProperty>())) {}

HRESULT TIBitmapFXEffectToolboxPreset::QueryInterface(const TGUID& IID, IInterface** Obj) {
  // The editor property is answered by the contained object, so the caller gets a pointer to
  // FBitmapFXData and not to this preset. This path does not load the file: until LoadData has
  // run, the trees are as the constructor made them.
  if (IID == IBitmapFXEditorBaseProperty::IID) {
    if (FBitmapFXData) return FBitmapFXData->QueryInterface(IID, Obj);
    return E_NOINTERFACE;
  }
  if (::QueryInterfaceTable<IToolboxPresetDropDescription, IHasPresetDescriptor, IManipulateObjectToolboxPreset,
                            IManipulateObjectToolboxPreset2>(this, IID, Obj))
    return S_OK;
  return TFileBasedWithThumbnailToolboxPreset::QueryInterface(IID, Obj);
}

// The order of the tests is the priority: an application owner anywhere in the chain wins over a
// user owner, even one that is nearer. Without an owner the plain key results.
std::string TIBitmapFXEffectToolboxPreset::GetClassKey() {
  IPtr<IInterface> owner = GetOwner();
  if (HasOwnerOffering(owner, EffectAppOwnerIID)) return EffectAppPresetClassKey();
  if (HasOwnerOffering(owner, EffectUserOwnerIID)) return EffectUserPresetClassKey();
  if (HasOwnerOffering(owner, EffectCPOwnerIID)) return EffectCPPresetClassKey();
  return EffectPresetClassKey();
}

// Builds a new descriptor from the file name on each call, and the caller owns it.
std::unique_ptr<TBitmapFXPresetDescriptor> TIBitmapFXEffectToolboxPreset::CreatePresetDescriptor() {
  auto d = std::make_unique<TBitmapFXPresetDescriptor>();
  d->SetFullName(GetFilename());
  return d;
}

std::string TIBitmapFXEffectToolboxPreset::GetDropDescription() { return DefaultInstance().gettext("Effekt"); }
// The German text is the key for the translation lookup. %1 stays in the result for the caller to
// fill in.
std::string TIBitmapFXEffectToolboxPreset::GetDropDescriptionWithInsertPlaceholder() {
  return DefaultInstance().gettext("Effekt %1");
}

// Reads the file once and then answers from FLoaded; Force reads it again. A failure leaves
// FLoaded false, so the next call tries again. The lock is not recursive, so nothing called during
// the load may come back here on the same thread. It covers the loading only, not later use of the
// tree.
bool TIBitmapFXEffectToolboxPreset::LoadData(bool Force) {
  std::lock_guard<std::mutex> lock(FLoadLock);
  if (!Force && FLoaded) return true;
  bool ok = false;
  try {
    IPtr<IFilePersistent> persistent = Supports<IFilePersistent>(FBitmapFXData->GetFXTree());
    IPtr<IVFSFile> file = GetVFSFile();
    // The order matters: the file is checked with IsLoadableFile before any of it is read into the
    // tree.
    ok = persistent && file && IsLoadableFile(file) && persistent->LoadFromFile(file, nullptr);
  } catch (...) {
    ok = false;
  }
  FLoaded = ok;
  return ok;
}

// The first call may read the file, since a preset that cannot be loaded accepts no target.
bool TIBitmapFXEffectToolboxPreset::AcceptsTarget(const IPtr<IInterface>& Target) {
  if (!LoadData(false) || !Target) return false;
  if (Supports<IBitmapFXEditorBaseProperty>(Target)) return true;
  // A provider that has no editor object right now is not refused yet; the tree test below still
  // decides.
  if (IPtr<IEditorProvider> p = Supports<IEditorProvider>(Target)) {
    if (p->HasEditorObject()) return true;
  }
  return Supports<IBitmapFXTree>(Target) && !Offers(Target, NoEffectTreeTargetIID);
}

bool TIBitmapFXEffectToolboxPreset::AcceptsTargets(const IPtr<IInterfaceList>& Targets, IPtr<IInterfaceList>& Failed) {
  // A list passed in is added to, not emptied, so earlier entries stay. A missing or empty Targets
  // list gives true.
  if (!Failed) Failed = IPtr<IInterfaceList>(New<TInterfaceList<IInterface>>());
  bool all = true;
  for (int i = 0; Targets && i < Targets->GetCount(); ++i) {
    IPtr<IInterface> t = Targets->Get(i);
    if (!AcceptsTarget(t)) {
      Failed->Add(t);
      all = false;
    }
  }
  return all;
}

bool TIBitmapFXEffectToolboxPreset::ApplyToTarget2(const IPtr<IInterface>& Target,
                                                   const TOnProvideManipulatable& Provider) {
  if (!LoadData(false)) return false;
  IPtr<IInterface> obj = Target;
  if (Provider) {
    // Cleared first, so a provider that sets nothing ends in false instead of changing Target
    // itself.
    obj = nullptr;
    Provider(Target, obj);
  }
  if (!obj) return false;
  IPtr<IBitmapFXTree> source = FBitmapFXData->GetFXTree();
  bool ok = false;
  // The branches go from the most specific target to the plainest: an editor property, a provider
  // whose editor object has one, then a bare effect tree. For both editor forms the copy goes into
  // the tree from GetFXTree, and the other tree is left alone.
  if (IPtr<IBitmapFXEditorBaseProperty> editor = Supports<IBitmapFXEditorBaseProperty>(obj)) {
    ok = CopyTreeInto(source, IPtr<IInterface>(editor->GetFXTree()));
  } else if (IPtr<IEditorProvider> p = Supports<IEditorProvider>(obj)) {
    if (!p->HasEditorObject()) return false;
    IPtr<IBitmapFXEditorBaseProperty> editor2 = Supports<IBitmapFXEditorBaseProperty>(p->GetEditorObject());
    ok = editor2 && CopyTreeInto(source, IPtr<IInterface>(editor2->GetFXTree()));
  } else if (Supports<IBitmapFXTree>(obj)) {
    ok = CopyTreeInto(source, obj);
  } else {
    return false;
  }
  if (!ok) return false;
  // Reached only after a successful copy. The notices go to Target and not to the object the
  // provider supplied, and Changed comes before PresetApplied.
  if (IPtr<IEditorChanged> c = Supports<IEditorChanged>(Target)) c->Changed();
  if (IPtr<IEditorPresetApplied> a = Supports<IEditorPresetApplied>(Target))
    a->PresetApplied(IPtr<IInterface>(ToIInterface(this)));
  return true;
}

// Goes on after a failure, and targets already changed stay changed. Failed tells the caller which
// ones did not take the preset.
bool TIBitmapFXEffectToolboxPreset::ApplyToTargets2(const IPtr<IInterfaceList>& Targets, IPtr<IInterfaceList>& Failed,
                                                    const TOnProvideManipulatable& Provider) {
  if (!Failed) Failed = IPtr<IInterfaceList>(New<TInterfaceList<IInterface>>());
  bool all = true;
  for (int i = 0; Targets && i < Targets->GetCount(); ++i) {
    IPtr<IInterface> t = Targets->Get(i);
    if (!ApplyToTarget2(t, Provider)) {
      Failed->Add(t);
      all = false;
    }
  }
  return all;
}

void TIBitmapFXEffectToolboxPreset::CreateThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap,
                                                    void* /*UserData*/) {
  // Null is the answer for every failure. Bitmap is set only at the very end, so a half-drawn
  // picture is not handed out.
  Bitmap = nullptr;
  if (!LoadData(false)) return;
  // A walk that raises counts as a failed thumbnail: left "not made", every later request
  // would run into the same failure again.
  try {
    IPtr<IBitmapFXTree> tree = FBitmapFXData->GetFXTree();
    IPtr<ITree> asTree = Supports<ITree>(tree);
    if (!asTree || ContainsSink(asTree->GetItems())) return;
    if (Width <= 0 || Height <= 0) return;

    IPtr<IBitmap32> obj;
    LoadBitmap32FromResource(HInstance, "BitmapFXToolboxPreset_Object", "png", dmOpaque, obj);
    if (!obj) return;
    // Lanczos serves the resize below; the sample is switched to linear before the effects run.
    obj->SetStretchFilter(sfLanczos);
    TFloatMatrix m;
    std::memcpy(m, IdentityMatrix, sizeof(m));
    IPtr<IBitmap32Transformer> transformer;
    IPtr<IBitmap32> result;
    GetInterfaceFactory()->CreateInterface(transformer, HInstance);
    GetInterfaceFactory()->CreateInterface(result, HInstance);
    obj->SetDrawMode(dmBlend);
    obj->SetCombineMode(cmMerge);
    result->SetDrawMode(dmBlend);
    result->SetCombineMode(cmMerge);

    // The sample picture gets 70 percent of each side, which leaves a border for effects that grow
    // beyond the shape. At 116 x 116 the box is 81 x 81, rounded from 81.2.
    TRect fit = ScaleRectToFit(obj->BoundsRect(),
                               MakeRect(0, 0, int32_t(std::nearbyint(Width * 0.7)), int32_t(std::nearbyint(Height * 0.7))),
                               false);
    ResizeBitmap(obj, fit.Right - fit.Left, fit.Bottom - fit.Top);
    // Centring goes into the matrix and not into the pixels: a sample 81 wide in 116 is moved by
    // 17.5. Effects that grow or crop the picture adjust the same matrix, so the final Transform
    // puts the result in the right place.
    TranslateMatrix(m, float((Width - obj->GetWidth()) / 2.0), float((Height - obj->GetHeight()) / 2.0));
    if (!result->SetSize(Width, Height)) return;
    result->Clear(0);
    obj->SetStretchFilter(sfLinear);
    // The resolution follows the width, 32 at 116 pixels and 64 at 232, so effect sizes given as
    // lengths keep their proportion to the thumbnail.
    float dpi = float(Width) / 116.0f * (96.0f / 3.0f);
    ApplyBitmapFXTreeToBitmap(IPtr<IInterface>(ToIInterface(tree.get())), obj, m, nullptr, fxqNonRealtime, dpi, false);
    // An effect may replace the bitmap, as TFXCrop::ApplyEffect does, so obj is tested again.
    if (!obj) return;
    transformer->Transform(obj, result, m, false, nullptr);
    Bitmap = result;
  } catch (...) {
    Bitmap = nullptr;
  }
}

// ---- Creators and loaders --------------------------------------------------------------

IPtr<IInterface> TIBitmapFXToolboxPresetCreator::CreateInterface() {
  return IPtr<IInterface>(ToIInterface(Make<TIBitmapFXEffectToolboxPreset>().get()));
}
IPtr<IInterface> TIUserBitmapFXToolboxPresetCreator::CreateInterface() {
  return IPtr<IInterface>(ToIInterface(Make<TIUserBitmapFXToolboxPreset>().get()));
}

namespace {

// An empty result tells the callers to load nothing. The root is tested before joining, since an
// empty one would leave just the relative name "Effects".
std::string EffectsFolder(const char* Root) {
  IPtr<IDirManager> dirs;
  if (!GetInterfaceFactory()->TryCreateInterface(dirs, HInstance) || !dirs) return std::string();
  std::string root = dirs->GetDir(Root, HInstance);
  return root.empty() ? std::string() : TVFSTools::Join({root, "Effects"});
}

}  // namespace

void TBitmapFXEffectToolboxPresetLoader::LoadApplicationPresets(const IPtr<ITree>& Presets,
                                                                const IPtr<IToolboxSubCategory>& /*SubCategory*/,
                                                                const std::string& /*SubCatName*/) {
  std::string dir = EffectsFolder("APP_BITMAPFX");
  if (dir.empty()) return;
  TBitmapFXEffectToolboxPresetLoader loader;
  // The qualified call runs the base class's LoadPresets directly, without virtual dispatch.
  loader.TToolBoxFilePresetLoader::LoadPresets(dir, "*.BitmapFX", Presets,
                                               IPtr<ICreator>(Make<TIBitmapFXToolboxPresetCreator>().get()), nullptr,
                                               true, false, true, 0);
}

void TBitmapFXEffectToolboxPresetLoader::LoadGlobalPresets(const IPtr<ITree>& Presets,
                                                           const IPtr<IToolboxSubCategory>& SubCategory,
                                                           const std::string& /*SubCatName*/) {
  std::string dir = EffectsFolder("GLOBAL_BITMAPFX");
  if (dir.empty()) return;
  TBitmapFXEffectToolboxPresetLoader loader;
  // Of the three folder loaders, this is the one that passes its SubCategory on.
  loader.TToolBoxFilePresetLoader::LoadPresets(dir, "*.BitmapFX", Presets,
                                               IPtr<ICreator>(Make<TIBitmapFXToolboxPresetCreator>().get()),
                                               SubCategory, true, false, true, 0);
}

void TBitmapFXEffectToolboxPresetLoader::LoadUserPresets(const IPtr<ITree>& Presets,
                                                         const IPtr<IToolboxSubCategory>& /*SubCategory*/,
                                                         const std::string& /*SubCatName*/) {
  std::string dir = EffectsFolder("USER_BITMAPFX");
  if (dir.empty()) return;
  TBitmapFXEffectToolboxPresetLoader loader;
  // User presets get their own creator, and with it the class TIUserBitmapFXToolboxPreset, as well
  // as a translated title.
  loader.TToolBoxFilePresetLoader::LoadPresets(dir, "*.BitmapFX", Presets,
                                               IPtr<ICreator>(Make<TIUserBitmapFXToolboxPresetCreator>().get()), true,
                                               false, DefaultInstance().gettext("Eigene Bildeffekte"), true, 0);
}

// Always returns a tree, which stays empty when there is no path for the combination. The folder
// comes from the preset descriptor and not from EffectsFolder, and the plain creator is used for
// every access type.
IPtr<ITree> LoadEffectPresets(TPresetAccessType Access, TPresetType Type) {
  IPtr<ITree> tree(Make<TInterfacedTree>().get());
  std::string dir = TBitmapFXPresetDescriptor::GetPresetPath(Type, Access);
  if (dir.empty()) return tree;
  TBitmapFXEffectToolboxPresetLoader loader;
  loader.TToolBoxFilePresetLoader::LoadPresets(dir, "*.BitmapFX", tree,
                                               IPtr<ICreator>(Make<TIBitmapFXToolboxPresetCreator>().get()), nullptr,
                                               true, false, true, 0);
  return tree;
}
