// The export wizard on plain folders: copies, reuse, numbering, rewritten references,
// the document's save, and what it refuses to copy or to write through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "framework/InterfacedLists.h"
#include "tasks/ExportWizard.Imp.h"
#include "tests/tasks/TasksTestSupport.h"

namespace export_wizard_test {

namespace {

using namespace taskstest;

// One item: a list of file names, renamed in place.
class TTestNames : public TInterfacedObject, public virtual IFilename {
 public:
  explicit TTestNames(std::vector<std::string> Names) : Names(std::move(Names)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IFilename)
  std::string GetFilename() override { return Names.empty() ? std::string() : Names[0]; }
  // Drops all other names of the item, unlike ChangeFilename, which replaces matching entries in
  // place.
  void SetFilename(const std::string& Value) override { Names = {Value}; }
  IPtr<IStringList> GetAllFilenames() override { return GetAllRawFilenames(); }
  // Changes every entry equal to Old, so a name held twice is renamed in both places by one call.
  // Returns false when nothing matched or Old is empty.
  bool ChangeFilename(const std::string& Old, const std::string& New) override {
    bool any = false;
    for (auto& n : Names)
      if (!Old.empty() && n == Old) n = New, any = true;
    return any;
  }
  IPtr<IStringList> GetAllRawFilenames() override {
    IPtr<IStringList> list(New<TInterfacedStringList>());
    for (auto& n : Names) list->Add(n);
    return list;
  }
  std::string GetRawFilename() override { return GetFilename(); }
  void AddFilename(const std::string& F) override { Names.push_back(F); }
  int32_t AcceptedFileCount() override { return 99; }
  std::vector<std::string> Names;
};

class TTestEnum : public TInterfacedObject, public virtual IExportWizardDataEnumerator {
 public:
  // The vector is the enumerator's own, but its pointers lead to the document's items, so renames
  // made while enumerating reach the document.
  explicit TTestEnum(std::vector<IPtr<TTestNames>> Items) : FItems(std::move(Items)) {}
  // The index starts before the first item and is raised before the test. With two items the calls
  // give true at 0 and 1 and false at 2; an empty list gives false at once. GetCurrent may be
  // called only after a true result, as it does not check the index.
  bool MoveNext() override { return ++FIndex < int(FItems.size()); }
  IPtr<IInterface> GetCurrent() override { return IPtr<IInterface>(ToIInterface(FItems[FIndex].get())); }

