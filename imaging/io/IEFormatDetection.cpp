// Format detection: the fixed stream headers first (cheap tests over at most 128 bytes),
// then the codecs' content probes in a fixed order, then the formats registered from
// outside, then camera RAW through the external decoder.
#include "imaging/io/IEFormatDetection.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/gif/IEGIF.h"
#include "imaging/io/jpeg/jpegfilt.h"
#include "imaging/io/jpeg2000/iej2000.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/psd/IEPSD.h"
#include "imaging/io/raster/icofilt.h"
#include "imaging/io/raster/pcxfilt.h"
#include "imaging/io/raster/psfilt.h"
#include "imaging/io/raster/pxmfilt.h"
#include "imaging/io/raster/tgafilt.h"
#include "imaging/io/tiff/IETIFFWriter.h"

namespace {

std::atomic<TIEDetectProbe> gCameraRawProbe{nullptr};

// The bytes at the tested position, as far as the fixed tests look.
struct THead {
  uint8_t b[128] = {};
  int32_t n = 0;  // bytes actually read
};

// The first Count bytes read as text up to the first zero byte, equal to Literal. The text
// must end inside the bytes read, so "JFIF" over 5 bytes needs J F I F 00 and a header cut
// short by the stream's end does not match.
bool TextIs(const THead& h, int32_t Count, std::string_view Literal) {
  int32_t len = 0;
  while (len < Count && len < h.n && h.b[len] != 0) ++len;
  if (len < Count && len >= h.n) return false;  // neither a terminator nor Count characters
  return std::string_view(reinterpret_cast<const char*>(h.b), size_t(len)) == Literal;
}

// One header test over the bytes at the position and the stream's whole size.
struct TFixedTest {
  bool (*Holds)(const THead& h, int64_t Size);
  int32_t FileType;
};

// The stream headers this library writes ahead of an image, and the plain magic numbers.
const TFixedTest kFixedTests[] = {
    {[](const THead& h, int64_t s) { return s > 12 && TextIs(h, 5, "JFIF"); }, 3},
    {[](const THead& h, int64_t s) { return s > 13 && h.n >= 3 && std::memcmp(h.b, "GIF", 3) == 0; }, 2},
    {[](const THead& h, int64_t s) { return s > 12 && TextIs(h, 5, "PCX2"); }, 4},
    {[](const THead& h, int64_t s) { return s > 4 && TextIs(h, 4, "PCX"); }, 4},
    {[](const THead& h, int64_t s) { return s > 14 && h.n >= 2 && (h.b[0] | h.b[1] << 8) == 0x4D42; }, 5},
    {[](const THead& h, int64_t s) { return s > 128 && h.n >= 2 && h.b[0] == 0x0A && h.b[1] <= 5; }, 4},
    {[](const THead& h, int64_t s) { return s > 12 && TextIs(h, 5, "TIFF"); }, 1},
};

bool PlainTIFF(TStream& s) { return IsTIFFStream(s) && !IsCameraRawTIFF(s); }
bool LargerThan8AndPNG(TStream& s) { return s.GetSize() > 8 && IsPNG(s); }
bool JPEGWithin150Bytes(TStream& s) { return IsJPEG(s, true) >= 0; }

// The codecs' probes, in the order that decides between formats. Formats of other
// libraries join as one line each, in their place.
struct TProbeTest {
  bool (*Holds)(TStream& Stream);
  int32_t FileType;
};
const TProbeTest kProbeTests[] = {
    {PlainTIFF, 1},
    {LargerThan8AndPNG, 8},
    {IsICOStream, 6},
    {IsCURStream, 7},
    {IsTGAStream, 11},
    {IsPXMStream, 12},
    {IsJP2, 13},
    {IsJ2K, 14},
    {IsAVIStream, 15},
    {IsDCXStream, 19},
    {IsWMFStream, 9},
    {IsEMFStream, 10},
    {IsPSDStream, 24},
    // vector objects (25), layers (26) and layers with objects (27): the view formats' probes
    {IsIEVStream, 25},
    {IsLayersStream, 26},
    {IsAllStream, 27},
    {JPEGWithin150Bytes, 3},
};

// Puts the position back; a stream that cannot even seek is left as it is.
void Restore(TStream& Stream, int64_t P) {
  try {
    Stream.SetPosition(P);
  } catch (...) {
  }
}

}  // namespace

void IESetCameraRawProbe(TIEDetectProbe Probe) { gCameraRawProbe.store(Probe); }

