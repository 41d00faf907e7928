// The export wizard with a reference into a package: the whole package is copied, an
// identical package already in the target is reused and a different one is kept.
#include <gtest/gtest.h>

#include <utility>

#include "framework/DirManager.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "tasks/ExportWizard.Imp.h"
#include "tests/support/TestSupport.h"
#include "tests/vfs/PackageTestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Package.Repository.Imp.h"
#include "vfs/VFS.Protocol.Package.Imp.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.h"

namespace export_wizard_package_test {

namespace {

// Exports a document whose single reference points into a package file and checks which package
// files end up in the target folder. SetUp puts the file system, the package repository and the
// folder manager into the interface factory under one owner id, then adds the package, all before
// a wizard runs. Run() gives the wizard a TDoc, whose enumerator hands out the one shared TNames,
// so any rename by the wizard can be read from the item afterwards.
constexpr NativeUInt kOwner = 0x7E570142u;

class TNames : public TInterfacedObject, public virtual IFilename {
 public:
  explicit TNames(std::string N) : Name(std::move(N)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IFilename)
  std::string GetFilename() override { return Name; }
  void SetFilename(const std::string& V) override { Name = V; }
  IPtr<IStringList> GetAllFilenames() override { return GetAllRawFilenames(); }
  // Replaces the name only on an exact match with O and reports whether it did. An empty O is
  // refused, even while the name itself is empty.
  bool ChangeFilename(const std::string& O, const std::string& N) override {
    if (O.empty() || O != Name) return false;
    Name = N;
    return true;
  }
  IPtr<IStringList> GetAllRawFilenames() override {
    // A fresh list for each call, so changes to it do not reach the item.
    IPtr<IStringList> l(New<TInterfacedStringList>());
    l->Add(Name);
    return l;
  }
  std::string GetRawFilename() override { return Name; }
  // There is room for one name, so adding replaces it, in line with the accepted count of 1.
  void AddFilename(const std::string& F) override { Name = F; }
  int32_t AcceptedFileCount() override { return 1; }
  std::string Name;
};

class TOneItem : public TInterfacedObject, public virtual IExportWizardDataEnumerator {
 public:
  explicit TOneItem(IPtr<TNames> I) : Item(std::move(I)) {}
  // exchange returns the old flag: the first call sees false and answers true, later calls see
  // true and answer false.
  bool MoveNext() override { return !std::exchange(Done, true); }
  IPtr<IInterface> GetCurrent() override { return IPtr<IInterface>(ToIInterface(Item.get())); }
  IPtr<TNames> Item;
  bool Done = false;
};

class TDoc : public TInterfacedObject, public virtual IExportWizardData {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IExportWizardData)
  IPtr<IExportWizardDataEnumerator> GetEnumerator() override { return IPtr<IExportWizardDataEnumerator>(New<TOneItem>(Item)); }
  std::string GetFileName() override { return FileName; }
  std::string GetDefaultFileName() override { return "doc.pwk"; }
  // Writes the name as it stands at the moment of saving. Item must be set by then, as it is
  // dereferenced unchecked.
  bool SerializeTo(const std::string& Dst) override {
    testsupport::WriteFile(Dst, Item->Name);
    return true;
  }
  IPtr<TNames> Item;
  std::string FileName;
};

class ExportWizardPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPackageProtocolHandler>()));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSMountProtocolHandler>()));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())), kOwner);
    GetInterfaceFactory()->RegisterSingleton(IPackageRepository::IID, IPtr<IInterface>(ToIInterface(repository.get())),
                                             kOwner);
    GetInterfaceFactory()->RegisterSingleton(IDirManager::IID, IPtr<IInterface>(ToIInterface(dirs.get())), kOwner);
    Src = (dir.Path() / "src").string();
    Out = (dir.Path() / "out").string();
    PackageFile = WritePackage(Src, "frames.dnpkg",
                               R"({"entries": [{"path": "gold/frame.png", "text": "gold frame", "hash": "h-1"}]})");
    // The reference in Run() names the package by this same string, "frames.dnpkg", not by its
    // path.
    ASSERT_TRUE(repository->AddPackage("frames.dnpkg", PackageFile, {}));
  }
  void TearDown() override {
    ReleaseVirtualFileSystem();
    // The id must match the one given at the three registrations in SetUp; another singleton added
    // there needs it too.
    GetInterfaceFactory()->Clear(kOwner);
  }
  // Exports one reference into the package; the item's name afterwards.
  std::string Run() {
    // Each run starts with a new document and the original reference, so a second run meets the
    // target folder left by the first and nothing else changed.
    IPtr<TDoc> doc = Make<TDoc>();
    doc->Item = Make<TNames>("package://[frames.dnpkg]/gold/frame.png");
    testsupport::WriteFile(Src + "/doc.json", "{}");
    doc->FileName = Src + "/doc.json";
    // No data or error callback is set, so the wizard also has to work without them.
    IPtr<IExportWizard> wizard(New<TExportWizard>());
    wizard->SetData(IPtr<IExportWizardData>(doc.get()));
    wizard->SetTargetDir(Out);
    // Execute only starts the task; the item's name may be read once the wait is over.
    wizard->Execute()->WaitFor();
    return doc->Item->Name;
  }

  // Declared first and so destroyed last, after the file system and repository that work on files
  // in it.
  testsupport::TempDir dir;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<TPackageRepository> repository = Make<TPackageRepository>();
  IPtr<TDirManager> dirs = Make<TDirManager>();
  std::string Src, Out, PackageFile;
};

TEST_F(ExportWizardPackage, ThePackageIsCopiedWholeAndTheReferenceKept) {
  // The reference holds the package's name and no folder, so it stays valid after the copy.
  EXPECT_EQ(Run(), "package://[frames.dnpkg]/gold/frame.png");
  EXPECT_EQ(testsupport::ReadFile(Out + "/frames.dnpkg"), testsupport::ReadFile(PackageFile));
}

TEST_F(ExportWizardPackage, ADifferentFileOfItsNameIsKeptAndAnIdenticalOneReused) {
  std::filesystem::create_directories(Out);
  // Occupies the plain name with other content, so the first run has to move on to
  // frames0001.dnpkg.
  testsupport::WriteFile(Out + "/frames.dnpkg", "somebody else's package");
  Run();
  EXPECT_EQ(testsupport::ReadFile(Out + "/frames.dnpkg"), "somebody else's package");
  EXPECT_EQ(testsupport::ReadFile(Out + "/frames0001.dnpkg"), testsupport::ReadFile(PackageFile));
  // The second run finds frames.dnpkg different but frames0001.dnpkg identical, and takes that one
  // instead of writing frames0002.dnpkg.
  Run();
  EXPECT_FALSE(std::filesystem::exists(Out + "/frames0002.dnpkg"));
}

}  // namespace

}  // namespace export_wizard_package_test
