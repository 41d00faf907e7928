/*
 * Pins down the text rules of the URI helper: splitting a name into scheme, authority, path, query
 * and fragment, putting the parts together again, and resolving relative names against a base.
 * Most cases sit in two parameterised tables, one comparing each decoded field and one comparing
 * the text a small function returns. The plain tests at the end check that encoding and decoding
 * undo each other and that malformed or very long input has a defined result. Everything works on
 * strings alone, so no file named here has to exist.
 */
#include "vfs/VFS.URI.h"

#include <gtest/gtest.h>

#include <functional>

namespace uri_test {

namespace {

using H = TURIHelper;

// One input with the fields expected from it. AuthorityRaw is the authority after one round of
// percent decoding, without brackets; AuthorityFilename is the local file or server name derived
// from it. For a UNC name the raw form keeps its leading backslashes, so "\\server" stands beside
// "server".
struct DecodeRow {
  std::string URI;
  H::TSchemeType Type;
  std::string Scheme, AuthorityRaw, AuthorityFilename, Path, Query, Fragment;
  bool Result;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeRow. Without it a failing row would be reported as a dump of raw bytes.
void PrintTo(const DecodeRow& r, std::ostream* os) { *os << r.URI; }

class DecodeURITable : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(DecodeURITable, DecodesEveryField) {
  const DecodeRow& row = GetParam();
  H::TDecodedURI d;
  // The fields are compared for failing rows too: a name that can't be decoded must leave
  // stUnknown and empty texts behind.
  EXPECT_EQ(H::DecodeURI(row.URI, d), row.Result);
  EXPECT_EQ(d.SchemeType, row.Type);
  EXPECT_EQ(d.Scheme, row.Scheme);
  EXPECT_EQ(d.AuthorityRaw, row.AuthorityRaw);
  EXPECT_EQ(d.AuthorityFilename, row.AuthorityFilename);
  EXPECT_EQ(d.Path, row.Path);
  EXPECT_EQ(d.Query, row.Query);
  EXPECT_EQ(d.Fragment, row.Fragment);
  std::string scheme;
  // GetScheme has to agree with the full decoding on both type and scheme, including the
  // lower-case form of the scheme.
  EXPECT_EQ(H::GetScheme(row.URI, scheme), row.Type);
  EXPECT_EQ(scheme, row.Scheme);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DecodeURITable,
    ::testing::Values(
        DecodeRow{R"(C:\Photos\a.jpg)", H::stFile, "", "", "", R"(C:\Photos\a.jpg)", "", "", true},
        DecodeRow{R"(\\server\share\a.jpg)", H::stUNC, R"(\\)", R"(\\server)", "server", R"(share\a.jpg)", "", "",
                  true},
        DecodeRow{"file:///C:/x/a%20b.jpg", H::stProtocol, "file", "", "", "/C:/x/a b.jpg", "", "", true},
        DecodeRow{"APP://presets/frames/x.png", H::stProtocol, "app", "", "", "presets/frames/x.png", "", "", true},
        DecodeRow{"package://[basic]/frames/x.png", H::stProtocol, "package", "basic", "basic", "frames/x.png", "", "",
                  true},
        DecodeRow{"zip://[C::Data:pics.zip]/img/a.jpg#top", H::stProtocol, "zip", "C::Data:pics.zip",
                  R"(C:\Data\pics.zip)", "img/a.jpg", "", "top", true},
        DecodeRow{"C:", H::stUnknown, "", "", "", "", "", "", false}));

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, DecodeURITable,
    ::testing::Values(
        DecodeRow{R"(C:\a://b)", H::stProtocol, R"(c:\a)", "", "", "b", "", "", true},
        DecodeRow{"ZIP://x", H::stProtocol, "zip", "", "", "x", "", "", true},
        DecodeRow{"s://p#f?q", H::stProtocol, "s", "", "", "p", "", "f?q", true},
        DecodeRow{"s://p?q=1#f", H::stProtocol, "s", "", "", "p", "q=1", "f", true},
        DecodeRow{"s://[abc", H::stProtocol, "s", "", "", "[abc", "", "", true},
        DecodeRow{"s://[abc]", H::stProtocol, "s", "abc", "abc", "", "", "", true},
        DecodeRow{"s://[%2541]/p", H::stProtocol, "s", "%41", "A", "p", "", "", true},
        DecodeRow{R"(\\)", H::stUNC, R"(\\)", R"(\\)", "", "", "", "", true},
        DecodeRow{R"(\\server)", H::stUNC, R"(\\)", R"(\\server)", "server", "", "", "", true},
        DecodeRow{R"(\\?\C:\x)", H::stUNC, R"(\\)", R"(\\?\C:)", "C:", "x", "", "", true},
        DecodeRow{R"(C:\)", H::stFile, "", "", "", R"(C:\)", "", "", true},
        DecodeRow{"relative.jpg", H::stUnknown, "", "", "", "", "", "", false}));

// The local names of Linux and what they look like inside scheme URIs.
INSTANTIATE_TEST_SUITE_P(
    LinuxRows, DecodeURITable,
    ::testing::Values(
        DecodeRow{"/home/u/a b.jpg", H::stFile, "", "", "", "/home/u/a b.jpg", "", "", true},
        DecodeRow{"/", H::stFile, "", "", "", "/", "", "", true},
        DecodeRow{"file:///home/u/a%20b.jpg", H::stProtocol, "file", "", "", "/home/u/a b.jpg", "", "", true},
        DecodeRow{"zip://[/home/u/pics.zip]/img/a.jpg", H::stProtocol, "zip", "/home/u/pics.zip",
                  "/home/u/pics.zip", "img/a.jpg", "", "", true},
        DecodeRow{"zip://[/home/u/a%253Ab.zip]/x", H::stProtocol, "zip", "/home/u/a%3Ab.zip", "/home/u/a:b.zip", "x",
                  "", "", true},
        DecodeRow{"app://frames/a%23b%3F.png", H::stProtocol, "app", "", "", "frames/a#b?.png", "", "", true}));

// Compute holds the call instead of its result, so the helper runs inside the test body and a
// failure or exception is charged to its own row.
struct TextRow {
  std::string Name;
  std::function<std::string()> Compute;
  std::string Expected;
};

// Shows the row by its name, since a stored function has no readable form.
void PrintTo(const TextRow& r, std::ostream* os) { *os << r.Name; }

class URITextTable : public ::testing::TestWithParam<TextRow> {};

TEST_P(URITextTable, GivesTheExpectedText) { EXPECT_EQ(GetParam().Compute(), GetParam().Expected); }

INSTANTIATE_TEST_SUITE_P(
    Examples, URITextTable,
    ::testing::Values(
        TextRow{"FilenameToAuthority_DrivePath", [] { return H::FilenameToAuthority(R"(C:\Data\pics.zip)"); },
                "C::Data:pics.zip"},
        TextRow{"FilenameToAuthority_TrailingDelimiterLost", [] { return H::FilenameToAuthority(R"(C:\Data\)"); },
                "C::Data"},
        TextRow{"FilenameToAuthority_Blank", [] { return H::FilenameToAuthority(R"(C:\My Files\x.zip)"); },
                "C::My%20Files:x.zip"},
        TextRow{"AuthorityToFilename", [] { return H::AuthorityToFilename("C::Data:pics.zip"); },
                R"(C:\Data\pics.zip)"},
        TextRow{"URLEncode", [] { return H::URLEncode("a%2fb c"); }, "a%2fb%20c"},
        TextRow{"URLDecode", [] { return H::URLDecode("a+b%41"); }, "a+bA"},
        TextRow{"Join_Delimiters", [] { return H::Join({"a/", "/b"}); }, "a/b"},
        TextRow{"Join_EmptyFirst", [] { return H::Join({"", "b"}); }, "b"},
        TextRow{"Join_EmptyLast", [] { return H::Join({"a", ""}); }, "a"},
        TextRow{"Join_Scheme", [] { return H::Join({"app://", "x"}); }, "app://x"},
        TextRow{"ExtractFileExt_LastDot", [] { return H::ExtractFileExt("a/b.tar.gz", '/'); }, ".gz"},
        TextRow{"ExtractFileExt_DotInFolder", [] { return H::ExtractFileExt("dir.d/file", '/'); }, ""},
        TextRow{"ExtractFileName_NoSlash", [] { return H::ExtractFileName("noslash", '/'); }, "noslash"},
        TextRow{"ExtractFilePath_NoSlash", [] { return H::ExtractFilePath("noslash", '/'); }, ""},
        TextRow{"ExpandRelativeFilename_Segments", [] { return H::ExpandRelativeFilename("../b/./c", "x/y/", '/'); },
                "x/b/c"},
        TextRow{"ExpandRelativeFilename_UpToEmpty", [] { return H::ExpandRelativeFilename("..", "x", '/'); }, ""},
        TextRow{"ExtractRelativePath_IgnoresCase",
                [] { return H::ExtractRelativePath("APP://A", "app://a/b/c", '/'); }, "b/c"}));

// Adding a delimiter leaves empty text empty, since a lone "/" would name the root. The exclude
// functions take off a single delimiter, so "a//" becomes "a/". An unknown scheme type encodes to
// "?". With "a.d/b" the dot belongs to the folder, so ChangeFileExt appends the new extension
// instead of replacing "d/b". An empty relative name returns the base without its trailing
// delimiter.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, URITextTable,
    ::testing::Values(
        TextRow{"EncodeURI_Unknown", [] { return H::EncodeURI(H::stUnknown, "", "", "x", "", ""); }, "?"},
        TextRow{"ExtractRelativePath_NotBelowBase", [] { return H::ExtractRelativePath("a/b", "c/d", '/'); }, ""},
        TextRow{"IncludeTrailingPathDelimiter_Empty", [] { return H::IncludeTrailingPathDelimiter("", '/'); }, ""},
        TextRow{"IncludeTrailingPathDelimiter_Adds", [] { return H::IncludeTrailingPathDelimiter("a", '\\'); },
                R"(a\)"},
        TextRow{"ExcludeTrailingPathDelimiter_One", [] { return H::ExcludeTrailingPathDelimiter("a//", '/'); }, "a/"},
        TextRow{"ExcludeLeadingPathDelimiter_One", [] { return H::ExcludeLeadingPathDelimiter("//a", '/'); }, "/a"},
        TextRow{"Join_EmptyArray", [] { return H::Join(std::vector<std::string>{}); }, ""},
        TextRow{"Join_Backslash", [] { return H::Join({R"(C:\a)", "b"}, '\\'); }, R"(C:\a\b)"},
        TextRow{"FilenameToAuthority_Bracketed", [] { return H::FilenameToAuthority("[basic]"); }, "basic"},
        TextRow{"FilenameToAuthority_Empty", [] { return H::FilenameToAuthority(""); }, ""},
        TextRow{"URLEncode_Umlaut", [] { return H::URLEncode("\xC3\xA4"); }, "%C3%A4"},
        TextRow{"URLEncode_Reserved", [] { return H::URLEncode("/:?#[]+%"); }, "/:?#[]+%"},
        TextRow{"URLDecode_LowerHex", [] { return H::URLDecode("%c3%a4"); }, "\xC3\xA4"},
        TextRow{"ExtractFileNameWithoutExt", [] { return H::ExtractFileNameWithoutExt("a.b/c.d.e", '/'); }, "c.d"},
        TextRow{"ExtractFileNameWithoutExt_Empty", [] { return H::ExtractFileNameWithoutExt("", '/'); }, ""},
        TextRow{"ChangeFileExt_Replace", [] { return H::ChangeFileExt("a/b.jpg", ".png", '/'); }, "a/b.png"},
        TextRow{"ChangeFileExt_Append", [] { return H::ChangeFileExt("a.d/b", ".png", '/'); }, "a.d/b.png"},
        TextRow{"ChangeFileExt_Remove", [] { return H::ChangeFileExt("a/b.jpg", "", '/'); }, "a/b"},
        TextRow{"ChangeFileName", [] { return H::ChangeFileName("a/b/c.jpg", "d.png", '/'); }, "a/b/d.png"},
        TextRow{"ChangeFileName_NoDelimiter", [] { return H::ChangeFileName("c.jpg", "d.png", '/'); }, "d.png"},
        TextRow{"ExpandRelativeFilename_SchemeBase",
                [] { return H::ExpandRelativeFilename("../sub/x.png", "app://presets/frames/", '/'); },
                "app://presets/sub/x.png"},
        TextRow{"ExpandRelativeFilename_EmptyRelative", [] { return H::ExpandRelativeFilename("", "x/y/", '/'); },
                "x/y"}));

// Linux names: a local absolute name, ':' as an ordinary character, and ".." runs that
// would climb above the start of the base.
INSTANTIATE_TEST_SUITE_P(
    LinuxRows, URITextTable,
    ::testing::Values(
        TextRow{"FilenameToAuthority_LocalName", [] { return H::FilenameToAuthority("/home/u/My Pics.zip"); },
                "/home/u/My%20Pics.zip"},
        TextRow{"FilenameToAuthority_Colon", [] { return H::FilenameToAuthority("/home/u/a:b.zip"); },
                "/home/u/a%253Ab.zip"},
        TextRow{"AuthorityToFilename_LocalName", [] { return H::AuthorityToFilename("/home/u/pics.zip"); },
                "/home/u/pics.zip"},
        TextRow{"Join_LocalName", [] { return H::Join({"/home/u", "a.jpg"}); }, "/home/u/a.jpg"},
        TextRow{"ExpandRelativeFilename_LocalBase", [] { return H::ExpandRelativeFilename("../b", "/home/u/", '/'); },
                "/home/b"},
        TextRow{"ExpandRelativeFilename_ToRoot", [] { return H::ExpandRelativeFilename("../x", "/a", '/'); }, "/x"},
        TextRow{"ExpandRelativeFilename_AboveRoot",
                [] { return H::ExpandRelativeFilename("../../etc/passwd", "/a", '/'); }, ""},
        TextRow{"ExpandRelativeFilename_AboveRelativeBase",
                [] { return H::ExpandRelativeFilename("../../../etc/passwd", "x/y/", '/'); }, ""},
        TextRow{"ExpandRelativeFilename_RelativeBaseEmptied",
                [] { return H::ExpandRelativeFilename("../x", "a", '/'); }, "x"},
        TextRow{"ExpandRelativeFilename_EmptyBase", [] { return H::ExpandRelativeFilename("a/b", "", '/'); }, "a/b"},
        TextRow{"ExpandRelativeFilename_AboveScheme",
                [] { return H::ExpandRelativeFilename("../../../x", "app://presets/frames/", '/'); }, ""},
        TextRow{"ExpandRelativeFilename_SchemeRoot",
                [] { return H::ExpandRelativeFilename("../../x", "app://presets/frames/", '/'); }, "app://x"},
        TextRow{"ExpandRelativeFilename_AboveAuthority",
                [] { return H::ExpandRelativeFilename("../../x", "zip://[/home/u/p.zip]/img", '/'); }, ""},
        TextRow{"ExpandRelativeFilename_AuthorityRoot",
                [] { return H::ExpandRelativeFilename("../x", "zip://[/home/u/p.zip]/img", '/'); },
                "zip://[/home/u/p.zip]/x"},
        TextRow{"ExpandRelativeFilename_AboveDrive",
                [] { return H::ExpandRelativeFilename(R"(..\..\x)", R"(C:\a)", '\\'); }, ""},
        TextRow{"ExpandRelativeFilename_DriveRoot",
                [] { return H::ExpandRelativeFilename(R"(..\x)", R"(C:\a)", '\\'); }, R"(C:\x)"}));

TEST(URIEncode, RebuildsTheTableRows) {
  H::TDecodedURI d;
  // The same d is filled again and again below, so each decoding has to replace what the one
  // before it left, such as the fragment "top" from this row.
  ASSERT_TRUE(H::DecodeURI("zip://[C::Data:pics.zip]/img/a.jpg#top", d));
  EXPECT_EQ(H::EncodeURI(d), "zip://[C::Data:pics.zip]/img/a.jpg#top");
  ASSERT_TRUE(H::DecodeURI(R"(\\server\share\a.jpg)", d));
  // A UNC name is put together from the raw authority and the path, so no scheme separator may
  // appear in it.
  EXPECT_EQ(H::EncodeURI(d), R"(\\server\share\a.jpg)");
  ASSERT_TRUE(H::DecodeURI(R"(C:\Photos\a.jpg)", d));
  EXPECT_EQ(H::EncodeURI(d), R"(C:\Photos\a.jpg)");
  ASSERT_TRUE(H::DecodeURI("package://[basic]/frames/x.png", d));
  EXPECT_EQ(H::EncodeURI(d), "package://[basic]/frames/x.png");
  // Empty parts leave no trace: no brackets for the authority and no '#' for the fragment. The
  // query gets its '?' from the encoder, not from the caller.
  EXPECT_EQ(H::EncodeURI(H::stProtocol, "app", "", "presets/x.png", "a=1", ""), "app://presets/x.png?a=1");
}

// Names holding the characters that decoding changes must come back unchanged through a
// scheme URI, in the path, the fragment and the bracketed file name.
TEST(URIEncode, DecodingGivesBackWhatWasEncoded) {
  // The parts as a caller holds them, unescaped. Authority is a local file name here, not the
  // colon notation used inside the brackets.
  struct Case {
    std::string Authority, Path, Fragment;
  };
  // Each row would be misread if one character went out unescaped. A '#' or '?' in the path would
  // start a fragment or query, "100%41" would come back as "100A", and "[x]" at the start would be
  // taken for an authority. In the archive name ']' would close the bracket early and ':' would
  // pass for a delimiter.
  const Case cases[] = {
      {"", "photos/a#1.jpg", ""},
      {"", "photos/what?.jpg", ""},
      {"", "photos/100%41.jpg", ""},
      {"", "photos/50%.jpg", "f%41#x"},
      {"", "[x]/y.png", ""},
      {"/home/u/a#b?c%41:d].zip", "img/a b.jpg", "top"},
      {R"(C:\My Files\100%20.zip)", "a.jpg", ""},
      {"/home/\xC3\xA4/x.zip", "\xC3\xA4.png", "\xC3\xA4"},
  };
  for (const Case& c : cases) {
    // The query stays empty, so a '?' found while decoding could come just from a path, authority
    // or fragment that was not escaped.
    std::string uri = H::EncodeURI(H::stProtocol, "zip", c.Authority, c.Path, "", c.Fragment);
    H::TDecodedURI d;
    // A fatal check, because the fields compared below mean nothing after a failed decoding. It
    // ends the whole test, so later rows are then not tried.
    ASSERT_TRUE(H::DecodeURI(uri, d)) << uri;
    // The comparison uses the file name and not AuthorityRaw, which still holds the colon notation
    // and one level of escapes.
    EXPECT_EQ(d.AuthorityFilename, c.Authority) << uri;
    EXPECT_EQ(d.Path, c.Path) << uri;
    EXPECT_EQ(d.Fragment, c.Fragment) << uri;
  }
  // Unlike URLEncode, which lets '#' through, the path encoder escapes it as "%23". The slashes
  // stay, as they separate the folders.
  EXPECT_EQ(H::EncodeURIPath("/home/u/a b#1.jpg"), "/home/u/a%20b%231.jpg");
}

TEST(URIBadInput, GivesClearResultsWithoutCrashing) {
  H::TDecodedURI d;
  // Empty input is refused, and the type is still set, so a caller can read it after a failure.
  EXPECT_FALSE(H::DecodeURI("", d));
  EXPECT_EQ(d.SchemeType, H::stUnknown);
  // Invalid escapes are copied as they are.
  EXPECT_EQ(H::URLDecode("%"), "%");
  EXPECT_EQ(H::URLDecode("%4"), "%4");
  // "%G" is no escape and is copied. The next '%' is followed by "%4", which is not a pair of hex
  // digits, so it is copied as well; then "%41" gives "A".
  EXPECT_EQ(H::URLDecode("%G1%%41"), "%G1%A");
  // The encoder doesn't touch '%' whether or not a valid escape follows.
  EXPECT_EQ(H::URLEncode("%G1%"), "%G1%");
  // NUL bytes are data, escaped on the way out.
  std::string withNul("a\0b", 3);
  // The string above was built with its length, 3, because a plain literal would end at the NUL
  // byte.
  EXPECT_EQ(H::URLEncode(withNul), "a%00b");
  EXPECT_EQ(H::URLDecode("a%00b"), withNul);
  // An unknown scheme still decodes; finding a handler for it is the file system's job.
  ASSERT_TRUE(H::DecodeURI("nosuch://x/y", d));
  EXPECT_EQ(d.Scheme, "nosuch");
  // Very long names.
  std::string longName(10000, 'a');
  // The long name stands in both path and fragment, so neither part may be cut to a fixed length.
  ASSERT_TRUE(H::DecodeURI("app://" + longName + "#" + longName, d));
  EXPECT_EQ(d.Path.size(), 10000u);
  std::string dots;
  // With 2500 steps up from a base two folders deep, the name leaves the root at the third step.
  // The result is then empty, not a name clamped to the root.
  for (int i = 0; i < 2500; ++i) dots += "../";
  EXPECT_EQ(H::ExpandRelativeFilename(dots + "x", "/a/b", '/'), "");
  // The root already ends in the delimiter, so no second one is added.
  EXPECT_EQ(H::ExpandRelativeFilename(longName, "/", '/'), "/" + longName);
  // A lone opening bracket has no name inside, so the authority is empty.
  EXPECT_EQ(H::FilenameToAuthority("["), "");
  // The first ':' is kept as a drive colon although no letter precedes it, and the second becomes
  // the backslash.
  EXPECT_EQ(H::AuthorityToFilename("::"), R"(:\)");
}

}  // namespace

}  // namespace uri_test
