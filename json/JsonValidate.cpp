// Schema validation: a value checked against rules written as JSON.
#include <set>
#include <string>

#include "json/JsonInternal.h"
#include "json/jsonobject.h"

namespace {

// Checks a JSON value against a rule object and reports what it finds through a callback. Validate
// first registers the named rules, so that "inherit" can find them in whatever order they were
// written, and then starts Check on the value. Check picks its tests by the rule's type and comes
// back to itself through CheckMap and CheckSeq for nested values. Rule members are mostly read
// through Member, which searches the rule and then its ancestors. The walk usually goes on after
// an error, so one call can report several.
enum TRuleType { rtNone, rtStr, rtInt, rtFloat, rtNumber, rtText, rtBool, rtMap, rtSeq, rtScalar, rtAny };

struct TValidator {
  TJsonOnValidateError Callback;
  void* Sender;
  IPtr<IJsonObject> Names;  // the registered rules by name
  // Mutable because Member, a const method, sets it.
  mutable bool CycleReported = false;

  void Report(TJsonValidateError e, const std::string& path) const {
    if (Callback) Callback(Sender, e, path);
  }

  // The rule an "inherit" names, nil when none.
  IPtr<IJsonObject> Parent(const IPtr<IJsonObject>& rule) const {
    // "inherit" is read from the rule itself, not through Lookup. A name that was not registered
    // ends the chain just as a missing "inherit" does.
    IPtr<IJsonObject> inh = rule->AsObject() ? rule->AsObject()->GetO("inherit") : nullptr;
    if (!IsJsonType(inh, stString)) return nullptr;
    IPtr<IJsonObject> p = Names->AsObject()->GetO(inh->AsString());
    return IsJsonType(p, stObject) ? p : nullptr;
  }

  // The member looked up through the rule and the rules it inherits from. A chain of
  // "inherit" longer than the registered rules is a cycle: malformed, reported once.
  IPtr<IJsonObject> Lookup(IPtr<IJsonObject> rule, std::string_view name, bool& cycle) const {
    // The longest chain without a cycle visits each registered rule once and then steps to nil.
    // With two registered rules the count starts at 3, and an unregistered start rule uses exactly
    // those three steps, ending at 0; one more step means a cycle.
    int32_t steps = Names->AsObject()->Count() + 1;
    while (rule && rule->AsObject()) {
      IPtr<IJsonObject> v = rule->AsObject()->GetO(name);
      if (v) return v;
      rule = Parent(rule);
      if (--steps < 0) {
        cycle = true;
        return nullptr;
      }
    }
    return nullptr;
  }

  // Nil means either that no rule in the chain has the member or that a cycle was met; only the
  // cycle clears valid. valid is never set to true here, so callers must initialise it.
  IPtr<IJsonObject> Member(const IPtr<IJsonObject>& rule, std::string_view name, bool& valid) const {
    bool cycle = false;
    IPtr<IJsonObject> v = Lookup(rule, name, cycle);
    if (cycle) {
      // Reported once per call; every lookup that meets it still fails.
      if (!CycleReported) Report(veRuleMalformated, std::string(name));
      CycleReported = true;
      valid = false;
    }
    return v;
  }

  // A missing flag counts as false without an error. A malformed one is reported with the flag's
  // name in place of the value's path.
  bool Flag(const IPtr<IJsonObject>& rule, std::string_view name, bool& valid) const {
    IPtr<IJsonObject> v = Member(rule, name, valid);
    if (!v) return false;
    if (!v->IsType(stBoolean)) {
      Report(veRuleMalformated, std::string(name));
      valid = false;
      return false;
    }
    return v->AsBoolean();
  }

  int TypeCode(const IPtr<IJsonObject>& rule, bool& valid) const {
    IPtr<IJsonObject> t = Member(rule, "type", valid);
    if (!IsJsonType(t, stString)) return rtNone;
    // The order must follow TRuleType after rtNone, since the index plus one is the code: "float"
    // at index 2 gives 3, which is rtFloat.
    static const char* const names[] = {"str", "int", "float", "number", "text",
                                        "bool", "map", "seq", "scalar", "any"};
    std::string s = t->AsString();
    for (int k = 0; k < 10; ++k)
      if (s == names[k]) return k + 1;
    return rtNone;
  }

