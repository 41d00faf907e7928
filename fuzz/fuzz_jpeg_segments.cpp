// The JPEG segment walk on arbitrary bytes: every marker, the end-of-image search (in
// memory and through a stream that is read in pieces), the length measurement, the block
// tests, the Adobe blocks of APP13 segments and the APP1 rewrite. Besides not crashing:
// reported segments lie inside the data, and both EOI searches agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.GraphicSave.h"
#include "metadata/Vesk.Exif.JPEG.h"

namespace fuzz_jpeg_segments {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A read-only stream over memory that is not a memory stream.
class TPlainStream : public TStream {
 public:
  TPlainStream(const uint8_t* d, size_t n) : FData(d), FSize(int64_t(n)) {}
  int32_t Read(void* buffer, int32_t count) override {
    if (FPos < 0 || FPos >= FSize || count <= 0) return 0;
    int32_t n = int32_t(std::min<int64_t>(count, FSize - FPos));
    std::memcpy(buffer, FData + FPos, size_t(n));
    FPos += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = (origin == soBeginning ? 0 : origin == soCurrent ? FPos : FSize) + offset;
    return FPos;
  }
  void SetSize(int64_t) override {}

 private:
  const uint8_t* FData;
  int64_t FSize, FPos = 0;
};

int64_t Measure(TStream& s, bool zero) {
  try {
    return MeasureJPEGStream(s, zero);
  } catch (const Exception&) {
    return -1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream mem(data, int32_t(size));
  TPlainStream plain(data, size);
  Check(Measure(mem, true) == Measure(plain, true));
  Check(Measure(mem, false) == Measure(plain, false));

  try {
    mem.SetPosition(0);
    IPtr<IJPEGHeaderParser> p = CreateJPEGHeaderParser(&mem, TJPEGMarkers::All(), soReference);
    while (p->MoveNext()) {
      IPtr<IFoundJPEGSegment> seg = p->Current();
      Check(seg->Offset() >= 2 && seg->Offset() + seg->TotalSize() <= int64_t(size));
      seg->IsExifBlock(true);
      seg->IsXMPBlock(false);
      if (seg->IsIPTCBlock(true)) Check(seg->MarkerNum() == jmAPP13);
      IPtr<IAdobeResBlockEnumerator> e = seg->GetEnumerator();
      while (e->MoveNext()) {
        IPtr<IAdobeResBlock> b = e->Current();
        Check(b->Data().GetSize() <= int64_t(size));
        b->IsIPTCBlock(false);
      }
    }
  } catch (const Exception&) {
  }

  try {
    TMemoryStream out;
    mem.SetPosition(0);
    RewriteJPEGApp1Segments(mem, out, nullptr, nullptr);
    Check(out.GetSize() <= int64_t(size));
  } catch (const Exception&) {
  }
  return 0;
}

}  // namespace fuzz_jpeg_segments
