/*
 * Pins down the text that JSON values are written as: number forms, string escaping, layout, and
 * the bytes and sizes that reach streams, files and sockets. Values are parsed with J or put
 * together with Obj and Create, written with AsJSon, WriteTo or SaveTo, and compared byte for
 * byte. In AsJSon and SaveTo the last flag chooses escaped text or characters kept as they are,
 * and the flag before it chooses indentation. The closing test lets the output stream run out of
 * room and checks that the values still work.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "framework/Classes.h"
#include "framework/StreamImp.h"
#include "json/jsonobject.h"
#include "tests/support/TestSupport.h"

namespace json_writer_test {

namespace {

IPtr<IJsonObject> J(std::string_view text) { return TJsonObject::ParseString(text, false, false); }

IPtr<IJsonObject> Obj(std::initializer_list<std::pair<const char*, IPtr<IJsonObject>>> members) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  for (auto& [k, v] : members) o->AsObject()->PutO(k, v);
  return o;
}

TEST(JsonWriter, DoubleFormat) {
  // At most 15 significant digits are written, so 0.1 + 0.2 (0.30000000000000004) gives 0.3. The
  // exponent form starts below 0.0001 and at 1E15. The choice follows the rounding:
  // 9.9999999999999995e-5 is just under 0.0001, rounds up to it and is written plainly. Negative
  // zero loses its sign.
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1.0, "1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {100000, "100000"},
      {0.0001, "0.0001"},
      {0.00005, "5E-5"},
      {0.000001, "1E-6"},
      {999999999999999, "999999999999999"},
      {1e15, "1E15"},
      {-2.5e-8, "-2.5E-8"},
      {1.25e-10, "1.25E-10"},
      {1e20, "1E20"},
      {123456.789, "123456.789"},
      {-0.0, "0"},
      {0.0, "0"},
      {1.5e300, "1.5E300"},
      {0.1 + 0.2, "0.3"},
      {9.9999999999999995e-5, "0.0001"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::nan(""), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& k : cases) EXPECT_EQ(FormatJsonDouble(k.v), k.text) << k.v;
}

TEST(JsonWriter, CurrencyFormat) {
  // The raw value counts ten-thousandths, so 15000 is 1.5; zeros at the end of the fraction are
  // dropped.
  EXPECT_EQ(FormatJsonCurrency(Currency::FromRaw(15000)), "1.5");
  EXPECT_EQ(FormatJsonCurrency(Currency::FromRaw(20000)), "2");
  EXPECT_EQ(FormatJsonCurrency(Currency::FromRaw(-2500)), "-0.25");
  EXPECT_EQ(FormatJsonCurrency(Currency::FromRaw(1)), "0.0001");
  EXPECT_EQ(FormatJsonCurrency(Currency::FromRaw(0)), "0");
  // The magnitude of the smallest int64_t does not fit in an int64_t, so the sign cannot be
  // handled by plain negation. The 19 digits also exceed what a double holds.
  EXPECT_EQ(FormatJsonCurrency(Currency::FromRaw(std::numeric_limits<int64_t>::min())), "-922337203685477.5808");
  EXPECT_EQ(J("1.50")->AsJSon(), "1.5");
  EXPECT_EQ(J("-7")->AsJSon(), "-7");
  EXPECT_EQ(J("1.25E-10")->AsJSon(), "1.25E-10");
}

TEST(JsonWriter, NumbersWithoutJsonFormAreNull) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  // FormatJsonDouble answers NAN and INF for these, which are not JSON, so the writer must put
  // null in their place or the text could not be parsed back.
  o->PutD("nan", std::nan(""));
  o->PutD("inf", std::numeric_limits<double>::infinity());
  o->PutD("minf", -std::numeric_limits<double>::infinity());
  EXPECT_EQ(o->AsJSon(), R"({"nan":null,"inf":null,"minf":null})");
  EXPECT_EQ(o->AsJSon(true, false), "{\r\n \"nan\": null,\r\n \"inf\": null,\r\n \"minf\": null\r\n}");
  EXPECT_TRUE(TJsonObject::ParseString(o->AsJSon(), true, false));
}

TEST(JsonWriter, DecimalSeparatorOfTheLocaleIsIgnored) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // A copy is needed, because the string setlocale returns may be overwritten by the next call.
  std::string saved = old ? old : "C";
  bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  EXPECT_EQ(TJsonObject::Create(0.5)->AsJSon(), "0.5");
  EXPECT_EQ(TJsonObject::Create(1.25e-10)->AsJSon(), "1.25E-10");
  EXPECT_EQ(J("2.5E0")->AsDouble(), 2.5);
  EXPECT_EQ(J("\"2.5\"")->AsDouble(), 2.5);
  // The locale belongs to the whole process and GTEST_SKIP leaves the test at once, so it is
  // restored before the skip.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!german) GTEST_SKIP() << "needs locale-de: no German locale installed; checked with the C locale only";
}

TEST(JsonWriter, StringRuleEscaped) {
  IPtr<IJsonObject> s = TJsonObject::Create("a/b\"\xC3\xA9\n");
  EXPECT_EQ(s->AsJSon(false, true), "\"a\\/b\\\"\\u00e9\\n\"");
  EXPECT_EQ(Obj({{"path", TJsonObject::Create("C:\\dir/x")}})->AsJSon(false, true), R"({"path":"C:\\dir\/x"})");
  EXPECT_EQ(TJsonObject::Create("\xE2\x82\xAC")->AsJSon(), "\"\\u20ac\"");
  // Beyond U+FFFF a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, whose upper ten
  // bits give D83D and lower ten DE00.
  EXPECT_EQ(TJsonObject::Create("\xF0\x9F\x98\x80")->AsJSon(), "\"\\ud83d\\ude00\"");
  // The explicit length keeps the final NUL in the string. DEL (7F) is not escaped, unlike the
  // characters below 20.
  EXPECT_EQ(TJsonObject::Create(std::string("\b\t\f\r\x01\x1F\x7F\0", 8))->AsJSon(),
            "\"\\b\\t\\f\\r\\u0001\\u001f\x7F\\u0000\"");
  EXPECT_EQ(TJsonObject::Create("\xC2\x80\xC3\xBF\xC4\x80")->AsJSon(), "\"\\u0080\\u00ff\\u0100\"");
  // Malformed UTF-8 from a caller is written as U+FFFD.
  EXPECT_EQ(TJsonObject::Create("x\xE9y")->AsJSon(), "\"x\\ufffdy\"");
  // Member names follow the same rule.
  EXPECT_EQ(Obj({{"\xC3\xA9/", TJsonObject::Create(1)}})->AsJSon(), "{\"\\u00e9\\/\":1}");
}

TEST(JsonWriter, StringRuleUnescapedStaysValidJson) {
  IPtr<IJsonObject> s = TJsonObject::Create("\xC3\xA9\n/\"\\");
  // Characters stay as they are; control characters are escaped all the same.
  EXPECT_EQ(s->AsJSon(false, false), "\"\xC3\xA9\\n/\\\"\\\\\"");
  EXPECT_EQ(TJsonObject::Create(std::string("\0\x01\t\x7F", 4))->AsJSon(false, false), "\"\\u0000\\u0001\\t\x7F\"");
  EXPECT_EQ(TJsonObject::Create("\xE2\x82\xAC\xF0\x9F\x98\x80")->AsJSon(false, false), "\"\xE2\x82\xAC\xF0\x9F\x98\x80\"");
  EXPECT_EQ(TJsonObject::Create("a\xFF" "b")->AsJSon(false, false), "\"a\xEF\xBF\xBD" "b\"");
  IPtr<IJsonObject> back = TJsonObject::ParseString(s->AsJSon(false, false), true, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->AsString(), s->AsString());
}

TEST(JsonWriter, LayoutCompactAndIndented) {
  IPtr<IJsonObject> v = J(R"({"a":1,"b":[1,2],"c":{}})");
  // Members come out in the object's own order, not a sorted or inserted one: a, b, c are written
  // c, b, a here, while nan, inf, minf above keep the order they were put in.
  EXPECT_EQ(v->AsJSon(), R"({"c":{},"b":[1,2],"a":1})");
  // In an object each member and the closing brace get their own line. In an array only the
  // opening bracket breaks the line; the elements and the closing bracket follow on together.
  EXPECT_EQ(v->AsJSon(true, true), "{\r\n \"c\": {},\r\n \"b\": [\r\n  1,2],\r\n \"a\": 1\r\n}");
  EXPECT_EQ(J("[]")->AsJSon(true), "[]");
  EXPECT_EQ(J("{}")->AsJSon(true), "{}");
  EXPECT_EQ(J("[1,[2]]")->AsJSon(true), "[\r\n 1,[\r\n  2]]");
  EXPECT_EQ(J("[1,null,\"x\"]")->AsJSon(true), "[\r\n 1,null,\"x\"]");
  EXPECT_EQ(J("true")->AsJSon(true), "true");

  TJsonMethod m = [](auto&, auto&, auto&) {};
  IPtr<IJsonObject> withMethod = Obj({{"m", TJsonObject::Create(m)}, {"a", TJsonObject::Create(1)}});
  // A method has no JSON form, so it is left out together with its name and its comma.
  EXPECT_EQ(withMethod->AsJSon(), R"({"a":1})");
  IPtr<IJsonObject> onlyMethod = Obj({{"m", TJsonObject::Create(m)}});
  EXPECT_EQ(onlyMethod->AsJSon(), "{}");
  // The object is not empty, so the line break is written even though its one member is left out;
  // a truly empty object gives {}.
  EXPECT_EQ(onlyMethod->AsJSon(true), "{\r\n}");
  IPtr<IJsonObject> arr = J("[1]");
  arr->AsArray()->Add(TJsonObject::Create(m));
  arr->AsArray()->Add(TJsonObject::Create(2));
  EXPECT_EQ(arr->AsJSon(), "[1,2]");
  EXPECT_EQ(TJsonObject::Create(m)->AsJSon(), "");

  IPtr<IJsonObject> nils = TJsonObject::Create(stObject);
  nils->AsObject()->PutO("x", nullptr);
  nils->AsObject()->PutO("y", TJsonObject::Create(stArray));
  nils->GetA("y")->PutI(1, 5);
  EXPECT_EQ(nils->AsJSon(), R"({"y":[null,5],"x":null})");
}

TEST(JsonWriter, ValueBeingWrittenIsNull) {
  IPtr<IJsonObject> a = J("[1]");
  a->AsArray()->Add(a);
  // The array is its own second element. A value is marked as processing while it is written, so
  // that element is left out and the recursion ends. Asked directly while marked, it writes null,
  // as the next lines show.
  EXPECT_EQ(a->AsJSon(), "[1]");
  TJsonWriterString w;
  a->SetProcessing(true);
  a->WriteTo(w);
  a->SetProcessing(false);
  EXPECT_EQ(w.Data(), "null");
  a->AsArray()->Delete(1);  // break the cycle
}

TEST(JsonWriter, CalcSizeCountsCharacters) {
  const char* docs[] = {R"({"a":"\u00e9\ud83d\ude00","b":[1,2.5,null,true]})", "[]", "\"\\n\"", "{\"x\":{}}"};
  for (const char* d : docs) {
    IPtr<IJsonObject> v = J(d);
    for (bool indent : {false, true}) {
      EXPECT_EQ(v->CalcSize(indent, true), int64_t(v->AsJSon(indent, true).size())) << d;
    }
  }
  // Unescaped: characters above U+007F count once, beyond the basic plane twice (UTF-16).
  IPtr<IJsonObject> v = TJsonObject::Create("\xC3\xA9\xF0\x9F\x98\x80");
  // Two quotes, one for U+00E9 and two for U+1F600 make 5, although the UTF-8 text takes 8 bytes.
  EXPECT_EQ(v->CalcSize(false, false), 5);
  EXPECT_EQ(v->CalcSize(false, true), int64_t(v->AsJSon(false, true).size()));
}

TEST(JsonWriter, SaveToStreamsFilesAndSockets) {
  IPtr<IJsonObject> v = Obj({{"a", TJsonObject::Create("\xC3\xA9")}});
  TMemoryStream ansi;
  EXPECT_EQ(v->SaveTo(ansi, false, true), 14);
  EXPECT_EQ(std::string(static_cast<char*>(ansi.Memory()), size_t(ansi.GetSize())), "{\"a\":\"\\u00e9\"}");

  TMemoryStream wide;
  int64_t n = v->SaveTo(wide, false, false);
  // Unescaped text goes to a stream as UTF-16: 9 characters of 2 bytes. The socket below gets
  // UTF-8 instead, where only U+00E9 takes 2 bytes, hence 10.
  EXPECT_EQ(n, 18);
  std::string bytes(static_cast<char*>(wide.Memory()), size_t(wide.GetSize()));
  EXPECT_EQ(bytes, std::string("{\0\"\0a\0\"\0:\0\"\0\xE9\0\"\0}\0", 18)) << "UTF-16LE without a mark";
  wide.SetPosition(0);
  IPtr<IJsonObject> back = TJsonObject::ParseStream(wide, true);
  ASSERT_TRUE(back) << "text written unescaped reads back";
  EXPECT_EQ(back->GetS("a"), "\xC3\xA9");

  IPtr<IStream> is(static_cast<IStream*>(New<TMemoryStreamImp>()));
  EXPECT_EQ(v->SaveTo(is.get(), true, true), int64_t(v->AsJSon(true, true).size()));

  testsupport::TempDir dir;
  std::string file = dir.File("meta.json");
  // The longer old text would leave its tail behind if the save did not replace the whole content.
  testsupport::WriteFile(file, "old content that is longer than the new");
  EXPECT_EQ(v->SaveTo(file, false, true), 14);
  EXPECT_EQ(testsupport::ReadFile(file), "{\"a\":\"\\u00e9\"}");
  EXPECT_EQ(TJsonObject::ParseFile(file, true)->GetS("a"), "\xC3\xA9");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no temporary file left";
  EXPECT_THROW(v->SaveTo(dir.File("no/such/dir/x.json")), EFCreateError);

  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  EXPECT_EQ(v->SaveTo(TJsonSocket{sv[0]}, false, false), 10);
  char buf[64] = {};
  ssize_t got = ::read(sv[1], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(got, 0))), "{\"a\":\"\xC3\xA9\"}");
  ::close(sv[1]);
  // The other end is closed, so the send fails. POSIX also raises SIGPIPE for such a send by
  // default, which would end the test process unless it is suppressed or ignored.
  EXPECT_EQ(v->SaveTo(TJsonSocket{sv[0]}, false, true), 0) << "a failed send answers 0";
  ::close(sv[0]);
}

// A stream that takes a few bytes and then refuses every write, as a full disk does.
class TFullStream : public TStream {
 public:
  explicit TFullStream(int32_t room) : FRoom(room) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    // Takes what still fits and reports the shorter count: with room 8, two writes of 5 bytes
    // answer 5 and 3, and later ones 0.
    int32_t n = std::min(FRoom, count);
    FRoom -= n;
    return n;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  void SetSize(int64_t) override {}

 private:
  int32_t FRoom;
};

TEST(JsonWriter, AWriteThatRaisesLeavesTheValuesUsable) {
  // The stream's error reaches the caller; every value it was writing must still be
  // written, cleared and packed normally afterwards.
  IPtr<IJsonObject> v = J(R"({"a":[1,2,{"b":"xyz"}],"c":1})");
  IPtr<IJsonObject> inner = v->GetO("a[2]");
  // The whole text is 29 bytes, so none of these rooms is enough.
  for (int32_t room : {0, 1, 8, 20}) {
    SCOPED_TRACE(room);
    TFullStream s(room);
    EXPECT_THROW(v->SaveTo(s, false, true), EWriteError);
    // A mark left set by the interrupted write would make later writes treat the value as a cycle
    // and drop it.
    EXPECT_FALSE(v->GetProcessing());
    EXPECT_FALSE(inner->GetProcessing());
    EXPECT_EQ(v->AsJSon(), R"({"c":1,"a":[1,2,{"b":"xyz"}]})");
  }
  // The test still holds the nested object through its own reference, which shows that Clear(true)
  // empties nested values too instead of only letting go of them.
  v->Clear(true);
  EXPECT_EQ(v->AsJSon(), "{}");
  EXPECT_EQ(inner->AsJSon(), "{}");
}

}  // namespace

}  // namespace json_writer_test
