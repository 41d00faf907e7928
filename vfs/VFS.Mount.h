// The "app" scheme: a virtual folder tree assembled at start-up. Local preset and book
// folders and the folders of content packages are mounted into it (as path-content
// enumerator factories), and every consumer then names files as
// app://presets/frames/x.png without knowing where they lie.
//
// A folder of the tree is listed by merging every source that can contribute to it:
// the factories mounted above it (asked for the rest of the path below their mount
// point; the root's first), then what is mounted in the folder itself. A file is found
// by listing its folder with its name. Names are compared without regard to case: the
// tree stores lower-cased keys, and the local folders below a mount point are matched
// without regard to case too, so a folder "Wood" on disk answers for app://.../wood/.
//
// Mounting normally happens during start-up; a reader-writer lock keeps later mounts
// (packages) safe against listings running on worker threads.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/InterfaceImp.h"
#include "vfs/VFS.DirectoryTree.h"
#include "vfs/VFS.Enumerators.h"
#include "vfs/VFS.h"
#include "vfs/VFSInt.h"

// The handler of the "app" scheme, asked for the real file behind an "app" name.
struct IVFSMountProtocolHandler : virtual IInterface {
  PWK_INTERFACE(IInterface, "{8ED437D2-575E-4C4F-8F5D-5A792C6FE7C1}");
  // A plain file object for where the file named by the "app" URI really lies; false
  // (and VFSFile nil) when no mounted source has it.
  virtual bool GetMountedVFSFile(const std::string& AbsoluteURI, IPtr<IVFSFile>& VFSFile) = 0;
};

// The factories already asked during one (recursive) listing, shared by the listings of
// all its sub-folders, so that no factory is asked twice.
struct IEnumerationContext : virtual IInterface {
  PWK_INTERFACE(IInterface, "{3B29F4A0-62ED-4A3F-95AD-B73F184DFA8C}");
  virtual bool EnumeratorUsed(const IPtr<IVFSPathContentEnumeratorFactory>& Enumerator) = 0;
  virtual void AddUsedEnumerator(const IPtr<IVFSPathContentEnumeratorFactory>& Enumerator) = 0;
};

// Tags the listings of the mount tree itself, which are passed on unwrapped.
struct IMountedContentPathEnumerator : virtual IInterface {
  PWK_INTERFACE(IInterface, "{EBCC9EFC-EECF-4C9A-8B3E-CE84D364460A}");
};

class TEnumerationContext : public TInterfacedObject, public IEnumerationContext {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IEnumerationContext)
  bool EnumeratorUsed(const IPtr<IVFSPathContentEnumeratorFactory>& Enumerator) override;
  void AddUsedEnumerator(const IPtr<IVFSPathContentEnumeratorFactory>& Enumerator) override;

 private:
  // By object identity; the references keep an address from being reused by another
  // factory while it is listed here.
  std::unordered_map<IInterface*, IPtr<IVFSPathContentEnumeratorFactory>> FUsedEnumerators;
};

