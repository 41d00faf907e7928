// Settings objects and lists, the language settings and start-up, and the application info.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/App.Info.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/Language.Properties.Imp.h"
#include "framework/Language.Types.h"
#include "framework/Properties.h"
#include "framework/StreamImp.h"
#include "platform/KnownFolders.h"
#include "platform/TempDir.h"
#include "platform/Registry.h"
#include "tests/support/RegistrySandbox.h"
#include "tests/support/TestSupport.h"

namespace settings_test {

namespace fs = std::filesystem;

namespace {

// A settings class of the tests: a number and a text, and what the stream showed it.
class TSampleProperties : public TProperties {
 public:
  PWK_PROPERTIES_CLASS(TSampleProperties)
  bool SaveToDNFStream(TDNFStream& DNF) override {
    // Writing and reading must mirror each other: the number, then the text, inside one sub-chunk.
    DNF.BeginSubChunk(1);
    DNF.WriteInteger(Number);
    DNF.WriteString(Text);
    DNF.EndSubChunk();
    return true;
  }
  bool LoadFromDNFStream(TDNFStream& DNF) override {
    // Notes what the stream's header shows during the load, so a test can tell whether the file's
    // version or one given by the caller arrived.
    SeenFormat = DNF.Header.Format;
    SeenVersion = DNF.Header.FileFormatVersion;
    DNF.BeginReadSubChunk();
    Number = DNF.ReadInteger();
    Text = DNF.ReadString();
    DNF.SkipSubChunk();
    return true;
  }
  // The initial values 7 and "seven" also serve as the defaults: DefaultValues is expected to
  // bring the 7 back.
  int32_t Number = 7;
  std::string Text = "seven";
  // The value -1 means that nothing has been loaded into this object yet.
  int32_t SeenFormat = -1, SeenVersion = -1;
  // Which object this is: a freed object's address may be given to the next one.
  static inline int32_t Made = 0;
  // Numbers the objects from 1 in the order they are constructed.
  const int32_t Serial = ++Made;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is pointed into the temporary folder before anything else, so that whatever the
    // start-up reads or writes stays there. The interface factory has to be set before the
    // initialisers, since the application info is found through it.
    testsupport::RegistrySandbox::Point(Dir.Path());
    SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
    InitializeObjectPlugins();
    InitializeApplicationInfo();
    // The engine's language and its folder binding belong to the whole process, so the language is
    // remembered here and put back in TearDown.
    KeepLanguage = GetGettextLanguage();
    // This folder holds no catalogue yet; a test that needs one writes it with Catalogue.
    DefaultInstance().bindtextdomain("default", (Dir.Path() / "locale").string());
    List = New<TPropertiesList>();
  }
  void TearDown() override {
    List->Free();
    UseGettextLanguage(KeepLanguage);
    // Bound back to the default folder while Dir still exists, so later tests do not look for
    // catalogues in this test's folder.
    DefaultInstance().bindtextdomain("default", DefaultInstance().DefaultDomainDirectory());
    FinalizeProgramProperties();
    FinalizeApplicationInfo();
    FinalizeInterfaceFactories();
  }
  // Writes a catalogue with one translated text and compiles it to default.mo, the binary form
  // gettext loads. The translation names its language, for instance "Settings (de)", so a test can
  // see which catalogue answered.
  void Catalogue(const std::string& lang) {
    fs::path dir = Dir.Path() / "locale" / lang / "LC_MESSAGES";
    fs::create_directories(dir);
    testsupport::WriteFile(dir / "default.po",
                           "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                           "msgid \"Grundeinstellungen\"\nmsgstr \"Settings (" + lang + ")\"\n");
    std::string cmd = "/usr/bin/msgfmt -o '" + (dir / "default.mo").string() + "' '" + (dir / "default.po").string() + "'";
    // An ASSERT in a helper returns from the helper only: the test is marked as failed but runs
    // on.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  testsupport::TempDir Dir;
  std::string KeepLanguage;
  TPropertiesList* List = nullptr;
};

// Returns what the command wrote to its standard output; standard error is not captured and the
// exit status is not looked at. If the command cannot be started, the result is empty and the
// caller's text searches fail.
std::string RunTool(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST_F(SettingsTest, SettingsFilesHaveTheirDNFLayout) {
  UseGettextLanguage("fr");
  auto* sample = static_cast<TSampleProperties*>(List->AddProperties("Tests", PropertiesClassOf<TSampleProperties>(), "B", true));
  sample->Number = 42;
  sample->Text = "zweiundvierzig";
  List->AddProperties("Tests", PropertiesClassOf<TLanguageProperties>(), "A", true);
  std::string file = Dir.File("settings.dnf");
  ASSERT_TRUE(List->SaveToFile(file));

  std::string bytes = testsupport::ReadFile(file);
  ASSERT_GE(bytes.size(), 32u);
  // Joins four bytes, lowest first: 07 05 00 00 at offset 12 gives 0x507. The cast to uint8_t
  // comes first because char may be signed, and a byte such as FF would then fill the higher bits
  // with ones.
  auto le32 = [&bytes](size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
           uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  // The offsets are fixed: the header takes 32 bytes, with the format at 12, the number of chunks
  // at 16 and the file version at 20. The first chunk follows at 32 and has its type at 36.
  EXPECT_EQ(bytes.substr(0, 4), "DINF");
  EXPECT_EQ(le32(12), 0x507u);
  EXPECT_EQ(le32(16), 2u) << "NumChunks";
  EXPECT_EQ(le32(20), 0x100u);
  EXPECT_EQ(bytes.substr(32, 4), "CHNK");
  EXPECT_EQ(le32(36), 0x101u);

  // The independent reader of DNF files sees the same tree.
  // The build folder is the program's folder's parent (tests/NAME), or its grandparent in
  // the CI build, where the program is tests/real/NAME behind a fork server's client.
  fs::path build = fs::weakly_canonical(fs::path(PlatformFolders::ProgramFolder()) / "..");
  // For a program in build/tests/real the parent is build/tests, so one more step up is needed;
  // for build/tests it is already build. weakly_canonical has resolved the "..", without which
  // filename() could not be compared.
  if (build.filename() == "tests") build = build.parent_path();
  fs::path tool = build / "tools" / "dnf-dump";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  std::string dump = RunTool("'" + tool.string() + "' '" + file + "'");
  // The tool prints the version in decimal: 256 is the 0x100 read from the header above.
  EXPECT_NE(dump.find("format 0x507, file format version 256, chunks 2"), std::string::npos) << dump;
  size_t chunks = 0;
  // Each search starts one character after the last hit, so every chunk line is counted once.
  // There is one chunk for each settings object.
  for (size_t at = dump.find("chunk type 0x101 (257)"); at != std::string::npos; at = dump.find("chunk type 0x101 (257)", at + 1))
    ++chunks;
  EXPECT_EQ(chunks, 2u) << dump;
  EXPECT_NE(dump.find("TSampleProperties"), std::string::npos) << dump;
  EXPECT_NE(dump.find("TLanguageProperties"), std::string::npos) << dump;

  // A list with only one of the classes loads that one.
  TPropertiesList* other = New<TPropertiesList>();
  auto* loaded = static_cast<TSampleProperties*>(other->AddProperties("Tests", PropertiesClassOf<TSampleProperties>(), "", true));
  // The chunk of the language settings finds no object in this list, and the load still answers
  // true.
  EXPECT_TRUE(other->LoadFromFile(file, 0, 0));
  EXPECT_EQ(loaded->Number, 42);
  EXPECT_EQ(loaded->Text, "zweiundvierzig");
  EXPECT_EQ(loaded->SeenFormat, 0x507);
  EXPECT_EQ(loaded->SeenVersion, 0x100);
  // The last argument overrides the version the objects see: 0 left the file's 0x100 in place,
  // 0x200 replaces it. The format argument is 0 both times, so 0x507 stays.
  EXPECT_TRUE(other->LoadFromFile(file, 0, 0x200));
  EXPECT_EQ(loaded->SeenFormat, 0x507);
  EXPECT_EQ(loaded->SeenVersion, 0x200);

  // Class names are matched without regard to case.
  std::string lower = bytes;
  size_t at = lower.find("TSampleProperties");
  ASSERT_NE(at, std::string::npos);
  // The name has 17 characters and its replacement is just as long, so no size or offset in the
  // file changes.
  lower.replace(at, 17, "tsampleproperties");
  testsupport::WriteFile(Dir.File("lower.dnf"), lower);
  // Reset, so that the 42 can only come from the load that follows.
  loaded->Number = 0;
  EXPECT_TRUE(other->LoadFromFile(Dir.File("lower.dnf"), 0, 0));
  EXPECT_EQ(loaded->Number, 42);
  other->Free();
}

TEST_F(SettingsTest, BadFilesAnswerFalse) {
  TSampleProperties* sample =
      static_cast<TSampleProperties*>(List->AddProperties("Tests", PropertiesClassOf<TSampleProperties>(), "", true));
  std::string file = Dir.File("settings.dnf");
  ASSERT_TRUE(List->SaveToFile(file));
  std::string good = testsupport::ReadFile(file);
  // Differs from the saved value, so a failed load that touched the object would show.
  sample->Number = 1;
  EXPECT_FALSE(List->LoadFromFile(Dir.File("missing.dnf"), 0, 0));
  EXPECT_EQ(sample->Number, 1);

  // Each case is the whole content of a file. The one cut to 32 bytes keeps a header that
  // announces a chunk but has none behind it.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"garbage", "not a settings file"},
      {"header only", good.substr(0, 32)},
      {"cut in the chunk", good.substr(0, good.size() - 3)},
  };
  std::string many = good;
  // Bytes 16 to 19 hold the chunk count, lowest byte first, so FF FF FF 7F makes it 0x7FFFFFFF,
  // the largest signed 32-bit number.
  many[16] = char(0xFF);
  many[17] = char(0xFF);
  many[18] = char(0xFF);
  many[19] = char(0x7F);
  cases.push_back({"NumChunks far beyond the chunks", many});
  std::string longSub = good;
  // The class name is 17 characters long, so this is the position of the first byte after it.
  size_t sub = good.find("TSampleProperties") + 17;
  longSub[sub] = char(0x7F);
  longSub[sub + 1] = char(0x7F);
  cases.push_back({"sub-chunk longer than its chunk", longSub});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    testsupport::WriteFile(file, bytes);
    // Only the answer is checked here; what sample holds after a damaged file is left open.
    EXPECT_FALSE(List->LoadFromFile(file, 0, 0));
  }
}

TEST_F(SettingsTest, RegistryAndStreamForms) {
  TSampleProperties* sample = New<TSampleProperties>();
  sample->Number = 99;
  const std::string key = "\\Software\\Dorneval\\PlenwickWorker\\5-x86\\Settings";
  ASSERT_TRUE(sample->SaveToRegistry(HKEY_CURRENT_USER, key, 0, 0));
  TRegValue v;
  // The whole object becomes one binary value named after its class, which is why the loads below
  // ask for that name.
  ASSERT_TRUE(RegReadValue(HKEY_CURRENT_USER, key, "TSampleProperties", v));
  EXPECT_EQ(v.Type, TRegDataType::rdBinary);

  TSampleProperties* copy = New<TSampleProperties>();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(key, false));
  EXPECT_TRUE(copy->LoadFromRegistry(reg, "TSampleProperties", 0, 0));
  EXPECT_EQ(copy->Number, 99);
  // Three ways of having nothing to read: no such value, a binary value of zero bytes, and a
  // string where binary data is expected. Each answers false.
  EXPECT_FALSE(copy->LoadFromRegistry(reg, "Missing", 0, 0));
  reg.WriteBinaryData("Empty", "", 0);
  EXPECT_FALSE(copy->LoadFromRegistry(reg, "Empty", 0, 0));
  reg.WriteString("Text", "x");
  EXPECT_FALSE(copy->LoadFromRegistry(reg, "Text", 0, 0));