  // Goes depth first through the rule's own "mapping" or "sequence", so nested named rules can be
  // inherited too. A rule without a type is still registered under its name, but nothing below it
  // is visited.
  void Register(const IPtr<IJsonObject>& rule, int depth) {
    if (depth > JsonMaxNesting || !rule->AsObject() || rule->GetProcessing()) return;
    IPtr<IJsonObject> name = rule->AsObject()->GetO("name");
    if (IsJsonType(name, stString)) Names->AsObject()->PutO(name->AsString(), rule);
    IPtr<IJsonObject> t = rule->AsObject()->GetO("type");
    if (!IsJsonType(t, stString)) return;
    rule->SetProcessing(true);  // a rule that holds itself is registered once
    if (t->AsString() == "map") {
      IPtr<IJsonObject> mapping = rule->AsObject()->GetO("mapping");
      TJsonObjectIter it;
      if (IsJsonType(mapping, stObject) && FirstMember(mapping, it)) {
        do {
          if (IsJsonType(it.val, stObject)) Register(it.val, depth + 1);
        } while (NextMember(it));
      }
      EndMemberWalk(it);
    } else if (t->AsString() == "seq") {
      IPtr<IJsonObject> seq = rule->AsObject()->GetO("sequence");
      if (IsJsonType(seq, stObject)) Register(seq, depth + 1);
    }
    // The mark must be cleared, or a later Register that reaches the same rule would return at
    // once.
    rule->SetProcessing(false);
  }

  // Every mapping of the rule and of the rules it inherits from, nearest first.
  std::vector<IPtr<IJsonObject>> Mappings(IPtr<IJsonObject> rule) const {
    std::vector<IPtr<IJsonObject>> out;
    int32_t steps = Names->AsObject()->Count() + 1;
    // A cycle ends quietly here. It only adds mappings that are already in the list, which changes
    // nothing for callers because they take the first entry for each name.
    while (rule && rule->AsObject() && steps-- >= 0) {
      IPtr<IJsonObject> m = rule->AsObject()->GetO("mapping");
      if (IsJsonType(m, stObject)) out.push_back(m);
      rule = Parent(rule);
    }
    return out;
  }

  // The nearest mapping wins, so a rule can redefine an inherited field. An entry that is not an
  // object also hides the inherited one, and CheckMap then reports the field as unexpected.
  IPtr<IJsonObject> MemberRule(const std::vector<IPtr<IJsonObject>>& maps, std::string_view name) const {
    for (auto& m : maps)
      if (IPtr<IJsonObject> r = m->AsObject()->GetO(name)) return r;
    return nullptr;
  }

  // The bounds come from the nearest "length" object alone; those of an ancestor are not merged
  // in. With min 3 and maxex 5, lengths 3 and 4 pass, while 5 fails because 5 >= 5.
  bool CheckLength(const IPtr<IJsonObject>& rule, int64_t length, const std::string& path) const {
    bool valid = true;
    IPtr<IJsonObject> l = Member(rule, "length", valid);
    if (!l) return valid;
    if (!l->IsType(stObject)) {
      Report(veRuleMalformated, path);
      return false;
    }
    auto bound = [&](const char* name, auto fails) {
      IPtr<IJsonObject> b = l->AsObject()->GetO(name);
      if (b && fails(b->AsInteger())) {
        Report(veInvalidLength, path);
        valid = false;
      }
    };
    bound("min", [&](int64_t v) { return length < v; });
    bound("max", [&](int64_t v) { return length > v; });
    bound("minex", [&](int64_t v) { return length <= v; });
    bound("maxex", [&](int64_t v) { return length >= v; });
    return valid;
  }

  bool CheckRange(const IPtr<IJsonObject>& rule, const IPtr<IJsonObject>& value, const std::string& path) const {
    bool valid = true;
    IPtr<IJsonObject> r = Member(rule, "range", valid);
    if (!r) return valid;
    if (!r->IsType(stObject)) {
      Report(veRuleMalformated, path);
      return false;
    }
    // A bound that cannot be compared with the value is not met, whichever bound it is.
    auto bound = [&](const char* name, TJsonCompareResult f1, TJsonCompareResult f2) {
      IPtr<IJsonObject> b = r->AsObject()->GetO(name);
      if (!b) return;
      // The bound is the left side, so the results read in reverse: for min 10 and value 7 the
      // bound is cpGreat and the test fails. Value 10 gives cpEqu, which passes min but fails
      // minex.
      TJsonCompareResult c = b->Compare(value);
      if (c == f1 || c == f2 || c == cpError) {
        Report(veInvalidRange, path);
        valid = false;
      }
    };
    bound("min", cpGreat, cpGreat);
    bound("max", cpLess, cpLess);
    bound("minex", cpEqu, cpGreat);
    bound("maxex", cpLess, cpEqu);
    return valid;
  }

  // Counts char16_t units, not the bytes of the std::string. Values that are not strings are
  // measured by their text form.
  static int64_t TextLength(const IPtr<IJsonObject>& v) {
    int64_t n = 0;
    json_detail::ForEachUnit(v->AsString(), [&](char16_t) { ++n; });
    return n;
  }