 private:
  std::vector<IPtr<TTestNames>> FItems;
  int FIndex = -1;
};

// The document: its items' names, one per line.
class TTestDoc : public TInterfacedObject, public virtual IExportWizardData {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IExportWizardData)
  IPtr<IExportWizardDataEnumerator> GetEnumerator() override { return IPtr<IExportWizardDataEnumerator>(New<TTestEnum>(Items)); }
  std::string GetFileName() override { return FileName; }
  std::string GetDefaultFileName() override { return "doc.pwk"; }
  bool SerializeTo(const std::string& Dst) override {
    // Recorded before the failure switch is looked at, so an empty SavedTo means that no save was
    // even tried.
    SavedTo = Dst;
    if (FailSave) return false;
    std::string text;
    for (auto& item : Items)
      for (auto& n : item->Names) text += n + "\n";
    testsupport::WriteFile(Dst, text);
    return true;
  }
  std::vector<IPtr<TTestNames>> Items;
  std::string FileName;
  std::string SavedTo;
  bool FailSave = false;
};

class TTestCb : public TInterfacedObject, public virtual IExportWizardDataCb {
 public:
  explicit TTestCb(std::string Sub) : Sub(std::move(Sub)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IExportWizardDataCb)
  std::string GetDataSubDir() override { return Sub; }
  // An empty folder for items puts the copied files directly into the target folder, while the
  // document goes into the folder given by GetDataSubDir.
  std::string GetItemSubDir(const IPtr<IInterface>&) override { return {}; }
  void ItemProcessed(const IPtr<IInterface>&) override {
    // Counted before the hook runs, so the hook already sees its own item in Processed.
    ++Processed;
    if (OnItem) OnItem();
  }
  std::string Sub;
  // Atomic because the wizard's task counts here while the test may be running on another thread.
  std::atomic<int> Processed{0};
  std::function<void()> OnItem;
};

class TTestErrors : public TInterfacedObject, public virtual IExportWizardErrorCb {
 public:
  void Error(const std::string& Message, int32_t Code, int32_t Severity) override {
    std::lock_guard<std::mutex> lock(Lock);
    Seen.push_back({Message, Code, Severity});
  }
  struct TSeen {
    std::string Message;
    int32_t Code, Severity;
  };
  std::vector<TSeen> Seen;
  std::mutex Lock;
  // Reads the list without the lock, so call it only after the task has ended.
  std::vector<int32_t> Codes() {
    std::vector<int32_t> c;
    for (auto& s : Seen) c.push_back(s.Code);
    return c;
  }
};

class ExportWizard : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Src = (Tmp.Path() / "src").string();
    Out = (Tmp.Path() / "out").string();
    fs::create_directories(Src);
    Doc = Make<TTestDoc>();
    Doc->FileName = Put(Src + "/doc.json", "{}");
    // With the document in "data" and the copies one level above, the rewritten references begin
    // with "../".
    Cb = Make<TTestCb>("data");
    Errors = Make<TTestErrors>();
  }
  // Returns the same object that the document holds, so a test can read the new names from it
  // after the run.
  IPtr<TTestNames> Item(std::vector<std::string> names) {
    IPtr<TTestNames> item = Make<TTestNames>(std::move(names));
    Doc->Items.push_back(item);
    return item;
  }
  // Runs a whole export and returns when it has ended, so results and errors can be read without
  // further waiting. Errors are not checked here; each test looks at them itself.
  void Run(bool copy = true) {
    IPtr<IExportWizard> wizard(New<TExportWizard>());
    wizard->SetData(IPtr<IExportWizardData>(Doc.get()));
    wizard->SetDataCb(IPtr<IExportWizardDataCb>(Cb.get()));
    wizard->SetErrorCb(IPtr<IExportWizardErrorCb>(Errors.get()));
    wizard->SetTargetDir(Out);
    wizard->SetOption("CopyFiles", copy ? 1 : 0);
    IPtr<IExportWizardTask> task = wizard->Execute();
    task->WaitFor();
    EXPECT_FALSE(task->IsRunning());
  }
  static time_t MTime(const std::string& f) {
    // Zeroed first, so a file that cannot be examined gives time 0.
    struct stat st {};
    ::stat(f.c_str(), &st);
    return st.st_mtime;
  }
  std::string Src, Out;
  IPtr<TTestDoc> Doc;
  IPtr<TTestCb> Cb;
  IPtr<TTestErrors> Errors;
};

TEST_F(ExportWizard, OptionsByNameInAnyCase) {
  IPtr<IExportWizard> w(New<TExportWizard>());
  EXPECT_EQ(w->GetOption("copyfiles"), 1u);
  EXPECT_EQ(w->GetOption("ConvertToISOFileNames"), 0u);
  w->SetOption("COPYFILES", 0);
  // Options are read back as 0 or 1: a stored 7 comes back as 1.
  w->SetOption("converttoisofilenames", 7);
  // An unknown name is accepted without an error and still reads as 0.
  w->SetOption("other", 1);
  EXPECT_EQ(w->GetOption("copyFiles"), 0u);
  EXPECT_EQ(w->GetOption("converttoisofilenames"), 1u);
  EXPECT_EQ(w->GetOption("other"), 0u);
  // Copying was switched off above, so reading 1 afterwards shows that the defaults were really
  // restored.
  w->SetDefaultProperties();
  EXPECT_EQ(w->GetOption("copyfiles"), 1u);
  EXPECT_EQ(w->GetTargetDir(), "");
}

