// The state of one TIFF read and the steps the reader's parts share: the tags of the page
// (tifffilt.cpp), the strip and tile walk with its decompression (IETIFFStrips.cpp) and
// the conversion of decoded rows into bitmap rows and alpha (IETIFFSamples.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/tiff/IETIFFLZW.h"
#include "imaging/io/tiff/IETIFFTags.h"

// How a decoded row of samples becomes a bitmap row; chosen once per page.
enum class TTIFFLayout : uint8_t {
  None,        // no conversion for this sample layout: the page is refused
  RGB8,        // P2, 3 or 4 samples of 8 bits
  RGB8Extra,   // P2, 5 or more samples of 8 bits with extra samples
  RGB16,       // P2, 3 samples of 16 bits
  RGBA16,      // P2, 4 samples of 16 bits
  RGB555,      // P2, one 16-bit sample
  Palette1,    // P3, 1 bit
  PaletteA8,   // P3, index and alpha of 8 bits
  Palette,     // P3, one index of up to 8 bits
  Gray,        // P0/1, one sample of 8, 4, 2 or 7 bits
  GrayA8,      // P0/1, 2 or more samples of 8 bits (or of 4, 2 or 1 bit, unpacked)
  GrayA16,     // P0/1, 2 or more samples of 16 bits
  Gray16,      // P0/1, one 16-bit sample
  Gray12,      // P1, one 12-bit sample
  Bilevel,     // P0/1, 1 bit
  CMYK8,       // P5, 4 samples of 8 bits
  CMYKExtra8,  // P5, 5 or more samples of 8 bits
  CMYK16,      // P5, 4 samples of 16 bits
  Lab8,        // P8, 3 samples of 8 bits
  YCbCr21,     // P6, 3 samples of 8 bits, subsampled 2 x 1
  // planar layouts
  PlanarPalette8,
  PlanarRGB8,
  PlanarRGB16,
  PlanarCMYK8,
};

inline constexpr int32_t kTIFFMaxPlanes = 10;

class TTIFFReaderContext {
 public:
  int32_t ImageWidth = 0, ImageHeight = 0;
  int32_t SamplesPerPixel = 1;
  int32_t BitsPerSample = 1;
  int32_t RowsPerStrip = 0;
  int32_t TileWidth = -1, TileLength = -1;
  uint16_t PhotometricInterpretation = 2;
  uint16_t PlanarConfiguration = 1;
  uint16_t Orientation = 1;
  uint16_t Compression = 1;
  uint16_t SampleFormat = 1;
  std::vector<int64_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<TRGB> ColorMap;
  std::vector<int64_t> TransferFunction;
  int32_t Predictor = 1;
  std::vector<uint8_t> JPEGTables;
  int32_t T4Options = 0, T6Options = 0;
  int32_t FillOrder = 1;
  std::string Software;
  int32_t YCbCrSubSampling[2] = {2, 2};
  // ReferenceBlackWhite (tag 532) as tables from the file's Y, Cb and Cr codes to the full
  // range the colour conversion takes (Y 0-255, Cb and Cr 128 +- 127); YCbCrRescale is
  // false for the full range itself (or no tag).
  bool YCbCrRescale = false;
  uint8_t YCbCrLut[3][256] = {};
  int32_t JPEGProc = 0, JPEGInterchangeFormat = 0, JPEGInterchangeFormatLength = 0, JPEGRestartInterval = 0;
  TTIFFLZWDecompFunc LZWDecompFunc = nullptr;
  bool LittleEndian = true;
  TIOParamsVals* RefParams = nullptr;
  TIEMask* AlphaChannel = nullptr;
  bool IgnoreAlpha = false;
  int32_t ExtraSamples = 0;
  int32_t ExtraSamplesCount = 0;
  std::array<int32_t, 10> ExtraSamplesVal{};
  TIETIFFIFDReader MainIFD, ExifIFD, GpsIFD, InteropIFD;

  // Derived before the pixels are read.
  TTIFFLayout Layout = TTIFFLayout::None;
  TIEPixelFormat TargetFormat = ie24RGB;
  int64_t StreamSize = 0;
  // The first row of the image not yet decoded whole (strips) and whether tiles wrote.
  int32_t RowsDone = 0;
  // The bitmap's storage was zero when the pixels began (rows never reached need no fill).
  bool FreshZero = false;
  // The rows are converted as for TargetFormat and then widened into a 32-bit bitmap,
  // alpha in each pixel's fourth byte (PixelAlpha: the page has alpha; else 255).
  bool Into32 = false;
  bool PixelAlpha = false;
  // A page whose data cannot fill it is refused before its storage is taken, unless it is
  // cut short by the stream's end, its directory's data could have filled it and it holds
  // at most CutPageMaxPixels pixels.
  bool RefuseUnfillable = false;
  int64_t CutPageMaxPixels = 0;
  // With RefuseUnfillable the caller drops a page that gave no row: its missing rows are
  // not filled (a large page would be written whole for nothing).
  bool DropsRowlessPage() const { return RefuseUnfillable && RowsDone <= 0; }
  // The page's data broke off where the stream ends (a file cut short, as a cut download
  // is): the rows decoded stay, the rest shows as missing, and the read is no failure. Data
  // that breaks off inside the stream is damage and aborts.
  bool CutShort = false;
  // Whether a cut page may show: its data in the stream can fill it by the ratio bound, or
  // it holds at most CutPageMaxPixels and its directory's data could have filled it. Any
  // other page whose data breaks off aborts (a small file's claim, whatever storage took it).
  bool CutPageShows = false;

