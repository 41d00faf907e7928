// ieconv detect [-verify] [-at N] FILE...: the format of each file, one line each:
// file type, registry name and extension proposed when saving, then the file name, tab
// separated ("-" where the registry has no entry). Without -at the file's content is
// reconciled with its extension (with -verify they must agree); with -at N only the
// content from byte N is tested, the bytes before it staying part of the stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/Classes.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEFormatDetection.h"

int DetectCommand(int argc, char** argv) {
  bool verify = false;
  long long at = -1;
  int i = 2;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-verify") == 0) {
      verify = true;
    } else if (std::strcmp(argv[i], "-at") == 0 && i + 1 < argc) {
      char* end = nullptr;
      at = std::strtoll(argv[++i], &end, 10);
      if (!end || *end || at < 0) at = -2;
    } else {
      at = -2;
    }
    if (at == -2) break;
  }
  if (at == -2 || i >= argc) {
    std::fprintf(stderr, "usage: ieconv detect [-verify] [-at N] FILE...\n");
    return 2;
  }
  int rc = 0;
  for (; i < argc; ++i) {
    int32_t type = 0;
    if (at >= 0) {
      try {
        TFileStream f(argv[i], fmOpenRead | fmShareDenyWrite);
        f.SetPosition(at);
        type = DetectStreamFormat(f);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ieconv: %s\n", e.what());
        rc = 1;
        continue;
      }
    } else {
      type = DetectFileFormat(argv[i], verify);
    }
    const TIEFileFormatInfo* info = FindFileFormatByType(type);
    std::printf("%d\t%s\t%s\t%s\n", type, info ? info->FullName.c_str() : "-",
                info && !info->SuitableExtension.empty() ? info->SuitableExtension.c_str() : "-", argv[i]);
  }
  return rc;
}
