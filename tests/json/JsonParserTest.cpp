/*
 * Pins down what the JSON parser makes of text in its strict and lenient modes, whether the text
 * comes as a string, a byte stream or a file. Small helpers wrap the parse calls, so a test feeds
 * a literal and compares the compact text of the result; a null result means the input was
 * rejected. Tables of accepted and rejected texts come first, then nesting depth, huge tokens,
 * error codes, encodings and long streams. The closing test writes parsed documents and parses
 * them again. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/Classes.h"
#include "framework/StreamImp.h"
#include "json/jsonobject.h"
#include "tests/support/TestSupport.h"

namespace json_parser_test {

namespace {

// A null value becomes a marker text, so a failed parse shows as a mismatch instead of a null
// dereference. Escaped output keeps the expected strings in ASCII.
std::string Compact(const IPtr<IJsonObject>& v) { return v ? v->AsJSon(false, true) : std::string("<nil>"); }

// Strictness and partial are independent: partial lets text follow the first complete value.
// Strict "1 2" gives 1 with it and null without it.
IPtr<IJsonObject> Strict(std::string_view s, bool partial = true) { return TJsonObject::ParseString(s, true, partial); }
IPtr<IJsonObject> Lenient(std::string_view s, bool partial = true) { return TJsonObject::ParseString(s, false, partial); }

// Writing leaves the position at the end of the data, so it must go back to 0 or the parser would
// find nothing to read. Unlike a string, the bytes carry no declared encoding, so this is the way
// in for the encoding tests.
IPtr<IJsonObject> FromBytes(const std::string& bytes, bool strict = false) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  return TJsonObject::ParseStream(s, strict);
}

// Low byte first: U+20AC becomes AC 20. A surrogate pair goes out as its two units in order. No
// byte-order mark is added; a caller that wants one puts it in front.
std::string LE(std::u16string_view s) {
  std::string r;
  for (char16_t u : s) r += std::string{char(u & 0xFF), char(u >> 8)};
  return r;
}
// High byte first: U+20AC becomes 20 AC.
std::string BE(std::u16string_view s) {
  std::string r;
  for (char16_t u : s) r += std::string{char(u >> 8), char(u & 0xFF)};
  return r;
}

// Nest(2, "1") is [[1]]; an empty inner text leaves the innermost array empty, which matters for
// counting levels.
std::string Nest(int n, const std::string& inner) { return std::string(size_t(n), '[') + inner + std::string(size_t(n), ']'); }

// The kind is checked beside the text because the text alone cannot show it: "1e2" is written as
// 100 yet is a double, and "1." is written as 1 yet is a currency.
struct Accepted {
  const char* text;
  bool strict;
  const char* compact;  // escaped compact text of the result
  TJsonType kind;
};

// The cases leave out the partial argument, so they also hold its default: the first one passes
// only because trailing text is tolerated.
TEST(JsonParser, AcceptedDialect) {
  // A number with a point and few decimals is a currency (1.5), while five decimals (1.12345) or
  // an exponent make it a double. In 'it''s' the second quote ends the string and the rest counts
  // as trailing text. Of two equal names the later value wins. Members are not written in the
  // order of the text: a, b comes out as b, a.
  const Accepted cases[] = {
      {"{\"a\":1} trailing", false, "{\"a\":1}", stObject},
      {"{a:1, b:two words}", false, "{\"b\":\"two words\",\"a\":1}", stObject},
      {"{'k':'v'}", false, "{\"k\":\"v\"}", stObject},
      {"{'k':'v'}", true, "{\"k\":\"v\"}", stObject},
      {"[1,2,]", true, "[1,2]", stArray},
      {"{\"a\":1,}", true, "{\"a\":1}", stObject},
      {"[,1]", false, "[\"\",1]", stArray},
      {"1.5", true, "1.5", stCurrency},
      {"1.12345", true, "1.12345", stDouble},
      {"1e2", true, "100", stDouble},
      {"15", true, "15", stInt},
      {"1.", true, "1", stCurrency},
      {"007", true, "7", stInt},
      {"00.50", true, "0.5", stCurrency},
      {"-0.25", true, "-0.25", stCurrency},
      {"2.", true, "2", stCurrency},
      {"-0", true, "0", stInt},
      {"99999999999999999999", true, "1E20", stDouble},
      {"1e400", true, "null", stDouble},
      {"True", false, "\"True\"", stString},
      {"true", true, "true", stBoolean},
      {"nullx", false, "\"nullx\"", stString},
      {"[null, true_1]", false, "[null,\"true_1\"]", stArray},
      {"[red green ]", false, "[\"red green\"]", stArray},
      {"/* c */ [1 // line\n, 2]", true, "[1,2]", stArray},
      {"[1 /* a ** b */ ,2]", true, "[1,2]", stArray},
      {"1 /* swallowed **/ x", true, "1", stInt},
      {"\"\\u00e9\\x41\\q\"", true, "\"\\u00e9Aq\"", stString},
      {"\"\\ud83d\\ude00\"", true, "\"\\ud83d\\ude00\"", stString},
      {"\"a\\/b\\'c\"", true, "\"a\\/b'c\"", stString},
      {"'it''s'", false, "\"it\"", stString},
      {"\"line\nbreak\ttab\"", true, "\"line\\nbreak\\ttab\"", stString},
      {"{\"a\":1,\"a\":2}", true, "{\"a\":2}", stObject},
      {"(1)", true, "1", stInt},
      {"", false, "\"\"", stString},
      {"  \t\r\n ", false, "\"\"", stString},
      {"{\xC3\xA9t\xC3\xA9:1}", false, "{\"\\u00e9t\\u00e9\":1}", stObject},
      {"{\xE2\x82\xAC:1}", true, "{\"\\u20ac\":1}", stObject},
      {"{a b :1}", false, "{\"a b \":1}", stObject},
  };
  for (const Accepted& k : cases) {
    SCOPED_TRACE(std::string(k.strict ? "strict: " : "lenient: ") + k.text);
    IPtr<IJsonObject> v = TJsonObject::ParseString(k.text, k.strict);
    ASSERT_TRUE(v);
    EXPECT_EQ(Compact(v), k.compact);
    EXPECT_EQ(v->GetDataType(), k.kind);
  }
  // Raw counts ten-thousandths: 1.5 is 15000 and -0.25 is -2500.
  EXPECT_EQ(Lenient("1.5")->AsCurrency().Raw, 15000);
  EXPECT_EQ(Lenient("-0.25")->AsCurrency().Raw, -2500);
  EXPECT_TRUE(Lenient("{}")->IsType(stObject));
  EXPECT_TRUE(ParseJSONText("[]")->IsType(stArray));
  EXPECT_TRUE(ParseJSONText("null")->IsType(stNull));
}