TEST_F(ExportWizard, SameFileTwiceIsCopiedOnceAndDifferentFilesOfOneNameAreNumbered) {
  std::string photo = Put(Src + "/photo.jpg", "photo"), other = Put(Src + "/b/photo.jpg", "other photo");
  // A fixed time long past, for access and modification. A copy stamped with the time of the
  // export could not match it, so the later check shows that the modification time is carried
  // over.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, photo.c_str(), times, 0);
  // The first item copies photo.jpg. The second refers to the same source and gets the same copy;
  // its other file finds the name taken by different content and becomes photo0001.jpg.
  auto a = Item({photo}), b = Item({photo, other});
  Run();
  EXPECT_TRUE(Errors->Seen.empty());
  EXPECT_EQ(testsupport::ReadFile(Out + "/photo.jpg"), "photo");
  EXPECT_EQ(testsupport::ReadFile(Out + "/photo0001.jpg"), "other photo");
  EXPECT_FALSE(Exists(Out + "/photo0002.jpg"));
  EXPECT_EQ(MTime(Out + "/photo.jpg"), 1000000000);
  EXPECT_EQ(a->Names, (std::vector<std::string>{"../photo.jpg"}));
  EXPECT_EQ(b->Names, (std::vector<std::string>{"../photo.jpg", "../photo0001.jpg"}));
  EXPECT_EQ(Doc->SavedTo, Out + "/data/doc.pwk");
  EXPECT_EQ(testsupport::ReadFile(Out + "/data/doc.pwk"), "../photo.jpg\n../photo.jpg\n../photo0001.jpg\n");
}

// Leading dots belong to the name: the counter goes after it, before an extension only.
TEST_F(ExportWizard, NamesThatStartWithADotAreNumberedAfterTheName) {
  const std::string a = Put(Src + "/.hidden", "a"), b = Put(Src + "/b/.hidden", "b");
  const std::string c = Put(Src + "/.hidden.jpg", "c"), d = Put(Src + "/b/.hidden.jpg", "d");
  // The second file becomes ".hidden0001". If the whole of ".hidden" were taken for an extension,
  // it would be "0001.hidden".
  auto item = Item({a, b, c, d});
  Run();
  EXPECT_TRUE(Errors->Seen.empty());
  EXPECT_EQ(item->Names,
            (std::vector<std::string>{"../.hidden", "../.hidden0001", "../.hidden.jpg", "../.hidden0001.jpg"}));
  EXPECT_EQ(testsupport::ReadFile(Out + "/.hidden0001"), "b");
  EXPECT_EQ(testsupport::ReadFile(Out + "/.hidden0001.jpg"), "d");
}

TEST_F(ExportWizard, WithoutCopyingReferencesBecomeFullNamesAndNothingIsCopied) {
  std::string photo = Put(Src + "/photo.jpg", "photo");
  // Without copying, the missing file is no error either: its full name is simply kept.
  auto a = Item({photo, Src + "/missing.jpg"});
  Run(false);
  EXPECT_TRUE(Errors->Seen.empty());
  EXPECT_FALSE(Exists(Out + "/photo.jpg"));
  EXPECT_EQ(a->Names, (std::vector<std::string>{photo, Src + "/missing.jpg"}));
  EXPECT_TRUE(Exists(Out + "/data/doc.pwk"));
}

TEST_F(ExportWizard, AnExistingDifferentFileIsKeptAndAnIdenticalOneReused) {
  std::string photo = Put(Src + "/photo.jpg", "photo"), pic = Put(Src + "/pic.png", "png");
  // The target holds a different photo.jpg and an identical pic.png. The first sends the export on
  // to photo0001.jpg, the second is used as it is, without a numbered copy.
  Put(Out + "/photo.jpg", "somebody else's");
  Put(Out + "/pic.png", "png");
  auto a = Item({photo, pic});
  Run();
  EXPECT_EQ(testsupport::ReadFile(Out + "/photo.jpg"), "somebody else's");
  EXPECT_EQ(testsupport::ReadFile(Out + "/photo0001.jpg"), "photo");
  EXPECT_FALSE(Exists(Out + "/pic0001.png"));
  EXPECT_EQ(a->Names, (std::vector<std::string>{"../photo0001.jpg", "../pic.png"}));
}

