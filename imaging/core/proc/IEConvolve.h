// The linear filters of the processing component: a general odd-sized kernel of real
// coefficients computed by worker threads, and the 3 x 3 integer filter with a divisor
// (on 24-bit colour and on 8-bit gray).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IEBitmapConvert.h"
#include "imaging/core/proc/IEProcUnit.h"
#include "imaging/core/util/IEProgress.h"

// The inclusive row ranges of Workers bands over rows First..Last: each band is
// (Last - First) div Workers + 1 rows, the last one ends at Last; bands that would start
// past Last are dropped and none ends past it.
std::vector<std::pair<int32_t, int32_t>> ConvolveWorkerRows(int32_t First, int32_t Last, int32_t Workers);

// Bitmap (ie24RGB) rows Y1..Y2-1, columns X1..X2-1 (limited to the bitmap) become the sum
// of Kernel (KernelWidth x KernelHeight, row by row from the top, both sizes odd) over the
// edge-clamped neighbourhood of the original picture, times Factor, rounded and clamped.
// Threads: 0 for the core count. Worker 0 reports its progress directly. False, with the
// bitmap unchanged, for an unusable kernel or format.
bool ConvolveIEBitmap(TIEBitmap* Bitmap, const double* Kernel, int64_t KernelCount, int32_t KernelWidth,
                      int32_t KernelHeight, double Factor, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                      TObject* Sender, const TIEProgressEvent& OnProgress, int32_t Threads = 0);

// Acc[i] += W * (A[i] + B[i]) (B null: W * A[i]) for i < N, modulo 2^32; the inner loop of
// the integer filters, vectorised (with AVX2 where the processor has it).
void MacBytes(uint32_t* Acc, const uint8_t* A, const uint8_t* B, uint32_t W, size_t N);

// The 3 x 3 filter over the rectangle of an ie24RGB bitmap: |sum of coefficient x level|
// div Divisor (0 counting as 1), clamped to a byte; other formats are left unchanged.
void ApplyFilter3x3(TIEBitmap* Bitmap, const TGraphFilter& Filter, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                    const TIEKernelProgress* Progress = nullptr);
// The same on the one channel of an ie8g bitmap.
void ApplyFilterGray8(TIEBitmap* Bitmap, const TGraphFilter& Filter, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                      const TIEKernelProgress* Progress = nullptr);
