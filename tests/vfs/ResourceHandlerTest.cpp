/*
 * Checks how resources inside the program are reached by name: through "res" URIs, through
 * "*resource\..." file names, and through a file system or file-access service that has been given
 * the matching handler. The Logo file in the source tree serves as the reference, so the resource
 * built into the test program has to hold the same bytes. The handlers are first tested alone,
 * then plugged into the larger services to show that a name passes through the whole chain and
 * ends in readable data.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/FileTools.h"
#include "framework/InterfaceImp.h"
#include "platform/KnownFolders.h"
#include "tests/support/TestSupport.h"
#include "tests/vfs/VFSTestSupport.h"
#include "vfs/FileAccessImp.h"
#include "vfs/VFS.ResourceHandler.h"
#include "vfs/VFS.h"

namespace resource_handler_test {

namespace {

std::string Drain(TStream* s) {
  if (!s) return "<none>";
  std::string bytes = ReadRemainingBytes(*s);
  s->Free();
  return bytes;
}

std::string LogoBytes() { return testsupport::ReadFile(testsupport::SourceDir() / "resources/RCDATA/Logo"); }

TEST(ResourceHandlerTest, LogoOpensAndMissingResourcesDoNot) {
  IPtr<TVFSResourceProtocolHandler> h = Make<TVFSResourceProtocolHandler>();
  IPtr<IStream> s;
  ASSERT_TRUE(h->OpenStream("res://Logo", s));
  std::string bytes(size_t(s->GetSize()), '\0');
  s->ReadBuffer(bytes.data(), int64_t(bytes.size()));
  EXPECT_EQ(bytes, LogoBytes());
  // A PNG file starts with one non-text byte followed by the letters PNG, hence offset 1.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");

  TVFSFileInfo info;
  ASSERT_TRUE(h->GetInfo("res://Logo", info));
  EXPECT_TRUE(info.FileExists);
  EXPECT_EQ(info.FileSize, int64_t(LogoBytes().size()));
  TDateTime created = 0, accessed = 0, modified = 0;
  ASSERT_TRUE(GetFileTimes(PlatformFolders::ProgramFile(), created, accessed, modified));
  // A resource has no time of its own here: the expected value is the modification time of the
  // program file, converted from UTC to local time.
  EXPECT_DOUBLE_EQ(info.FileLastWriteTime, UtcToLocalDateTime(modified));

  // s still holds the Logo stream at this point, so the next check proves that a failed open
  // clears it.
  EXPECT_FALSE(h->OpenStream("res://Missing", s));
  EXPECT_FALSE(s);
  TVFSFileInfo missing;
  missing.FileExists = true;
  // The return value says that the question was answered, not that the resource exists. FileExists
  // is preset to true so that the call has to overwrite it.
  EXPECT_TRUE(h->GetInfo("res://Missing", missing));
  EXPECT_FALSE(missing.FileExists);
}

TEST(ResourceHandlerTest, FileNameSyntax) {
  std::string program = std::filesystem::path(PlatformFolders::ProgramFile()).filename().string();
  struct Case {
    std::string FileName;
    bool Parses;
    NativeUInt Module;
    int32_t Type;
    std::string Name;
  };
  // Keys, type names and leading blanks are treated loosely, but the text must start with
  // "*resource". A value is split at its first '=', so "name=a=b" gives "a=b", and unknown types
  // fall back to 10. The program's own modulename beats the later modulehandle=5, while "12x" is
  // no number and gives 0.
  for (const Case& c : std::vector<Case>{
           {"*resource\\name=Logo", true, 0, 10, "Logo"},
           {"   *Resource\\NAME=Logo", true, 0, 10, "Logo"},
           {"*resource\\type=rt_bitmap\\name=X", true, 0, 2, "X"},
           {"*resource\\type=RT_MANIFEST\\name=1", true, 0, 24, "1"},
           {"*resource\\type=RT_ACCELERATOR\\name=X", true, 0, 10, "X"},
           {"*resource\\type=whatever\\name=X", true, 0, 10, "X"},
           {"*resource\\name=a=b", true, 0, 10, "a=b"},
           {"*resource\\name=abc=", true, 0, 10, "abc"},
           {"*resource\\\\noequals\\name=\\name=n\\type=", true, 0, 10, "n"},
           {"*resource\\modulehandle=123\\name=n", true, 123, 10, "n"},
           {"*resource\\modulehandle=12x\\name=n", true, 0, 10, "n"},
           {"*resource\\modulename=" + program + "\\modulehandle=5\\name=n", true, HInstance, 10, "n"},
           {"*resource\\modulename=other.dll\\name=n", true, 0, 10, "n"},
           {"resource\\name=n", false, 0, 10, ""},
           {"x*resource\\name=n", false, 0, 10, ""},
       }) {
    TResourceFileName r;
    EXPECT_EQ(ParseResourceFileName(c.FileName, r), c.Parses) << c.FileName;
    // After a failed parse the remaining columns of the row mean nothing.
    if (!c.Parses) continue;
    EXPECT_EQ(r.Module, c.Module) << c.FileName;
    EXPECT_EQ(r.Type, c.Type) << c.FileName;
    EXPECT_EQ(r.Name, c.Name) << c.FileName;
  }
  TResourceFileAccessHandler* h = New<TResourceFileAccessHandler>();
  EXPECT_TRUE(h->CanHandle("  *Resource\\name=x"));
  EXPECT_FALSE(h->CanHandle("res://Logo"));
  TFileAccessOptionsV1 options;
  options.DefaultValues();
  EXPECT_EQ(Drain(h->GetFile("*resource\\name=PwkTest.Json", &options)), "{\"test\":true}");
  // The extension is cut from the resource name with its dot and letter case kept.
  EXPECT_EQ(options.OriginalFileExtension, ".Json");
  EXPECT_EQ(Drain(h->GetFile("*resource\\modulename=" + program + "\\name=Logo", nullptr)), LogoBytes());
  // A module that is not loaded, and a type without such a resource, give nothing.
  EXPECT_FALSE(h->FileExists("*resource\\modulehandle=123\\name=Logo", nullptr));
  EXPECT_FALSE(h->FileExists("*resource\\type=RT_BITMAP\\name=Logo", nullptr));
  EXPECT_TRUE(h->FileExists("*resource\\type=RT_RCDATA\\name=7", nullptr));
  // A missing resource still yields an info object; its absence shows in Exists and in the null
  // stream.
  IPtr<IFileInfo> info = h->QueryFileInfo("*resource\\name=a=b", nullptr);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->Exists());
  EXPECT_EQ(info->OpenRead(), nullptr);
  h->Free();
}

TEST(ResourceHandlerTest, PathArithmetic) {
  IPtr<TVFSResourceProtocolHandler> h = Make<TVFSResourceProtocolHandler>();
  IPtr<IStringList> names = h->GetProtocolNames();
  ASSERT_EQ(names->GetCount(), 1);
  EXPECT_EQ(names->Get(0), "res");
  EXPECT_EQ(h->GetPathDelimiter(), '/');
  EXPECT_TRUE(h->IsValidURI("anything"));
  // Resource names have no folders, so the path is empty and "a/b" counts as one file name.
  EXPECT_EQ(h->ExtractFilePath("res://a/b", efpWithProtocol), "");
  EXPECT_EQ(h->ExtractFilename("res://a/b"), "a/b");
  EXPECT_EQ(h->ExtractFileExt("res://pics/a.png"), ".png");
  EXPECT_EQ(TVFSResourceProtocolHandler::ResourceFileNameOf("res://a%20b"), "*resource\\name=a b");
  EXPECT_TRUE(Supports<IVFSResourceProtocolHandler>(IPtr<IVFSProtocolHandler>(h.get())));
}

// Resolve answers a full "res" URI that OpenStream reads, so a file environment whose item
// is a "res" location opens the resource by its relative name.
TEST(ResourceHandlerTest, ResolvedNamesOpen) {
  IPtr<TVFSResourceProtocolHandler> h = Make<TVFSResourceProtocolHandler>();
  std::string abs;
  // The answer stays rfrUnknown even when an existence check is requested, yet the absolute URI is
  // filled in.
  EXPECT_EQ(h->Resolve("Logo", "res://", {rfoCheckExistence}, abs), rfrUnknown);
  EXPECT_EQ(abs, "res://Logo");
  IPtr<IStream> s;
  EXPECT_TRUE(h->OpenStream(abs, s));
  // A name that is already a full "res" URI ignores the base.
  EXPECT_EQ(h->Resolve("res://Logo", "ignored", {}, abs), rfrUnknown);
  EXPECT_EQ(abs, "res://Logo");
  EXPECT_EQ(h->Resolve("a b%.png", "", {}, abs), rfrUnknown);
  EXPECT_EQ(h->ExtractFilename(abs), "a b%.png");

  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(h.get()));
  IPtr<IVFSFileEnvironment> env(New<TFileEnvironment>());
  env->Push(IPtr<IVFSFileEnvironmentItem>(New<TURIFileEnvironmentItem>(IPtr<IVFSProtocolHandler>(h.get()), "res://")));
  IPtr<IVFSFile> file;
  ASSERT_TRUE(vfs->GetFile("Logo", env, file));
  EXPECT_EQ(file->GetAbsoluteURI(), "res://Logo");
  EXPECT_EQ(FileContent(file), LogoBytes());
}

// Through the file-access service once the resource handler has joined its chain.
TEST(ResourceHandlerTest, FileAccessChainReachesResources) {
  IPtr<TFileAccess> fa = Make<TFileAccess>();
  // Without the registration below nothing in the chain knows this syntax, which gives the later
  // success its meaning.
  EXPECT_EQ(fa->GetFile("*resource\\name=Logo", nullptr), nullptr);
  fa->RegisterHandler(FileAccessHandlerClass<TResourceFileAccessHandler>());
  EXPECT_EQ(Drain(fa->GetFile("*resource\\name=Logo", nullptr)), LogoBytes());
  IPtr<IFileInfo> info = fa->QueryFileInfo("*resource\\name=Logo", nullptr);
  ASSERT_TRUE(info && info->Exists());
  EXPECT_EQ(info->GetName(), "Logo");
  EXPECT_EQ(info->GetLength(), int64_t(LogoBytes().size()));
}

}  // namespace

}  // namespace resource_handler_test
