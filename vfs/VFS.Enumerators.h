// Folder listings of the virtual file system, in two layers. A path-content enumerator
// lists one folder: its files (IVFSFile) and, when recursion is asked for, one further
// path-content enumerator per sub-folder. The walker (TVFSCustomFileSystemEnumerator)
// turns such a nest into one flat sequence of files, depth first. A path-content
// enumerator factory makes a listing on demand for a path inside its source; factories
// are what gets mounted into the "app" tree.
#pragma once

#include <string>
#include <vector>

#include "framework/InterfaceImp.h"
#include "vfs/VFSInt.h"

// Base of path-content enumerators: the current item, the folder, the pattern and the
// options. Descendants provide MoveNext.
class TVFSCustomPathContentEnumerator : public TInterfacedObject, public IVFSPathContentEnumerator {
 public:
  TVFSCustomPathContentEnumerator(std::string APath, std::string APattern,
                                  TVirtualFileSystemEnumerationOptions AOptions)
      : FPath(std::move(APath)), FPattern(std::move(APattern)), FOptions(AOptions) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSPathContentEnumerator)

  IPtr<IEnumerator<IInterface>> GetEnumerator() override { return IPtr<IEnumerator<IInterface>>(this); }
  IPtr<IInterface> GetCurrent() override { return FItem; }
  std::string GetAbsoluteURI() override { return FPath; }

 protected:
  IPtr<IInterface> FItem;
  std::string FPath;
  std::string FPattern;
  TVirtualFileSystemEnumerationOptions FOptions;
};

// Walks a nest of path-content enumerators (or a single file) depth first: a
// sub-folder's files come at the place of the sub-folder in its parent's listing.
class TVFSCustomFileSystemEnumerator : public TInterfacedObject, public IEnumerator<IVFSFile> {
 public:
  // StartElement: a path-content enumerator, a single IVFSFile, or nil (nothing).
  explicit TVFSCustomFileSystemEnumerator(const IPtr<IInterface>& StartElement);
  PWK_QUERY_INTERFACES(TInterfacedObject, IEnumerator<IVFSFile>)

  IPtr<IEnumerator<IVFSFile>> GetEnumerator() override { return IPtr<IEnumerator<IVFSFile>>(this); }
  bool MoveNext() override;
  IPtr<IVFSFile> GetCurrent() override { return FItem; }

 private:
  std::vector<IPtr<IInterface>> FEnumeratorStack;
  IPtr<IVFSFile> FItem;
};

// A factory whose listings come from a callback.
class TVFSPathContentEnumeratorFactory : public TInterfacedObject, public IVFSPathContentEnumeratorFactory {
 public:
  explicit TVFSPathContentEnumeratorFactory(TVFSPathContentEnumeratorFactoryCreateCallback AOnCreate)
      : FOnCreate(std::move(AOnCreate)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSPathContentEnumeratorFactory)

  IPtr<IVFSPathContentEnumerator> CreateEnumerator(const std::string& Path, const std::string& Pattern,
                                                   TVirtualFileSystemEnumerationOptions EnumerationOptions) override {
    return FOnCreate ? FOnCreate(Path, Pattern, EnumerationOptions) : nullptr;
  }

 private:
  TVFSPathContentEnumeratorFactoryCreateCallback FOnCreate;
};

// Yields nothing.
class TVFSEmptyEnumerator : public TInterfacedObject, public IEnumerator<IVFSFile> {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IEnumerator<IVFSFile>)
  IPtr<IEnumerator<IVFSFile>> GetEnumerator() override { return IPtr<IEnumerator<IVFSFile>>(this); }
  bool MoveNext() override { return false; }
  IPtr<IVFSFile> GetCurrent() override { return nullptr; }
};

// Lists a local folder: the files matching the pattern (and the sub-pattern, when there
// is one), in name order, each as a file of the plain handler; then, with vfseoRecursive,
// one enumerator per sub-folder. Links to folders are not descended into, so a link
// that points back up the tree cannot make the walk endless. A folder that cannot be
// read, or an empty folder name, lists nothing.
class TVFSFileSystemPathContentEnumerator : public TVFSCustomPathContentEnumerator {
 public:
  // The sub-pattern applies only when it differs from the pattern.
  TVFSFileSystemPathContentEnumerator(const std::string& APath, const std::string& APattern,
                                      const std::string& ASubPattern, TVirtualFileSystemEnumerationOptions AOptions);

  bool MoveNext() override;

 private:
  void BuildList();

  int32_t FFileIndex = -1;
  std::vector<std::string> FFiles;  // full local names; folders end with '/'
  IPtr<IVirtualFileSystem> FVFS;
  std::string FSubPattern;
};

// The factory of a local folder: asked with (P, Q, O) it lists the folder Path joined
// with P ('\' in P read as '/'), with its own Pattern for the listing, Q as the name
// filter, and the options present in both Options and O. A P that leaves the folder
// (an absolute name or a ".." segment) lists nothing.
IPtr<IVFSPathContentEnumeratorFactory> FileSystemEnumerator(const std::string& Path, const std::string& Pattern,
                                                            TVirtualFileSystemEnumerationOptions Options);
