// Run-time binding of the internet client library.
#include "imaging/io/IEInternetLib.h"

#include <curl/curl.h>

namespace {

TIEInternetLib gLib;

constexpr long kGlobalDefault = CURL_GLOBAL_ALL;

// The entry points in the shape the callers hold them (the library's enums as int).
template <typename F, typename G>
void Take(F& fn, G* entry) {
  fn = reinterpret_cast<F>(entry);
}

}  // namespace

const TIEInternetLib& IEInternetLib() { return gLib; }

// The library is linked in rather than opened at run time: a library opened with dlopen
// brings thread-local storage that the leak checker of sanitized builds cannot walk (it
// crashed at the exit of every process that had started the unit).
void BindWinInet() {
  if (gLib.Handle) return;
  if (curl_global_init(kGlobalDefault) != CURLE_OK) return;
  TIEInternetLib lib;
  lib.Handle = reinterpret_cast<void*>(&curl_global_init);
  Take(lib.GlobalInit, &curl_global_init);
  Take(lib.GlobalCleanup, &curl_global_cleanup);
  Take(lib.EasyInit, &curl_easy_init);
  Take(lib.EasySetOpt, &curl_easy_setopt);
  Take(lib.EasyPerform, &curl_easy_perform);
  Take(lib.EasyGetInfo, &curl_easy_getinfo);
  Take(lib.EasyCleanup, &curl_easy_cleanup);
  Take(lib.EasyStrError, &curl_easy_strerror);
  gLib = lib;
}

void UnbindWinInet() {
  if (!gLib.Handle) return;
  gLib.GlobalCleanup();
  gLib = TIEInternetLib();
}
