/*
 * Sends HTTP requests through libcurl and evaluates the web API's answers. A request object
 * collects method, address, headers, login and content; Execute turns them into one
 * THTTPClient::Perform call and returns a response that owns the client, with transfer failures
 * recorded as text instead of thrown. TRestClient works differently: HttpGet lets Perform's
 * exceptions through, HandleRequestError turns them into messages for the error counter, and
 * ParseResponse reports errors found in the JSON. Proxy settings and limits are process-wide,
 * guarded by g_lock, and are picked up when a client is configured or a transfer starts.
 */
#include "webapi/RestClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "framework/App.Info.h"
#include "framework/EncodingTools.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/Registry.Tools.h"

namespace {

// The web API's host; the registry value "api" overrides the whole address.
constexpr const char* WebAPIHost = "webapi.dorneval.com";

// Guards the limits and proxy values below. It is not recursive, so ReadProxyConfig, which runs
// under it, must not call the public functions that take it again.
std::mutex g_lock;
TRESTLimits g_limits;
bool g_proxyRead = false;
bool g_useProxy = true;
std::string g_proxyURL;

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The length 3 is needed: built from the literal alone, the string would end before the NUL, and a
// NUL in the text would go unnoticed.
bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string Base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  // One or two bytes are left. "a" is 0x61, so v is 0x610000: the top six bits are 24 ('Y'), the
  // next six are 16 ('Q'), and the result is YQ==. With two bytes left the third character carries
  // data and only one '=' follows.
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Encodes for form bodies, where a blank is '+', not for URL paths. Bytes are taken as unsigned,
// so a UTF-8 letter gives one escape per byte: 0xC3 0xA4 becomes %C3%A4.
std::string UrlEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string LowerAsciiCopy(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// User data of the libcurl callbacks. It only points to the client's Received and RawHeaders.
// TooBig lets Perform tell its own size limit from other write errors.
struct TTransfer {
  std::string* Body;
  std::string* Headers;
  int64_t Max;
  bool TooBig = false;
};

size_t OnBody(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  size_t len = size * n;
  // Checked before the append, so Body never exceeds Max, while exactly Max bytes still pass.
  // Returning fewer bytes than offered makes libcurl abort the transfer.
  if (int64_t(t->Body->size() + len) > t->Max) {
    t->TooBig = true;
    return 0;
  }
  t->Body->append(p, len);
  return len;
}

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  size_t len = size * n;
  std::string line(p, len);
  // A new status line starts the headers of the next answer (after a redirect or 100).
  if (line.rfind("HTTP/", 0) == 0) t->Headers->clear();
  if (int64_t(t->Headers->size() + len) > 1 << 20) return 0;
  t->Headers->append(line);
  return len;
}

// The process-wide settings read once (the proxy at start, the address at first use).
void ReadProxyConfig() {
  // The caller holds g_lock. Proxy use is the default, also when the registry key cannot be
  // opened.
  bool use = true;
  TRegistry reg(HKEY_CURRENT_USER);
  if (reg.OpenKeyReadOnly(WebAPIRegPath())) use = ReadBoolDef(reg, "UseProxyConfig", true);
  std::string url;
  if (use) {
    // The first variable that is set and not empty wins, so an empty https_proxy does not hide
    // HTTPS_PROXY.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy"}) {
      const char* e = std::getenv(name);
      if (e && *e) {
        url = e;
        break;
      }
    }
  }
  g_useProxy = use;
  g_proxyURL = url;
  g_proxyRead = true;
}

}  // namespace

std::string WebAPIRegPath() {
  IPtr<IApplicationInfo> info;
  if (GetInterfaceFactory()->TryCreateInterface(info, HInstance) && info) return info->RegPath();
  // Before the program registered its info object (tests, tools): the same class's path.
  IPtr<IApplicationInfo> own(New<TPlenwickWorkerApplicationInfo>());
  return own->RegPath();
}

