// The bitmap's BMP stream form, its files and the "Data" property of component streaming.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "platform/Resources.h"
#include "raster/Raster32.Helpers.h"
#include "raster/Raster32.h"

namespace {

constexpr int32_t kFileHeaderSize = 14;
constexpr int32_t kInfoHeaderSize = 40;
constexpr int32_t kHeaderBytes = kFileHeaderSize + kInfoHeaderSize;  // 54

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

[[noreturn]] void RaiseUnsupported() { throw EBitmapException("Unsupported bitmap format"); }

// One colour channel of a bit-field pixel: a contiguous mask scaled to 8 bits.
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;

  explicit TChannel(uint32_t mask) : Mask(mask) {
    if (!mask) return;
    Shift = __builtin_ctz(mask);
    const uint32_t m = mask >> Shift;
    if ((m & (m + 1)) != 0) RaiseUnsupported();
    Bits = __builtin_popcount(m);
  }
  uint32_t Get(uint32_t pixel, uint32_t absent) const {
    if (!Mask) return absent;
    const uint32_t v = (pixel & Mask) >> Shift;
    if (Bits >= 8) return v >> (Bits - 8);
    const uint32_t max = (1u << Bits) - 1;
    return (v * 255 + max / 2) / max;
  }
};

// Bytes from the position to the end; a stream that cannot tell gives 0.
int64_t Remaining(TStream& Stream) {
  const int64_t pos = Stream.GetPosition();
  const int64_t size = Stream.GetSize();
  return pos >= 0 && size > pos ? size - pos : 0;
}

void ReadBmp(TCustomBitmap32& Bmp, TStream& Stream) {
  const int64_t start = Stream.GetPosition();
  uint8_t h[kHeaderBytes];
  Stream.ReadBuffer(h, kHeaderBytes);
  if (h[0] != 'B' || h[1] != 'M') RaiseUnsupported();
  const uint32_t offset = GetU32(h + 10);
  const uint32_t headerSize = GetU32(h + 14);
  const int32_t width = static_cast<int32_t>(GetU32(h + 18));
  const int32_t height = static_cast<int32_t>(GetU32(h + 22));
  const uint16_t planes = GetU16(h + 26);
  const uint16_t bitCount = GetU16(h + 28);
  const uint32_t compression = GetU32(h + 30);
  // A bitmap has exactly one plane; any other count is not a form we know.
  if (headerSize < static_cast<uint32_t>(kInfoHeaderSize) || planes != 1) RaiseUnsupported();
  if (width < 0 || height == INT32_MIN) throw EBitmapException("Invalid bitmap header");

  const bool raw32 = bitCount == 32 && compression == BI_RGB;
  const bool raw24 = bitCount == 24 && compression == BI_RGB;
  const bool fields = bitCount == 32 && (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS);
  if (!raw32 && !raw24 && !fields) RaiseUnsupported();

  // The masks follow the 40-byte header, inside a larger header or after a plain one.
  int64_t consumed = kHeaderBytes;
  uint32_t masks[4] = {0, 0, 0, 0};
  int64_t headersEnd = kFileHeaderSize + static_cast<int64_t>(headerSize);
  if (fields) {
    const bool withAlpha = headerSize >= 56 || compression == BI_ALPHABITFIELDS;
    const int count = withAlpha ? 4 : 3;
    uint8_t m[16];
    Stream.ReadBuffer(m, 4 * count);
    consumed += 4 * count;
    for (int i = 0; i < count; ++i) masks[i] = GetU32(m + 4 * i);
    // Without any colour mask the pixels hold no colour to read.
    if ((masks[0] | masks[1] | masks[2]) == 0) RaiseUnsupported();
    if (headerSize == static_cast<uint32_t>(kInfoHeaderSize)) headersEnd += 4 * count;
  }

  // The pixels begin where the header says; an offset pointing into the headers (which
  // careless writers leave at 0) means right after them.
  const int64_t dataStart = std::max<int64_t>(offset, headersEnd);
  if (dataStart > consumed) {
    const int64_t target = start + dataStart;
    if (Stream.Seek(dataStart - consumed, soCurrent) != target) throw EReadError(RTLConsts::SReadError);
  }

  const int32_t rows = height < 0 ? -height : height;
  const int64_t rowBytes = bitCount == 32 ? int64_t(width) * 4 : (int64_t(width) * 3 + 3) & ~int64_t(3);
  // A header that promises more than the stream holds ends here, before any allocation.
  if (rowBytes > 0 && rows > Remaining(Stream) / rowBytes) throw EReadError(RTLConsts::SReadError);
  const int64_t need = rowBytes * rows;
  const TChannel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

  Bmp.SetSize(width, rows);
  if (width == 0 || rows == 0) return;

  if (raw32) {
    if (height <= 0) {
      Stream.ReadBuffer(Bmp.Bits(), need);
    } else {
      for (int32_t y = rows - 1; y >= 0; --y) Stream.ReadBuffer(Bmp.ScanLine(y), rowBytes);
    }
    return;
  }

  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int32_t i = 0; i < rows; ++i) {
    Stream.ReadBuffer(row.data(), rowBytes);
    PColor32 dst = Bmp.ScanLine(height > 0 ? rows - 1 - i : i);
    const uint8_t* src = row.data();
    if (raw24) {
      for (int32_t x = 0; x < width; ++x, src += 3) dst[x] = RGBAToColor32(src[2], src[1], src[0], 255);
    } else {
      for (int32_t x = 0; x < width; ++x, src += 4) {
        const uint32_t px = GetU32(src);
        dst[x] = (alpha.Get(px, 255) << 24) | (red.Get(px, 0) << 16) | (green.Get(px, 0) << 8) | blue.Get(px, 0);
      }
    }
  }
}

}  // namespace

