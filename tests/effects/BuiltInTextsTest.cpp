// The effects' built-in messages come out of the catalogue once a language with a
// translation is chosen: a test catalogue turns each German text into "[en] " and the text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "effects/BitmapFX.Overlay.Imp.h"
#include "framework/Gettext.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/BitmapTools.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace built_in_texts_test {

using namespace fxtest;

namespace {

namespace fs = std::filesystem;

// Checks that the effects' German messages follow the chosen gettext language. Catalogue writes a
// translation file, with Po quoting and escaping each text, compiles it with msgfmt and registers
// its domain. ApplyOverlay and Raised then provoke an error and return its message as a string.
// The test runs every message under "de" and again under "en", so the catalogue has to be in place
// before the first switch.
std::string Po(const std::string& T) {
  std::string out;
  for (char c : T) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return "\"" + out + "\"";
}

class BuiltInTextsTest : public FileEffectsTest {
 protected:
  void SetUp() override {
    FileEffectsTest::SetUp();
    UseBitmapCache(1 << 24);
    UseAppFolder("Images");
  }
  void TearDown() override {
    // The limits outlive a test, and one message is provoked by lowering them.
    IEResetImageLimits();
    FileEffectsTest::TearDown();
  }
  // Writes the catalogue of Texts for "en" into a domain that built-in texts are
  // translated through.
  void Catalogue(const std::vector<std::string>& Texts) {
    // gettext looks for a domain under its root as language/LC_MESSAGES/domain.mo.
    const fs::path dir = Dir.Path() / "locale" / "en" / "LC_MESSAGES";
    fs::create_directories(dir);
    // The entry with the empty msgid is the catalogue's header; its charset says how the umlauts
    // below are encoded.
    std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (const std::string& t : Texts) po += "msgid " + Po(t) + "\nmsgstr " + Po("[en] " + t) + "\n\n";
    testsupport::WriteFile(dir / "BuiltInEffects.po", po);
    const std::string cmd = "/usr/bin/msgfmt -o '" + (dir / "BuiltInEffects.mo").string() + "' '" +
                            (dir / "BuiltInEffects.po").string() + "'";
    // A failed compile leaves the helper here, before the domain is registered.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    AddResourceStringDomain("BuiltInEffects");
    DefaultInstance().bindtextdomain("BuiltInEffects", (Dir.Path() / "locale").string());
  }
};

std::string Raised(const std::function<void()>& F) {
  try {
    F();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

TUnitValue Px(float V) {
  return TUnitValue::Create(PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion, V,
                            utPixelNonConv, 0);
}

// An overlay of one missing picture (the placeholder) over a 10 x 10 picture.
std::string ApplyOverlay(const std::function<void(IOverlayItem*)>& Setup) {
  IPtr<TFXOverlay> fx(New<TFXOverlay>());
  IOverlayItem* item = fx->Properties()->GetOverlays()->GetItem(0).get();
  item->GetFiles()->Add("absent.png");
  // Setup runs outside Raised, so only an error from applying the effect becomes the returned
  // message.
  Setup(item);
  return Raised([&] {
    IPtr<IBitmap32> b = MakeBitmap(10, 10, 0xFF000000u);
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    fx->ApplyEffect(b, m, nullptr, nullptr);
  });
}

TEST_F(BuiltInTextsTest, EngineImageAndOverlayMessages) {
  struct {
    std::string German;
    // Null marks a text that only occurs inside another message. "die Breite" is translated by
    // itself and then put into the translated sentence, hence two marks in the first expected
    // message.
    std::function<std::string()> Shown;
    std::string English;  // the whole message after the switch
  } messages[] = {
      {"Ungültiger Wert für %s der Überlagerung",
       [] { return ApplyOverlay([](IOverlayItem* I) { I->SetScaleX(Px(std::numeric_limits<float>::quiet_NaN())); }); },
       "[en] Ungültiger Wert für [en] die Breite der Überlagerung"},
      {"die Breite", nullptr, ""},
      {"Bildgröße %d x %d überschreitet die zulässige Grenze",
       [] {
         // The scaled overlay would have 300 x 300 = 90000 pixels, above the 50000 allowed here,
         // while the 10 x 10 picture stays below.
         IESetImageLimits(50000, 0);
         return ApplyOverlay([](IOverlayItem* I) {
           I->SetScaleX(Px(300));
           I->SetScaleY(Px(300));
         });
       },
       "[en] Bildgröße 300 x 300 überschreitet die zulässige Grenze"},
      {"Ungültiger Versatz der Überlagerung",
       [] { return ApplyOverlay([](IOverlayItem* I) { I->SetTransX(Px(std::numeric_limits<float>::infinity())); }); },
       "[en] Ungültiger Versatz der Überlagerung"},
      {"Die Datei \"%s\" kann nicht geladen werden.",
       [] {
         return Raised([] {
           IPtr<IBitmap32> b = NewBitmap32();
           b->LoadFromFile("/nonexistent/x.png");
         });
       },
       "[en] Die Datei \"/nonexistent/x.png\" kann nicht geladen werden."},
  };
  std::vector<std::string> texts;
  for (const auto& m : messages) texts.push_back(m.German);
  Catalogue(texts);
  // The language outlasts the test, so it is put back at the end. The loops use EXPECT, which
  // carries on after a failure and still reaches that line.
  const std::string keep = GetGettextLanguage();
  UseGettextLanguage("de");
  for (const auto& m : messages) {
    if (!m.Shown) continue;
    // Undoes the limit set by the image size row, which would otherwise apply to the rows after
    // it.
    IEResetImageLimits();
    // Searching backwards from position 0 can only match at the very start, so this tests for the
    // prefix alone.
    EXPECT_EQ(m.Shown().rfind("[en] ", 0), std::string::npos) << m.German;
  }
  UseGettextLanguage("en");
  for (const auto& m : messages) {
    if (!m.Shown) continue;
    IEResetImageLimits();
    EXPECT_EQ(m.Shown(), m.English) << m.German;
  }
  UseGettextLanguage(keep);
}

}  // namespace

}  // namespace built_in_texts_test