std::string GetWebAPIBaseURL() {
  static std::once_flag once;
  static std::string url;
  // The address is fixed for the life of the process; a registry change shows only after a
  // restart. If the read throws, call_once leaves the flag unset and the next call tries again.
  std::call_once(once, [] {
    TSecretRegistryValues::GetValueDef(HKEY_CURRENT_USER, WebAPIRegPath(), url,
                                       std::string("https://") + WebAPIHost + "/api/v1", "api");
  });
  return url;
}

void InitProxyConfig() {
  std::lock_guard<std::mutex> g(g_lock);
  ReadProxyConfig();
}
bool UseProxyConfig() {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_proxyRead) ReadProxyConfig();
  return g_useProxy;
}
std::string ProxyConfigURL() {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_proxyRead) ReadProxyConfig();
  return g_proxyURL;
}
TRESTLimits GetRESTLimits() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_limits;
}
void SetRESTLimits(const TRESTLimits& limits) {
  std::lock_guard<std::mutex> g(g_lock);
  g_limits = limits;
}

// ---------------------------------------------------------------------------------------
// THTTPClient

THTTPClient::THTTPClient() { EnsureCurl(); }
THTTPClient::~THTTPClient() = default;

// Takes the first line with this name, ignoring ASCII case. Only the last answer's headers are
// searched, because OnHeader clears the text at every status line. A header without a value and a
// missing one both give an empty string.
std::string THTTPClient::Header(const std::string& key) const {
  std::string want = LowerAsciiCopy(key);
  size_t b = 0;
  while (b < RawHeaders.size()) {
    size_t e = RawHeaders.find('\n', b);
    if (e == std::string::npos) e = RawHeaders.size();
    std::string line = RawHeaders.substr(b, e - b);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t c = line.find(':');
    if (c != std::string::npos && LowerAsciiCopy(line.substr(0, c)) == want) {
      size_t v = line.find_first_not_of(" \t", c + 1);
      return v == std::string::npos ? std::string() : line.substr(v);
    }
    b = e + 1;
  }
  return {};
}

