// Run-time binding of the internet client library.
#include "imaging/io/IEInternetLib.h"

#include <dlfcn.h>

namespace {

TIEInternetLib gLib;

constexpr long kGlobalDefault = 3;  // CURL_GLOBAL_SSL | CURL_GLOBAL_WIN32

template <typename F>
bool Take(void* handle, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(handle, name));
  return fn != nullptr;
}

}  // namespace

const TIEInternetLib& IEInternetLib() { return gLib; }

void BindWinInet() {
  if (gLib.Handle) return;
  // Kept loaded after the release: its TLS library may hold state that outlives it.
  void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!h) return;
  TIEInternetLib lib;
  lib.Handle = h;
  const bool all = Take(h, "curl_global_init", lib.GlobalInit) && Take(h, "curl_global_cleanup", lib.GlobalCleanup) &&
                   Take(h, "curl_easy_init", lib.EasyInit) && Take(h, "curl_easy_setopt", lib.EasySetOpt) &&
                   Take(h, "curl_easy_perform", lib.EasyPerform) && Take(h, "curl_easy_getinfo", lib.EasyGetInfo) &&
                   Take(h, "curl_easy_cleanup", lib.EasyCleanup) && Take(h, "curl_easy_strerror", lib.EasyStrError);
  if (!all || lib.GlobalInit(kGlobalDefault) != 0) {
    ::dlclose(h);
    return;
  }
  gLib = lib;
}

void UnbindWinInet() {
  if (!gLib.Handle) return;
  gLib.GlobalCleanup();
  ::dlclose(gLib.Handle);
  gLib = TIEInternetLib();
}