void TCustomBitmap32::SaveToStream(TStream& Stream, bool SaveTopDown) {
  const uint64_t imageBytes = static_cast<uint64_t>(PixelCount(FWidth, FHeight)) * 4;
  uint8_t h[kHeaderBytes] = {};
  h[0] = 'B';
  h[1] = 'M';
  PutU32(h + 2, static_cast<uint32_t>(kHeaderBytes + imageBytes));
  PutU32(h + 10, kHeaderBytes);
  PutU32(h + 14, kInfoHeaderSize);
  PutU32(h + 18, static_cast<uint32_t>(FWidth));
  PutU32(h + 22, static_cast<uint32_t>(SaveTopDown ? FHeight : -FHeight));
  PutU16(h + 26, 1);
  PutU16(h + 28, 32);
  PutU32(h + 34, static_cast<uint32_t>(imageBytes));
  Stream.WriteBuffer(h, kHeaderBytes);
  if (imageBytes == 0 || !FBits) return;
  if (SaveTopDown) {
    for (int32_t y = FHeight - 1; y >= 0; --y) Stream.WriteBuffer(ScanLine(y), int64_t(FWidth) * 4);
  } else {
    Stream.WriteBuffer(FBits, static_cast<int64_t>(imageBytes));
  }
}

void TCustomBitmap32::LoadFromStream(TStream& Stream) {
  try {
    ReadBmp(*this, Stream);
  } catch (...) {
    Changed();
    throw;
  }
  Changed();
}

void TCustomBitmap32::SaveToFile(const std::string& FileName, bool SaveTopDown) {
  // A failed save never destroys an existing file: the save file writes beside it, then
  // renames (a link stays a link, the mode and owner stay the old file's); a failed write
  // (a full disk, the file size limit) is raised with the file's name and the cause.
  TSaveFile::Save(FileName, [&](TStream& Stream) { SaveToStream(Stream, SaveTopDown); });
}

void TCustomBitmap32::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  uint8_t h[kHeaderBytes];
  const int32_t n = stream.Read(h, kHeaderBytes);
  // Other picture formats have their loaders; this reads the BMP form only.
  if (n < 2 || h[0] != 'B' || h[1] != 'M') RaiseUnsupported();
  stream.Seek(-n, soCurrent);
  LoadFromStream(stream);
}

void TCustomBitmap32::LoadFromResourceName(NativeUInt /*Instance*/, const std::string& ResName) {
  try {
    const std::span<const uint8_t> dib = FindResource(RT_BITMAP, ResName);
    if (!dib.data()) throw EBitmapException(Format(LoadResString("Ressource %s wurde nicht gefunden"), ResName));
    // A bitmap resource is the file form without its file header: the pixels follow the
    // info header, its masks and its colour table.
    uint32_t offset = kFileHeaderSize;
    if (dib.size() >= 36) {
      const uint32_t headerSize = GetU32(dib.data());
      const uint16_t bitCount = GetU16(dib.data() + 14);
      const uint32_t compression = GetU32(dib.data() + 16);
      uint32_t colours = GetU32(dib.data() + 32);
      if (colours == 0 && bitCount <= 8) colours = 1u << bitCount;
      uint32_t masks = 0;
      if (headerSize == static_cast<uint32_t>(kInfoHeaderSize))
        masks = compression == BI_BITFIELDS ? 12 : compression == BI_ALPHABITFIELDS ? 16 : 0;
      offset += std::min<uint32_t>(headerSize, 0x10000) + masks + 4 * std::min<uint32_t>(colours, 256);
    }
    uint8_t h[kFileHeaderSize] = {'B', 'M'};
    PutU32(h + 2, static_cast<uint32_t>(kFileHeaderSize + dib.size()));
    PutU32(h + 10, offset);
    TMemoryStream stream;
    stream.WriteBuffer(h, kFileHeaderSize);
    stream.WriteBuffer(dib.data(), static_cast<int64_t>(dib.size()));
    stream.SetPosition(0);
    ReadBmp(*this, stream);
  } catch (...) {
    Changed();
    throw;
  }
  Changed();
}

void TCustomBitmap32::LoadFromResourceID(NativeUInt Instance, int32_t ResID) {
  LoadFromResourceName(Instance, std::to_string(ResID));
}

void TCustomBitmap32::WriteDataProperty(TStream& Stream) {
  uint8_t h[8];
  PutU32(h, static_cast<uint32_t>(FWidth));
  PutU32(h + 4, static_cast<uint32_t>(FHeight));
  Stream.WriteBuffer(h, 8);
  if (FBits) Stream.WriteBuffer(FBits, static_cast<int64_t>(PixelCount(FWidth, FHeight) * 4));
}

void TCustomBitmap32::ReadDataProperty(TStream& Stream) {
  try {
    uint8_t h[8];
    Stream.ReadBuffer(h, 8);
    const int32_t w = static_cast<int32_t>(GetU32(h)), hgt = static_cast<int32_t>(GetU32(h + 4));
    const int64_t remaining = Remaining(Stream);
    const size_t pixels = PixelCount(w, hgt);
    if (pixels > static_cast<uint64_t>(remaining) / 4) throw EReadError(RTLConsts::SReadError);
    SetSize(w, hgt);
    if (pixels && FBits) Stream.ReadBuffer(FBits, static_cast<int64_t>(pixels * 4));
  } catch (...) {
    Changed();
    throw;
  }
  Changed();
}
