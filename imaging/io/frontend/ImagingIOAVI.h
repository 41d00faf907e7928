// AVI videos for a TImagingIO: single frames read into its working bitmap, and its working
// bitmap written as the next frame of a new video. One file per object is open, for reading
// or for writing. Frames are uncompressed 8-, 24- and 32-bit bitmaps or Motion JPEG (the
// JPEG codec of the library); other codes give ieaviNOCOMPRESSOR. There is no compression
// dialog: an empty codec answers as a cancelled one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TImagingIO;
class TAviReader;
class TAviWriter;
struct TAviStreamInfoW_Ex;

enum TIECreateAVIFileResult { ieaviOK, ieaviNOCOMPRESSOR, ieaviMEMORY, ieaviUNSUPPORTED };

// Milliseconds per frame of a stream of Rate / Scale frames per second; 0 when either is 0.
double AVIFrameDelayTime(uint32_t Rate, uint32_t Scale);

class TImagingIOAVI {
 public:
  explicit TImagingIOAVI(TImagingIO& IO);
  ~TImagingIOAVI();
  TImagingIOAVI(const TImagingIOAVI&) = delete;
  TImagingIOAVI& operator=(const TImagingIOAVI&) = delete;

  // Opens for reading; the frame count the stream header gives (0 and Aborting on failure).
  int32_t OpenAVIFile(const std::string& FileName);
  // Frame FrameIndex into the working bitmap; false past dwLength (negative included), for a
  // missing or undecodable frame, or without an open file. Finish notification always.
  // With an attached bitmap and AsyncMode the frame loads on an I/O thread and the answer
  // is false at once; this object must outlive that thread.
  bool LoadFromAVI(int32_t FrameIndex);
  bool IsOpenAVI() const;
  // Closes the file read or written. A movie written that cannot be put in place sets
  // Aborting; when that failed while it was written over a file in place, EFCreateError says
  // what became of that file.
  void CloseAVIFile();
  // A new file for writing at Rate frames per second; Codec's first four bytes name the
  // compressor ("DIB " uncompressed, "MJPG"). Raises EInvalidGraphic "unable to create AVI
  // file" when the file cannot be made.
  TIECreateAVIFileResult CreateAVIFile(const std::string& FileName, double Rate, const std::string& Codec);
  // The working bitmap as the next frame. A bitmap of another size than the stream's sets
  // Aborting and writes nothing.
  void SaveToAVI();
  // The stream header of the open file (zeros when none is open).
  const TAviStreamInfoW_Ex& StreamInfo() const;

 private:
  TImagingIO& fIO;
  std::unique_ptr<TAviReader> fAVI_avs;   // the stream being read
  std::unique_ptr<TAviWriter> fAVI_avs1;  // the stream being written
  std::unique_ptr<TAviStreamInfoW_Ex> fAVI_psi;
  bool fMJPG = false;  // frames are written as JPEG
  int32_t fAVI_idx = 0;
  int32_t fBits = 0;  // bits per pixel of the stream's frames
};
