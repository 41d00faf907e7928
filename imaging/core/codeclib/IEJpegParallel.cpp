#include <cstdio>  // before jpeglib.h, which uses FILE

#include "imaging/core/codeclib/IEJpegParallel.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "framework/IdleMemory.h"
#include "imaging/core/codeclib/iejpeg_c.h"
#include "imaging/core/util/IEThreadPool.h"

namespace {

std::atomic<bool> gEnabled{true};
std::atomic<bool> gEvenWhenBusy{false};
std::atomic<int64_t> gDecodes{0};

constexpr int kMaxComps = 4;
constexpr int kFastBits = 10;
// The Huffman data each first-pass thread reads at least; smaller files gain nothing.
constexpr size_t kMinStretch = 256 * 1024;
std::atomic<size_t> gMinStretch{kMinStretch};
// MCUs a first-pass thread may read in starts that came to nothing.
constexpr size_t kMaxWasted = 1 << 16;

const uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                              41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                              30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ---- Memory kept between decodes ----------------------------------------------------------

// Fresh pages cost a fault each on first touch (on a virtual machine that hands freed memory
// back to its host, several microseconds each); a 6000 x 4000 photo's bytes, its scan data
// and its MCU starts come to some 6000 pages, whose faults took longer than the Huffman
// reading they serve. Buffers a decode is done with are kept for the next one instead, up to
// kKeptBytes of each kind; the oldest go first.
constexpr size_t kKeptBytes = size_t(64) << 20;
constexpr size_t kKeptBuffers = 32;

struct TByteBuffer {
  std::unique_ptr<uint8_t[]> Data;
  size_t Capacity = 0;

  // At least Size bytes of unspecified content, or null.
  uint8_t* Reserve(size_t Size) {
    if (Size > Capacity) {
      Data.reset();
      Capacity = 0;
      Data.reset(new (std::nothrow) uint8_t[Size]);
      if (Data) Capacity = Size;
    }
    return Data.get();
  }
};

size_t KeptSize(const TByteBuffer& B) { return B.Capacity; }
template <typename T>
size_t KeptSize(const std::vector<T>& V) {
  return V.capacity() * sizeof(T);
}

void KeepUntilIdle();

template <typename TBuffer>
class TKept {
 public:
  // The largest buffer kept, or an empty one.
  TBuffer Take() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FKept.empty()) return TBuffer{};
    auto best = FKept.begin();
    for (auto i = FKept.begin(); i != FKept.end(); ++i)
      if (KeptSize(*i) > KeptSize(*best)) best = i;
    TBuffer b = std::move(*best);
    FKept.erase(best);
    FBytes -= KeptSize(b);
    return b;
  }

  void Give(TBuffer&& Buffer) {
    const size_t size = KeptSize(Buffer);
    if (size == 0 || size > kKeptBytes) return;
    KeepUntilIdle();
    std::vector<TBuffer> dropped;
    {
      std::lock_guard<std::mutex> lock(FLock);
      while (!FKept.empty() && (FBytes + size > kKeptBytes || FKept.size() >= kKeptBuffers)) {
        FBytes -= KeptSize(FKept.front());
        dropped.push_back(std::move(FKept.front()));
        FKept.erase(FKept.begin());
      }
      FKept.push_back(std::move(Buffer));
      FBytes += size;
    }
  }

  // Gives every kept buffer back (an idle process keeps no speed buffers).
  void Clear() {
    std::vector<TBuffer> dropped;
    std::lock_guard<std::mutex> lock(FLock);
    dropped.swap(FKept);
    FBytes = 0;
  }

 private:
  std::mutex FLock;
  std::vector<TBuffer> FKept;
  size_t FBytes = 0;
};

// Never destroyed: a decode may still give its buffers back while statics are torn down.
TKept<TByteBuffer>& KeptBytes() {
  static auto* kept = new TKept<TByteBuffer>;
  return *kept;
}

void ReleaseKeptDecodeBuffers();

// The kept buffers only save page faults of the next decode: an idle process gives them back.
void KeepUntilIdle() {
  static const bool registered = (RegisterIdleRelease(ReleaseKeptDecodeBuffers), true);
  (void)registered;
}

// ---- Huffman reading -----------------------------------------------------------------------

inline int32_t Extend(uint32_t v, int s) { return v < (1u << (s - 1)) ? int32_t(v) - (1 << s) + 1 : int32_t(v); }

