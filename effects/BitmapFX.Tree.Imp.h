// The effect tree of a recipe: an ordered tree of effect nodes with a caption and a 64-bit
// random seed. It stores itself as a DNF file of format 3330 (the *.BitmapFX files and the
// recipe parts embedded in other DNF documents), clones itself, lists and relocates the
// file references of its nodes, and deploys itself to a file with those references
// rewritten for the target folder.
//
// Tree DNF file: header Format 3330, FileFormatVersion 257; one chunk of type 256 holding
// the top-level item list as WriteTreeItemList writes it (each item its 16-byte class GUID,
// then the node form). Neither the caption nor the seed is stored.
#pragma once

#include <string>

#include "effects/BitmapFXInt.h"
#include "framework/CustomTreeImp.h"
#include "framework/FileNameInt.h"
#include "framework/NotificationBrokerInt.h"
#include "framework/Property.h"

inline constexpr int32_t BitmapFXTreeFormat = 3330;
inline constexpr int32_t BitmapFXTreeFileFormatVersion = 257;
inline constexpr int32_t BitmapFXTreeItemsChunk = 256;
// The notification channel that hears of trees loaded from an older file format version.
inline constexpr const char* ConvertBitmapFXChannel = "ConvertBitmapFX";

// The event data of the conversion broadcast, inside an IDataContainer.
struct TBitmapFXConversionData {
  int32_t OldBitmapFXVersion = 0;
  IPtr<IBitmapFXTree> BitmapFX;
};

// The tree's caption. Stream form after the header: a version-0 sub-chunk with the caption
// (a UTF-16 string before property version 2).
class TBitmapFXTreeProperty : public TObjectProperty {
 public:
  PWK_CLASS_GUID(TBitmapFXTreeProperty, "{6D52B9E1-FC7A-4D74-AE33-1C878DE6FF9D}");
  PWK_PROPERTY_CLASS(TBitmapFXTreeProperty)
  using TObjectProperty::LoadFromStream;
  using TObjectProperty::SaveToStream;
  int32_t PropertyVersion() override { return 2; }
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;

  std::string Caption;
};

namespace bitmapfx_tree_detail {
// ICloneable and IBitmapFXTree both name their copy Clone; these give each its own name.
struct TCloneableFace : virtual ICloneable {
  IPtr<IInterface> Clone() override { return CloneableClone(); }
  virtual IPtr<IInterface> CloneableClone() = 0;
};
struct TTreeFace : virtual IBitmapFXTree {
  IPtr<IBitmapFXTree> Clone() override { return TreeClone(); }
  virtual IPtr<IBitmapFXTree> TreeClone() = 0;
};
}  // namespace bitmapfx_tree_detail

class TBitmapFXTree : public TInterfacedTree,
                      public bitmapfx_tree_detail::TTreeFace,
                      public virtual IRandomSeed,
                      public virtual IBitmapFXTreeStreaming,
                      public virtual IBitmapFXTreeDeploymentSupport,
                      public virtual IResourceManager,
                      public virtual IDNFStreamable,
                      public bitmapfx_tree_detail::TCloneableFace,
                      public virtual IFilePersistent,
                      public virtual IFileFormat {
 public:
  TBitmapFXTree();
  ~TBitmapFXTree() override;
  PWK_QUERY_INTERFACES(TInterfacedTree, IBitmapFXTree, IRandomSeed, IBitmapFXTreeStreaming,
                       IBitmapFXTreeDeploymentSupport, IResourceManager, IDNFStreamable, ICloneable, IFilePersistent,
                       IFileFormat)

  // IBitmapFXTree
  void SetCaption(const std::string& Value) override { FProperties->Caption = Value; }
  std::string GetCaption() override { return FProperties->Caption; }
  // The items go and the caption is emptied; the seed stays.
  void Clear() override;
  // A new tree with this seed and copies of all nodes; its caption is empty.
  IPtr<IBitmapFXTree> TreeClone() override;
  IPtr<IInterface> CloneableClone() override { return IPtr<IInterface>(ToIInterface(TreeClone().get())); }
  // IRandomSeed
  int64_t GetSeed() override { return FSeed; }
  void SetSeed(int64_t Value) override { FSeed = Value; }
  // IBitmapFXTreeStreaming: the tree DNF file. Loading replaces the items (keeping the
  // seed); after a failure the tree holds the items read so far. Failures are reported by
  // the result and, when given, the error counter (message, -1, etCriticalError); a stream
  // of another format or first chunk gives false without an entry.
  bool LoadFromStream(const IPtr<IStream>& Stream, const IPtr<IErrorCounter>& ErrorCounter) override;
  bool SaveToStream(const IPtr<IStream>& Stream, const IPtr<IErrorCounter>& ErrorCounter) override;
  // IDNFStreamable: the tree DNF file embedded as a sub-stream at the stream's position.
  bool SaveToStream(const IPtr<IDNFStream>& Stream) override;
  bool LoadFromStream(const IPtr<IDNFStream>& Stream) override;
  // IBitmapFXTreeDeploymentSupport: a copy saved to the file, with the file names of its
  // nodes made relative to the file's folder ("app" URIs reduced to their file names).
  bool DeployToFile(const std::string& AFileName, const IPtr<IErrorCounter>& ErrorCounter) override;
  // IResourceManager: the resources of every node in pre-order / relocation in all nodes.
  IPtr<IStringList> GetResources() override;
  void RelocateResource(const std::string& AResource, const std::string& RelocatedResource) override;
  // IFilePersistent. Saving writes a temporary file beside the target and renames it into
  // place once complete, so a failed save leaves an existing file as it was.
  bool LoadFromFile(const std::string& Filename, const IPtr<IErrorCounter>& ErrorCounter) override;
  bool LoadFromFile(const IPtr<IVFSFile>& VFSFile, const IPtr<IErrorCounter>& ErrorCounter) override;
  bool SaveToFile(const std::string& Filename, const IPtr<IErrorCounter>& ErrorCounter) override;
  // IFileFormat
  std::string FileFormatCaption() override;
  IPtr<IStringList> FileExts() override;
  std::string DefaultExt() override { return "BitmapFX"; }

  TBitmapFXTreeProperty* Properties() const { return FProperties; }

 private:
  void ConversionBroadcast(int32_t OldVersion);

  TBitmapFXTreeProperty* FProperties = nullptr;
  int64_t FSeed = 0;
};

// Registered on demand for IBitmapFXTree: every request yields a fresh, empty tree.
class TBitmapFXTreeCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override;
};

// The process-wide notification broker, taken from the interface factory on the first call
// and kept; nil when none is registered.
IPtr<INotificationBroker> GetGlobalNotificationBroker();
// Drops the kept broker (at shut-down, and between tests that register their own).
void ReleaseGlobalNotificationBroker();
