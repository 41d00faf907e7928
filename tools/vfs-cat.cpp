// vfs-cat URI: prints the bytes of a name as the worker reaches it: through the virtual
// file system (plain paths and every registered scheme, "res://Logo" among them), else
// through the file-access layer ("container|stored name", "*resource\name=Logo"). A
// container named before the "|" is registered for the call, as an executable with a
// container when it ends with the "EPKG" trailer.
//
// The worker's start-up registers the services first, so the tool reaches what the
// worker reaches. Exit code 0 with the bytes on standard output, 1 when nothing is found,
// 2 for a wrong command line.
#include <cstdio>
#include <iostream>
#include <string>

#include "framework/InterfaceFactory.h"
#include "framework/Plugins.h"
#include "server/PlenwickWorker.h"
#include "vfs/FileAccessTools.h"
#include "vfs/Packager.h"
#include "vfs/PackageFileAccessHandlerInt.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFSInt.h"

namespace {

bool WriteAll(IStream& s) {
  char buf[65536];
  int32_t n;
  s.SetPosition(0);
  while ((n = s.Read(buf, sizeof buf)) > 0)
    if (std::fwrite(buf, 1, size_t(n), stdout) != size_t(n)) return false;
  return std::fflush(stdout) == 0;
}

bool WriteAll(TStream& s) {
  char buf[65536];
  int32_t n;
  while ((n = s.Read(buf, sizeof buf)) > 0)
    if (std::fwrite(buf, 1, size_t(n), stdout) != size_t(n)) return false;
  return std::fflush(stdout) == 0;
}

bool CatThroughVFS(const std::string& name, bool& written) {
  IPtr<IVirtualFileSystem> vfs;
  if (!GetInterfaceFactory()->TryCreateInterface(vfs) || !vfs) return false;
  IPtr<IVFSFile> file;
  if (!vfs->GetFile(name, nullptr, file) || !file) return false;
  IPtr<IStream> s;
  if (!file->GetStream(s) || !s) return false;
  written = WriteAll(*s);
  return true;
}

bool CatThroughFileAccess(const std::string& name, bool& written) {
  IPtr<IFileAccess> access;
  if (!GetFileAccess(access)) return false;
  size_t bar = name.find('|');
  if (bar != std::string::npos && bar > 0) {
    std::string container = name.substr(0, bar);
    if (IPtr<IPackageFileAccess> packages = Supports<IPackageFileAccess>(access)) {
      TPackager probe;
      if (probe.IsEXEPackage(container))
        packages->AddEXEPackage(container);
      else
        packages->AddPackage(container);
    }
  }
  TFileAccessOptionsV1 options;
  options.DefaultValues();
  TStream* s = access->GetFile(name, &options);
  if (!s) return false;
  written = WriteAll(*s);
  s->Free();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vfs-cat URI\n";
    return 2;
  }
  std::string name = argv[1];
  int rc = 1;
  try {
    InitializeInterfaceFactories();
    InitializeObjectPlugins();
    InitApplication();
    bool written = false;
    if (CatThroughVFS(name, written) || CatThroughFileAccess(name, written))
      rc = written ? 0 : 1;
    else
      std::cerr << "vfs-cat: " << name << ": not found\n";
    DoneApplication();
  } catch (const std::exception& e) {
    std::cerr << "vfs-cat: " << e.what() << "\n";
    rc = 1;
  }
  return rc;
}