// Makes one blocking exchange and returns the body. The result fields are cleared first, so after
// an exception they describe this exchange and not an earlier one; Execute reads Received in that
// case. A status of 400 or more throws EHTTPProtocolError although the transfer itself worked.
std::string THTTPClient::Perform(const std::string& method, const std::string& url, const std::string* body) {
  ResponseCode = 0;
  ResponseText.clear();
  RawHeaders.clear();
  Received.clear();
  // A line break would split one header or request line into two, and a NUL would cut the text
  // where it becomes a C string. A ':' in a header name would move the border between name and
  // value.
  if (HasLineBreakOrNul(url) || HasLineBreakOrNul(ContentType)) throw EHTTPError(LoadResString("Ungültige Anfrage"));
  for (auto& [k, v] : CustomHeaders)
    if (k.empty() || HasLineBreakOrNul(k) || HasLineBreakOrNul(v) || k.find(':') != std::string::npos)
      throw EHTTPError(LoadResString("Ungültiger Header in der Anfrage"));
  TRESTLimits lim = GetRESTLimits();
  CURL* c = curl_easy_init();
  if (!c) throw EHTTPError(LoadResString("HTTP-Client konnte nicht erstellt werden"));
  std::unique_ptr<CURL, void (*)(CURL*)> guard(c, curl_easy_cleanup);
  curl_slist* hdrs = nullptr;
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hguard(nullptr, curl_slist_free_all);
  // curl_slist_append returns the head of the list, which is the same pointer once the list
  // exists. The guard has to release it before reset, or reset would free the list still in use.
  auto addHeader = [&](const std::string& h) {
    hdrs = curl_slist_append(hdrs, h.c_str());
    hguard.release();
    hguard.reset(hdrs);
  };
  // For libcurl a name with a bare colon removes a header it would send by itself: here its
  // default Accept, below the form type it gives a body without a Content-Type, and the Expect
  // header that can hold a larger body back while waiting for the server.
  if (AcceptEmpty) addHeader("Accept:");
  if (!ContentType.empty()) addHeader("Content-Type: " + ContentType);
  else if (body) addHeader("Content-Type:");
  addHeader("Expect:");
  // libcurl wants a header with an empty value written as "Name;", because "Name:" would remove it
  // instead.
  for (auto& [k, v] : CustomHeaders) addHeader(v.empty() ? k + ";" : k + ": " + v);
  TTransfer tr{&Received, &RawHeaders, lim.MaxResponseBytes};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects stay on the scheme of the request, so an https exchange never goes plain.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, url.rfind("https:", 0) == 0 ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, HandleRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(lim.MaxRedirects));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!lim.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, lim.CAFile.c_str());
  // The proxy text goes to libcurl whole; an empty one means no proxy at all (libcurl
  // would otherwise read the environment itself).
  curl_easy_setopt(c, CURLOPT_PROXY, ProxyURL.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, ProxyURL.empty() ? "*" : "");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(lim.ConnectTimeoutMs));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(lim.TotalTimeoutMs));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The option takes whole seconds: 2500 ms become 2. Values below one second are raised to 1,
  // because 0 would switch the stall check off.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, lim.StallTimeoutMs / 1000)));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &tr);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &tr);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body) {
      // libcurl does not copy this text, so the body must stay alive until the transfer is over.
      // The size is given because the body may contain NUL bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
    } else if (method == "DELETE") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    }
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  char err[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  ResponseCode = int32_t(code);
  {
    size_t e = RawHeaders.find('\n');
    ResponseText = RawHeaders.substr(0, e == std::string::npos ? RawHeaders.size() : e);
    if (!ResponseText.empty() && ResponseText.back() == '\r') ResponseText.pop_back();
  }
  if (rc != CURLE_OK) {
    std::string msg = err[0] ? err : curl_easy_strerror(rc);
    // Tested before the switch, because libcurl reports the stopped callback only as a write
    // error.
    if (tr.TooBig) throw EHTTPError(LoadResString("Antwort zu groß"));
    // The exception type decides the message in HandleRequestError: no connection or a timeout, an
    // answer that broke off, or another failure such as a rejected certificate.
    switch (rc) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_OPERATION_TIMEDOUT:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        throw ESocketError(msg);
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        throw EConnClosedGracefully(msg);
      default:
        throw EHTTPError(msg);
    }
  }
  if (ResponseCode >= 400) throw EHTTPProtocolError(ResponseCode, ResponseText, Received);
  return Received;
}

void ConfigureHTTPClient(THTTPClient* http) {
  if (!http) return;
  http->ProxyURL = UseProxyConfig() ? ProxyConfigURL() : std::string();
  http->HandleRedirects = true;
}

// ---------------------------------------------------------------------------------------
// Form data

namespace {

// Keeps each field as "name=value" without encoding. FormBody splits at the first '=', so a value
// may contain '=' but a name must not.
class TRESTFormData : public TInterfacedObject, public IRESTFormData {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IRESTFormData)
  void AddField(const std::string& name, const std::string& value) override { FFields.push_back(name + "=" + value); }
  std::vector<std::string> GetFields() override { return FFields; }
  std::string GetFieldsText() override {
    std::string s;
    for (auto& f : FFields) s += f + "\r\n";
    return s;
  }

 private:
  std::vector<std::string> FFields;
};