  // The list form: one value per object, read back by class name.
  List->AddProperties("Tests", sample, "", true);
  ASSERT_TRUE(List->SaveToRegistry(key + "\\List", 0, 0, HKEY_CURRENT_USER));
  // Cleared, so that the 99 afterwards must have been read back from the registry.
  sample->Number = 0;
  EXPECT_TRUE(List->LoadFromRegistry(key + "\\List", 0, 0, HKEY_CURRENT_USER));
  EXPECT_EQ(sample->Number, 99);
  EXPECT_FALSE(List->LoadFromRegistry(key + "\\Nothing", 0, 0, HKEY_CURRENT_USER));

  // Clone, default values, stream form over an IStream.
  TProperties* clone = sample->Clone();
  EXPECT_EQ(static_cast<TSampleProperties*>(clone)->Number, 99);
  // The clone must not share data with its source: this 5 may not show up in it.
  sample->Number = 5;
  EXPECT_EQ(static_cast<TSampleProperties*>(clone)->Number, 99);
  clone->DefaultValues();
  EXPECT_EQ(static_cast<TSampleProperties*>(clone)->Number, 7);
  IPtr<IMemoryStream> mem(New<TMemoryStreamImp>());
  EXPECT_TRUE(sample->SaveToStream(IPtr<IStream>(mem), 0, 0));
  // Saving leaves the position behind the data, so the stream is rewound before it is read.
  mem->Seek(0, soBeginning);
  EXPECT_TRUE(clone->LoadFromStream(IPtr<IStream>(mem), 0, 0));
  EXPECT_EQ(static_cast<TSampleProperties*>(clone)->Number, 5);
  // Neither clone nor copy was added to a list, so the test frees them itself, unlike sample,
  // which went into List.
  clone->Free();
  copy->Free();
}

TEST_F(SettingsTest, ListOperations) {
  TSampleProperties* sample = New<TSampleProperties>();
  List->AddProperties("Owner", sample, "first", true);
  // Adding the same object again makes no second entry; it only moves the existing one to the new
  // category.
  List->AddProperties("Owner", sample, "second", true);
  ASSERT_EQ(List->GetCount(), 1);
  EXPECT_EQ(List->Item(0)->Category, "second");
  List->AddProperties("Owner", PropertiesClassOf<TLanguageProperties>(), "Allgemein", true);
  EXPECT_EQ(List->GetProperties("tsampleproperties"), sample);
  EXPECT_EQ(List->GetProperties(PropertiesClassOf<TSampleProperties>()), sample);
  // Asking by interface gives a list instead of one object, and both entries support IProperties.
  EXPECT_EQ(List->GetProperties(IProperties::IID)->GetCount(), 2);
  List->Sort();
  // The entry added last now comes first, so an index taken before Sort no longer names the same
  // entry.
  EXPECT_EQ(List->Item(0)->Category, "Allgemein");
  List->SetCategory("TSAMPLEPROPERTIES", "z");
  EXPECT_EQ(List->Item(1)->Category, "z");

  TPropertiesList* target = New<TPropertiesList>();
  auto* existing = static_cast<TSampleProperties*>(target->AddProperties("T", PropertiesClassOf<TSampleProperties>(), "", true));
  sample->Number = 11;
  target->Assign(*List, false, true);  // not emptied first
  EXPECT_EQ(target->GetCount(), 2);
  // Without emptying, the target keeps its object and only takes over the values. The language
  // settings it lacked are added, which raises the count from 1 to 2.
  EXPECT_EQ(target->GetPropertiesItem(0), existing);
  EXPECT_EQ(existing->Number, 11);
  // Read now, because the next Assign empties the target first and existing must not be used after
  // that.
  const int32_t existingSerial = existing->Serial;
  target->Assign(*List, true, true);
  EXPECT_EQ(target->GetCount(), 2);
  EXPECT_NE(static_cast<TSampleProperties*>(target->GetProperties(PropertiesClassOf<TSampleProperties>()))->Serial,
            existingSerial);
  target->RemoveProperties(PropertiesClassOf<TSampleProperties>());
  EXPECT_EQ(target->GetCount(), 1);
  target->Free();
}

// ---- Language ---------------------------------------------------------------------------------

TEST_F(SettingsTest, LanguageTable) {
  // The lookup ignores case. An unknown code gives 0, and an unknown number gives an empty string
  // the other way round.
  EXPECT_EQ(GetLangIDShort("PT_BR"), 0x416);
  EXPECT_EQ(GetLangIDShort("xx"), 0);
  EXPECT_EQ(GetLangShortByIDShort(0x8F), "eo");
  EXPECT_EQ(GetLangShortByIDShort(0x1234), "");
  struct Case {
    const char* engine;
    const char* shortCode;
  };
  // The region is dropped for de_DE and pt_PT but kept for pt_BR, and zh_TW ends up with no code
  // at all. The result is in lower case whatever the engine's spelling.
  for (Case c : {Case{"de_DE", "de"}, Case{"pt_BR", "pt_br"}, Case{"zh_TW", ""}, Case{"pt_PT", "pt"}, Case{"EN", "en"}}) {
    UseGettextLanguage(c.engine);
    EXPECT_EQ(GetCurrentLangShort(), c.shortCode) << c.engine;
  }
}

TEST_F(SettingsTest, LanguageSettingsStreamAndRegistry) {
  UseGettextLanguage("de_DE");
  TLanguageProperties* german = New<TLanguageProperties>();
  // The starting value depends on the engine's language at construction: empty under de_DE, "en"
  // under fr. The language therefore has to be set before New.
  EXPECT_EQ(german->Language, "");
  EXPECT_TRUE(german->ShowLanguageBoxAtStartup);
  german->Free();
  UseGettextLanguage("fr");
  TLanguageProperties* props = New<TLanguageProperties>();
  EXPECT_EQ(props->Language, "en");

  // Number 0x09 and byte 0: English, no box.
  TMemoryStream ms;
  // The second group of four bytes is the language number, lowest byte first, and the last byte is
  // the flag for the box.
  const unsigned char stream[] = {0x09, 0, 0, 0, 0x09, 0, 0, 0, 0};
  ms.WriteBuffer(stream, sizeof stream);
  ms.SetPosition(0);
  // The constructor had already set "en", which would hide a load that changed nothing.
  props->Language = "";
  ASSERT_TRUE(props->LoadFromStream(ms, 0, 0));
  EXPECT_EQ(props->Language, "en");
  EXPECT_FALSE(props->ShowLanguageBoxAtStartup);

  TMemoryStream out;
  ASSERT_TRUE(props->SaveToStream(out, 0, 0));
  // Built with an explicit length, since the data contains zero bytes at which a plain C string
  // would end.
  std::string bytes(static_cast<const char*>(out.Memory()), size_t(out.GetSize()));
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(stream), sizeof stream));
  // Saving also remembers the current table code.
  std::string stored;
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, "\\Software\\Dorneval\\PlenwickWorker\\5-x86\\ProgProperties", "Language",
                            stored));
  // What is remembered is the engine's language, "fr", not the object's own Language, which is
  // "en" by now.
  EXPECT_EQ(stored, "fr");

  // An unknown number gives no language.
  const unsigned char unknown[] = {0x09, 0, 0, 0, 0x34, 0x12, 0, 0, 1};
  // The bytes 34 12 00 00 make 0x1234, a number that has no code in the language table. The final
  // 1 switches the box back on.
  TMemoryStream u;
  u.WriteBuffer(unknown, sizeof unknown);
  u.SetPosition(0);
  ASSERT_TRUE(props->LoadFromStream(u, 0, 0));
  EXPECT_EQ(props->Language, "");
  EXPECT_TRUE(props->ShowLanguageBoxAtStartup);
  props->Free();
}