// Cases marked lenient fail although that mode forgives more. Empty text and {a:1} are listed as
// strict only, since the lenient mode accepts both. A text with nothing but a comment holds no
// value and fails even there.
TEST(JsonParser, MalformedInputGivesNil) {
  const struct {
    const char* text;
    bool strict;
  } cases[] = {
      {"", true},
      {"{a:1}", true},
      {"{\"b\":two}", true},
      {"[,1]", true},
      {"[1 2]", false},
      {"{\"a\" 1}", false},
      {"{\"a\":1 \"b\":2}", false},
      {"{,}", false},
      {"{:1}", false},
      {"[1,2", false},
      {"{\"a\":1", false},
      {"[1,", false},
      {"\"unterminated", false},
      {"'unterminated", true},
      {"{\"a", false},
      {"[1}", false},
      {"{\"a\":1]", false},
      {"\"\\u12G4\"", false},
      {"\"\\u12", false},
      {"\"\\x4", false},
      {"\"\\xZZ\"", false},
      {"\"\\", false},
      {"/x 1", false},
      {"/* never closed", false},
      {"// only a comment", false},
      {"1-2", true},
      {"--5", true},
      {"1e", true},
      {"1.2.3", true},
      {"-", true},
      {"[1e+]", true},
      {"[-INF]", false},
      {"{\"k\":[1,{\"x\":}]}", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.strict ? "strict: " : "lenient: ") + k.text);
    // The message parses the text a second time, but gtest evaluates it only when the expectation
    // fails.
    EXPECT_FALSE(TJsonObject::ParseString(k.text, k.strict)) << Compact(TJsonObject::ParseString(k.text, k.strict));
  }
  // Lone surrogates are no characters: they read as U+FFFD.
  EXPECT_EQ(Compact(Strict("\"a\\ud800b\\udc00\"")), "\"a\\ufffdb\\ufffd\"");
  EXPECT_EQ(Compact(Strict("\"\\ud800\\ud83d\\ude00\"")), "\"\\ufffd\\ud83d\\ude00\"");
  // Malformed UTF-8 bytes read as U+FFFD too.
  EXPECT_EQ(Compact(Strict("\"\xC3(\xFF\"")), "\"\\ufffd(\\ufffd\"");
}

