// The web-API client against a Python HTTPS server and CONNECT proxy on 127.0.0.1 that
// the test starts, with a certificate made by /usr/bin/openssl whose CA the client is
// given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "framework/ErrorCounterImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/ProgressImp.h"
#include "framework/Registry.Tools.h"
#include "platform/Registry.h"
#include "tests/support/TestSupport.h"
#include "webapi/RestClient.h"

namespace rest_client_test {

namespace {

// True only for exit status 0. The redirection is appended to the text, so in a chain of commands
// it would silence just the last one.
bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Each test gets its own certificates and its own server process. The server reports its ports and
// process ID as one JSON line on the pipe, and the tests build their URLs from those ports.
class RestServer : public ::testing::Test {
 protected:
  // The proxy variables are cleared first because InitProxyConfig, called at the end, picks up the
  // environment as it finds it. A failed ASSERT leaves early and the test body is then skipped,
  // but TearDown still runs.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", Dir.Path().c_str(), 1);
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("http_proxy");
    const std::string d = Dir.Path().string() + "/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // Clients match an IP address against the subjectAltName, and signing a request with openssl
    // x509 does not copy extensions from it by default, so they are supplied in a file at the
    // signing step.
    testsupport::WriteFile(d + "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // This self-signed certificate is the root that signs server.pem below. Its key stays
    // unencrypted (-nodes), as a passphrase prompt would stall the set-up.
    ASSERT_TRUE(Shell("/usr/bin/openssl req -x509" + ec + "-keyout " + d + "ca.key -out " + d +
                    "ca.pem -days 2 -subj /CN=PwkTestCA"));
    ASSERT_TRUE(Shell("/usr/bin/openssl req" + ec + "-keyout " + d + "server.key -out " + d +
                    "server.csr -subj /CN=127.0.0.1"));
    ASSERT_TRUE(Shell("/usr/bin/openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
                    "ca.key -CAcreateserial -out " + d + "server.pem -days 2 -extfile " + d + "ext.cnf"));
    // Carries the right address but is signed by itself and not by the test CA, so trust is the
    // one thing it lacks.
    ASSERT_TRUE(Shell("/usr/bin/openssl req -x509" + ec + "-keyout " + d + "self.key -out " + d +
                    "self.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"));
    // With exec, Python takes the place of the shell that popen starts, so pclose waits for the
    // server itself.
    std::string cmd = "exec /usr/bin/python3 " + (testsupport::SourceDir() / "tests/webapi/oracle/rest_server.py").string() +
                      " " + d;
    FServer = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(FServer);
    char line[512] = {};
    // Blocks until the server has written its line, so no request can go out before the ports are
    // known.
    ASSERT_TRUE(std::fgets(line, sizeof line, FServer));
    IPtr<IJsonObject> ports = ParseJSONText(line);
    ASSERT_TRUE(ports);
    Https = int(ports->GetI("https"));
    Untrusted = int(ports->GetI("untrusted"));
    Plain = int(ports->GetI("plain"));
    Proxy = int(ports->GetI("proxy"));
    // popen gives back no process ID, so the server has to report its own for TearDown to stop it.
    FPid = pid_t(ports->GetI("pid"));
    // Tight limits keep the failure cases short: a silent server is given up after 2 seconds, a
    // whole request after 20, and an answer may not exceed 1048576 bytes.
    TRESTLimits lim;
    lim.CAFile = d + "ca.pem";
    lim.ConnectTimeoutMs = 5000;
    lim.StallTimeoutMs = 2000;
    lim.TotalTimeoutMs = 20000;
    lim.MaxResponseBytes = 1 << 20;
    SetRESTLimits(lim);
    // Run for every test, since an earlier one may have left a proxy configured in this process.
    InitProxyConfig();
  }
  // The signal has to come before pclose, which waits for the child to exit and would otherwise
  // hang on a running server. Both guards matter when SetUp stopped early; kill with process ID 0
  // would hit the test's own process group.
  void TearDown() override {
    if (FPid > 0) ::kill(FPid, SIGTERM);
    if (FServer) ::pclose(FServer);
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(Https) + path; }
  // Checks with EXPECT, so a bad answer is recorded without ending the test. The empty object
  // returned in that case lets callers go on reading fields without a null check.
  IPtr<IJsonObject> Echo(const IPtr<IRESTResponse>& r) {
    EXPECT_TRUE(r->Succeeded()) << r->HttpResponse();
    IPtr<IJsonObject> j = ParseJSONText(r->Response());
    EXPECT_TRUE(j) << r->Response();
    return j ? j : TJsonObject::Create(stObject);
  }
  // The echo lists header fields as name and value pairs with repeats kept. Names are compared
  // without regard to case; the last match gives the value and count tells how many there were.
  // For X-One sent as 1 and then 2 that is "2" with a count of 2. An absent field gives an empty
  // string and 0.
  static std::string HeaderOf(const IPtr<IJsonObject>& echo, const std::string& name, int* count = nullptr) {
    std::string v;
    int n = 0;
    TJsonArray* a = echo->GetA("headers");
    for (int32_t k = 0; a && k < a->Length(); ++k) {
      IPtr<IJsonObject> h = a->GetO(k);
      std::string key = h->AsArray()->GetS(0);
      std::string lk = key, ln = name;
      // std::tolower is undefined for negative values, and char may be signed, hence the cast.
      for (auto& c : lk) c = char(std::tolower(static_cast<unsigned char>(c)));
      for (auto& c : ln) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (lk == ln) {
        v = h->AsArray()->GetS(1);
        ++n;
      }
    }
    if (count) *count = n;
    return v;
  }

