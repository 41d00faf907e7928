// URI decoding, re-encoding and relative-name expansion on arbitrary bytes. Besides not
// crashing, the round trips the virtual file system relies on must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vfs/VFS.URI.h"

namespace fuzz_uri {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  TURIHelper::TDecodedURI d;
  if (TURIHelper::DecodeURI(text, d) && d.SchemeType == TURIHelper::stProtocol) {
    std::string again = TURIHelper::EncodeURI(d);
    TURIHelper::TDecodedURI d2;
    Check(TURIHelper::DecodeURI(again, d2));
    Check(d2.Scheme == d.Scheme);
    Check(d2.Query == d.Query);
    Check(d2.Fragment == d.Fragment);
    // Joining drops the path's leading delimiters; every other path comes back.
    if (d.Path.empty() || d.Path[0] != '/') Check(d2.Path == d.Path);
  }
  Check(TURIHelper::URLDecode(TURIHelper::EncodeURIPath(text)) == text);

  // A local name without backslashes survives the bracketed authority.
  if (!text.empty() && text[0] == '/' && text.find('\\') == std::string::npos) {
    TURIHelper::TDecodedURI z;
    Check(TURIHelper::DecodeURI(TURIHelper::EncodeURI(TURIHelper::stProtocol, "zip", text, "a", "", ""), z));
    Check(z.AuthorityFilename == text);
    Check(z.Path == "a");
  }

  // Relative name and base: split at the first NUL byte (or in the middle).
  size_t cut = text.find('\0');
  if (cut == std::string::npos) cut = text.size() / 2;
  std::string relative = text.substr(0, cut);
  std::string base = cut < text.size() ? text.substr(cut + 1) : std::string();
  for (char delimiter : {'/', '\\'}) {
    std::string expanded = TURIHelper::ExpandRelativeFilename(relative, base, delimiter);
    if (expanded.empty()) continue;
    // No ".." run leaves the root of the base.
    if (!base.empty() && base[0] == delimiter) Check(expanded[0] == delimiter);
    size_t scheme = base.find("://");
    if (scheme != std::string::npos) Check(expanded.compare(0, scheme + 2, base, 0, scheme + 2) == 0);
  }
  TURIHelper::ExtractRelativePath(base, relative, '/');
  TURIHelper::AuthorityToFilename(text);
  TURIHelper::ChangeFileExt(text, ".x", '/');
  TURIHelper::ExtractFileNameWithoutExt(text, '\\');
  return 0;
}

}  // namespace fuzz_uri
