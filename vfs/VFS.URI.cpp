#include "vfs/VFS.URI.h"

#include "framework/AsciiCase.h"
#include "platform/PathCase.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True when s[i] is a '%' that decoding turns into a byte.
bool StartsEscape(const std::string& s, size_t i) {
  return s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2]);
}

void AppendEscape(std::string& out, unsigned char b) {
  out += '%';
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

// A name written in the drive-letter form: a letter, ':' and then nothing, '\' or '/'.
bool IsDriveForm(const std::string& s) {
  return s.size() >= 2 && IsAsciiLetter(s[0]) && s[1] == ':' && (s.size() == 2 || s[2] == '\\' || s[2] == '/');
}

// Splits at Delimiter: empty pieces between two delimiters and a leading empty piece are
// kept, no piece follows a final delimiter, and an empty text has no pieces.
std::vector<std::string> SplitPieces(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find(delimiter, begin);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(begin));
      break;
    }
    pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return pieces;
}

// Escapes what decoding would change: every '%' before two hex digits; with endsPath
// also '#' and '?', which would end a path; with nonPrintable every byte outside '!'..'~'.
std::string EscapeDecodable(const std::string& s, bool endsPath, bool nonPrintable) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (StartsEscape(s, i) || (endsPath && (b == '#' || b == '?')) || (nonPrintable && (b < 0x21 || b > 0x7E)))
      AppendEscape(out, b);
    else
      out += char(b);
  }
  return out;
}

}  // namespace

TURIHelper::TSchemeType TURIHelper::GetScheme(const std::string& URI, std::string& Scheme) {
  size_t p = URI.find("://");
  if (p != std::string::npos) {
    Scheme = LowerAscii(URI.substr(0, p));
    return stProtocol;
  }
  if (URI.size() >= 2 && URI[0] == '\\' && URI[1] == '\\') {
    Scheme = "\\\\";
    return stUNC;
  }
  Scheme.clear();
  if (URI.size() > 2 && URI[1] == ':') return stFile;
  // A local absolute name on Linux plays the part of a drive path.
  if (!URI.empty() && URI[0] == '/') return stFile;
  return stUnknown;
}

std::string TURIHelper::GetScheme(const std::string& URI) {
  std::string scheme;
  GetScheme(URI, scheme);
  return scheme;
}

bool TURIHelper::DecodeURI(const std::string& URI, TDecodedURI& DecodedURI) {
  DecodedURI = TDecodedURI();
  DecodedURI.SchemeType = GetScheme(URI, DecodedURI.Scheme);
  switch (DecodedURI.SchemeType) {
    case stProtocol: {
      std::string path = URI.substr(URI.find("://") + 3);
      size_t hash = path.find('#');
      if (hash != std::string::npos) {
        DecodedURI.Fragment = path.substr(hash + 1);
        path.erase(hash);
      }
      size_t query = path.find('?');
      if (query != std::string::npos) {
        DecodedURI.Query = path.substr(query + 1);
        path.erase(query);
      }
      if (!path.empty() && path[0] == '[') {
        size_t close = path.find(']');
        if (close != std::string::npos) {
          DecodedURI.AuthorityRaw = URLDecode(path.substr(1, close - 1));
          DecodedURI.AuthorityFilename = AuthorityToFilename(DecodedURI.AuthorityRaw);
          // The character after ']' (normally the '/') is dropped.
          path = close + 2 <= path.size() ? path.substr(close + 2) : std::string();
        }
      }
      DecodedURI.Path = URLDecode(path);
      DecodedURI.Fragment = URLDecode(DecodedURI.Fragment);
      return true;
    }
    case stUNC: {
      if (URI.size() == 2) {
        DecodedURI.AuthorityRaw = "\\\\";
        return true;
      }
      size_t start = (URI.size() > 2 && URI[2] == '?') ? 4 : 2;
      if (start > URI.size()) start = URI.size();
      size_t end = URI.find('\\', start);
      if (end == std::string::npos) {
        DecodedURI.AuthorityRaw = URI;
      } else {
        DecodedURI.AuthorityRaw = URI.substr(0, end);
        DecodedURI.Path = URI.substr(end + 1);
      }
      DecodedURI.AuthorityFilename = DecodedURI.AuthorityRaw.substr(start);
      return true;
    }
    case stFile:
      DecodedURI.Path = URI;
      return true;
    case stUnknown:
      break;
  }
  return false;
}

