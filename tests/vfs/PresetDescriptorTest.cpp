// The preset descriptor over fixture roots: classification of full names, search, the
// stream form (also damaged), the one-line form and the word conversions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/DNFStream.h"
#include "framework/DNFStreamInt.h"
#include "framework/DirManager.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "framework/ToolboxInt.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.h"

namespace preset_descriptor_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;
// Marks the singletons registered by this fixture, so that TearDown can remove them together by
// this one value.
constexpr NativeUInt kTestOwner = 0x7E570163u;
using D = TBitmapFXPresetDescriptor;
using PT = TPresetType;
using PA = TPresetAccessType;

// Every test gets a fresh fixture with its own virtual file system, directory manager and
// temporary folder. The first two are registered with the interface factory, which is global, so
// the registrations have to be taken back after each test or they would reach into the next one.
class PresetDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    GetInterfaceFactory()->RegisterSingleton(IDirManager::IID, IPtr<IInterface>(ToIInterface(dirs.get())),
                                             kTestOwner);
    // These three folders serve as the shipped, user and all-users roots. A full name below one of
    // them gets that access; one outside them is local.
    for (const char* r : {"app", "user", "common"}) fs::create_directories(dir.Path() / r);
    dirs->SetDir("APP_BITMAPFX", Root("app"), 0);
    dirs->SetDir("USER_BITMAPFX", Root("user"), 0);
    dirs->SetDir("GLOBAL_BITMAPFX", Root("common"), 0);
  }
  void TearDown() override {
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
  }
  // The roots are handed over with a closing slash, the form in which local folders come back from
  // the descriptor too.
  std::string Root(const std::string& r) { return (dir.Path() / r).string() + "/"; }
  // Creates the file along with its folders and answers its full name, so that Exists can be
  // checked against something real.
  std::string Put(const std::string& rel) {
    fs::path p = dir.Path() / rel;
    fs::create_directories(p.parent_path());
    WriteFile(p, "x");
    return p.string();
  }

  // Declared first and so destroyed last: the folder is still there while the directory manager
  // and the file system are released.
  TempDir dir;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<TDirManager> dirs = Make<TDirManager>();
};

