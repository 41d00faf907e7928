// The heavy per-line work of bitmap transfers on all processors: TMultiThreadedBlender
// applies one line operation to every row of a rectangle, TMultiThreadedNearestScaler
// stretches by nearest neighbour, TMultiThreadedKernelScaler stretches with any kernel in
// two separable passes. Rows are shared out through one atomic counter and every row is
// computed the same way whichever thread takes it, so the thread count never changes a
// byte of the result. Small jobs stay on the calling thread (UseManyThreads).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "raster/MultiThreadImp.h"
#include "raster/Raster32.h"

class TCustomKernel;

// The line-limit calibration: 48 threshold lists, none ever filled. With an empty list
// the answer is Second > 1 and First * Second > 400; with a list of length n it is
// First >= List[min(Second, n - 1)].
using TLineLimits = std::vector<int32_t>;
bool UseManyThreads(int32_t First, int32_t Second, const TLineLimits& List);
TLineLimits& LineLimits(int32_t Index);
// The source's mode number m (lists 16 + m for the nearest, 28 + m for the kernel scaler).
int32_t ScalerModeNumber(const TCustomBitmap32* Src);

struct TBlendData {
  const TColor32* SrcP = nullptr;
  TColor32* DstP = nullptr;
  int32_t Width = 0, Height = 0;
  int32_t PitchSrc = 0, PitchDst = 0;  // in pixels
  int32_t MasterAlpha = 255;
  std::atomic<int32_t> LineCounter{-1};
  bool Ex = false;
  TBlendLine BlendFunc = nullptr;
  TBlendLineEx BlendFuncEx = nullptr;
};

class TMultiThreadedBlender : public TCustomMultiThread {
 public:
  void InitThread(TWorkThread* Thread) override;
  void ExecThread(TWorkThread* Thread) override;
  void ExitThread(TWorkThread*) override {}
  void RunSimple() override;
  bool CanRunSimple() override { return true; }

  void Blend(const TColor32* SrcP, TColor32* DstP, int32_t Width, int32_t Height, int32_t PitchSrc, int32_t PitchDst,
             TBlendLine BlendFunc);
  void BlendEx(const TColor32* SrcP, TColor32* DstP, int32_t Width, int32_t Height, int32_t PitchSrc,
               int32_t PitchDst, TBlendLineEx BlendFunc, uint8_t MasterAlpha);
  // Width * Height < 512 with Height < 16 or Width < 8.
  static bool ForceSingleThread(int32_t Width, int32_t Height);

  TBlendData BlendData;

 protected:
  void DoLine(int32_t Y);
  virtual void Start();
};

// One source index (already multiplied by the table's multiplier) and its weight.
struct TPointRec {
  int32_t Pos;
  float Weight;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

// The kernel clusters for the clipped target positions ClipLo..ClipHi - 1 of a mapping of
// SrcLo..SrcHi onto DstLo..DstHi; weights sum to 1 and positions stay inside the source.
TMappingTable BuildKernelMappingTable(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi, int32_t SrcLo,
                                      int32_t SrcHi, TCustomKernel* Kernel, int32_t Mult);

struct TScaleData {
  TCustomBitmap32* Src = nullptr;
  TCustomBitmap32* Dst = nullptr;
  TRect SrcRect, DstRect, DstClip;
  float fSrcXStep = 0, fSrcYStep = 0;
  int32_t SrcWidth = 0, SrcHeight = 0;
  int32_t ClipXOffset = 0;
  int32_t DstWidth = 0, DstWidthClipped = 0, DstHeight = 0, DstHeightClipped = 0;
  int32_t PitchSrc = 0, PitchDst = 0;  // in bytes
  TColor32* SrcBits = nullptr;
  std::atomic<int32_t> DstLineCounter{0};
  int32_t DstLineEnd = 0;
  bool DoBlending = false;
  TDrawMode SrcDrawMode = dmOpaque;
  TColor32 SrcOuterColor = 0;
  uint32_t MasterAlpha = 255;
  TBlendLine BlendLine = nullptr;
  TBlendLineEx BlendLineEx = nullptr;
  std::vector<int32_t> MappingTable;  // 24.8 source x per clipped column (nearest)
  TMappingTable MapX, MapY;           // kernel clusters
};

class TCustomMultiThreadedScaler : public TCustomMultiThread {
 public:
  void InitThread(TWorkThread* Thread) override;
  void ExecThread(TWorkThread* Thread) override;
  void ExitThread(TWorkThread*) override {}
  void RunSimple() override;
  bool CanRunSimple() override { return true; }
  // Scales SrcRect of Src onto DstRect of Dst within DstClip, combining by Src's draw mode.
  virtual void DoScale(TCustomBitmap32* Src, TCustomBitmap32* Dst, const TRect& SrcRect, const TRect& DstRect,
                       const TRect& DstClip);
  virtual bool SingleThreaded() = 0;

  TScaleData ScaleData;

 protected:
  virtual void BuildMappingTable() {}
  // The per-thread scratch bytes of a line.
  virtual size_t ScratchBytes();
  // One target row with the thread's scratch block (16-byte aligned).
  virtual void ProcessLine(int32_t Y, uint8_t* Scratch) = 0;
  void SetupBlending();
  void DoBlendBuffer(TColor32* Buffer, TColor32* Target, int32_t Count);
  bool FillExtents(TCustomBitmap32* Src, TCustomBitmap32* Dst, const TRect& SrcRect, const TRect& DstRect,
                   const TRect& DstClip);
};

class TMultiThreadedNearestScaler : public TCustomMultiThreadedScaler {
 public:
  bool SingleThreaded() override;

 protected:
  void BuildMappingTable() override;
  void ProcessLine(int32_t Y, uint8_t* Scratch) override { DoLine(Y, reinterpret_cast<TColor32*>(Scratch)); }
  void DoLine(int32_t Y, TColor32* BlendBuffer);
  const TColor32* SrcLinePtr(int32_t Y);
};

class TMultiThreadedKernelScaler : public TCustomMultiThreadedScaler {
 public:
  using TCustomMultiThreadedScaler::DoScale;
  // Src's draw mode becomes CombineOp (dmCustom stored as dmOpaque); dmBlend with master
  // alpha 0 does nothing. The kernel is evaluated here, before any work thread starts.
  void DoScale(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip, TCustomBitmap32* Src,
               const TRect& SrcRect, TCustomKernel* Kernel, TDrawMode CombineOp,
               const TPixelCombineEvent& CombineCallBack);
  bool SingleThreaded() override;

  int32_t MapXLoPos = 0, MapXHiPos = 0;

 protected:
  size_t ScratchBytes() override;
  void ProcessLine(int32_t Y, uint8_t* Scratch) override;
  void DoKernelLine(int32_t Y, TColor32* BlendBuffer, float* HorzBuffer);
};
