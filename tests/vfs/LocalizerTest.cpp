// The preset localizers and the localize mode over a small toolbox of fixture presets;
// every template is checked with msgcat and msgfmt.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/CustomTreeImp.h"
#include "framework/FileTools.h"
#include "framework/GenericInterfaceListImp.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/PropertiesInt.h"
#include "framework/ServiceFactory.h"
#include "framework/ServiceLookup.h"
#include "framework/ToolboxInt.h"
#include "platform/MainThread.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.h"
#include "vfs/svc_Localizer.Imp.h"

namespace localizer_test {

namespace {

namespace fs = std::filesystem;
// Goes with each registration SetUp makes in the interface factory and is handed to Clear in
// TearDown, so the two must use the same value.
constexpr NativeUInt kTestOwner = 0x7E570118u;

// A frame, mask or image preset: a file in the fixture folder.
class TFixturePreset : public TCustomTreeItem, public IClassKey, public IHasPresetDescriptor, public IHasVFSFile {
 public:
  TFixturePreset(std::string Key, std::string Caption, std::string FullName, TPresetAccessType Access, TPresetType Type)
      : FKey(std::move(Key)), FCaption(std::move(Caption)), FFullName(std::move(FullName)), FAccess(Access), FType(Type) {}
  PWK_QUERY_INTERFACES(TCustomTreeItem, IClassKey, IHasPresetDescriptor, IHasVFSFile)
  void SetVFSFile(const IPtr<IVFSFile>&) override {}
  // An empty full name stands for a preset without a file. Otherwise the file is looked up on each
  // call, which needs the virtual file system that SetUp registers.
  IPtr<IVFSFile> GetVFSFile() override { return FFullName.empty() ? nullptr : TVFSTools::GetFile(FFullName); }
  // The key decides which localizer takes the item: the fixture registers its localizers under
  // these same names.
  std::string GetClassKey() override { return FKey; }
  std::string GetCaption() override { return FCaption; }
  std::unique_ptr<TBitmapFXPresetDescriptor> CreatePresetDescriptor() override {
    // Name, access and type show up in the template as one label, for example
    // "wood.dnfx.shipped.frame".
    return std::make_unique<TBitmapFXPresetDescriptor>(FFullName, FAccess, FType);
  }
  // Translation reaches the preset through here; NamesAndTranslation reads the new text back with
  // GetCaption.
  void SetCaption(const std::string& Value) override { FCaption = Value; }
  std::string GetText() override { return FCaption; }

 private:
  std::string FKey, FCaption, FFullName;
  TPresetAccessType FAccess;
  TPresetType FType;
};

// A recipe: a file and its text.
class TFixtureRecipe : public TCustomTreeItem, public IClassKey, public IHasVFSFile, public ITextReadOnly {
 public:
  TFixtureRecipe(std::string Text, IPtr<IVFSFile> File) : FText(std::move(Text)), FFile(std::move(File)) {}
  PWK_QUERY_INTERFACES(TCustomTreeItem, IClassKey, IHasVFSFile, ITextReadOnly)
  std::string GetClassKey() override { return "Recipes"; }
  // Unlike the preset, the recipe keeps the file object it is given and hands that same object
  // back.
  void SetVFSFile(const IPtr<IVFSFile>& VFSFile) override { FFile = VFSFile; }
  IPtr<IVFSFile> GetVFSFile() override { return FFile; }
  std::string GetText() override { return FText; }

 private:
  std::string FText;
  IPtr<IVFSFile> FFile;
};

// A toolbox category reduced to one tree, which is public so that a test can fill it after the
// category has joined the toolbox.
class TFixtureCategory : public TInterfacedObject, public IToolboxCategory {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IToolboxCategory)
  IPtr<ITree> GetPresets() override { return Tree; }
  IPtr<ITree> Tree{New<TInterfacedTree>()};
};

class TFixtureToolbox : public TInterfacedObject, public IToolbox {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IToolbox)
  IPtr<IInterfaceList> GetCategories() override { return Categories; }
  // Each test starts with an empty list, since the toolbox is a member of the fixture; Category()
  // appends to it.
  IPtr<IInterfaceList> Categories{New<TInterfaceList<IInterface>>()};
};

