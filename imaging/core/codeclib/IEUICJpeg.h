// The fast JPEG decoder of the codec library: a decoder object made by class id that reads
// a JPEG through the caller's stream interface, decodes straight at the smallest n/8 scale
// that still covers a desired size, asks the caller once for the output memory and writes
// B,G,R,A rows (alpha 255) into it. Grey, RGB and YCbCr files are decoded; CMYK and YCCK
// files are declined (stream kind other than 10), so the image library converts them.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/Guid.h"
#include "framework/InterfaceImp.h"

enum TStatus : int32_t { stOk = 0, stFail = 1 };
enum TUICSeekOrigin : int32_t { soUICCurrent = 0, soUICBeginning = 1, soUICEnd = 2 };

// The stream as the decoder sees it. Every operation answers stOk, or stFail when the
// underlying stream failed; none raises.
struct IUICStream : virtual IInterface {
  PWK_INTERFACE(IInterface, "{A4FAEBD6-F123-4310-9746-344F43968A36}");
  virtual TStatus Size(uint64_t& Size) = 0;
  virtual TStatus Position(uint64_t& Pos) = 0;
  virtual TStatus Seek(int64_t Offset, TUICSeekOrigin Origin) = 0;
  virtual TStatus Read(void* Buffer, uint64_t Size, uint64_t& Count) = 0;
  virtual TStatus Write(const void* Buffer, uint64_t Size, uint64_t& Count) = 0;
};

// Little-endian packed records exchanged with the decoder.
template <size_t N>
struct TUICRecord {
  uint8_t Bytes[N] = {};
  int32_t GetInt(size_t Offset) const {
    int32_t v = 0;
    std::memcpy(&v, Bytes + Offset, 4);
    return v;
  }
  void SetInt(size_t Offset, int32_t Value) { std::memcpy(Bytes + Offset, &Value, 4); }
};

// Decoder parameters: all zero for Init but the desired size; GetInfo fills the stream kind.
struct TUICDecoderParams : TUICRecord<185> {
  static constexpr size_t KindOffset = 40, DesiredWidthOffset = 177, DesiredHeightOffset = 181;
};
// Stream kind of a JPEG the decoder accepts.
inline constexpr int32_t UICKindJPEG = 10;

// Filled by Decode: the image's own width and height at 8 and 12.
struct TUICImageResult : TUICRecord<16> {
  static constexpr size_t WidthOffset = 8, HeightOffset = 12;
};

// What the decoder asks memory for: rows of Width x 4 bytes, top row first.
struct TUICAllocationRequest {
  int32_t Width = 0;
  int32_t Height = 0;
  void* UserData = nullptr;
};
// Non-zero when Bits points to memory for the request.
using TUICAllocate = int32_t (*)(const TUICAllocationRequest* Request, void** Bits);

// Decode results: 0 done; negative failures; UICNotHandled for streams it does not read.
inline constexpr int32_t UICNotHandled = -2;
inline constexpr int32_t UICFailed = -1;

struct IUICDecoder : virtual IInterface {
  PWK_INTERFACE(IInterface, "{3C1B8E27-2F0D-4E4B-9C55-7A64A0D1E6B2}");
  // Reads the stream from its position. Without memory from Allocate it stops after the
  // header and writes nothing.
  virtual int32_t Decode(IUICStream* Stream, TUICImageResult& ImageResult, TUICAllocate Allocate, void* UserData) = 0;
  virtual int32_t Init(const TUICDecoderParams& Params) = 0;
  // The parameters with the kind of the stream last decoded.
  virtual void GetInfo(TUICDecoderParams& Info) = 0;
};

inline constexpr TGUID CLSID_UICJpegDecoder = TGUID::Parse("{B7722260-40D2-42B0-97F5-C976CC70885E}");

// A new decoder of that class; negative (and Decoder nil) for an unknown class or when the
// codec library is unavailable.
int32_t UICCreate(const TGUID& ClassID, IPtr<IUICDecoder>& Decoder);

// The numerator n of the smallest scale n/8 (1..8) whose output covers DesiredWidth x
// DesiredHeight (a size of 0 sets no bound on that side); 8 when none does.
int32_t UICScaleEighths(int32_t Width, int32_t Height, int32_t DesiredWidth, int32_t DesiredHeight);
