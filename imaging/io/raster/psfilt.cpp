/*
 * Builds a PostScript document in a seekable stream, page by page, and recognises metafiles by
 * their first bytes. WritePSHeader leaves a page count of 0 and notes two positions in the
 * context; AddPSPage then rewrites the count in place and writes at EndPos, and WritePSTrailer
 * ends the text there. WritePSPage emits the operators and WritePSImageData the coded samples that
 * those operators decode, so the two must choose the coding by the same tests. Coded bytes collect
 * in vectors and a memory stream before they reach the output, because their count is written
 * ahead of them.
 */
#include "imaging/io/raster/psfilt.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/raster/RasterCodecSupport.h"
#include "imaging/io/tiff/IECCITT.h"

using namespace rastercodec;

namespace {

// Width of the page count in the header. A fixed width lets AddPSPage overwrite the line without
// moving the comments behind it.
constexpr int32_t kCountField = 6;

// The document comments are 7-bit clean: a title byte outside printable ASCII becomes "?".
std::string CleanTitle(const std::string& s) {
  std::string t = s;
  for (char& c : t)
    if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = '?';
  return t;
}

// "ddd mmm dd hh:nn:ss yyyy" in local time with English day and month names.
std::string CreationDate() {
  // The names come from tables rather than from strftime, whose day and month names follow the
  // locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

std::string DecimalText(int64_t v) { return std::to_string(v); }

// Appends Count bytes as one ASCII85 block; returns the group characters.
int64_t AppendAscii85(std::vector<uint8_t>& Out, const uint8_t* Src, int64_t Count) {
  // Src is coded in pieces and the results are joined in Out, behind whatever it already holds.
  // The loop body runs before Count is tested, so the encoder is also called once for empty data.
  int64_t groups = 0;
  // The encoder takes 32-bit counts; longer data goes in pieces of whole groups, the
  // closing characters only after the last.
  constexpr int64_t kPiece = int64_t(1) << 28;
  std::vector<uint8_t> piece;
  do {
    const int32_t n = int32_t(std::min(Count, kPiece));
    // Five characters for every four bytes, plus a share for line breaks and the closing
    // characters: 1200 bytes get 1500 + 40 + 16 = 1556.
    const size_t room = size_t(n) * 5 / 4 + size_t(n) / 30 + 16;
    piece.resize(room);
    const uint8_t* s = Src;
    uint8_t* d = piece.data();
    int32_t written = 0;
    int32_t len = Ascii85Encode(s, n, d, written);
    groups += written;
    Src += n;
    // Count now holds what is still to come, which is what tells the last piece from the others.
    // An end mark left between pieces would stop the decoder there.
    Count -= n;
    // Only the last piece keeps "~>" CR LF.
    if (Count > 0) len -= 4;
    Out.insert(Out.end(), piece.data(), piece.data() + len);
  } while (Count > 0);
  return groups;
}

// Each call yields a closed ASCII85 block of its own. Work is the caller's scratch buffer, kept
// between calls so that rows of equal length reuse its memory.
int64_t AppendRunLengthAscii85(std::vector<uint8_t>& Out, std::vector<uint8_t>& Work, const uint8_t* Src, int32_t Count) {
  // Run-length coding can lengthen data without repeats, so the buffer is larger than the input:
  // 100 bytes get 158.
  Work.resize(size_t(Count) * 3 / 2 + 8);
  const int32_t n = PSRunLengthEncode(Src, Count, Work.data());
  return AppendAscii85(Out, Work.data(), n);
}

}  // namespace

// The number stands at the left: 12 in a width of 6 gives "12" and four blanks. A number longer
// than Width is kept whole, not cut.
void IntToStrPadded(int64_t Value, int32_t Width, std::string& Text) {
  Text = std::to_string(Value);
  if (int32_t(Text.size()) < Width) Text.append(size_t(Width) - Text.size(), ' ');
}

std::unique_ptr<TPostScriptContext> WritePSHeader(TStream& Stream, TIOParamsVals& IOParams) {
  auto c = std::make_unique<TPostScriptContext>();
  WriteLineToStream(Stream, "%!PS-Adobe-3.0");
  WriteLineToStream(Stream, "%%Creator: Imaging");
  WriteLineToStream(Stream, "%%Title: " + CleanTitle(IOParams.PS_Title));
  WriteLineToStream(Stream, "%%CreationDate: " + CreationDate());
  WriteLineToStream(Stream, "%%DocumentData: Clean7Bit");
  WriteLineToStream(Stream, "%%LanguageLevel: 2");
  // Taken immediately before the count line is written; AddPSPage seeks here to read and replace
  // it.
  c->PagesLinePos = Stream.GetPosition();
  std::string count;
  IntToStrPadded(0, kCountField, count);
  WriteLineToStream(Stream, "%%Pages: " + count);
  WriteLineToStream(Stream, "%%BoundingBox: 0 0 " + DecimalText(int64_t(IOParams.PS_PaperWidth) - 1) + " " +
                                DecimalText(int64_t(IOParams.PS_PaperHeight) - 1));
  WriteLineToStream(Stream, "%%EndComments");
  // The first page starts here. Each added page moves EndPos on, so the stream's own position need
  // not be kept between calls.
  c->EndPos = Stream.GetPosition();
  return c;
}

void AddPSPage(TPostScriptContext& Context, TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams,
               TProgressRec& Progress) {
  // The count is read back from the document itself, since the context does not hold it. The order
  // is read, rewrite, return to EndPos, write the page, note the new end.
  Stream.SetPosition(Context.PagesLinePos);
  char line[16] = {};
  int64_t n = 1;
  // 15 bytes are the 9 of "%%Pages: " and the 6 of the count field, so the number starts at offset
  // 9.
  if (Stream.Read(line, 15) == 15) {
    std::string t(line + 9, 5);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    bool digits = !t.empty();
    for (char ch : t) digits &= ch >= '0' && ch <= '9';
    if (digits) n = std::stoll(t);
  }
  Stream.SetPosition(Context.PagesLinePos);
  std::string count;
  IntToStrPadded(n + 1, kCountField, count);
  WriteLineToStream(Stream, "%%Pages: " + count);
  // Rewriting the count left the position inside the header; without this seek the page would
  // overwrite the comments after it.
  Stream.SetPosition(Context.EndPos);
  WritePSPage(Stream, Bitmap, IOParams, Progress, int32_t(n + 1), IOParams.PS_PaperWidth, IOParams.PS_PaperHeight);
  Context.EndPos = Stream.GetPosition();
}

void WritePSTrailer(std::unique_ptr<TPostScriptContext>& Context, TStream& Stream) {
  // The context is released below, so a second call with the same pointer ends here and writes no
  // second trailer.
  if (!Context) return;
  Stream.SetPosition(Context->EndPos);
  WriteLineToStream(Stream, "%%Trailer");
  WriteLineToStream(Stream, "%%EOF");
  Context.reset();
}

void SavePSStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  std::unique_ptr<TPostScriptContext> c = WritePSHeader(Stream, IOParams);
  AddPSPage(*c, Stream, Bitmap, IOParams, Progress);
  WritePSTrailer(c, Stream);
}

