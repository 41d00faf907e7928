// Downloads from loopback servers (Python's http.server, plain and with a self-signed
// certificate) and the address split.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/io/IEInternetLib.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOURL.h"
#include "imaging/io/imagingio.h"
#include "tests/support/TestSupport.h"

namespace imaging_iourl_test {

namespace {

// The server: files of Root; "/nolen/NAME" sends NAME without a length (closing the
// connection at its end); "/cut/NAME" announces NAME's length and sends half of it.
const char* kServer = R"PY(
import http.server, os, ssl, sys, socketserver
root, certfile = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def log_message(self, *a): pass
    def do_GET(self):
        p = self.path
        mode = ''
        for m in ('/nolen/', '/cut/'):
            if p.startswith(m): mode, p = m, '/' + p[len(m):]
        f = os.path.join(root, p.lstrip('/'))
        if not os.path.isfile(f):
            self.send_response(404); self.send_header('Content-Type', 'text/html'); self.end_headers()
            self.wfile.write(b'<html>not here</html>'); return
        data = open(f, 'rb').read()
        self.send_response(200)
        self.send_header('Content-Type', 'image/' + os.path.splitext(f)[1][1:])
        if mode != '/nolen/': self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data[:len(data) // 2] if mode == '/cut/' else data)
s = http.server.HTTPServer(('127.0.0.1', 0), H)
if certfile != '-':
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(certfile)
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

// The HTTP server over Root (cert "-": plain, else TLS with that certificate).
class Server : public testsupport::PythonServer {
 public:
  Server(const std::string& root, const std::string& cert)
      : PythonServer((testsupport::WriteFile(root + "/../server.py", kServer), root + "/../server.py"), {root, cert}) {}
};

std::string Bytes(TMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

}  // namespace

TEST(ImagingIOURL, SplitsAddresses) {
  struct Case {
    const char* url;
    bool ok;
    const char *host, *path, *user, *password;
    int port;
  } cases[] = {
      {"http://joe:secret@example.org:8080/a/b.jpg", true, "example.org", "/a/b.jpg", "joe", "secret", 8080},
      {"http://joe@example.org/a.jpg", false, "", "", "", "", 0},  // a user without ":"
      {"http://example.org", false, "", "", "", "", 0},             // no path
      {"http://example.org:abc/x.png", true, "example.org", "/x.png", "", "", 80},
      {"HTTPS://example.org/x.png", true, "example.org", "/x.png", "", "", 443},
      {"ftp://u:p@files.example.org/photo.JPEG", true, "files.example.org", "/photo.JPEG", "u", "p", 21},
      {"http://example.org:65536/x", false, "", "", "", "", 0},
      {"http://example.org:0/x", false, "", "", "", "", 0},
      {"http://example.org:99999999999999999999/x", false, "", "", "", "", 0},
      {"http://exa\nmple.org/x", false, "", "", "", "", 0},
      {"gopher://example.org/x", false, "", "", "", "", 0},
      {"http://:80/x", false, "", "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TIEURLParts p;
    ASSERT_EQ(IESplitURL(c.url, p), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.Host, c.host);
    EXPECT_EQ(p.Path, c.path);
    EXPECT_EQ(p.User, c.user);
    EXPECT_EQ(p.Password, c.password);
    EXPECT_EQ(p.Port, c.port);
  }
  TIEURLParts p;
  EXPECT_FALSE(IESplitURL("http://" + std::string(65536, 'h') + "/x", p));
}

// Whole files, files without a length, cut transfers, error pages, aborts from the progress
// handler, and a self-signed certificate refused.
TEST(ImagingIOURL, DownloadsFromLoopback) {
  BindWinInet();
  testsupport::TempDir dir;
  const std::string root = dir.File("www");
  std::filesystem::create_directories(root);
  std::string big;
  for (int i = 0; i < 300000; ++i) big += char(i * 7 + i / 256);
  testsupport::WriteFile(root + "/pic.jpeg", big);
  testsupport::WriteFile(root + "/small.png", std::string("\x89PNG\r\n\x1a\n", 8) + "tail");
  Server server(root, "-");
  ASSERT_GT(server.Port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

  struct Case {
    const char* path;
    bool ok;
    size_t size;
    const char* type;
  } cases[] = {
      {"/pic.jpeg", true, big.size(), "jpeg"},
      {"/nolen/pic.jpeg", true, big.size(), "jpeg"},
      {"/cut/pic.jpeg", true, big.size() / 2, "jpeg"},
      {"/small.png", true, 12, "png"},
      {"/missing.png", true, 21, "html"},  // the error page goes on to detection
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TMemoryStream s;
    std::string type;
    std::atomic<bool> aborting{false};
    std::vector<int> percents;
    TIEProgressEvent progress = [&](TObject*, int32_t per) { percents.push_back(per); };
    EXPECT_EQ(DownloadURL(base + c.path, s, "", type, &aborting, progress, nullptr, "", ""), c.ok);
    EXPECT_EQ(size_t(s.GetSize()), c.size);
    EXPECT_EQ(type, c.type);
    if (c.size == big.size()) { EXPECT_TRUE(Bytes(s) == big); }
    if (std::string(c.path) == "/pic.jpeg") {
      ASSERT_FALSE(percents.empty());
      EXPECT_EQ(percents.back(), 100);
    }
    if (std::string(c.path).rfind("/nolen/", 0) == 0) { EXPECT_TRUE(percents.empty()); }
  }

  // An abort from the progress handler keeps the bytes so far, and LoadFromURL hands them on.
  TImagingIO io;
  io.OnProgress = [&io](TObject*, int32_t per) {
    if (per > 10) io.SetAborting(true);
  };
  size_t handed = 0;
  EXPECT_TRUE(LoadFromURL(io, base + "/pic.jpeg", [&](TStream& s) {
    handed = size_t(s.GetSize());
    return true;
  }));
  EXPECT_GT(handed, 0u);
  EXPECT_LT(handed, big.size());

  // The general entry point downloads an address and reads what arrived by its content.
  {
    TImagingIO writer;
    writer.IEBitmap()->Allocate(5, 3, ie24RGB);
    writer.SaveToFile(root + "/real.png");
    ASSERT_FALSE(writer.Aborting());
    TImagingIO reader;
    EXPECT_TRUE(reader.LoadFromFile(base + "/nolen/real.png"));
    EXPECT_EQ(reader.IEBitmap()->Width(), 5);
    EXPECT_EQ(reader.IEBitmap()->Height(), 3);
    EXPECT_EQ(reader.Params().FileType, ioPNG);
    EXPECT_FALSE(reader.LoadFromFile(base + "/missing.png"));  // the error page is no picture
  }

  // A URL without a path fails at once with Aborting.
  io.OnProgress = nullptr;
  bool called = false;
  EXPECT_FALSE(LoadFromURL(io, "http://127.0.0.1:1", [&](TStream&) { return called = true; }));
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(called);
  // Nobody listening.
  TMemoryStream s;
  std::string type;
  std::atomic<bool> aborting{false};
  EXPECT_FALSE(DownloadURL("http://127.0.0.1:1/x.png", s, "", type, &aborting, nullptr, nullptr, "", ""));
}

TEST(ImagingIOURL, RefusesSelfSignedCertificate) {
  BindWinInet();
  testsupport::TempDir dir;
  const std::string root = dir.File("www");
  std::filesystem::create_directories(root);
  testsupport::WriteFile(root + "/a.png", "pngbytes");
  const std::string pem = dir.File("cert.pem");
  ASSERT_EQ(std::system(("/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout '" + pem + "' -out '" + pem +
                         ".crt' 2>/dev/null && cat '" + pem + ".crt' >> '" + pem + "'")
                            .c_str()),
            0);
  Server server(root, pem);
  ASSERT_GT(server.Port(), 0);
  TMemoryStream s;
  std::string type;
  std::atomic<bool> aborting{false};
  EXPECT_FALSE(DownloadURL("https://127.0.0.1:" + std::to_string(server.Port()) + "/a.png", s, "", type, &aborting,
                           nullptr, nullptr, "", ""));
  EXPECT_EQ(s.GetSize(), 0);
}

}  // namespace imaging_iourl_test
