// The front end's periphery over FTP (a loopback python3-pyftpdlib server) and its I/O
// thread hand-over: URL, AVI frame, screen capture and metafile loads on an attached
// bitmap with AsyncMode run on one of the object's threads and return at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/IEInternetLib.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOAVI.h"
#include "imaging/io/frontend/ImagingIOCapture.h"
#include "imaging/io/frontend/ImagingIOURL.h"
#include "imaging/io/imagingio.h"
#include "platform/VirtualDesktop.h"
#include "tests/support/TestSupport.h"

namespace imaging_io_periphery_test {

namespace {

// Anonymous (and "user"/"secret") read access to Root on a free loopback port.
const char* kFtpServer = R"PY(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
a = DummyAuthorizer()
a.add_anonymous(sys.argv[1])
a.add_user('user', 'secret', sys.argv[1])
FTPHandler.authorizer = a
s = FTPServer(('127.0.0.1', 0), FTPHandler)
print(s.address[1], flush=True)
s.serve_forever()
)PY";

// The FTP server over Root, the script written beside it.
class FtpServer : public testsupport::PythonServer {
 public:
  explicit FtpServer(const std::string& root)
      : PythonServer((testsupport::WriteFile(root + "/../ftp.py", kFtpServer), root + "/../ftp.py"), {root}) {}
};

std::string Bytes(TMemoryStream& s) { return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize())); }

// A PNG of W x H whose pixels follow the position.
std::string WritePng(const std::string& File, int W, int H) {
  TImagingIO io;
  io.IEBitmap()->Allocate(W, H, ie24RGB);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = io.IEBitmap()->ScanLine(y) + 3 * x;
      p[0] = uint8_t(x * 9), p[1] = uint8_t(y * 13), p[2] = uint8_t(x + y);
    }
  io.SaveToFile(File);
  return testsupport::ReadFile(File);
}

// Records on which thread the finish notification came.
struct FinishWatch {
  std::mutex lock;
  std::thread::id where;
  int count = 0;
  void Attach(TImagingIO& IO) {
    IO.OnFinishWork = [this](TObject*) {
      std::lock_guard<std::mutex> g(lock);
      where = std::this_thread::get_id();
      ++count;
    };
  }
  bool OnOtherThread() {
    std::lock_guard<std::mutex> g(lock);
    return count > 0 && where != std::this_thread::get_id();
  }
};

}  // namespace