class TVFSMountProtocolHandler : public TVFSCustomProtocolHandler,
                                 public IVFSEnumerable,
                                 public IVFSVirtualFiles,
                                 public IVFSMountProtocolHandler {
 public:
  class TDirectoryTree;

  // One source that can contribute to the listing of a folder: a factory with the path
  // still to walk inside it, or the folder node itself.
  struct TPossibleEnumerator {
    IPtr<IVFSPathContentEnumeratorFactory> Enumerator;
    TDirectoryTree* Dir = nullptr;
    std::string RelativePath;
  };

  // The mount tree: its items are mounted files (IVFSFile) and mounted folder sources
  // (IVFSPathContentEnumeratorFactory).
  class TDirectoryTree : public ::TDirectoryTree<IPtr<IInterface>> {
   public:
    using ::TDirectoryTree<IPtr<IInterface>>::TDirectoryTree;

    // The sources of the folder at RelativePath: every factory mounted on the way down
    // that Context has not used yet (with the rest of the path), then the folder's own
    // node when it exists in the tree. True when there is any.
    bool GetPossibleEnumerators(const std::string& RelativePath, const IPtr<IEnumerationContext>& Context,
                                std::vector<TPossibleEnumerator>& RootEnumerators);

   protected:
    std::unique_ptr<TNode> CreateNode(const std::string& APath, const std::string& AAbsolutePath) override;
  };

  TVFSMountProtocolHandler();
  ~TVFSMountProtocolHandler() override;
  PWK_QUERY_INTERFACES(TVFSCustomProtocolHandler, IVFSEnumerable, IVFSVirtualFiles, IVFSMountProtocolHandler)

  // IVFSVirtualFiles. MountPath is a folder of the tree ("presets/frames"; an "app://"
  // prefix is ignored). A factory is stored under a key of its own, so any number of
  // them can share a folder; they are asked in the order they were mounted. A file is
  // stored under its file name. False for a nil source or an over-long path, and for a
  // file of the "app" namespace itself.
  bool Mount(const std::string& MountPath,
             const IPtr<IVFSPathContentEnumeratorFactory>& FileEnumeratorFactory) override;
  bool Mount(const std::string& MountPath, const IPtr<IVFSFile>& VFSFile) override;
  // Removes the folder and everything mounted in or below it; false when it does not
  // exist. The root stays (true).
  bool Unmount(const std::string& MountPath) override;

  bool GetMountedVFSFile(const std::string& AbsoluteURI, IPtr<IVFSFile>& VFSFile) override;

  // ["app"].
  IPtr<IStringList> GetProtocolNames() override;
  // The stream of the file found in the tree; false when none is found.
  bool OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) override;
  // The information of the file found in the tree; false (Info untouched) when none is.
  bool GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) override;
  // An "app" URI is taken as it is, a relative name is expanded against BaseURI ('.'
  // and ".." applied); the result is lower-cased. A URI of another scheme, or a name
  // that climbs above the base's root, is missing. With rfoCheckExistence the file is
  // looked up in the tree, else the answer is rfrUnknown.
  TVFSResolveFileResult Resolve(const std::string& RelativeURI, const std::string& BaseURI,
                                TVFSResolveFileOptions ResolveOptions, std::string& AbsoluteURI) override;
  std::string ExtractFileExt(const std::string& AbsoluteURI) override;
  // For an "app" URI the folder without its trailing '/' (app://presets/frames, or
  // presets/frames with efpWithoutProtocol), '' for a file at the root. Any other text:
  // up to and including its last '/'.
  std::string ExtractFilePath(const std::string& AbsoluteURI, TVFSExtractFilePath Options) override;
  std::string ExtractFilename(const std::string& AbsoluteURI) override;
  char GetPathDelimiter() override { return '/'; }
  // The mount tree claims no URI as its own.
  bool IsValidURI(const std::string&) override { return false; }

  // IVFSEnumerable: a listing of the virtual folder, read from the tree at its first
  // MoveNext. Pattern goes to the mounted sources and filters mounted files.
  IPtr<IVFSPathContentEnumerator> EnumerateFiles(const std::string& AbsolutePath, const std::string& Pattern,
                                                 TVirtualFileSystemEnumerationOptions Options) override;

  // An "app://" URI without its scheme; any other text unchanged.
  static std::string RemoveScheme(const std::string& AbsoluteURI);
  // True for a text that begins with "app://" (the scheme in any case).
  static bool IsAppURI(const std::string& URI);

 private:
  friend class TVFSMountedContentPathEnumerator;

  // The first file of the folder whose name is the URI's file name (without regard to
  // case), as a mounted-file wrapper.
  bool FindMountedFile(const std::string& AbsoluteURI, IPtr<IVFSFile>& VFSFile);

  mutable std::shared_mutex FLock;
  std::unique_ptr<TDirectoryTree> FFiles;
};