std::string TURIHelper::EncodeURI(TSchemeType SchemeType, const std::string& Scheme,
                                  const std::string& AuthorityFilename, const std::string& Path,
                                  const std::string& Query, const std::string& Fragment) {
  switch (SchemeType) {
    case stProtocol: {
      std::string authority;
      // Appended piece by piece: gcc 12 warns (-Wrestrict, falsely) on "[" + a temporary.
      if (!AuthorityFilename.empty()) authority.append(1, '[').append(FilenameToAuthority(AuthorityFilename)).append(1, ']');
      std::string path = EscapeDecodable(Path, true, false);
      if (authority.empty()) {
        // A path that begins with '[' would be read back as an authority.
        size_t first = path.find_first_not_of('/');
        if (first != std::string::npos && path[first] == '[') path.replace(first, 1, "%5B");
      }
      std::string result = Join({Scheme + "://", authority, path}, '/');
      if (!Query.empty()) result += "?" + Query;
      if (!Fragment.empty()) result.append(1, '#').append(URLEncode(EscapeDecodable(Fragment, false, false)));
      return result;
    }
    case stUNC:
      return Join({"\\\\" + AuthorityFilename, Path}, '\\');
    case stFile:
      return Path;
    case stUnknown:
      break;
  }
  return "?";
}

std::string TURIHelper::EncodeURI(const TDecodedURI& DecodedURI) {
  return EncodeURI(DecodedURI.SchemeType, DecodedURI.Scheme, DecodedURI.AuthorityFilename, DecodedURI.Path,
                   DecodedURI.Query, DecodedURI.Fragment);
}

std::string TURIHelper::AuthorityToFilename(const std::string& Authority) {
  auto colonsToBackslashes = [](std::string s) {
    for (char& c : s)
      if (c == ':') c = '\\';
    return s;
  };
  std::string result;
  size_t drive = Authority.find("::");
  if (drive == std::string::npos)
    result = colonsToBackslashes(Authority);
  else
    result = colonsToBackslashes(Authority.substr(0, drive)) + ":\\" + colonsToBackslashes(Authority.substr(drive + 2));
  return URLDecode(result);
}

std::string TURIHelper::FilenameToAuthority(const std::string& FileName) {
  if (FileName.empty()) return std::string();
  std::string name = FileName;
  if (name[0] == '[') name = name.size() >= 2 ? name.substr(1, name.size() - 2) : std::string();
  // In a drive-form name ':' is the drive's and every '\' a delimiter; any other name
  // (a local name on Linux) may hold ':' as an ordinary character.
  bool driveForm = name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':';
  size_t drive = driveForm ? name.find(":\\") : std::string::npos;
  // The authority is decoded twice on the way in (once from the URI, once as a file
  // name), so characters that either decoding would change are escaped twice; those
  // that would end the authority or the URI early ('#', '?', ']') once.
  std::string result;
  result.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (i == drive) {
      result += "::";
      ++i;
    } else if (b == '\\') {
      result += ':';
    } else if (b == ':') {
      result += driveForm ? ":" : "%253A";
    } else if (b == '%') {
      result += "%2525";
    } else if (b == '#' || b == '?' || b == ']' || b < 0x21 || b > 0x7E) {
      AppendEscape(result, b);
    } else {
      result += char(b);
    }
  }
  // The name's trailing delimiter does not survive.
  if (!result.empty() && result.back() == ':') result.pop_back();
  return result;
}

std::string TURIHelper::URLEncode(const std::string& URL) {
  std::string out;
  out.reserve(URL.size());
  for (size_t i = 0; i < URL.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(URL[i]);
    if (StartsEscape(URL, i)) {
      out.append(URL, i, 3);
      i += 2;
    } else if (b < 0x21 || b > 0x7E) {
      AppendEscape(out, b);
    } else {
      out += char(b);
    }
  }
  return out;
}

std::string TURIHelper::URLDecode(const std::string& URL) {
  std::string out;
  out.reserve(URL.size());
  for (size_t i = 0; i < URL.size(); ++i) {
    if (StartsEscape(URL, i)) {
      out += char(HexValue(URL[i + 1]) * 16 + HexValue(URL[i + 2]));
      i += 2;
    } else {
      out += URL[i];
    }
  }
  return out;
}

std::string TURIHelper::EncodeURIPath(const std::string& Path) { return EscapeDecodable(Path, true, true); }

std::string TURIHelper::ExcludeTrailingPathDelimiter(const std::string& Path, char Delimiter) {
  if (!Path.empty() && Path.back() == Delimiter) return Path.substr(0, Path.size() - 1);
  return Path;
}