class TRESTMultipartFormData : public TInterfacedObject, public IRESTMultipartFormData {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IRESTMultipartFormData)
  void AddField(const std::string& name, const std::string& value) override {
    FBody += "--" + FBoundary + "\r\nContent-Disposition: form-data; name=\"" + Quote(name) + "\"\r\n\r\n" + value +
             "\r\n";
  }
  void AddFile(const std::string& name, const std::string& fileName, const std::string& bytes) override {
    FBody += "--" + FBoundary + "\r\nContent-Disposition: form-data; name=\"" + Quote(name) + "\"; filename=\"" +
             Quote(fileName) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
  }
  std::string GetStream() override { return FBody + "--" + FBoundary + "--\r\n"; }
  std::string GetContentType() override { return "multipart/form-data; boundary=" + FBoundary; }

 private:
  // A quote or line break in a name would end the quoted parameter or the header line early, so
  // each becomes '_': a"b is sent as a_b.
  static std::string Quote(const std::string& s) {
    std::string r;
    for (char c : s) r += (c == '"' || c == '\r' || c == '\n') ? '_' : c;
    return r;
  }
  // Each part starts with "--" plus this text, while GetContentType announces it without those two
  // dashes.
  std::string FBoundary = "--------" + std::to_string(reinterpret_cast<uintptr_t>(this) ^ 0x5DEECE66DULL);
  std::string FBody;
};

// A non-empty FFailure means there is no usable answer: the status is 0 and HttpResponse gives the
// reason. An answer of 400 or more leaves FFailure empty and keeps its real status, yet does not
// count as succeeded.
class TRESTResponse : public TInterfacedObject, public IRESTResponse {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IRESTResponse)
  TRESTResponse(std::unique_ptr<THTTPClient> http, std::string text, std::string failure)
      : FHTTP(std::move(http)), FText(std::move(text)), FFailure(std::move(failure)) {}
  int32_t HttpStatusCode() override { return FFailure.empty() ? FHTTP->ResponseCode : 0; }
  std::string HttpResponse() override { return FFailure.empty() ? FHTTP->ResponseText : FFailure; }
  std::string Response() override { return FText; }
  std::string Header(const std::string& key) override { return FHTTP->Header(key); }
  bool Succeeded() override { return FFailure.empty() && HttpStatusCode() > 0 && HttpStatusCode() < 400; }

 private:
  std::unique_ptr<THTTPClient> FHTTP;
  std::string FText;
  std::string FFailure;  // why no answer came: the exchange failed or was not made
};

// Setters return the same object for chaining, and nothing is sent before Execute. The last
// Content call decides the kind, as does the last Authorization call; earlier values stay stored
// but unused. Fields added to a form after Content and before Execute are still sent.
class TRESTRequest : public TInterfacedObject, public IRESTRequest {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IRESTRequest)
  enum TContentKind : uint8_t { ckNone, ckFormParams, ckMultiPartFormParams, ckString, ckStream };

  IPtr<IRESTRequest> Header(const std::string& key, const std::string& value) override {
    FHeader.push_back({key, value});
    return Me();
  }
  IPtr<IRESTRequest> Method(TRESTRequestMethod m) override {
    FMethod = m;
    return Me();
  }
  IPtr<IRESTRequest> Url(const std::string& url) override {
    FUrl = url;
    return Me();
  }
  IPtr<IRESTRequest> Authorization(const std::string& id, const std::string& secret) override {
    FClientID = id;
    FClientSecret = secret;
    FAuthType = raBasic;
    return Me();
  }
  IPtr<IRESTRequest> Authorization(const std::string& token) override {
    FAccessToken = token;
    FAuthType = raBearer;
    return Me();
  }
  IPtr<IRESTRequest> Content(const std::string& content, const std::string& encoding) override {
    FContent = content;
    FContentEncoding = LowerAsciiCopy(encoding);
    FContentKind = ckString;
    return Me();
  }
  IPtr<IRESTRequest> Content(std::shared_ptr<const std::string> stream) override {
    FStream = std::move(stream);
    FContentKind = ckStream;
    return Me();
  }
  IPtr<IRESTRequest> Content(const IPtr<IRESTFormData>& form) override {
    FFormParams = form;
    FContentKind = ckFormParams;
    return Me();
  }
  IPtr<IRESTRequest> Content(const IPtr<IRESTMultipartFormData>& form) override {
    FMultiPartFormParams = form;
    FContentKind = ckMultiPartFormParams;
    return Me();
  }
  IPtr<IRESTRequest> HandleRedirects(bool value) override {
    FHandleRedirects = value;
    return Me();
  }
  IPtr<IRESTResponse> Execute() override;

 private:
  IPtr<IRESTRequest> Me() { return IPtr<IRESTRequest>(static_cast<IRESTRequest*>(this)); }
  std::string Encoded() const {
    return FContentEncoding == "windows-1252" ? EncodingTools::UTF8ToWindows1252(FContent) : FContent;
  }
  // The fields "q=a b" and "x=1=2" become q=a+b&x=1%3D2. FFormParams must be set, which Execute
  // checks.
  std::string FormBody() const {
    std::string s;
    for (auto& f : FFormParams->GetFields()) {
      size_t eq = f.find('=');
      if (!s.empty()) s += '&';
      s += eq == std::string::npos ? UrlEncode(f) : UrlEncode(f.substr(0, eq)) + "=" + UrlEncode(f.substr(eq + 1));
    }
    return s;
  }

  IPtr<IRESTFormData> FFormParams;
  IPtr<IRESTMultipartFormData> FMultiPartFormParams;
  std::vector<std::pair<std::string, std::string>> FHeader;
  TRESTRequestMethod FMethod = rmGet;
  std::string FUrl, FAccessToken, FClientID, FClientSecret;
  TRESTAuthorizationType FAuthType = raNone;
  std::string FContent;
  std::string FContentEncoding = "utf-8";
  TContentKind FContentKind = ckNone;
  std::shared_ptr<const std::string> FStream;
  bool FHandleRedirects = true;
};