TEST_F(SettingsTest, TheProgramListHoldsTheLanguageSettings) {
  InitializeLanguageProperties();
  TProgramProperties* list = GetProgramProperties();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(list->Item(0)->Category, "Grundeinstellungen");
  EXPECT_NE(dynamic_cast<TLanguageProperties*>(list->GetPropertiesItem(0)), nullptr);
  // The call may be repeated: the second one finds the settings in place and adds nothing.
  InitializeLanguageProperties();
  EXPECT_EQ(list->GetCount(), 1);
}

TEST_F(SettingsTest, LanguageStartUpAndDefaultLanguage) {
  // No catalogue: nothing changes.
  UseGettextLanguage("ja");
  // The answer is the language asked for, even though the engine stays at ja.
  EXPECT_EQ(SetDefaultLanguage("fr"), "fr");
  EXPECT_EQ(GetGettextLanguage(), "ja");
  // Makes the next SetDefaultLanguage count as the first call again, this time with catalogues to
  // find.
  FinalizeApplicationInfo();

  Catalogue("en");
  Catalogue("de");
  // The first call picks the first catalogue for a default without one ...
  EXPECT_EQ(SetDefaultLanguage("fr"), "fr");
  // There is no catalogue for fr, so "de" is taken. "en" was written earlier, so the order of
  // creation does not decide. The stored default stays "fr", as checked below.
  EXPECT_EQ(GetGettextLanguage(), "de");
  EXPECT_EQ(LoadResString("Grundeinstellungen"), "Settings (de)");
  IPtr<IApplicationInfo> info;
  GetApplicationInfo(info);
  EXPECT_EQ(Supports<ILanguageInfo>(info)->DefaultLanguage(), "fr");
  // ... later calls switch at once.
  EXPECT_EQ(SetDefaultLanguage("fr"), "fr");
  EXPECT_EQ(GetGettextLanguage(), "fr");
  // The engine is now at fr, which has no catalogue, so the text comes back untranslated.
  EXPECT_EQ(LoadResString("Grundeinstellungen"), "Grundeinstellungen");
  EXPECT_EQ(SetDefaultLanguage("en"), "en");
  EXPECT_EQ(LoadResString("Grundeinstellungen"), "Settings (en)");

  // A default whose catalogue exists is used; the list comparison ignores case.
  FinalizeApplicationInfo();
  UseGettextLanguage("ja");
  SetDefaultLanguage("EN");
  // The engine is given the spelling that was asked for, not that of the folder, and the catalogue
  // in "en" still answers.
  EXPECT_EQ(GetGettextLanguage(), "EN");
  EXPECT_EQ(LoadResString("Grundeinstellungen"), "Settings (en)");
}

