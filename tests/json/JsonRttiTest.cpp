// Object marshalling: instances, records, arrays and scalars to JSON and back; GUID texts;
// variants.
#include <gtest/gtest.h>

#include <cstdio>

#include "json/JsonRtti.h"
#include "tests/support/TestSupport.h"

namespace json_rtti_test {

namespace {

// Converts native values to JSON and back by way of type descriptions and checks the results. The
// fixture types list their fields in a static RttiType function; a test hands that description, or
// a typed pointer, to ObjectToJson or a TJsonRttiContext and compares the JSON text, the typed
// getters or the values read back. FromJson answers with a bool and fills a target given by
// address. A context also keeps the classes registered with it, so the order of RegisterClass and
// the conversions matters. Tests that compare date values set TZ first, because a date field holds
// local time.
enum TColor : uint8_t { clRed, clGreen, clBlue };

struct TPoint {
  int32_t X = 0;
  double Y = 0;
  // The description is a function-local static, built on the first call and at the same address
  // from then on. Tests compare such pointers to tell types apart, so it must not be rebuilt per
  // call.
  static const TRttiType* RttiType() {
    static const TRttiType t = RttiRecord<TPoint>(
        "TPoint", {RttiFieldOf<&TPoint::X>("X"), RttiFieldOf<&TPoint::Y>("Y")});
    return &t;
  }
};

// The class does not free what FItem points to. Tests can therefore link stack objects into shared
// or cyclic graphs, and must delete a heap chain themselves, link by link.
class TItem : public TObject {
 public:
  int32_t FCount = 0;
  std::string FName;
  TItem* FItem = nullptr;
  static const TRttiType* RttiType() {
    static const TRttiType t = RttiClass<TItem>(
        "JsonRttiTest", "TItem", RttiTObject(),
        {RttiFieldOf<&TItem::FCount>("FCount"), RttiFieldOf<&TItem::FName>("FName"), RttiFieldOf<&TItem::FItem>("FItem")});
    return &t;
  }
};

// Lists its own field alone and names TItem's description as parent; FCount and FName of a
// TDerived are found through that link.
class TDerived : public TItem {
 public:
  bool FFlag = true;
  static const TRttiType* RttiType() {
    static const TRttiType t =
        RttiClass<TDerived>("JsonRttiTest", "TDerived", TItem::RttiType(), {RttiFieldOf<&TDerived::FFlag>("FFlag")});
    return &t;
  }
};

// The count 3 bounds the ordinals to 0..2, which is why the scalar table accepts 2 and refuses 3
// for this type.
const TRttiType* ColorType() {
  static const TRttiType t = RttiEnum<TColor>("TColor", 3);
  return &t;
}

// Holds one field for each kind of value under test. The initial values are the ones EveryKind
// expects in the JSON, so a change here needs the same change there.
class TAll : public TObject {
 public:
  bool FBool = true;
  TColor FColor = clBlue;
  // Above 127, so a reading as a signed byte would show up as -56.
  uint8_t FByte = 200;
  // Lies below the 32-bit minimum of -2147483648, so a cut to 32 bits anywhere on the way would
  // change it.
  int64_t FBig = -5000000000;
  // 1.5 is exact in both float and double, which lets the test compare with equality.
  float FSingle = 1.5f;
  // The raw value counts ten-thousandths: 12345 stands for 1.2345.
  Currency FCurr = Currency::FromRaw(12345);
  char FChar = char(0xE4);  // ä in the system code page
  char16_t FWide = u'\u20AC';
  TDateTime FWhen = 43588.5;  // 2019-05-03 12:00
  TGUID FGuid = TGUID::Parse("{4B86A9E3-E094-4E5A-954A-69048B7B6327}");
  TPoint FPoint{3, 0.25};
  std::array<std::array<int32_t, 2>, 2> FGrid{{{1, 2}, {3, 4}}};
  std::vector<std::string> FList{"a", "b"};
  TVariant FVar = TVariant::Of(varInteger, 7);
  IPtr<IJsonObject> FJson = ParseJSONText("[1]");
  TRttiClassRef FClass{TItem::RttiType()};
  void* FPtr = this;
  uint32_t FSet = 5;
  static const TRttiType* RttiType() {
    static const TRttiType t = RttiClass<TAll>(
        "JsonRttiTest", "TAll", RttiTObject(),
        {RttiFieldOf<&TAll::FBool>("FBool"), RttiFieldOf<&TAll::FColor>("FColor", ColorType()),
         RttiFieldOf<&TAll::FByte>("FByte"), RttiFieldOf<&TAll::FBig>("FBig"), RttiFieldOf<&TAll::FSingle>("FSingle"),
         RttiFieldOf<&TAll::FCurr>("FCurr"), RttiFieldOf<&TAll::FChar>("FChar"), RttiFieldOf<&TAll::FWide>("FWide"),
         RttiDateTimeField<&TAll::FWhen>("FWhen"), RttiFieldOf<&TAll::FGuid>("FGuid"),
         RttiFieldOf<&TAll::FPoint>("FPoint"), RttiFieldOf<&TAll::FGrid>("FGrid"), RttiFieldOf<&TAll::FList>("FList"),
         RttiFieldOf<&TAll::FVar>("FVar"), RttiFieldOf<&TAll::FJson>("FJson"), RttiFieldOf<&TAll::FClass>("FClass"),
         RttiFieldOf<&TAll::FPtr>("FPtr", RttiOpaque(TRttiKind::tkPointer, "Pointer")),
         RttiFieldOf<&TAll::FSet>("FSet", [] {
           // The lambda runs at once and returns the address of its static, so the pointer stays
           // valid after the call.
           static const TRttiType s = RttiSet<uint32_t>("TSet");
           return &s;
         }())});
    return &t;
  }
};

// Sets TZ for the lifetime of the object and puts the former state back on destruction, also when
// a failed ASSERT leaves the test early. The environment belongs to the whole process, so scopes
// must not overlap between threads.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    FHad = old != nullptr;
    // The text is copied before setenv runs, because setenv may invalidate the pointer that getenv
    // returned.
    if (old) FOld = old;
    ::setenv("TZ", zone, 1);
  }
  ~ZoneScope() {
    if (FHad)
      ::setenv("TZ", FOld.c_str(), 1);
    else
      ::unsetenv("TZ");
  }

