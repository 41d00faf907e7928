// TURIHelper: the text rules of the names every file is reached by. A name is a scheme
// URI (scheme://[authority]/path?query#fragment), a UNC path (\\server\share\...), a
// drive path (C:\...) or, on Linux, a local absolute name beginning with '/'. The class
// has no state: it classifies names, splits and builds them, percent-encodes, and does
// path arithmetic for any one-character path delimiter.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

class TURIHelper {
 public:
  enum TSchemeType { stProtocol, stUNC, stFile, stUnknown };

  struct TDecodedURI {
    std::string Scheme;             // lower-cased scheme, "\\" for UNC, else empty
    std::string Path;               // percent-decoded for scheme URIs
    std::string AuthorityFilename;  // the bracketed authority as a local file name
    std::string AuthorityRaw;       // the authority as written (decoded once)
    std::string Query;              // after the first '?', not decoded
    std::string Fragment;           // after the first '#', percent-decoded
    TSchemeType SchemeType = stUnknown;
  };

  TURIHelper() = delete;

  static TSchemeType GetScheme(const std::string& URI, std::string& Scheme);
  static std::string GetScheme(const std::string& URI);

  // False for a name of no known form (the record then stays cleared).
  static bool DecodeURI(const std::string& URI, TDecodedURI& DecodedURI);
  // Writes the characters of Path and Fragment that decoding would change as escapes,
  // so that DecodeURI gives the same parts back.
  static std::string EncodeURI(TSchemeType SchemeType, const std::string& Scheme,
                               const std::string& AuthorityFilename, const std::string& Path,
                               const std::string& Query, const std::string& Fragment);
  static std::string EncodeURI(const TDecodedURI& DecodedURI);

  static std::string AuthorityToFilename(const std::string& Authority);
  static std::string FilenameToAuthority(const std::string& FileName);

  static std::string URLEncode(const std::string& URL);
  static std::string URLDecode(const std::string& URL);
  // A path for use after "scheme://": bytes outside '!'..'~' and the characters that
  // decoding would change ('%' before two hex digits, '#', '?') are escaped.
  static std::string EncodeURIPath(const std::string& Path);

  static std::string ExcludeTrailingPathDelimiter(const std::string& Path, char Delimiter);
  static std::string IncludeTrailingPathDelimiter(const std::string& Path, char Delimiter);
  static std::string ExcludeLeadingPathDelimiter(const std::string& Path, char Delimiter);

  static std::string ExtractFilePath(const std::string& URI, char Delimiter);
  static std::string ExtractFileName(const std::string& URI, char Delimiter);
  static std::string ExtractFileExt(const std::string& URI, char Delimiter);
  static std::string ExtractFileNameWithoutExt(const std::string& URI, char Delimiter);

  static std::string ChangeFileExt(const std::string& URI, const std::string& NewFileExt, char Delimiter);
  static std::string ChangeFileName(const std::string& URI, const std::string& NewFilename, char Delimiter);

  static std::string Join(const std::vector<std::string>& Paths, char Delimiter);
  static std::string Join(const std::vector<std::string>& Paths) { return Join(Paths, '/'); }

  // Applies the segments of Relative ("..", "." and names) to Base. '' when the ".."
  // segments climb above the start of Base (its scheme and authority, its drive, its
  // root, or the first segment of a relative Base).
  static std::string ExpandRelativeFilename(const std::string& Relative, const std::string& Base, char Delimiter);
  // The rest of Relative after Base (compared without regard to case), or ''.
  static std::string ExtractRelativePath(const std::string& Base, const std::string& Relative, char Delimiter);
};