// An application that lets the user choose among several languages.
class TMultiLanguageInfo : public TPlenwickWorkerApplicationInfo {
 public:
  // With several languages allowed, the start-up takes the remembered language into account;
  // DefaultLanguage is the fallback when that one has no catalogue.
  bool AllowMultilanguage() override { return true; }
  std::string DefaultLanguage() override { return "en"; }
};

TEST_F(SettingsTest, MultiLanguageStartUpReadsTheRememberedLanguage) {
  // SetUp has already provided the ordinary application info. Starting over with an empty
  // interface factory makes the info registered below the one that is found.
  FinalizeInterfaceFactories();
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  RegisterSingletonByTypeInfo<IApplicationInfo>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TMultiLanguageInfo>())), HInstance);
  Catalogue("pt_br");
  Catalogue("de");
  Catalogue("en");
  const std::string key = "\\Software\\Dorneval\\PlenwickWorker\\5-x86\\ProgProperties";
  struct Case {
    const char* stored;
    const char* expected;
  };
  // "pt_BR" matches its folder without regard to case and takes the folder's spelling, "de-CH"
  // falls back to "de", and "fr" has no catalogue, so the application's default "en" is used.
  for (Case c : {Case{"pt_BR", "pt_br"}, Case{"de-CH", "de"}, Case{"fr", "en"}}) {
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, key, "Language", c.stored));
    // Set anew in each round, so that an expected language cannot be left over from the round
    // before.
    UseGettextLanguage("ja");
    StartLanguage(false);
    EXPECT_EQ(GetGettextLanguage(), c.expected) << c.stored;
  }
  // Ignoring the registry, the current language decides (ja has no catalogue: the default).
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, key, "Language", "de"));
  UseGettextLanguage("ja");
  StartLanguage(true);
  EXPECT_EQ(GetGettextLanguage(), "en");
  std::string code;
  // The stored value is not deleted, only left unread: after StartLanguage(true) this answers
  // false, and after StartLanguage(false) the "de" can be read again.
  EXPECT_FALSE(ReadStoredLanguage(code));
  StartLanguage(false);
  EXPECT_TRUE(ReadStoredLanguage(code));
  EXPECT_EQ(code, "de");

  TLanguageProperties* props = New<TLanguageProperties>();
  EXPECT_TRUE(props->IsMultiLanguage());
  // The list is sorted, although the folders were created in another order.
  EXPECT_EQ(props->FLanguageList, (std::vector<std::string>{"de", "en", "pt_br"}));
  props->Language = "pt_br";
  // The notice about the restart goes to standard error. The capture spans just this call, so the
  // text can be compared as a whole.
  testing::internal::CaptureStderr();
  props->SwitchLanguage(false);
  std::string notice = testing::internal::GetCapturedStderr();
  EXPECT_EQ(GetGettextLanguage(), "pt_br");
  EXPECT_EQ(notice, std::string(SRestartToComplete) + "\n");
  props->Free();
}

