// Images from HTTP, HTTPS and FTP addresses: the address split into host, port, user,
// password and path, and the download into a stream through the internet client library
// (IEInternetLib.h). Certificates and host names are always verified; redirects go only to
// http, https and ftp; an empty proxy address connects directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/core/util/IEProgress.h"

class TStream;
class TImagingIO;

struct TIEURLParts {
  int32_t Kind = 0;  // GetURLKind: 1 http, 2 https, 3 ftp
  std::string Host, Path, User, Password;
  int32_t Port = 0;
};

// False for another scheme, a rest without "/", credentials without ":", control bytes, port 0, a
// port past 65535 or a host longer than a DNS name. A port in letters is 80.
bool IESplitURL(const std::string& URL, TIEURLParts& Parts);

// Appends the resource's bytes to Stream. True when the transfer ran (a transfer cut short
// by the server, a stall or Aborting keeps its bytes and still counts); false when the
// address does not split, the connection, the certificate check, the request or the FTP
// open fails, or the body passes the per-image byte limit (then *Aborting is set too).
// Progress reports whole percentages of the announced length; none without one.
bool DownloadURL(const std::string& URL, TStream& Stream, const std::string& ProxyAddress, std::string& ContentType,
                 std::atomic<bool>* Aborting, const TIEProgressEvent& Progress, TObject* Sender,
                 const std::string& ProxyUser, const std::string& ProxyPassword);

// IO's LoadFromURL: downloads with IO's proxy settings and progress, then hands the bytes to
// LoadFromStream (the front end's detection and loading). On a failed download: Aborting,
// finish notification, false. With an attached bitmap and AsyncMode the whole call runs on
// an I/O thread and the answer is true at once.
bool LoadFromURL(TImagingIO& IO, const std::string& URL, const std::function<bool(TStream&)>& LoadFromStream);
