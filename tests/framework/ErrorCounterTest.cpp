// The error counter: counting, entries, events and the text report.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/ErrorCounterImp.h"
#include "framework/InterfaceFactory.h"

namespace error_counter_test {

namespace {

// Attached data that reports its destruction.
class TTrackedData : public TObject {
 public:
  // Holds a reference to the caller's counter, so several objects can report to one int, as the
  // two in the Reset test do.
  explicit TTrackedData(int& freed) : FFreed(freed) {}
  ~TTrackedData() override { ++FFreed; }

 private:
  int& FFreed;
};

class TFixedError : public TInterfacedObject, public IError {
 public:
  TFixedError(std::string m, int32_t c, TErrorType t) : FMessage(std::move(m)), FCode(c), FType(t) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IError)
  int32_t GetErrorCode() override { return FCode; }
  std::string GetErrorMessage() override { return FMessage; }
  TErrorType GetErrorType() override { return FType; }

 private:
  std::string FMessage;
  int32_t FCode;
  TErrorType FType;
};

// One fired event. Source tells which handler ran, so a sequence also shows whether the handler of
// the kind or the general one came first.
struct TEvent {
  std::string Source;
  int32_t ErrorNr;
  TErrorType Type;
  bool operator==(const TEvent&) const = default;
};

class ErrorCounterTest : public ::testing::Test {
 protected:
  // Obj is declared before Counter and so initialised first, which lets Counter be built from it.
  // Counter holds the reference that keeps the object alive; Obj is a raw pointer for calls on the
  // class itself.
  ErrorCounterTest() : Obj(New<TErrorCounterImp>()), Counter(static_cast<IErrorCounter*>(Obj)) {
    // Builds one handler per source name. The inner lambda copies the pointer to the string
    // literal, so it stays usable after the constructor returns.
    auto record = [this](const char* source) {
      return [this, source](TObject* sender, int32_t nr, TErrorType type) {
        EXPECT_EQ(sender, Obj);
        Events.push_back({source, nr, type});
      };
    };
    Obj->OnCriticalError = record("critical");
    Obj->OnWarning = record("warning");
    Obj->OnHint = record("hint");
    Obj->OnError = record("any");
  }
  std::string Report() {
    // Starting from a non-empty text makes an empty report mean that ErrorCounterToText cleared
    // it, not that it left it untouched.
    std::string text = "unchanged";
    ErrorCounterToText(Counter, text);
    return text;
  }