TEST_F(SettingsTest, ConcurrentDefaultLanguagesStayConsistent) {
  Catalogue("de");
  Catalogue("en");
  IPtr<IApplicationInfo> info;
  GetApplicationInfo(info);
  // Held through all rounds, so that the waiting thread and the check at the end of a round read
  // the same object.
  IPtr<ILanguageInfo> lang = Supports<ILanguageInfo>(info);
  // The first request runs the start-up (a folder listing, then the switch); a second
  // request arrives as soon as the first one's language is stored. Served one after the
  // other, the second one's language is what remains in both places.
  int mixed = 0;
  // A mix-up depends on how the two threads interleave, so a single round would prove little.
  for (int round = 0; round < 50; ++round) {
    // Makes the coming request a first one again, with the slow folder listing. From the second
    // round on the stored language is "en" here, so the second thread really has to wait for "fr".
    FinalizeApplicationInfo();
    UseGettextLanguage("ja");
    std::thread first([] { SetDefaultLanguage("fr"); });
    std::thread second([&] {
      while (lang->DefaultLanguage() != "fr") std::this_thread::yield();
      SetDefaultLanguage("en");
    });
    first.join();
    second.join();
    // Read after both joins, when no request is running any more. Either place holding something
    // other than "en" counts as a mix-up.
    if (lang->DefaultLanguage() != "en" || GetGettextLanguage() != "en") ++mixed;
  }
  EXPECT_EQ(mixed, 0) << "the stored language and the engine's language belong to the same request";
}