 private:
  // Tells an unset TZ from one set to an empty text; the first must be removed again, not set to
  // "".
  bool FHad;
  std::string FOld;
};

TEST(JsonRtti, ObjectToJsonWritesEveryField) {
  TItem item;
  item.FCount = 3;
  item.FName = "x";
  // A null instance pointer inside an object is written as null. At the top level, below, it gives
  // no JSON object at all.
  EXPECT_EQ(ObjectToJson(&item)->AsJSon(), R"({"FCount":3,"FName":"x","FItem":null})");
  TItem* none = nullptr;
  EXPECT_EQ(ObjectToJson(none), nullptr);
}

TEST(JsonRtti, EveryKind) {
  // Must precede the conversion: FWhen is local time and its expected value includes Berlin's
  // summer offset.
  ZoneScope zone("Europe/Berlin");
  TAll all;
  IPtr<IJsonObject> j = ObjectToJson(&all);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->GetS("FBool"), "true");
  // GetS would also answer "true" for a string, so the type of the member is checked separately.
  EXPECT_TRUE(j->AsObject()->GetO("FBool")->IsType(stBoolean));
  EXPECT_EQ(j->GetI("FColor"), 2);
  EXPECT_EQ(j->GetI("FByte"), 200);
  EXPECT_EQ(j->GetI("FBig"), -5000000000);
  EXPECT_EQ(j->GetD("FSingle"), 1.5);
  EXPECT_TRUE(j->AsObject()->GetO("FCurr")->IsType(stCurrency));
  EXPECT_EQ(j->GetS("FCurr"), "1.2345");
  EXPECT_EQ(j->GetS("FChar"), "\xc3\xa4");
  EXPECT_EQ(j->GetS("FWide"), "\xe2\x82\xac");
  // 43588.5 - 25569 is 18019.5 days after 1970, or 1556884800000 ms; less the two hours of summer
  // time this gives 1556877600000.
  EXPECT_EQ(j->GetI("FWhen"), 1556877600000);
  EXPECT_EQ(j->GetS("FGuid"), "4b86a9e3-e094-4e5a-954a-69048b7b6327");
  // Y comes before X although the record declares X first: members do not come out in declaration
  // order, and the comparison is of exact text.
  EXPECT_EQ(j->AsObject()->GetO("FPoint")->AsJSon(), R"({"Y":0.25,"X":3})");
  EXPECT_EQ(j->AsObject()->GetO("FGrid")->AsJSon(), "[[1,2],[3,4]]");
  EXPECT_EQ(j->AsObject()->GetO("FList")->AsJSon(), R"(["a","b"])");
  EXPECT_EQ(j->GetI("FVar"), 7);
  // The same pointer is expected, so a JSON field is shared with the result and not copied.
  EXPECT_EQ(j->AsObject()->GetO("FJson").get(), all.FJson.get());
  EXPECT_EQ(j->GetS("FClass"), "JsonRttiTest.TItem");
  // FPtr is not null, yet it is written as a member without a value: the name exists and GetO
  // gives null.
  EXPECT_TRUE(j->AsObject()->Exists("FPtr"));
  EXPECT_EQ(j->AsObject()->GetO("FPtr"), nullptr);
  // A set is written as the number its bits form; 5 has bits 0 and 2.
  EXPECT_EQ(j->GetI("FSet"), 5);

  // And back: every field read from the text written.
  TJsonRttiContext ctx;
  // The text holds FClass as "JsonRttiTest.TItem". Registration gives the context the description
  // to match with that name, and line by line below the very same pointer is expected back.
  ctx.RegisterClass(TItem::RttiType());
  // Starts with the same defaults as the source, so fields are given other values here; without
  // that their checks would pass even if nothing were read.
  TAll back;
  back.FBool = false;
  back.FColor = clRed;
  back.FByte = 0;
  back.FBig = 0;
  back.FGuid = TGUID{};
  back.FPoint = {};
  back.FGrid = {};
  back.FList.clear();
  back.FWhen = 0;
  back.FClass = {};
  back.FSet = 0;
  IPtr<IJsonObject> text = ParseJSONText(j->AsJSon());
  // A pointer field cannot be read: drop it and read the rest.
  text->AsObject()->Delete("FPtr");
  // Works on a copy, so TAll's own description keeps FPtr and can serve for the refusal at the end
  // of the test.
  const TRttiType* noPtr = [] {
    static TRttiType t = *TAll::RttiType();
    t.Fields.erase(std::remove_if(t.Fields.begin(), t.Fields.end(), [](auto& f) { return f.Name == "FPtr"; }),
                   t.Fields.end());
    return &t;
  }();
  // For a class the target is the address of an instance pointer. It points to an existing object
  // here, which is filled in place.
  TAll* target = &back;
  ASSERT_TRUE(ctx.FromJson(noPtr, text, &target));
  EXPECT_TRUE(back.FBool);
  EXPECT_EQ(back.FColor, clBlue);
  EXPECT_EQ(back.FByte, 200);
  EXPECT_EQ(back.FBig, -5000000000);
  EXPECT_EQ(back.FCurr, Currency::FromRaw(12345));
  EXPECT_EQ(back.FChar, char(0xE4));
  EXPECT_EQ(back.FWide, u'\u20AC');
  EXPECT_DOUBLE_EQ(back.FWhen, 43588.5);
  EXPECT_EQ(back.FGuid, all.FGuid);
  EXPECT_EQ(back.FPoint.X, 3);
  EXPECT_EQ(back.FGrid[1][0], 3);
  EXPECT_EQ(back.FList, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(back.FClass.Class, TItem::RttiType());
  EXPECT_EQ(back.FSet, 5u);
  EXPECT_FALSE(ctx.FromJson(TAll::RttiType(), text, &target));  // FPtr is missing and unreadable
}

