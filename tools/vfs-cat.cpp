// vfs-cat [-p PACKAGESDIR] URI...: writes the bytes of each file of the virtual file
// system to standard output, e.g. package://[frames.dnpkg]/Gold/Frame.png,
// zip://[/srv/pics.zip]/img/a.jpg or, with the packages of PACKAGESDIR registered and
// their manifests mounted, app://presets/frames/gold/frame.png. A name that cannot be
// read is reported on standard error and makes the exit code 1.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/DirManager.h"
#include "framework/InterfaceFactory.h"
#include "framework/Plugins.h"
#include "framework/StreamInt.h"
#include "vfs/VFS.Enumerator.Package.Imp.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Package.Repository.Imp.h"
#include "vfs/VFS.Protocol.Package.Imp.h"
#include "vfs/VFS.Protocol.Zip.h"
#include "vfs/VFS.Tools.h"

int main(int argc, char** argv) {
  std::string packages;
  std::vector<std::string> uris;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc)
      packages = argv[++i];
    else
      uris.push_back(argv[i]);
  }
  if (uris.empty()) {
    std::fprintf(stderr, "usage: vfs-cat [-p PACKAGESDIR] URI...\n");
    return 2;
  }
  InitializeInterfaceFactories();
  InitializeObjectPlugins();
  // The services of the file system as the worker registers them.
  RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(static_cast<IInterface*>(New<TDirManager>())), HInstance);
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSFileUriProtocolHandler>()));
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSZipProtocolHandler>()));
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPackageProtocolHandler>()));
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSMountProtocolHandler>()));
  RegisterSingletonByTypeInfo<IVirtualFileSystem>(IPtr<IInterface>(ToIInterface(vfs.get())), HInstance);
  RegisterSingletonByTypeInfo<IPackageRepository>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TPackageRepository>())), HInstance);
  if (!packages.empty()) RegisterPackageFolder(packages, 3);

  int rc = 0;
  for (const std::string& uri : uris) {
    IPtr<IStream> stream;
    if (!TVFSTools::GetStream(uri, nullptr, stream) || !stream) {
      std::fprintf(stderr, "vfs-cat: cannot read %s\n", uri.c_str());
      rc = 1;
      continue;
    }
    char buf[65536];
    int32_t n;
    while ((n = stream->Read(buf, sizeof buf)) > 0) std::fwrite(buf, 1, size_t(n), stdout);
  }
  std::fflush(stdout);
  ReleaseVirtualFileSystem();
  GetInterfaceFactory()->Clear(0);
  return rc;
}