void WritePSPage(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                 int32_t PageNumber, int32_t PaperWidth, int32_t PaperHeight) {
  // The page holds one-bit or colour samples: any other format goes as a colour copy.
  TIEBitmap colour;
  // The copy lives in this frame and only the local pointer is turned to it, so the caller's
  // bitmap stays as it was.
  if (Bitmap->PixelFormat() != ie1g && Bitmap->PixelFormat() != ie24RGB) {
    if (!colour.Allocate(Bitmap->Width(), Bitmap->Height(), ie24RGB)) return Progress.SetAborting();
    colour.CopyAndConvertFormat(Bitmap);
    Bitmap = &colour;
  }
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const bool oneBit = Bitmap->PixelFormat() == ie1g;
  WriteLineToStream(Stream, "%%Page: " + DecimalText(PageNumber) + " " + DecimalText(PageNumber));
  // The origin moves to the paper's top left corner and the negative height in the scale below
  // turns the y axis down, so that row 0 comes out on top. With a height of 842 and a scaled
  // height of 400, the picture runs from y 842 down to 442.
  WriteLineToStream(Stream, "0 " + DecimalText(PaperHeight) + " translate");
  int32_t nw = 0, nh = 0;
  ScaleSizeToFit(w, h, PaperWidth, PaperHeight, nw, nh);
  WriteLineToStream(Stream, DecimalText(nw) + " -" + DecimalText(nh) + " scale");
  WriteLineToStream(Stream, DecimalText(w) + " " + DecimalText(h) + " " + (oneBit ? "1" : "8"));
  WriteLineToStream(Stream, "[ " + DecimalText(w) + " 0 0 " + DecimalText(h) + " 0 0 ]");
  // These fields of the caller's parameters are overwritten to match the bitmap, whatever depth
  // was asked for; WritePSImageData and the JPEG encoder are handed them next.
  IOParams.BitsPerSample = oneBit ? 1 : 8;
  IOParams.SamplesPerPixel = oneBit ? 1 : 3;
  // The data is coded into memory first because the %%BeginData line in front of it needs the
  // count.
  TMemoryStream data;
  const int64_t n = WritePSImageData(data, Bitmap, IOParams, Progress);
  const std::string beginData = "%%BeginData:      " + DecimalText(n) + " ASCII Bytes";
  const std::string sizes = " /Columns " + DecimalText(w) + " /Rows " + DecimalText(h) +
                            " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
                            "/CCITTFaxDecode filter";
  // A colour page with any compression other than JPEG, the fax ones included, takes the
  // run-length branch. A one-bit page with a JPEG request ends in the run-length case at the
  // bottom.
  if (!oneBit && IOParams.PS_Compression == ioPS_JPEG) {
    WriteLineToStream(Stream, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
    WriteLineToStream(Stream, "false 3");
    WriteLineToStream(Stream, beginData);
    WriteLineToStream(Stream, "colorimage");
  } else if (!oneBit) {
    // Each string holds one row of one plane, w bytes.
    for (const char* c : {"r", "g", "b"})
      WriteLineToStream(Stream, std::string("/") + c + "str " + DecimalText(w) + " string def");
    // The procedures open fresh filters on every call and read one row of one plane. That is why
    // WritePSImageData writes a separate block for each plane of each row, in the order red,
    // green, blue.
    for (const char* c : {"r", "g", "b"})
      WriteLineToStream(Stream, std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + c +
                                    "str readstring pop}");
    WriteLineToStream(Stream, "true 3");
    WriteLineToStream(Stream, beginData);
    WriteLineToStream(Stream, "colorimage");
  } else {
    if (IOParams.PS_Compression == ioPS_G4FAX)
      WriteLineToStream(Stream, "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true" + sizes);
    else if (IOParams.PS_Compression == ioPS_G3FAX2D)
      WriteLineToStream(Stream, "currentfile /ASCII85Decode filter << /K 1 /BlackIs1 true" + sizes);
    else
      WriteLineToStream(Stream, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
    WriteLineToStream(Stream, beginData);
    WriteLineToStream(Stream, "image");
  }
  // Writing left the position at the end of the data, so it is rewound before the copy.
  data.SetPosition(0);
  if (data.GetSize() > 0) CopyStreamData(Stream, data, data.GetSize());
  WriteLineToStream(Stream, "%%EndData");
  WriteLineToStream(Stream, "showpage");
}

int64_t WritePSImageData(TMemoryStream& Data, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  // WritePSPage sets 1 x 1 or 8 x 3 before calling. For other callers, a gray request such as 8 x
  // 1 becomes 8 x 3 here, and four samples become three.
  if (IOParams.SamplesPerPixel == 1 && IOParams.BitsPerSample > 1) {
    IOParams.SamplesPerPixel = 3;
    IOParams.BitsPerSample = 8;
  }
  if (IOParams.SamplesPerPixel > 3) IOParams.SamplesPerPixel = 3;
  std::vector<uint8_t> out, work;
  int64_t groups = 0;
  TRowProgress prog(Progress, h);
  if (Bitmap->PixelFormat() == ie1g) {
    // Bytes that hold pixels in one row: 13 pixels take 2.
    const int32_t bpr = (w + 7) / 8;
    if (IOParams.PS_Compression == ioPS_G4FAX || IOParams.PS_Compression == ioPS_G3FAX2D) {
      TMemoryStream coded;
      TCCITTEncoderState st;
      // Stands in when the progress record carries no abort flag, because the row encoders take a
      // reference.
      std::atomic<bool> local{false};
      std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : local;
      const bool g4 = IOParams.PS_Compression == ioPS_G4FAX;
      // The coder state passes from row to row, so rows must go in order from the top. The call
      // with a null row comes once, after the last one.
      for (int32_t y = 0; y < h; ++y) {
        if (g4) EncodeG4Row(Bitmap->ScanLine(y), w, coded, 1, aborting, st);
        else EncodeG3Row2D(Bitmap->ScanLine(y), w, coded, 1, aborting, st);
      }
      if (g4) EncodeG4Row(nullptr, w, coded, 1, aborting, st);
      else EncodeG3Row2D(nullptr, w, coded, 1, aborting, st);
      groups = AppendAscii85(out, static_cast<const uint8_t*>(coded.Memory()), coded.GetSize());
    } else {
      // Run-length coding, also for a JPEG request: JPEG has no one-bit form.
      std::vector<uint8_t> all(size_t(bpr) * size_t(h));
      // The rows are packed without gaps and coded as one block, since the page opens a single
      // filter for the whole one-bit image.
      for (int32_t y = 0; y < h; ++y) {
        std::memcpy(all.data() + size_t(bpr) * size_t(y), Bitmap->ScanLine(y), size_t(bpr));
        prog.Report(y + 1);
      }
      const int64_t total = int64_t(all.size());
      work.resize(size_t(total) * 3 / 2 + 8);
      const int32_t n = PSRunLengthEncode(all.data(), int32_t(total), work.data());
      groups = AppendAscii85(out, work.data(), n);
    }
  } else if (IOParams.PS_Compression == ioPS_JPEG) {
    TMemoryStream jpeg;
    EncodeJPEGStream(jpeg, Bitmap, IOParams, Progress);
    groups = AppendAscii85(out, static_cast<const uint8_t*>(jpeg.Memory()), jpeg.GetSize());
  } else {
    std::vector<uint8_t> plane(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = Bitmap->ScanLine(y);
      // Each plane of the row becomes its own run-length and ASCII85 block, matching the three
      // procedures that WritePSPage defines.
      for (int32_t c = 2; c >= 0; --c) {  // red, green, blue of the blue-first pixels
        for (int32_t x = 0; x < w; ++x) plane[x] = s[3 * int64_t(x) + c];
        groups += AppendRunLengthAscii85(out, work, plane.data(), w);
      }
      prog.Report(y + 1);
    }
  }
  if (!out.empty()) Data.Write(out.data(), int32_t(out.size()));
  return groups;
}

bool IsEMFStream(TStream& Stream) {
  bool ok = false;
  int64_t pos = 0;
  try {
    pos = Stream.GetPosition();
    uint8_t b[108];
    ok = ReadExact(Stream, b, 108) && U32(b) == 1 && U32(b + 40) == 0x464D4520;
    Stream.SetPosition(pos);
  } catch (...) {
    // Also reached when the seek back fails, so a match already found is then withdrawn.
    ok = false;
  }
  return ok;
}

bool IsWMFStream(TStream& Stream) {
  bool ok = false;
  int64_t pos = 0;
  try {
    pos = Stream.GetPosition();
    uint8_t b[20];
    if (ReadExact(Stream, b, 20)) {
      // A placeable metafile has 22 bytes in front of the standard header. Starting from position
      // 100, the header is then read at 122, otherwise at 100 again.
      const int64_t at = U32(b) == 0x9AC6CDD7 ? 22 : 0;
      uint8_t m[18];
      Stream.SetPosition(pos + at);
      ok = ReadExact(Stream, m, 18) && U16(m) == 1 && U16(m + 2) == 9 && U16(m + 16) == 0;
    }
    Stream.SetPosition(pos);
  } catch (...) {
    ok = false;
  }
  return ok;
}
