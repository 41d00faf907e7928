// What every reader and writer of the image library shares with its caller: the progress
// record with its abort flag, and the file-type numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "framework/InterfaceImp.h"

// Progress callback: the sender and a whole percentage.
using TIEProgressEvent = std::function<void(TObject* Sender, int32_t per)>;

// Passed by reference to every codec. Aborting points at the flag that caller and codec
// share: the codec sets it when the data cannot be read or written, the caller (any
// thread) may set it to stop the codec. Never null while a codec runs.
struct TProgressRec {
  TIEProgressEvent fOnProgress;
  TObject* Sender = nullptr;
  int32_t val = 0;
  int32_t tot = 0;
  double per1 = 0;
  double per2 = 0;
  std::atomic<bool>* Aborting = nullptr;

  bool IsAborting() const { return Aborting && Aborting->load(std::memory_order_relaxed); }
  void SetAborting() {
    if (Aborting) Aborting->store(true);
  }

  // Factor form: per1 = 100 / Units; after unit i the callback gets Trunc(per1 * i).
  void StartFactor(int64_t Units);
  void ReportFactor(int64_t Unit);
  // Counter form: Units units in all; reports 0 at once, then each further whole
  // percentage once, in rising order, as the units complete (100 is the caller's).
  void StartCounter(int32_t Units);
  void StepCounter();
};

// File-type numbers (the value of FileType after a load or save).
enum : int32_t {
  ioUnknown = 0,
  ioTIFF = 1,
  ioGIF = 2,
  ioJPEG = 3,
  ioPCX = 4,
  ioBMP = 5,
  ioICO = 6,
  ioCUR = 7,
  ioPNG = 8,
  ioWMF = 9,
  ioEMF = 10,
  ioTGA = 11,
  ioPXM = 12,
  ioJP2 = 13,
  ioJ2K = 14,
  ioAVI = 15,
  ioWBMP = 16,
  ioPS = 17,
  ioPDF = 18,
  ioDCX = 19,
  ioRAW = 20,
  ioBMPRAW = 21,
  ioPSD = 24,
  ioIEV = 25,
  ioLYR = 26,
  ioALL = 27,
};
