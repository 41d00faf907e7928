// A small client for a JSON web API over HTTPS (libcurl with OpenSSL; certificates are
// always verified): the API's base address, the process-wide proxy choice, the base class
// of API clients (TRestClient) and a fluent request (IRESTRequest) with its response.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/ErrorCounterInt.h"
#include "framework/InterfaceImp.h"
#include "framework/ProgressInt.h"
#include "framework/SysUtils.h"
#include "json/jsonobject.h"

// The registry key of the application's settings under the current user: RegPath of the
// application info.
std::string WebAPIRegPath();

// The base address: the value "api" under the application's key (through the process's
// cache of registry values), read on the first call and kept; else "https://" + the
// built-in host + "/api/v1".
std::string GetWebAPIBaseURL();

// The proxy choice, read once: the Boolean "UseProxyConfig" under the application's key,
// opened read-only (default true, also when the key cannot be opened). With it the proxy is $https_proxy (or $HTTPS_PROXY, then $http_proxy), handed to
// libcurl whole; without it no proxy at all, whatever the environment says.
bool UseProxyConfig();
std::string ProxyConfigURL();
// Reads both again (tests change the registry and the environment).
void InitProxyConfig();

// Limits of every exchange: connecting, a stalled transfer (no byte for that long), the
// whole exchange, and the size of an answer. Also the certificate authorities to trust
// (empty: the system's).
struct TRESTLimits {
  int32_t ConnectTimeoutMs = 30000;
  int32_t StallTimeoutMs = 60000;
  int32_t TotalTimeoutMs = 600000;
  int64_t MaxResponseBytes = 64 << 20;
  int32_t MaxRedirects = 10;
  std::string CAFile;
};
TRESTLimits GetRESTLimits();
void SetRESTLimits(const TRESTLimits& limits);

// The HTTP layer's failures, as the client sorts them.
PWK_DECLARE_EXCEPTION(EHTTPError, Exception);
// The server answered with a status of 400 or more; ErrorMessage is its body.
class EHTTPProtocolError : public EHTTPError {
 public:
  EHTTPProtocolError(int32_t code, std::string statusLine, std::string body)
      : EHTTPError(std::move(statusLine)), ErrorCode(code), ErrorMessage(std::move(body)) {}
  const char* ClassName() const noexcept override { return "EHTTPProtocolError"; }
  int32_t ErrorCode;
  std::string ErrorMessage;
};
PWK_DECLARE_EXCEPTION(ESocketError, EHTTPError);
PWK_DECLARE_EXCEPTION(EConnClosedGracefully, EHTTPError);
PWK_DECLARE_EXCEPTION(EAbort, Exception);

// One HTTP client: settings, then one exchange at a time.
class THTTPClient : public TObject {
 public:
  THTTPClient();
  ~THTTPClient() override;

  std::string ProxyURL;  // empty: none
  bool HandleRedirects = true;
  std::string ContentType;
  bool AcceptEmpty = false;  // send no Accept field at all
  std::vector<std::pair<std::string, std::string>> CustomHeaders;

  // The body of the answer. Raises EHTTPProtocolError for a status of 400 or more and
  // ESocketError / EConnClosedGracefully / EHTTPError for transport failures.
  std::string Perform(const std::string& method, const std::string& url, const std::string* body);

  int32_t ResponseCode = 0;
  std::string ResponseText;  // the status line
  std::string RawHeaders;    // the last answer's header lines
  std::string Received;      // the body received so far
  std::string Header(const std::string& key) const;
};

// Passes a client through the process-wide settings: the proxy, redirects followed.
void ConfigureHTTPClient(THTTPClient* http);

enum TRESTRequestMethod : uint8_t { rmPost, rmGet, rmPut, rmDelete, rmPatch };
enum TRESTAuthorizationType : uint8_t { raNone, raBasic, raBearer };

struct IRESTFormData : virtual IInterface {
  PWK_INTERFACE(IInterface, "{8FE872E6-3964-48C3-9AE2-D765ABDCEF53}");
  virtual void AddField(const std::string& name, const std::string& value) = 0;
  // The fields as name=value lines.
  virtual std::vector<std::string> GetFields() = 0;
  // The fields as one text: the lines, each followed by CR LF.
  virtual std::string GetFieldsText() = 0;
};