IPtr<IRESTResponse> TRESTRequest::Execute() {
  auto http = std::make_unique<THTTPClient>();
  ConfigureHTTPClient(http.get());
  http->AcceptEmpty = true;
  // Has to follow ConfigureHTTPClient, which sets the flag to true.
  http->HandleRedirects = FHandleRedirects;
  if (FAuthType == raBasic)
    http->CustomHeaders.push_back({"Authorization", "Basic " + Base64(FClientID + ":" + FClientSecret)});
  else if (FAuthType == raBearer)
    http->CustomHeaders.push_back({"Authorization", "Bearer " + FAccessToken});
  for (auto& [k, v] : FHeader) {
    // A Content-Type goes to the client's own field, so it is sent once and wins over the form
    // types below, which are filled in only when that field is empty.
    if (LowerAsciiCopy(k) == "content-type")
      http->ContentType = v;
    else
      http->CustomHeaders.push_back({k, v});
  }
  std::string text, failure;
  std::string body;
  const char* verb = nullptr;
  bool send = true, hasBody = true;
  // What is sent depends on the verb: GET and DELETE ignore stored content, PUT refuses forms
  // without contacting the server, and PATCH sends form fields as plain lines.
  switch (FMethod) {
    case rmPost:
      verb = "POST";
      switch (FContentKind) {
        case ckNone: body.clear(); break;
        case ckFormParams:
          body = FFormParams ? FormBody() : std::string();
          if (http->ContentType.empty()) http->ContentType = "application/x-www-form-urlencoded";
          break;
        case ckMultiPartFormParams:
          body = FMultiPartFormParams ? FMultiPartFormParams->GetStream() : std::string();
          if (FMultiPartFormParams && http->ContentType.empty())
            http->ContentType = FMultiPartFormParams->GetContentType();
          break;
        case ckString: body = Encoded(); break;
        case ckStream: body = FStream ? *FStream : std::string(); break;
      }
      break;
    case rmGet:
      verb = "GET";
      hasBody = false;
      break;
    case rmPut:
      verb = "PUT";
      switch (FContentKind) {
        case ckNone: body.clear(); break;
        case ckString: body = Encoded(); break;
        case ckStream: body = FStream ? *FStream : std::string(); break;
        default: send = false; break;
      }
      break;
    case rmDelete:
      verb = "DELETE";
      hasBody = false;
      break;
    case rmPatch:
      verb = "PATCH";
      if (FContentKind == ckFormParams)
        body = FFormParams ? FFormParams->GetFieldsText() : std::string();
      else if (FContentKind == ckString)
        body = FContent;
      else
        hasBody = false;
      break;
  }
  if (!send) {
    failure = LoadResString("Anfrage nicht gesendet: PUT mit Formulardaten wird nicht unterstützt");
  } else {
    try {
      text = http->Perform(verb, FUrl, hasBody ? &body : nullptr);
    } catch (const EHTTPProtocolError& e) {
      // The server did answer: its body becomes the text, failure stays empty, and the response
      // reports the real status.
      text = e.ErrorMessage;
    } catch (const EAbort&) {
      // Caught before the general handler, so an abort reaches the caller instead of becoming a
      // failed response.
      throw;
    } catch (const std::exception& e) {
      // The exchange failed: the text received so far, and the failure as the status.
      text = http->Received;
      failure = e.what();
      // TRESTResponse knows a failure only by a non-empty text, so an exception without a message
      // needs a substitute.
      if (failure.empty()) failure = LoadResString("Übertragungsfehler");
    }
  }
  return IPtr<IRESTResponse>(New<TRESTResponse>(std::move(http), std::move(text), std::move(failure)));
}

}  // namespace