std::string TURIHelper::IncludeTrailingPathDelimiter(const std::string& Path, char Delimiter) {
  if (Path.empty() || Path.back() == Delimiter) return Path;
  return Path + Delimiter;
}

std::string TURIHelper::ExcludeLeadingPathDelimiter(const std::string& Path, char Delimiter) {
  if (!Path.empty() && Path.front() == Delimiter) return Path.substr(1);
  return Path;
}

std::string TURIHelper::ExtractFilePath(const std::string& URI, char Delimiter) {
  size_t p = URI.rfind(Delimiter);
  return p == std::string::npos ? std::string() : URI.substr(0, p);
}

std::string TURIHelper::ExtractFileName(const std::string& URI, char Delimiter) {
  size_t p = URI.rfind(Delimiter);
  return p == std::string::npos ? URI : URI.substr(p + 1);
}

std::string TURIHelper::ExtractFileExt(const std::string& URI, char Delimiter) {
  for (size_t i = URI.size(); i-- > 0;) {
    if (URI[i] == Delimiter) break;
    if (URI[i] == '.') return URI.substr(i);
  }
  return std::string();
}

std::string TURIHelper::ExtractFileNameWithoutExt(const std::string& URI, char Delimiter) {
  std::string name = ExtractFileName(URI, Delimiter);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string TURIHelper::ChangeFileExt(const std::string& URI, const std::string& NewFileExt, char Delimiter) {
  for (size_t i = URI.size(); i-- > 0;) {
    if (URI[i] == Delimiter) break;
    if (URI[i] == '.') return URI.substr(0, i) + NewFileExt;
  }
  return URI + NewFileExt;
}

std::string TURIHelper::ChangeFileName(const std::string& URI, const std::string& NewFilename, char Delimiter) {
  return Join({ExtractFilePath(URI, Delimiter), NewFilename}, Delimiter);
}

std::string TURIHelper::Join(const std::vector<std::string>& Paths, char Delimiter) {
  if (Paths.empty()) return std::string();
  std::string result = Paths[0];
  for (size_t i = 1; i < Paths.size(); ++i) {
    const std::string& part = Paths[i];
    size_t start = part.find_first_not_of(Delimiter);
    if (start == std::string::npos) continue;
    if (!result.empty() && result.back() != Delimiter) result += Delimiter;
    result.append(part, start, std::string::npos);
  }
  return result;
}

std::string TURIHelper::ExpandRelativeFilename(const std::string& Relative, const std::string& Base,
                                               char Delimiter) {
  std::string result = ExcludeTrailingPathDelimiter(Base, Delimiter);
  // The part of the result that ".." may not remove: "scheme:/" (so that "scheme:/" plus
  // "/name" still reads "scheme://name") or "scheme://[authority]", a drive, or the
  // server of a UNC name. A Base that starts with the delimiter is rooted: its root is
  // the empty result, and names are appended to it with a delimiter.
  size_t rootLength = 0;
  bool rooted = !Base.empty() && Base[0] == Delimiter;
  std::string scheme;
  switch (GetScheme(Base, scheme)) {
    case stProtocol: {
      size_t p = Base.find("://");
      rootLength = p + 2;
      if (p + 3 < result.size() && result[p + 3] == '[') {
        size_t close = result.find(']', p + 3);
        if (close != std::string::npos) rootLength = close + 1;
      }
      break;
    }
    case stUNC: {
      size_t start = (Base.size() > 2 && Base[2] == '?') ? 4 : 2;
      size_t end = start < result.size() ? result.find('\\', start) : std::string::npos;
      rootLength = end == std::string::npos ? result.size() : end;
      break;
    }
    default:
      if (IsDriveForm(Base)) rootLength = 2;
      break;
  }
  if (rootLength > result.size()) rootLength = result.size();
  for (const std::string& piece : SplitPieces(Relative, Delimiter)) {
    if (piece == "..") {
      if (result.empty()) return std::string();
      size_t p = result.rfind(Delimiter);
      size_t newLength = p == std::string::npos ? 0 : p;
      if (newLength < rootLength) return std::string();
      result.resize(newLength);
    } else if (piece == ".") {
      continue;
    } else if (result.empty() && !rooted) {
      result = piece;
    } else {
      result += Delimiter;
      result += piece;
    }
  }
  return result;
}

std::string TURIHelper::ExtractRelativePath(const std::string& Base, const std::string& Relative, char Delimiter) {
  if (!PathCase::StartsText(Base, Relative)) return std::string();
  return ExcludeLeadingPathDelimiter(Relative.substr(Base.size()), Delimiter);
}