std::string RunShell(const std::string& cmd) {
  std::string out;
  // Error output is merged in and the exit code is appended as text, so a silent success is
  // exactly "rc=0\n" and a mere warning already breaks the comparison. In a pipeline the code is
  // that of the last command. If popen fails, the result is empty and matches no expectation.
  FILE* p = popen((cmd + " 2>&1; echo \"rc=$?\"").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

// The template with its two dates replaced by "<date>".
std::string WithoutDates(const std::string& text) {
  // Stops at the minutes, so the "+0100" behind the revision date stays in the text and is still
  // compared.
  static const std::regex date("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}");
  static const std::regex year("<support@dorneval.com>, [0-9]{4}\\.");
  return std::regex_replace(std::regex_replace(text, year, "<support@dorneval.com>, <year>."), date, "<date>");
}

std::string Header(const std::string& D) {
  // Builds the header with the same placeholders that WithoutDates puts in. The domain title D
  // appears as the first line, as the package name and as the project id. Lines end in CR LF,
  // while "\\n" is a literal backslash and n inside the quoted text. The blank line at the end
  // lets entries be appended directly.
  std::string h =
      "# " + D + "\r\n# Copyright (C) Dorneval. All rights reserved.\r\n"
      "# This file is distributed under the same license as the \"" + D + "\" package.\r\n"
      "# Dorneval <support@dorneval.com>, <year>.\r\n#\r\nmsgid \"\"\r\nmsgstr \"\"\r\n"
      "\"Project-Id-Version: " + D + "\\n\"\r\n"
      "\"Report-Msgid-Bugs-To: Dorneval <support@dorneval.com>\\n\"\r\n"
      "\"POT-Creation-Date: <date>\\n\"\r\n"
      "\"PO-Revision-Date: <date>+0100\\n\"\r\n"
      "\"Last-Translator: Dorneval <support@dorneval.com>\\n\"\r\n"
      "\"Language-Team: Dorneval <support@dorneval.com>\\n\"\r\n"
      "\"Language: templates\\n\"\r\n"
      "\"MIME-Version: 1.0\\n\"\r\n"
      "\"Content-Type: text/plain; charset=UTF-8\\n\"\r\n"
      "\"Content-Transfer-Encoding: 8bit\\n\"\r\n"
      "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\r\n"
      "\"X-Generator: Pootle 2.7\\n\"\r\n\r\n";
  return h;
}

// Sets up a virtual file system, a service factory and an empty toolbox and registers them where
// DumpLocalizations can find them. A test adds categories and items, runs the dump into Out and
// reads the templates back. The registered objects are members, and gtest destroys the fixture
// after TearDown, so they are still alive while the registrations are being removed.
class LocalizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMainThread::Instance().MarkMainThread();
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSMountProtocolHandler>()));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    GetInterfaceFactory()->RegisterOnDemand(IVFSFileEnvironment::IID,
                                            IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), kTestOwner);
    GetInterfaceFactory()->RegisterSingleton(IServiceFactory::IID, IPtr<IInterface>(ToIInterface(services.get())),
                                             kTestOwner);
    GetInterfaceFactory()->RegisterSingleton(IToolbox::IID, IPtr<IInterface>(ToIInterface(toolbox.get())), kTestOwner);
    FinalizeServiceLookup();
    // Registers one localizer object under several keys. Shipped, user and local frames therefore
    // collect into the same dictionary and end up in one template.
    auto reg = [this](const IPtr<IInterface>& l, std::initializer_list<const char*> keys) {
      for (const char* k : keys) services->RegisterSingletonService(IsvcLocalizer::IID, k, l);
    };
    reg(IPtr<IInterface>(ToIInterface(frames.get())), {"Frames", "Frames_App", "Frames_User"});
    reg(IPtr<IInterface>(ToIInterface(masks.get())), {"Masks", "Masks_App", "Masks_User"});
    reg(IPtr<IInterface>(ToIInterface(recipes.get())), {"Recipes", "Recipes_App"});
    fs::create_directories(Dir.Path() / "presets");
    // The output folder has to be made here: the dump does not create a missing one, as
    // UnwritableTargetsPrintOneLineEach checks.
    fs::create_directories(Out);
  }
  void TearDown() override {
    FinalizeServiceLookup();
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
  }

  // Writes a small preset file and, if a comment is given, a companion file named like the preset
  // with ".comment" added. An empty comment writes no companion at all. The full path is returned
  // for use as the preset's name.
  std::string Preset(const std::string& name, const std::string& comment = "") {
    std::string full = (Dir.Path() / "presets" / name).string();
    testsupport::WriteFile(full, "preset");
    if (!comment.empty()) testsupport::WriteFile(full + ".comment", comment);
    return full;
  }
  // The returned tree is the one held by the new category, so items added to it later are part of
  // the toolbox.
  IPtr<ITree> Category() {
    IPtr<TFixtureCategory> c = Make<TFixtureCategory>();
    toolbox->Categories->Add(IPtr<IInterface>(ToIInterface(c.get())));
    return c->Tree;
  }
  void Add(const IPtr<ITree>& tree, ITreeItem* item) { tree->GetItems()->Add(IPtr<ITreeItem>(item)); }
  std::string Template(const std::string& name) { return testsupport::ReadFile(Out / name); }
  // Both tools must end with code 0 and print nothing. msgcat checks that the file parses, and
  // msgfmt --check also looks at the header and the format strings. The path stands in single
  // quotes, so it must not contain one itself.
  void CheckWithGettextTools(const std::string& name) {
    std::string file = (Out / name).string();
    EXPECT_EQ(RunShell("/usr/bin/msgcat -o /dev/null '" + file + "'"), "rc=0\n") << name;
    EXPECT_EQ(RunShell("/usr/bin/msgfmt --check -o /dev/null '" + file + "'"), "rc=0\n") << name;
  }

  testsupport::TempDir Dir;
  // Initialised from Dir, so it has to stay declared after it: members are built in the order of
  // their declaration.
  fs::path Out = Dir.Path() / "out";
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<TServiceFactory> services = Make<TServiceFactory>();
  IPtr<TFixtureToolbox> toolbox = Make<TFixtureToolbox>();
  IPtr<TsvcBitmapFXFrameToolboxPresetLocalizer> frames = Make<TsvcBitmapFXFrameToolboxPresetLocalizer>();
  IPtr<TsvcBitmapFXMaskToolboxPresetLocalizer> masks = Make<TsvcBitmapFXMaskToolboxPresetLocalizer>();
  IPtr<TsvcRecipePresetLocalizer> recipes = Make<TsvcRecipePresetLocalizer>();
};

