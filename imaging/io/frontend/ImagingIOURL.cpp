/*
 * Splits an HTTP, HTTPS or FTP address, downloads the resource through libcurl into a stream and
 * passes the bytes on to an image loader. LoadFromURL drives it: it clears the abort flag, calls
 * DownloadURL with a memory stream and rewinds that stream for the loader. DownloadURL rebuilds
 * the address from the split parts and shares one TTransfer with the curl callbacks, which run
 * inside the blocking perform call. The flags they leave there are weighed together with curl's
 * result code, because a transfer stopped on purpose also ends in a curl error.
 */
#include "imaging/io/frontend/ImagingIOURL.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEInternetLib.h"
#include "imaging/io/frontend/ImagingIO.h"

namespace {

constexpr const char* kUserAgent = "Mozilla/4.*";
constexpr size_t kMaxHost = 253;  // the longest DNS name

// Lives on DownloadURL's stack; curl hands its address to both callbacks as User, so it must
// outlast the perform call.
struct TTransfer {
  TStream* Stream = nullptr;
  std::atomic<bool>* Aborting = nullptr;
  const TIEProgressEvent* Progress = nullptr;
  TObject* Sender = nullptr;
  const TIEInternetLib* Lib = nullptr;
  void* Curl = nullptr;
  // Becomes 0 once curl was asked and had no length, so the question is put only once.
  int64_t Length = -1;  // -1: not yet known
  uint64_t Limit = 0;
  // Stopped marks an end chosen by OnData (abort, or announced length reached) and counts as
  // success; TooLarge marks a refusal and counts as failure.
  bool Started = false, Stopped = false, TooLarge = false;
};

// libcurl passes an element size of 1, so Count is the number of bytes. Returning any other number
// makes curl end the transfer with CURLE_WRITE_ERROR.
size_t OnData(char* Data, size_t, size_t Count, void* User) {
  auto& t = *static_cast<TTransfer*>(User);
  t.Started = true;
  if (t.Aborting && t.Aborting->load()) {
    t.Stopped = true;
    return 0;
  }
  if (t.Length < 0) {
    curl_off_t len = -1;
    t.Lib->EasyGetInfo(t.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    t.Length = len > 0 ? len : 0;
  }
  const uint64_t have = uint64_t(t.Stream->GetSize());
  // Checked before writing, so a block that would pass the limit is dropped whole. Bytes already
  // in the stream count too.
  if (have + Count > t.Limit) {
    t.TooLarge = true;
    return 0;
  }
  t.Stream->Seek(0, soEnd);
  t.Stream->WriteBuffer(Data, int64_t(Count));
  const int64_t size = t.Stream->GetSize();
  if (t.Length > 0) {
    if (t.Progress && *t.Progress) (*t.Progress)(t.Sender, int32_t(size * 100 / t.Length));
    // Reaching the announced length ends the transfer without waiting for the server to close.
    if (size >= t.Length) {
      t.Stopped = true;
      return 0;
    }
  }
  // The progress handler may just have asked to abort; the block is already written and is kept.
  if (t.Aborting && t.Aborting->load()) {
    t.Stopped = true;
    return 0;
  }
  return Count;
}

size_t OnHeader(char*, size_t, size_t Count, void* User) {
  static_cast<TTransfer*>(User)->Started = true;
  return Count;
}

bool HasControlBytes(const std::string& s) {
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would
  // count as control bytes.
  return std::any_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; });
}

}  // namespace

// Parts is cleared first but may be partly filled on failure, so only the result tells whether it
// can be used. After the scheme, "u:p@h:2121/a.gif" gives path "/a.gif", user "u", password "p",
// host "h" and port 2121.
bool IESplitURL(const std::string& URL, TIEURLParts& Parts) {
  Parts = TIEURLParts();
  if (HasControlBytes(URL)) return false;
  const int32_t kind = GetURLKind(URL);
  std::string rest;
  switch (kind) {
    case 1: rest = URL.substr(7); break;
    case 2: rest = URL.substr(8); break;
    case 3: rest = URL.substr(6); break;
    default: return false;
  }
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string host = rest.substr(0, slash);
  Parts.Path = rest.substr(slash);
  const size_t at = host.find('@');
  if (at != std::string::npos) {
    const size_t colon = host.find(':');
    if (colon == std::string::npos) return false;
    Parts.User = host.substr(0, colon);
    Parts.Password = colon < at ? host.substr(colon + 1, at - colon - 1) : std::string();
    host = host.substr(at + 1);
  }
  // Searched again now that the credentials are cut off, so their colon is not taken for the
  // port's.
  const size_t colon = host.find(':');
  if (colon != std::string::npos) {
    const std::string port = host.substr(colon + 1);
    host = host.substr(0, colon);
    const bool digits = !port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
      Parts.Port = 80;  // a port in letters
    } else {
      // The length test comes first: five digits fit an int, so std::stoi cannot raise for a long
      // number. "65536" is refused here.
      if (port.size() > 5 || std::stoi(port) > 65535 || std::stoi(port) == 0) return false;
      Parts.Port = std::stoi(port);
    }
  } else {
    Parts.Port = kind == 3 ? 21 : kind == 2 ? 443 : 80;
  }
  if (host.empty() || host.size() > kMaxHost) return false;
  Parts.Host = host;
  Parts.Kind = kind;
  return true;
}

