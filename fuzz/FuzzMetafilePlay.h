// Shared by the WMF and EMF fuzz targets: plays a picture twice (clipped to a small surface
// and with a clip far past it) and aborts when a pixel lands in the guard words after it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Metafile.h"

namespace FuzzMetafile {

inline void Play(const uint8_t* Data, size_t Size) {
  PlatformMetafile::TMetafile m;
  if (!m.LoadFromBytes(Data, Size)) return;
  constexpr int32_t W = 64, H = 48, Guard = 64;
  std::vector<uint32_t> px(size_t(W * H + Guard), 0x5A5A5A5A);
  const PlatformCanvas::HDC dc = PlatformCanvas::CreateMemoryDC();
  PlatformCanvas::SelectSurface(dc, PlatformFonts::TSurface{px.data(), W, H});
  m.Play(dc, PlatformCanvas::TClip{0, 0, W, H});
  m.Play(dc, PlatformCanvas::TClip{-100000, -100000, 100000, 100000});
  PlatformCanvas::DeleteDC(dc);
  for (int32_t i = 0; i < Guard; ++i)
    if (px[size_t(W * H + i)] != 0x5A5A5A5A) std::abort();
}

// The input as it stands, then behind the format's header.
inline void PlayBoth(const uint8_t* Data, size_t Size, std::vector<uint8_t> Header) {
  Play(Data, Size);
  Header.insert(Header.end(), Data, Data + Size);
  Play(Header.data(), Header.size());
}

}  // namespace FuzzMetafile