TEST_F(ExportWizard, OnlyRegularFilesAreCopiedAndNothingIsWrittenThroughALink) {
  std::string fifo = Src + "/pipe.jpg";
  // Opening a pipe for reading waits for a writer, and none exists here, so a wizard that opened
  // it in the usual way would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string dangling = Src + "/gone.jpg";
  ASSERT_EQ(::symlink((Src + "/nowhere.jpg").c_str(), dangling.c_str()), 0);
  std::string photo = Put(Src + "/photo.jpg", "photo");
  // A link at the target that points outside the target folder.
  fs::create_directories(Out);
  std::string outside = (Tmp.Path() / "outside.jpg").string();
  // The link's goal does not exist. Writing through the link would create it, which is why its
  // absence is checked after the run.
  ASSERT_EQ(::symlink(outside.c_str(), (Out + "/photo.jpg").c_str()), 0);
  auto a = Item({fifo, "/dev/zero", dangling, photo});
  Run();
  EXPECT_FALSE(Exists(outside));
  // The link counts as a taken name, so the copy goes to the next number.
  EXPECT_EQ(testsupport::ReadFile(Out + "/photo0001.jpg"), "photo");
  EXPECT_FALSE(Exists(Out + "/pipe.jpg"));
  EXPECT_FALSE(Exists(Out + "/zero"));
  // References that could not be copied keep their old names; just the copied one is rewritten.
  EXPECT_EQ(a->Names, (std::vector<std::string>{fifo, "/dev/zero", dangling, "../photo0001.jpg"}));
  for (auto& e : Errors->Seen) EXPECT_EQ(e.Severity, kExportNotCritical) << e.Message;
  // rfind with position 0 matches only at the start of the name, so this checks that no file
  // beginning with ".pwk-export" is left in the target.
  for (auto& entry : fs::directory_iterator(Out))
    EXPECT_EQ(entry.path().filename().string().rfind(".pwk-export", 0), std::string::npos) << entry.path();
}

TEST_F(ExportWizard, NumberingEndsWhenEveryNameIsTaken) {
  std::string photo = Put(Src + "/p.jpg", "photo");
  fs::create_directories(Out);
  testsupport::WriteFile(Out + "/p.jpg", "taken");
  char name[32];
  // Together with p.jpg this occupies p0001.jpg to p9999.jpg, every name the four-digit counter
  // can give. All hold other content, so none can be reused.
  for (int i = 1; i <= 9999; ++i) {
    std::snprintf(name, sizeof name, "/p%04d.jpg", i);
    testsupport::WriteFile(Out + name, "taken");
  }
  auto a = Item({photo});
  Run();
  // The search must end with one error for the file. The reference stays as it was and the
  // document is still saved.
  EXPECT_EQ(Errors->Codes(), (std::vector<int32_t>{ExportWizardErrors::CannotCopy}));
  EXPECT_EQ(a->Names, (std::vector<std::string>{photo}));
  EXPECT_TRUE(Exists(Out + "/data/doc.pwk"));
}

TEST_F(ExportWizard, AFailedSaveIsCriticalWithItsText) {
  Item({Put(Src + "/photo.jpg", "photo")});
  // The photo itself can be copied, so the single error expected below comes from the save.
  Doc->FailSave = true;
  Run();
  ASSERT_EQ(Errors->Seen.size(), 1u);
  EXPECT_EQ(Errors->Seen[0].Code, ExportWizardErrors::CannotSave);
  EXPECT_EQ(Errors->Seen[0].Severity, kExportCritical);
  EXPECT_EQ(Errors->Seen[0].Message, "Die Datei \"" + Out + "/data/doc.pwk\" kann nicht gespeichert werden.");
}