TEST(ImagingIOPeriphery, DownloadsOverFtp) {
  BindWinInet();
  testsupport::TempDir dir;
  const std::string root = dir.File("ftp");
  std::filesystem::create_directories(root);
  std::string photo;
  for (int i = 0; i < 200000; ++i) photo += char(i * 31 + i / 97);
  testsupport::WriteFile(root + "/photo.JPEG", photo);
  const std::string png = WritePng(root + "/real.png", 6, 4);
  FtpServer server(root);
  ASSERT_GT(server.Port(), 0);
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string url;
    bool ok;
    const std::string* bytes;
    const char* type;
  } cases[] = {
      {"ftp://127.0.0.1:" + port + "/photo.JPEG", true, &photo, "jpeg"},
      {"ftp://user:secret@127.0.0.1:" + port + "/real.png", true, &png, "png"},
      {"ftp://user:wrong@127.0.0.1:" + port + "/real.png", false, nullptr, ""},
      {"ftp://127.0.0.1:" + port + "/missing.png", false, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TMemoryStream s;
    std::string type;
    std::atomic<bool> aborting{false};
    EXPECT_EQ(DownloadURL(c.url, s, "", type, &aborting, nullptr, nullptr, "", ""), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(type, c.type);
    EXPECT_TRUE(Bytes(s) == *c.bytes) << s.GetSize() << " bytes";
  }
  // The general entry point over FTP: the picture read by its content.
  TImagingIO io;
  EXPECT_TRUE(io.LoadFromFile("ftp://127.0.0.1:" + port + "/real.png"));
  EXPECT_EQ(io.IEBitmap()->Width(), 6);
  EXPECT_EQ(io.IEBitmap()->ScanLine(2)[3 * 5], uint8_t(5 * 9));
  EXPECT_EQ(io.Params().FileType, ioPNG);
}

// Each load on an attached bitmap with AsyncMode returns at once (true; an AVI frame
// false), runs on an I/O thread (the finish notification comes from there), and has loaded
// the picture once the threads are waited for.
TEST(ImagingIOPeriphery, AsynchronousHandOver) {
  BindWinInet();
  testsupport::TempDir dir;
  const std::string root = dir.File("ftp");
  std::filesystem::create_directories(root);
  WritePng(root + "/real.png", 6, 4);
  FtpServer server(root);
  ASSERT_GT(server.Port(), 0);

  // An AVI of three 8 x 5 frames, each one grey level.
  const std::string avi = dir.File("grey.avi");
  {
    TImagingIO io;
    TImagingIOAVI writer(io);
    io.Params().Width = 8;
    io.Params().Height = 5;
    ASSERT_EQ(writer.CreateAVIFile(avi, 25, "DIB "), ieaviOK);
    for (int f = 0; f < 3; ++f) {
      io.IEBitmap()->Allocate(8, 5, ie24RGB);
      io.IEBitmap()->Fill(double(0x101010 * (f + 3)));
      writer.SaveToAVI();
    }
    writer.CloseAVIFile();
  }
  // A one-rectangle WMF (placeable header, box 0, 0, 30, 20 at 96 units an inch).
  const std::string wmf = dir.File("r.wmf");
  {
    std::string b("\xD7\xCD\xC6\x9A\0\0\0\0\0\0\x1E\0\x14\0\x60\0\0\0\0\0\0\0", 22);
    b += std::string("\1\0\x09\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0", 18);
    b += std::string("\x07\0\0\0\x1b\x04\x14\0\x1e\0\0\0\0\0", 14);
    b += std::string("\x03\0\0\0\0\0", 6);
    testsupport::WriteFile(wmf, b);
  }
  setenv("DN_SCREEN_SIZE", "40x30", 1);
  VirtualDesktop::Paint([](int32_t x, int32_t y) { return uint32_t(x * 5) << 16 | uint32_t(y * 7); });

  struct Case {
    const char* what;
    std::function<bool(TImagingIO&)> start;  // the call and what it answers at once
    bool answer;
    int w, h;
  } cases[] = {
      {"url",
       [&](TImagingIO& io) {
         return io.LoadFromFile("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/real.png");
       },
       true, 6, 4},
      {"avi frame",
       [&](TImagingIO& io) {
         static std::unique_ptr<TImagingIOAVI> reader;  // lives until the thread has run
         reader = std::make_unique<TImagingIOAVI>(io);
         if (reader->OpenAVIFile(avi) != 3) return true;  // a wrong answer: fails below
         return reader->LoadFromAVI(2);
       },
       false, 8, 5},
      {"avi by name", [&](TImagingIO& io) { return io.LoadFromFile(avi); }, true, 8, 5},
      {"capture",
       [&](TImagingIO& io) {
         CaptureFromScreen(io, iecsScreen, -1);
         return true;
       },
       true, 40, 30},
      {"metafile", [&](TImagingIO& io) { return io.ImportMetafile(wmf, -1, -1, false); }, true, 30, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIEBitmap target(2, 2, ie24RGB);
    auto io = TImagingIO::CreateFromBitmap(&target);
    io->SetAsyncMode(true);
    FinishWatch finish;
    finish.Attach(*io);
    EXPECT_EQ(c.start(*io), c.answer);
    io->WaitThreads(false);
    EXPECT_EQ(io->ThreadsCount(), 0);
    EXPECT_TRUE(finish.OnOtherThread());
    EXPECT_FALSE(io->Aborting());
    EXPECT_EQ(target.Width(), c.w);
    EXPECT_EQ(target.Height(), c.h);
  }
  unsetenv("DN_SCREEN_SIZE");
}

}  // namespace imaging_io_periphery_test