struct IRESTMultipartFormData : virtual IInterface {
  PWK_INTERFACE(IInterface, "{8FE872E6-3964-48C3-9AE2-D765ABDCEF53}");
  virtual void AddField(const std::string& name, const std::string& value) = 0;
  virtual void AddFile(const std::string& name, const std::string& fileName, const std::string& bytes) = 0;
  // The encoded multipart body, and its content type with the boundary.
  virtual std::string GetStream() = 0;
  virtual std::string GetContentType() = 0;
};

IPtr<IRESTFormData> NewRESTFormData();
IPtr<IRESTMultipartFormData> NewRESTMultipartFormData();

struct IRESTResponse : virtual IInterface {
  PWK_INTERFACE(IInterface, "{C5638CAA-5B12-41A4-A42D-FB5EBAD56A17}");
  virtual int32_t HttpStatusCode() = 0;
  virtual std::string HttpResponse() = 0;
  virtual std::string Response() = 0;
  virtual std::string Header(const std::string& key) = 0;
  // A status below 400 from an exchange that took place.
  virtual bool Succeeded() = 0;
};

struct IRESTRequest : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CF43E46D-FC60-4832-9D00-03F85556AF05}");
  virtual IPtr<IRESTRequest> Header(const std::string& key, const std::string& value) = 0;
  virtual IPtr<IRESTRequest> Method(TRESTRequestMethod method) = 0;
  virtual IPtr<IRESTRequest> Url(const std::string& url) = 0;
  virtual IPtr<IRESTRequest> Authorization(const std::string& clientID, const std::string& clientSecret) = 0;
  virtual IPtr<IRESTRequest> Authorization(const std::string& accessToken) = 0;
  // Text content; encoding "utf-8" or "windows-1252".
  virtual IPtr<IRESTRequest> Content(const std::string& content, const std::string& encoding = "utf-8") = 0;
  virtual IPtr<IRESTRequest> Content(std::shared_ptr<const std::string> stream) = 0;
  virtual IPtr<IRESTRequest> Content(const IPtr<IRESTFormData>& form) = 0;
  virtual IPtr<IRESTRequest> Content(const IPtr<IRESTMultipartFormData>& form) = 0;
  virtual IPtr<IRESTRequest> HandleRedirects(bool value) = 0;
  // Never raises but EAbort: a failure gives a response that did not succeed, with the
  // failure's message as HttpResponse.
  virtual IPtr<IRESTResponse> Execute() = 0;
};

IPtr<IRESTRequest> NewRESTRequest();

class TRestClient : public TSwitchableReference {
 public:
  TRestClient();
  ~TRestClient() override;

  IPtr<IErrorCounter> ErrorCounter() const { return FErrorCounter; }
  IPtr<IProgress> Progress() const { return FProgress; }
  const std::string& ServerURL() const { return FServerURL; }
  void SetServerURL(std::string url) { FServerURL = std::move(url); }
  void SetErrorCounter(const IPtr<IErrorCounter>& value);
  virtual void SetProgress(const IPtr<IProgress>& value);

  // Path itself when absolute ("http://" or "https://"), else ServerURL + Path; the
  // parameters joined after "?" with "&", unencoded.
  std::string BuildURL(const std::string& path, const std::vector<std::string>& params) const;
  virtual std::unique_ptr<THTTPClient> CreateHTTP();
  std::string HttpGet(THTTPClient& http, const std::string& url);
  static std::string GetServerFromURL(const std::string& url);
  bool ParseResponse(const std::string& text, IPtr<IJsonObject>& json);
  virtual bool EvaluateResponse(const IPtr<IJsonObject>& json, const std::string& text);
  bool HandleRequestError(const std::exception& e, const std::string& url, bool plainMessages);

 protected:
  virtual void HandleExceptionHook(const std::exception& e, bool& handled);

 private:
  void AddCritical(const std::string& message);
  IPtr<IErrorCounter> FErrorCounter;
  IPtr<IProgress> FProgress;
  std::string FServerURL;
};