// The listing of one virtual folder: its items are the listings of the mounted sources
// (wrapped so that their files carry "app" names), the files mounted in the folder and,
// when recursive, the listings of its sub-folders in the tree.
class TVFSMountedContentPathEnumerator : public TVFSCustomPathContentEnumerator, public IMountedContentPathEnumerator {
 public:
  // APath: the folder inside the tree (lower case, no scheme). A nil context starts a
  // new one at the first MoveNext.
  TVFSMountedContentPathEnumerator(TVFSMountProtocolHandler* AMountProtocolHandler, const std::string& APath,
                                   const std::string& APattern, TVirtualFileSystemEnumerationOptions AOptions,
                                   IPtr<IEnumerationContext> AEnumerationContext);
  PWK_QUERY_INTERFACES(TVFSCustomPathContentEnumerator, IMountedContentPathEnumerator)

  bool MoveNext() override;

 private:
  struct TEnumeratorItem {
    IPtr<IVFSPathContentEnumeratorFactory> Enumerator;
    std::string EnumeratorRelativePath;
    IPtr<IVFSFile> VFSFile;
  };

  void BuildItems();

  IPtr<IVFSProtocolHandler> FProtocolHandlerIntf;  // keeps the handler alive
  TVFSMountProtocolHandler* FMountProtocolHandler;
  std::vector<TEnumeratorItem> FItems;
  int32_t FItemIndex = -1;
  IPtr<IEnumerationContext> FEnumerationContext;
};

// A real file under its "app" name.
class TVFSMountedFileWrapper : public TInterfacedObject, public IVFSFile {
 public:
  TVFSMountedFileWrapper(IPtr<IVFSFile> AVFSFile, std::string AVirtualFilename,
                         IPtr<IVFSProtocolHandler> AVirtualProtocolHandler)
      : FVirtualFilename(std::move(AVirtualFilename)),
        FVirtualProtocolHandler(std::move(AVirtualProtocolHandler)),
        FVFSFile(std::move(AVFSFile)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSFile)

  bool GetStream(IPtr<IStream>& Stream) override;
  bool GetInfo(TVFSFileInfo& Info) override;
  std::string GetAbsoluteURI() override { return FVFSFile ? FVFSFile->GetAbsoluteURI() : std::string(); }
  std::string GetVirtualURI() override { return FVirtualFilename; }
  IPtr<IVFSProtocolHandler> GetProtocolHandler() override {
    return FVFSFile ? FVFSFile->GetProtocolHandler() : nullptr;
  }
  IPtr<IVFSProtocolHandler> GetVirtualProtocolHandler() override { return FVirtualProtocolHandler; }

  const IPtr<IVFSFile>& VFSFile() const { return FVFSFile; }

 private:
  std::string FVirtualFilename;
  IPtr<IVFSProtocolHandler> FVirtualProtocolHandler;
  IPtr<IVFSFile> FVFSFile;
};

// The listing of a mounted source under its "app" folder: files become mounted-file
// wrappers named in that folder, sub-folder listings become wrappers of their own.
class TVFSMountedEnumeratorWrapper : public TInterfacedObject, public IVFSPathContentEnumerator {
 public:
  // AVirtualPath: the "app" folder with its trailing '/'.
  TVFSMountedEnumeratorWrapper(IPtr<IVFSPathContentEnumerator> AEnumerator, std::string AVirtualPath,
                               IPtr<IVFSProtocolHandler> AMountProtocolHandler)
      : FEnumerator(std::move(AEnumerator)),
        FVirtualPath(std::move(AVirtualPath)),
        FMountProtocolHandler(std::move(AMountProtocolHandler)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSPathContentEnumerator)

  IPtr<IEnumerator<IInterface>> GetEnumerator() override { return IPtr<IEnumerator<IInterface>>(this); }
  bool MoveNext() override;
  IPtr<IInterface> GetCurrent() override { return FCurrent; }
  std::string GetAbsoluteURI() override { return FVirtualPath; }

 private:
  IPtr<IInterface> Map(const IPtr<IInterface>& Item);

  IPtr<IVFSPathContentEnumerator> FEnumerator;
  std::string FVirtualPath;
  IPtr<IVFSProtocolHandler> FMountProtocolHandler;
  IPtr<IInterface> FCurrent;
};