bool DownloadURL(const std::string& URL, TStream& Stream, const std::string& ProxyAddress, std::string& ContentType,
                 std::atomic<bool>* Aborting, const TIEProgressEvent& Progress, TObject* Sender,
                 const std::string& ProxyUser, const std::string& ProxyPassword) {
  TIEURLParts parts;
  if (!IESplitURL(URL, parts)) return false;
  const TIEInternetLib& lib = IEInternetLib();
  if (!lib.Handle) return false;
  void* curl = lib.EasyInit();
  if (!curl) return false;
  const char* scheme = parts.Kind == 1 ? "http" : parts.Kind == 2 ? "https" : "ftp";
  // The host goes in brackets when it is an IPv6 literal.
  const std::string host = parts.Host.find(':') != std::string::npos ? "[" + parts.Host + "]" : parts.Host;
  // The user and password parts stay out of the rebuilt address, and the port is written even when
  // it is the scheme's default.
  const std::string address = std::string(scheme) + "://" + host + ":" + std::to_string(parts.Port) + parts.Path;
  TTransfer t;
  t.Stream = &Stream;
  t.Aborting = Aborting;
  t.Progress = &Progress;
  t.Sender = Sender;
  t.Lib = &lib;
  t.Curl = curl;
  t.Limit = IEMaxImageBytes();
  // libcurl reads numeric options as long from a variable argument list, hence the L suffixes
  // below.
  auto set = lib.EasySetOpt;
  set(curl, CURLOPT_URL, address.c_str());
  set(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  set(curl, CURLOPT_FOLLOWLOCATION, 1L);
  set(curl, CURLOPT_MAXREDIRS, 10L);
  set(curl, CURLOPT_USERAGENT, kUserAgent);
  set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A server that stalls (under one byte a second for 30 s) ends the transfer.
  set(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  set(curl, CURLOPT_BUFFERSIZE, 65536L);
  set(curl, CURLOPT_WRITEFUNCTION, &OnData);
  set(curl, CURLOPT_WRITEDATA, &t);
  set(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  set(curl, CURLOPT_HEADERDATA, &t);
  set(curl, CURLOPT_PROXY, ProxyAddress.c_str());  // empty: directly
  if (ProxyAddress.empty()) {
    if (!parts.User.empty() || !parts.Password.empty()) {
      set(curl, CURLOPT_USERNAME, parts.User.c_str());
      set(curl, CURLOPT_PASSWORD, parts.Password.c_str());
    }
  } else if (!ProxyUser.empty() || !ProxyPassword.empty()) {
    set(curl, CURLOPT_USERNAME, ProxyUser.c_str());
    set(curl, CURLOPT_PASSWORD, ProxyPassword.c_str());
  }
  if (parts.Kind == 3) set(curl, CURLOPT_TRANSFERTEXT, 0L);  // image transfer
  const int rc = lib.EasyPerform(curl);
  bool ok;
  // Must be tested before the result code: the refusal also ends in CURLE_WRITE_ERROR, which the
  // last branch accepts once the resource has opened.
  if (t.TooLarge) {
    if (Aborting) Aborting->store(true);
    ok = false;
  } else if (rc == CURLE_OK || t.Stopped) {
    ok = true;
  } else {
    // A transfer that began and was cut short keeps its bytes; failing to connect, to
    // verify the peer, or to open the resource fails.
    long code = 0;
    // The code stays 0 when no response arrived. A timeout while connecting over HTTP therefore
    // fails, while one in the middle of a body after a 200 keeps its bytes.
    lib.EasyGetInfo(curl, CURLINFO_RESPONSE_CODE, &code);
    const bool opened = parts.Kind == 3 ? t.Started && (code == 125 || code == 150 || code == 226)
                                        : code >= 100;
    ok = opened && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_OPERATION_TIMEDOUT ||
                    rc == CURLE_GOT_NOTHING || rc == CURLE_WRITE_ERROR);
  }
  if (ok) {
    if (parts.Kind == 3) {
      // FTP sends no content type, so the path's extension stands in, cut to ten characters.
      std::string ext = ExtractFileExtLower(parts.Path, false);
      ContentType = ext.substr(0, 10);
    } else {
      char* type = nullptr;
      // The string belongs to the curl handle, so it is copied before the cleanup below.
      // "image/jpeg" yields "jpeg"; a type without a slash leaves ContentType as it was.
      lib.EasyGetInfo(curl, CURLINFO_CONTENT_TYPE, &type);
      if (type) {
        const std::string s(type);
        const size_t slash = s.find('/');
        if (slash != std::string::npos) ContentType = s.substr(slash + 1);
      }
    }
  }
  lib.EasyCleanup(curl);
  return ok;
}

bool LoadFromURL(TImagingIO& IO, const std::string& URL, const std::function<bool(TStream&)>& LoadFromStream) {
  // URL and the loader are copied into the task, but IO is held by reference and must outlive it.
  // The task's own result is dropped, so a later failure shows only through the abort flag and the
  // finish notification.
  if (IO.HandOver([&IO, URL, LoadFromStream] { LoadFromURL(IO, URL, LoadFromStream); })) return true;
  // An abort left from an earlier run would make OnData stop at the first block.
  IO.SetAborting(false);
  TMemoryStream stream;
  std::string contentType;
  TIEProgressEvent progress = [&IO](TObject* Sender, int32_t per) { IO.DoProgress(Sender, per); };
  if (DownloadURL(URL, stream, IO.ProxyAddress, contentType, &IO.AbortingFlag(), progress, &IO, IO.ProxyUser,
                  IO.ProxyPassword)) {
    // An abort from the progress handler hands the bytes so far on to detection.
    stream.SetPosition(0);
    return LoadFromStream(stream);
  }
  // DownloadURL sets the flag itself only for an oversized body; the other failures are marked
  // here. The loader never ran, so the finish notification is sent from here as well.
  IO.SetAborting(true);
  IO.DoFinishWork();
  return false;
}
