// The internet client library (libcurl, built with OpenSSL), bound when the image I/O unit
// starts and released when it stops. URL downloads go through these entry
// points; when the library cannot be loaded every pointer stays null and a download fails.
// Bound and released under the unit's start and stop, read afterwards without a lock.
#pragma once

struct TIEInternetLib {
  void* Handle = nullptr;  // non-null while bound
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
// Starts the library's global state and takes its entry points, once; nothing when already
// bound. When the library cannot start, everything stays unbound.
void BindWinInet();
// When bound: ends the library's global state, releases it and forgets the entry points.
void UnbindWinInet();