// With partial off, blanks and comments may still follow the value. A comment left open after a
// complete value passes, but a lone slash does not.
TEST(JsonParser, PartialAndTrailingText) {
  EXPECT_EQ(Compact(Lenient("{\"a\":1} trailing")), "{\"a\":1}");
  EXPECT_FALSE(Lenient("{\"a\":1} trailing", false));
  EXPECT_EQ(Compact(Strict("{\"a\":1}  // done\n /* x */ ", false)), "{\"a\":1}");
  EXPECT_EQ(Compact(Strict("[1]/*open", false)), "[1]");
  EXPECT_FALSE(Strict("[1]/", false));
  EXPECT_FALSE(Strict("1 2", false));
  EXPECT_EQ(Compact(Strict("1 2")), "1");
  // The text ends at a NUL character.
  EXPECT_EQ(Compact(Strict(std::string_view("[1]\0junk", 8), false)), "[1]");
}

// The limit is 32 levels, and a scalar takes one of its own. So 31 arrays around a 1 pass and 32
// around it fail, while 32 arrays with nothing inside pass and 33 fail.
TEST(JsonParser, NestingLimit) {
  ASSERT_TRUE(Strict(Nest(31, "1")));
  EXPECT_EQ(Compact(Strict(Nest(31, "1"))), Nest(31, "1"));
  EXPECT_FALSE(Strict(Nest(32, "1")));
  EXPECT_TRUE(Strict(Nest(32, "")));
  EXPECT_FALSE(Strict(Nest(33, "")));
  // Objects count like arrays: 31 of them around the 1 reach the limit, and the extra one wrapped
  // around them below exceeds it.
  std::string objs;
  for (int i = 0; i < 31; ++i) objs += "{\"a\":";
  objs += "1" + std::string(31, '}');
  EXPECT_TRUE(Strict(objs));
  EXPECT_FALSE(Strict("{\"a\":" + objs + "}"));

  // The error code is checked here because a null result alone would not prove the limit: the
  // unclosed texts below would be rejected for their missing ends as well.
  TJsonTokenizer tok(false);
  tok.FeedText(Nest(100000, "1"), true);
  EXPECT_EQ(tok.Err(), teDepth);
  EXPECT_FALSE(Lenient(std::string(100000, '[')));
  EXPECT_FALSE(Lenient(std::string(100000, '{')));
  EXPECT_FALSE(FromBytes(std::string(100000, '[')));
}

// The string is 10 MiB and the number has 1048576 digits. An unclosed string of that size must
// still be reported as a failure, and the number stays a double although its value is out of
// range.
TEST(JsonParser, HugeStringsAndTokens) {
  std::string big(10u << 20, 'x');
  IPtr<IJsonObject> v = Strict("\"" + big + "\"");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->AsString().size(), big.size());
  EXPECT_FALSE(Strict("\"" + big));
  IPtr<IJsonObject> n = Strict(std::string(1u << 20, '9'));
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->IsType(stDouble));
  EXPECT_EQ(n->AsJSon(), "null") << "beyond the double range: infinite, written null";
}

// Passing true with the text declares the end of input, so "[1," gives teParseEof here. The same
// kind of text fed with false would leave teContinue.
TEST(JsonParser, ErrorsOfTheTokenizer) {
  const struct {
    const char* text;
    bool strict;
    TJsonTokenizerError err;
  } cases[] = {
      {"[1 2]", false, teParseArray},
      {"{,}", false, teParseObjectKeyName},
      {"{a:1}", true, teParseObjectKeyName},
      {"{\"a\" 1}", false, teParseObjectKeySep},
      {"{\"a\":1 2}", false, teParseObjectValueSep},
      {"\"\\uZ\"", false, teParseString},
      {"[x]", true, teParseString},
      {"/x", false, teParseComment},
      {"[1,", false, teParseEof},
      {"\"abc", false, teParseEof},
      {"[1-2]", false, teParseNumber},
      {"[1]", false, teSuccess},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    TJsonTokenizer tok(k.strict);
    tok.FeedText(k.text, true);
    EXPECT_EQ(tok.Err(), k.err);
  }
  // Fed in pieces, the machine waits for more.
  TJsonTokenizer tok(false);
  // One tokenizer carries the open object and array from call to call. Until the last piece a null
  // result only means that the value is incomplete, and teContinue is what tells that from an
  // error.
  EXPECT_FALSE(TJsonObject::ParseEx(tok, "{\"a\":[1,", false));
  EXPECT_EQ(tok.Err(), teContinue);
  EXPECT_FALSE(TJsonObject::ParseEx(tok, "2]", false));
  IPtr<IJsonObject> v = TJsonObject::ParseEx(tok, "}", true);
  EXPECT_EQ(Compact(v), "{\"a\":[1,2]}");
}

