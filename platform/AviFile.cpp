/*
 * Reads and writes AVI files with one video stream; reading works on a file or on a copy in
 * memory. Parse picks the first usable video stream and collects the movie lists, WalkMovie turns
 * their chunks into a frame table and a list of palettes, and ReadFrame fetches a frame by number
 * from these. The writer reserves a zeroed header area, appends chunks while keeping an index, and
 * on Close adds the index, fills in the headers and commits the new file. SetFormat belongs before
 * the first frame, and again before a frame whose colours differ.
 */
#include "platform/AviFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// AVI numbers are little-endian; putting them together byte by byte works on any host and at any
// alignment.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
// Overwrites four bytes in place, for sizes that are known only after what they measure has been
// built.
void Set32(uint8_t* p, uint32_t x) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(x >> (8 * i));
}

constexpr uint32_t kRIFF = AviFourCC("RIFF"), kLIST = AviFourCC("LIST"), kAVI = AviFourCC("AVI "),
                   kAVIX = AviFourCC("AVIX"), kHdrl = AviFourCC("hdrl"), kStrl = AviFourCC("strl"),
                   kStrh = AviFourCC("strh"), kStrf = AviFourCC("strf"), kMovi = AviFourCC("movi"),
                   kRec = AviFourCC("rec "), kVids = AviFourCC("vids"), kIdx1 = AviFourCC("idx1"),
                   kJunk = AviFourCC("JUNK"), kAvih = AviFourCC("avih");
constexpr int kMaxDepth = 8;     // nested "rec " lists
constexpr uint32_t kMaxStreams = 100;  // two decimal digits name a stream's chunks

// The colour-table entries a bitmap header carries in a format of Size bytes.
uint32_t TableEntries(const std::vector<uint8_t>& f) {
  if (f.size() < 40) return 0;
  // The header size comes from the file; capping it at the format's length keeps the subtraction
  // below from wrapping.
  const uint32_t hdr = std::min<uint32_t>(Get32(f.data()), uint32_t(f.size()));
  const uint16_t bits = Get16(f.data() + 14);
  if (bits > 8) return 0;
  uint32_t n = Get32(f.data() + 32);
  // A count of zero means the full table, 256 entries at 8 bits. The result is then cut to what is
  // really there: a 1064-byte format with a 40-byte header has room for (1064 - 40) / 4 = 256, a
  // bare 40-byte header for none.
  if (n == 0 || n > (1u << bits)) n = 1u << bits;
  return std::min<uint32_t>(n, uint32_t((f.size() - hdr) / 4));
}

}  // namespace

// ---- reader -----------------------------------------------------------------------------