  bool Check(const IPtr<IJsonObject>& value, const IPtr<IJsonObject>& rule, const std::string& path, int depth) {
    if (depth > JsonMaxNesting || (value && value->GetProcessing())) {
      // Nested past the limit, or a value that holds itself: it cannot be checked whole.
      Report(veRuleMalformated, path);
      return false;
    }
    bool valid = true;
    if (!value) {
      // "required" is looked at only for a nil value; when it is not set, nil passes without the
      // rule's type being examined.
      if (Flag(rule, "required", valid)) {
        Report(veFieldIsRequired, path);
        return false;
      }
      return valid;
    }
    TJsonType dt = value->GetDataType();
    auto is = [&](std::initializer_list<TJsonType> kinds) {
      for (TJsonType k : kinds)
        if (dt == k) return true;
      return false;
    };
    bool wrongKind = false;
    const int code = TypeCode(rule, valid);
    switch (code) {
      case rtStr:
        if (!is({stString})) {
          wrongKind = true;
          break;
        }
        // The call stands left of && so that it runs even when valid is already false; the other
        // way round, later errors would go unreported.
        valid = CheckLength(rule, TextLength(value), path) && valid;
        valid = CheckRange(rule, value, path) && valid;
        break;
      case rtInt:
      case rtFloat:
      case rtNumber:
      case rtBool: {
        // An integer satisfies "number" but not "float".
        bool ok = code == rtInt      ? is({stInt})
                  : code == rtFloat  ? is({stDouble, stCurrency})
                  : code == rtNumber ? is({stDouble, stCurrency, stInt})
                                     : is({stBoolean});
        if (!ok) {
          wrongKind = true;
          break;
        }
        valid = CheckRange(rule, value, path) && valid;
        break;
      }
      case rtText:
      case rtScalar:
        if (!(is({stDouble, stCurrency, stInt, stString}) ||
              (code == rtScalar && dt == stBoolean))) {
          wrongKind = true;
          break;
        }
        valid = CheckLength(rule, TextLength(value), path) && valid;
        valid = CheckRange(rule, value, path) && valid;
        break;
      case rtAny:
        break;
      case rtMap:
        // Null is accepted for a map without looking at its fields, though an "enum" still
        // applies. A "seq" makes no such exception.
        if (dt == stNull) break;
        if (dt != stObject) {
          Report(veRuleMalformated, path);
          return false;
        }
        valid = CheckMap(value, rule, path, depth) && valid;
        break;
      case rtSeq:
        if (dt != stArray) {
          Report(veRuleMalformated, path);
          return false;
        }
        valid = CheckSeq(value, rule, path, depth) && valid;
        break;
      default:
        Report(veRuleMalformated, path);
        return false;
    }
    if (wrongKind) {
      Report(veInvalidDataType, path);
      return false;
    }
    // The enum is tried only on a value that has passed so far, so a failed value gets no further
    // error from it.
    if (valid) {
      IPtr<IJsonObject> e = Member(rule, "enum", valid);
      if (e) {
        if (!e->IsType(stArray)) {
          Report(veRuleMalformated, "");
          return false;
        }
        // Items are compared by their text, so the integer 1 matches an enum item "1".
        std::string text = value->AsString();
        bool found = false;
        TJsonArray* a = e->AsArray();
        for (int32_t k = 0; k < a->Length() && !found; ++k)
          if (IPtr<IJsonObject> item = a->GetO(k)) found = item->AsString() == text;
        if (!found) {
          Report(veValueNotInEnum, path);
          valid = false;
        }
      }
    }
    return valid;
  }

  // Works in two passes: the value's members are checked against the mappings, then the mappings'
  // names are looked up in the value.
  bool CheckMap(const IPtr<IJsonObject>& value, const IPtr<IJsonObject>& rule, const std::string& path, int depth) {
    bool valid = true;
    std::vector<IPtr<IJsonObject>> maps = Mappings(rule);
    // While the mark is set, Check refuses to enter this value again, which stops endless
    // recursion when it holds itself. Clearing it afterwards lets the same object appear in two
    // places.
    value->SetProcessing(true);
    TJsonObjectIter it;
    if (FirstMember(value, it)) {
      do {
        IPtr<IJsonObject> r = MemberRule(maps, it.key);
        // The root path is empty, so a top-level member "a" is reported as ".a" and a deeper one
        // as, say, ".a.b[2]".
        std::string p = path + "." + it.key;
        if (IsJsonType(r, stObject)) {
          valid = Check(it.val, r, p, depth + 1) && valid;
        } else {
          Report(veUnexpectedField, p);
          valid = false;
        }
      } while (NextMember(it));
    }
    EndMemberWalk(it);
    value->SetProcessing(false);
    std::set<std::string> seen;
    for (auto& m : maps) {
      TJsonObjectIter mi;
      if (FirstMember(m, mi)) {
        do {
          // A field in both a rule and its ancestor is looked for once. The continue jumps to the
          // loop condition, so NextMember still runs.
          if (!seen.insert(mi.key).second) continue;
          // A name that is absent is reported whatever its rule's "required" says.
          if (!value->AsObject()->Exists(mi.key)) {
            Report(veFieldNotFound, path + "." + mi.key);
            valid = false;
          }
        } while (NextMember(mi));
      }
      EndMemberWalk(mi);
    }
    return valid;
  }