TEST_F(ExportWizard, ADataFolderThatIsALinkIsRefused) {
  Item({Put(Src + "/photo.jpg", "photo")});
  fs::create_directories(Out);
  std::string elsewhere = (Tmp.Path() / "elsewhere").string();
  fs::create_directories(elsewhere);
  // The link leads to an existing folder, so writing the document through it would succeed. The
  // wizard has to notice the link and report the folder as one it cannot create.
  ASSERT_EQ(::symlink(elsewhere.c_str(), (Out + "/data").c_str()), 0);
  Run();
  EXPECT_FALSE(Exists(elsewhere + "/doc.pwk"));
  EXPECT_EQ(Errors->Codes(), (std::vector<int32_t>{ExportWizardErrors::CannotCreateFolder}));
}

TEST_F(ExportWizard, CancelStopsAtTheNextCheck) {
  Item({Put(Src + "/a.jpg", "a")});
  Item({Put(Src + "/b.jpg", "b")});
  // Two promises fix the order of the threads. The wizard reports its first item through firstDone
  // and then waits in the callback until cancelled is set. Without that wait it could copy b.jpg
  // before the test gets to call Cancel.
  std::promise<void> cancelled;
  std::shared_future<void> cancelledF = cancelled.get_future().share();
  std::promise<void> firstDone;
  Cb->OnItem = [&] {
    // Limited to the first item, because setting a promise a second time throws.
    if (Cb->Processed == 1) {
      firstDone.set_value();
      cancelledF.wait();
    }
  };
  IPtr<IExportWizard> wizard(New<TExportWizard>());
  wizard->SetData(IPtr<IExportWizardData>(Doc.get()));
  wizard->SetDataCb(IPtr<IExportWizardDataCb>(Cb.get()));
  wizard->SetErrorCb(IPtr<IExportWizardErrorCb>(Errors.get()));
  wizard->SetTargetDir(Out);
  IPtr<IExportWizardTask> task = wizard->Execute();
  firstDone.get_future().wait();
  task->Cancel();
  // Must come after Cancel, so the wizard's next check sees the request, and before WaitFor, or
  // the callback and the test would wait for each other forever.
  cancelled.set_value();
  // The hook refers to local variables of this test, so the task must have ended before they go
  // out of scope.
  task->WaitFor();
  EXPECT_EQ(Cb->Processed, 1);
  EXPECT_TRUE(Exists(Out + "/a.jpg"));
  EXPECT_FALSE(Exists(Out + "/b.jpg"));
  // Cancelling leaves the file already copied in place but skips the save.
  EXPECT_TRUE(Doc->SavedTo.empty());
  // Cancelling is reported through the error callback as well, as the only entry.
  ASSERT_EQ(Errors->Seen.size(), 1u);
  EXPECT_EQ(Errors->Seen[0].Code, 2);
  EXPECT_EQ(Errors->Seen[0].Severity, 2);
  EXPECT_EQ(Errors->Seen[0].Message, "Der Vorgang wurde vom Nutzer abgebrochen.");
}

TEST_F(ExportWizard, RelativePaths) {
  const struct {
    const char *Base, *Target, *Rel;
  } cases[] = {
      {"/o/data/", "/o/p.jpg", "../p.jpg"},
      {"/o/", "/o/p.jpg", "p.jpg"},
      {"/o/a/b/", "/o/c/p.jpg", "../../c/p.jpg"},
      {"/o/data/", "/o/data/p.jpg", "p.jpg"},
  };
  // Base is a folder ending in a slash. From "/o/a/b/" to "/o/c/p.jpg" the common part is "/o/";
  // the two folders left in the base give "../../", followed by "c/p.jpg".
  for (auto& c : cases) EXPECT_EQ(TExportWizardTask::ExtractRelativePath(c.Base, c.Target), c.Rel) << c.Base;
}

}  // namespace

}  // namespace export_wizard_test
