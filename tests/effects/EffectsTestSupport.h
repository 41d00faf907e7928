// Shared pieces of the effect tests: a fixture with fresh factories and the services the
// effect core asks for, test nodes that shift, fill, record and fail, a callback that logs
// and cancels, a metadata double, and byte helpers for the stored layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "effects/BitmapFX.Collage.Imp.h"
#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.Imp.h"
#include "effects/BitmapFX.Random.Imp.h"
#include "effects/BitmapFX.Table.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DNFStreamImp.h"
#include "framework/DirManager.h"
#include "framework/ErrorCounterImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/NotificationBrokerImp.h"
#include "framework/StreamImp.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Imp.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.h"

namespace fxtest {

// ---- What the test nodes did, in order ------------------------------------------------------

std::vector<std::string>& Log();

// ---- A test node ------------------------------------------------------------------------------

// Parameters: a name, a shift (multiplied into the pending matrix), an optional fill colour
// and flags that make saving or loading raise part-way.
class TTestFXProperty : public TBitmapFXProperty {
 public:
  PWK_CLASS_GUID(TTestFXProperty, "{5E0A1B2C-3D4E-4F50-8A61-7B8C9D0E1F21}");
  PWK_PROPERTY_CLASS(TTestFXProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;

  std::string Name;
  float Dx = 0, Dy = 0;
  bool DoFill = false;
  TColor32 Fill = 0;
  std::vector<std::string> Files;  // the file names of TTestFileFX
  bool FailSave = false;  // raises after writing part of its sub-chunk
  bool FailLoad = false;  // raises after reading part of its sub-chunk
};

class TTestFX : public TBitmapFX, public virtual IRandomSeed {
 public:
  PWK_BITMAPFX_CLASS(TTestFX, TTestFXProperty, "{5E0A1B2C-3D4E-4F50-8A61-7B8C9D0E1F20}")
  PWK_QUERY_INTERFACES(TBitmapFX, IRandomSeed)
  using TBitmapFX::ApplyEffect;
  std::string GetText() override { return Properties()->Name; }
  // Logs "apply:<name>", fills when asked (after a bake), then shifts the pending matrix.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
  int64_t GetSeed() override { return Seed; }
  void SetSeed(int64_t Value) override { Seed = Value; }
  int64_t Seed = 0;
  IPtr<IInterface> LastOwner;
};

// A node that refers to files (its names live in the parameter object, so they are stored).
class TTestFileFX : public TTestFX, public virtual IFilename {
 public:
  static constexpr TGUID FXClassGUID = TGUID::Parse("{5E0A1B2C-3D4E-4F50-8A61-7B8C9D0E1F23}");
  TBitmapFX* NewInstance() const override { return ::New<TTestFileFX>(); }
  TGUID ClassGUID() override { return FXClassGUID; }
  PWK_QUERY_INTERFACES(TTestFX, IFilename)
  std::string GetFilename() override { return Files().empty() ? std::string() : Files()[0]; }
  void SetFilename(const std::string& Value) override { Files() = {Value}; }
  IPtr<IStringList> GetAllFilenames() override { return GetAllRawFilenames(); }
  bool ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) override;
  IPtr<IStringList> GetAllRawFilenames() override;
  std::string GetRawFilename() override { return GetFilename(); }
  void AddFilename(const std::string& Filename) override { Files().push_back(Filename); }
  int32_t AcceptedFileCount() override { return 16; }
  std::vector<std::string>& Files() { return Properties()->Files; }
};

// A group node (it is a collage that the engine treats as a group).
class TTestGroup : public TBitmapFXCustomCollage, public virtual IFXGroup {
 public:
  PWK_BITMAPFX_CLASS(TTestGroup, TBitmapFXProperty, "{5E0A1B2C-3D4E-4F50-8A61-7B8C9D0E1F22}")
  PWK_QUERY_INTERFACES(TBitmapFXCustomCollage, IFXGroup)
  using TBitmapFXCustomCollage::ApplyEffect;
  std::string GetText() override { return "group"; }
  bool KeepOriginal() override { return false; }
  bool GetImplicit() override { return false; }
};

IPtr<TTestFX> NewFX(const std::string& Name, float Dx = 0, float Dy = 0);
IPtr<TTestFX> NewFill(const std::string& Name, TColor32 Fill);
IPtr<TFXCollage> NewCollage(bool KeepOriginal, TFXBlendOp Op = fboMerge);
IPtr<TFXRandom> NewRandom();
// Appends Child to Parent's child list and answers Child.
template <class P, class C>
IPtr<C> AddChild(const IPtr<P>& Parent, const IPtr<C>& Child) {
  Supports<ITreeItem>(Parent)->CreateItems()->Add(Supports<ITreeItem>(Child));
  return Child;
}
template <class C>
IPtr<C> AddTop(const IPtr<TBitmapFXTree>& Tree, const IPtr<C>& Child) {
  Tree->GetItems()->Add(Supports<ITreeItem>(Child));
  return Child;
}
IPtr<TBitmapFXTree> NewTree();

// ---- Callback ----------------------------------------------------------------------------------

// Logs "applying:<text>" and "applied:<text>" ("applied:-" for a nil effect); cancels in
// AppliedEffect of the node whose text is CancelAt.
class TTestCb : public TInterfacedObject, public IApplyEffectCb {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IApplyEffectCb)
  void ApplyingEffect(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData& ApplyData) override;
  void AppliedEffect(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData& ApplyData, bool& Cancel) override;
  void ApplyError(const IPtr<IBitmapFX>&, TFXApplyEffectData&, const IPtr<IInterface>&, bool&) override {}
  std::string CancelAt;
};