TEST(JsonRtti, SharedInstancesAndCycles) {
  TItem shared, a, b;
  shared.FName = "s";
  a.FItem = &shared;
  b.FItem = &shared;
  struct TPair {
    TItem* A;
    TItem* B;
    static const TRttiType* RttiType() {
      static const TRttiType t =
          RttiRecord<TPair>("TPair", {RttiFieldOf<&TPair::A>("A"), RttiFieldOf<&TPair::B>("B")});
      return &t;
    }
  } pair{&a, &b};
  TJsonRttiContext ctx;
  IPtr<IJsonObject> j = ctx.ToJson(TPair::RttiType(), &pair, ParseJSONText("{}"));
  // Both dotted paths must lead to one JSON object: an instance met twice is converted once and
  // its result shared.
  EXPECT_EQ(j->GetO("A.FItem").get(), j->GetO("B.FItem").get());

  // An instance referring to itself, and a longer ring: the back reference is left out,
  // and the JSON value holds nothing of itself (ASan's leak check sees it freed).
  TItem self;
  self.FName = "me";
  self.FItem = &self;
  IPtr<IJsonObject> s = ObjectToJson(&self);
  // FItem is missing altogether, which sets a back reference apart from a null pointer, written as
  // null.
  EXPECT_EQ(s->AsJSon(), R"({"FCount":0,"FName":"me"})");
  // _Release returns the count that is left. Raised to 2 and lowered again, a count of 1 proves
  // that s is the sole holder.
  s->_AddRef();
  EXPECT_EQ(s->_Release(), 1);
  TItem r1, r2;
  r1.FItem = &r2;
  r2.FItem = &r1;
  // r2 is written inside r1, and the way from r2 back to r1 is where the ring is cut.
  EXPECT_EQ(ObjectToJson(&r1)->AsJSon(), R"({"FCount":0,"FName":"","FItem":{"FCount":0,"FName":""}})");
}