TEST_F(SettingsTest, ApplicationInfo) {
  IPtr<IApplicationInfo> info;
  GetApplicationInfo(info);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->RegPath(), "\\Software\\Dorneval\\PlenwickWorker\\5-x86\\");
  EXPECT_EQ(info->AppDataPath(), "Dorneval\\PlenwickWorker5-x86\\");
  EXPECT_EQ(info->Version(), "5.0.04");
  // The two parts joined give the full version: "5.0" and ".04" make "5.0.04". The dot belongs to
  // the minor part.
  EXPECT_EQ(info->MajorVersion(), "5.0");
  EXPECT_EQ(info->MinorVersion(), ".04");
  EXPECT_EQ(info->ApplicationCompany(), "Dorneval");
  EXPECT_EQ(info->ApplicationTitle(), "Plenwick");
  EXPECT_EQ(info->ApplicationInternalName(), "PlenwickWorker");
  EXPECT_EQ(info->HelpFile(), "plenwick_.chm");
  EXPECT_EQ(info->LogoFilename(), "Plenwick.jpg");
  EXPECT_EQ(info->PluginDir(), "");
  EXPECT_EQ(info->HomePageURL(), "http://" + info->HomePageURLWithoutHttp());
  EXPECT_EQ(info->TmpDataPath(), PlatformFolders::TempFolder());
  IPtr<IPlenwickApplicationInfo> plenwick = Supports<IPlenwickApplicationInfo>(info);
  ASSERT_TRUE(plenwick);
  // The info object was made before HOME changed, yet the new folder shows up below, so the
  // document folder is worked out when it is asked for.
  setenv("HOME", Dir.Path().c_str(), 1);
  EXPECT_EQ(plenwick->GetDocumentDir(), (Dir.Path() / "Plenwick 5").string());
  EXPECT_EQ(plenwick->GetDocumentExt(), ".pwk");
  IPtr<ILanguageInfo> lang = Supports<ILanguageInfo>(info);
  ASSERT_TRUE(lang);
  // The ordinary info allows a single language; TMultiLanguageInfo above overrides this.
  EXPECT_FALSE(lang->AllowMultilanguage());
  EXPECT_EQ(lang->GetDomainFile(), "default");

  // A new interface factory has no application info registered. The Try form then leaves the
  // pointer null, while GetApplicationInfo throws.
  FinalizeInterfaceFactories();
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  IPtr<IApplicationInfo> none;
  TryGetApplicationInfo(none);
  EXPECT_FALSE(none);
  EXPECT_THROW(GetApplicationInfo(none), Exception);
}

}  // namespace

}  // namespace settings_test
