// The internet client library (libcurl, built with OpenSSL), bound at run time when the
// image I/O unit starts and released when it stops. URL downloads go through these entry
// points; when the library cannot be loaded every pointer stays null and a download fails.
// Bound and released under the unit's start and stop, read afterwards without a lock.
#pragma once

struct TIEInternetLib {
  void* Handle = nullptr;  // from dlopen; null while unbound
  int (*GlobalInit)(long Flags) = nullptr;
  void (*GlobalCleanup)() = nullptr;
  void* (*EasyInit)() = nullptr;
  int (*EasySetOpt)(void* Handle, int Option, ...) = nullptr;
  int (*EasyPerform)(void* Handle) = nullptr;
  int (*EasyGetInfo)(void* Handle, int Info, ...) = nullptr;
  void (*EasyCleanup)(void* Handle) = nullptr;
  const char* (*EasyStrError)(int Code) = nullptr;
};

const TIEInternetLib& IEInternetLib();
// Loads the library and takes its entry points, once; nothing when already bound. When it
// cannot be loaded, or an entry point is missing, everything stays unbound.
void BindWinInet();
// When bound: ends the library's global state, releases it and forgets the entry points.
void UnbindWinInet();
