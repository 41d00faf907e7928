// vfs-cat [-p PACKAGESDIR] URI...: prints the bytes of each name as the worker reaches
// it: through the virtual file system (plain paths and every registered scheme:
// "res://Logo", "package://[frames.dnpkg]/Gold/Frame.png", "zip://[/srv/pics.zip]/a.jpg",
// and "app://" names mounted from the packages of PACKAGESDIR), else
// through the file-access layer ("container|stored name", "*resource\name=Logo"). A
// container named before the "|" is registered for the call, as an executable with a
// container when it ends with the "EPKG" trailer.
//
// The worker's start-up registers the services first, so the tool reaches what the
// worker reaches. Exit code 0 with the bytes on standard output, 1 when a name is not
// found, 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "framework/InterfaceFactory.h"
#include "framework/Plugins.h"
#include "server/PlenwickWorker.h"
#include "tools/tool_usage.h"
#include "vfs/FileAccessTools.h"
#include "vfs/Packager.h"
#include "vfs/VFS.Enumerator.Package.Imp.h"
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
  toolusage::WritesFailAndSayWhy();
  static const char usage[] = "usage: vfs-cat [-p PACKAGESDIR] URI...\n";
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(usage);
  std::string packages;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc)
      packages = argv[++i];
    else
      names.push_back(argv[i]);
  }
  if (names.empty()) return toolusage::WrongUsage(usage);
  // A packages folder that is not there registers nothing: the names would be looked up
  // without it, and "res://" names still found, as if it had been read.
  if (!packages.empty()) {
    const std::string why = toolusage::NotAFolder(packages);
    if (!why.empty()) {
      std::cerr << "vfs-cat: -p " << packages << ": " << why << "\n";
      return 1;
    }
  }
  int rc = 0;
  try {
    InitializeInterfaceFactories();
    InitializeObjectPlugins();
    InitApplication();
    if (!packages.empty()) RegisterPackageFolder(packages, 3);
    for (const std::string& name : names) {
      bool written = false;
      if (CatThroughVFS(name, written) || CatThroughFileAccess(name, written)) {
        if (!written) rc = 1;
      } else {
        std::cerr << "vfs-cat: " << name << ": not found\n";
        rc = 1;
      }
    }
    DoneApplication();
  } catch (const std::exception& e) {
    std::cerr << "vfs-cat: " << e.what() << "\n";
    rc = 1;
  }
  return rc;
}