IPtr<IRESTFormData> NewRESTFormData() { return IPtr<IRESTFormData>(New<TRESTFormData>()); }
IPtr<IRESTMultipartFormData> NewRESTMultipartFormData() {
  return IPtr<IRESTMultipartFormData>(New<TRESTMultipartFormData>());
}
IPtr<IRESTRequest> NewRESTRequest() { return IPtr<IRESTRequest>(New<TRESTRequest>()); }

// ---------------------------------------------------------------------------------------
// TRestClient

TRestClient::TRestClient() {
  // Null makes both setters take the factory's default; AddCritical uses the counter without a
  // null check.
  SetErrorCounter(nullptr);
  SetProgress(nullptr);
}
TRestClient::~TRestClient() = default;

void TRestClient::SetErrorCounter(const IPtr<IErrorCounter>& value) {
  FErrorCounter = value;
  if (!FErrorCounter) GetInterfaceFactory()->CreateInterface(FErrorCounter, HInstance);
}
void TRestClient::SetProgress(const IPtr<IProgress>& value) {
  FProgress = value;
  if (!FProgress) GetInterfaceFactory()->CreateInterface(FProgress, HInstance);
}

// An absolute address is used as it is, anything else is put behind FServerURL. Parameters must
// come already encoded and the path without a '?': "a=1" and "b=2" add ?a=1&b=2 once the last '&'
// is removed.
std::string TRestClient::BuildURL(const std::string& path, const std::vector<std::string>& params) const {
  std::string r = (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) ? path : FServerURL + path;
  if (!params.empty()) {
    r += '?';
    for (auto& p : params) r += p + "&";
    r.pop_back();
  }
  return r;
}

std::unique_ptr<THTTPClient> TRestClient::CreateHTTP() {
  auto h = std::make_unique<THTTPClient>();
  ConfigureHTTPClient(h.get());
  return h;
}

std::string TRestClient::HttpGet(THTTPClient& http, const std::string& url) {
  // A client may be reused after a request with a body, whose type must not go out with the GET.
  http.ContentType.clear();
  return http.Perform("GET", url, nullptr);
}

// Gives the host without scheme, port or path, or an empty string when the address cannot be
// parsed.
std::string TRestClient::GetServerFromURL(const std::string& url) {
  EnsureCurl();
  std::string host;
  CURLU* u = curl_url();
  if (!u) return host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
      host = h;
      curl_free(h);
    }
  }
  curl_url_cleanup(u);
  return host;
}

void TRestClient::AddCritical(const std::string& message) { FErrorCounter->AddError(message, -1, TErrorType::etCriticalError); }