  void ReadStream(TIEBitmap* Bitmap, TStream& Stream, int32_t& numi, TIOParamsVals& IOParams, TProgressRec& Progress,
                  bool Preview, std::unique_ptr<TIEMask>& AlphaChannel, bool TranslateBase, bool IgnoreAlpha,
                  bool IsExifThumb, bool IsEXIFData, const TTIFFHeader* ProvidedHeader);

  // Bytes of one decoded row before unpacking (chunky or one plane), 64-bit.
  int64_t RowBytes(int32_t Width, bool Plane) const;
  bool HasExtraAlpha() const;
};

// ---- strips and tiles (IETIFFStrips.cpp)
// The most bytes one byte of the compression can give (0: no bound is known), for a page of
// Samples samples per pixel: the measure of what a strip or tile can fill.
int64_t TIFFExpansionBound(int32_t Compression, int32_t Samples);
// The most rows one byte of fax data (compressions 2, 3 and 4) can give as the decoders read
// it; 0 for any other compression. T4Options bit 0 picks two-dimensional Group 3 coding.
int64_t TIFFFaxRowsPerByte(int32_t Compression, int32_t T4Options);
// Whether a JPEG stream (a strip, tile or old-style JPEG) of Size bytes can carry the frame
// its SOF marker declares: Huffman-coded data spends at least one bit on each 8 x 8 block
// (arithmetic coding of a flat frame may spend less; such rare streams are held to the same
// bound). A stream without a frame header counts as able (the decoder refuses it).
bool TIFFJPEGCanFill(const uint8_t* Data, int64_t Size);
// Rows Y0..Y1 of the bitmap as a page's missing rows show: zero, or opaque black in a
// 32-bit bitmap.
void TIFFClearRows(const TTIFFReaderContext& Ctx, TIEBitmap& Bitmap, int32_t Y0, int32_t Y1);
// Whether the page's fax data (compressions 2, 3 and 4) gives every row of the page: each
// strip or tile decoded into one scratch row and nothing stored. The coding never fails, so
// data used up before the page's last row is how damage or a header's claim shows; a page
// of 1-bit rows is cheap to decode twice, while its 32-bit page costs 32 times its data.
// True for any other compression.
bool TIFFFaxDataGivesPage(TTIFFReaderContext& Ctx, bool Tiled, TProgressRec& Progress);
// Whether every distinct byte range that several strips or tiles share gives the rows of
// the largest unit that uses it: each such range decoded once into one scratch row, nothing
// stored. Shared ranges are how a legal blank page keeps one copy of its data, and also
// how a small file could claim a huge page; only decoding tells them apart. True when no
// range is shared, and for layouts the check does not cover (JPEG units, planar data).
bool TIFFSharedRangesGiveUnits(TTIFFReaderContext& Ctx, bool Tiled, TProgressRec& Progress);
void ReadStrips(TTIFFReaderContext& Ctx, TIEBitmap& Bitmap, TProgressRec& Progress);
void ReadTiles(TTIFFReaderContext& Ctx, TIEBitmap& Bitmap, TProgressRec& Progress);
// 2 for 16-bit samples, 1 for 8 bits and fewer: the predictor's unit.
void UndoPredictor(const TTIFFReaderContext& Ctx, uint8_t* Row, int32_t Count, bool PlaneMode);

// ---- sample conversion (IETIFFSamples.cpp)
// The chunky or planar layout of the page for its target format (None: not supported).
TTIFFLayout ChooseLayout(const TTIFFReaderContext& Ctx, TIEPixelFormat Target);
// Bytes the converter reads of a decoded row (after unpacking) for Width pixels.
int64_t DecodedRowNeed(const TTIFFReaderContext& Ctx, int32_t Width);
// One decoded (unpacked, de-predicted) row of Width pixels into Dst (a row of the target
// format, pixel 0 at its start) and Alpha (Width bytes, or null).
void ConvertRow(const TTIFFReaderContext& Ctx, uint8_t* Src, uint8_t* Dst, uint8_t* Alpha, int32_t Width);
// One row from up to 10 plane rows (each de-predicted per plane where the layout says).
void ConvertPlanarRow(const TTIFFReaderContext& Ctx, uint8_t* const* Planes, uint8_t* Dst, uint8_t* Alpha, int32_t Width);
// Calls the installed colour conversion (or the standard one) into BGR.
void TIFFConvertColor(const TTIFFReaderContext& Ctx, const void* In, TIEColorSpace Space, void* Out, int32_t Width);
