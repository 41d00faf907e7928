// Closing or skipping a sub-chunk of a settings stream after its reader failed: a damaged
// chunk must not stop the rest of the stream from loading, so the stream's own complaint
// about the chunk's end is swallowed.
#pragma once

#include "framework/DNFStreamInt.h"

inline void EndSubChunkQuietly(const IPtr<IDNFStream>& Stream) {
  try {
    Stream->EndSubChunk();
  } catch (...) {
  }
}

inline void SkipSubChunkQuietly(const IPtr<IDNFStream>& Stream) {
  try {
    Stream->SkipSubChunk();
  } catch (...) {
  }
}