// ---- Metadata double -------------------------------------------------------------------------

class TTestSizeContainer : public TInterfacedObject, public IMetaDataContainer, public IImageSizeMetaData {
 public:
  TTestSizeContainer(bool HasW, bool HasH) : FHasW(HasW), FHasH(HasH) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IMetaDataContainer, IImageSizeMetaData)
  IPtr<IInterfaceList> MetaDataTagLists() override { return nullptr; }
  bool Load(const IPtr<IVFSFile>&) override { return false; }
  bool SaveToStream(const IPtr<IDNFStream>&) override { return false; }
  bool LoadFromStream(const IPtr<IDNFStream>&) override { return false; }
  bool HasMetaData(bool) override { return true; }
  bool MetaDataLoaded() override { return true; }
  std::string GetTagValue(const std::string&, const std::string&) override { return {}; }
  std::string ResolveTagValue(const std::string&, const std::string&) override { return {}; }
  bool SetTagValue(const std::string&, const std::string&, const std::string&) override { return false; }
  bool RemoveTagValue(const std::string&, const std::string&) override { return false; }
  bool HasImageWidth() override { return FHasW; }
  bool HasImageHeight() override { return FHasH; }
  int32_t GetImageWidth() override { return W; }
  int32_t GetImageHeight() override { return H; }
  void SetImageWidth(int32_t AValue) override { W = AValue; }
  void SetImageHeight(int32_t AValue) override { H = AValue; }
  int32_t W = -1, H = -1;

 private:
  bool FHasW, FHasH;
};

class TTestMetaData : public TInterfacedObject, public IMetaData, public IMetaDataContainerAccess {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IMetaData, IMetaDataContainerAccess)
  IPtr<IInterfaceList> MetaDataTagLists() override { return nullptr; }
  bool HasMetaData(const IPtr<IVFSFileEnvironment>&, bool) override { return true; }
  void LoadMetaData(const IPtr<IVFSFileEnvironment>&, bool) override {}
  std::string GetTagValue(const std::string&, const std::string&) override { return {}; }
  std::string ResolveTagValue(const std::string&, const std::string&) override { return {}; }
  void ClearMetaData() override {}
  void Lock() override { ++Locks; }
  void Unlock() override { ++Unlocks; }
  bool GetContainer(const IPtr<IVFSFileEnvironment>&, const TGUID&, IPtr<IInterface>&) override { return false; }
  bool GetContainerByIdent(const IPtr<IVFSFileEnvironment>&, const TGUID&, const TGUID&, IPtr<IInterface>&) override {
    return false;
  }
  bool HasContainerIdent(const IPtr<IVFSFileEnvironment>&, const TGUID&) override { return false; }
  int32_t GetContainerCount() override { return int32_t(Containers.size()); }
  bool GetContainer(int32_t Index, IPtr<IMetaDataContainer>& Container) override {
    Container = nullptr;
    if (Index < 0 || Index >= int32_t(Containers.size())) return false;
    Container = Containers[size_t(Index)];
    return bool(Container);
  }
  void AddContainer(const IPtr<IMetaDataContainer>& Container) override { Containers.push_back(Container); }
  void RemoveContainer(int32_t Index) override { Containers.erase(Containers.begin() + Index); }
  std::vector<IPtr<IMetaDataContainer>> Containers;
  int Locks = 0, Unlocks = 0;
};

// ---- Bitmaps -----------------------------------------------------------------------------------

IPtr<IBitmap32> MakeBitmap(int32_t W, int32_t H, TColor32 Fill);
// A bitmap whose every pixel differs from its neighbours: (x, y) -> opaque, R = x, G = y, B = x ^ y.
IPtr<IBitmap32> MakePattern(int32_t W, int32_t H);

// ---- Stored layouts ----------------------------------------------------------------------------

std::string LE32(uint32_t v);
std::string SubChunk(const std::string& payload, int32_t version = 0);
std::string GuidBytes(const TGUID& g);
std::string Bytes(const IPtr<IMemoryStream>& M);
IPtr<IMemoryStream> MemoryOf(const std::string& Bytes);
// A DNF stream without header over a memory stream.
IPtr<IDNFStream> SimpleDNF(const IPtr<IMemoryStream>& M);

// ---- Running one node ----------------------------------------------------------------------------

// The bitmap a node answered and the translation it left in the pending matrix.
struct TRun {
  IPtr<IBitmap32> bitmap;
  float mx, my;
};
// Applies Fx once to Src under an identity matrix.
TRun Apply(const IPtr<IBitmapFX>& Fx, const IPtr<IBitmap32>& Src, const IPtr<IVFSFileEnvironment>& Env = nullptr);
// True when Src's pixels lie unchanged in B at (X, Y).
bool PictureAt(const IPtr<IBitmap32>& B, const IPtr<IBitmap32>& Src, int32_t X, int32_t Y);

// ---- The fixture -----------------------------------------------------------------------------------

// Fresh interface and plug-in factories with the services the effect core uses, the effect
// kinds of the table and the test kinds; the log emptied.
class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// For nodes that read or write files: a plain-file virtual file system, the recipe JSON
// serializers and a scratch folder.
class FileEffectsTest : public EffectsTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A bitmap cache of Bytes for nodes that load their pictures through it.
  void UseBitmapCache(int64_t Bytes);
  // Makes "<scratch>/app" the shipped effect folder (under Handle) with the subfolder Sub.
  void UseAppFolder(const std::string& Sub, NativeUInt Handle = 0);
  testsupport::TempDir Dir;
};

}  // namespace fxtest