TEST(JsonRtti, DynamicClassOfInstances) {
  TDerived d;
  d.FCount = 1;
  TItem holder;
  holder.FItem = &d;
  TJsonRttiContext ctx;
  // The pointer's declared class is TItem and TDerived is still unknown to the context, so the
  // object is written as a TItem, without FFlag.
  EXPECT_EQ(ObjectToJson(&holder, &ctx)->GetO("FItem")->AsObject()->Exists("FFlag"), false);
  ctx.RegisterClass(TDerived::RttiType());
  EXPECT_TRUE(ObjectToJson(&holder, &ctx)->GetB("FItem.FFlag"));
  // Even through a TObject pointer the registered class of the instance is used, and FCount is
  // found by way of its parent.
  TObject* plain = &d;
  EXPECT_EQ(ObjectToJson(plain, &ctx)->GetI("FCount"), 1);
}

// One row of the table: the type to read into, the JSON text, and whether reading must succeed.
// The values read are not part of it.
struct ReadCase {
  const TRttiType* type;
  const char* json;
  bool ok;
};

TEST(JsonRtti, FromJsonOfScalars) {
  TJsonRttiContext ctx;
  // The rows sit at the edges of the rules. Numbers must fit the type (255 and 4294967295 pass,
  // 300 and 4294967296 do not), and a string holding a number counts as that number. A character
  // needs exactly one code unit, so "ab" and "" fail. A single value is taken as a list of one,
  // but a fixed array refuses surplus elements.
  const ReadCase cases[] = {
      {RttiTypeOf<uint8_t>(), "300", false},
      {RttiTypeOf<uint8_t>(), "255", true},
      {RttiTypeOf<uint8_t>(), "-1", false},
      {RttiTypeOf<int32_t>(), R"("12")", true},
      {RttiTypeOf<int32_t>(), R"("x")", false},
      {RttiTypeOf<int32_t>(), "true", true},
      {RttiTypeOf<int32_t>(), "1.5", false},
      {RttiTypeOf<uint32_t>(), "4294967295", true},
      {RttiTypeOf<uint32_t>(), "4294967296", false},
      {ColorType(), "2", true},
      {ColorType(), "3", false},
      {RttiTypeOf<int64_t>(), R"("-9223372036854775808")", true},
      {RttiTypeOf<int64_t>(), R"("9223372036854775808")", false},
      {RttiTypeOf<double>(), R"("2.5")", true},
      {RttiTypeOf<double>(), R"("[1]")", false},
      {RttiTypeOf<bool>(), R"("true")", true},
      {RttiTypeOf<bool>(), R"("\"true\"")", false},
      {RttiTypeOf<bool>(), "[]", false},
      {RttiTypeOf<char>(), R"("ab")", false},
      {RttiTypeOf<char>(), R"("")", false},
      {RttiTypeOf<char16_t>(), R"("😀")", false},
      {RttiTypeOf<std::string>(), "null", true},
      {RttiTypeOf<std::string>(), "{}", false},
      {RttiTypeOf<std::string>(), "12", true},
      {RttiDateTime(), R"("2019-05-03T10:00:00Z")", true},
      {RttiDateTime(), R"("2019-5-3 9:05")", true},
      {RttiDateTime(), R"("gestern")", false},
      {RttiGuid(), "null", true},
      {RttiGuid(), R"("{4b86a9e3-e094-4e5a-954a-69048b7b6327")", false},
      {RttiTypeOf<std::vector<int32_t>>(), "5", true},
      {RttiTypeOf<std::vector<int32_t>>(), R"([1,"x"])", false},
      {RttiTypeOf<std::array<int32_t, 2>>(), "[1,2,3]", false},
      {RttiTypeOf<TVariant>(), "{}", false},
      {RttiOpaque(TRttiKind::tkPointer, "Pointer"), "1", false},
      {RttiOpaque(TRttiKind::tkMethod, "TNotifyEvent"), "null", false},
  };
  for (const ReadCase& c : cases) {
    // A zeroed, aligned buffer serves the types that need no constructor. A new row with a type
    // that owns memory needs its own branch below.
    alignas(16) unsigned char storage[64] = {};
    // Types with constructors get a constructed target.
    bool ok;
    if (c.type == RttiTypeOf<std::string>()) {
      std::string s;
      ok = ctx.FromJson(c.type, ParseJSONText(c.json), &s);
    } else if (c.type == RttiTypeOf<std::vector<int32_t>>()) {
      std::vector<int32_t> v;
      ok = ctx.FromJson(c.type, ParseJSONText(c.json), &v);
      // An accepted list row must yield {5}, the one such row there is. After [1,"x"] the list
      // must be empty, without the 1 that was read before the failure.
      if (ok) { EXPECT_EQ(v, std::vector<int32_t>{5}); }
      else EXPECT_TRUE(v.empty());
    } else if (c.type == RttiTypeOf<TVariant>()) {
      TVariant v;
      ok = ctx.FromJson(c.type, ParseJSONText(c.json), &v);
    } else {
      ok = ctx.FromJson(c.type, ParseJSONText(c.json), storage);
    }
    EXPECT_EQ(ok, c.ok) << c.type->Name << " " << c.json;
  }
  EXPECT_FALSE(ctx.FromJson(nullptr, ParseJSONText("1"), nullptr));
  int32_t i = 0;
  // The table checks success alone, so the number read from a string is compared here.
  ASSERT_TRUE(ctx.FromJson(RttiTypeOf<int32_t>(), ParseJSONText(R"("12")"), &i));
  EXPECT_EQ(i, 12);
}

TEST(JsonRtti, FromJsonMakesInstancesAndStopsOnDeepInput) {
  TJsonRttiContext ctx;
  // A null instance pointer makes FromJson create the object, which then belongs to the caller.
  TItem* item = nullptr;
  ASSERT_TRUE(ctx.FromJson(TItem::RttiType(), ParseJSONText(R"({"FCount":4,"FName":"n","FItem":null})"), &item));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->FCount, 4);
  EXPECT_EQ(item->FName, "n");
  delete item;
  // Nested past JsonMaxNesting (each level a new instance): false, no stack overflow.
  IPtr<IJsonObject> deep = TJsonObject::Create(stObject);
  IPtr<IJsonObject> at = deep;
  // Puts an empty object into FItem and steps into it, so the chain grows by one level per round
  // and ends ten past the limit.
  for (int k = 0; k < JsonMaxNesting + 10; ++k) {
    at->AsObject()->PutI("FCount", k);
    IPtr<IJsonObject> n = TJsonObject::Create(stObject);
    at->AsObject()->PutO("FItem", n);
    at = n;
  }
  TItem* root = nullptr;
  EXPECT_FALSE(ctx.FromJson(TItem::RttiType(), deep, &root));
  // A failed read may leave part of the chain behind, and freeing it is up to the caller. The next
  // pointer is taken before the delete, since it lies in the object being deleted.
  while (root) {
    TItem* next = root->FItem;
    delete root;
    root = next;
  }
  // A value that holds itself ends the same way.
  IPtr<IJsonObject> self = ParseJSONText(R"({"FCount":1})");
  self->AsObject()->PutO("FItem", self);
  root = nullptr;
  EXPECT_FALSE(ctx.FromJson(TItem::RttiType(), self, &root));
  while (root) {
    TItem* next = root->FItem;
    delete root;
    root = next;
  }
  // Breaks the cycle; the object holds a reference to itself and its count would otherwise never
  // reach zero.
  self->AsObject()->Delete("FItem");
}