TEST_F(LocalizerTest, TemplatesOfAFixtureToolbox) {
  IPtr<ITree> frameTree = Category();
  // This preset and the next share the caption "Old wood" and must merge into one entry that names
  // both files. The line breaks in the comment become spaces, giving "#. a b".
  Add(frameTree, New<TFixturePreset>("Frames_App", "Old wood", Preset("wood.dnfx", "a\r\nb\r\n"),
                                     TPresetAccessType::paShipped, TPresetType::ptFrame));
  Add(frameTree, New<TFixturePreset>("Frames_User", "Old wood", Preset("wood2.dnfx"), TPresetAccessType::paUser,
                                     TPresetType::ptFrame));
  Add(frameTree, New<TFixturePreset>("Frames", "Say \"cheese\"", Preset("quote.dnfx"), TPresetAccessType::paLocal,
                                     TPresetType::ptFrame));
  // A break inside the caption forces the multi-line form, an empty msgid followed by one quoted
  // line per text line. The next preset has its break at the end and stays on one line.
  Add(frameTree, New<TFixturePreset>("Frames", "a\r\nb", Preset("lines.dnfx"), TPresetAccessType::paLocal,
                                     TPresetType::ptFrame));
  Add(frameTree, New<TFixturePreset>("Frames", "end\r\n", Preset("end.dnfx"), TPresetAccessType::paLocal,
                                     TPresetType::ptFrame));
  // Covers a backslash, a tab and a control character; the last is written in octal as \001. The
  // hex escape in the literal ends before 'y', which is no hex digit.
  Add(frameTree, New<TFixturePreset>("Frames", "C:\\tmp\tx\x01y", Preset("path.dnfx"), TPresetAccessType::paGlobal,
                                     TPresetType::ptFrame));
  // An item without a preset file and an item without a localizer are passed over.
  Add(frameTree, New<TFixturePreset>("Frames", "No file", "", TPresetAccessType::paLocal, TPresetType::ptFrame));
  // Its key is registered nowhere, so neither the caption nor "x.dnfx" may appear in the template.
  Add(frameTree, New<TFixturePreset>("Unknown", "No localizer", Preset("x.dnfx"), TPresetAccessType::paLocal,
                                     TPresetType::ptFrame));
  IPtr<ITree> maskTree = Category();
  Add(maskTree, New<TFixturePreset>("Masks", "Oval", Preset("oval.dnfx"), TPresetAccessType::paShipped,
                                    TPresetType::ptMask));
  IPtr<ITree> recipeTree = Category();
  std::string recipeFile = Preset("summer.pwk", "Recipe notes");
  Add(recipeTree, New<TFixtureRecipe>("Summer", TVFSTools::GetFile(recipeFile)));

  DumpLocalizations(Out.string());

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Out)) names.push_back(e.path().filename());
  // directory_iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"BitmapFXFrames.pot", "BitmapFXMasks.pot", "Recipes.pot"}));

  std::string text = Template("BitmapFXFrames.pot");
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
  // Entries are ordered by the bytes of their text, capitals first: "C:", "Old", "Say", "a",
  // "end". The caption "end" with its CR LF precedes the file "end.dnfx" because CR is smaller
  // than '.', and "wood.dnfx" precedes "wood2.dnfx" because '.' is smaller than '2'. Each preset
  // file name is an entry of its own, marked "File" instead of "Caption". Captions that contain CR
  // LF are written with \n alone.
  std::string expected = Header("BitmapFX frames") +
      "#. Caption \"path.dnfx.global.frame\"\r\n"
      "msgid \"C:\\\\tmp\\tx\\001y\"\r\nmsgstr \"\"\r\n\r\n"
      "#. a b\r\n#. Caption \"wood.dnfx.shipped.frame\"\r\n#. Caption \"wood2.dnfx.user.frame\"\r\n"
      "msgid \"Old wood\"\r\nmsgstr \"\"\r\n\r\n"
      "#. Caption \"quote.dnfx.local.frame\"\r\n"
      "msgid \"Say \\\"cheese\\\"\"\r\nmsgstr \"\"\r\n\r\n"
      "#. Caption \"lines.dnfx.local.frame\"\r\n"
      "msgid \"\"\r\n\"a\\n\"\r\n\"b\"\r\nmsgstr \"\"\r\n\r\n"
      "#. Caption \"end.dnfx.local.frame\"\r\n"
      "msgid \"end\\n\"\r\nmsgstr \"\"\r\n\r\n"
      "#. File \"end.dnfx.local.frame\"\r\nmsgid \"end.dnfx\"\r\nmsgstr \"\"\r\n\r\n"
      "#. File \"lines.dnfx.local.frame\"\r\nmsgid \"lines.dnfx\"\r\nmsgstr \"\"\r\n\r\n"
      "#. File \"path.dnfx.global.frame\"\r\nmsgid \"path.dnfx\"\r\nmsgstr \"\"\r\n\r\n"
      "#. File \"quote.dnfx.local.frame\"\r\nmsgid \"quote.dnfx\"\r\nmsgstr \"\"\r\n\r\n"
      "#. File \"wood.dnfx.shipped.frame\"\r\nmsgid \"wood.dnfx\"\r\nmsgstr \"\"\r\n\r\n"
      "#. File \"wood2.dnfx.user.frame\"\r\nmsgid \"wood2.dnfx\"\r\nmsgstr \"\"\r\n\r\n";
  EXPECT_EQ(WithoutDates(text), expected);
  // A new template's creation date equals its revision date.
  std::smatch m;
  // Captures the 16 characters of "YYYY-MM-DD HH:MM" from both header lines, which must follow one
  // another directly.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("POT-Creation-Date: (.{16})\\\\n\"\r\n\"PO-Revision-Date: (.{16})")));
  EXPECT_EQ(m[1].str(), m[2].str());

  // A recipe is recorded as a source reference, "#:", with its full path and position 0, whereas
  // frames use an extracted comment, "#.", with a short label.
  EXPECT_NE(Template("Recipes.pot").find("#. Recipe notes\r\n#: Caption \"" + recipeFile + "\":0\r\nmsgid \"Summer\"\r\n"),
            std::string::npos)
      << Template("Recipes.pot");
  for (const std::string& n : names) CheckWithGettextTools(n);
  // The dictionaries are empty once written.
  EXPECT_TRUE(frames->Dictionary().empty());

  // msgfmt reads the ids back exactly as they were collected.
  std::string po = (Out / "BitmapFXFrames.pot").string();
  // Twelve is the header's empty msgid, five captions and six file names. The exit code shown is
  // that of grep, the last command in the pipeline.
  std::string listed = RunShell("/usr/bin/msgattrib --no-wrap '" + po + "' | grep -c '^msgid'");
  EXPECT_EQ(listed, "12\nrc=0\n");
}

