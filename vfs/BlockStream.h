// A stream over another stream that reads and writes in whole blocks of a fixed size
// through one block buffer. A hook sees every block after it is read and before it is
// written, so a filter can transform the stored bytes block by block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/SysUtils.h"

class TBlockStream : public TStream {
 public:
  enum class TAccessMode { amRead, amWrite, amReadWrite };
  enum class TBlockContext { bcAfterRead, bcBeforeWrite };
  // Buffer holds Length bytes that belong at Position of the data stream; the handler may
  // change them in place.
  using TProcessBlockEvent =
      std::function<void(uint8_t* Buffer, int64_t Position, int32_t Length, TBlockContext Context)>;

  class EBlockStreamException : public Exception {
   public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EBlockStreamException"; }
  };

  struct TBlock {
    int64_t Start = 0;            // offset in the data stream, a multiple of the block size
    int32_t Size = 0;             // valid bytes in the buffer
    int32_t CurrentPosition = 0;  // position inside the block
    uint8_t* Data = nullptr;      // the buffer of BlockSize bytes
    bool Dirty = false;
    int32_t WrittenEnd = 0;       // one past the furthest byte written since the block was loaded
    bool Loaded = false;          // the buffer holds the block at Start (else nothing yet)
    // One past the last byte that exists: read from the data stream or written since.
    int32_t End() const { return std::max(Size, WrittenEnd); }
  };

  // The current block starts empty at offset 0. A block size below 1 raises
  // EBlockStreamException.
  TBlockStream(TStream* ADataStream, TAccessMode AAccessMode, bool AOwnsStream, int32_t ABlockSize);
  // Writes a dirty block back (failures cannot be reported here; call FlushBuffer first
  // to see them), frees the data stream when owned.
  ~TBlockStream() override;

  // In amWrite: EBlockStreamException "Reading not allow in AccessMode = amWrite".
  int32_t Read(void* Buffer, int32_t Count) override;
  // In amRead: EBlockStreamException "Writing not allowed in AccessMode = amRead".
  int32_t Write(const void* Buffer, int32_t Count) override;
  // The new position; -1 (and no move) for a position before the start.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The data stream's size; when writing, at least up to the furthest byte written.
  int64_t GetSize() override;
  // Writes the block back, then resizes the data stream; the block is read again.
  void SetSize(int64_t NewSize) override;
  // Writes the current block back when it is dirty: every byte up to the furthest one
  // written into it.
  void FlushBuffer();

  TStream* DataStream() const { return FDataStream; }
  int32_t BlockSize() const { return FBlockSize; }
  TProcessBlockEvent OnProcessBlock;

 protected:
  virtual void DoProcessBlock(uint8_t* Buffer, int64_t Position, int32_t Length, TBlockContext Context);

 private:
  void LoadBlock(int64_t Position);
  void WriteBlock(bool KeepPosition);
  int64_t Position() const { return FCurrentBlock.Start + FCurrentBlock.CurrentPosition; }

  TBlock FCurrentBlock;
  int32_t FBlockSize;
  TStream* FDataStream;
  TAccessMode FAccessMode;
  bool FOwnsStream;
  std::vector<uint8_t> FBuffer;
};