  TErrorCounterImp* Obj;
  IPtr<IErrorCounter> Counter;
  std::vector<TEvent> Events;
};

TEST_F(ErrorCounterTest, NewCounterHasNothing) {
  EXPECT_FALSE(Counter->HasErrors());
  EXPECT_FALSE(Counter->HasCriticalErrors());
  EXPECT_FALSE(Counter->HasWarnings());
  EXPECT_FALSE(Counter->HasHints());
  for (TErrorType t : {etNone, etCriticalError, etWarning, etHint}) EXPECT_EQ(Counter->ErrorCount(t), 0);
  EXPECT_EQ(Report(), "");
}

TEST_F(ErrorCounterTest, OneWarningIsAnError) {
  Counter->AddError("Datei fehlt", 12, etWarning);
  EXPECT_TRUE(Counter->HasErrors());
  EXPECT_TRUE(Counter->HasWarnings());
  EXPECT_FALSE(Counter->HasCriticalErrors());
  EXPECT_FALSE(Counter->HasHints());
  EXPECT_EQ(Obj->AllErrorCount(), 1);
  // The number passed to the handlers is 0, the position of the new entry, not its code 12; the
  // handler of the kind fires before the general one.
  EXPECT_EQ(Events, (std::vector<TEvent>{{"warning", 0, etWarning}, {"any", 0, etWarning}}));

  std::string message;
  int32_t code = 0;
  // A non-null marker, so the later null check proves that GetError wrote the pointer for an entry
  // without data.
  TObject* data = reinterpret_cast<TObject*>(1);
  ASSERT_TRUE(Counter->GetError(0, etWarning, message, code, data));
  EXPECT_EQ(message, "Datei fehlt");
  EXPECT_EQ(code, 12);
  EXPECT_EQ(data, nullptr);
}

TEST_F(ErrorCounterTest, NoneKindKeepsNothingAndFiresNothing) {
  Counter->AddError("ignored", 3, etNone);
  Obj->AddError(etNone);
  EXPECT_EQ(Obj->AddErrorWithMessage("ignored", etNone), nullptr);
  // Lives on the stack, so the counter must not take it over; the null result tells the caller
  // that it still owns the object.
  TError own("mine");
  EXPECT_EQ(Obj->AddErrorObject(&own, etNone), nullptr) << "the entry stays the caller's";
  EXPECT_FALSE(Counter->HasErrors());
  EXPECT_EQ(Obj->AllErrorCount(), 0);
  EXPECT_TRUE(Events.empty());
  EXPECT_EQ(Obj->ErrorList(etNone), nullptr);
}

TEST_F(ErrorCounterTest, EntriesOutsideTheListsAreNotFound) {
  Counter->AddError("eins", 1, etHint);
  Obj->AddHint();  // counted without entry
  // With two hints counted and one entry kept, index 1 lies below the count yet has no entry,
  // index 2 is past both, etNone has no list and etWarning an empty one.
  struct {
    int32_t Index;
    TErrorType Type;
  } misses[] = {{1, etHint}, {2, etHint}, {-1, etHint}, {0, etNone}, {0, etWarning}};
  for (const auto& m : misses) {
    std::string message = "old";
    int32_t code = 77;
    TObject* data = reinterpret_cast<TObject*>(8);
    // A miss empties the message but leaves code and data as they were, so callers have to go by
    // the result.
    EXPECT_FALSE(Counter->GetError(m.Index, m.Type, message, code, data)) << m.Index;
    EXPECT_EQ(message, "");
    EXPECT_EQ(code, 77) << "left alone";
    EXPECT_EQ(data, reinterpret_cast<TObject*>(8));
  }
}

TEST_F(ErrorCounterTest, CountOnlyAndObjectFormsPerKind) {
  Obj->AddCriticalError();
  TError* e = Obj->AddCriticalErrorWithMessage("kaputt");
  EXPECT_EQ(e->ErrorCode, -1);
  Obj->AddWarningObject(new TError("w", 4));
  Obj->AddHint();
  EXPECT_EQ(Obj->CriticalErrorCount(), 2);
  EXPECT_EQ(Obj->CriticalErrors().Count(), 1) << "count-only adds no entry";
  EXPECT_EQ(Obj->WarningCount(), 1);
  EXPECT_EQ(Obj->HintCount(), 1);
  EXPECT_EQ(Obj->Hints().Count(), 0);
  // Count-only calls report -1 because there is no entry; the message that follows reports 0, its
  // place in the list, although it is the second critical error counted.
  EXPECT_EQ(Events, (std::vector<TEvent>{{"critical", -1, etCriticalError},
                                         {"any", -1, etCriticalError},
                                         {"critical", 0, etCriticalError},
                                         {"any", 0, etCriticalError},
                                         {"warning", 0, etWarning},
                                         {"any", 0, etWarning},
                                         {"hint", -1, etHint},
                                         {"any", -1, etHint}}));
  EXPECT_THROW(Obj->Hints().GetListItem(0), EListError);
}

TEST_F(ErrorCounterTest, ResetFreesEntriesAndTheirData) {
  int freed = 0;
  // The third argument becomes the entry's data and is destroyed with it, so the entry's end can
  // be seen in freed.
  Obj->AddErrorObject(new TError("a", 1, New<TTrackedData>(freed)), etCriticalError);
  Obj->AddErrorObject(new TError("b", 2, New<TTrackedData>(freed)), etHint);
  std::string message;
  int32_t code = 0;
  TObject* data = nullptr;
  ASSERT_TRUE(Counter->GetError(0, etHint, message, code, data));
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(freed, 0) << "the data stays the entry's";

  Obj->Reset();
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(Obj->AllErrorCount(), 0);
  EXPECT_EQ(Obj->CriticalErrors().Count(), 0);
  EXPECT_EQ(Obj->Hints().Count(), 0);
  // Drops the four events of the two entries above, so the size checked below counts just the pair
  // fired after Reset.
  Events.clear();
  Counter->AddError("again", 5, etWarning);
  EXPECT_EQ(Events.size(), 2u) << "events stay assigned";
}

TEST_F(ErrorCounterTest, ErrorObjectsAreAddedByTheirKind) {
  Counter->AddError(IPtr<IError>(New<TFixedError>("von außen", 9, etCriticalError)));
  Counter->AddError(IPtr<IError>(New<TFixedError>("nichts", 9, etNone)));
  EXPECT_EQ(Counter->ErrorCount(etCriticalError), 1);
  EXPECT_EQ(Obj->AllErrorCount(), 1);
  EXPECT_EQ(Obj->CriticalErrors().GetListItem(0)->MessageText, "von außen");
}

TEST_F(ErrorCounterTest, ReportListsTheKindsInOrder) {
  Counter->AddError("Hinweis eins", 7, etHint);
  Counter->AddError("Erster", 100, etCriticalError);
  Obj->AddCriticalErrorWithMessage("Zweiter");
  // Critical errors come before hints although the hint was added first; inside a kind the order
  // of adding holds. Kinds without errors, here warnings, get no heading.
  EXPECT_EQ(Report(),
            "Kritischer Fehler:\r\n"
            "100: Erster\r\n"
            "-1: Zweiter\r\n"
            "Hinweis:\r\n"
            "7: Hinweis eins\r\n");
}

TEST_F(ErrorCounterTest, ReportOfWarningsAndCountsWithoutEntries) {
  Obj->AddWarningWithMessage("M");
  Obj->AddWarning();
  // The report runs over the count, not the entries: the second warning has no entry and still
  // gets a line, with code -1 and an empty message.
  EXPECT_EQ(Report(),
            "Warnung:\r\n"
            "-1: M\r\n"
            "-1: \r\n");
  std::string text = "x";
  ErrorCounterToText(static_cast<IErrorCounter*>(nullptr), text);
  EXPECT_EQ(text, "");
}

TEST(ErrorCounterLife, FactoryHandsOutANewCounterPerRequest) {
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  RegisterOnDemandByTypeInfo<IErrorCounter>(IPtr<ICreator>(New<TIErrorCounterCreator>()), HInstance);
  IPtr<IErrorCounter> a, b;
  GetInterfaceFactory()->CreateInterface(a, HInstance);
  GetInterfaceFactory()->CreateInterface(b, HInstance);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  a->AddError("nur a", 1, etWarning);
  EXPECT_FALSE(b->HasErrors());
  IPtr<IGetTErrorCounter> getter = Supports<IGetTErrorCounter>(a);
  ASSERT_TRUE(getter);
  EXPECT_EQ(getter->GetTErrorCounter()->WarningCount(), 1);
  EXPECT_TRUE(Supports<IErrorCounter1>(a));
  a = b = nullptr;
  getter = nullptr;
  FinalizeInterfaceFactories();
}

TEST(ErrorCounterLife, FreeingAReferencedCounterRaises) {
  TErrorCounterImp* obj = New<TErrorCounterImp>();
  {
    IPtr<IErrorCounter> ref(static_cast<IErrorCounter*>(obj));
    try {
      // Free refuses while ref still counts, and its message names the count and the class;
      // afterwards the count is unchanged and ref stays usable.
      obj->Free();
      ADD_FAILURE() << "freed while referenced";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Interface wird noch referenziert! 1 TErrorCounterImp");
    }
    EXPECT_EQ(obj->RefCount(), 1);
  }  // the last reference frees it
  TErrorCounterImp* unreferenced = New<TErrorCounterImp>();
  unreferenced->Free();
}

TEST(ErrorCounterLife, PlainCounterLivesByItsCreator) {
  auto* counter = New<TErrorCounter>();
  {
    // This reference does not own the counter: its end at the block's close leaves the object
    // alive, so the later read is valid and Free is still needed.
    IPtr<IErrorCounter> ref(static_cast<IErrorCounter*>(counter));
    ref->AddError("x", 1, etHint);
  }
  EXPECT_EQ(counter->HintCount(), 1) << "references do not keep or end a plain counter";
  counter->Free();
}

}  // namespace

}  // namespace error_counter_test
