// Fuzz target for the "zip" handler: the input is written as an archive file, and every
// entry the archive's directory names (and a few names it may not have) is asked for
// through the handler: its information, and its stream read to the end, read after
// seeks forward and back. Nothing may raise, crash, hang or read more bytes than the
// directory gives for the entry.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vfs/VFS.Protocol.Zip.h"
#include "vfs/VFS.URI.h"

namespace fuzz_zip {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// In memory-backed storage where there is some: every run writes the archive anew.
const std::string& ArchiveName() {
  static const std::string name =
      std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/fuzz_zip_" + std::to_string(::getpid()) +
      ".zip";
  static const struct TRemoveAtExit {
    ~TRemoveAtExit() { ::unlink(name.c_str()); }
  } remove;
  return name;
}

int64_t ReadAll(IStream& s, int64_t limit) {
  char buf[8192];
  int64_t total = 0;
  int32_t n;
  while ((n = s.Read(buf, sizeof buf)) > 0) {
    total += n;
    Check(total <= limit);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(ArchiveName().c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  std::vector<std::string> names = {"a", "A/B.TXT", "img/a.jpg"};
  int error = 0;
  if (zip_t* archive = zip_open(ArchiveName().c_str(), ZIP_RDONLY, &error)) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && i < 16; ++i)
      if (const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW)) names.push_back(name);
    zip_discard(archive);
  }

  IPtr<TVFSZipProtocolHandler> handler = Make<TVFSZipProtocolHandler>();
  for (const std::string& name : names) {
    std::string uri = TURIHelper::EncodeURI(TURIHelper::stProtocol, "zip", ArchiveName(), name, "", "");
    TVFSFileInfo info;
    bool known = handler->GetInfo(uri, info);
    Check(known == info.FileExists);
    IPtr<IStream> s;
    if (!handler->OpenStream(uri, s)) continue;
    Check(known);
    int64_t entrySize = s->GetSize();
    Check(entrySize == info.FileSize);
    // Bounded by the directory's size; huge claimed sizes are read only in part.
    int64_t limit = entrySize < (1 << 22) ? entrySize : (1 << 22);
    s->SetPosition(entrySize > (1 << 22) ? entrySize - (1 << 22) : 0);
    ReadAll(*s, limit);
    s->SetPosition(entrySize / 2);
    ReadAll(*s, limit);
    s->SetPosition(0);
    char buf[64];
    Check(s->Read(buf, sizeof buf) <= 64);
  }
  return 0;
}

}  // namespace fuzz_zip