  testsupport::TempDir Dir;
  int Https = 0, Untrusted = 0, Plain = 0, Proxy = 0;

 private:
  FILE* FServer = nullptr;
  pid_t FPid = 0;
};

TEST_F(RestServer, WhatArrivesPerMethodAndContent) {
  // GET ignores content; no Accept field is sent.
  IPtr<IJsonObject> e = Echo(NewRESTRequest()->Url(Url("/echo?a=1"))->Content("ignored")->Execute());
  EXPECT_EQ(e->GetS("method"), "GET");
  EXPECT_EQ(e->GetS("query"), "a=1");
  EXPECT_EQ(e->GetS("body"), "");
  EXPECT_EQ(HeaderOf(e, "Accept"), "");
  // POST of a text in the chosen encoding, with a Content-Type header taken as the content
  // type, not sent twice.
  e = Echo(NewRESTRequest()
               ->Method(rmPost)
               ->Url(Url("/echo"))
               ->Header("content-type", "text/plain; charset=windows-1252")
               ->Header("X-One", "1")
               ->Header("X-One", "2")
               ->Content("Grüße", "windows-1252")
               ->Execute());
  EXPECT_EQ(e->GetS("method"), "POST");
  // The literal is split before the e, which would otherwise be taken as a further digit of the
  // \x9f escape.
  EXPECT_EQ(e->GetS("body"), "Gr\xc3\xbc\xc3\x9f" "e");  // latin-1 view of the bytes FC DF
  int n = 0;
  EXPECT_EQ(HeaderOf(e, "Content-Type", &n), "text/plain; charset=windows-1252");
  EXPECT_EQ(n, 1);
  HeaderOf(e, "X-One", &n);
  EXPECT_EQ(n, 2);
  // POST of a form: URL-encoded, read back by urllib.parse.
  IPtr<IRESTFormData> form = NewRESTFormData();
  // Sent unencoded, this value would break at the & and arrive as two fields, name and c.
  form->AddField("name", "a b&c=d");
  form->AddField("ä", "ö");
  e = Echo(NewRESTRequest()->Method(rmPost)->Url(Url("/echo"))->Content(form)->Execute());
  EXPECT_EQ(e->GetO("form")->AsJSon(false, false), R"([["name","a b&c=d"],["ä","ö"]])");
  // POST of a multipart form, read back by the email package.
  IPtr<IRESTMultipartFormData> mp = NewRESTMultipartFormData();
  mp->AddField("title", "Bild");
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end.
  mp->AddFile("file", "a.bin", std::string("\x00\x01\xff", 3));
  e = Echo(NewRESTRequest()->Method(rmPost)->Url(Url("/echo"))->Content(mp)->Execute());
  // The second item of each part is its file name, null for the ordinary field.
  EXPECT_EQ(e->GetO("parts")->AsJSon(false, false), "[[\"title\",null,\"Bild\"],[\"file\",\"a.bin\",\"\\u0000\\u0001ÿ\"]]");
  // POST of a stream; POST with nothing sends an empty body.
  e = Echo(NewRESTRequest()
               ->Method(rmPost)
               ->Url(Url("/echo"))
               ->Content(std::make_shared<const std::string>("raw"))
               ->Execute());
  EXPECT_EQ(e->GetS("body"), "raw");
  e = Echo(NewRESTRequest()->Method(rmPost)->Url(Url("/echo"))->Execute());
  EXPECT_EQ(e->GetS("body"), "");
  EXPECT_EQ(HeaderOf(e, "Content-Length"), "0");
  // PUT of a text, DELETE, PATCH of a form as text in UTF-8.
  e = Echo(NewRESTRequest()->Method(rmPut)->Url(Url("/echo"))->Content("x=1")->Execute());
  EXPECT_EQ(e->GetS("method"), "PUT");
  EXPECT_EQ(e->GetS("body"), "x=1");
  e = Echo(NewRESTRequest()->Method(rmDelete)->Url(Url("/echo"))->Execute());
  EXPECT_EQ(e->GetS("method"), "DELETE");
  IPtr<IRESTFormData> pf = NewRESTFormData();
  pf->AddField("k", "v");
  e = Echo(NewRESTRequest()->Method(rmPatch)->Url(Url("/echo"))->Content(pf)->Execute());
  EXPECT_EQ(e->GetS("method"), "PATCH");
  // PATCH sends a form as plain name=value lines ending in CR LF, unlike the URL-encoded body of a
  // POST.
  EXPECT_EQ(e->GetS("body"), "k=v\r\n");
  // PATCH takes no notice of the encoding asked for: windows-1252 would have sent the single byte
  // E9, but the two UTF-8 bytes arrive.
  e = Echo(NewRESTRequest()->Method(rmPatch)->Url(Url("/echo"))->Content("é", "windows-1252")->Execute());
  EXPECT_EQ(e->GetS("body"), "\xc3\x83\xc2\xa9");  // UTF-8 bytes C3 A9 seen as latin-1
}

// Two arguments give Basic authorization with user and password, one gives a Bearer token.
TEST_F(RestServer, Authorization) {
  IPtr<IJsonObject> e =
      Echo(NewRESTRequest()->Url(Url("/echo"))->Authorization("Aladdin", "open sesame:ü")->Execute());
  std::string auth = HeaderOf(e, "Authorization");
  // Fatal on purpose, because the code below cuts off the six characters of "Basic " and decodes
  // the rest.
  ASSERT_EQ(auth.rfind("Basic ", 0), 0u);
  testsupport::WriteFile(Dir.File("b64"), auth.substr(6));
  // Python decodes the value, so the client's encoding is judged by an independent decoder. The
  // text travels in a file and needs no shell quoting.
  FILE* p = ::popen((testsupport::Python() + " -c \"import base64,sys;sys.stdout.write(base64.b64decode(open(sys.argv[1]).read())"
                     ".decode('utf-8'))\" " + Dir.File("b64")).c_str(), "r");
  char buf[128] = {};
  ASSERT_TRUE(std::fgets(buf, sizeof buf, p));
  ::pclose(p);
  // The first colon parts user from password, so the password may contain another one, as here.
  EXPECT_STREQ(buf, "Aladdin:open sesame:\xc3\xbc");
  e = Echo(NewRESTRequest()->Url(Url("/echo"))->Authorization("tok.en")->Execute());
  EXPECT_EQ(HeaderOf(e, "Authorization"), "Bearer tok.en");
}

TEST_F(RestServer, ErrorsRedirectsAndFailures) {
  // A 404 gives its body and does not succeed.
  IPtr<IRESTResponse> r = NewRESTRequest()->Url(Url("/status/404"))->Execute();
  EXPECT_EQ(r->HttpStatusCode(), 404);
  EXPECT_FALSE(r->Succeeded());
  EXPECT_EQ(r->Response(), R"({"error": "status 404"})");
  EXPECT_EQ(r->HttpResponse(), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(r->Header("x-test"), "yes");
  // Redirects followed, or, when off, the 302 itself succeeds.
  r = NewRESTRequest()->Url(Url("/redirect"))->Execute();
  EXPECT_EQ(r->HttpStatusCode(), 200);
  EXPECT_EQ(Echo(r)->GetS("path"), "/echo");
  // With redirects off the 302 is the final answer, and it counts as success although a 404 does
  // not.
  r = NewRESTRequest()->Url(Url("/redirect"))->HandleRedirects(false)->Execute();
  EXPECT_EQ(r->HttpStatusCode(), 302);
  EXPECT_TRUE(r->Succeeded());
  // A redirect loop, a redirect to plain HTTP, an untrusted certificate, a stalled or
  // huge or garbled answer, a closed port: no success, a message, no hang.
  for (const std::string& url : std::vector<std::string>{Url("/loop"), Url("/toplain"), "https://127.0.0.1:" + std::to_string(Untrusted) + "/echo", Url("/stall"),
        Url("/huge"), "https://127.0.0.1:" + std::to_string(Plain) + "/garbled",
        "http://127.0.0.1:" + std::to_string(Plain) + "/garbled", "https://127.0.0.1:1/echo", "ftp://127.0.0.1/x"}) {
    // Execute reports transport failures through the response it returns, so one check serves all
    // nine URLs. The stalled answer is ended by the stall limit and the huge one by the size limit
    // set in SetUp.
    r = NewRESTRequest()->Url(url)->Execute();
    EXPECT_FALSE(r->Succeeded()) << url;
    EXPECT_NE(r->HttpResponse(), "") << url;
  }
  // CR or LF in a header, and a PUT with a form: nothing is sent, and that is no success.
  r = NewRESTRequest()->Url(Url("/echo"))->Header("X-Evil", "a\r\nX-Injected: 1")->Execute();
  EXPECT_FALSE(r->Succeeded());
  // Status 0 stands for a request that never got an HTTP answer.
  EXPECT_EQ(r->HttpStatusCode(), 0);
  // PUT accepts text, as shown earlier, but neither kind of form object, not even one without
  // fields.
  r = NewRESTRequest()->Method(rmPut)->Url(Url("/echo"))->Content(NewRESTFormData())->Execute();
  EXPECT_FALSE(r->Succeeded());
  EXPECT_NE(r->HttpResponse(), "");
  r = NewRESTRequest()->Method(rmPut)->Url(Url("/echo"))->Content(NewRESTMultipartFormData())->Execute();
  EXPECT_FALSE(r->Succeeded());
}

TEST_F(RestServer, ProxyOnlyWhenSetAndAllowed) {
  // The proxy's log is the evidence here: the echoed answer looks the same whether or not the
  // request went through a tunnel.
  const std::string log = Dir.File("proxy.log");
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(Proxy)).c_str(), 1);
  // Changing the variable or the stored setting is not enough; each step calls this again before
  // it sends.
  InitProxyConfig();
  EXPECT_TRUE(UseProxyConfig());
  EXPECT_TRUE(Echo(NewRESTRequest()->Url(Url("/echo"))->Execute()));
  // Comparing the whole log proves exactly one CONNECT so far. The later steps expect the same
  // single line, so a further tunnelled request would fail them.
  EXPECT_EQ(testsupport::ReadFile(log), "CONNECT 127.0.0.1:" + std::to_string(Https) + " HTTP/1.1\n");
  // Not allowed: no proxy even with the variable set.
  {
    // The inner scope closes the registry key before InitProxyConfig reads the setting.
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(WebAPIRegPath(), true));
    reg.WriteBool("UseProxyConfig", false);
  }
  InitProxyConfig();
  EXPECT_FALSE(UseProxyConfig());
  EXPECT_EQ(ProxyConfigURL(), "");
  EXPECT_TRUE(Echo(NewRESTRequest()->Url(Url("/echo"))->Execute()));
  EXPECT_EQ(testsupport::ReadFile(log), "CONNECT 127.0.0.1:" + std::to_string(Https) + " HTTP/1.1\n");
  // Allowed but not set: none.
  {
    TRegistry reg(HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(WebAPIRegPath(), true));
    // Switched back on so that the missing variable is the only reason left for going direct.
    reg.WriteBool("UseProxyConfig", true);
  }
  ::unsetenv("https_proxy");
  InitProxyConfig();
  EXPECT_TRUE(Echo(NewRESTRequest()->Url(Url("/echo"))->Execute()));
  EXPECT_EQ(testsupport::ReadFile(log), "CONNECT 127.0.0.1:" + std::to_string(Https) + " HTTP/1.1\n");
  ::unsetenv("https_proxy");
}