// The root gives the access and the folder directly below it gives the kind. Both must fit as
// whole names: "Framesx" is not "Frames", and then the preset becomes local and unknown although
// it lies below a root.
TEST_F(PresetDescriptorTest, FullNamesAreClassifiedByRootAndKindFolder) {
  struct Case {
    std::string rel;
    PT type;
    PA access;
  };
  const Case cases[] = {
      {"app/Frames/gold.ini", PT::ptFrame, PA::paShipped},   {"user/Masks/oval.png", PT::ptMask, PA::paUser},
      {"common/Effects/a.BitmapFX", PT::ptEffect, PA::paGlobal}, {"app/Images/p.jpg", PT::ptImage, PA::paShipped},
      // The local file system tells letter cases apart: another folder, a local preset.
      {"app/frames/lower.ini", PT::ptUnknown, PA::paLocal},
      {"elsewhere/gold.ini", PT::ptUnknown, PA::paLocal},     {"app/Framesx/gold.ini", PT::ptUnknown, PA::paLocal},
      // A subfolder of a kind folder: the descriptor still names that very file.
      {"app/Frames/01.Classic/Gold/g.ini", PT::ptFrame, PA::paShipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    std::string file = Put(c.rel);
    D d;
    d.SetFullName(file);
    EXPECT_EQ(d.GetPresetType(), c.type);
    EXPECT_EQ(d.GetAccess(), c.access);
    // Comparing as paths ignores doubled separators, so the check does not depend on how the
    // descriptor joins folder and name.
    EXPECT_EQ(fs::path(d.GetFullName()), fs::path(file));
    EXPECT_TRUE(d.Exists());
    EXPECT_EQ(d.GetFilename(), fs::path(file).filename().string());
  }
}

TEST_F(PresetDescriptorTest, FilenameWriteKeepsTheFolderAndAMissingFileDoesNotExist) {
  D d;
  d.SetFullName(Put("app/Frames/Sub/a.ini"));
  // Only the last part of the name is replaced, so the subfolder "Sub" and the kind stay. No b.ini
  // was created, hence Exists is false.
  d.SetFilename("b.ini");
  EXPECT_EQ(fs::path(d.GetFullName()), dir.Path() / "app/Frames/Sub/b.ini");
  EXPECT_EQ(d.GetPresetType(), PT::ptFrame);
  EXPECT_FALSE(d.Exists());
  D none;
  EXPECT_FALSE(none.Exists());
}

// The name is given without a kind, and the kind comes from the folder in which it is found.
// "both.png" lies in two roots, and the shipped one wins over the user's. A name found nowhere
// leaves an unknown local preset that does not exist.
TEST_F(PresetDescriptorTest, FindSearchesAllUsersThenShippedThenUser) {
  Put("common/Masks/only.png");
  Put("app/Masks/both.png");
  Put("user/Masks/both.png");
  Put("user/Frames/f.ini");
  struct Case {
    std::string name;
    PT type;
    PA access;
  } cases[] = {{"only.png", PT::ptMask, PA::paGlobal},
               {"both.png", PT::ptMask, PA::paShipped},
               {"f.ini", PT::ptFrame, PA::paUser},
               {"missing.png", PT::ptUnknown, PA::paLocal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D d;
    d.Find(c.name);
    EXPECT_EQ(d.GetPresetType(), c.type);
    EXPECT_EQ(d.GetAccess(), c.access);
    EXPECT_EQ(d.Exists(), c.type != PT::ptUnknown);
  }
}

// Gives the bytes of one saved descriptor. The stream object is freed explicitly after the call,
// and before the memory underneath is copied.
std::string Save(const D& d) {
  TMemoryStream ms;
  TDNFStream* dnf = New<TDNFStream>(&ms, ssSimpleStream);
  EXPECT_TRUE(d.SaveToStream(IPtr<IDNFStream>(dnf)));
  dnf->Free();
  return std::string(static_cast<const char*>(ms.Memory()), size_t(ms.GetSize()));
}
bool Load(const std::string& bytes, D& d) {
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing has left the position at the end, so it must go back to the start before anything can
  // be read.
  ms.SetPosition(0);
  TDNFStream* dnf = New<TDNFStream>(&ms, ssSimpleStreamReadOnly);
  // This call stands outside the try block on purpose of the tests below: an exception from
  // loading would make them fail, while damaged bytes have to be answered with false.
  bool ok = d.LoadFromStream(IPtr<IDNFStream>(dnf));
  // An exception raised while the reader is freed is dropped, so that the answer of LoadFromStream
  // still reaches the caller.
  try {
    dnf->Free();
  } catch (...) {
  }
  return ok;
}

TEST_F(PresetDescriptorTest, StreamFormRoundTripsAndWritesTheLocalFolderOnlyForLocalPresets) {
  D user;
  user.SetName("oval.png");
  user.SetPresetType(PT::ptMask);
  user.SetAccess(PA::paUser);
  // The folder is set although the access is the user's. It is left out of the bytes, comes back
  // empty, and the two descriptors still count as equal.
  user.SetLocalPath("/some/where");
  D local;
  // No such file has to exist: a full name outside the roots is split into the folder
  // "/some/where/" and the name "x.ini", and the access becomes local.
  local.SetFullName("/some/where/x.ini");
  std::string userBytes = Save(user), localBytes = Save(local);
  EXPECT_EQ(userBytes.find("/some/where"), std::string::npos);
  EXPECT_NE(localBytes.find("/some/where/"), std::string::npos);
  D a, b;
  ASSERT_TRUE(Load(userBytes, a));
  ASSERT_TRUE(Load(localBytes, b));
  EXPECT_TRUE(a.Equals(user));
  EXPECT_EQ(a.GetLocalPath(), "");
  EXPECT_TRUE(b.Equals(local));
  EXPECT_EQ(b.GetLocalPath(), "/some/where/");
  EXPECT_EQ(b.GetFullName(), "/some/where/x.ini");
}

TEST_F(PresetDescriptorTest, DamagedStreamsAreRefusedWithoutRaising) {
  D good;
  good.SetName("oval.png");
  good.SetPresetType(PT::ptMask);
  good.SetAccess(PA::paShipped);
  std::string bytes = Save(good);
  D d;
  EXPECT_FALSE(Load("", d));
  // Tries every shorter beginning of the stream, from 1 byte up to one byte less than the whole,
  // so a cut inside any field must be noticed.
  for (size_t n = 1; n < bytes.size(); ++n) {
    D t;
    EXPECT_FALSE(Load(bytes.substr(0, n), t)) << n;
  }
  // Kind and origin bytes outside their enumerations.
  size_t typeAt = bytes.find("oval.png") + 8;
  // "oval.png" is 8 bytes long, so typeAt is the byte right after the name. It holds the kind, and
  // the next one holds the origin.
  std::string badType = bytes, badAccess = bytes;
  badType[typeAt] = 5;
  badAccess[typeAt + 1] = 4;
  EXPECT_FALSE(Load(badType, d));
  EXPECT_FALSE(Load(badAccess, d));
  // A stream that cannot be written reports False.
  EXPECT_FALSE(good.SaveToStream(IPtr<IDNFStream>()));
}

// Words are read without regard to letter case. One that is not known becomes an unknown kind or a
// local origin and raises no error.
TEST(PresetDescriptorWords, ConversionsAndEquality) {
  EXPECT_EQ(D::PresetTypeToString(PT::ptUnknown), "unknown");
  EXPECT_EQ(D::StringToPresetType("MASK"), PT::ptMask);
  EXPECT_EQ(D::StringToPresetType("Frame"), PT::ptFrame);
  EXPECT_EQ(D::StringToPresetType("pictures"), PT::ptUnknown);
  EXPECT_EQ(D::StringToPresetAccessType("Shipped"), PA::paShipped);
  EXPECT_EQ(D::StringToPresetAccessType("global"), PA::paGlobal);
  EXPECT_EQ(D::StringToPresetAccessType("anything"), PA::paLocal);
  for (PA a : {PA::paLocal, PA::paShipped, PA::paUser, PA::paGlobal})
    EXPECT_EQ(D::StringToPresetAccessType(D::PresetAccessTypeToString(a)), a);
  D a, b;
  a.SetName("Oval.PNG");
  b.SetName("oval.png");
  b.SetLocalPath("/elsewhere/");
  // Names are equal when they differ just in letter case, and the local folder is not compared
  // even though b has one. The access is compared, as the next check shows.
  EXPECT_TRUE(a.Equals(b));
  b.SetAccess(PA::paUser);
  EXPECT_FALSE(a.Equals(b));
}

// The last word is the origin and the one before it the kind; what remains is the name, which may
// hold dots itself. "oval.png.mask.shipped" thus gives shipped, mask and "oval.png". An unknown
// kind is written as "x" here, not as "unknown", and a local preset carries its folder in front.
TEST(PresetDescriptorWords, OneLineFormIsReadBackAsWritten) {
  struct Case {
    std::string name, local;
    PT type;
    PA access;
    std::string text;
  } cases[] = {
      {"oval.png", "", PT::ptMask, PA::paShipped, "oval.png.mask.shipped"},
      {"gold.ini", "", PT::ptFrame, PA::paGlobal, "gold.ini.frame.global"},
      {"a.BitmapFX", "/p/q/", PT::ptEffect, PA::paLocal, "/p/q/a.BitmapFX.effect.local"},
      {"u", "", PT::ptUnknown, PA::paUser, "u.x.user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    D d;
    d.SetName(c.name);
    d.SetPresetType(c.type);
    d.SetAccess(c.access);
    d.SetLocalPath(c.local);
    EXPECT_EQ(d.ToString(), c.text);
    D back;
    back.Parse(c.text);
    EXPECT_EQ(back.GetName(), c.name);
    EXPECT_EQ(back.GetPresetType(), c.type);
    EXPECT_EQ(back.GetAccess(), c.access);
    EXPECT_EQ(back.GetLocalPath(), c.access == PA::paLocal ? c.local : "");
  }
}

}  // namespace

}  // namespace preset_descriptor_test