// A Huffman table: codes of up to kFastBits by one lookup, longer ones by their lengths.
struct THuffman {
  uint16_t Fast[1 << kFastBits] = {};  // length << 8 | symbol; 0 = a longer code
  // For AC tables: a code and its value bits within kFastBits, as value << 16 | run << 8 |
  // the bits taken; 0 = decode the symbol first.
  int32_t FastAc[1 << kFastBits] = {};
  int32_t MaxCode[17] = {};             // the largest code of each length, -1 none
  int32_t Offset[17] = {};              // symbol index of a code of each length minus the code
  uint8_t Symbols[256] = {};

  bool Build(const JHUFF_TBL* Table) {
    if (!Table) return false;
    int32_t code = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
      const int n = Table->bits[len];
      Offset[len] = k - code;
      MaxCode[len] = n ? code + n - 1 : -1;
      for (int i = 0; i < n; ++i, ++k, ++code) {
        if (k >= 256 || code >= (1 << len)) return false;
        Symbols[k] = Table->huffval[k];
        if (len <= kFastBits) {
          const int shift = kFastBits - len;
          for (int f = 0; f < (1 << shift); ++f)
            Fast[(code << shift) | f] = uint16_t(len << 8 | Table->huffval[k]);
        }
      }
      code <<= 1;
    }
    for (uint32_t i = 0; i < (1u << kFastBits); ++i) {
      const uint16_t e = Fast[i];
      if (!e) continue;
      const int len = e >> 8, sym = e & 255, run = sym >> 4, size = sym & 15;
      if (size == 0 || len + size > kFastBits) continue;
      const uint32_t bits = (i >> (kFastBits - len - size)) & ((1u << size) - 1);
      FastAc[i] = int32_t(uint32_t(Extend(bits, size)) << 16 | uint32_t(run) << 8 | uint32_t(len + size));
    }
    return true;
  }

  // The symbol at the top of Window and its code length; false for no code.
  bool Decode(uint64_t Window, int& Symbol, int& Length) const {
    const uint16_t e = Fast[Window >> (64 - kFastBits)];
    if (e) {
      Symbol = e & 255;
      Length = e >> 8;
      return true;
    }
    for (int len = kFastBits + 1; len <= 16; ++len) {
      const int32_t c = int32_t(Window >> (64 - len));
      if (c <= MaxCode[len]) {
        Symbol = Symbols[c + Offset[len]];
        Length = len;
        return true;
      }
    }
    return false;
  }
};

// The scan: its Huffman data without stuffed bytes, and the MCU's make-up.
struct TScan {
  // Zero bytes past the end, so that a window read at a reading that ran up to 31 bits
  // past the data (it then fails) stays inside.
  TByteBuffer Bits;
  uint64_t TotalBits = 0;
  int Blocks = 0;
  int Comps = 0;
  int Member[D_MAX_BLOCKS_IN_MCU] = {};
  THuffman Dc[kMaxComps], Ac[kMaxComps];
  uint32_t McusPerRow = 0, McuRows = 0;

  uint64_t Window(uint64_t Pos) const {
    uint64_t v;
    std::memcpy(&v, Bits.Data.get() + (Pos >> 3), 8);
    return __builtin_bswap64(v) << (Pos & 7);
  }

