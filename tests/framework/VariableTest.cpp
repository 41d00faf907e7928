// Text variables: the variable list's tables and the variable "filename".
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/FileNameInt.h"
#include "framework/GenericInterfaceListImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/VariableImp.h"

namespace variable_test {

namespace {

// A context object with file names.
class TTestFilenames : public TInterfacedObject, public IFilename {
 public:
  // Holds a fixed set of names. GetAllFilenames and AddFilename work on FNames, while the
  // single-name calls return empty strings and ignore what they are given, so a variable can find
  // a name here only through the list calls.
  explicit TTestFilenames(std::vector<std::string> names) : FNames(std::move(names)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IFilename)
  std::string GetFilename() override { return {}; }
  void SetFilename(const std::string&) override {}
  // Builds a new list on each call, so a caller that adds to the result does not alter FNames.
  IPtr<IStringList> GetAllFilenames() override {
    IPtr<IStringList> list(New<TInterfacedStringList>());
    for (const auto& n : FNames) list->Add(n);
    return list;
  }
  bool ChangeFilename(const std::string&, const std::string&) override { return false; }
  IPtr<IStringList> GetAllRawFilenames() override { return GetAllFilenames(); }
  std::string GetRawFilename() override { return {}; }
  void AddFilename(const std::string& f) override { FNames.push_back(f); }
  int32_t AcceptedFileCount() override { return 0; }

 private:
  std::vector<std::string> FNames;
};

// A context object that is not a file-name container.
struct IUnrelated : virtual IInterface {
  PWK_INTERFACE(IInterface, "{5B0C6D1E-0000-4000-8000-00000000A001}");
};
// Offers IUnrelated but not IFilename. In a context it stands for an object that a lookup for file
// names has to pass over.
class TUnrelated : public TInterfacedObject, public IUnrelated {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IUnrelated)
};

// A variable with fixed names and value that counts how often it is asked for names.
class TNamedVariable : public TVariable {
 public:
  TNamedVariable(std::vector<std::string> names, std::string value, bool dynamic = false)
      : FNames(std::move(names)), FValue(std::move(value)), FDynamic(dynamic) {}
  // Extends the list the base class returns with the fixed names and counts the call, which lets a
  // test tell whether the variable list rebuilt its table or reused it.
  IPtr<IStringList> VariableNames(const IPtr<IInterfaceList>& Info) override {
    ++NameCalls;
    IPtr<IStringList> list = TVariable::VariableNames(Info);
    for (const auto& n : FNames) list->Add(n);
    // The extra name depends on the context's size: two objects give "ctx2", and a null context
    // adds nothing. A variable list that cached this name would give wrong answers for the next
    // context.
    if (FDynamic && Info) list->Add("ctx" + std::to_string(Info->GetCount()));
    return list;
  }
  // The requested name is ignored, so the same value comes back for each of the variable's names.
  void DoGetValue(const std::string&, const IPtr<IInterfaceList>&, std::string& Value) override { Value = FValue; }
  bool DynamicNames() override { return FDynamic; }
  // Atomic because the threaded test lets several readers ask for names while the main thread
  // registers variables.
  std::atomic<int> NameCalls{0};