bool TAviReader::Open(const std::string& FileName) {
  Close();
  fFile = std::fopen(FileName.c_str(), "rb");
  if (!fFile) return false;
  struct stat st {};
  // Directories and pipes are turned away: the parser needs a fixed size and free seeking.
  if (fstat(fileno(fFile), &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return false;
  }
  fFileSize = uint64_t(st.st_size);
  if (!Parse()) {
    Close();
    return false;
  }
  return true;
}

bool TAviReader::OpenMemory(const uint8_t* Data, size_t Size) {
  Close();
  // The bytes are copied, so the caller's buffer need not outlive this call.
  fMemory.assign(Data, Data + Size);
  fInMemory = true;
  fFileSize = Size;
  if (!Parse()) {
    Close();
    return false;
  }
  return true;
}

void TAviReader::Close() {
  // Also the clean-up after a failed open, so it has to cope with a reader that is only partly set
  // up.
  if (fFile) std::fclose(fFile);
  fFile = nullptr;
  fMemory.clear();
  fInMemory = false;
  fOpen = false;
  fInfo = {};
  fFormat.clear();
  fFrames.clear();
  fPalettes.clear();
  fFileSize = 0;
}

uint32_t TAviReader::Compression() const { return fFormat.size() >= 40 ? Get32(fFormat.data() + 16) : 0; }

bool TAviReader::ReadAt(uint64_t Offset, void* Dest, size_t Size) {
  // Comparing with the room left avoids a sum that could wrap. With 110 bytes in all, offset 100
  // and size 20, 20 exceeds the 10 left and the read fails.
  if (Offset > fFileSize || Size > fFileSize - Offset) return false;
  if (fInMemory) {
    if (Size) std::memcpy(Dest, fMemory.data() + Offset, Size);
    return true;
  }
  if (fseeko(fFile, off_t(Offset), SEEK_SET) != 0) return false;
  return std::fread(Dest, 1, Size, fFile) == Size;
}

bool TAviReader::Parse() {
  uint8_t h[12];
  if (!ReadAt(0, h, 12) || Get32(h) != kRIFF || Get32(h + 8) != kAVI) return false;
  // The RIFF size does not count its own eight-byte head. A file cut short ends at its real size
  // instead.
  const uint64_t riffEnd = std::min<uint64_t>(fFileSize, 8 + uint64_t(Get32(h + 4)));
  // Top level: the header list, then the movie list (and idx1, junk); the movie lists of
  // further "AVIX" RIFF chunks follow the first.
  bool haveStream = false;
  std::vector<std::pair<uint64_t, uint64_t>> movies;
  uint64_t pos = 12, end = riffEnd;
  for (int riffs = 0; riffs < 1024;) {
    while (pos + 8 <= end) {
      uint8_t c[12];
      if (!ReadAt(pos, c, 8)) break;
      const uint32_t id = Get32(c);
      const uint64_t size = Get32(c + 4);
      // Chunks start on even offsets: a body at 20 with size 5 is followed by the next chunk at
      // 26. The 64-bit sums hold any 32-bit size without wrapping.
      const uint64_t body = pos + 8, next = body + size + (size & 1);
      const uint64_t bodyEnd = std::min(body + size, end);
      if (id == kLIST && size >= 4 && ReadAt(body, c + 8, 4)) {
        const uint32_t type = Get32(c + 8);
        if (type == kHdrl && !haveStream) {
          // Stream lists inside; the first video stream with a bitmap format is ours.
          uint64_t p = body + 4;
          // Counts each stream list, video or not, because the number names the stream's chunks:
          // with sound first and video second, the video chunks begin with "01".
          uint32_t streamNo = 0;
          while (p + 8 <= bodyEnd && !haveStream && streamNo < kMaxStreams) {
            uint8_t s[12];
            if (!ReadAt(p, s, 8)) break;
            const uint64_t ssize = Get32(s + 4), sbody = p + 8, snext = sbody + ssize + (ssize & 1);
            const uint64_t sEnd = std::min(sbody + ssize, bodyEnd);
            if (Get32(s) == kLIST && ssize >= 4 && ReadAt(sbody, s + 8, 4) && Get32(s + 8) == kStrl) {
              TAviStreamInfoW_Ex info;
              std::vector<uint8_t> format;
              bool haveHeader = false;
              uint64_t q = sbody + 4;
              while (q + 8 <= sEnd) {
                uint8_t k[8];
                if (!ReadAt(q, k, 8)) break;
                const uint64_t ksize = Get32(k + 4), kbody = q + 8;
                // What was gathered before the broken chunk still counts.
                if (kbody + ksize > sEnd) break;  // a chunk past its list
                // 48 bytes reach to the end of dwSampleSize; the frame rectangle, four 16-bit
                // values, needs all 56.
                if (Get32(k) == kStrh && ksize >= 48) {
                  uint8_t b[56] = {};
                  if (!ReadAt(kbody, b, std::min<uint64_t>(ksize, 56))) break;
                  info.fccType = Get32(b);
                  info.fccHandler = Get32(b + 4);
                  info.dwFlags = Get32(b + 8);
                  info.wPriority = Get16(b + 12);
                  info.wLanguage = Get16(b + 14);
                  info.dwInitialFrames = Get32(b + 16);
                  info.dwScale = Get32(b + 20);
                  info.dwRate = Get32(b + 24);
                  info.dwStart = Get32(b + 28);
                  info.dwLength = Get32(b + 32);
                  info.dwSuggestedBufferSize = Get32(b + 36);
                  info.dwQuality = Get32(b + 40);
                  info.dwSampleSize = Get32(b + 44);
                  if (ksize >= 56)
                    for (int i = 0; i < 4; ++i) info.rcFrame[i] = int16_t(Get16(b + 48 + 2 * i));
                  haveHeader = true;
                } else if (Get32(k) == kStrf && ksize >= 40 && ksize <= 40 + 4096) {
                  // The size limits above bound this allocation, whatever the file claims.
                  format.resize(size_t(ksize));
                  if (!ReadAt(kbody, format.data(), format.size())) format.clear();
                }
                q = kbody + ksize + (ksize & 1);
              }
              // Checked after the whole list has been read, so header and format may come in
              // either order. ReadFrame relies on both forty-byte minimums.
              if (haveHeader && info.fccType == kVids && format.size() >= 40 && Get32(format.data()) >= 40) {
                fInfo = info;
                fFormat = std::move(format);
                fStreamNo = streamNo;
                haveStream = true;
              }
              ++streamNo;
            }
            p = snext;
          }
        } else if (type == kMovi) {
          // Walked later, once the stream number and format are known. The start skips the
          // four-byte list type.
          movies.emplace_back(body + 4, bodyEnd);
        }
      }
      if (next <= pos) break;
      pos = next;
    }
    // A following RIFF "AVIX" chunk carries more of the movie.
    pos = end + (end & 1);
    uint8_t r[12];
    if (pos + 12 > fFileSize || !ReadAt(pos, r, 12) || Get32(r) != kRIFF || Get32(r + 8) != kAVIX) break;
    end = std::min<uint64_t>(fFileSize, pos + 8 + uint64_t(Get32(r + 4)));
    pos += 12;
    ++riffs;
  }
  if (!haveStream) return false;
  // File order is frame order. A file with a video stream but no frames still opens.
  for (auto& [a, b] : movies) WalkMovie(a, b, 0);
  fOpen = true;
  return true;
}

void TAviReader::WalkMovie(uint64_t Start, uint64_t End, int Depth) {
  // Lists nest by recursion, so the depth limit bounds the stack a file can use.
  if (Depth > kMaxDepth) return;
  // Stream 12 gives '1' and '2'. Parse keeps the number below 100, so two digits are enough.
  const uint8_t d0 = uint8_t('0' + fStreamNo / 10), d1 = uint8_t('0' + fStreamNo % 10);
  uint64_t pos = Start;
  while (pos + 8 <= End) {
    uint8_t c[12];
    if (!ReadAt(pos, c, 8)) return;
    const uint64_t size = Get32(c + 4), body = pos + 8;
    if (body + size > End) return;  // cut short: the frames before stay
    if (Get32(c) == kLIST) {
      if (size >= 4 && ReadAt(body, c + 8, 4) && Get32(c + 8) == kRec) WalkMovie(body + 4, body + size, Depth + 1);
    } else if (c[0] == d0 && c[1] == d1) {
      if ((c[2] == 'd' && (c[3] == 'b' || c[3] == 'c'))) {
        TFrame f;
        if (size == 0) {
          // A dropped frame shows the one before it.
          if (!fFrames.empty()) f = fFrames.back();
        } else {
          f.Offset = body;
          f.Size = uint32_t(size);
          // The index of the newest palette; UINT32_MAX stands for the table in the format itself.
          f.Palette = fPalettes.empty() ? UINT32_MAX : uint32_t(fPalettes.size() - 1);
        }
        fFrames.push_back(f);
      } else if (c[2] == 'p' && c[3] == 'c' && size >= 4) {
        // A palette change: entries from bFirstEntry on, PALETTEENTRY red, green, blue, flags.
        const uint32_t entries = TableEntries(fFormat);
        // A non-zero entry count also proves that the header size lies inside the format with the
        // table behind it, which the iterators below depend on.
        if (entries && size <= 4 + 256 * 4) {
          std::vector<uint8_t> pc(static_cast<size_t>(size));
          if (!ReadAt(body, pc.data(), pc.size())) return;
          // Each change starts from the table in force and is stored as a full table. Frames can
          // then be read in any order without replaying earlier changes.
          std::vector<uint8_t> table =
              fPalettes.empty() ? std::vector<uint8_t>(fFormat.begin() + Get32(fFormat.data()),
                                                       fFormat.begin() + Get32(fFormat.data()) + entries * 4)
                                : fPalettes.back();
          const uint32_t first = pc[0];
          // The count is a single byte, so 0 stands for 256. It is then cut to the entries the
          // chunk holds, and the loop stops at the end of the table.
          uint32_t count = pc[1] ? pc[1] : 256;
          count = std::min<uint32_t>(count, uint32_t((size - 4) / 4));
          for (uint32_t i = 0; i < count && first + i < entries; ++i) {
            uint8_t* t = table.data() + 4 * (first + i);
            const uint8_t* e = pc.data() + 4 + 4 * i;
            // The file has red first, a bitmap's colour table blue first.
            t[0] = e[2];
            t[1] = e[1];
            t[2] = e[0];
            t[3] = 0;
          }
          fPalettes.push_back(std::move(table));
        }
      }
    }
    pos = body + size + (size & 1);
  }
}

bool TAviReader::ReadFrame(uint32_t Index, std::vector<uint8_t>& Out, bool& Coded) {
  Out.clear();
  Coded = false;
  if (!fOpen || Index >= fFrames.size()) return false;
  const TFrame& f = fFrames[Index];
  if (f.Size == 0) return false;
  const uint32_t compression = Compression();
  // Compressed data is handed out as stored, without a header; Coded tells the caller which of the
  // two forms Out holds.
  if (compression != 0) {
    Coded = true;
    Out.resize(f.Size);
    if (!ReadAt(f.Offset, Out.data(), Out.size())) {
      Out.clear();
      return false;
    }
    return true;
  }
  // Uncompressed: the header of the format, its colour table (or the one a palette change
  // put in force), then the rows.
  const uint32_t hdr = std::min<uint32_t>(Get32(fFormat.data()), uint32_t(fFormat.size()));
  const uint32_t entries = TableEntries(fFormat);
  const int64_t width = int32_t(Get32(fFormat.data() + 4));
  const int64_t height = int32_t(Get32(fFormat.data() + 8));
  const uint32_t bits = Get16(fFormat.data() + 14);
  // A negative height means rows stored top down and is allowed; the size check below uses its
  // absolute value.
  if (width <= 0 || height == 0 || bits == 0) return false;
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
  // 16 bytes.
  const uint64_t rowBytes = ((uint64_t(width) * bits + 31) / 32) * 4;
  if (rowBytes * uint64_t(height < 0 ? -height : height) > f.Size) return false;
  // The result is one block of header, colour table and pixels. The table entries are multiplied
  // by four, as each is blue, green, red and a zero.
  Out.resize(size_t(hdr) + entries * 4 + f.Size);
  std::memcpy(Out.data(), fFormat.data(), hdr);
  // The header fields are rewritten to match this block, as the stream's own values may be zero or
  // describe something else.
  Set32(Out.data(), hdr);
  Set32(Out.data() + 20, f.Size);  // biSizeImage
  Set32(Out.data() + 32, entries);  // biClrUsed
  if (entries) {
    const uint8_t* table = f.Palette != UINT32_MAX ? fPalettes[f.Palette].data() : fFormat.data() + hdr;
    std::memcpy(Out.data() + hdr, table, entries * 4);
  }
  if (!ReadAt(f.Offset, Out.data() + hdr + entries * 4, f.Size)) {
    Out.clear();
    return false;
  }
  return true;
}

// ---- writer -----------------------------------------------------------------------------

namespace {
// The headers are written last into a fixed area before the movie list; a JUNK chunk fills
// what they leave.
constexpr uint64_t kMovieList = 4084;  // "LIST" size "movi" at 4084, the first frame at 4096
}  // namespace

bool TAviWriter::Create(const std::string& FileName, const TAviStreamInfoW_Ex& Info) {
  // A file still open is finished and put in place first.
  Close();
  fInfo = Info;
  fFailed = false;
  fFormat.clear();
  fIndex.clear();
  fMaxChunk = 0;
  // A new file beside the target, renamed over it when complete (a link stays a link, the
  // mode and owner stay the old file's).
  if (!fReplace.Begin(FileName)) return false;
  fFile = fdopen(fReplace.Fd(), "w+b");
  if (!fFile) {
    fReplace.Discard();
    return false;
  }
  // The FILE made by fdopen now has the descriptor, and the fclose in Close will close it.
  fReplace.ReleaseFd();
  // Zeros hold the place of the headers and the movie list's head, so the first chunk lands at
  // 4084 + 12 = 4096.
  std::vector<uint8_t> zero(size_t(kMovieList + 12), 0);
  fPos = 0;
  Put(zero.data(), zero.size());
  return !fFailed;
}

bool TAviWriter::Put(const void* p, size_t n) {
  if (fFailed || !fFile) return false;
  // A failure sticks: later writes do nothing, and Close then discards the new file instead of
  // committing it.
  if (n && std::fwrite(p, 1, n, fFile) != n) fFailed = true;
  fPos += n;
  return !fFailed;
}

void TAviWriter::SetFormat(const uint8_t* Format, size_t Size) {
  if (!fFile || Size < 40) return;
  std::vector<uint8_t> f(Format, Format + Size);
  // The first format is kept for the stream header. Later calls can change colours only; a new
  // size or depth is not taken over.
  if (fFormat.empty()) {
    fFormat = std::move(f);
    return;
  }
  const uint32_t oldEntries = TableEntries(fFormat), entries = TableEntries(f);
  if (!oldEntries || !entries) return;
  const uint32_t oldHdr = Get32(fFormat.data()), hdr = Get32(f.data());
  const uint32_t n = std::min(oldEntries, entries);
  // Compared with the colours last written, so a repeated palette adds no chunk.
  const uint8_t* current = fPalette.empty() ? fFormat.data() + oldHdr : fPalette.data();
  if (std::memcmp(current, f.data() + hdr, n * 4) == 0) return;
  // A palette change chunk ("00pc"): first entry 0, all entries, PALETTEENTRY order.
  std::vector<uint8_t> pc;
  pc.push_back(0);
  // 256 does not fit in a byte and is written as 0, which the reader turns back into 256.
  pc.push_back(uint8_t(n == 256 ? 0 : n));
  Put16(pc, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* q = f.data() + hdr + 4 * i;
    pc.push_back(q[2]);
    pc.push_back(q[1]);
    pc.push_back(q[0]);
    pc.push_back(0);
  }
  fPalette.assign(f.data() + hdr, f.data() + hdr + n * 4);
  std::vector<uint8_t> head;
  Put32(head, AviFourCC("00pc"));
  Put32(head, uint32_t(pc.size()));
  const uint64_t at = fPos;
  // No pad byte is needed: 4 + 4 * n is even for any n.
  Put(head.data(), head.size());
  Put(pc.data(), pc.size());
  // Index offsets count from the "movi" type at 4092, so a chunk at 4096 is entered as 4.
  fIndex.push_back({AviFourCC("00pc"), 0x100, uint32_t(at - (kMovieList + 8)), uint32_t(pc.size())});
  fPaletteChanges = true;
}

bool TAviWriter::WriteFrame(const uint8_t* Data, size_t Size) {
  if (!fFile || fFailed || Size > UINT32_MAX - 16) return false;
  // The frame is marked as compressed only if both the handler and the format say so; without a
  // format it goes out as "00db".
  const bool coded = fInfo.fccHandler != 0 && fInfo.fccHandler != AviFourCC("DIB ") && fFormat.size() >= 40 &&
                     Get32(fFormat.data() + 16) != 0;
  const uint32_t id = AviFourCC(coded ? "00dc" : "00db");
  std::vector<uint8_t> head;
  Put32(head, id);
  Put32(head, uint32_t(Size));
  const uint64_t at = fPos;
  // Sizes and offsets are 32-bit. The sum allows for the chunk head, the data, a pad byte and 16
  // index bytes per entry. Refusing here does not set fFailed, so the frames already written can
  // still be saved.
  if (at + 8 + Size + 1 + 16 * (fIndex.size() + 1) > UINT32_MAX) return false;  // one RIFF holds it all
  Put(head.data(), head.size());
  Put(Data, Size);
  // An odd frame gets a pad byte so that the next chunk starts on an even offset; the recorded
  // size leaves it out.
  if (Size & 1) Put("", 1);
  fIndex.push_back({id, 0x10, uint32_t(at - (kMovieList + 8)), uint32_t(Size)});
  fMaxChunk = std::max(fMaxChunk, uint32_t(Size));
  ++fFrames;
  return !fFailed;
}

bool TAviWriter::Close() {
  // With no file open this returns false, also on a second call after a successful one.
  if (!fFile) return false;
  // The index, then the sizes and headers.
  std::vector<uint8_t> idx;
  Put32(idx, kIdx1);
  Put32(idx, uint32_t(fIndex.size() * 16));
  for (const TEntry& e : fIndex) {
    Put32(idx, e.Id);
    Put32(idx, e.Flags);
    Put32(idx, e.Offset);
    Put32(idx, e.Size);
  }
  // Taken before the index is written, as the movie list must end where the index begins.
  const uint64_t movieEnd = fPos;
  Put(idx.data(), idx.size());
  const uint64_t fileEnd = fPos;

  if (fFormat.size() < 40) {
    // No frame came: a 24-bit header of the stream's frame size.
    fFormat.assign(40, 0);
    Set32(fFormat.data(), 40);
    Set32(fFormat.data() + 4, uint32_t(fInfo.rcFrame[2] - fInfo.rcFrame[0]));
    Set32(fFormat.data() + 8, uint32_t(fInfo.rcFrame[3] - fInfo.rcFrame[1]));
    fFormat[12] = 1;
    fFormat[14] = 24;
  }
  const uint32_t width = Get32(fFormat.data() + 4), height = Get32(fFormat.data() + 8);
  std::vector<uint8_t> h;
  Put32(h, kRIFF);
  Put32(h, uint32_t(fileEnd - 8));
  Put32(h, kAVI);
  Put32(h, kLIST);
  // Remembers where the list size goes; it is filled in once the contents are complete.
  const size_t hdrlSize = h.size();
  Put32(h, 0);
  Put32(h, kHdrl);
  // Main header.
  Put32(h, kAvih);
  Put32(h, 56);
  // Rate over scale is frames per second: 30000 over 1001 gives 33366 microseconds, rounded down.
  // The product is formed in 64 bits, and a rate of zero gives zero.
  const uint32_t usPerFrame = fInfo.dwRate ? uint32_t(uint64_t(1000000) * fInfo.dwScale / fInfo.dwRate) : 0;
  Put32(h, usPerFrame);
  Put32(h, 0);
  Put32(h, 0);
  Put32(h, 0x10);  // AVIF_HASINDEX
  Put32(h, fFrames);
  Put32(h, 0);
  Put32(h, 1);
  Put32(h, fMaxChunk);
  Put32(h, width);
  Put32(h, uint32_t(std::abs(int32_t(height))));
  for (int i = 0; i < 4; ++i) Put32(h, 0);
  // The stream.
  Put32(h, kLIST);
  const size_t strlSize = h.size();
  Put32(h, 0);
  Put32(h, kStrl);
  Put32(h, kStrh);
  Put32(h, 56);
  Put32(h, kVids);
  Put32(h, fInfo.fccHandler);
  Put32(h, fInfo.dwFlags | (fPaletteChanges ? 0x10000u : 0u));  // AVISF_VIDEO_PALCHANGES
  Put16(h, fInfo.wPriority);
  Put16(h, fInfo.wLanguage);
  Put32(h, fInfo.dwInitialFrames);
  Put32(h, fInfo.dwScale);
  Put32(h, fInfo.dwRate);
  Put32(h, fInfo.dwStart);
  // The frames really written, not the length the caller put in Info.
  Put32(h, fFrames);
  // The caller's buffer size is raised if the largest frame needs more.
  Put32(h, std::max(fInfo.dwSuggestedBufferSize, fMaxChunk));
  Put32(h, fInfo.dwQuality);
  Put32(h, fInfo.dwSampleSize);
  for (int i = 0; i < 4; ++i) Put16(h, uint16_t(fInfo.rcFrame[i]));
  Put32(h, kStrf);
  Put32(h, uint32_t(fFormat.size()));
  h.insert(h.end(), fFormat.begin(), fFormat.end());
  if (h.size() & 1) h.push_back(0);
  // A list size counts what follows its own four bytes. The pad byte is already in, so both lists
  // include it.
  Set32(h.data() + strlSize, uint32_t(h.size() - strlSize - 4));
  Set32(h.data() + hdrlSize, uint32_t(h.size() - hdrlSize - 4));
  // JUNK up to the movie list, then its header.
  bool ok = h.size() + 8 <= kMovieList;
  // The JUNK head needs eight bytes of its own; a format too large for the area makes the whole
  // save fail.
  if (ok) {
    Put32(h, kJunk);
    // The id is already in h. Headers of 400 bytes make h 404 long, so the size is 4084 - 404 - 4
    // = 3676, and 408 + 3676 = 4084.
    Put32(h, uint32_t(kMovieList - h.size() - 4));
    h.resize(size_t(kMovieList), 0);
    Put32(h, kLIST);
    // Without frames movieEnd is 4096 and the size 4, just the "movi" type.
    Put32(h, uint32_t(movieEnd - kMovieList - 8));
    Put32(h, kMovi);
    ok = fseeko(fFile, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), fFile) == h.size();
  }
  ok = ok && !fFailed && std::fflush(fFile) == 0;
  // fclose comes first in the expression so that it runs even after an earlier failure; its own
  // error counts too.
  ok = (std::fclose(fFile) == 0) && ok;
  fFile = nullptr;
  // The commit flushes the file to disk before the rename.
  if (ok) ok = fReplace.Commit();
  else fReplace.Discard();
  // Failures that set no errno, such as headers that do not fit, are reported as EIO.
  fCloseError = ok ? 0 : errno ? errno : EIO;
  fIndex.clear();
  fFormat.clear();
  // Create does not clear the palette, its flag or the frame count, so they must be reset here for
  // the next file.
  fPalette.clear();
  fPaletteChanges = false;
  fFrames = 0;
  return ok;
}
