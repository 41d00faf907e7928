// Schema validation: each rule's violations with their paths, in the order reported.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "json/jsonobject.h"

namespace json_validate_test {

namespace {

using Report = std::vector<std::pair<TJsonValidateError, std::string>>;

// Matches the callback type of Validate. The sender is the last argument handed to Validate, here
// the address of a Report, so the cast holds only while callers pass exactly that type. Appending
// keeps the order of the reports, which the comparisons rely on.
void Collect(void* sender, TJsonValidateError e, const std::string& path) {
  static_cast<Report*>(sender)->push_back({e, path});
}

// One validation run: JSON text, rule text, the expected result and the complete list of
// violations. Paths start at the validated value, which is "" itself; a member adds ".name" and an
// item "[index]", so "[2].k" is member k of the third item.
struct Case {
  const char* value;
  const char* rules;
  bool valid;
  Report report;
};

// Parses the value, validates it and compares the result and the whole report, so a surplus,
// missing or reordered violation fails too. The ASSERT leaves only this function when the value
// does not parse; a caller looping over cases goes on with the next one.
void Expect(const Case& c, const char* definitions = "") {
  IPtr<IJsonObject> v = ParseJSONText(c.value);
  ASSERT_TRUE(v) << c.value;
  Report got;
  EXPECT_EQ(v->Validate(c.rules, definitions, Collect, &got), c.valid) << c.value << " / " << c.rules;
  EXPECT_EQ(got, c.report) << c.value << " / " << c.rules;
}

TEST(JsonValidate, RulesTable) {
  // Member "a" carries no "required", yet {} is expected to report it as not found, and a member
  // without a rule is unexpected. A null in place of the whole map passes.
  const char* mapA = R"({"type":"map","mapping":{"a":{"type":"int"}}})";
  // "min" includes its bound and "maxex" excludes it: 1 and 9 pass, 0 and 10 fail.
  const char* range = R"({"type":"int","range":{"min":1,"maxex":10}})";
  // Some rows fix less obvious rules. Repeated empty strings do not break "unique". Bounds are
  // checked independently, so 5 against minex 5 and max 4 gives two reports. Length counts
  // characters, not UTF-8 bytes: "äöü" takes six bytes but passes max 3. A number under "text" is
  // measured by its written form, so 12.5 has length 4.
  const Case cases[] = {
      {R"({"a":"x"})", mapA, false, {{veInvalidDataType, ".a"}}},
      {R"({"a":1,"b":2})", mapA, false, {{veUnexpectedField, ".b"}}},
      {R"({})", mapA, false, {{veFieldNotFound, ".a"}}},
      {R"({"a":1})", mapA, true, {}},
      {"null", mapA, true, {}},
      {"[1]", mapA, false, {{veRuleMalformated, ""}}},
      {R"(["x","x"])", R"({"type":"seq","sequence":{"type":"str","unique":true}})", false, {{veDuplicateEntry, "[1]"}}},
      {R"(["x","y",""," ",""])", R"({"type":"seq","sequence":{"type":"str","unique":true}})", true, {}},
      {R"([1,"x"])", R"({"type":"seq","sequence":{"type":"int"}})", false, {{veInvalidDataType, "[1]"}}},
      {R"({"a":1})", R"({"type":"seq"})", false, {{veRuleMalformated, ""}}},
      {R"([1,2,3])", R"({"type":"seq","length":{"max":2}})", false, {{veInvalidLength, ""}}},
      {R"([{"k":1},{"k":2},{"k":1}])",
       R"({"type":"seq","sequence":{"type":"map","mapping":{"k":{"type":"int","unique":true}}}})",
       false,
       {{veDuplicateEntry, "[2].k"}}},
      {"1", range, true, {}},
      {"9", range, true, {}},
      {"0", range, false, {{veInvalidRange, ""}}},
      {"10", range, false, {{veInvalidRange, ""}}},
      {"5", R"({"type":"int","range":{"minex":5,"max":4}})", false, {{veInvalidRange, ""}, {veInvalidRange, ""}}},
      {R"("abcd")", R"({"type":"str","length":{"max":3}})", false, {{veInvalidLength, ""}}},
      {R"("abc")", R"({"type":"str","length":{"max":3,"minex":3}})", false, {{veInvalidLength, ""}}},
      {R"("äöü")", R"({"type":"str","length":{"max":3}})", true, {}},
      {"12.5", R"({"type":"text","length":{"min":4}})", true, {}},
      {"true", R"({"type":"scalar"})", true, {}},
      {"[]", R"({"type":"scalar"})", false, {{veInvalidDataType, ""}}},
      {"1.5", R"({"type":"float"})", true, {}},
      {"1", R"({"type":"float"})", false, {{veInvalidDataType, ""}}},
      {"1", R"({"type":"number"})", true, {}},
      {"1", R"({"type":"bool"})", false, {{veInvalidDataType, ""}}},
      {"[1,{}]", R"({"type":"any"})", true, {}},
      {"1", R"({"type":"blob"})", false, {{veRuleMalformated, ""}}},
      {"1", R"({})", false, {{veRuleMalformated, ""}}},
      {R"("b")", R"({"type":"str","enum":["a","b"]})", true, {}},
      {R"("c")", R"({"type":"str","enum":["a","b"]})", false, {{veValueNotInEnum, ""}}},
      {R"({"a":"c"})", R"({"type":"map","mapping":{"a":{"type":"str","enum":"a"}}})", false, {{veRuleMalformated, ""}}},
      {"{}", R"({"type":"map","mapping":{"a":{"type":"int","required":true}}})", false, {{veFieldNotFound, ".a"}}},
      {R"({"a":null})", R"({"type":"map","mapping":{"a":{"type":"int","required":true}}})", false,
       {{veInvalidDataType, ".a"}}},
      // "required" is looked up only for absent values.
      {"1", R"({"type":"int","required":"yes"})", true, {}},
      {R"({"a":[1,"x",3]})", R"({"type":"map","mapping":{"a":{"type":"seq","sequence":{"type":"int"}}}})", false,
       {{veInvalidDataType, ".a[1]"}}},
      {"1", "[1]", false, {{veRuleMalformated, ""}}},
      {"1", "", false, {{veRuleMalformated, ""}}},
  };
  for (const Case& c : cases) Expect(c);
}

// A bound that cannot be compared with the value fails whichever bound it is.
TEST(JsonValidate, UncomparableRangeBoundsFail) {
  // An array as bound has no order against the integer 5. The outcome has to be one range
  // violation, not a bound that is silently skipped.
  for (const char* bound : {"min", "max", "minex", "maxex"}) {
    // Case stores only the pointer from c_str(), so this string has to stay alive and unchanged
    // until Expect returns.
    std::string rules = std::string(R"({"type":"int","range":{")") + bound + R"(":[1]}})";
    Expect({"5", rules.c_str(), false, {{veInvalidRange, ""}}});
  }
}

TEST(JsonValidate, InheritedRules) {
  // Definitions are an array of named rules, which "inherit" refers to by name. The child has no
  // type of its own and takes "int" from small.
  const char* defs = R"([{"name":"small","type":"int","range":{"max":3}},
                         {"name":"child","inherit":"small","range":{"min":2}}])";
  // 5 exceeds small's max of 3. The same value passes under child further down, because child's
  // range holds only min 2 and the two ranges are not combined.
  Expect({"5", R"({"inherit":"small"})", false, {{veInvalidRange, ""}}}, defs);
  Expect({"2", R"({"inherit":"small"})", true, {}}, defs);
  // The nearest rule's member wins: child's range replaces small's.
  Expect({"5", R"({"inherit":"child"})", true, {}}, defs);
  // 1 lies below child's own min of 2.
  Expect({"1", R"({"inherit":"child"})", false, {{veInvalidRange, ""}}}, defs);
  // An unknown name leaves the rule without a type, which gives a single report at the value's
  // path.
  Expect({"1", R"({"inherit":"nobody"})", false, {{veRuleMalformated, ""}}}, defs);
  // Mappings are inherited too: the member rules of all of them apply.
  Expect({R"({"a":1})", R"({"type":"map","inherit":"base","mapping":{"a":{"type":"int"}}})", false,
       {{veFieldNotFound, ".b"}}},
      R"([{"name":"base","type":"map","mapping":{"b":{"type":"int"}}}])");
  // The definitions are checked even when the rule inherits nothing: 1 is a valid int, but the
  // bare 2 in the list makes the run fail.
  Expect({"1", R"({"type":"int"})", false, {{veRuleMalformated, ""}}}, R"([{"name":"x"}, 2])");
}

// "inherit" cycles end: malformed, false.
TEST(JsonValidate, InheritCyclesEnd) {
  // The search for a type goes from a to b and back to a. The cycle is reported under the name of
  // the member being looked up, "type", and then the value is reported because its rule has no
  // type.
  Expect({"1", R"({"inherit":"a"})", false, {{veRuleMalformated, "type"}, {veRuleMalformated, ""}}},
      R"([{"name":"a","inherit":"b"},{"name":"b","inherit":"a"}])");
  // The rule finds itself by name although no definitions are given; otherwise there would be one
  // report, as for an unknown name.
  Expect({"1", R"({"name":"self","inherit":"self"})", false, {{veRuleMalformated, "type"}, {veRuleMalformated, ""}}});
  // A cycle above a type that is found ends too: only the members it lacks meet it.
  Expect({"1", R"({"name":"r","type":"int","inherit":"r"})", false, {{veRuleMalformated, "range"}}});
}

// Checks that validation ends by itself on nesting of 1100 levels and on values and rules that
// contain themselves, and that it reports malformed rules instead of running out of stack.
TEST(JsonValidate, DeepAndSelfHoldingInputEnds) {
  std::string deep;
  for (int k = 0; k < 1100; ++k) deep += "{\"type\":\"seq\",\"sequence\":";
  deep += "{\"type\":\"int\"}";
  for (int k = 0; k < 1100; ++k) deep += "}";
  IPtr<IJsonObject> rules = ParseJSONText(deep);
  // The parser stops at its own depth; build the rules by hand when it does.
  if (!rules) {
    rules = TJsonObject::Create(stObject);
    // r walks down while rules keeps the root. Each new level is stored in its parent before r
    // moves on, so the chain stays owned from the top.
    IPtr<IJsonObject> r = rules;
    for (int k = 0; k < 1100; ++k) {
      r->AsObject()->PutS("type", "seq");
      IPtr<IJsonObject> n = TJsonObject::Create(stObject);
      r->AsObject()->PutO("sequence", n);
      r = n;
    }
    r->AsObject()->PutS("type", "int");
  }
  // Nests arrays as deeply as the rules, so that value and rules descend together and neither runs
  // out early.
  IPtr<IJsonObject> value = TJsonObject::Create(stArray);
  IPtr<IJsonObject> v = value;
  for (int k = 0; k < 1100; ++k) {
    IPtr<IJsonObject> n = TJsonObject::Create(stArray);
    v->AsArray()->Add(n);
    v = n;
  }
  Report got;
  EXPECT_FALSE(value->Validate(rules, nullptr, Collect, &got));
  ASSERT_FALSE(got.empty());
  // Only the last report is checked, since the depth at which validation stops, and so the path,
  // is not fixed here.
  EXPECT_EQ(got.back().first, veRuleMalformated);

  // A value that holds itself, against rules that hold themselves.
  IPtr<IJsonObject> self = TJsonObject::Create(stArray);
  // The array's only item is the array itself. Validation meets the same pair of value and rule
  // again one level down, hence the single report at "[0]".
  self->AsArray()->Add(self);
  IPtr<IJsonObject> selfRule = ParseJSONText(R"({"type":"seq"})");
  selfRule->AsObject()->PutO("sequence", selfRule);
  // Drops the reports of the deep run, which would otherwise be part of the exact comparison
  // below.
  got.clear();
  EXPECT_FALSE(self->Validate(selfRule, nullptr, Collect, &got));
  EXPECT_EQ(got, (Report{{veRuleMalformated, "[0]"}}));
  // Takes value and rule out of themselves. Each holds a reference to itself, so without this
  // neither would be released when the local pointers go.
  self->AsArray()->Clear();
  selfRule->AsObject()->Delete("sequence");
  // Without a callback violations only show in the result.
  EXPECT_FALSE(ParseJSONText("1")->Validate(R"({"type":"str"})", ""));
}

}  // namespace

}  // namespace json_validate_test