  // One MCU from Pos; Pred holds the DC values (as 32-bit wrapping sums). Out, when given,
  // gets the coefficients in natural order and each DC must fit 16 bits. False where
  // libjpeg would warn or read past the data.
  template <bool Store>
  bool DecodeMcu(uint64_t& Pos, uint32_t* Pred, short (**Out)[64]) const {
    // A window of 57 valid bits from base; a code and its value bits take at most 31, so
    // the window is read again once more than 26 bits of it are used.
    uint64_t base = Pos;
    uint64_t w = Window(base);
    int used = 0;
    auto refill = [&] {
      if (used > 26) {
        base += uint64_t(used);
        w = Window(base);
        used = 0;
      }
    };
    for (int b = 0; b < Blocks; ++b) {
      const int c = Member[b];
      short* out = nullptr;
      // libjpeg hands the blocks over zeroed; only the coefficients coded are written.
      if constexpr (Store) out = *Out[b];
      refill();
      if (base + uint64_t(used) >= TotalBits) return false;
      int sym, len;
      if (!Dc[c].Decode(w, sym, len) || sym > 15) return false;
      w <<= len;
      used += len;
      if (sym) {
        Pred[c] += uint32_t(Extend(uint32_t(w >> (64 - sym)), sym));
        w <<= sym;
        used += sym;
      }
      if constexpr (Store) {
        const int32_t dc = int32_t(Pred[c]);
        if (dc < -32768 || dc > 32767) return false;
        out[0] = short(dc);
      }
      const THuffman& ac = Ac[c];
      for (int k = 1; k < 64;) {
        refill();
        if (base + uint64_t(used) >= TotalBits) return false;
        const int32_t f = ac.FastAc[w >> (64 - kFastBits)];
        if (f) {
          k += (f >> 8) & 15;
          if (k > 63) return false;
          if constexpr (Store) out[kNatural[k]] = short(f >> 16);
          w <<= (f & 255);
          used += f & 255;
          ++k;
          continue;
        }
        if (!ac.Decode(w, sym, len)) return false;
        const int r = sym >> 4, sz = sym & 15;
        w <<= len;
        used += len;
        if (sz) {
          k += r;
          if (k > 63) return false;
          if constexpr (Store) out[kNatural[k]] = short(Extend(uint32_t(w >> (64 - sz)), sz));
          w <<= sz;
          used += sz;
          ++k;
        } else {
          if (r != 15) break;
          k += 16;
        }
      }
    }
    const uint64_t pos = base + uint64_t(used);
    if (pos > TotalBits) return false;
    Pos = pos;
    return true;
  }
};

// Where an MCU starts and the DC values before it.
struct TState {
  uint64_t Pos = 0;
  uint32_t Pred[kMaxComps] = {};
};

TKept<std::vector<TState>>& KeptStates() {
  static auto* kept = new TKept<std::vector<TState>>;
  return *kept;
}

void ReleaseKeptDecodeBuffers() {
  KeptBytes().Clear();
  KeptStates().Clear();
}

// Unstuffed Huffman data of the only scan; false unless the file is SOI, segments, one SOS,
// the data and EOI.
bool ReadScanData(const uint8_t* Data, size_t Size, TScan& Scan) {
  if (Size < 4 || Data[0] != 0xFF || Data[1] != 0xD8) return false;
  size_t p = 2;
  size_t start = 0;
  while (!start) {
    if (p + 4 > Size || Data[p] != 0xFF) return false;
    const uint8_t m = Data[p + 1];
    if (m == 0xFF || m == 0x01 || (m >= 0xD0 && m <= 0xD9)) return false;
    const size_t len = size_t(Data[p + 2]) << 8 | Data[p + 3];
    if (len < 2 || p + 2 + len > Size) return false;
    if (m == 0xDA) start = p + 2 + len;
    p += 2 + len;
  }
  uint8_t* out = Scan.Bits.Reserve(Size - start + 16);
  if (!out) return false;
  size_t n = 0;
  for (size_t i = start; i < Size;) {
    const uint8_t* ff = static_cast<const uint8_t*>(std::memchr(Data + i, 0xFF, Size - i));
    if (!ff) return false;
    const size_t run = size_t(ff - (Data + i));
    std::memcpy(out + n, Data + i, run);
    n += run;
    i += run;
    if (i + 1 >= Size) return false;
    if (Data[i + 1] == 0x00) {
      out[n++] = 0xFF;
      i += 2;
      continue;
    }
    // The scan's end: only the end of the image may follow.
    if (Data[i + 1] != 0xD9) return false;
    std::memset(out + n, 0, 16);
    Scan.TotalBits = uint64_t(n) * 8;
    return n > 0;
  }
  return false;
}

