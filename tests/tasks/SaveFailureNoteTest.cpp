// Every save road over a file with two names (written in place) that fails half-way tells
// its caller what became of the file: its old bytes put back, or, when even that failed,
// where they are kept. A road whose failure is otherwise only a flag or a False raises then.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "effects/BitmapFX.Tree.Imp.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DNFStreamImp.h"
#include "framework/ErrorCounterImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/Scripting.StringTools.h"
#include "framework/StreamImp.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOAVI.h"
#include "imaging/io/imagingio.h"
#include "json/jsonobject.h"
#include "metadata/Vesk.Exif.GraphicSave.h"
#include "platform/SafeReplace.h"
#include "raster/Raster32.h"
#include "tasks/Task.ExportRecipe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/tasks/TasksTestSupport.h"

namespace save_failure_note_test {

namespace {

namespace fs = std::filesystem;

// Saves to File through one road; the error text the road gives its caller (empty when
// it reported success).
struct TRoad {
  const char* Name;
  std::function<std::string(const std::string& File)> Save;
};

// The text of what a call raises, or Otherwise() when it returns.
std::string Raised(const std::function<void()>& Call, const std::function<std::string()>& Otherwise) {
  try {
    Call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return Otherwise();
}

const TRoad kRoads[] = {
    {"JSON writer",
     [](const std::string& f) {
       return Raised([&] { ParseJSONText(R"({"a":[1,2,3]})")->SaveTo(f); }, [] { return std::string(); });
     }},
    {"EXIF graphic save",
     [](const std::string& f) {
       const TGraphicSaveRoutineSelector selector = [](TStream&, TGraphicSaveRoutine& r) {
         r = [](TStream&, TStream& out) { out.WriteBuffer("new picture bytes", 17); };
       };
       return Raised([&] { SaveMetadataToGraphicFile(f, selector); }, [] { return std::string(); });
     }},
    {"effect tree",
     [](const std::string& f) {
       IPtr<TBitmapFXTree> tree(New<TBitmapFXTree>());
       IPtr<IErrorCounter> errors(static_cast<IErrorCounter*>(New<TErrorCounterImp>()));
       std::string text;
       if (!tree->SaveToFile(f, errors)) ErrorCounterToText(errors, text);
       return text;
     }},
    {"recipe export",
     [](const std::string& f) {
       IPtr<IRecipeExportWizardData> data(New<TRecipeExportWizardData>(ParseJSONText(R"({"a":1})"), f));
       IPtr<IExportWizardData> doc = Supports<IExportWizardData>(data);
       return Raised([&] { doc->SerializeTo(f); }, [] { return std::string(); });
     }},
    {"scripting string tools",
     [](const std::string& f) {
       bool ok = true;
       const std::string text =
           Raised([&] { ok = TScriptingStringTools::SaveStringToFile("new text", f, false, false); },
                  [] { return std::string(); });
       return ok ? text : "False without a cause";
     }},
    {"AVI writer",
     [](const std::string& f) {
       TImagingIO io;
       TImagingIOAVI avi(io);
       io.Params().Width = 8;
       io.Params().Height = 8;
       io.Params().BitsPerSample = 8;
       io.Params().SamplesPerPixel = 3;
       if (avi.CreateAVIFile(f, 25, "DIB ") != ieaviOK) return std::string("not created");
       io.IEBitmap()->Allocate(8, 8, ie24RGB);
       for (int y = 0; y < 8; ++y) std::memset(io.IEBitmap()->ScanLine(y), y * 30, 24);
       avi.SaveToAVI();
       return Raised([&] { avi.CloseAVIFile(); },
                     [&] { return std::string(io.Aborting() ? "a flag without a cause" : ""); });
     }},
    {"image front end",
     [](const std::string& f) {
       TImagingIO io;
       io.IEBitmap()->Allocate(8, 8, ie24RGB);
       for (int y = 0; y < 8; ++y) std::memset(io.IEBitmap()->ScanLine(y), y * 30, 24);
       return Raised([&] { io.SaveToFile(f + ".bmp"); },
                     [&] { return std::string(io.Aborting() ? "a flag without a cause" : ""); });
     }},
    {"32-bit bitmap",
     [](const std::string& f) {
       TBitmap32 b;
       b.SetSize(8, 8);
       return Raised([&] { b.SaveToFile(f); }, [] { return std::string(); });
     }},
};

// Stops simulating a fault of the in-place road however the test ends.
struct TFaultScope {
  TFaultScope(int Error, int64_t After, bool AlsoRestore) {
    PlatformFiles::SimulateInPlaceFault(Error, After, AlsoRestore);
  }
  ~TFaultScope() { PlatformFiles::SimulateInPlaceFault(0, 0); }
};

// The services an effect tree saves with.
class SaveFailureNote : public taskstest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IDNFStream>(IPtr<ICreator>(New<TIDNFStreamCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IGUIDList>(IPtr<ICreator>(New<TIGUIDListCreator>()), HInstance);
  }
};

TEST_F(SaveFailureNote, EveryRoadSaysWhatBecameOfAFileWrittenInPlace) {
  const std::string old = "the old bytes of a file with two names\n";
  for (const TRoad& road : kRoads) {
    for (const bool restoreFails : {false, true}) {
      SCOPED_TRACE(std::string(road.Name) + (restoreFails ? ", putting back fails" : ", put back"));
      testsupport::TempDir dir;
      // The front end chooses the format by the extension: its file is "<name>.bmp".
      const bool frontEnd = std::string(road.Name) == "image front end";
      const std::string file = dir.File("saved"), name = frontEnd ? file + ".bmp" : file;
      testsupport::WriteFile(name, old);
      fs::create_hard_link(name, dir.Path() / "other");
      std::string text;
      {
        TFaultScope fault(EIO, 2, restoreFails);
        text = road.Save(file);
      }
      if (!restoreFails) {
        EXPECT_NE(text.find("its old content was put back."), std::string::npos) << text;
        EXPECT_EQ(testsupport::ReadFile(name), old);
        EXPECT_EQ(testsupport::ReadFile(dir.Path() / "other"), old);
        continue;
      }
      // Every road is checked, whatever the one before it did.
      const std::string head = "the old content is kept in \"";
      const size_t at = text.find(head);
      const size_t end = at == std::string::npos ? at : text.find('"', at + head.size());
      if (end == std::string::npos) {
        ADD_FAILURE() << "no backup named: " << text;
        continue;
      }
      const std::string backup = text.substr(at + head.size(), end - at - head.size());
      EXPECT_EQ(testsupport::ReadFile(backup), old) << backup;
    }
  }
}

// A file its owner made read-only is refused by every road, as cp refuses it, although its
// folder would let a new file take its name: the file keeps its bytes with nothing beside
// it, and a road that reports a text names the file (never a temporary file) and the cause.
TEST_F(SaveFailureNote, EveryRoadRefusesAReadOnlyFile) {
  const std::string old = "the old bytes of a read-only file\n";
  // The roads whose failure is only a False or a code of their own.
  const std::vector<std::string> flagOnly{"recipe export", "scripting string tools", "AVI writer"};
  for (const TRoad& road : kRoads) {
    SCOPED_TRACE(road.Name);
    testsupport::TempDir dir;
    const bool frontEnd = std::string(road.Name) == "image front end";
    const std::string file = dir.File("saved"), name = frontEnd ? file + ".bmp" : file;
    testsupport::WriteFile(name, old);
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    // Recipe export answers False: the road's text is empty then.
    const auto text = testsupport::RunWithoutPrivileges([&] {
      const std::string t = road.Save(file);
      return t.empty() ? std::string("refused without a text") : t;
    });
    if (!text) GTEST_SKIP() << "needs userns: root cannot give up its privileges here (no user namespace)";
    EXPECT_EQ(text->find(".saved"), std::string::npos) << "a temporary file is named: " << *text;
    if (std::find(flagOnly.begin(), flagOnly.end(), road.Name) == flagOnly.end()) {
      EXPECT_NE(text->find(std::strerror(EACCES)), std::string::npos) << *text;
      EXPECT_NE(text->find("\"" + name + "\""), std::string::npos) << *text;
    }
    EXPECT_EQ(testsupport::ReadFile(name), old);
    EXPECT_EQ(testsupport::SortedEntries(dir.Path()), std::vector<std::string>{fs::path(name).filename().string()});
  }
}

}  // namespace

}  // namespace save_failure_note_test
