// Decoding of one large baseline JPEG on several threads, with exactly the rows libjpeg
// gives alone. The Huffman data of a scan without restart markers can only be read in
// order, so each thread first reads a stretch of it from a guessed start until its
// reading falls into step with the true one (Huffman codes resynchronise within a few
// blocks); the stretches joined give where every MCU row starts and the DC values there.
// Then each thread decodes a band of MCU rows, reading the Huffman codes itself and
// handing the coefficients to a libjpeg decompressor that does everything else, so the
// inverse DCT, upsampling and colour conversion are libjpeg's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct jpeg_decompress_struct;

// Memory for the file's bytes, lent from what the threaded decoding keeps between decodes
// (a photo's bytes, scan data and MCU starts would otherwise be fresh pages, each faulted in
// on first touch, on every decode), and given back when destroyed.
class TJpegParallelBytes {
 public:
  TJpegParallelBytes();
  ~TJpegParallelBytes();
  TJpegParallelBytes(const TJpegParallelBytes&) = delete;
  TJpegParallelBytes& operator=(const TJpegParallelBytes&) = delete;
  // Size bytes of unspecified content (null when they cannot be had).
  uint8_t* Resize(size_t Size);

 private:
  std::unique_ptr<uint8_t[]> FData;
  size_t FCapacity = 0;
};

// Data, Size: the whole JPEG file. Like: the started decompressor of that file whose
// settings the rows follow. RowAt gives where libjpeg writes each output row
// (OutputWidth × OutputComponents bytes); it is asked from any of the threads, once per
// row. False, having written no rows or some, when the file is not a single-scan
// baseline Huffman picture without restart markers at full size, when its data is damaged
// or unusual in any way libjpeg would warn about, or when Abort was set: the caller then
// decodes it alone.
bool DecodeJpegRowsParallel(const uint8_t* Data, size_t Size, const jpeg_decompress_struct* Like, int32_t Threads,
                            const std::function<uint8_t*(int32_t Row)>& RowAt, const std::atomic<bool>* Abort);

// The threads a decode uses: the processors this process may run on that the machine's
// other runnable threads leave free (at most 16); 1 means decoding alone.
int32_t JpegDecodingThreads();

// Switches the threaded decoding off (false) or on again (the default, then only with
// processors to spare); EvenWhenBusy uses every processor whatever the load (for tests,
// which must see the threaded way taken).
void SetJpegParallelDecoding(bool Enabled, bool EvenWhenBusy = false);
bool JpegParallelDecoding();
// The Huffman data each first-pass thread reads at least (the threads used are at most the
// data's bytes over it); 0 restores the default of 256 KB. Tests and fuzzing lower it so
// that small files take the threaded way.
void SetJpegParallelMinStretch(size_t Bytes);
// Decodes that went the threaded way so far in this process.
int64_t JpegParallelDecodes();