bool SetUpScan(const jpeg_decompress_struct* Like, TScan& Scan) {
  if (Like->progressive_mode || Like->arith_code || Like->data_precision != 8 || Like->restart_interval != 0 ||
      Like->buffered_image || Like->raw_data_out || Like->quantize_colors)
    return false;
  if (Like->comps_in_scan != Like->num_components || Like->comps_in_scan < 1 || Like->comps_in_scan > kMaxComps)
    return false;
  if (Like->output_width != Like->image_width || Like->output_height != Like->image_height) return false;
  if (Like->blocks_in_MCU < 1 || Like->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU) return false;
  if (Like->comps_in_scan == 1) {
    const jpeg_component_info* c = Like->cur_comp_info[0];
    if (!c || c->h_samp_factor != 1 || c->v_samp_factor != 1 || Like->max_v_samp_factor != 1) return false;
  }
  Scan.Comps = Like->comps_in_scan;
  Scan.Blocks = Like->blocks_in_MCU;
  for (int b = 0; b < Scan.Blocks; ++b) {
    Scan.Member[b] = Like->MCU_membership[b];
    if (Scan.Member[b] < 0 || Scan.Member[b] >= Scan.Comps) return false;
  }
  for (int c = 0; c < Scan.Comps; ++c) {
    const jpeg_component_info* info = Like->cur_comp_info[c];
    if (!info || info->dc_tbl_no < 0 || info->dc_tbl_no >= NUM_HUFF_TBLS || info->ac_tbl_no < 0 ||
        info->ac_tbl_no >= NUM_HUFF_TBLS)
      return false;
    if (!Scan.Dc[c].Build(Like->dc_huff_tbl_ptrs[info->dc_tbl_no]) ||
        !Scan.Ac[c].Build(Like->ac_huff_tbl_ptrs[info->ac_tbl_no]))
      return false;
  }
  Scan.McusPerRow = Like->MCUs_per_row;
  Scan.McuRows = Like->MCU_rows_in_scan;
  return Scan.McusPerRow > 0 && Scan.McuRows > 0;
}

// A first-pass stretch: the MCU starts read from Start until End (or to the data's end
// for the last one), and the reading's state where it stopped.
struct TStretch {
  uint64_t Start = 0, End = 0;
  bool Last = false, Ok = true;
  std::vector<TState> Marks;
  TState Next;
  // The continuation into the next stretch until it meets one of that stretch's marks.
  std::vector<TState> Extra;
  size_t MeetsAt = 0;  // the index of that mark in the next stretch
  TState Met;          // this stretch's state there
};

void ReadStretch(const TScan& Scan, TStretch& S, bool First) {
  uint64_t attempt = S.Start;
  size_t wasted = 0;
  TState st;
  st.Pos = attempt;
  for (;;) {
    if (S.Last ? Scan.TotalBits - st.Pos < 8 : st.Pos >= S.End) break;
    S.Marks.push_back(st);
    if (!Scan.DecodeMcu<false>(st.Pos, st.Pred, nullptr)) {
      // From a guessed start a wrong reading may hit an invalid code: start one bit later.
      // Data that keeps failing late (damaged, or made to) gives up before the readings
      // thrown away cost more than reading the file alone.
      wasted += S.Marks.size() + 1;
      if (First || ++attempt >= S.End || wasted > kMaxWasted) {
        S.Ok = false;
        return;
      }
      S.Marks.clear();
      st = TState{};
      st.Pos = attempt;
    }
  }
  if (S.Last) S.Marks.push_back(st);
  S.Next = st;
}

// Reads on from S's end until its reading meets a mark of Following.
void MeetNext(const TScan& Scan, TStretch& S, const TStretch& Following) {
  TState st = S.Next;
  const std::vector<TState>& marks = Following.Marks;
  size_t j = 0;
  for (;;) {
    while (j < marks.size() && marks[j].Pos < st.Pos) ++j;
    if (j == marks.size()) {
      S.Ok = false;
      return;
    }
    if (marks[j].Pos == st.Pos) {
      S.MeetsAt = j;
      S.Met = st;
      return;
    }
    S.Extra.push_back(st);
    if (!Scan.DecodeMcu<false>(st.Pos, st.Pred, nullptr)) {
      S.Ok = false;
      return;
    }
  }
}

// The second pass: one band of MCU rows, its Huffman codes read from the row starts.
struct TBand {
  const TScan* Scan = nullptr;
  const std::vector<TState>* Rows = nullptr;  // McuRows + 1 entries, the last the data's end
  TState State;
  unsigned Row = ~0u, Col = 0;
  bool Failed = false;
};

int SupplyMcu(void* Ctx, unsigned McuRow, unsigned McuCol, short (**Blocks)[64], int Count) {
  TBand& b = *static_cast<TBand*>(Ctx);
  const TScan& scan = *b.Scan;
  const std::vector<TState>& rows = *b.Rows;
  if (Count != scan.Blocks || McuRow >= scan.McuRows || McuCol >= scan.McusPerRow) return b.Failed = true, 0;
  if (McuRow != b.Row || McuCol != b.Col) {
    if (McuCol != 0) return b.Failed = true, 0;
    b.State = rows[McuRow];
    b.Row = McuRow;
    b.Col = 0;
  }
  if (!scan.DecodeMcu<true>(b.State.Pos, b.State.Pred, Blocks)) return b.Failed = true, 0;
  if (++b.Col == scan.McusPerRow) {
    // A row read to its end must end where the next one was found to start.
    const TState& next = rows[McuRow + 1];
    if (next.Pos != b.State.Pos || std::memcmp(next.Pred, b.State.Pred, sizeof next.Pred) != 0)
      return b.Failed = true, 0;
    ++b.Row;
    b.Col = 0;
  }
  return 1;
}

