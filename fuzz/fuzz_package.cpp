// Fuzz target for the content-package reader: the input is opened as a package file,
// and when it opens, every entry is listed, looked up by name and read through its
// window, the metadata is walked for mount points, and names are resolved in the
// folder tree. Opening may fail only with the reader's own errors (Exception, of which
// EDNFError is one); anything else, a crash, a read past the input, a huge allocation or
// a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/StreamImp.h"
#include "framework/SysUtils.h"
#include "vfs/VFS.Enumerator.Package.Imp.h"
#include "vfs/VFS.Package.Imp.h"
#include "vfs/VFS.Tools.h"

namespace fuzz_package {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Walk(TFilePackageReader& package, int64_t inputSize) {
  auto all = package.GetEnumerator();
  while (all.MoveNext()) {
    IPtr<IPackageFileEntry> entry = all.GetCurrent();
    Check(entry != nullptr);
    std::string name = entry->GetAbsoluteFileName();
    Check(name.find('\\') == std::string::npos);
    Check(package.FileExists(name) || name.size() > kMaxDirectoryTreePathLength || name.empty() ||
          name.back() == '/');
    IPtr<IStream> content;
    if (!package.GetFile(name, content)) continue;
    // A window never reaches beyond the package file.
    Check(content->GetSize() >= 0 && content->GetSize() <= inputSize);
    char buf[4096];
    int64_t total = 0;
    int32_t n;
    while ((n = content->Read(buf, sizeof buf)) > 0) total += n;
    Check(total == content->GetSize());
  }
  auto flat = package.GetEnumerator("a", "*.png;*.x?", {vfseoFiles});
  while (flat.MoveNext()) {
  }
  IPtr<IJsonObject> meta = package.GetPackageMetaData();
  Check(meta != nullptr);
  IPtr<IJsonObject> p = meta->IsType(stObject) ? meta->GetO("package") : nullptr;
  IPtr<IJsonObject> mounts = p && p->IsType(stObject) ? p->GetO("mountpoints") : nullptr;
  if (mounts && mounts->IsType(stArray))
    for (int32_t i = 0; i < mounts->AsArray()->Length() && i < 64; ++i) {
      std::string source, target;
      ParseMountPoint(mounts->AsArray()->GetO(i), source, target);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IPtr<TMemoryStreamImp> bytes = Make<TMemoryStreamImp>();
  if (size) bytes->WriteBuffer(data, int64_t(size));
  bytes->SetPosition(0);
  IPtr<IVFSFile> file(Make<TVFSStreamFile>(IPtr<IStream>(bytes), "fuzz.dnpkg"));
  IPtr<TFilePackageReader> package;
  try {
    package = Make<TFilePackageReader>(file, "fuzz.dnpkg");
  } catch (const Exception&) {
    return 0;
  }
  Walk(*package, int64_t(size));
  return 0;
}

}  // namespace fuzz_package