TEST_F(LocalizerTest, RewritingKeepsOnlyTheCreationDate) {
  // Builds a template as an earlier run could have left it: each placeholder gets a date from
  // 2019, and the entry "Gone" belongs to no preset in this toolbox.
  std::string old = Header("BitmapFX frames");
  old = std::regex_replace(old, std::regex("POT-Creation-Date: <date>"), "POT-Creation-Date: 2019-03-04 05:06");
  old = std::regex_replace(old, std::regex("<date>|<year>"), "2019-03-04 05:06");
  old += "#: Caption \"gone.dnfx\":0\r\nmsgid \"Gone\"\r\nmsgstr \"\"\r\n\r\n";
  testsupport::WriteFile(Out / "BitmapFXFrames.pot", old);
  IPtr<ITree> tree = Category();
  Add(tree, New<TFixturePreset>("Frames", "New", Preset("new.dnfx"), TPresetAccessType::paLocal, TPresetType::ptFrame));
  DumpLocalizations(Out.string());
  std::string text = Template("BitmapFXFrames.pot");
  EXPECT_NE(text.find("\"POT-Creation-Date: 2019-03-04 05:06\\n\""), std::string::npos);
  // The revision date has to move on while the creation date above is carried over from the old
  // file.
  EXPECT_EQ(text.find("PO-Revision-Date: 2019"), std::string::npos);
  EXPECT_NE(text.find("msgid \"New\""), std::string::npos) << "this run's entries are written";
  EXPECT_EQ(text.find("Gone"), std::string::npos) << "the old entries are replaced";
  CheckWithGettextTools("BitmapFXFrames.pot");
}