// Threads of the whole machine that are runnable now ("running/total" of /proc/loadavg),
// else the minute's load average.
int32_t RunnableThreads() {
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    double a = 0, b = 0, c = 0;
    int running = 0, total = 0;
    const int got = std::fscanf(f, "%lf %lf %lf %d/%d", &a, &b, &c, &running, &total);
    std::fclose(f);
    if (got == 5 && running > 0) return running;
  }
  double load = 0;
  return getloadavg(&load, 1) == 1 ? int32_t(load + 0.5) : 1;
}

}  // namespace

void SetJpegParallelDecoding(bool Enabled, bool EvenWhenBusy) {
  gEnabled.store(Enabled);
  gEvenWhenBusy.store(EvenWhenBusy);
}

int32_t JpegDecodingThreads() {
  int32_t n = UsableProcessors();
  // The threaded decode does more work in all than one thread; on processors busy with
  // other work it would only take longer. The threads runnable now (this one among them)
  // tell how busy they are: the minute's load average lags behind a machine that has just
  // become idle.
  // Fewer than half the processors (or three) free: they are busy enough to make the
  // threads take longer than one reading alone.
  if (!gEvenWhenBusy.load()) {
    const int32_t free = n - RunnableThreads() + 1;
    n = free < std::max(3, (n + 1) / 2) ? 1 : std::min(n, free);
  }
  return std::clamp(n, 1, 16);
}

void SetJpegParallelMinStretch(size_t Bytes) { gMinStretch.store(Bytes ? Bytes : kMinStretch); }

bool JpegParallelDecoding() { return gEnabled.load(); }

TJpegParallelBytes::TJpegParallelBytes() {
  TByteBuffer b = KeptBytes().Take();
  FData = std::move(b.Data);
  FCapacity = b.Capacity;
}

TJpegParallelBytes::~TJpegParallelBytes() { KeptBytes().Give(TByteBuffer{std::move(FData), FCapacity}); }

uint8_t* TJpegParallelBytes::Resize(size_t Size) {
  TByteBuffer b{std::move(FData), FCapacity};
  uint8_t* p = b.Reserve(Size);
  FData = std::move(b.Data);
  FCapacity = b.Capacity;
  return p;
}

int64_t JpegParallelDecodes() { return gDecodes.load(); }