  bool CheckSeq(const IPtr<IJsonObject>& value, const IPtr<IJsonObject>& rule, const std::string& path, int depth) {
    bool valid = true;
    TJsonArray* items = value->AsArray();
    IPtr<IJsonObject> seq = Member(rule, "sequence", valid);
    if (seq) {
      if (!seq->IsType(stObject)) {
        Report(veRuleMalformated, path);
        return false;
      }
      value->SetProcessing(true);
      for (int32_t k = 0; k < items->Length(); ++k)
        valid = Check(items->GetO(k), seq, path + "[" + std::to_string(k) + "]", depth + 1) && valid;
      value->SetProcessing(false);
      // "unique" belongs to the item rule, not to the rule of the array. Items are compared by
      // text, and nil or empty ones are skipped: ["a","b","a"] reports index 2.
      if (Flag(seq, "unique", valid)) {
        std::set<std::string> seen;
        for (int32_t k = 0; k < items->Length(); ++k) {
          IPtr<IJsonObject> item = items->GetO(k);
          std::string t = item ? item->AsString() : std::string();
          if (!t.empty() && !seen.insert(t).second) {
            Report(veDuplicateEntry, path + "[" + std::to_string(k) + "]");
            valid = false;
          }
        }
      }
      // The type only selects the branch here; a failure in reading it does not affect the result.
      bool dummy = true;
      if (TypeCode(seq, dummy) == rtMap) {
        std::set<std::string> done;
        for (auto& m : Mappings(seq)) {
          TJsonObjectIter mi;
          if (FirstMember(m, mi)) {
            do {
              // The name is noted before its rule is tested, so the nearest mapping alone decides
              // whether a field must be unique.
              if (!done.insert(mi.key).second || !IsJsonType(mi.val, stObject)) continue;
              if (!Flag(mi.val, "unique", valid)) continue;
              // Starts empty for each field, so values are compared only within that field. With
              // "id" unique, ids 1, 2, 1 report "[2].id" below the array's path.
              std::set<std::string> seen;
              for (int32_t k = 0; k < items->Length(); ++k) {
                IPtr<IJsonObject> item = items->GetO(k);
                IPtr<IJsonObject> f = IsJsonType(item, stObject) ? item->AsObject()->GetO(mi.key) : nullptr;
                std::string t = f ? f->AsString() : std::string();
                if (!t.empty() && !seen.insert(t).second) {
                  Report(veDuplicateEntry, path + "[" + std::to_string(k) + "]." + mi.key);
                  valid = false;
                }
              }
            } while (NextMember(mi));
          }
          EndMemberWalk(mi);
        }
      }
    }
    // The number of items is checked only when everything before it passed.
    if (valid) valid = CheckLength(rule, items->Length(), path);
    return valid;
  }
};

}  // namespace

bool TJsonObject::Validate(std::string_view rules, std::string_view definitions, TJsonOnValidateError callback,
                           void* sender) {
  return Validate(ParseJSONText(rules), ParseJSONText(definitions), callback, sender);
}

bool TJsonObject::Validate(const IPtr<IJsonObject>& rules, const IPtr<IJsonObject>& definitions,
                           TJsonOnValidateError callback, void* sender) {
  // The initialisers follow the field order of TValidator. Names starts empty, so no rule carries
  // over from one call to the next.
  TValidator v{callback, sender, TJsonObject::Create(stObject), false};
  // Definitions that are not an array are ignored without an error, but an element that is not an
  // object ends the validation.
  if (IsJsonType(definitions, stArray)) {
    TJsonArray* a = definitions->AsArray();
    for (int32_t k = 0; k < a->Length(); ++k) {
      IPtr<IJsonObject> d = a->GetO(k);
      if (!IsJsonType(d, stObject)) {
        v.Report(veRuleMalformated, "");
        return false;
      }
      v.Register(d, 0);
    }
  }
  if (!IsJsonType(rules, stObject)) {
    v.Report(veRuleMalformated, "");
    return false;
  }
  // Must come before Check, so that rules nested in the main rule can be inherited as well.
  v.Register(rules, 0);
  IPtr<IJsonObject> self = Self();
  bool ok = v.Check(self, rules, "", 0);
  return ok;
}