TEST(JsonRtti, GuidTexts) {
  const TGUID g = TGUID::Parse("{4B86A9E3-E094-4E5A-954A-69048B7B6327}");
  struct Case {
    const char* text;
    bool ok;
  };
  // Braces come as a pair or not at all, dashes in all four places or in none, and blanks may
  // surround the text. Case does not matter.
  const Case cases[] = {
      {"4b86a9e3-e094-4e5a-954a-69048b7b6327", true},
      {"{4B86A9E3-E094-4E5A-954A-69048B7B6327}", true},
      {" \t{4b86a9e3-e094-4e5a-954a-69048b7b6327} \r\n", true},
      {"4b86a9e3e0944e5a954a69048b7b6327", true},
      {"{4b86a9e3e0944e5a954a69048b7b6327}", true},
      {"4b86a9e3-e0944e5a954a69048b7b6327", false},
      {"4b86a9e3e094-4e5a-954a-69048b7b6327", false},
      {"4b86a9e3-e094-4e5a-954a69048b7b6327", false},
      {"4b86a9e3-e094-4e5a-954a-69048b7b6327x", false},
      {"{4b86a9e3-e094-4e5a-954a-69048b7b6327", false},
      {"4b86a9e3-e094-4e5a-954a-69048b7b6327}", false},
      {"4b86a9e3-e094-4e5a-954a-69048b7b632", false},
      {"4b86a9g3-e094-4e5a-954a-69048b7b6327", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Starts from a recognisable GUID, so the check below shows that a refusal clears the target
    // and does not leave the old value.
    TGUID out = TGUID::Parse("{11111111-1111-1111-1111-111111111111}");
    EXPECT_EQ(ParseGuidText(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? g : TGUID{}) << c.text;
  }
  EXPECT_EQ(GuidToJsonText(g), "4b86a9e3-e094-4e5a-954a-69048b7b6327");
}

// Our GUID text against Python's uuid for random GUIDs (bytes_le is the memory layout).
TEST(JsonRtti, GuidsAgainstPythonUuid) {
  testsupport::TempDir dir;
  std::string lines;
  std::vector<std::string> ours;
  // A fixed seed for the xorshift steps below gives the same GUIDs on each run. It must not be
  // zero, because zero stays zero under these steps.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < 200; ++k) {
    uint8_t b[16];
    for (auto& v : b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = uint8_t(x);
    }
    // The first three groups are little-endian in memory: leading bytes 01 02 03 04 appear in the
    // text as 04030201.
    TGUID g = TGUID::FromBytes(b);
    ours.push_back(GuidToJsonText(g));
    char hex[40];
    // Size 3 leaves room for two digits and the NUL, which the next round overwrites; the last one
    // lands at index 32.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", b[i]);
    lines += std::string(hex, 32) + "\n";
  }
  testsupport::WriteFile(dir.File("g"), lines);
  std::string cmd = testsupport::Python() + " -c \"import sys,uuid\n"
                    "for l in open(sys.argv[1]): print(uuid.UUID(bytes_le=bytes.fromhex(l.strip())))\" " +
                    dir.File("g");
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[128];
  size_t k = 0;
  while (std::fgets(buf, sizeof buf, p)) {
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    // Surplus output must stop the loop before ours is indexed past its end.
    ASSERT_LT(k, ours.size());
    EXPECT_EQ(ours[k], l);
    TGUID back;
    EXPECT_TRUE(ParseGuidText(l, back));
    EXPECT_EQ(GuidToJsonText(back), l);
    ++k;
  }
  ::pclose(p);
  // Catches a Python that failed to start or stopped early: the loop above would then have
  // compared too little without any failure.
  EXPECT_EQ(k, ours.size());
}

TEST(JsonRtti, VariantToJson) {
  ZoneScope zone("Etc/UTC");
  EXPECT_EQ(VariantToJson(TVariant()), nullptr);
  EXPECT_EQ(VariantToJson(TVariant::Of(varNull, 0)), nullptr);
  EXPECT_EQ(VariantToJson(TVariant::Of(varSmallint, -2))->AsInteger(), -2);
  EXPECT_EQ(VariantToJson(TVariant::Of(varByte, 255))->AsInteger(), 255);
  EXPECT_EQ(VariantToJson(TVariant::Of(varLongWord, 4294967295))->AsInteger(), 4294967295);
  EXPECT_EQ(VariantToJson(TVariant::Of(varInt64, INT64_MIN))->AsInteger(), INT64_MIN);
  EXPECT_TRUE(VariantToJson(TVariant::OfDouble(varSingle, 0.5))->IsType(stDouble));
  EXPECT_TRUE(VariantToJson(TVariant::Of(varBoolean, 1))->IsType(stBoolean));
  EXPECT_EQ(VariantToJson(TVariant::OfString(varOleStr, "ä"))->AsString(), "ä");
  // Half a day after 1970-01-01, which is 43200000 ms as long as the zone is UTC.
  IPtr<IJsonObject> d = VariantToJson(TVariant::OfDouble(varDate, 25569.5));
  EXPECT_TRUE(d->IsType(stInt));
  EXPECT_EQ(d->AsInteger(), 43200000);
  // Caught by hand because the message is compared too, including the type number in decimal.
  try {
    VariantToJson(TVariant::Of(varDispatch, 0));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsuported variant data type: 9");
  }
  // The value 1 would fit a signed integer; it is the variant type that is refused.
  EXPECT_THROW(VariantToJson(TVariant::Of(varUInt64, 1)), Exception);
}

}  // namespace

}  // namespace json_rtti_test