bool DecodeJpegRowsParallel(const uint8_t* Data, size_t Size, const jpeg_decompress_struct* Like, int32_t Threads,
                            const std::function<uint8_t*(int32_t Row)>& RowAt, const std::atomic<bool>* Abort) {
  if (!gEnabled.load() || Threads < 2 || !Data || !Like) return false;
  auto scan = std::make_unique<TScan>();
  // The scan data and the stretches' MCU starts live in kept memory, given back however the
  // decode ends.
  std::vector<TStretch> parts;
  struct TGiveBack {
    TScan& Scan;
    std::vector<TStretch>& Parts;
    ~TGiveBack() {
      KeptBytes().Give(std::move(Scan.Bits));
      for (TStretch& p : Parts) {
        KeptStates().Give(std::move(p.Marks));
        KeptStates().Give(std::move(p.Extra));
      }
    }
  } giveBack{*scan, parts};
  if (!SetUpScan(Like, *scan)) return false;
  scan->Bits = KeptBytes().Take();
  if (!ReadScanData(Data, Size, *scan)) return false;
  const size_t bytes = size_t(scan->TotalBits / 8);
  const int n = int(std::min<size_t>(size_t(Threads), bytes / gMinStretch.load()));
  if (n < 2 || scan->McuRows < uint32_t(n)) return false;

  // First pass: the stretches, each from a guessed start.
  parts.resize(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    for (std::vector<TState>* v : {&parts[size_t(k)].Marks, &parts[size_t(k)].Extra}) {
      *v = KeptStates().Take();
      v->clear();
    }
    parts[size_t(k)].Start = scan->TotalBits * uint64_t(k) / uint64_t(n);
    parts[size_t(k)].End = scan->TotalBits * uint64_t(k + 1) / uint64_t(n);
    parts[size_t(k)].Last = k == n - 1;
  }
  {
    std::vector<std::thread> pool;
    for (int k = 0; k < n; ++k)
      pool.emplace_back([&, k] { ReadStretch(*scan, parts[size_t(k)], k == 0); });
    for (std::thread& t : pool) t.join();
  }
  for (const TStretch& s : parts)
    if (!s.Ok) return false;
  {
    std::vector<std::thread> pool;
    for (int k = 0; k + 1 < n; ++k)
      pool.emplace_back([&, k] { MeetNext(*scan, parts[size_t(k)], parts[size_t(k + 1)]); });
    for (std::thread& t : pool) t.join();
  }
  for (const TStretch& s : parts)
    if (!s.Ok) return false;
  if (Abort && Abort->load()) return false;

  // The stretches joined: each MCU row's start in the true reading.
  std::vector<TState> rows(size_t(scan->McuRows) + 1);
  uint64_t mcu = 0;
  const uint64_t total = uint64_t(scan->McusPerRow) * scan->McuRows;
  uint32_t offset[kMaxComps] = {};
  bool ok = true;
  auto take = [&](const TState& s) {
    if (mcu > total) return void(ok = false);
    if (mcu % scan->McusPerRow == 0) {
      TState& r = rows[size_t(mcu / scan->McusPerRow)];
      r.Pos = s.Pos;
      for (int c = 0; c < kMaxComps; ++c) r.Pred[c] = s.Pred[c] + offset[c];
    }
    ++mcu;
  };
  for (int k = 0; k < n && ok; ++k) {
    const TStretch& s = parts[size_t(k)];
    const size_t from = k == 0 ? 0 : parts[size_t(k - 1)].MeetsAt;
    if (k > 0) {
      const TStretch& prev = parts[size_t(k - 1)];
      for (int c = 0; c < kMaxComps; ++c) offset[c] = offset[c] + prev.Met.Pred[c] - s.Marks[from].Pred[c];
    }
    for (size_t i = from; i < s.Marks.size(); ++i) take(s.Marks[i]);
    if (!s.Last) {
      const uint32_t keep[kMaxComps] = {offset[0], offset[1], offset[2], offset[3]};
      for (const TState& e : s.Extra) take(e);
      std::copy(keep, keep + kMaxComps, offset);
    }
  }
  // Every MCU and the end: the last mark is the state after the last MCU.
  if (!ok || mcu != total + 1) return false;
  for (int c = 0; c < kMaxComps; ++c)
    if (rows[0].Pred[c] != 0 || rows[0].Pos != 0) return false;

  // Second pass: bands of MCU rows, libjpeg doing all but the Huffman codes.
  const uint32_t rowsPerMcu = uint32_t(Like->comps_in_scan > 1 ? Like->max_v_samp_factor * DCTSIZE : DCTSIZE);
  const uint32_t height = Like->output_height;
  std::atomic<bool> failed{false};
  auto band = [&](uint32_t firstMcuRow, uint32_t endMcuRow) {
    TBand ctx;
    ctx.Scan = scan.get();
    ctx.Rows = &rows;
    const uint32_t first = firstMcuRow * rowsPerMcu;
    const uint32_t end = std::min(height, endMcuRow * rowsPerMcu);
    iej_band* b = iej_band_open(Data, static_cast<unsigned long>(Size), Like, SupplyMcu, &ctx, first);
    if (!b) return void(failed.store(true));
    constexpr uint32_t kChunk = 16;
    unsigned char* ptrs[kChunk];
    for (uint32_t y = first; y < end && !failed.load(); y += kChunk) {
      const uint32_t count = std::min(kChunk, end - y);
      for (uint32_t i = 0; i < count; ++i) ptrs[i] = RowAt(int32_t(y + i));
      if ((Abort && Abort->load()) || !iej_band_read(b, ptrs, count) || ctx.Failed) {
        failed.store(true);
        break;
      }
    }
    iej_band_close(b);
  };
  {
    std::vector<std::thread> pool;
    const uint32_t bands = uint32_t(n);
    for (uint32_t k = 0; k < bands; ++k) {
      const uint32_t a = scan->McuRows * k / bands, e = scan->McuRows * (k + 1) / bands;
      if (a < e) pool.emplace_back(band, a, e);
    }
    for (std::thread& t : pool) t.join();
  }
  if (failed.load()) return false;
  gDecodes.fetch_add(1);
  return true;
}