TEST_F(LocalizerTest, UnwritableTargetsPrintOneLineEach) {
  IPtr<ITree> frameTree = Category();
  Add(frameTree, New<TFixturePreset>("Frames", "A", Preset("a.dnfx"), TPresetAccessType::paLocal, TPresetType::ptFrame));
  IPtr<ITree> maskTree = Category();
  Add(maskTree, New<TFixturePreset>("Masks", "B", Preset("b.dnfx"), TPresetAccessType::paLocal, TPresetType::ptMask));
  std::string missing = (Dir.Path() / "missing").string();
  // The messages go to standard output, so the capture must begin before the dump and end before
  // the text is examined.
  testing::internal::CaptureStdout();
  DumpLocalizations(missing);
  std::string out = testing::internal::GetCapturedStdout();
  // Two localizers have entries and neither can write its file, which makes two lines. The first
  // failure must not keep the second template from being tried.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_NE(out.find("BitmapFXFrames.pot"), std::string::npos);
  EXPECT_NE(out.find("BitmapFXMasks.pot"), std::string::npos);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(LocalizerTest, NamesAndTranslation) {
  IPtr<TsvcFileBasedLocalizer> plain = Make<TsvcFileBasedLocalizer>();
  EXPECT_EQ(plain->GetDefaultFileName(), "default.pot");
  EXPECT_EQ(frames->GetDefaultFileName(), "BitmapFXFrames.pot");
  EXPECT_EQ(recipes->GetDefaultFileName(), "Recipes.pot");
  // With no object and no translation at hand, the default text passed last comes back.
  EXPECT_EQ(plain->Translate(nullptr, "k", "d"), "d");
  EXPECT_EQ(plain->ReadCommentFile((Dir.Path() / "none.comment").string()), "");

  // Captions follow the current language through the kind's own domain.
  fs::path dir = Dir.Path() / "locale" / "de" / "LC_MESSAGES";
  fs::create_directories(dir);
  // The Content-Type line declares the character set of the texts, and msgfmt compiles the
  // catalogue from this source.
  testsupport::WriteFile(dir / "f.po",
                         "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                         "msgid \"Old wood\"\nmsgstr \"Altes Holz\"\n");
  // The compiled file is named after the domain, because the lookup goes by language folder,
  // LC_MESSAGES and domain name.
  ASSERT_EQ(std::system(("/usr/bin/msgfmt -o '" + (dir / "BitmapFXFrames.mo").string() + "' '" +
                         (dir / "f.po").string() + "'").c_str()),
            0);
  // Binds the domain to the folder above "de"; the language and LC_MESSAGES parts are added during
  // the lookup.
  DefaultInstance().bindtextdomain("BitmapFXFrames", (Dir.Path() / "locale").string());
  // The language setting outlives this test, so it is saved here and put back at the end.
  std::string keep = GetGettextLanguage();
  UseGettextLanguage("de");
  IPtr<TFixturePreset> preset =
      Make<TFixturePreset>("Frames", "Old wood", Preset("w.dnfx"), TPresetAccessType::paLocal, TPresetType::ptFrame);
  frames->Translate(IPtr<IInterface>(ToIInterface(preset.get())));
  EXPECT_EQ(preset->GetCaption(), "Altes Holz");
  IPtr<TFixturePreset> noFile = Make<TFixturePreset>("Frames", "Old wood", "", TPresetAccessType::paLocal, TPresetType::ptFrame);
  frames->Translate(IPtr<IInterface>(ToIInterface(noFile.get())));
  // A translation for this caption exists, yet it stays as it was, because the preset has no file.
  EXPECT_EQ(noFile->GetCaption(), "Old wood");
  UseGettextLanguage(keep);
}

TEST(POText, EscapingAndCollecting) {
  // A CR LF pair passes through untouched, while a lone LF becomes \n and a lone CR becomes \r.
  // The delete character 0x7F is written in octal as \177.
  EXPECT_EQ(EscapePOText("a\"b\\c\td\r\ne\nf\rg\x7F"), "a\\\"b\\\\c\\td\r\ne\\nf\\rg\\177");
  // Bytes of non-ASCII characters are left alone, which suits the UTF-8 character set named in the
  // header.
  EXPECT_EQ(EscapePOText("Grün"), "Grün");
  TPODictionary d;
  // Adding the same comment twice keeps it once. A plain comment gets the "#. " prefix, one that
  // already starts with '#' stays as it is, and the two are joined by CR LF.
  AddPOEntry("x", "first", &d);
  AddPOEntry("x", "first", &d);
  AddPOEntry("x", "#: second", &d);
  // The empty id is ignored; in a template it belongs to the header entry. A null dictionary, as
  // in the next call, is accepted and does nothing.
  AddPOEntry("", "ignored", &d);
  AddPOEntry("y", "z", nullptr);
  // The size is checked before d["x"] is read, since operator[] would add a missing key.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d["x"], "#. first\r\n#: second");
}

}  // namespace

}  // namespace localizer_test
