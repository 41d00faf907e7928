// What the fuzz targets that work on a scratch folder share: a check that aborts, file
// helpers, the scratch folder itself and the file services of the interface factory.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "framework/InterfaceFactory.h"
#include "framework/TempFolders.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.h"

namespace fuzzscratch {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

inline void Write(const std::string& name, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ec);
  std::ofstream(name, std::ios::binary) << content;
}

inline std::string Read(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the file only when it is gone (a request may have removed it).
inline void Restore(const std::string& name, const std::string& content) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) Write(name, content);
}

// A fresh folder made from Pattern (ending in "XXXXXX"), where TMPDIR points from now on;
// it is removed when the process ends.
inline std::string MakeScratch(std::string Pattern) {
  Check(mkdtemp(Pattern.data()) != nullptr);
  static std::string made;
  made = Pattern;
  setenv("TMPDIR", made.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  return made;
}

// Interface factories with the worker's temporary folder and a virtual file system over
// plain files and mounts.
inline void RegisterFileServices() {
  InitializeInterfaceFactories();
  GetInterfaceFactory()->RegisterSingleton(
      ITempDir::IID, IPtr<IInterface>(static_cast<ITempDir*>(New<TTempDir>("dn_worker"))), HInstance);
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  vfs->RegisterProtocolHandler(Make<TVFSPlainFileSystemProtocolHandler>());
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSMountProtocolHandler>()));
  GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                           HInstance);
}

}  // namespace fuzzscratch
