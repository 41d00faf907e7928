// bmp-roundtrip: BMP files through the bitmap's own reader and writer.
//
//   bmp-roundtrip convert IN OUT [--top-down]
//       reads IN and writes OUT in the bitmap's stream form (rows stored top row first
//       with a negative height, or with --top-down last row first with a positive height)
//   bmp-roundtrip dump IN
//       reads IN and prints "WIDTH HEIGHT\n" followed by the pixels as raw bytes in
//       memory order (blue, green, red, alpha), top row first
//
// Exit code 0 on success, 1 on a read or write failure (the message goes to stderr), 2 on
// wrong usage.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "framework/InterfaceImp.h"
#include "raster/Raster32.h"
#include "tools/tool_usage.h"

namespace {

const char kUsage[] = "usage: bmp-roundtrip convert IN OUT [--top-down] | dump IN\n";

int Usage() { return toolusage::WrongUsage(kUsage); }

}  // namespace

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kUsage);
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  TCustomBitmap32* bitmap = New<TCustomBitmap32>();
  int rc = 0;
  try {
    if (mode == "convert" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "--top-down") == 0))) {
      bitmap->LoadFromFile(argv[2]);
      bitmap->SaveToFile(argv[3], argc == 5);
    } else if (mode == "dump" && argc == 3) {
      bitmap->LoadFromFile(argv[2]);
      std::printf("%d %d\n", bitmap->Width(), bitmap->Height());
      const size_t bytes = static_cast<size_t>(bitmap->Width()) * static_cast<size_t>(bitmap->Height()) * 4;
      if (bytes && std::fwrite(bitmap->Bits(), 1, bytes, stdout) != bytes) rc = 1;
      if (std::fflush(stdout) != 0) rc = 1;
    } else {
      rc = Usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bmp-roundtrip: %s\n", e.what());
    rc = 1;
  }
  delete bitmap;
  return rc;
}