// False does not mean that json is null: when the text parses but reports an error, json stays set
// for the caller.
bool TRestClient::ParseResponse(const std::string& text, IPtr<IJsonObject>& json) {
  json = nullptr;
  if (text.empty()) {
    AddCritical(LoadResString("Keine Antwort vom Server erhalten."));
    return false;
  }
  // The API answers strict JSON; anything else (text after the value too) is no answer.
  json = TJsonObject::ParseString(text, true, false);
  return EvaluateResponse(json, text);
}

// The fields are checked without an early return, so one answer can add several errors: "error"
// with "error_description" adds two, the description first. An answer without operation_status
// passes that test; one that has it must say "success".
bool TRestClient::EvaluateResponse(const IPtr<IJsonObject>& json, const std::string& text) {
  if (!json) {
    AddCritical(LoadResString("Antwort vom Server kann nicht ausgewertet werden:") + "\r\n" +
                Format(LoadResString("Problemdetails: %s"), text));
    return false;
  }
  auto reportErrorField = [&](const char* name) {
    std::string v = json->GetS(name);
    if (v.empty()) return false;
    AddCritical(LoadResString("Es ist ein Serverfehler aufgetreten:") + "\r\n" +
                Format(LoadResString("Problemdetails: %s"), v));
    return true;
  };
  bool result = !reportErrorField("error_message");
  if (!json->GetS("error").empty()) {
    reportErrorField("error_description");
    reportErrorField("error");
    result = false;
  }
  if (json->GetO("operation_status") && json->GetS("operation_status") != "success") {
    reportErrorField("message");
    result = false;
  }
  return result;
}

void TRestClient::HandleExceptionHook(const std::exception&, bool&) {}

// Turns an exception into one critical error unless the hook sets the flag. Both paths return
// true, so the result does not tell which of them handled it.
bool TRestClient::HandleRequestError(const std::exception& e, const std::string& url, bool plainMessages) {
  bool handled = false;
  HandleExceptionHook(e, handled);
  if (handled) return true;
  const std::string server = GetServerFromURL(url);
  const std::string retry = LoadResString("Bitte probieren Sie es später nocheinmal.");
  std::string text;
  bool socket = false;
  const auto* protocol = dynamic_cast<const EHTTPProtocolError*>(&e);
  if (protocol) {
    text = Format(LoadResString("Es ist ein Serverfehler auf Server \"%s\" aufgetreten."), server);
  } else if (dynamic_cast<const ESocketError*>(&e)) {
    text = Format(LoadResString("Netzwerkfehler. Es kann keine Verbindung zum Server%s hergestellt werden."),
                  " " + server);
    socket = true;
  } else if (dynamic_cast<const EConnClosedGracefully*>(&e)) {
    text = LoadResString("Die Verbindung ist abgebrochen.");
  } else {
    text = LoadResString("Es ist ein unbekannter Fehler aufgetreten.");
  }
  std::string msg;
  // Plain messages carry no markup and no details; for network failures they give advice instead
  // of asking to try later. The other form appends the exception text and, for a server error, the
  // server's answer in a style tag.
  if (plainMessages) {
    if (socket)
      msg = text + "\r\n\r\n" + LoadResString("Stellen Sie sicher, dass Ihr Netzwerk aktiviert ist.") + "\r\n\r\n" +
            LoadResString("Falls eine Firewall die Verbindung blockiert, beseitigen Sie bitte die Sperre und "
                          "starten das Programm neu.");
    else
      msg = text + "\r\n\r\n" + retry;
  } else {
    msg = text + "\r\n" + retry;
    std::string details = e.what();
    if (protocol && !protocol->ErrorMessage.empty())
      details = details.empty() ? protocol->ErrorMessage : details + " " + protocol->ErrorMessage;
    if (!details.empty())
      msg += "<style textcolor=\"#FF0000\">" + LoadResString("Problemdetails:") + Format(" %s", details);
  }
  AddCritical(msg);
  return true;
}
