// AVI video files (RIFF "AVI "): the reader of the first video stream's frames and the
// writer of a one-stream video, standing in for the desktop's AVIFile library. Frames are
// handed out and taken as bytes with their bitmap header; decoding compressed frames (MJPG)
// is the caller's. Nothing read from a file is trusted: chunk sizes past their list or the
// file end stop the walk, and no allocation follows a count from the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/SafeReplace.h"

// The stream header of the AVI library (204 bytes in its own layout).
struct TAviStreamInfoW_Ex {
  uint32_t fccType = 0, fccHandler = 0, dwFlags = 0, dwCaps = 0;
  uint16_t wPriority = 0, wLanguage = 0;
  uint32_t dwScale = 0, dwRate = 0, dwStart = 0, dwLength = 0, dwInitialFrames = 0, dwSuggestedBufferSize = 0,
           dwQuality = 0, dwSampleSize = 0;
  int32_t rcFrame[4] = {0, 0, 0, 0};  // left, top, right, bottom
  uint32_t dwEditCount = 0, dwFormatChangeCount = 0;
  char16_t szName[64] = {};
};

constexpr uint32_t AviFourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// The first video stream of an AVI file, open for reading frames.
class TAviReader {
 public:
  TAviReader() = default;
  TAviReader(const TAviReader&) = delete;
  TAviReader& operator=(const TAviReader&) = delete;
  ~TAviReader() { Close(); }

  // False (nothing open) unless the file is a RIFF AVI with a video stream ("vids") whose
  // format is a bitmap header.
  bool Open(const std::string& FileName);
  // The same over bytes in memory (the fuzz target's way in); the bytes are copied.
  bool OpenMemory(const uint8_t* Data, size_t Size);
  void Close();
  bool IsOpen() const { return fOpen; }

  const TAviStreamInfoW_Ex& StreamInfo() const { return fInfo; }
  // The frames found in the movie list (a dropped frame, an empty chunk, repeats the one
  // before it); dwLength of the header may promise more.
  uint32_t FrameCount() const { return uint32_t(fFrames.size()); }
  // The stream format: a bitmap header (40 bytes or more) and, for up to 8 bits, its colour
  // table. biCompression 0 is uncompressed, else a four-character code ("MJPG").
  const std::vector<uint8_t>& Format() const { return fFormat; }
  uint32_t Compression() const;
  // Frame Index as a packed bitmap (header, colour table, rows as stored) for an
  // uncompressed stream, or the frame's coded bytes (Coded true, e.g. a JPEG for MJPG).
  // False for an index past the frames, a read failure, or an uncompressed frame shorter
  // than its rows.
  bool ReadFrame(uint32_t Index, std::vector<uint8_t>& Out, bool& Coded);

 private:
  struct TFrame {
    uint64_t Offset = 0;
    uint32_t Size = 0;
    uint32_t Palette = UINT32_MAX;  // index into fPalettes of the palette in force
  };
  bool Parse();
  bool ReadAt(uint64_t Offset, void* Dest, size_t Size);
  void WalkMovie(uint64_t Start, uint64_t End, int Depth);

  FILE* fFile = nullptr;
  std::vector<uint8_t> fMemory;
  bool fInMemory = false;
  uint64_t fFileSize = 0;
  bool fOpen = false;
  TAviStreamInfoW_Ex fInfo;
  std::vector<uint8_t> fFormat;
  uint32_t fStreamNo = 0;
  std::vector<TFrame> fFrames;
  std::vector<std::vector<uint8_t>> fPalettes;  // colour tables after palette changes
};

// A new AVI file of one video stream. Frames are written as they come; the headers, the
// stream format and the index are written by Close, which must run for a playable file.
class TAviWriter {
 public:
  TAviWriter() = default;
  TAviWriter(const TAviWriter&) = delete;
  TAviWriter& operator=(const TAviWriter&) = delete;
  ~TAviWriter() { Close(); }

  // Creates (replaces) FileName; false when it cannot be created. Info's fccHandler names the
  // stored code (0 or "DIB " uncompressed).
  bool Create(const std::string& FileName, const TAviStreamInfoW_Ex& Info);
  bool IsOpen() const { return fFile != nullptr; }
  // The stream format (bitmap header and colour table). The first call fixes the stream's;
  // a later one with another colour table writes a palette change before the next frame.
  void SetFormat(const uint8_t* Format, size_t Size);
  // Appends one frame as a key frame; false on a write failure.
  bool WriteFrame(const uint8_t* Data, size_t Size);
  uint32_t FramesWritten() const { return fFrames; }
  const TAviStreamInfoW_Ex& StreamInfo() const { return fInfo; }
  // Writes headers and index and closes; false when a write failed on the way.
  bool Close();
  // After a failed Close: the system's error, and what became of the file when it was being
  // written in place (PlatformFiles::TSafeReplace::FailureNote; empty when untouched).
  int CloseError() const { return fCloseError; }
  const std::string& FailureNote() const { return fReplace.FailureNote(); }
  // The file the movie replaces (links followed).
  const std::string& Target() const { return fReplace.Target(); }

 private:
  struct TEntry {
    uint32_t Id, Flags, Offset, Size;
  };
  bool Put(const void* p, size_t n);
  FILE* fFile = nullptr;
  PlatformFiles::TSafeReplace fReplace;  // the movie under its temporary name
  bool fFailed = false;
  int fCloseError = 0;
  bool fPaletteChanges = false;
  uint32_t fFrames = 0;
  std::vector<uint8_t> fPalette;  // the colour table in force after a change
  TAviStreamInfoW_Ex fInfo;
  std::vector<uint8_t> fFormat;
  std::vector<TEntry> fIndex;
  uint64_t fPos = 0;
  uint32_t fMaxChunk = 0;
};