TEST(JsonParserStream, EncodingsAndMarks) {
  // UTF-8, with and without the mark: non-ASCII names come out as the characters.
  EXPECT_EQ(FromBytes("{\"name\":\"Caf\xC3\xA9 \xE2\x82\xAC\"}")->GetS("name"), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(FromBytes("\xEF\xBB\xBF{\"n\":\"\xC3\xA9\"}")->GetS("n"), "\xC3\xA9");
  EXPECT_EQ(FromBytes("\xEF\xBB\xBF[1]")->AsJSon(), "[1]");
  // UTF-16LE with FF FE, UTF-16BE with FE FF, and either without a mark.
  EXPECT_EQ(FromBytes("\xFF\xFE" + LE(u"{\"a\":\"\u00e9\xD83D\xDE00\"}"))->GetS("a"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(FromBytes("\xFE\xFF" + BE(u"[1, \u00e9]"))->AsJSon(), "[1,\"\\u00e9\"]");
  // The position of the zero byte tells the order: [ 00 is little-endian, 00 [ is big-endian. The
  // literal is split because \0 followed by a digit would be read as one octal escape, and its
  // length is given because it holds zero bytes.
  EXPECT_EQ(FromBytes(std::string("[\0""2\0]\0", 6))->AsJSon(), "[2]");
  EXPECT_EQ(FromBytes(std::string("\0[\0""3\0]", 6))->AsJSon(), "[3]");
  // An odd last byte of UTF-16 text.
  EXPECT_EQ(FromBytes(std::string("\xFF\xFE[\0""4\0]\0\x01", 9))->AsJSon(), "[4]");
}

// The fallback works byte by byte, not for the whole text: only bytes outside well-formed UTF-8
// are taken from the code page.
TEST(JsonParserStream, TextWithoutMarkReadsBytesThatAreNotUTF8AsWindows1252) {
  // An old recipe or book file written in the system code page keeps its characters.
  EXPECT_EQ(FromBytes("{\"name\":\"Caf\xE9\"}")->GetS("name"), "Caf\xC3\xA9");
  // The literals are split after \xFC and \xBC because the c of "che" is itself a hex digit and
  // would be drawn into the escape.
  EXPECT_EQ(FromBytes("{\"K\xFC" "che\":\"\x80 5\"}", true)->GetS("K\xC3\xBC" "che"), "\xE2\x82\xAC 5");
  EXPECT_EQ(FromBytes("[\"\xC3(\"]")->AsArray()->GetS(0), "\xC3\x83(") << "a lead byte without its continuation";
  // Well-formed UTF-8 stays as it is, also beside bytes of the code page.
  EXPECT_EQ(FromBytes("[\"\xC3\xA9\xE9\"]")->AsArray()->GetS(0), "\xC3\xA9\xC3\xA9");
  // A byte of the code page at the very end of the stream and at the end of a chunk.
  EXPECT_EQ(Compact(FromBytes("caf\xE9")), "\"caf\\u00e9\"");
  // The two characters before the filler put E2 at offset at: for 4095 it is byte 4095 and 82 is
  // byte 4096. Followed by a quote, the two bytes are no complete character, so each is converted
  // alone, to U+00E2 and U+201A, wherever a chunk ends.
  for (size_t at : {size_t(4093), size_t(4094), size_t(4095), size_t(4096)}) {
    SCOPED_TRACE(at);
    std::string text = "[\"" + std::string(at - 2, 'a') + "\xE2\x82\"]";
    IPtr<IJsonObject> v = FromBytes(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->AsArray()->GetS(0), std::string(at - 2, 'a') + "\xC3\xA2\xE2\x80\x9A");
  }
  // A byte-order mark declares UTF-8: malformed bytes then read as U+FFFD.
  EXPECT_EQ(FromBytes("\xEF\xBB\xBF[\"\xE9\"]")->AsArray()->GetS(0), "\xEF\xBF\xBD");
}

// A bare number has no closing character, so the end of the stream has to finish it. An empty
// stream gives null even in lenient mode, whereas an empty string parsed leniently gives an empty
// string value.
TEST(JsonParserStream, EndOfStreamEndsTheValue) {
  EXPECT_EQ(Compact(FromBytes("123")), "123");
  EXPECT_EQ(Compact(FromBytes("123\n")), "123");
  EXPECT_EQ(Compact(FromBytes("true")), "true");
  EXPECT_EQ(Compact(FromBytes("-1.5")), "-1.5");
  EXPECT_EQ(Compact(FromBytes("{\"a\":1}")), "{\"a\":1}");
  EXPECT_EQ(Compact(FromBytes("[1] [2]")), "[1]");
  EXPECT_FALSE(FromBytes(""));
  EXPECT_FALSE(FromBytes(" \r\n /* c */ "));
  EXPECT_FALSE(FromBytes("[1,2"));
  EXPECT_FALSE(FromBytes("\"open"));
  EXPECT_FALSE(FromBytes("{a:1}", true));
}

TEST(JsonParserStream, LongInputsAcrossChunks) {
  // Multi-byte characters and surrogate pairs cut at every chunk boundary.
  std::string text = "[";
  // Each element takes 12 bytes: 2, 3 and 4 for the characters and 3 for quotes and comma. That
  // makes about 36 KB, and the final 1 brings the count to 3001.
  for (int i = 0; i < 3000; ++i) text += "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",";
  text += "1]";
  IPtr<IJsonObject> v = FromBytes(text);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->AsArray()->Length(), 3001);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(v->AsArray()->GetS(i), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") << i;

  // Here the character outside the basic plane is a surrogate pair, whose halves must be joined
  // into one four-byte UTF-8 character even when a read parts them.
  std::string le = "\xFF\xFE" + LE(u"[");
  for (int i = 0; i < 3000; ++i) le += LE(u"\"\u00e9\xD83D\xDE00\",");
  le += LE(u"1]");
  IPtr<IJsonObject> w = FromBytes(le);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->AsArray()->Length(), 3001);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(w->AsArray()->GetS(i), "\xC3\xA9\xF0\x9F\x98\x80") << i;
}

// A file that cannot be opened throws EFOpenError; it is not reported by a null result as
// malformed content is.
TEST(JsonParserStream, IStreamAndFiles) {
  IPtr<IStream> s(static_cast<IStream*>(New<TMemoryStreamImp>()));
  std::string text = "{\"k\":\"\xC3\xA9\"}";
  s->WriteBuffer(text.data(), int64_t(text.size()));
  s->SetPosition(0);
  EXPECT_EQ(TJsonObject::ParseStream(s.get(), true)->GetS("k"), "\xC3\xA9");

  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("a.json"), "\xEF\xBB\xBF{\"book\":\"K\xC3\xBC" "che\"}");
  EXPECT_EQ(TJsonObject::ParseFile(dir.File("a.json"), true)->GetS("book"), "K\xC3\xBC" "che");
  EXPECT_THROW(TJsonObject::ParseFile(dir.File("missing.json"), true), EFOpenError);
}

}  // namespace