 private:
  std::vector<std::string> FNames;
  std::string FValue;
  bool FDynamic;
};

// Null items are added as they are; one test relies on this to put an empty entry into the
// context.
IPtr<IInterfaceList> Context(std::initializer_list<IPtr<IInterface>> items) {
  IPtr<IInterfaceList> list(New<TInterfaceList<IInterface>>());
  for (const auto& i : items) list->Add(i);
  return list;
}
IPtr<IInterface> Files(std::vector<std::string> names) {
  return IPtr<IInterface>(static_cast<IFilename*>(New<TTestFilenames>(std::move(names))));
}
IPtr<IInterface> Unrelated() { return IPtr<IInterface>(static_cast<IUnrelated*>(New<TUnrelated>())); }
IPtr<IVariable> Var(TVariable* v) { return IPtr<IVariable>(static_cast<IVariable*>(v)); }

class VariablesTest : public ::testing::Test {
 protected:
  // Each test starts with "filename" already registered, so the expected counts below include it:
  // one name here plus whatever the test adds.
  VariablesTest() : List(New<TVariableList>()), FileName(Var(New<TISourceFileNameVariable>())) {
    List->RegisterVariable(FileName);
  }
  std::string Value(const IPtr<IVariable>& v) {
    std::string value = "unset";
    return v && v->GetValue("x", nullptr, value) ? value : "<none>";
  }
  IPtr<IVariableList> List;
  IPtr<IVariable> FileName;
};

TEST_F(VariablesTest, FileNameIsFoundWhateverTheLetterCase) {
  for (const char* name : {"filename", "FileName", "FILENAME"})
    EXPECT_EQ(List->GetVariable(name, nullptr), FileName) << name;
  IPtr<IStringList> names = List->GetVariableNames(nullptr);
  ASSERT_EQ(names->GetCount(), 1);
  EXPECT_EQ(names->Get(0), "filename");
  EXPECT_TRUE(FileName->IsVariable("FILENAME", nullptr));
  EXPECT_FALSE(FileName->IsVariable("file", nullptr));
  EXPECT_EQ(FileName->ResultType(), vrtString);
  EXPECT_FALSE(FileName->DynamicNames());
}

TEST_F(VariablesTest, FileNameValueIsTheFirstNameWithoutFolderAndLastExtension) {
  // Both slash and backslash end the folder part, and just the last extension goes:
  // "Urlaub.2019.jpg" keeps ".2019". The dot in "/a.b/noext" belongs to the folder and must not be
  // taken for the start of an extension.
  struct {
    std::vector<std::string> Files;
    const char* Value;
  } cases[] = {
      {{"/home/u/Bilder/Urlaub.2019.jpg", "/x/other.png"}, "Urlaub.2019"},
      {{"Urlaub.2019.jpg"}, "Urlaub.2019"},
      {{"C:\\Fotos\\Urlaub.2019.jpg"}, "Urlaub.2019"},
      {{"/a.b/noext"}, "noext"},
      {{"app://presets/Frames/rahmen.pwf"}, "rahmen"},
      // Leading dots belong to the name.
      {{"/tmp/.hidden"}, ".hidden"},
      {{"/tmp/.hidden.jpg"}, ".hidden"},
      {{"/tmp/..."}, "..."},
  };
  for (const auto& c : cases) {
    std::string value = "unset";
    // The unrelated object comes first, so the variable has to search on through the context
    // instead of looking at the first entry alone.
    EXPECT_TRUE(FileName->GetValue("filename", Context({Unrelated(), Files(c.Files)}), value)) << c.Files[0];
    EXPECT_EQ(value, c.Value) << c.Files[0];
  }
}

TEST_F(VariablesTest, FileNameNeedsAFileNameContainerInTheContext) {
  // The preset text shows that a failed call still clears the output: "unset" must become an empty
  // string.
  std::string value = "unset";
  EXPECT_FALSE(FileName->GetValue("filename", Context({Unrelated()}), value));
  EXPECT_EQ(value, "");
  value = "unset";
  EXPECT_FALSE(FileName->GetValue("filename", nullptr, value));
  EXPECT_EQ(value, "");
  value = "unset";
  // A null entry has to be passed over like an object without file names, not dereferenced.
  EXPECT_FALSE(FileName->GetValue("filename", Context({nullptr}), value));
  value = "unset";
  EXPECT_TRUE(FileName->GetValue("filename", Context({Files({})}), value)) << "an empty list still matches";
  EXPECT_EQ(value, "");
}

TEST_F(VariablesTest, VariableWithoutCategoriesAppliesToEveryContext) {
  IPtr<IVariable> plain = Var(New<TNamedVariable>(std::vector<std::string>{"datum"}, "heute"));
  EXPECT_TRUE(plain->CanGetValue("datum", nullptr));
  EXPECT_EQ(Value(plain), "heute");
}

TEST_F(VariablesTest, LookupRulesForUnknownDynamicAndRepeatedNames) {
  EXPECT_EQ(List->GetVariable("unbekannt", nullptr), nullptr);

  // "Name" and "name" differ only in case, so they compete for the same lookup. Both stay
  // registered, and the older one is needed again at the end of the test.
  IPtr<IVariable> staticOld = Var(New<TNamedVariable>(std::vector<std::string>{"Name"}, "old"));
  IPtr<IVariable> staticNew = Var(New<TNamedVariable>(std::vector<std::string>{"name"}, "new"));
  List->RegisterVariable(staticOld);
  List->RegisterVariable(staticNew);
  EXPECT_EQ(Value(List->GetVariable("NAME", nullptr)), "new") << "the static one registered last wins";

  IPtr<IVariable> dynamic = Var(New<TNamedVariable>(std::vector<std::string>{"nAmE"}, "dyn", true));
  List->RegisterVariable(dynamic);
  EXPECT_EQ(Value(List->GetVariable("name", nullptr)), "dyn") << "a dynamic name comes first";

  IPtr<IInterfaceList> ctx = Context({Unrelated(), Unrelated()});
  EXPECT_EQ(Value(List->GetVariable("CTX2", ctx)), "dyn") << "dynamic names follow the context";
  // The same name without a context finds nothing, because the dynamic variable then reports just
  // "nAmE".
  EXPECT_EQ(List->GetVariable("ctx2", nullptr), nullptr);
  IPtr<IStringList> names = List->GetVariableNames(ctx);
  // Names that differ only in case are all listed, static ones in order of registration and
  // dynamic ones last: "filename", "Name", "name", then "nAmE" and "ctx2" from the one dynamic
  // variable.
  ASSERT_EQ(names->GetCount(), 5);
  EXPECT_EQ(names->GetText(), "filename\r\nName\r\nname\r\nnAmE\r\nctx2\r\n");

  // Removing the winner uncovers the next candidate: "dyn" gives way to "new", and that in turn to
  // "old".
  List->UnRegisterVariable(dynamic);
  EXPECT_EQ(Value(List->GetVariable("name", ctx)), "new");
  List->UnRegisterVariable(staticNew);
  EXPECT_EQ(Value(List->GetVariable("name", ctx)), "old");
}

TEST_F(VariablesTest, VariablesListReflectsTheLastLookup) {
  IPtr<IInterfaceList> before = List->GetVariables();
  EXPECT_EQ(before->GetCount(), 0) << "empty before the first lookup";
  IPtr<IVariable> twoNames = Var(New<TNamedVariable>(std::vector<std::string>{"a", "b"}, "v"));
  List->RegisterVariable(twoNames);
  List->GetVariable("a", nullptr);
  IPtr<IInterfaceList> after = List->GetVariables();
  // One entry for "filename" plus one each for "a" and "b" makes three, so the same variable
  // object appears twice.
  ASSERT_EQ(after->GetCount(), 3) << "one entry per static name";
  int hits = 0;
  for (int i = 0; i < after->GetCount(); ++i) hits += SameInterfaceObject(after->Get(i), twoNames) ? 1 : 0;
  EXPECT_EQ(hits, 2);
}

TEST_F(VariablesTest, StaticTableIsRebuiltOnlyAfterAChange) {
  // The raw pointer is kept to read NameCalls; v holds the object for the length of the test.
  auto* counted = New<TNamedVariable>(std::vector<std::string>{"zahl"}, "1");
  IPtr<IVariable> v = Var(counted);
  List->RegisterVariable(v);
  List->GetVariable("zahl", nullptr);
  List->GetVariableNames(nullptr);
  EXPECT_EQ(counted->NameCalls.load(), 1);

  IPtr<IVariable> stranger = Var(New<TNamedVariable>(std::vector<std::string>{"fremd"}, "x"));
  List->UnRegisterVariable(stranger);
  List->GetVariable("zahl", nullptr);
  EXPECT_EQ(counted->NameCalls.load(), 1) << "unregistering an unknown variable invalidates nothing";

  List->RegisterVariable(nullptr);
  // This registration makes the table stale, and the next lookup asks every static variable for
  // its names again, which takes the count from 1 to 2.
  List->RegisterVariable(stranger);
  List->GetVariable("zahl", nullptr);
  EXPECT_EQ(counted->NameCalls.load(), 2);
}

// A rebuild must create a new name list instead of clearing the old one, since callers may still
// hold it: first keeps its single entry while second has two.
TEST_F(VariablesTest, HandedOutNameListOutlivesARebuild) {
  IPtr<IStringList> first = List->GetVariableNames(nullptr);
  EXPECT_EQ(List->GetVariableNames(nullptr), first) << "without dynamic names the list's own names";
  List->RegisterVariable(Var(New<TNamedVariable>(std::vector<std::string>{"mehr"}, "x")));
  IPtr<IStringList> second = List->GetVariableNames(nullptr);
  EXPECT_EQ(second->GetCount(), 2);
  EXPECT_EQ(first->GetCount(), 1);
  EXPECT_EQ(first->Get(0), "filename");
}

TEST_F(VariablesTest, LookupsAndRegistrationsFromSeveralThreads) {
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      IPtr<IInterfaceList> ctx = Context({Files({"/p/Bild.1.jpg"})});
      while (!stop) {
        // Holding the lock across both steps keeps the names and the lookups consistent. Without
        // it the main thread could unregister a variable after its name was listed, and the lookup
        // would count a false miss.
        List->Lock();
        IPtr<IStringList> names = List->GetVariableNames(ctx);
        for (int i = 0; i < names->GetCount(); ++i)
          if (!List->GetVariable(names->Get(i), ctx)) ++misses;
        List->Unlock();
        std::string value;
        // No lock is needed around this lookup because "filename" stays registered throughout, so
        // a failure here is a real one.
        IPtr<IVariable> v = List->GetVariable("filename", ctx);
        if (!v || !v->GetValue("filename", ctx, value) || value != "Bild.1") ++misses;
      }
    });
  for (int i = 0; i < 300; ++i) {
    // The names run from v0 to v6 and the dynamic flag alternates. As 7 is odd, each name occurs
    // in both kinds: v0 is static at i = 0 and dynamic at i = 7.
    IPtr<IVariable> v = Var(New<TNamedVariable>(std::vector<std::string>{"v" + std::to_string(i % 7)}, "x", i % 2));
    List->RegisterVariable(v);
    List->GetVariables();
    List->UnRegisterVariable(v);
  }
  stop = true;
  // The readers use stop, misses and the fixture by reference, so they must end before the count
  // is read and these objects go away.
  for (auto& r : readers) r.join();
  EXPECT_EQ(misses.load(), 0);
}

TEST(VariablesService, RegisteredListWithTheFileNameVariable) {
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  IPtr<IVariableList> list(New<TVariableList>());
  list->RegisterVariable(IPtr<IVariable>(static_cast<IVariable*>(New<TISourceFileNameVariable>())));
  RegisterSingletonByTypeInfo<IVariableList>(IPtr<IInterface>(static_cast<IVariableList*>(list.get())), HInstance);
  // Drops the local reference, so the lookup below has to get the list from the factory's
  // registration.
  list = nullptr;

  IPtr<IVariableList> got;
  GetInterfaceFactory()->CreateInterface(got, HInstance);
  IPtr<IInterfaceList> ctx = Context({Files({"/Fotos/Urlaub.2019.jpg"})});
  std::string value;
  IPtr<IVariable> v = got->GetVariable("filename", ctx);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->GetValue("filename", ctx, value));
  EXPECT_EQ(value, "Urlaub.2019");
  EXPECT_TRUE(Supports<IVariableList1>(got));
  // The references are released before the factories are finalized, so that no list or variable is
  // still held here at that point.
  got = nullptr;
  v = nullptr;
  FinalizeInterfaceFactories();
}

}  // namespace

}  // namespace variable_test