// Adds nothing but the inherited constructors, so what the tests see is TRestClient's own
// behaviour.
class TestClient : public TRestClient {
 public:
  using TRestClient::TRestClient;
};

// Must run before a client is created: the tests expect a new client to have an error counter and
// a progress object, and these registrations supply their creators. Each call installs a fresh
// factory.
void SetUpFactory() {
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  RegisterOnDemandByTypeInfo<IErrorCounter>(IPtr<ICreator>(New<TIErrorCounterCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IProgress>(IPtr<ICreator>(New<TIProgressCreator>()), HInstance);
}

// Returns the critical errors in the order they were recorded and checks on the way that each
// carries code -1.
std::vector<std::string> Errors(const IPtr<IErrorCounter>& c) {
  std::vector<std::string> out;
  for (int32_t k = 0; k < c->ErrorCount(TErrorType::etCriticalError); ++k) {
    std::string m;
    int32_t code = 0;
    TObject* data = nullptr;
    c->GetError(k, TErrorType::etCriticalError, m, code, data);
    EXPECT_EQ(code, -1);
    out.push_back(m);
  }
  return out;
}

TEST(RestClient, BuildURLAndServer) {
  SetUpFactory();
  std::unique_ptr<TestClient> c(New<TestClient>());
  ASSERT_TRUE(c->ErrorCounter());
  ASSERT_TRUE(c->Progress());
  c->SetServerURL("https://h.example/api/v1");
  // Parameters are joined with & exactly as given; the blank in "q=a b" two lines down is not
  // encoded either.
  EXPECT_EQ(c->BuildURL("/items", {"a=1", "b=2"}), "https://h.example/api/v1/items?a=1&b=2");
  EXPECT_EQ(c->BuildURL("/items", {}), "https://h.example/api/v1/items");
  EXPECT_EQ(c->BuildURL("https://o.example/x", {"q=a b"}), "https://o.example/x?q=a b");
  EXPECT_EQ(c->BuildURL("HTTPS://o.example/x", {}), "https://h.example/api/v1HTTPS://o.example/x");
  // User, port, path and query are all dropped, leaving the bare host.
  EXPECT_EQ(TRestClient::GetServerFromURL("https://user@h.example:8443/a?b"), "h.example");
  EXPECT_EQ(TRestClient::GetServerFromURL("nonsense"), "");
}

TEST(RestClient, EvaluateResponseMessages) {
  SetUpFactory();
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> errors;
  };
  const std::string srv = "Es ist ein Serverfehler aufgetreten:\r\nProblemdetails: ";
  // Messages come in a fixed order, error_message, error_description, error, whatever their order
  // in the JSON: the fourth case lists E3 before E2 and still expects E1, E2, E3. A failed status
  // without a message returns false and records nothing.
  const Case cases[] = {
      {R"({"operation_status":"success"})", true, {}},
      {R"({"operation_status":"failed","message":"M"})", false, {srv + "M"}},
      {R"({"operation_status":"failed"})", false, {}},
      {R"({"error_message":"E1","error":"E3","error_description":"E2"})", false, {srv + "E1", srv + "E2", srv + "E3"}},
      {R"({"error_message":"E1"})", false, {srv + "E1"}},
      {"kein json", false, {"Antwort vom Server kann nicht ausgewertet werden:\r\nProblemdetails: kein json"}},
      {"", false, {"Keine Antwort vom Server erhalten."}},
  };
  for (const Case& c : cases) {
    // A new client for each case, so that errors from the one before do not add up.
    std::unique_ptr<TestClient> client(New<TestClient>());
    IPtr<IJsonObject> j;
    EXPECT_EQ(client->ParseResponse(c.text, j), c.ok) << c.text;
    EXPECT_EQ(Errors(client->ErrorCounter()), c.errors) << c.text;
  }
}

TEST(RestClient, RequestErrorMessages) {
  SetUpFactory();
  const std::string url = "https://h.example/x";
  const std::string retry = "Bitte probieren Sie es später nocheinmal.";
  const std::string red = "<style textcolor=\"#FF0000\">Problemdetails: ";
  struct Case {
    // Really throws, so HandleRequestError gets a plain std::exception reference and has to tell
    // the kinds apart by the object's dynamic type.
    std::function<void()> raise;
    bool plain;
    std::string message;
  };
  // The plain form leaves technical details out and separates paragraphs by a blank line; the
  // other appends them in a styled line. So "refused" shows in one of the two socket cases only,
  // while the plain one advises on network and firewall.
  const Case cases[] = {
      {[] { throw EHTTPProtocolError(500, "HTTP/1.1 500 Internal Server Error", "body"); }, false,
       "Es ist ein Serverfehler auf Server \"h.example\" aufgetreten.\r\n" + retry + red +
           "HTTP/1.1 500 Internal Server Error body"},
      {[] { throw EHTTPProtocolError(500, "", "body"); }, true,
       "Es ist ein Serverfehler auf Server \"h.example\" aufgetreten.\r\n\r\n" + retry},
      {[] { throw ESocketError("refused"); }, true,
       "Netzwerkfehler. Es kann keine Verbindung zum Server h.example hergestellt werden.\r\n\r\n"
       "Stellen Sie sicher, dass Ihr Netzwerk aktiviert ist.\r\n\r\nFalls eine Firewall die Verbindung "
       "blockiert, beseitigen Sie bitte die Sperre und starten das Programm neu."},
      {[] { throw ESocketError("refused"); }, false,
       "Netzwerkfehler. Es kann keine Verbindung zum Server h.example hergestellt werden.\r\n" + retry + red +
           "refused"},
      {[] { throw EConnClosedGracefully(""); }, false, "Die Verbindung ist abgebrochen.\r\n" + retry},
      {[] { throw Exception("x"); }, false, "Es ist ein unbekannter Fehler aufgetreten.\r\n" + retry + red + "x"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TestClient> client(New<TestClient>());
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_TRUE(client->HandleRequestError(e, url, c.plain));
    }
    // Expects exactly one recorded message, so a case that threw nothing would fail here too.
    EXPECT_EQ(Errors(client->ErrorCounter()), std::vector<std::string>{c.message});
  }
}

// The address is kept from the first read for the rest of the process. This test therefore has to
// be the first caller of GetWebAPIBaseURL, and the setting must be written before that call.
TEST(RestClient, BaseAddressReadOnce) {
  testsupport::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(WebAPIRegPath(), "\\Software\\Dorneval\\PlenwickWorker\\5-x86\\");
  RegWriteString(HKEY_CURRENT_USER, WebAPIRegPath(), "api", "https://mine.example/api/v2");
  EXPECT_EQ(GetWebAPIBaseURL(), "https://mine.example/api/v2");
  // Stored after the first read, so the second call must still return the old address.
  RegWriteString(HKEY_CURRENT_USER, WebAPIRegPath(), "api", "https://other.example");
  EXPECT_EQ(GetWebAPIBaseURL(), "https://mine.example/api/v2");
}

}  // namespace

}  // namespace rest_client_test