namespace {

// The documents are read leniently but read back strictly and without trailing text, so unquoted
// names and single quotes must not survive into the output.
TEST(JsonRoundTrip, ParseWriteParse) {
  const char* docs[] = {
      R"({"task":"apply","procid":"p1","options":{"format":"png","q":0.95,"n":[1,2.5,-3e-7,null,true,false]}})",
      "{\"name\":\"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\",\"ctl\":\"\\u0001\\n\\t\",\"\":{}}",
      "[[],{},\"\",0,-0.0001,1E15,123456789012345678,\"\\\\\\/\\\"\"]",
      "{a:1, b:two words, c:'q', d:[1,2,], /* c */ e:007}",
  };
  for (const char* d : docs) {
    SCOPED_TRACE(d);
    IPtr<IJsonObject> v = ParseJSONText(d);
    ASSERT_TRUE(v);
    for (bool indent : {false, true})
      for (bool escape : {false, true}) {
        IPtr<IJsonObject> again = TJsonObject::ParseString(v->AsJSon(indent, escape), true, false);
        ASSERT_TRUE(again) << v->AsJSon(indent, escape);
        // Both sides are written in the same form, so the comparison does not depend on the
        // indentation and escaping under test.
        EXPECT_EQ(again->AsJSon(false, true), v->AsJSon(false, true));
      }
    // The same round trip through a stream, which must be rewound between writing and reading.
    TMemoryStream s;
    v->SaveTo(s, true, false);
    s.SetPosition(0);
    IPtr<IJsonObject> fromStream = TJsonObject::ParseStream(s, true);
    ASSERT_TRUE(fromStream);
    EXPECT_EQ(fromStream->AsJSon(), v->AsJSon());
  }
}

}  // namespace

}  // namespace json_parser_test
