// Fuzz target for the two container readers: the input is read as a packager container
// (from a stream, and as an executable with a trailer, from a file), and as a file
// container. Every stored file and the content are read in full; reading must end with
// false or none, never a crash, a hang, a read past the data or an unbounded allocation.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "vfs/FileContainer.h"
#include "vfs/Packager.h"

namespace fuzz_containers {

namespace {

void DrainAll(TPackager& p) {
  for (int32_t i = 0; i < p.Files().Count() && i < 64; ++i) {
    TStream* s = p.GetFile(i);
    if (!s) continue;
    char buf[4096];
    int64_t total = 0;
    int32_t n;
    while ((n = s->Read(buf, sizeof buf)) > 0) total += n;
    if (total != s->GetSize()) __builtin_trap();
    s->Free();
  }
  p.Files().FindFilename("a");
}

// One in-memory file, rewritten for every input, opened by its /proc name.
const std::string& ExeFile() {
  static std::string name = [] {
    int fd = memfd_create("fuzz_containers", 0);
    return fd < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd);
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TMemoryStream ms;
    if (size) ms.WriteBuffer(data, int64_t(size));
    TPackager p;
    if (p.OpenPackage(ms)) DrainAll(p);
  }
  if (!ExeFile().empty()) {
    int fd = std::stoi(ExeFile().substr(14));
    if (ftruncate(fd, 0) == 0 && (size == 0 || pwrite(fd, data, size, 0) == ssize_t(size))) {
      TPackager p;
      p.IsEXEPackage(ExeFile());
      if (p.OpenEXEPackage(ExeFile())) DrainAll(p);
    }
  }
  {
    auto* ms = new TMemoryStream();
    if (size) ms->WriteBuffer(data, int64_t(size));
    TFileContainerReader r;
    if (r.Source(ms, true).Execute()) {
      IPtr<IStream> c = r.Content();
      if (!c) __builtin_trap();
      c->SetPosition(0);
      char buf[4096];
      int64_t total = 0;
      int32_t n;
      while ((n = c->Read(buf, sizeof buf)) > 0) total += n;
      if (total != c->GetSize()) __builtin_trap();
    }
    r.GetOriginalFileExt();
    r.ToJson();
  }
  return 0;
}

}  // namespace fuzz_containers
