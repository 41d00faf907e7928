/*
 * Adapts a stream object to the calls the codec library makes. The stream work runs inside
 * catch-all blocks, so an exception raised by the stream turns into a return value instead of
 * crossing into the library. Reads, writes and seeks share the wrapped stream's single position,
 * so a transfer starts where the call before it stopped.
 */
#include "imaging/core/imgutils.h"

#include <climits>

namespace {
// The stream interface moves at most 2^31-1 bytes per call.
constexpr int64_t kPiece = INT32_MAX;
}  // namespace

bool TIEVCLStreamProvider::size(int64_t& Size) {
  try {
    Size = m_stream->GetSize();
    return true;
  } catch (...) {
    return false;
  }
}

bool TIEVCLStreamProvider::seek(int64_t Offset, int32_t Origin) {
  if (Origin < 0 || Origin > 2) return true;
  try {
    m_stream->Seek(Offset, Origin == 0 ? soBeginning : Origin == 1 ? soCurrent : soEnd);
    return true;
  } catch (...) {
    return false;
  }
}

bool TIEVCLStreamProvider::tell(int64_t& Position) {
  try {
    Position = m_stream->GetPosition();
    return true;
  } catch (...) {
    return false;
  }
}

bool TIEVCLStreamProvider::silent_read(void* Buffer, int64_t Count, int64_t& Read) {
  Read = 0;
  try {
    auto* p = static_cast<uint8_t*>(Buffer);
    while (Read < Count) {
      int32_t want = int32_t(std::min<int64_t>(Count - Read, kPiece));
      int32_t got = m_stream->Read(p + Read, want);
      if (got <= 0) break;
      Read += got;
      // A short piece ends the loop and still counts as success: with 100 bytes asked and 60 left
      // the result is true and Read is 60.
      if (got < want) break;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TIEVCLStreamProvider::silent_write(const void* Buffer, int64_t Count, int64_t& Written) {
  Written = 0;
  try {
    auto* p = static_cast<const uint8_t*>(Buffer);
    while (Written < Count) {
      int32_t want = int32_t(std::min<int64_t>(Count - Written, kPiece));
      int32_t put = m_stream->Write(p + Written, want);
      if (put <= 0) break;
      Written += put;
      if (put < want) break;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TIEVCLStreamProvider::silent_getc(int32_t& Value) {
  uint8_t b = 0;
  try {
    // A byte comes back as 0 to 255, so -1 can stand for no byte.
    Value = m_stream->Read(&b, 1) == 1 ? b : -1;
  } catch (...) {
    Value = -1;
  }
  return true;
}

bool TIEVCLStreamProvider::eof(int32_t& Value) {
  try {
    Value = m_stream->GetPosition() == m_stream->GetSize() ? -1 : 0;
    return true;
  } catch (...) {
    return false;
  }
}
