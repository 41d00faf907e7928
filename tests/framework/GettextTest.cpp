// The translation engine over catalogues made by msgfmt, and its refusal of damaged ones.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/ChangeNotificationAggregatorImp.h"
#include "framework/DNFStream.h"
#include "framework/Gettext.h"
#include "framework/Guid.h"
#include "framework/InterfaceFactory.h"
#include "framework/Registry.Tools.h"
#include "framework/ServiceFactory.h"
#include "tests/support/TestSupport.h"

namespace gettext_test {

namespace fs = std::filesystem;

namespace {

// The plural formula here is the Polish one with three forms, and the German catalogue carries it
// too. For n = 5 it gives form 2, which the German entry does not have; the tests still expect
// "Dateien", form 1, so the engine has to choose by language and not by this header. The charset
// line matters as well, since a catalogue without UTF-8 is refused.
const char* kHeader =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Project-Id-Version: test\\n\"\n"
    "\"Last-Translator: Anna Example <anna@example.org>\\n\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n\n";

// Writes <locale>/<lang>/LC_MESSAGES/<domain>.mo from PO entries with msgfmt.
std::string MakeCatalogue(const fs::path& locale, const std::string& lang, const std::string& domain,
                          const std::string& entries, const std::string& options = "",
                          const std::string& header = kHeader) {
  fs::path dir = locale / lang / "LC_MESSAGES";
  fs::create_directories(dir);
  fs::path po = dir / (domain + ".po");
  testsupport::WriteFile(po, header + entries);
  fs::path mo = dir / (domain + ".mo");
  // The paths are in single quotes so that the shell takes spaces literally; a path containing a
  // single quote would break the command.
  std::string cmd = "/usr/bin/msgfmt " + options + " -o '" + mo.string() + "' '" + po.string() + "'";
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // Removes the source so that the folder holds only the .mo, as the engine would find it in use.
  fs::remove(po);
  return mo.string();
}

// "File" stands here twice, with and without the context "menu". A catalogue stores the context as
// part of the key, so the two do not collide. The last entry has two plural forms, for one and for
// the rest.
const char* kGerman =
    "msgid \"Open\"\nmsgstr \"Öffnen\"\n\n"
    "msgid \"line one\\nline two\"\nmsgstr \"Zeile eins\\nZeile zwei\"\n\n"
    "msgctxt \"menu\"\nmsgid \"File\"\nmsgstr \"Datei (Menü)\"\n\n"
    "msgid \"File\"\nmsgstr \"Datei\"\n\n"
    "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"Datei\"\nmsgstr[1] \"Dateien\"\n\n";

// Has no entry for "Open", so with Polish set that id comes back unchanged. The tests that switch
// languages tell the two catalogues apart by this.
const char* kPolish =
    "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"plik\"\nmsgstr[1] \"pliki\"\nmsgstr[2] \"plików\"\n\n";

// The order of the members matters: Locale is built from Dir, and Engine is destroyed first, while
// the folder still exists. Only the domain "default" is bound to Locale; a test binds the others
// itself.
class GettextCatalogues : public ::testing::Test {
 protected:
  void SetUp() override { Engine.bindtextdomain("default", Locale.string()); }
  testsupport::TempDir Dir;
  fs::path Locale = Dir.Path() / "locale";
  TGettextInstance Engine;
};

TEST_F(GettextCatalogues, LookupsInBothByteOrders) {
  for (const char* options : {"", "--endianness=big"}) {
    SCOPED_TRACE(options);
    std::string mo = MakeCatalogue(Locale, "de", "default", kGerman, options);
    TMoFile file(mo);
    // Only the big-endian file is expected to need its numbers swapped; every lookup below has to
    // give the same result for both files.
    EXPECT_EQ(file.Swapped(), std::string(options).empty() ? false : true);

    // The second round writes over the same .mo path. Setting the language again makes the engine
    // read the new file and not keep the one from the first round.
    Engine.UseLanguage("de_AT");  // no de_AT folder: the catalogue of "de" serves
    EXPECT_EQ(Engine.GetCurrentLanguage(), "de_AT");
    EXPECT_EQ(Engine.gettext("Open"), "Öffnen");
    EXPECT_EQ(Engine.dgettext("default", "File"), "Datei");
    EXPECT_EQ(Engine.gettext("Missing"), "Missing");
    // CR LF ids find the LF entry and come back with CR LF.
    EXPECT_EQ(Engine.gettext("line one\r\nline two"), "Zeile eins\r\nZeile zwei");
    EXPECT_EQ(Engine.pgettext("menu", "File"), "Datei (Menü)");
    // "Open" has a translation without context, but a lookup with an unknown context does not fall
    // back to it and returns the bare id.
    EXPECT_EQ(Engine.pgettext("toolbar", "Open"), "Open");
    EXPECT_EQ(Engine.ngettext("file", "files", 1), "Datei");
    EXPECT_EQ(Engine.ngettext("file", "files", 5), "Dateien");
    // Header names are matched without regard to case: the catalogue spells this one with
    // capitals.
    EXPECT_EQ(Engine.GetTranslationProperty("last-translator"), "Anna Example <anna@example.org>");
    EXPECT_EQ(Engine.GetTranslatorNameAndEmail(), "Anna Example <anna@example.org>");
    EXPECT_EQ(Engine.GetTranslationProperty("X-Missing"), "");
  }
}

TEST_F(GettextCatalogues, PluralRules) {
  // Without a catalogue the English rule picks between the two ids.
  Engine.UseLanguage("pl");
  EXPECT_EQ(Engine.ngettext("file", "files", 1), "file");
  EXPECT_EQ(Engine.ngettext("file", "files", 2), "files");
  EXPECT_EQ(Engine.ngettext("file", "files", 0), "files");

  MakeCatalogue(Locale, "pl", "default", kPolish);
  // The language is already "pl", but the catalogue was written after the first lookups. The
  // repeated call makes the engine search the folder again.
  Engine.UseLanguage("pl");
  EXPECT_EQ(Engine.ngettext("file", "files", 1), "plik");
  // 22 ends in 2 and 22 % 100 is not below 20, so it takes form 1. 25 ends in 5 and takes form 2.
  EXPECT_EQ(Engine.ngettext("file", "files", 22), "pliki");
  EXPECT_EQ(Engine.ngettext("file", "files", 25), "plików");
  EXPECT_EQ(Engine.ngettext("file", "files", -3), "pliki") << "n is taken as its absolute value";

  struct Case {
    const char* lang;
    int64_t n;
    int form;
  };
  // Picks the numbers where the rules part. For 0, "pt_BR" gives the singular and "pt" the plural.
  // Lithuanian 11 and Russian 11 take form 2 although they end in 1. Slovenian goes by the last
  // two digits: 101, 202 and 303 take forms 0, 1 and 2. The unknown code "xx" still gets a rule,
  // with form 0 for 1.
  const Case cases[] = {{"en", 1, 0}, {"de", 0, 1}, {"ja", 7, 0},   {"fr", 1, 0},    {"fr", 2, 1},  {"pt_BR", 0, 0},
                        {"pt", 0, 1}, {"lv", 21, 0}, {"lv", 0, 2}, {"lv", 5, 1},   {"ga", 2, 1},  {"lt", 11, 2},
                        {"lt", 22, 1}, {"ru", 11, 2}, {"ru", 23, 1}, {"cs", 4, 1}, {"sk", 5, 2},  {"pl", 12, 2},
                        {"sl", 101, 0}, {"sl", 202, 1}, {"sl", 303, 2}, {"sl", 5, 3}, {"xx", 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(GetPluralFormOf(c.lang)(c.n), c.form) << c.lang << " " << c.n;
}

TEST_F(GettextCatalogues, ACatalogueWithoutUTF8TurnsItsDomainOff) {
  std::string latin1Header =
      "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n\n";
  std::string mo = MakeCatalogue(Locale, "fr", "default", "msgid \"Open\"\nmsgstr \"Ouvrir\"\n\n", "", latin1Header);
  Engine.UseLanguage("fr");
  // Capturing starts after UseLanguage and still sees the message, because the catalogue is opened
  // by the first lookup and not by the switch.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Engine.gettext("Open"), "Open");
  EXPECT_EQ(Engine.gettext("Open"), "Open");
  std::string err = testing::internal::GetCapturedStderr();
  // Compares the whole output, so the message may appear once only although two lookups ran.
  EXPECT_EQ(err, "Localization problem: The translation for the language code fr (in " + mo +
                     ") does not have charset=utf-8 in its Content-Type. Translations are turned off.\n");
  // Off for the rest of the run, whatever the language.
  MakeCatalogue(Locale, "de", "default", kGerman);
  Engine.UseLanguage("de");
  EXPECT_EQ(Engine.gettext("Open"), "Open");
}

TEST_F(GettextCatalogues, ListOfLanguages) {
  MakeCatalogue(Locale, "DE", "default", kGerman);
  MakeCatalogue(Locale, "en", "default", "");
  MakeCatalogue(Locale, "pl", "other", kPolish);
  fs::create_directories(Locale / "fr" / "LC_MESSAGES");
  // Codes come back in lower case, hence "de" for the folder "DE". "pl" is left out because it has
  // only the domain "other", and "fr" because its folder holds no catalogue.
  EXPECT_EQ(Engine.GetListOfLanguages("default"), (std::vector<std::string>{"de", "en"}));
  // The folder "DE" serves the code "de".
  Engine.UseLanguage("de");
  EXPECT_EQ(Engine.gettext("Open"), "Öffnen");
}

TEST_F(GettextCatalogues, DomainsAndFiles) {
  MakeCatalogue(Locale, "de", "default", kGerman);
  std::string frames =
      MakeCatalogue(Locale, "de", "BitmapFXFrames", "msgid \"Old wood\"\nmsgstr \"Altes Holz\"\n\n");
  // A new domain looks in the engine's default folder until it is bound elsewhere.
  Engine.UseLanguage("de");
  // The file exists under Locale, but this domain has not been bound there, so the id comes back.
  EXPECT_EQ(Engine.dgettext("BitmapFXFrames", "Old wood"), "Old wood");
  Engine.bindtextdomain("BitmapFXFrames", Locale.string());
  // Binding takes effect at once, without setting the language again, even though the domain was
  // already looked up in the other folder.
  EXPECT_EQ(Engine.dgettext("BitmapFXFrames", "Old wood"), "Altes Holz");
  // gettext searches the other domains when the current one has nothing.
  EXPECT_EQ(Engine.gettext("Old wood"), "Altes Holz");
  Engine.SearchAllDomains = false;
  // With the search switched off, gettext asks only the current domain, "default", which does not
  // have this text.
  EXPECT_EQ(Engine.gettext("Old wood"), "Old wood");
  Engine.SearchAllDomains = true;

  Engine.textdomain("BitmapFXFrames");
  EXPECT_EQ(Engine.getcurrenttextdomain(), "BitmapFXFrames");
  Engine.textdomain("default");

  // A domain bound to one file uses it whatever the language.
  Engine.bindtextdomainToFile("fixed", frames);
  Engine.UseLanguage("ja");
  EXPECT_EQ(Engine.dgettext("fixed", "Old wood"), "Altes Holz");
  // The contrast to the fixed file: "default" depends on the language, and there is no "ja" folder
  // under Locale.
  EXPECT_EQ(Engine.dgettext("default", "Open"), "Open");
  // Turns off translation even for a domain bound to a file; the ids are returned as they are.
  Engine.Enabled = false;
  EXPECT_EQ(Engine.dgettext("fixed", "Old wood"), "Old wood");
}

// ---- Damaged catalogues ----------------------------------------------------------------------

void Put32(std::string& b, size_t at, uint32_t v) {
  // Grows the buffer with zeros when needed and overwrites in place otherwise, so the same helper
  // builds a catalogue and damages single fields of it. The bytes are written lowest first,
  // whatever the machine's own order.
  if (b.size() < at + 4) b.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// A little-endian catalogue with one pair: "a" → "b".
std::string OnePair() {
  // The layout is a 28-byte header, the id table at 28, the translation table at 36 and the
  // strings from 44, 48 bytes in all. Each table entry is a length without the closing zero, then
  // an offset.
  std::string b;
  Put32(b, 0, 0x950412DE);
  Put32(b, 4, 0);
  Put32(b, 8, 1);   // N
  Put32(b, 12, 28); // O
  Put32(b, 16, 36); // T
  Put32(b, 20, 0);
  Put32(b, 24, 0);
  Put32(b, 28, 1);  // id length
  Put32(b, 32, 44); // id offset
  Put32(b, 36, 1);
  Put32(b, 40, 46);
  // The explicit length keeps the zero bytes; without it the string would end after "a".
  b += std::string("a\0b\0", 4);
  return b;
}

TEST(GettextMoFile, DamagedCataloguesAreRefused) {
  {
    TMoFile ok("ok.mo", OnePair());
    bool found = false;
    EXPECT_EQ(ok.gettext("a", found), "b");
    EXPECT_TRUE(found);
    EXPECT_EQ(ok.gettext("c", found), "c");
    EXPECT_FALSE(found);
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", ""});
  cases.push_back({"truncated header", OnePair().substr(0, 19)});
  // Byte 40 falls inside the only translation entry: its length is there, its offset is not.
  cases.push_back({"truncated tables", OnePair().substr(0, 40)});
  // Byte 45 keeps the "a" but cuts its closing zero and the whole translation.
  cases.push_back({"truncated strings", OnePair().substr(0, 45)});
  std::string b = OnePair();
  Put32(b, 0, 0x12345678);
  cases.push_back({"bad magic", b});
  b = OnePair();
  // 0x20000000 entries of 8 bytes are exactly 2^32 bytes. A size computed in 32 bits would wrap to
  // 0 and let this header pass.
  Put32(b, 8, 0x20000000);
  cases.push_back({"N beyond the end", b});
  b = OnePair();
  Put32(b, 8, 0xFFFFFFFF);
  cases.push_back({"N overflowing 32 bits", b});
  b = OnePair();
  // Adding the 8 bytes of the table to this offset gives 2^32, which wraps to 0 in 32 bits, so the
  // range check needs wider numbers.
  Put32(b, 12, 0xFFFFFFF8);
  cases.push_back({"id table beyond the end", b});
  b = OnePair();
  // A near miss: 45 + 8 = 53 lies just past the 48 bytes, with no overflow involved.
  Put32(b, 16, 45);
  cases.push_back({"translation table beyond the end", b});
  b = OnePair();
  Put32(b, 32, 0xFFFFFFFF);
  cases.push_back({"id offset beyond the end", b});
  b = OnePair();
  // Offset 46 plus this length wraps to 30 in 32 bits, which would look like a position inside the
  // file.
  Put32(b, 36, 0xFFFFFFF0);
  cases.push_back({"translation length beyond the end", b});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      TMoFile bad("bad.mo", c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const EGGIOError& e) {
      // The first argument of the constructor serves as the file name in the message, so no file
      // on disk is needed.
      EXPECT_EQ(e.Message(), "This file is not a valid GNU gettext mo file: bad.mo");
    }
  }
  // An empty catalogue translates nothing.
  std::string empty;
  // No entries: both tables start at 28, right behind the header, and are empty. The last Put32
  // stretches the buffer to the full 28 bytes, with the gaps filled with zeros.
  Put32(empty, 0, 0x950412DE);
  Put32(empty, 8, 0);
  Put32(empty, 12, 28);
  Put32(empty, 16, 28);
  Put32(empty, 24, 0);
  TMoFile none("none.mo", empty);
  // Starts as true so that the check below proves the lookup resets it.
  bool found = true;
  EXPECT_EQ(none.gettext("a", found), "a");
  EXPECT_FALSE(found);
}

TEST_F(GettextCatalogues, ADamagedFileLeavesItsDomainUntranslated) {
  std::string mo = MakeCatalogue(Locale, "de", "default", kGerman);
  std::string bytes = testsupport::ReadFile(mo);
  // Half the file keeps a good start but loses data the header still points to. The lookup must
  // fall back to the id and not throw, unlike TMoFile used directly.
  testsupport::WriteFile(mo, bytes.substr(0, bytes.size() / 2));
  Engine.UseLanguage("de");
  EXPECT_EQ(Engine.gettext("Open"), "Open");
  // A sound file is taken once the language is set again.
  testsupport::WriteFile(mo, bytes);
  Engine.UseLanguage("de");
  EXPECT_EQ(Engine.gettext("Open"), "Öffnen");
  try {
    TMoFile missing((Locale / "none.mo").string());
    ADD_FAILURE();
  } catch (const EGGIOError& e) {
    // A missing file is reported differently from a damaged one, and with its full path.
    EXPECT_EQ(e.Message(), "Cannot open file " + (Locale / "none.mo").string());
  }
}

TEST_F(GettextCatalogues, LanguageSwitchesRaceNothing) {
  MakeCatalogue(Locale, "de", "default", kGerman);
  MakeCatalogue(Locale, "pl", "default", kPolish);
  // Codes longer than a string's inline buffer: an unguarded switch would free the text a
  // reader is copying.
  const std::string de = "de_DE@a-long-modifier-for-the-test", pl = "pl_PL@another-long-modifier-for-it";
  // Readers may run before the first switch: start from one of the two languages.
  Engine.UseLanguage(de);
  std::vector<std::thread> threads;
  // The threads only set this flag; the test thread checks it after the joins.
  std::atomic<bool> wrong{false};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Threads 0 and 2 switch the language while 1 and 3 read. The number t is captured by
        // value because the loop goes on changing it while the threads run.
        if (t % 2 == 0) {
          Engine.UseLanguage(i % 2 ? de : pl);
        } else {
          std::string open = Engine.gettext("Open");
          std::string files = Engine.ngettext("file", "files", 25);
          std::string lang = Engine.GetCurrentLanguage();
          // The language may change between the three calls, so each result is judged alone: it
          // has to belong to one of the two languages, not to the same one as the others.
          if (open != "Öffnen" && open != "Open") wrong = true;
          if (files != "Dateien" && files != "plików" && files != "files" && files != "pliki") wrong = true;
          if (lang != de && lang != pl) wrong = true;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(wrong);
  Engine.UseLanguage("de");
  EXPECT_EQ(Engine.gettext("Open"), "Öffnen");
}

TEST_F(GettextCatalogues, ConcurrentSwitchesLeaveOneLanguage) {
  MakeCatalogue(Locale, "de", "default", kGerman);
  MakeCatalogue(Locale, "pl", "default", kPolish);
  // Two switches at once: afterwards the engine's language, its plural rule and the
  // catalogue its domains use all belong to the same one of them.
  int mixed = 0;
  for (int round = 0; round < 300; ++round) {
    std::atomic<int> ready{0};
    auto switcher = [&](const char* lang) {
      ready.fetch_add(1);
      // Holds the first thread until the second has started, so that both calls to UseLanguage
      // overlap. Without it one switch would often be over before the other began.
      while (ready.load() < 2) {
      }
      Engine.UseLanguage(lang);
    };
    std::thread a(switcher, "de"), b(switcher, "pl");
    a.join();
    b.join();
    bool german = Engine.GetCurrentLanguage() == "de";
    std::string open = Engine.gettext("Open");
    std::string files = Engine.ngettext("file", "files", 25);
    // German has to show "Öffnen" and "Dateien", Polish "Open" and "plików". Any other combination
    // means that parts of both switches were left behind. Many rounds are needed because such a
    // mix depends on timing.
    if ((open == "Öffnen") != german || files != (german ? "Dateien" : "plików")) ++mixed;
  }
  EXPECT_EQ(mixed, 0);
}

TEST(GettextSystemLanguage, FromTheEnvironment) {
  struct Case {
    const char* lang;
    const char* lcAll;
    const char* lcMessages;
    const char* expected;
  };
  // The first row sets LANG and LC_ALL to different languages and expects LANG to win; the second
  // puts LC_ALL before LC_MESSAGES. The charset after the dot is cut off, and with nothing set the
  // answer is "C".
  const Case cases[] = {{"de_DE.UTF-8", "fr_FR", nullptr, "de_DE"},
                        {nullptr, "fr_FR.ISO-8859-1", "pl_PL", "fr_FR"},
                        {nullptr, nullptr, "pl_PL.UTF-8", "pl_PL"},
                        {nullptr, nullptr, nullptr, "C"}};
  const char* names[] = {"LANG", "LC_ALL", "LC_MESSAGES"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    // Kept apart from the text, because an unset variable and an empty one must be restored
    // differently. The text is copied since setenv may invalidate the pointer from getenv.
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.lang, c.lcAll, c.lcMessages};
    for (int i = 0; i < 3; ++i) values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
    EXPECT_EQ(GetSystemLanguage(), c.expected);
    // Created inside the loop, as a new engine takes its starting language from the environment.
    TGettextInstance engine;
    EXPECT_EQ(engine.GetCurrentLanguage(), c.expected);
  }
  for (int i = 0; i < 3; ++i) had[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
}

TEST(GettextGlobal, BuiltInTextsAndEmptyIds) {
  // In a catalogue the empty id belongs to the header entry. Looking it up must give an empty text
  // and not the header.
  EXPECT_EQ(TranslateText(""), "");
  EXPECT_EQ(TranslateInDomain("default", ""), "");
  // Without a translation a built-in text comes back in German, unchanged.
  EXPECT_EQ(LoadResString("Grundeinstellungen"), "Grundeinstellungen");
  testsupport::TempDir dir;
  MakeCatalogue(dir.Path(), "en", "Custom", "msgid \"Grundeinstellungen\"\nmsgstr \"Basic settings\"\n\n");
  // Registered twice on purpose; the count below expects the domain in the list once, so a text is
  // not searched for in it twice.
  AddResourceStringDomain("Custom");
  AddResourceStringDomain("Custom");
  int customs = 0;
  for (const std::string& d : ResourceStringDomains()) customs += d == "Custom";
  EXPECT_EQ(customs, 1);
  DefaultInstance().bindtextdomain("Custom", dir.Path().string());
  // The functions here work on one engine shared by the whole program, so the language is put back
  // for the tests that follow.
  std::string keep = GetGettextLanguage();
  UseGettextLanguage("en_GB");
  // There is no folder for "en_GB"; the catalogue of "en" serves.
  EXPECT_EQ(LoadResString("Grundeinstellungen"), "Basic settings");
  UseGettextLanguage(keep);
}

// A catalogue of the domain Domain for "en" in Locale that turns each German text into
// "[en] " followed by the text, so a translated message is told by its start.
void MarkerCatalogue(const fs::path& Locale, const std::string& Domain, const std::vector<std::string>& Texts) {
  // Escapes backslashes and quotes, which would otherwise end or alter the PO string. Line breaks
  // are not handled, so each text has to be a single line.
  auto po = [](const std::string& t) {
    std::string out;
    for (char c : t) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return "\"" + out + "\"";
  };
  std::string entries;
  // Placeholders such as %s stay in the translation, so Format can still fill them in.
  for (const std::string& t : Texts) entries += "msgid " + po(t) + "\nmsgstr " + po("[en] " + t) + "\n\n";
  MakeCatalogue(Locale, "en", Domain, entries);
}

// The built-in messages of the framework, each produced the way the program produces it:
// after "setLanguage" "en" every one comes out of the catalogue.
TEST(GettextGlobal, BuiltInMessagesPassThroughTheCatalogue) {
  // The message is a function and not a finished string because it is produced anew under each
  // language.
  struct TMessage {
    std::string German;                   // the text as written in the program
    std::function<std::string()> Shown;  // the message as the program produces it
  };
  auto raised = [](const std::function<void()>& F) -> std::string {
    try {
      F();
    } catch (const Exception& e) {
      return e.Message();
    }
    // Lacks the marker, so a call that raises nothing fails the English pass below.
    return "(nothing raised)";
  };
  // For the constants, Text supplies the untranslated German as the catalogue key, and using the
  // constant as a string gives the translated message. Texts without a constant are written out
  // and must match the program's wording to the letter, or the lookup misses. The code -99 stands
  // for any number without a message of its own.
  const std::vector<TMessage> messages = {
      {RTLConsts::SArgumentOutOfRange.Text, [] { return std::string(RTLConsts::SArgumentOutOfRange); }},
      {RTLConsts::SAbstractError.Text, [] { return std::string(RTLConsts::SAbstractError); }},
      {RTLConsts::SIntfCastError.Text, [] { return std::string(RTLConsts::SIntfCastError); }},
      {RTLConsts::SInvalidCast.Text, [] { return std::string(RTLConsts::SInvalidCast); }},
      {RTLConsts::SReadError.Text, [] { return std::string(RTLConsts::SReadError); }},
      {RTLConsts::SWriteError.Text, [] { return std::string(RTLConsts::SWriteError); }},
      {RTLConsts::SMemoryStreamError.Text, [] { return std::string(RTLConsts::SMemoryStreamError); }},
      {RTLConsts::SListIndexError.Text, [] { return Format(RTLConsts::SListIndexError, 7); }},
      {RTLConsts::SDuplicateItem.Text, [] { return std::string(RTLConsts::SDuplicateItem); }},
      {RTLConsts::SDuplicateString.Text, [] { return std::string(RTLConsts::SDuplicateString); }},
      {RTLConsts::SSortedListError.Text, [] { return std::string(RTLConsts::SSortedListError); }},
      {RTLConsts::SFCreateErrorEx.Text, [] { return Format(RTLConsts::SFCreateErrorEx, "a.txt", "x"); }},
      {RTLConsts::SFOpenErrorEx.Text, [] { return Format(RTLConsts::SFOpenErrorEx, "a.txt", "x"); }},
      {RTLConsts::SIntfStillReferenced.Text, [] { return std::string() + RTLConsts::SIntfStillReferenced; }},
      {ChangeNotificationConsts::SUnbalancedOperation.Text,
       [] { return std::string(ChangeNotificationConsts::SUnbalancedOperation); }},
      {ServiceFactoryConsts::SServiceAlreadyRegistered.Text,
       [] { return Format(ServiceFactoryConsts::SServiceAlreadyRegistered, "a", "b"); }},
      {IntfFacConsts::SInterfaceNotCreated.Text, [] { return Format(IntfFacConsts::SInterfaceNotCreated, "I"); }},
      {RegistryConsts::SInvalidRegType.Text, [] { return Format(RegistryConsts::SInvalidRegType, "v"); }},
      {RegistryConsts::SRegGetDataFailed.Text, [] { return Format(RegistryConsts::SRegGetDataFailed, "v"); }},
      {RegistryConsts::SRegSetDataFailed.Text, [] { return Format(RegistryConsts::SRegSetDataFailed, "v"); }},
      {"'%s' ist kein gültiger GUID-Wert", [&] { return raised([] { StringToGUID("no guid"); }); }},
      {"kein Fehler", [] { return DNFErrorMessage(0); }},
      {"Datei kann nicht geöffnet werden!", [] { return DNFErrorMessage(-2); }},
      {"Datei kann nicht gefunden werden!", [] { return DNFErrorMessage(-3); }},
      {"Keine DNF-Datei!", [] { return DNFErrorMessage(-4); }},
      {"Falscher Chunkheader!", [] { return DNFErrorMessage(-5); }},
      {"Falsches Dateiformat!", [] { return DNFErrorMessage(-6); }},
      {"Datei konnte nicht erstellt werden!", [] { return DNFErrorMessage(-7); }},
      {"Fehler beim Lesen der Datei!", [] { return DNFErrorMessage(-8); }},
      {"Fehler beim Schreiben der Datei!", [] { return DNFErrorMessage(-9); }},
      {"Unbekannter Fehler!", [] { return DNFErrorMessage(-99); }},
  };
  std::vector<std::string> texts;
  for (const TMessage& m : messages) texts.push_back(m.German);
  testsupport::TempDir dir;
  MarkerCatalogue(dir.Path(), "BuiltInMessages", texts);
  AddResourceStringDomain("BuiltInMessages");
  DefaultInstance().bindtextdomain("BuiltInMessages", dir.Path().string());
  const std::string keep = GetGettextLanguage();
  // Without the language every message is the German text.
  UseGettextLanguage("de");
  // Searching backwards from position 0 tests the start of the text only: npos means no marker
  // there, 0 means the marker is present.
  for (const TMessage& m : messages) EXPECT_EQ(m.Shown().rfind("[en] ", 0), std::string::npos) << m.German;
  UseGettextLanguage("en");
  for (const TMessage& m : messages) EXPECT_EQ(m.Shown().rfind("[en] ", 0), 0u) << m.German << " -> " << m.Shown();
  // Checks one message in full: the text is translated first and the number is put in afterwards.
  // Formatting first would give a text containing "(7)", which no catalogue entry matches.
  EXPECT_EQ(Format(RTLConsts::SListIndexError, 7), "[en] Listenindex außerhalb des gültigen Bereichs (7)");
  UseGettextLanguage(keep);
}

}  // namespace

}  // namespace gettext_test
