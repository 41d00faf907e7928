// Every way the front end writes a file (saves by extension and by format, page and frame
// insertions and replacements) keeps what the user made of the file it replaces: a
// symbolic link stays a link and the file it names gets the new picture (ImageMagick reads
// it), a 0600 file stays 0600, and no temporary file is left behind. On a full disk every
// saver of the library leaves the old file as it was, says why, and leaves nothing beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <string>

#include "framework/SysUtils.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "imaging/view/ImagingVect.h"
#include "imaging/view/imagingview.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace imaging_io_save_target_test {

namespace fs = std::filesystem;
using imagingtest::RunCommand;

namespace {

void Fill(TIEBitmap& b, int32_t w, int32_t h) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      r[x * 3] = uint8_t(x * 9 + y);
      r[x * 3 + 1] = uint8_t(y * 3);
      r[x * 3 + 2] = uint8_t(x ^ y);
    }
  }
}

// What ImageMagick reads: format and width of each frame or page.
std::string Identify(const std::string& f) {
  int st = 0;
  std::string out = RunCommand("/usr/bin/identify -format '%m %w;' '" + f + "' 2>/dev/null", st);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

size_t EntriesIn(const fs::path& Dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(Dir)) n += (void(e), 1);
  return n;
}

struct TRoute {
  const char* Name;
  const char* Ext;
  std::function<void(TImagingIO&, const std::string&)> Write;
  const char* Expected;  // what ImageMagick reads afterwards
};

TEST(ImagingIOSaveTarget, LinksAndModesSurviveEverySave) {
  InitializeImageIOUnit();
  const TRoute routes[] = {
      {"SaveToFile by extension", "png", [](TImagingIO& io, const std::string& f) { io.SaveToFile(f); }, "PNG 33;"},
      {"SaveToFileBMP", "bmp", [](TImagingIO& io, const std::string& f) { io.SaveToFileBMP(f); }, "BMP3 33;"},
      {"SaveToFileJpeg", "jpg", [](TImagingIO& io, const std::string& f) { io.SaveToFileJpeg(f); }, "JPEG 33;"},
      {"InsertToFileTIFF", "tif",
       [](TImagingIO& io, const std::string& f) {
         io.Params().SetTIFF_ImageIndex(1);
         EXPECT_EQ(io.InsertToFileTIFF(f), 2);
       },
       "TIFF 20;TIFF 33;"},
      {"ReplaceFileTIFF", "tif",
       [](TImagingIO& io, const std::string& f) {
         io.Params().SetTIFF_ImageIndex(0);
         EXPECT_EQ(io.ReplaceFileTIFF(f), 1);
       },
       "TIFF 33;"},
      {"InsertToFileGIF", "gif",
       [](TImagingIO& io, const std::string& f) {
         io.Params().SetGIF_ImageIndex(1);
         EXPECT_EQ(io.InsertToFileGIF(f), 2);
       },
       "GIF 20;GIF 33;"},
      {"ReplaceFileGIF", "gif",
       [](TImagingIO& io, const std::string& f) {
         io.Params().SetGIF_ImageIndex(0);
         EXPECT_EQ(io.ReplaceFileGIF(f), 1);
       },
       "GIF 33;"},
  };
  for (const TRoute& r : routes) {
    SCOPED_TRACE(r.Name);
    testsupport::TempDir dir;
    fs::create_directories(dir.Path() / "pictures");
    const std::string target = (dir.Path() / "pictures" / (std::string("p.") + r.Ext)).string();
    const std::string link = dir.File(std::string("link.") + r.Ext);
    {
      TImagingIO first;
      Fill(*first.IEBitmap(), 20, 10);
      first.SaveToFile(target);
    }
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    fs::create_symlink(std::string("pictures/p.") + r.Ext, link);
    TImagingIO io;
    Fill(*io.IEBitmap(), 33, 12);
    r.Write(io, link);
    EXPECT_FALSE(io.Aborting());
    EXPECT_TRUE(fs::is_symlink(link)) << "the link became a plain file";
    EXPECT_EQ(Identify(target), r.Expected);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(EntriesIn(dir.Path() / "pictures"), 1u);
    EXPECT_EQ(EntriesIn(dir.Path()), 2u);
  }
}

// The file size limit (every write past it fails with EFBIG, as on a full disk) stops each
// saver part way: the old file keeps its bytes, nothing is left beside it, and the saver
// names the cause. Without the limit the same save replaces the file.
TEST(ImagingIOSaveTarget, ASaveThatCannotCompleteLeavesTheOldFile) {
  InitializeImageIOUnit();
  IEViews::TImagingVect view(nullptr);
  Fill(*view.IEBitmap(), 300, 200);
  view.LayersAdd(120, 90, ie24RGB, 10, 10);
  Fill(*view.CurrentLayer()->Bitmap, 120, 90);
  view.Select(5, 5, 250, 180);
  TIOParamsVals params;
  params.TIFF_ImageDescription = std::string(3000, 'd');
  struct TSaver {
    const char* Name;
    std::function<void(const std::string&)> Save;
    bool Raises;  // else the front end's way: the component's Aborting
  };
  const TSaver savers[] = {
      {"LayersSaveToFile", [&](const std::string& f) { view.LayersSaveToFile(f, -1); }, true},
      {"LayersSaveToFile as PNG", [&](const std::string& f) { view.LayersSaveToFile(f, ioPNG); }, true},
      {"SaveState", [&](const std::string& f) { view.SaveState(f); }, true},
      {"SaveSelectionToFile", [&](const std::string& f) { view.SaveSelectionToFile(f); }, true},
      {"SaveToFileAll", [&](const std::string& f) { view.SaveToFileAll(f, -1); }, true},
      {"parameters SaveToFile", [&](const std::string& f) { params.SaveToFile(f); }, true},
      {"SaveToFilePNG",
       [&](const std::string& f) {
         view.IO()->SaveToFilePNG(f);
         if (view.IO()->Aborting()) throw EFCreateError("aborted");
       },
       false},
      {"multi-page PostScript",
       [&](const std::string& f) {
         TImagingIO* io = view.IO();
         io->CreatePSFile(f);
         io->SaveToPS();
         io->SaveToPS();
         io->ClosePSFile();
         if (io->Aborting()) throw EFCreateError("aborted");
       },
       true},
  };
  const std::string old = "the old file, which must survive";
  for (const TSaver& s : savers) {
    SCOPED_TRACE(s.Name);
    testsupport::TempDir dir;
    const std::string target = dir.File("saved.dat");
    testsupport::WriteFile(target, old);
    std::string error;
    {
      testsupport::FileSizeLimit limit(1024);
      try {
        s.Save(target);
      } catch (const Exception& e) {
        error = e.Message();
      }
    }
    EXPECT_EQ(testsupport::ReadFile(target), old);
    EXPECT_EQ(testsupport::SortedEntries(dir.Path()), std::vector<std::string>{"saved.dat"});
    if (s.Raises)
      EXPECT_EQ(error, "Datei \"" + target + "\" kann nicht erstellt werden. " + std::strerror(EFBIG));
    else
      EXPECT_EQ(error, "aborted");
    s.Save(target);
    EXPECT_GT(testsupport::ReadFile(target).size(), 1024u);
    EXPECT_EQ(testsupport::SortedEntries(dir.Path()), std::vector<std::string>{"saved.dat"});
  }
}

}  // namespace

}  // namespace imaging_io_save_target_test