bool IsAVIStream(TStream& Stream) {
  const int64_t p = Stream.GetPosition();
  uint8_t b[12] = {};
  int32_t got = 0;
  try {
    got = Stream.Read(b, 12);
  } catch (...) {
    Restore(Stream, p);
    throw;
  }
  Stream.SetPosition(p);
  return got == 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

namespace {

// Up to Count bytes from the position into Buf, the position put back; the bytes read.
int32_t PeekBytes(TStream& Stream, uint8_t* Buf, int32_t Count) {
  const int64_t p = Stream.GetPosition();
  int32_t got = 0;
  try {
    while (got < Count) {
      const int32_t n = Stream.Read(Buf + got, Count - got);
      if (n <= 0) break;
      got += n;
    }
  } catch (...) {
    Restore(Stream, p);
    throw;
  }
  Stream.SetPosition(p);
  return got;
}

}  // namespace

bool IsLayersStream(TStream& Stream) {
  uint8_t b[25] = {};
  const int32_t got = PeekBytes(Stream, b, 25);
  int32_t version = 0;
  std::memcpy(&version, b + 13, 4);
  return got == 25 && std::memcmp(b, "IMAGINGLAYERS", 13) == 0 && version > 0;
}


bool IsIEVStream(TStream& Stream) {
  uint8_t b[4] = {};
  return PeekBytes(Stream, b, 4) == 4 && std::memcmp(b, "IEV", 3) == 0 && b[3] >= 0x31 && b[3] <= 0x55;
}

bool IsAllStream(TStream& Stream) {
  const int64_t p = Stream.GetPosition();
  uint8_t b[4] = {};
  if (PeekBytes(Stream, b, 4) != 4) return false;
  int32_t offset = 0;
  std::memcpy(&offset, b, 4);
  // The layers header alone takes 25 bytes; the objects part at least its 4-byte tag.
  if (offset < p + 4 + 25 || offset > Stream.GetSize() - 4) return false;
  bool ok = false;
  try {
    Stream.SetPosition(p + 4);
    ok = IsLayersStream(Stream);
    if (ok) {
      Stream.SetPosition(offset);
      ok = IsIEVStream(Stream);
    }
  } catch (...) {
    Restore(Stream, p);
    throw;
  }
  Stream.SetPosition(p);
  return ok;
}

int32_t DetectStreamFormat(TStream& Stream) {
  int64_t P = 0;
  try {
    P = Stream.GetPosition();
  } catch (...) {
    return 0;
  }
  int32_t result = 0;
  try {
    const int64_t size = Stream.GetSize();
    THead head;
    while (head.n < int32_t(sizeof head.b)) {
      const int32_t got = Stream.Read(head.b + head.n, int32_t(sizeof head.b) - head.n);
      if (got <= 0) break;
      head.n += got;
    }
    for (const TFixedTest& t : kFixedTests)
      if (t.Holds(head, size)) {
        result = t.FileType;
        break;
      }
    for (size_t i = 0; result == 0 && i < std::size(kProbeTests); ++i) {
      Stream.SetPosition(P);
      if (kProbeTests[i].Holds(Stream)) result = kProbeTests[i].FileType;
    }
    // Formats registered from outside claim a stream after every built-in test (the
    // built-in entries carry the test that always answers no).
    if (result == 0)
      if (std::vector<TIEFileFormatInfo*>* list = FileFormatRegistry())
        for (size_t i = 0; result == 0 && i < list->size(); ++i) {
          const TIEFileFormatInfo* info = (*list)[i];
          if (!info->TryFunction) continue;
          Stream.SetPosition(P);
          if (info->TryFunction(Stream, info->FileType)) result = info->FileType;
        }
    if (result == 0)
      if (TIEDetectProbe raw = gCameraRawProbe.load()) {
        Stream.SetPosition(P);
        if (raw(Stream)) result = 20;
      }
  } catch (...) {
    // A short or failing stream, or a probe that raised: what was found so far stands.
  }
  Restore(Stream, P);
  return result;
}

int32_t DetectFileFormat(const std::string& FileName, bool VerifyExtension) {
  if (FileName.empty()) return 0;
  // Only regular files: opening a FIFO would wait for a writer, a device may never end.
  struct stat st {};
  if (::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  int32_t result = 0;
  try {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    result = DetectStreamFormat(f);
  } catch (...) {
    result = 0;
  }
  const TIEFileFormatInfo* entry = FindFileFormatByExtension(ExtractFileExtLower(FileName, false));
  if (entry && entry->FileType == 20 && result == 1) result = 20;
  if (entry && !entry->InternalFormat) {
    result = entry->FileType;
  } else if (VerifyExtension && result != 0) {
    if (!entry)
      result = 0;
    else if ((result == 6 || result == 7) && (entry->FileType == 6 || entry->FileType == 7))
      result = entry->FileType;  // the same directory layout: the extension decides
    else if (entry->FileType != result)
      result = 0;
  }
  return result;
}
